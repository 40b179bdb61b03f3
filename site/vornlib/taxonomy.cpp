/*
 * Groups pages under terms, orders each term's pages, and hands the result to templates as lists
 * and maps with methods of their own. Sorting copies the compared fields into small keys, sorts
 * those, and then moves the entries into the order of the keys. A method called from a template
 * first turns its value back into the C++ container, runs the C++ operation and wraps the result
 * again; Reverse on an ordered list works on the value's items directly. Copies of the containers
 * share the pages they point to. The functions that make template values call registerRecords
 * first, so the types have their methods by then.
 */
#include "vornlib/taxonomy.h"

#include <algorithm>
#include <mutex>

#include "helpers/path.h"
#include "value/record.h"
#include "vornlib/page.h"
#include "vornlib/pools.h"
#include "vornlib/records.h"

namespace vorn::vornlib {

using value::Value;

// ---- WeightedPages ------------------------------------------------------------------------

Pages WeightedPages::Pages() const {
  std::vector<PagePtr> out;
  out.reserve(size());
  for (const auto& w : *this) out.push_back(w.Page);
  return vornlib::Pages(std::move(out));
}

namespace {

// A linear search that returns the first match, or -1. Entries without a page are passed over, so
// they can be neither matched nor dereferenced here.
long indexOf(const WeightedPages& w, const Page& p) {
  for (size_t i = 0; i < w.size(); ++i) {
    // The same unique id: the same logical name.
    if (w[i].Page && w[i].Page->file().LogicalName() == p.file().LogicalName())
      return static_cast<long>(i);
  }
  return -1;
}

}  // namespace

std::shared_ptr<Page> WeightedPages::Prev(const Page& p) const {
  const long i = indexOf(*this, p);
  if (i < 0) return nullptr;
  // In a list of three, index 0 gives entry 2 and index 2 gives entry 1. In a list of one the page
  // is its own neighbour.
  return i == 0 ? back().Page : (*this)[static_cast<size_t>(i - 1)].Page;
}

std::shared_ptr<Page> WeightedPages::Next(const Page& p) const {
  const long i = indexOf(*this, p);
  if (i < 0) return nullptr;
  // The cast is reached only once i is known not to be negative. In a list of three, index 2 wraps
  // to entry 0.
  return static_cast<size_t>(i) + 1 == size() ? front().Page
                                              : (*this)[static_cast<size_t>(i + 1)].Page;
}

namespace {

// Both entries must have a page, since it is dereferenced as soon as the weights are equal.
// Entries equal in weight, date and title are not less either way round, which leaves their order
// to the stability of the sort.
bool weightedLess(const WeightedPage& a, const WeightedPage& b) {
  if (a.Weight != b.Weight) return a.Weight < b.Weight;
  if (!a.Page->Date.Equal(b.Page->Date)) return a.Page->Date.After(b.Page->Date);
  return a.Page->Title < b.Page->Title;
}

// What weightedLess reads of an entry, copied out of the page once, with the entry's place in
// the list as the last key: any sort by it gives the order of a stable sort by weightedLess.
struct SortKey {
  int32_t weight;
  // Does two jobs: it breaks ties in keyLess, and after sorting it tells sortBy which entry
  // belongs in this place.
  uint32_t index;
  gotime::Time date;
  // Points at the page's own title, so the page must stay alive and its title unchanged until the
  // sort is done.
  const std::string* title;
};

// Must compare in the same sequence as weightedLess, or Sort and Less would disagree. The index
// differs for each entry of a list, so no two keys tie, and neither std::sort nor the merging of
// parts can change the outcome.
bool keyLess(const SortKey& a, const SortKey& b) {
  if (a.weight != b.weight) return a.weight < b.weight;
  if (!a.date.Equal(b.date)) return a.date.After(b.date);
  const int c = a.title->compare(*b.title);
  if (c != 0) return c < 0;
  return a.index < b.index;
}

// Below this many entries one thread sorts the whole list.
constexpr size_t kSortPart = 8192;

void sortKeys(std::vector<SortKey>& keys, LoopPool* pool) {
  const size_t n = keys.size();
  // The division rounds down, so a second part appears only from 16384 entries: 16383 / 8192 is 1,
  // and the list is sorted whole. With 25000 entries and a pool of width 8 there are 3 parts.
  const size_t parts = pool ? std::min<size_t>(pool->width(), n / kSortPart) : 1;
  if (parts < 2) {
    std::sort(keys.begin(), keys.end(), keyLess);
    return;
  }
  // The bounds of the parts; each round merges neighbours, on the pool's threads.
  std::vector<size_t> bounds;
  // One more bound than there are parts, from 0 to n. For 25000 entries in 3 parts the bounds are
  // 0, 8333, 16666 and 25000, so the parts cover the list without gaps or overlap.
  for (size_t i = 0; i <= parts; ++i) bounds.push_back(n * i / parts);
  pool->run(parts, [&](size_t i) {
    std::sort(keys.begin() + bounds[i], keys.begin() + bounds[i + 1], keyLess);
  });
  // Each round merges from keys into this buffer and then swaps the two, because std::merge cannot
  // write over its own input.
  std::vector<SortKey> other(n);
  // Two bounds left means one sorted part. Three parts take two rounds: bounds 0, 8333, 16666,
  // 25000 become 0, 16666, 25000, and then 0, 25000.
  while (bounds.size() > 2) {
    const size_t pairs = (bounds.size() - 1) / 2;
    pool->run(pairs, [&](size_t i) {
      const auto a = keys.begin();
      // Pair i writes to the same range of the buffer that its two parts fill in keys, so the
      // tasks never write to the same element.
      std::merge(a + bounds[2 * i], a + bounds[2 * i + 1], a + bounds[2 * i + 1],
                 a + bounds[2 * i + 2], other.begin() + bounds[2 * i], keyLess);
    });
    std::vector<size_t> next;
    // Every second bound stays, as the one between is merged away. With an odd number of parts
    // this stops short of n, which is then added below.
    for (size_t i = 0; i < bounds.size(); i += 2) next.push_back(bounds[i]);
    if (bounds.size() % 2 == 0) {
      // An odd part out moves on as it is.
      std::copy(keys.begin() + bounds[bounds.size() - 2], keys.end(),
                other.begin() + bounds[bounds.size() - 2]);
      next.push_back(n);
    }
    bounds = std::move(next);
    // By now the whole buffer has been written, by the merges and the copy of an odd part, so keys
    // again holds all n keys for the next round or the caller.
    keys.swap(other);
  }
}

}  // namespace

bool WeightedPages::Less(size_t i, size_t j) const { return weightedLess((*this)[i], (*this)[j]); }

void WeightedPages::Sort() { sortBy(nullptr); }

void WeightedPages::Sort(LoopPool& pool) { sortBy(&pool); }

void WeightedPages::sortBy(LoopPool* pool) {
  const size_t n = size();
  // Returns before any page is read, so a single entry need not have one.
  if (n < 2) return;
  // A long list has its keys made, and its entries moved into place, in parts on the pool.
  const size_t parts =
      pool ? std::max<size_t>(1, std::min<size_t>(pool->width(), n / kSortPart)) : 1;
  // Splits 0 to n into adjoining half-open ranges, one per part, and runs work on each. With one
  // part it runs on the calling thread, which also covers a null pool.
  auto inParts = [&](const std::function<void(size_t, size_t)>& work) {
    if (parts == 1) return work(0, n);
    pool->run(parts, [&](size_t i) { work(n * i / parts, n * (i + 1) / parts); });
  };
  std::vector<SortKey> keys(n);
  inParts([&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const WeightedPage& w = (*this)[i];
      // Each entry must have a page here. A task writes only the keys of its own range, so the
      // tasks need no lock.
      keys[i] = {w.Weight, static_cast<uint32_t>(i), w.Page->Date, &w.Page->Title};
    }
  });
  sortKeys(keys, pool);
  std::vector<WeightedPage> sorted(n);
  // Each index occurs once among the keys, so each entry is moved out exactly once, even though
  // the tasks read from all over the list.
  inParts([&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) sorted[i] = std::move((*this)[keys[i].index]);
  });
  // A separate pass, because a slot may be refilled only when every entry has been moved out;
  // writing straight into the list would overwrite entries still waiting for their place.
  inParts([&](size_t from, size_t to) {
    std::move(sorted.begin() + from, sorted.begin() + to, begin() + from);
  });
}

