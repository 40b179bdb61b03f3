// Empty steps for the stages that come with the render road and the later
// site issues; the files implementing a stage replace its definition here.
#include "vornlib/render_stages.h"

#include "vornlib/site.h"

namespace vorn::vornlib {

// The data files stage comes with the data-file loader.
base::Status loadData(Site&, const std::vector<source::Input*>&) { return {}; }
// Menus come with the menus stage.
void assembleMenus(Site&) {}
// Taxonomies and sections come with the render road.
void assembleTaxonomies(Site&) {}
void assembleSections(Site&) {}

// Shortcodes come with the render road: until then the text is kept as it is.
ShortcodeResult extractAndRenderShortcodes(std::string_view content, Page&, tpl::Template*) {
  return ShortcodeResult{std::string(content), {}, {}};
}

base::Result<std::string> replaceShortcodeTokens(std::string_view source, std::string_view,
                                                 const std::map<std::string, std::string>& repl) {
  std::string out(source);
  for (const auto& [token, html] : repl) {
    size_t at = 0;
    while ((at = out.find(token, at)) != std::string::npos) {
      out.replace(at, token.size(), html);
      at += html.size();
    }
  }
  return out;
}

// The output stages come with the render road.
base::Status RenderAliases(Site&) { return {}; }
base::Status RenderTaxonomiesLists(Site&) { return {}; }
base::Status RenderListsOfTaxonomyTerms(Site&) { return {}; }
base::Status RenderSectionLists(Site&) { return {}; }
base::Status RenderPages(Site&) { return {}; }
base::Status RenderHomePage(Site&) { return {}; }
base::Status RenderSitemap(Site&) { return {}; }

// The render road's record types come with it.
void registerRenderRecords() {}

// The build plan comes with its own issue.
base::Status ShowPlan(Site&, std::ostream&) { return {}; }

}  // namespace vorn::vornlib
