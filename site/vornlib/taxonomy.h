// Taxonomies: the site's classification of pages by front-matter values (tags and categories
// by default), and the same model for sections.
//
//   TaxonomyList   plural name -> Taxonomy        (.Site.Taxonomies)
//   Taxonomy       term key    -> WeightedPages   (.Site.Taxonomies.tags)
//   WeightedPages  the term's pages with their weights, in term order
//   OrderedTaxonomy  a Taxonomy as a sortable list of (Name, WeightedPages)
//
// Term keys: with PreserveTaxonomyNames off a term is stored lower-cased and path-sanitised
// ("Foo Bar" -> "foo-bar"); with it on, exactly as written. Get and Count sanitise the term
// they are given in either case.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"
#include "vornlib/pages.h"

namespace vorn::vornlib {

class Page;
class LoopPool;

struct WeightedPage {
  int32_t Weight = 0;
  std::shared_ptr<vornlib::Page> Page;
};

class WeightedPages : public std::vector<WeightedPage> {
 public:
  using std::vector<WeightedPage>::vector;

  // The entries' pages in list order.
  vornlib::Pages Pages() const;
  // The page before / after the given one (matched by unique id), wrapping around; null when
  // it is not in the list.
  std::shared_ptr<vornlib::Page> Prev(const vornlib::Page& p) const;
  std::shared_ptr<vornlib::Page> Next(const vornlib::Page& p) const;
  int32_t Len() const { return static_cast<int32_t>(size()); }
  int32_t Count() const { return Len(); }
  // Smaller weight first, then the later date, then the smaller title.
  bool Less(size_t i, size_t j) const;
  void Swap(size_t i, size_t j) { std::swap((*this)[i], (*this)[j]); }
  // Stable, by Less.
  void Sort();
  // The same order as Sort; a long list is sorted in parts on the pool's threads, which are then
  // merged.
  void Sort(LoopPool& pool);

 private:
  void sortBy(LoopPool* pool);
};

struct OrderedTaxonomyEntry {
  std::string Name;
  vornlib::WeightedPages WeightedPages;

  const std::string& Term() const { return Name; }
  int32_t Count() const { return WeightedPages.Len(); }
  vornlib::Pages Pages() const { return WeightedPages.Pages(); }
};

class OrderedTaxonomy : public std::vector<OrderedTaxonomyEntry> {
 public:
  using std::vector<OrderedTaxonomyEntry>::vector;
  // Reverses the list in place and returns it.
  OrderedTaxonomy& Reverse();
};

// True when the first entry goes before the second.
using OIby = std::function<bool(const OrderedTaxonomyEntry&, const OrderedTaxonomyEntry&)>;
// Sorts in place, stably.
void SortOrderedTaxonomy(const OIby& by, OrderedTaxonomy& t);

// The path-sanitised key of a term.
std::string kp(std::string_view term);

class Taxonomy : public std::map<std::string, WeightedPages> {
 public:
  using std::map<std::string, WeightedPages>::map;

  WeightedPages Get(std::string_view term) const;
  int32_t Count(std::string_view term) const;
  // Appends to the term's list under kp of the term, or the term itself when `keep`.
  void Add(std::string_view term, WeightedPage w, bool keep);
  OrderedTaxonomy TaxonomyArray() const;
  OrderedTaxonomy Alphabetical() const;
  OrderedTaxonomy ByCount() const;
};

class TaxonomyList : public std::map<std::string, Taxonomy> {
 public:
  using std::map<std::string, Taxonomy>::map;
};

// Template values. A taxonomy is a map (term -> weighted pages) that also offers the
// operations above. registerTaxonomyRecords runs once, inside registerRecords (records.h).
void registerTaxonomyRecords();
const value::Type* taxonomyType();
const value::Type* taxonomyListType();
const value::Type* weightedPagesType();
const value::Type* orderedTaxonomyType();
// The weighted pages of a template value of type WeightedPages.
base::Result<WeightedPages> weightedPagesFromValue(const value::Value& v);
value::Value weightedPagesValue(const WeightedPages& w);
value::Value taxonomyValue(const Taxonomy& t);
value::Value taxonomyListValue(const TaxonomyList& l);
value::Value orderedTaxonomyValue(OrderedTaxonomy t);

}  // namespace vorn::vornlib