// ---- OrderedTaxonomy ----------------------------------------------------------------------

OrderedTaxonomy& OrderedTaxonomy::Reverse() {
  std::reverse(begin(), end());
  return *this;
}

void SortOrderedTaxonomy(const OIby& by, OrderedTaxonomy& t) {
  std::stable_sort(t.begin(), t.end(), by);
}

// ---- Taxonomy -----------------------------------------------------------------------------

std::string kp(std::string_view term) { return helpers::MakePathSanitized(term); }

// Returns a copy, so changing the result leaves the taxonomy as it is. An unknown term gives an
// empty list, and find, unlike operator[], adds no entry for it.
WeightedPages Taxonomy::Get(std::string_view term) const {
  auto it = find(kp(term));
  return it == end() ? WeightedPages() : it->second;
}

// Reads the length in place, without the copy that Get makes.
int32_t Taxonomy::Count(std::string_view term) const {
  auto it = find(kp(term));
  return it == end() ? 0 : it->second.Len();
}

// The first page of a term creates its list. Entries go to the end with no check for duplicates
// and no sorting, so the caller sorts the lists once they are filled.
void Taxonomy::Add(std::string_view term, WeightedPage w, bool keep) {
  (*this)[keep ? std::string(term) : kp(term)].push_back(std::move(w));
}

