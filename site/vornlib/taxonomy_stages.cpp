// Taxonomies in the build: assembling them from the pages' front matter, one list page (with
// its feed) per term through the term pool, and one terms index page per taxonomy.
#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "confreg/confreg.h"
#include "gofmt/gofmt.h"
#include "helpers/helpers.h"
#include "helpers/path.h"
#include "helpers/url.h"
#include "notelog/notelog.h"
#include "slashpath/slashpath.h"
#include "vornlib/list_nodes.h"
#include "vornlib/pagination.h"
#include "vornlib/pools.h"
#include "vornlib/records.h"
#include "vornlib/render.h"
#include "vornlib/render_stages.h"
#include "vornlib/site.h"

namespace vorn::vornlib {

using value::Value;

namespace {

// A whole-number weight; anything else counts as 0 with a warning (a fraction is not rounded).
int32_t termWeight(const Page& p, const std::string& plural) {
  const Value w = p.getParam(plural + "_weight", false).unbox();
  if (!w.present()) return 0;
  if (w.isInt()) return static_cast<int32_t>(w.intValue());
  if (w.isUint()) return static_cast<int32_t>(w.uintValue());
  notelog::WARN.Printf("Invalid %s_weight in %s: not a whole number; using 0", plural,
                       p.file().Path());
  return 0;
}

// A term whose list page would land in the site but not inside its taxonomy's folder (an empty
// term, ".", "..", "a/..": over the terms index, the home page or another page). A term that
// climbs out of the publish directory is kept: its list page is refused, naming the page.
bool termOutsideItsFolder(const std::string& plural, const std::string& path) {
  const std::string folder = slashpath::Clean(plural);
  const std::string base = slashpath::Clean(plural + "/" + path);
  if (base == ".." || base.starts_with("../")) return false;
  return !base.starts_with(folder + "/");
}

}  // namespace

void assembleTaxonomies(Site& s) {
  s.Taxonomies = TaxonomyList();
  s.Sections = Taxonomy();
  const bool keep = s.Info.preserveTaxonomyNames;
  const auto taxonomies = confreg::GetStringMapString("Taxonomies");
  notelog::INFO.Printf("found taxonomies: %#v\n",
                       value::Traits<std::map<std::string, std::string>>::to(taxonomies));
  const std::vector<PagePtr>& pages = s.Pages.items();
  // Nothing else runs while the site's lists are made, so every processor takes a share.
  const int workers =
      std::max(4 * getWorkerFactor(), static_cast<int>(std::thread::hardware_concurrency()));
  // Pages are taken in chunks on several threads, each chunk into a taxonomy
  // of its own; the chunks' lists are then joined in the pages' order, so
  // every list is as one pass over the pages makes it. The chunks of all
  // taxonomies share one pool, and so do the sorts of all their lists.
  constexpr size_t kChunk = 256;
  const size_t chunks = (pages.size() + kChunk - 1) / kChunk;
  const std::vector<std::string> folders = [&] {
    std::vector<std::string> out;
    for (const auto& [singular, plural] : taxonomies) out.push_back(plural);
    return out;
  }();
  std::vector<std::vector<Taxonomy>> parts(folders.size(), std::vector<Taxonomy>(chunks));
  // With preserved names, terms that share a path ("Go", "go") share one list page: the name
  // first seen stands for all of them. Each chunk lists the paths in the order it met them,
  // with the name it met first.
  std::vector<std::vector<std::vector<std::pair<std::string, std::string>>>> firstNames(
      folders.size(), std::vector<std::vector<std::pair<std::string, std::string>>>(chunks));
  (void)runRenderPool(
      folders.size() * chunks, workers,
      [&](size_t item) {
        const size_t t = item / chunks;
        const size_t chunk = item % chunks;
        const std::string& folder = folders[t];
        Taxonomy& part = parts[t][chunk];
        std::map<std::string, std::string> nameOfPath;
        auto add = [&](std::string_view term, const PagePtr& p, int32_t weight) {
          const std::string path = kp(term);
          if (termOutsideItsFolder(folder, path)) {
            notelog::WARN.Printf(
                "Page %s: %s term %q left out: its list page would not be under %s/",
                p->FullFilePath(), folder, term, folder);
            return;
          }
          if (!keep) return part.Add(term, WeightedPage{weight, p}, false);
          auto [named, fresh] = nameOfPath.emplace(path, std::string(term));
          if (fresh) firstNames[t][chunk].emplace_back(path, std::string(term));
          part.Add(named->second, WeightedPage{weight, p}, true);
        };
        const size_t end = std::min(pages.size(), (chunk + 1) * kChunk);
        for (size_t i = chunk * kChunk; i < end; ++i) {
          const PagePtr& p = pages[i];
          const Value v = p->getParam(folder, !keep).unbox();
          if (!v.present()) continue;
          const int32_t weight = termWeight(*p, folder);
          if (v.isString()) {
            add(v.str(), p, weight);
            continue;
          }
          bool texts = v.kind() == value::Kind::List;
          for (size_t k = 0; texts && k < v.len(); ++k) texts = v.index(k).unbox().isString();
          if (!texts) {
            notelog::ERROR.Printf("Invalid %s in %s\n", folder, p->file().Path());
            continue;
          }
          for (size_t k = 0; k < v.len(); ++k) add(v.index(k).unbox().str(), p, weight);
        }
        return base::OkStatus();
      },
      nullptr);
  std::vector<WeightedPages*> lists;
  for (size_t t = 0; t < folders.size(); ++t) {
    Taxonomy& tax = s.Taxonomies[folders[t]];
    std::map<std::string, std::string> nameOfPath;  // preserved names: path -> first name
    for (size_t c = 0; c < chunks; ++c) {
      if (keep) {
        for (auto& [path, name] : firstNames[t][c]) nameOfPath.emplace(path, name);
      }
      for (auto& [key, list] : parts[t][c]) {
        WeightedPages& into = tax[keep ? nameOfPath.at(kp(key)) : key];
        if (into.empty()) {
          into = std::move(list);
        } else {
          into.insert(into.end(), std::make_move_iterator(list.begin()),
                      std::make_move_iterator(list.end()));
        }
      }
    }
  }
  // Two taxonomies may share a folder; each list is sorted once.
  std::set<std::string_view> sorted;
  for (const auto& folder : folders) {
    if (!sorted.insert(folder).second) continue;
    for (auto& [term, list] : s.Taxonomies[folder]) {
      (void)term;
      lists.push_back(&list);
    }
  }
  // The longest lists first, so that no thread is left with a long sort at the end.
  std::stable_sort(lists.begin(), lists.end(), [](const WeightedPages* a, const WeightedPages* b) {
    return a->size() > b->size();
  });
  (void)runRenderPool(
      lists.size(), workers,
      [&](size_t i) {
        lists[i]->Sort();
        return base::OkStatus();
      },
      nullptr);
  s.Info.Taxonomies = &s.Taxonomies;
  s.Info.Sections = &s.Sections;
}

namespace {

struct taxRenderInfo {
  std::string key;
  WeightedPages pages;
  std::string singular;
  std::string plural;
};

// The values of a term's pages, made once for the term and all its pagers.
struct termValues {
  Value weighted, pages;
};

// The term's list node and its base path (plural/term). `urls`, when given, are the term's
// addresses, taken instead of being worked out again.
std::pair<std::shared_ptr<Node>, std::string> newTaxonomyNode(Site& s, const taxRenderInfo& t,
                                                              const termValues& v,
                                                              const ListURLs* urls = nullptr) {
  auto n = newListNode(s);
  std::string pathKey;
  if (s.Info.preserveTaxonomyNames) {
    pathKey = helpers::MakePathSanitized(t.key);
    n->Title = helpers::FirstUpper(t.key);
  } else {
    pathKey = t.key;
    n->Title = termTitle(t.key);
  }
  const std::string base = t.plural + "/" + pathKey;
  if (urls) {
    urls->setOn(*n);
  } else {
    setURLs(s, *n, base);
  }
  if (!t.pages.empty()) {
    n->Date = t.pages.front().Page->Date;
    n->Lastmod = t.pages.front().Page->Lastmod;
  }
  n->Data.set(t.singular, v.weighted);
  n->Data.set("Singular", Value::string(t.singular));
  n->Data.set("Plural", Value::string(t.plural));
  n->Data.set("Pages", v.pages);
  return {n, base};
}

base::Status renderTerm(Site& s, RenderRoad& road, const taxRenderInfo& t) {
  const auto layouts = road.appendThemeTemplates({"taxonomy/" + t.singular + ".html",
                                                  "indexes/" + t.singular + ".html",
                                                  "_default/taxonomy.html", "_default/list.html"});
  const termValues values{weightedPagesValue(t.pages), pagesValue(t.pages.Pages())};
  auto [n, base] = newTaxonomyNode(s, t, values);
  const std::string dest = termDestination(base);
  // Terms come from front matter: one that would leave the publish directory names its page.
  if (auto rel = publish::publishRelative(dest); !rel.ok()) {
    const std::string page = t.pages.empty() ? "" : t.pages.front().Page->FullFilePath();
    return base::Error(
        gofmt::Sprintf("%s term %q of page %s: %s", t.plural, t.key, page, rel.error().message()),
        publish::kOutsidePublishDir);
  }
  const std::string label = "taxonomy " + t.singular;
  VORN_RETURN_IF_ERROR(road.renderAndWritePage(label, dest, nodeValue(*n), layouts));
  base::Status pagerErr;
  if (n->paginator) {
    (void)road.WriteDestAlias(helpers::PaginateAliasPath(base, 1), s.permalinkStr(base));
    // A failing pager page does not stop the term's other pages and feed; the errors of all
    // its pager pages are reported together.
    const std::string termBase = base;  // lambdas cannot capture a structured binding
    const ListURLs urls = ListURLs::of(*n);
    (void)forEachLaterPager(
        *n, [&] { return newTaxonomyNode(s, t, values, &urls).first; },
        [&](Node& pn, int32_t number) {
          base::Status st = road.renderAndWritePage(label, pagerDestination(termBase, number),
                                                    nodeValue(pn), layouts);
          if (!st.ok()) {
            pagerErr = pagerErr.ok() ? st
                                     : base::Status(base::Error(pagerErr.error().message() + "\n" +
                                                                st.error().message()));
          }
          return base::Status{};
        });
  }
  if (!confreg::GetBool("DisableRSS")) {
    const std::string feed = feedPath(base);
    n->URLPath.URL = filePermalink(feed);
    n->URLPath.Permalink = s.permalinkStr(base);
    const auto rss =
        road.appendThemeTemplates({"taxonomy/" + t.singular + ".rss.xml", "_default/rss.xml",
                                   "rss.xml", "_internal/_default/rss.xml"});
    VORN_RETURN_IF_ERROR(road.renderAndWriteXML(label + " rss", feed, nodeValue(*n), rss));
  }
  return pagerErr;
}

}  // namespace

base::Status RenderTaxonomiesLists(Site& s) {
  RenderRoad& road = roadOf(s);
  std::vector<taxRenderInfo> items;
  for (const auto& [singular, plural] : confreg::GetStringMapString("Taxonomies")) {
    auto it = s.Taxonomies.find(plural);
    if (it == s.Taxonomies.end()) continue;
    for (const auto& [key, pages] : it->second) items.push_back({key, pages, singular, plural});
  }
  // Terms with the most pages (the most pagers, written one after another) start first, so no
  // worker is left with a long term at the end.
  std::stable_sort(items.begin(), items.end(), [](const taxRenderInfo& a, const taxRenderInfo& b) {
    return a.pages.size() > b.pages.size();
  });
  auto errs = runRenderPool(
      items.size(), 4 * getWorkerFactor(), [&](size_t i) { return renderTerm(s, road, items[i]); },
      nullptr);
  if (errs) return base::Error(gofmt::Sprintf("Error(s) rendering taxonomies: %s", *errs));
  return {};
}

base::Status RenderListsOfTaxonomyTerms(Site& s) {
  RenderRoad& road = roadOf(s);
  for (const auto& [singular, plural] : confreg::GetStringMapString("Taxonomies")) {
    auto n = newListNode(s);
    n->Title = termTitle(plural);
    setTermsIndexURLs(s, *n, plural);
    const Value terms = taxonomyValue(s.Taxonomies[plural]);
    n->Data.set("Singular", Value::string(singular));
    n->Data.set("Plural", Value::string(plural));
    n->Data.set("Terms", terms);
    n->Data.set("OrderedIndex", terms);
    n->Data.set("Index", terms);
    const auto layouts = road.appendThemeTemplates(
        {"taxonomy/" + singular + ".terms.html", "_default/terms.html", "indexes/indexes.html"});
    if (!road.layoutExists(layouts)) continue;
    auto st = road.renderAndWritePage("taxonomy terms for " + singular,
                                      termsIndexDestination(plural), nodeValue(*n), layouts);
    if (!st.ok()) return st;
  }
  return {};
}

}  // namespace vorn::vornlib
