#include "vornlib/taxonomy.h"

#include <algorithm>
#include <mutex>

#include "helpers/path.h"
#include "value/record.h"
#include "vornlib/page.h"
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

long indexOf(const WeightedPages& w, const Page& p) {
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i].Page && w[i].Page->UniqueID() == p.UniqueID()) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace

std::shared_ptr<Page> WeightedPages::Prev(const Page& p) const {
  const long i = indexOf(*this, p);
  if (i < 0) return nullptr;
  return i == 0 ? back().Page : (*this)[static_cast<size_t>(i - 1)].Page;
}

std::shared_ptr<Page> WeightedPages::Next(const Page& p) const {
  const long i = indexOf(*this, p);
  if (i < 0) return nullptr;
  return static_cast<size_t>(i) + 1 == size() ? front().Page
                                              : (*this)[static_cast<size_t>(i + 1)].Page;
}

namespace {

bool weightedLess(const WeightedPage& a, const WeightedPage& b) {
  if (a.Weight != b.Weight) return a.Weight < b.Weight;
  if (!a.Page->Date.Equal(b.Page->Date)) return a.Page->Date.After(b.Page->Date);
  return a.Page->Title < b.Page->Title;
}

}  // namespace

bool WeightedPages::Less(size_t i, size_t j) const { return weightedLess((*this)[i], (*this)[j]); }

void WeightedPages::Sort() { std::stable_sort(begin(), end(), weightedLess); }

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

WeightedPages Taxonomy::Get(std::string_view term) const {
  auto it = find(kp(term));
  return it == end() ? WeightedPages() : it->second;
}

int32_t Taxonomy::Count(std::string_view term) const {
  auto it = find(kp(term));
  return it == end() ? 0 : it->second.Len();
}

void Taxonomy::Add(std::string_view term, WeightedPage w, bool keep) {
  (*this)[keep ? std::string(term) : kp(term)].push_back(std::move(w));
}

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

OrderedTaxonomy Taxonomy::ByCount() const {
  OrderedTaxonomy t = TaxonomyArray();
  SortOrderedTaxonomy(
      [](const auto& a, const auto& b) { return a.WeightedPages.size() > b.WeightedPages.size(); },
      t);
  return t;
}

// ---- Template values ----------------------------------------------------------------------

// The map type of a taxonomy (term -> *WeightedPages) carries the taxonomy's operations.
const value::Type* taxonomyType() {
  return value::mapOf(value::stringType(), value::refTo(value::recordType<WeightedPages>()));
}

namespace {

const value::Type* orderedTaxonomyType() {
  return value::listOf(value::refTo(value::recordType<OrderedTaxonomyEntry>()));
}

// The Taxonomy a template value holds (it shares the weighted pages it refers to).
Taxonomy taxonomyOf(const Value& v) {
  Taxonomy t;
  const Value m = v.unbox();
  if (const auto* e = m.entries()) {
    for (const auto& [k, x] : *e) {
      const Value ref = m.asElement(x).unbox();
      if (auto* w = static_cast<const WeightedPages*>(ref.object())) t.emplace(k.str(), *w);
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
  m.call = [fn](const Value& self, std::span<const Value> args) -> base::Result<Value> {
    return fn(taxonomyOf(self), args);
  };
  return m;
}

std::string termArg(std::span<const Value> args) {
  return args.empty() ? std::string() : std::string(args[0].unbox().str());
}

}  // namespace

void registerTaxonomyRecords() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Runs inside registerRecords, after the page types are declared.
    value::declareRecord<WeightedPages>("vornlib.WeightedPages");
    value::declareRecord<OrderedTaxonomyEntry>("vornlib.OrderedTaxonomyEntry");
    value::RecordBuilder<WeightedPages>()
        .method("Pages", [](const WeightedPages& w) { return pagesValue(w.Pages()); })
        .method("Len", [](const WeightedPages& w) { return w.Len(); })
        .method("Count", [](const WeightedPages& w) { return w.Count(); })
        .method("Prev",
                [](const WeightedPages& w, std::shared_ptr<Page> p) -> Value {
                  auto r = p ? w.Prev(*p) : nullptr;
                  return r ? pageValue(r) : Value();
                })
        .method("Next", [](const WeightedPages& w, std::shared_ptr<Page> p) -> Value {
          auto r = p ? w.Next(*p) : nullptr;
          return r ? pageValue(r) : Value();
        });
    value::RecordBuilder<OrderedTaxonomyEntry>()
        .field("Name", &OrderedTaxonomyEntry::Name)
        .dynamicField(
            "WeightedPages", value::refTo(value::recordType<WeightedPages>()),
            [](const OrderedTaxonomyEntry& e) { return weightedPagesValue(e.WeightedPages); })
        .method("Term", [](const OrderedTaxonomyEntry& e) { return e.Term(); })
        .method("Count", [](const OrderedTaxonomyEntry& e) { return e.Count(); })
        .method("Pages", [](const OrderedTaxonomyEntry& e) { return pagesValue(e.Pages()); });

    auto* tax = const_cast<value::Type*>(taxonomyType());
    const auto* wpRef = value::refTo(value::recordType<WeightedPages>());
    tax->addMethod(taxonomyMethod("Get", {value::stringType()}, wpRef,
                                  [](const Taxonomy& t, std::span<const Value> a) {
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
    reverse.call = [](const Value& self, std::span<const Value>) -> base::Result<Value> {
      Value list = self.unbox();
      if (auto* items = list.mutableItems()) std::reverse(items->begin(), items->end());
      return list;
    };
    const_cast<value::Type*>(orderedTaxonomyType())->addMethod(std::move(reverse));
  });
}

Value weightedPagesValue(const WeightedPages& w) {
  registerRecords();
  return value::refOf(std::make_shared<WeightedPages>(w));
}

Value taxonomyValue(const Taxonomy& t) {
  registerRecords();
  value::MapEntries e;
  for (const auto& [k, w] : t) e.emplace(Value::string(k), weightedPagesValue(w));
  return Value::map(taxonomyType(), std::move(e));
}

const value::Type* taxonomyListType() { return value::mapOf(value::stringType(), taxonomyType()); }

Value taxonomyListValue(const TaxonomyList& l) {
  registerRecords();
  value::MapEntries e;
  for (const auto& [k, t] : l) e.emplace(Value::string(k), taxonomyValue(t));
  return Value::map(taxonomyListType(), std::move(e));
}

Value orderedTaxonomyValue(OrderedTaxonomy t) {
  registerRecords();
  std::vector<Value> items;
  items.reserve(t.size());
  for (auto& e : t)
    items.push_back(value::refOf(std::make_shared<OrderedTaxonomyEntry>(std::move(e))));
  return Value::list(orderedTaxonomyType(), std::move(items));
}

}  // namespace vorn::vornlib
