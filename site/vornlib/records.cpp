// The template interface of the site model.
#include "vornlib/records.h"

#include "value/record.h"
#include "vornlib/page.h"
#include "vornlib/site.h"

namespace vorn::vornlib {

void registerRecords() {}

value::Value pageValue(const std::shared_ptr<Page>&) { return value::Value(); }
value::Value nodeValue(Node&) { return value::Value(); }
value::Value siteInfoValue(SiteInfo&) { return value::Value(); }
value::Value pagesValue(const Pages&) { return value::Value(); }
base::Result<Pages> pagesFromValue(const value::Value&) { return Pages(); }

}  // namespace vorn::vornlib