// The map is walked in ascending byte order of its keys, so the entries come out in that order,
// each with a copy of its list.
OrderedTaxonomy Taxonomy::TaxonomyArray() const {
  OrderedTaxonomy out;
  out.reserve(size());
  for (const auto& [name, pages] : *this) out.push_back({name, pages});
  return out;
}

OrderedTaxonomy Taxonomy::Alphabetical() const {
  OrderedTaxonomy t = TaxonomyArray();
  SortOrderedTaxonomy([](const auto& a, const auto& b) { return a.Name < b.Name; }, t);
  return t;
}

// Largest list first. The sort is stable over the key order of TaxonomyArray, so equal counts stay
// in that order: a with 1 page, b with 3 and c with 3 give b, c, a.
OrderedTaxonomy Taxonomy::ByCount() const {
  OrderedTaxonomy t = TaxonomyArray();
  SortOrderedTaxonomy(
      [](const auto& a, const auto& b) { return a.WeightedPages.size() > b.WeightedPages.size(); },
      t);
  return t;
}

// ---- Template values ----------------------------------------------------------------------
//
// Each type reaches layouts as what it is: WeightedPages and OrderedTaxonomy are lists (of
// WeightedPage and OrderedTaxonomyEntry records), Taxonomy and TaxonomyList are maps, so range,
// len, index, first, where, sort and the other list and map operations take them as they take
// any list or map, and the methods below come on top.

const value::Type* weightedPagesType() {
  // Made on the first call and kept, so each caller gets the same type object, including the
  // methods that registerTaxonomyRecords adds to it later.
  static value::Type* t =
      value::namedListOf("vornlib.WeightedPages", value::recordType<WeightedPage>());
  return t;
}

// The map type of a taxonomy (term -> WeightedPages) carries the taxonomy's operations.
const value::Type* taxonomyType() {
  static value::Type* t =
      value::namedMapOf("vornlib.Taxonomy", value::stringType(), weightedPagesType());
  return t;
}

const value::Type* taxonomyListType() {
  static value::Type* t =
      value::namedMapOf("vornlib.TaxonomyList", value::stringType(), taxonomyType());
  return t;
}

const value::Type* orderedTaxonomyType() {
  static value::Type* t =
      value::namedListOf("vornlib.OrderedTaxonomy", value::recordType<OrderedTaxonomyEntry>());
  return t;
}

base::Result<WeightedPages> weightedPagesFromValue(const Value& v) {
  const Value u = v.unbox();
  const auto* items = u.items();
  // The check is on the element type and not the list's name, so any list of WeightedPage records
  // is accepted.
  if (!items || u.type()->elem() != value::recordType<WeightedPage>())
    return base::Error("expected vornlib.WeightedPages; found " + u.typeName());
  WeightedPages out;
  out.reserve(items->size());
  for (const auto& e : *items) {
    // An element that holds no object is left out, so the result can be shorter than the list.
    if (const auto* w = static_cast<const WeightedPage*>(e.object())) out.push_back(*w);
  }
  return out;
}

