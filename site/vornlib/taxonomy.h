// The taxonomy records the site holds: a term's weighted pages, a taxonomy
// (term to weighted pages) and the site's taxonomies (plural name to
// taxonomy). Assembling and rendering them come with the render road; these
// are classes so that road can add their operations.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorn::vornlib {

class Page;

struct WeightedPage {
  int32_t Weight = 0;
  std::shared_ptr<vornlib::Page> Page;
};

class WeightedPages : public std::vector<WeightedPage> {
 public:
  using std::vector<WeightedPage>::vector;
};

class Taxonomy : public std::map<std::string, WeightedPages> {
 public:
  using std::map<std::string, WeightedPages>::map;
};

class TaxonomyList : public std::map<std::string, Taxonomy> {
 public:
  using std::map<std::string, Taxonomy>::map;
};

}  // namespace vorn::vornlib
