/*
 * Holds the default page order, the sorting and the neighbour lookups behind page lists. The By
 * operations and Reverse pass a name and an ordering step to the process-wide cache, which runs
 * the step on a copy, so the list they are called on keeps its order. Sort and SortBy instead
 * reorder the storage itself, and every Pages value that shares it sees the change.
 */
#include "vornlib/pages.h"

#include <algorithm>

#include "vornlib/page.h"
#include "vornlib/pagecache.h"

namespace vorn::vornlib {

namespace {

// Never destroyed, so a reference to it stays good while the program shuts down.
const std::vector<PagePtr>& noPages() {
  static const std::vector<PagePtr>* none = new std::vector<PagePtr>();
  return *none;
}

// One ordering operation: the cache's copy of the list sorted by `by`.
Pages sortedCopy(const char* name, const Pages& p, const PageBy& by) {
  // The name is part of the cache key, so each comparison needs its own; two under one name would
  // get each other's copies.
  return spc().get(name, p, [&by](Pages& copy) { SortBy(by, copy); }).first;
}

}  // namespace

bool DefaultPageSort(const Page& a, const Page& b) {
  if (a.Weight != b.Weight) return a.Weight < b.Weight;
  // Whole seconds: 10:00:00.5 and 10:00:00.9 tie here and go on to the link title.
  int64_t da = a.Date.Unix(), db = b.Date.Unix();
  if (da != db) return da > db;
  int c = a.LinkTitle().compare(b.LinkTitle());
  if (c != 0) return c < 0;
  return a.FullFilePath() < b.FullFilePath();
}

const std::vector<PagePtr>& Pages::items() const { return data_ ? *data_ : noPages(); }

void Pages::push_back(PagePtr p) {
  if (!data_) data_ = std::make_shared<std::vector<PagePtr>>();
  data_->push_back(std::move(p));
}

void SortBy(const PageBy& by, Pages& p) {
  if (p.absent()) return;
  auto& v = const_cast<std::vector<PagePtr>&>(p.items());
  std::stable_sort(v.begin(), v.end(),
                   [&by](const PagePtr& a, const PagePtr& b) { return by(*a, *b); });
}

void Pages::Sort() { SortBy(DefaultPageSort, *this); }

Pages Pages::Limit(int32_t n) const {
  if (n >= 0 && size() > static_cast<size_t>(n)) {
    // A cut list gets storage of its own, while a limit that cuts nothing gives back a value
    // sharing this list's storage.
    return Pages(std::vector<PagePtr>(items().begin(), items().begin() + n));
  }
  return *this;
}

PagePtr Pages::Prev(const Page* cur) const {
  const auto& v = items();
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i].get() == cur) return i == 0 ? v.back() : v[i - 1];
  }
  return nullptr;
}

PagePtr Pages::Next(const Page* cur) const {
  const auto& v = items();
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i].get() == cur) return i + 1 == v.size() ? v.front() : v[i + 1];
  }
  return nullptr;
}

Pages Pages::ByWeight() const { return sortedCopy("pageSort.ByWeight", *this, DefaultPageSort); }

Pages Pages::ByTitle() const {
  return sortedCopy("pageSort.ByTitle", *this,
                    [](const Page& a, const Page& b) { return a.Title < b.Title; });
}

Pages Pages::ByLinkTitle() const {
  return sortedCopy("pageSort.ByLinkTitle", *this, [](const Page& a, const Page& b) {
    // Compares the stored link title without a fallback to Title, so pages that set none count as
    // empty and go first.
    return a.extras().linkTitle < b.extras().linkTitle;
  });
}

Pages Pages::ByDate() const {
  return sortedCopy("pageSort.ByDate", *this,
                    [](const Page& a, const Page& b) { return a.Date.Unix() < b.Date.Unix(); });
}

Pages Pages::ByPublishDate() const {
  return sortedCopy("pageSort.ByPublishDate", *this, [](const Page& a, const Page& b) {
    return a.extras().PublishDate.Unix() < b.extras().PublishDate.Unix();
  });
}

Pages Pages::ByLength() const {
  return sortedCopy("pageSort.ByLength", *this, [](const Page& a, const Page& b) {
    return a.Content.size() < b.Content.size();
  });
}

Pages Pages::Reverse() const {
  return spc()
      .get("pageSort.Reverse", *this,
           [](Pages& copy) {
             auto& v = const_cast<std::vector<PagePtr>&>(copy.items());
             std::reverse(v.begin(), v.end());
           })
      .first;
}

}  // namespace vorn::vornlib
