// The build plan: what a build would write for every page, as `check`
// prints it after the processing stage.
#include <ostream>

#include "vornlib/render_stages.h"
#include "vornlib/site.h"

namespace vorn::vornlib {

// Writes as it goes, so when a page or alias path cannot be translated the error is returned with
// the earlier lines already in the output.
base::Status ShowPlan(Site& s, std::ostream& out) {
  if (!s.Source || s.Source->Files().empty()) out << "No source files provided.\n";
  for (const PagePtr& p : s.Pages) {
    out << p->file().Path();
    out << (p->IsRenderable() ? " (renderer: markdown)" : " (renderer: n/a)");
    if (s.Tmpl) {
      // Lists every layout candidate of the page, including those the template set does not have,
      // so the search order can be read off.
      for (const std::string& name : p->layouts())
        out << " (layout: " << name << ", exists: " << (s.Tmpl->Lookup(name) ? "true" : "false")
            << ")";
    }
    out << "\n";
    out << " canonical => ";
    // Without a page target neither the page's path nor its aliases are shown, and the plan goes
    // on with the next page.
    if (!s.Targets.Page) {
      out << "!no target specified!\n\n";
      continue;
    }
    auto trans = s.pageFile(*p);
    if (!trans.ok()) return trans.error();
    out << *trans << "\n";
    if (!s.Targets.Alias) continue;
    for (const std::string& a : p->extras().Aliases) {
      auto at = s.Targets.Alias->Translate(a);
      if (!at.ok()) return at.error();
      out << " " << a << " => " << *at << "\n";
    }
    out << "\n";
  }
  return {};
}

}  // namespace vorn::vornlib
