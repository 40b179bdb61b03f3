/*
 * Sorts pages into groups by a field, a method, a parameter or a formatted date, and offers this
 * to templates. GroupBy and GroupByParam collect equal keys from anywhere in the list and then
 * sort the groups. The date functions sort the pages first and start a new group whenever the
 * formatted date changes. The second half wraps groups as template values and back, and
 * registerGrouping attaches the functions as methods to the page list type, turning the template's
 * arguments into a key, a layout and an order.
 */
#include "vornlib/grouping.h"

#include <algorithm>
#include <map>

#include "helpers/helpers.h"
#include "value/record.h"
#include "value/timeval.h"
#include "vornlib/page.h"
#include "vornlib/records.h"

namespace vorn::vornlib {

using value::Value;

// Turns round the order of the groups in place; the pages inside each group keep theirs.
PagesGroup& PagesGroup::Reverse() {
  std::reverse(begin(), end());
  return *this;
}

// Counts pages, not groups: two groups of 3 and 2 pages give 5.
int32_t PagesGroup::Len() const {
  int32_t n = 0;
  for (const auto& g : *this) n += g.Pages.Len();
  return n;
}

namespace {

// Only the first order word counts, in upper or lower case. No word at all gives the empty string,
// which the callers treat as their default.
std::string firstOrder(const std::vector<std::string>& order) {
  return order.empty() ? std::string() : helpers::ToLower(order.front());
}

// Any other word, a misspelt one included, means ascending and raises no error.
bool descending(const std::vector<std::string>& order) {
  const std::string o = firstOrder(order);
  return o == "desc" || o == "rev" || o == "reverse";
}

// Keys are the same when they have the same type and value.
bool sameKey(const Value& a, const Value& b) {
  return a.type() == b.type() && value::deepEqual(a, b);
}

bool unusableKey(const Value& v) {
  const Value u = v.unbox();
  return u.kind() == value::Kind::List || u.kind() == value::Kind::Array ||
         u.kind() == value::Kind::Map;
}

base::Error unusableKeyError(const std::string& name) {
  return base::Error(name + " holds a list or a map, which cannot be a group key");
}

// Appends the page to the group of the key, in order of first appearance.
void addToGroup(PagesGroup& groups, const Value& key, const PagePtr& p) {
  // Searches all groups, so pages with equal keys come together even when they are far apart in
  // the list. The work grows with pages times groups.
  for (auto& g : groups) {
    if (sameKey(g.Key, key)) {
      g.Pages.push_back(p);
      return;
    }
  }
  groups.push_back(PageGroup{key, Pages(std::vector<PagePtr>{p})});
}

// Integer keys by value and text keys byte by byte, after the first key's
// kind; keys of other kinds stay in order of first appearance.
void sortKeys(PagesGroup& groups, bool desc) {
  // Also protects front() below from an empty list.
  if (groups.size() < 2) return;
  const Value first = groups.front().Key.unbox();
  std::function<bool(const PageGroup&, const PageGroup&)> less;
  if (first.isInt()) {
    less = [](const PageGroup& a, const PageGroup& b) {
      const Value x = a.Key.unbox(), y = b.Key.unbox();
      if (!x.isInt() || !y.isInt()) return false;
      return x.intValue() < y.intValue();
    };
  } else if (first.isString()) {
    less = [](const PageGroup& a, const PageGroup& b) {
      return a.Key.unbox().str() < b.Key.unbox().str();
    };
  } else {
    // Leaves before the direction is looked at, so for such keys a descending order has no effect
    // either.
    return;
  }
  if (desc) {
    // Swapping the arguments gives a valid descending order. Negating less would make equal keys
    // come before each other, which stable_sort does not allow.
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const PageGroup& a, const PageGroup& b) { return less(b, a); });
  } else {
    std::stable_sort(groups.begin(), groups.end(), less);
  }
}

using DateOf = std::function<gotime::Time(const Page&)>;