namespace {

// The Taxonomy a template value holds (it shares the pages it refers to).
Taxonomy taxonomyOf(const Value& v) {
  // Rebuilds the taxonomy by copying every list, and does so on each method call from a template.
  // A value without map entries gives an empty taxonomy, and an entry that is not a list of
  // weighted pages is dropped.
  Taxonomy t;
  const Value m = v.unbox();
  if (const auto* e = m.entries()) {
    for (const auto& [k, x] : *e) {
      auto w = weightedPagesFromValue(x);
      if (w.ok()) t.emplace(k.str(), std::move(w).value());
    }
  }
  return t;
}

value::Method taxonomyMethod(std::string name, std::vector<const value::Type*> params,
                             const value::Type* result,
                             std::function<Value(const Taxonomy&, std::span<const Value>)> fn) {
  value::Method m;
  m.name = std::move(name);
  m.params = std::move(params);
  m.results = {result};
  // Holds its own copy of fn, since the method outlives this call. No error is returned for a
  // wrong receiver: fn then sees an empty taxonomy.
  m.call = [fn](const Value& self, std::span<const Value> args) -> base::Result<Value> {
    return fn(taxonomyOf(self), args);
  };
  return m;
}

// A method of WeightedPages over the list value it is called on.
value::Method weightedPagesMethod(
    std::string name, std::vector<const value::Type*> params, const value::Type* result,
    std::function<Value(const WeightedPages&, std::span<const Value>)> fn) {
  value::Method m;
  m.name = std::move(name);
  m.params = std::move(params);
  m.results = {result};
  m.call = [fn](const Value& self, std::span<const Value> args) -> base::Result<Value> {
    auto w = weightedPagesFromValue(self);
    // Unlike the taxonomy methods, a receiver of the wrong type is reported as an error to the
    // caller.
    if (!w.ok()) return w.error();
    return fn(w.value(), args);
  };
  return m;
}

std::string termArg(std::span<const Value> args) {
  return args.empty() ? std::string() : std::string(args[0].unbox().str());
}

// Null when there is no argument or it is not a reference to a Page. The type check must come
// before the cast, which trusts it. The pointer is borrowed from the argument, so it must not be
// kept after the call.
const Page* pageArg(std::span<const Value> args) {
  if (args.empty()) return nullptr;
  const Value u = args[0].unbox();
  if (u.type() != value::refTo(value::recordType<Page>())) return nullptr;
  return static_cast<const Page*>(u.object());
}

}  // namespace

