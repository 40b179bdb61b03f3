// Page lists: the ordered lists of page references the site model passes
// around, the default page order, the stable sort and the ordering
// operations templates call by name.
//
// A `Pages` value shares its storage when copied (as a list reference does)
// and is either absent (no storage) or present with zero or more entries.
// The ordering operations never change the list they are called on: each
// returns a sorted copy shared through the sorted-list cache (pagecache.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vorn::vornlib {

class Page;
using PagePtr = std::shared_ptr<Page>;

// True when the first page goes before the second.
using PageBy = std::function<bool(const Page& a, const Page& b)>;

// The default page order: Weight ascending, then Date (whole seconds)
// newest first, then LinkTitle, then FullFilePath, both byte by byte.
bool DefaultPageSort(const Page& a, const Page& b);

class Pages {
 public:
  // An absent list.
  Pages() = default;
  explicit Pages(std::vector<PagePtr> items)
      : data_(std::make_shared<std::vector<PagePtr>>(std::move(items))) {}
  // A present list without entries.
  static Pages empty() { return Pages(std::vector<PagePtr>{}); }

  bool absent() const { return data_ == nullptr; }
  size_t size() const { return data_ ? data_->size() : 0; }
  bool isEmpty() const { return size() == 0; }
  const PagePtr& operator[](size_t i) const { return (*data_)[i]; }
  std::vector<PagePtr>::const_iterator begin() const { return items().begin(); }
  std::vector<PagePtr>::const_iterator end() const { return items().end(); }
  const std::vector<PagePtr>& items() const;
  // The storage, for identity tests (null when absent).
  const void* storage() const { return data_.get(); }
  // What keeps the storage, and with it the pages, alive (null when absent).
  std::shared_ptr<const void> keeper() const { return data_; }
  // Appends (the list becomes present); only the list's owner calls it.
  void push_back(PagePtr p);

  // Sorts the list itself in the default order, stably. Not for templates.
  void Sort();
  // The first n entries for 0 <= n < Len; the list itself otherwise.
  Pages Limit(int32_t n) const;
  int32_t Len() const { return static_cast<int32_t>(size()); }
  // The entry before / after the given page (found by identity), wrapping
  // around at the ends; null when the page is not in the list.
  PagePtr Prev(const Page* cur) const;
  PagePtr Next(const Page* cur) const;

  Pages ByWeight() const;
  Pages ByTitle() const;
  Pages ByLinkTitle() const;
  Pages ByDate() const;
  Pages ByPublishDate() const;
  Pages ByLength() const;
  Pages Reverse() const;

 private:
  std::shared_ptr<std::vector<PagePtr>> data_;
};

// Sorts the list in place, stably, by the comparison (`Sort` of PageBy).
void SortBy(const PageBy& by, Pages& p);

}  // namespace vorn::vornlib