// Compares each page with the last group only, so the list must already be ordered by the same
// date that dateOf returns. A layout that prints just the month can give the same key twice:
// January 2023, March 2023 and January 2024 make three groups, not two.
PagesGroup groupByDateField(const Pages& sorted, const DateOf& dateOf, const std::string& layout,
                            const std::vector<std::string>& order) {
  const std::string o = firstOrder(order);
  // With a list running oldest first, the default and "desc" put the newest first. Here "rev" and
  // "reverse" turn that default round and so mean oldest first, unlike in descending(), where they
  // mean the same as "desc".
  const Pages list = (o == "asc" || o == "rev" || o == "reverse") ? sorted : sorted.Reverse();
  PagesGroup groups;
  for (const auto& p : list) {
    std::string key = dateOf(*p).Format(layout);
    if (groups.empty() || groups.back().Key.str() != key) {
      groups.push_back(PageGroup{Value::string(std::move(key)), Pages::empty()});
    }
    groups.back().Pages.push_back(p);
  }
  return groups;
}

}  // namespace

base::Result<PagesGroup> GroupBy(const Pages& p, const std::string& name,
                                 const std::vector<std::string>& order) {
  // Needed before p[0] is used as the probe below.
  if (p.isEmpty()) return PagesGroup{};
  registerRecords();
  // The first page stands for all: the name is resolved once, on its value, and the outcome is
  // applied to every page.
  const Value probe = pageValue(p[0]);
  const value::Method* m = probe.method(name);
  bool useMethod = false;
  if (m && m->visible()) {
    // A method can supply keys if it takes no arguments and returns either one plain result or a
    // result with an error. A visible method hides a field of the same name; a visible but
    // unsuitable one is an error, with no fallback to the field.
    const bool oneResult = m->results.size() == 1 && !m->returnsError();
    const bool resultAndError = m->results.size() == 2 && m->returnsError();
    if (!m->params.empty() || (!oneResult && !resultAndError) ||
        (m->results.size() == 1 && m->results[0] == value::errorType())) {
      return base::Error(name + " is a Page method but you can't use it with GroupBy");
    }
    useMethod = true;
  } else {
    const value::FieldLookup f = probe.field(name);
    if (!f.found || f.hidden) {
      return base::Error(name + " is neither a field nor a method of Page");
    }
  }
  PagesGroup groups;
  for (const auto& page : p) {
    const Value self = pageValue(page);
    Value key;
    if (useMethod) {
      auto r = self.callMethod(*m, {});
      // The error result of a two-result method does not stop the grouping.
      key = r.ok() ? r.value() : Value();
    } else {
      key = self.field(name).value;
    }
    // One list or map among the keys fails the whole call, and the groups built so far are
    // dropped.
    if (unusableKey(key)) return unusableKeyError(name);
    addToGroup(groups, key.unbox(), page);
  }
  sortKeys(groups, descending(order));
  return groups;
}

base::Result<PagesGroup> GroupByParam(const Pages& p, const std::string& key,
                                      const std::vector<std::string>& order) {
  if (p.isEmpty()) return PagesGroup{};
  // The first pass only settles the key type, from the first page with a usable value; the second
  // collects the pages of that type. With values 3, "x" and 5 the type is integer, so the groups
  // are 3 and 5 and the page with "x" is in neither.
  const value::Type* keyType = nullptr;
  const value::Type* textList = value::listOf(value::stringType());
  for (const auto& page : p) {
    const Value v = page->GetParam(key).unbox();
    // Lists of text are passed over in the search for a type, while another list or a map found
    // first is an error.
    if (v.absent() || v.isNull() || v.type() == textList) continue;
    if (unusableKey(v)) return unusableKeyError(key);
    keyType = v.type();
    break;
  }
  if (!keyType) return base::Error("There is no such a param");
  PagesGroup groups;
  for (const auto& page : p) {
    const Value v = page->getParam(key, false).unbox();
    // Leaves out pages without the parameter or with another type, so the groups may hold fewer
    // pages than the list.
    if (v.absent() || v.type() != keyType) continue;
    addToGroup(groups, v, page);
  }
  sortKeys(groups, descending(order));
  return groups;
}

base::Result<PagesGroup> GroupByDate(const Pages& p, const std::string& layout,
                                     const std::vector<std::string>& order) {
  if (p.isEmpty()) return PagesGroup{};
  // The list must be ordered by the same date the lambda returns, because only neighbouring pages
  // are joined. The same pairing holds for the publish date below.
  return groupByDateField(
      p.ByDate(), [](const Page& x) { return x.Date; }, layout, order);
}

