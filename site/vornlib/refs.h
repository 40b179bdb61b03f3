// Cross-references: a content file named by its source path or file name,
// optionally with "#fragment", turned into the target page's link; and the
// site parameters as templates read them (.Site.GetParam).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "value/value.h"

namespace vorn::vornlib {

struct SiteInfo;
class Page;

// The link of the reference; `current` (may be null) supplies the document id
// of a fragment when the target gives none. "No page found with path or
// logical name \"%s\".\n" when nothing matches.
base::Result<std::string> refLink(const SiteInfo& s, std::string_view ref, const Page* current,
                                  bool relative);
// The value of a site parameter converted by its type; absent for tables,
// mixed lists and missing names.
value::Value siteParamValue(const value::Value& stored);
// Registers Ref and RelRef of SiteInfo, Node and Page.
void registerRefs();

}  // namespace vorn::vornlib
