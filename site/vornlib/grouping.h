// Page grouping: the GroupBy operations of page lists, which return the
// pages as a list of (key, pages) groups for layouts that show a list by
// section, by parameter or by month.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "value/value.h"
#include "vornlib/pages.h"

namespace vorn::vornlib {

struct PageGroup {
  value::Value Key;      // a field or parameter value, or a formatted date
  vornlib::Pages Pages;  // in the order of the grouped list
};

class PagesGroup : public std::vector<PageGroup> {
 public:
  using std::vector<PageGroup>::vector;
  // Reverses the groups in place and returns the list.
  PagesGroup& Reverse();
  // The number of pages over all groups.
  int32_t Len() const;
};

// `order` holds the optional order argument; only its first value counts.
// Keys ascending unless it is "desc", "rev" or "reverse".
base::Result<PagesGroup> GroupBy(const Pages& p, const std::string& name,
                                 const std::vector<std::string>& order = {});
base::Result<PagesGroup> GroupByParam(const Pages& p, const std::string& key,
                                      const std::vector<std::string>& order = {});
// Runs of equal formatted dates, newest first unless the order is "asc",
// "rev" or "reverse".
base::Result<PagesGroup> GroupByDate(const Pages& p, const std::string& layout,
                                     const std::vector<std::string>& order = {});
base::Result<PagesGroup> GroupByPublishDate(const Pages& p, const std::string& layout,
                                            const std::vector<std::string>& order = {});
base::Result<PagesGroup> GroupByParamDate(const Pages& p, const std::string& key,
                                          const std::string& layout,
                                          const std::vector<std::string>& order = {});

// Template values of groups (registered with the page records).
value::Value pageGroupValue(const PageGroup& g);
value::Value pagesGroupValue(const PagesGroup& g);
const value::Type* pageGroupType();
const value::Type* pagesGroupType();
// The groups of a template value made by pagesGroupValue; an error for anything else.
base::Result<PagesGroup> pagesGroupFromValue(const value::Value& v);
// Adds the grouping operations to the page list type and registers the group types.
void registerGrouping(const value::Type* pagesType);

}  // namespace vorn::vornlib