base::Result<PagesGroup> GroupByPublishDate(const Pages& p, const std::string& layout,
                                            const std::vector<std::string>& order) {
  if (p.isEmpty()) return PagesGroup{};
  return groupByDateField(
      p.ByPublishDate(), [](const Page& x) { return x.extras().PublishDate; }, layout, order);
}

base::Result<PagesGroup> GroupByParamDate(const Pages& p, const std::string& key,
                                          const std::string& layout,
                                          const std::vector<std::string>& order) {
  if (p.isEmpty()) return PagesGroup{};
  // No page with the parameter as a date gives no groups, as an empty list does.
  std::vector<std::pair<gotime::Time, PagePtr>> dated;
  for (const auto& page : p) {
    const Value v = page->GetParam(key);
    if (value::isTime(v)) dated.emplace_back(value::timeOf(v), page);
  }
  // Compares whole seconds; pages with the same second keep their order from the input.
  std::stable_sort(dated.begin(), dated.end(),
                   [](const auto& a, const auto& b) { return a.first.Unix() < b.first.Unix(); });
  // Keeps each date by page address, so it need not be read from the parameters again. Every page
  // in sorted has an entry, so at() finds it. The lambda may refer to this local map because the
  // grouping finishes before the function returns.
  std::map<const Page*, gotime::Time> dates;
  std::vector<PagePtr> sorted;
  for (auto& [t, page] : dated) {
    dates.emplace(page.get(), t);
    sorted.push_back(page);
  }
  return groupByDateField(
      Pages(std::move(sorted)), [&dates](const Page& x) { return dates.at(&x); }, layout, order);
}

// ---- Template interface -----------------------------------------------------------------------

const value::Type* pageGroupType() { return value::declareRecord<PageGroup>("vornlib.PageGroup"); }

const value::Type* pagesGroupType() {
  // Created once and then reused, so comparing type pointers, as pagesGroupFromValue does, is
  // enough to recognise a group list.
  static value::Type* t = value::namedListOf("vornlib.PagesGroup", value::refTo(pageGroupType()));
  return t;
}

// The value owns a copy of the group, so it does not depend on how long g lives.
value::Value pageGroupValue(const PageGroup& g) {
  registerRecords();
  return value::refOf<PageGroup>(std::make_shared<PageGroup>(g));
}

value::Value pagesGroupValue(const PagesGroup& g) {
  registerRecords();
  std::vector<Value> items;
  items.reserve(g.size());
  for (const auto& x : g) items.push_back(pageGroupValue(x));
  return Value::list(pagesGroupType(), std::move(items));
}

base::Result<PagesGroup> pagesGroupFromValue(const value::Value& v) {
  registerRecords();
  const Value u = v.unbox();
  // The cast below does no check of its own: it relies on this test that the list is of the group
  // type. Elements without an object are left out.
  if (u.type() != pagesGroupType())
    return base::Error("expected page groups; found " + u.typeName());
  PagesGroup out;
  for (size_t i = 0; i < u.len(); ++i) {
    const Value e = u.index(i).unbox();
    auto* g = static_cast<const PageGroup*>(e.object());
    if (g) out.push_back(*g);
  }
  return out;
}