void registerTaxonomyRecords() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Runs inside registerRecords, after the page types are declared.
    value::declareRecord<WeightedPage>("vornlib.WeightedPage");
    value::declareRecord<OrderedTaxonomyEntry>("vornlib.OrderedTaxonomyEntry");
    const auto* pageRef = value::refTo(value::recordType<Page>());
    value::RecordBuilder<WeightedPage>()
        .field("Weight", &WeightedPage::Weight)
        .dynamicField("Page", pageRef, [](const WeightedPage& w) { return pageValue(w.Page); });

    // The accessor returns a const pointer, but the type object behind it is not const, so the
    // cast is allowed. It is needed here to add the methods.
    auto* wp = const_cast<value::Type*>(weightedPagesType());
    // The list type of Pages (asked for by name: pagesValue would register again).
    const auto* pages = value::namedListOf("vornlib.Pages", pageRef);
    wp->addMethod(weightedPagesMethod(
        "Pages", {}, pages,
        [](const WeightedPages& w, std::span<const Value>) { return pagesValue(w.Pages()); }));
    for (const char* name : {"Len", "Count"}) {
      wp->addMethod(weightedPagesMethod(
          name, {}, value::intType(),
          [](const WeightedPages& w, std::span<const Value>) { return Value::integer(w.Len()); }));
    }
    for (const bool prev : {true, false}) {
      wp->addMethod(
          weightedPagesMethod(prev ? "Prev" : "Next", {pageRef}, pageRef,
                              [prev](const WeightedPages& w, std::span<const Value> a) -> Value {
                                const Page* p = pageArg(a);
                                // Without a usable page argument the result is a null page, the
                                // same as for a page that is not in the list.
                                auto r = p ? (prev ? w.Prev(*p) : w.Next(*p)) : nullptr;
                                return pageValue(r);
                              }));
    }

    value::RecordBuilder<OrderedTaxonomyEntry>()
        .field("Name", &OrderedTaxonomyEntry::Name)
        .dynamicField(
            "WeightedPages", weightedPagesType(),
            [](const OrderedTaxonomyEntry& e) { return weightedPagesValue(e.WeightedPages); })
        .method("Term", [](const OrderedTaxonomyEntry& e) { return e.Term(); })
        .method("Count", [](const OrderedTaxonomyEntry& e) { return e.Count(); })
        .method("Pages", [](const OrderedTaxonomyEntry& e) { return pagesValue(e.Pages()); });

    auto* tax = const_cast<value::Type*>(taxonomyType());
    tax->addMethod(taxonomyMethod("Get", {value::stringType()}, weightedPagesType(),
                                  [](const Taxonomy& t, std::span<const Value> a) {
                                    // The term goes through kp inside Get, so a template may ask
                                    // for "Foo Bar" and reach the list stored under "foo-bar".
                                    return weightedPagesValue(t.Get(termArg(a)));
                                  }));
    tax->addMethod(taxonomyMethod("Count", {value::stringType()}, value::intType(),
                                  [](const Taxonomy& t, std::span<const Value> a) {
                                    return Value::integer(t.Count(termArg(a)));
                                  }));
    tax->addMethod(taxonomyMethod("TaxonomyArray", {}, orderedTaxonomyType(),
                                  [](const Taxonomy& t, std::span<const Value>) {
                                    return orderedTaxonomyValue(t.TaxonomyArray());
                                  }));
    tax->addMethod(taxonomyMethod("Alphabetical", {}, orderedTaxonomyType(),
                                  [](const Taxonomy& t, std::span<const Value>) {
                                    return orderedTaxonomyValue(t.Alphabetical());
                                  }));
    tax->addMethod(taxonomyMethod("ByCount", {}, orderedTaxonomyType(),
                                  [](const Taxonomy& t, std::span<const Value>) {
                                    return orderedTaxonomyValue(t.ByCount());
                                  }));

    value::Method reverse;
    reverse.name = "Reverse";
    reverse.results = {orderedTaxonomyType()};
    // Swaps the items of the list value itself, without building an OrderedTaxonomy. A value with
    // no items to change is returned as it is.
    reverse.call = [](const Value& self, std::span<const Value>) -> base::Result<Value> {
      Value list = self.unbox();
      if (auto* items = list.mutableItems()) std::reverse(items->begin(), items->end());
      return list;
    };
    const_cast<value::Type*>(orderedTaxonomyType())->addMethod(std::move(reverse));
  });
}

// The elements share one copy of the list: each is a record over its entry in that copy.
Value weightedPagesValue(const WeightedPages& w) {
  registerRecords();
  // The copy frees the value from the caller's list: entries added or re-sorted there later do not
  // show in the template.
  return value::recordList(weightedPagesType(), std::make_shared<const WeightedPages>(w));
}

// Copies each term's list through weightedPagesValue, so the cost grows with the number of entries
// in the whole taxonomy.
Value taxonomyValue(const Taxonomy& t) {
  registerRecords();
  value::MapEntries e;
  for (const auto& [k, w] : t) e.emplace(Value::string(k), weightedPagesValue(w));
  return Value::map(taxonomyType(), std::move(e));
}

Value taxonomyListValue(const TaxonomyList& l) {
  registerRecords();
  value::MapEntries e;
  for (const auto& [k, t] : l) e.emplace(Value::string(k), taxonomyValue(t));
  return Value::map(taxonomyListType(), std::move(e));
}

// Taken by value and moved into the shared list, so a temporary such as the result of ByCount is
// not copied again.
Value orderedTaxonomyValue(OrderedTaxonomy t) {
  registerRecords();
  return value::recordList(orderedTaxonomyType(),
                           std::make_shared<const OrderedTaxonomy>(std::move(t)));
}

}  // namespace vorn::vornlib
