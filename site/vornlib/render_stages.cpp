// The site's side of the render road: data files, shortcodes of a page, aliases and single
// pages. Taxonomies are in taxonomy_stages.cpp; sections, the home page, the 404 page and the
// sitemap in sections.cpp.
#include "vornlib/render_stages.h"

#include <algorithm>
#include <map>
#include <set>

#include "gofmt/gofmt.h"
#include "notelog/notelog.h"
#include "value/record.h"
#include "vornlib/data.h"
#include "vornlib/pools.h"
#include "vornlib/render.h"
#include "vornlib/shortcodes.h"
#include "vornlib/site.h"
#include "vornlib/taxonomy.h"

namespace vorn::vornlib {

base::Status loadData(Site& s, const std::vector<source::Input*>& sources) {
  std::vector<DataSource> data;
  for (auto* in : sources) {
    DataSource files;
    if (in) {
      for (const auto& f : in->Files()) files.push_back({f->Path(), f->Bytes()});
    }
    data.push_back(std::move(files));
  }
  return loadData(data, s.Data);
}

ShortcodeResult extractAndRenderShortcodes(std::string_view content, Page& p, tpl::Template* t) {
  if (!t || content.find("{{") == std::string_view::npos) {
    return ShortcodeResult{std::string(content), {}, {}};
  }
  ShortcodePage sp;
  sp.baseFileName = p.file().BaseFileName();
  sp.fullFilePath = p.FullFilePath();
  sp.lineNumRawContentStart = p.lineNumRawContentStart();
  sp.markupType = p.guessMarkupType();
  sp.page = p.asValue();
  sp.renderMarkup = [&p](std::string_view text) { return p.renderBytes(text); };
  RenderedShortcodes r = extractAndRenderShortcodes(content, sp, *t);
  ShortcodeResult out{std::move(r.text), std::move(r.rendered), {}};
  if (r.err) out.status = *r.err;
  return out;
}

base::Status RenderAliases(Site& s) {
  RenderRoad& road = roadOf(s);
  for (const auto& p : s.Pages) {
    for (const auto& alias : p->extras().Aliases) {
      auto plink = p->Permalink();
      if (!plink.ok()) return plink.error();
      VORN_RETURN_IF_ERROR(road.WriteDestAlias(alias, plink.value()));
    }
  }
  return {};
}

namespace {

// Two pages that publish to one file: one of them would be lost, so the stage fails naming both
// (the file holds one whole page, whichever is written last). A page where a list page goes wins
// over the list page (contentPageOver).
std::vector<std::string> sharedTargets(Site& s) {
  std::vector<std::string> errs;
  const PageFileIndex& index = s.pageFileIndex();
  const auto& pages = s.Pages.items();
  for (size_t i = 0; i < pages.size(); ++i) {
    const auto& file = index.files[i];
    if (!file) continue;  // reported when the page is written
    const size_t first = index.first.at(*file);
    if (first != i) {
      errs.push_back(gofmt::Sprintf("Pages %s and %s are both written to %s",
                                    pages[first]->FullFilePath(), pages[i]->FullFilePath(), *file));
    }
  }
  return errs;
}

base::Status renderPage(Site& s, RenderRoad& road, Page& p) {
  VORN_RETURN_IF_ERROR(p.targetPathError());
  std::vector<std::string> layouts;
  if (p.IsRenderable()) {
    layouts = p.layouts();
    layouts.push_back("_default/single.html");
  } else {
    // The body is the page's own template; additions to the store are serialised by the store.
    const std::string name = "__" + p.TargetPath();
    auto t = s.Tmpl->New(name);
    VORN_RETURN_IF_ERROR(t.Parse(p.Content));
    layouts = {name};
  }
  const std::string label = "page " + p.FullFilePath();
  layouts = road.appendThemeTemplates(layouts);
  // Without a layout the road warns (once per candidate list) and the page is published empty.
  return road.renderAndWritePage(label, p.TargetPath(), p.asValue(), layouts, p.TargetNamesFile());
}

}  // namespace

std::map<std::string, std::string> contentPageFiles(Site& s,
                                                    const std::vector<std::string>& dests) {
  std::set<std::string, std::less<>> wanted;
  for (const auto& d : dests) {
    if (auto file = roadOf(s).targets().Page->Translate(d); file.ok()) wanted.insert(file.value());
  }
  std::map<std::string, std::string> files;
  if (wanted.empty()) return files;
  const PageFileIndex& index = s.pageFileIndex();
  for (const auto& file : wanted) {
    if (auto at = index.first.find(file); at != index.first.end()) {
      files.emplace(file, s.Pages.items()[at->second]->FullFilePath());
    }
  }
  return files;
}

bool contentPageOver(Site& s, const std::map<std::string, std::string>& pageFiles,
                     std::string_view dest, std::string_view label) {
  auto file = roadOf(s).targets().Page->Translate(dest);
  if (!file.ok()) return false;
  auto page = pageFiles.find(file.value());
  if (page == pageFiles.end()) return false;
  notelog::WARN.Printf("Page %s and %s are both written to %s; the page is kept", page->second,
                       label, file.value());
  return true;
}

base::Status RenderPages(Site& s) {
  RenderRoad& road = roadOf(s);
  const std::vector<std::string> shared = sharedTargets(s);
  const auto& pages = s.Pages.items();
  auto errs = runRenderPool(
      pages.size(), renderWorkers(), [&](size_t i) { return renderPage(s, road, *pages[i]); },
      nullptr);
  for (const auto& e : shared) errs = errs ? *errs + "\n" + e : e;
  if (errs) return base::Error(gofmt::Sprintf("Error(s) rendering pages: %s", *errs));
  return {};
}

void registerRenderRecords() {
  registerTaxonomyRecords();
  registerShortcodeRecords();
  value::RecordBuilder<SiteInfo>()
      .dynamicField("Taxonomies", taxonomyListType(),
                    [](const SiteInfo& s) {
                      return s.taxonomiesValue.get([&s] {
                        return s.Taxonomies ? taxonomyListValue(*s.Taxonomies)
                                            : taxonomyListValue(TaxonomyList());
                      });
                    })
      .dynamicField("Sections", taxonomyType(), [](const SiteInfo& s) {
        return s.sectionsValue.get(
            [&s] { return taxonomyValue(s.Sections ? *s.Sections : Taxonomy()); });
      });
}

}  // namespace vorn::vornlib
