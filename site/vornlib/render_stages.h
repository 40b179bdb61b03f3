// The build's stages that come with the render road and the later site
// issues: assembling menus, taxonomies and sections, loading data files,
// shortcodes, the output stages of Render, and the build plan. Each is a
// free function of the site so that the files that implement it can
// replace its definition in render_stages.cpp without touching site.h.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "source/source.h"
#include "tpl/tpl.h"

namespace vorn::vornlib {

class Site;
class Page;
class LoopPool;

// ---- Process ---------------------------------------------------------------------------------
// Data files of the walkers (site first, then theme) into site.Data.
base::Status loadData(Site& s, const std::vector<source::Input*>& sources);
// The site's taxonomies and sections (menus: menu.h), each made with the pool's threads (or,
// without one, with threads of its own).
void assembleTaxonomies(Site& s, LoopPool* pool = nullptr);
void assembleSections(Site& s, LoopPool* pool = nullptr);

// ---- Shortcodes ------------------------------------------------------------------------------
struct ShortcodeResult {
  std::string content;                            // the text with placeholders
  std::map<std::string, std::string> shortcodes;  // placeholder to rendered HTML
  base::Status status;
};
ShortcodeResult extractAndRenderShortcodes(std::string_view content, Page& p, tpl::Template* t);
// Every placeholder with the prefix replaced by its HTML.
base::Result<std::string> replaceShortcodeTokens(std::string_view source, std::string_view prefix,
                                                 const std::map<std::string, std::string>& repl);

// ---- Render ----------------------------------------------------------------------------------
base::Status RenderAliases(Site& s);
base::Status RenderTaxonomiesLists(Site& s);
base::Status RenderListsOfTaxonomyTerms(Site& s);
base::Status RenderSectionLists(Site& s);
base::Status RenderPages(Site& s);
base::Status RenderHomePage(Site& s);
base::Status RenderSitemap(Site& s);
// The content pages written to the files of the list pages at `dests` (destinations as
// contentPageOver takes them), by file, with the page's source path: the first page in the site's
// order for each file. Only those files are kept, not one entry per page of the site.
std::map<std::string, std::string> contentPageFiles(Site& s, const std::vector<std::string>& dests);
// Whether a content page is written to the file of the list page at dest (a section list, the
// home page, the 404 page). Such a list page is not written: the content page wins, with a WARN
// line naming both (label names the list page).
bool contentPageOver(Site& s, const std::map<std::string, std::string>& pageFiles,
                     std::string_view dest, std::string_view label);

// ---- Template interface ----------------------------------------------------------------------
// Registers the record types of the render road (taxonomies, menus, pagers,
// shortcodes); called once at start-up after the site model's own records.
void registerRenderRecords();

// ---- Build plan ------------------------------------------------------------------------------
base::Status ShowPlan(Site& s, std::ostream& out);

}  // namespace vorn::vornlib