namespace {

// The strings of a variadic tail (the engine may hand it over as one list).
std::vector<std::string> texts(std::span<const Value> args) {
  // Flattens list arguments, so "Section", "desc" and "Section", ["desc"] both become two strings,
  // and the functions below can pick arguments by position.
  std::vector<std::string> out;
  for (const auto& a : args) {
    const Value u = a.unbox();
    if (u.kind() == value::Kind::List) {
      for (size_t i = 0; i < u.len(); ++i) out.emplace_back(u.index(i).unbox().str());
    } else {
      out.emplace_back(u.str());
    }
  }
  return out;
}

// The method declares fixed text parameters followed by any number of order words. The call
// converts the receiver to Pages, runs fn and wraps the groups; an error from either of the first
// two steps is returned to the template.
void addGroupingMethod(
    const value::Type* pages, const std::string& name, size_t fixed,
    std::function<base::Result<PagesGroup>(const Pages&, const std::vector<std::string>&)> fn) {
  value::Method m;
  m.name = name;
  for (size_t i = 0; i < fixed; ++i) m.params.push_back(value::stringType());
  m.params.push_back(value::listOf(value::stringType()));
  m.variadic = true;
  m.results = {pagesGroupType(), value::errorType()};
  m.call = [fn](const Value& self, std::span<const Value> args) -> base::Result<Value> {
    auto p = pagesFromValue(self);
    if (!p.ok()) return p.error();
    auto r = fn(p.value(), texts(args));
    if (!r.ok()) return r.error();
    return pagesGroupValue(r.value());
  };
  // Adds to the type object itself, so pages must point to a type that was not created const.
  const_cast<value::Type*>(pages)->addMethod(std::move(m));
}

// A missing argument reads as the empty string, so fn gets a value in every position.
std::string arg(const std::vector<std::string>& a, size_t i) {
  return i < a.size() ? a[i] : std::string();
}

// The bounds test keeps the start iterator inside the vector. For {"Section", "desc"} and 1 the
// result is {"desc"}; for 2 it is empty.
std::vector<std::string> rest(const std::vector<std::string>& a, size_t from) {
  return from < a.size()
             ? std::vector<std::string>(a.begin() + static_cast<ptrdiff_t>(from), a.end())
             : std::vector<std::string>{};
}

}  // namespace

void registerGrouping(const value::Type* pages) {
  value::declareRecord<PageGroup>("vornlib.PageGroup");
  // Both fields are produced by a function when read; Pages is converted to a template value at
  // that point.
  value::RecordBuilder<PageGroup>()
      .dynamicField("Key", value::anyType(), [](const PageGroup& g) { return g.Key; })
      .dynamicField("Pages", pages, [](const PageGroup& g) { return pagesValue(g.Pages); });
  auto* groups = const_cast<value::Type*>(pagesGroupType());
  {
    value::Method m;
    m.name = "Reverse";
    m.results = {pagesGroupType()};
    // In place: the list the layout holds is reversed too. Every group list a layout gets is
    // made for it (GroupBy..., a pager's PageGroups), so no other reader shares it.
    m.call = [](const Value& self, std::span<const Value>) -> base::Result<Value> {
      Value list = self.unbox();
      if (list.type() != pagesGroupType()) {
        return base::Error("expected page groups; found " + list.typeName());
      }
      if (auto* items = list.mutableItems()) std::reverse(items->begin(), items->end());
      return list;
    };
    groups->addMethod(std::move(m));
  }
  {
    value::Method m;
    m.name = "Len";
    m.results = {value::intType()};
    m.call = [](const Value& self, std::span<const Value>) -> base::Result<Value> {
      // Unwraps the list into groups first, so the number is that of the pages in them, not of the
      // list's items.
      auto g = pagesGroupFromValue(self);
      if (!g.ok()) return g.error();
      return Value::integer(g.value().Len());
    };
    groups->addMethod(std::move(m));
  }
  // The first string is the name to group by and everything after it the order: "Section", "desc"
  // becomes GroupBy(p, "Section", {"desc"}).
  addGroupingMethod(pages, "GroupBy", 1, [](const Pages& p, const std::vector<std::string>& a) {
    return GroupBy(p, arg(a, 0), rest(a, 1));
  });
  addGroupingMethod(pages, "GroupByParam", 1,
                    [](const Pages& p, const std::vector<std::string>& a) {
                      return GroupByParam(p, arg(a, 0), rest(a, 1));
                    });
  addGroupingMethod(pages, "GroupByDate", 1, [](const Pages& p, const std::vector<std::string>& a) {
    return GroupByDate(p, arg(a, 0), rest(a, 1));
  });
  addGroupingMethod(pages, "GroupByPublishDate", 1,
                    [](const Pages& p, const std::vector<std::string>& a) {
                      return GroupByPublishDate(p, arg(a, 0), rest(a, 1));
                    });
  // Takes two leading strings, the parameter and the date layout, so the order words start at
  // index 2 instead of 1.
  addGroupingMethod(pages, "GroupByParamDate", 2,
                    [](const Pages& p, const std::vector<std::string>& a) {
                      return GroupByParamDate(p, arg(a, 0), arg(a, 1), rest(a, 2));
                    });
}

}  // namespace vorn::vornlib
