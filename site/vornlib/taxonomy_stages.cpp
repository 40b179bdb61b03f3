// Taxonomies in the build: assembling them from the pages' front matter, one list page (with
// its feed) per term through the term pool, and one terms index page per taxonomy.
#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <span>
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

// A term on its way through the stage: its list page first, then its later pager pages
// (with those of every other term, on one pool), then its feed.
struct termRender {
  const taxRenderInfo* info = nullptr;
  std::vector<std::string> layouts;
  termValues values;
  std::shared_ptr<Node> node;  // the first list page's node, once written
  ListURLs urls;               // the addresses every page of the term shares
  std::string base, label;
  base::Status status;  // the first page's failure, which ends the term
  // Its later pagers (numbers 2 and up) and where their results start in the stage's list.
  size_t laterPagers = 0, firstPager = 0;
};

void renderTermFirstPage(Site& s, RenderRoad& road, termRender& r) {
  const taxRenderInfo& t = *r.info;
  r.layouts = road.appendThemeTemplates({"taxonomy/" + t.singular + ".html",
                                         "indexes/" + t.singular + ".html",
                                         "_default/taxonomy.html", "_default/list.html"});
  r.values = termValues{weightedPagesValue(t.pages), pagesValue(t.pages.Pages())};
  auto [n, base] = newTaxonomyNode(s, t, r.values);
  r.urls = ListURLs::of(*n);
  r.base = base;
  const std::string dest = termDestination(base);
  // Terms come from front matter: one that would leave the publish directory names its page.
  if (auto rel = publish::publishRelative(dest); !rel.ok()) {
    const std::string page = t.pages.empty() ? "" : t.pages.front().Page->FullFilePath();
    r.status = base::Error(
        gofmt::Sprintf("%s term %q of page %s: %s", t.plural, t.key, page, rel.error().message()),
        publish::kOutsidePublishDir);
    return;
  }
  r.label = "taxonomy " + t.singular;
  r.status = road.renderAndWritePage(r.label, dest, nodeValue(*n), r.layouts);
  if (!r.status.ok()) return;
  r.node = n;
  if (n->paginator) {
    (void)road.WriteDestAlias(helpers::PaginateAliasPath(base, 1), s.permalinkStr(base));
  }
}

// A later pager page of a term: a node of its own that carries its pager.
base::Status renderTermPager(Site& s, RenderRoad& road, const termRender& r, size_t pager) {
  const auto& pagers = r.node->paginator->paginator->pagers;
  auto n = newTaxonomyNode(s, *r.info, r.values, &r.urls).first;
  n->paginator = r.node->paginator->paginator->pager(pager);
  if (PagePtr p = n->paginator->page(0)) {
    n->Date = p->Date;
    n->Lastmod = p->Lastmod;
  }
  return road.renderAndWritePage(r.label, pagerDestination(r.base, pagers[pager].number),
                                 nodeValue(*n), r.layouts);
}

// The term's feed, and what the term reports: the feed's failure, else those of its pager
// pages in their order (a failing pager page does not stop the term's other pages and feed).
base::Status finishTerm(Site& s, RenderRoad& road, termRender& r,
                        std::span<const base::Status> pagerResults) {
  if (!r.status.ok()) return r.status;
  const taxRenderInfo& t = *r.info;
  base::Status pagerErr;
  for (const auto& st : pagerResults) {
    if (st.ok()) continue;
    pagerErr =
        pagerErr.ok()
            ? st
            : base::Status(base::Error(pagerErr.error().message() + "\n" + st.error().message()));
  }
  if (!confreg::GetBool("DisableRSS")) {
    Node& n = *r.node;
    const std::string feed = feedPath(r.base);
    n.URLPath.URL = filePermalink(feed);
    n.URLPath.Permalink = s.permalinkStr(r.base);
    const auto rss =
        road.appendThemeTemplates({"taxonomy/" + t.singular + ".rss.xml", "_default/rss.xml",
                                   "rss.xml", "_internal/_default/rss.xml"});
    VORN_RETURN_IF_ERROR(road.renderAndWriteXML(r.label + " rss", feed, nodeValue(n), rss));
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
  // Terms with the most pages start first, so no worker is left with a long term at the end.
  std::stable_sort(items.begin(), items.end(), [](const taxRenderInfo& a, const taxRenderInfo& b) {
    return a.pages.size() > b.pages.size();
  });
  const int workers = 4 * getWorkerFactor();
  std::vector<termRender> terms(items.size());
  for (size_t i = 0; i < items.size(); ++i) terms[i].info = &items[i];
  (void)runRenderPool(
      terms.size(), workers,
      [&](size_t i) {
        renderTermFirstPage(s, road, terms[i]);
        return base::OkStatus();
      },
      nullptr);

  // The later pager pages of all terms, taken a round at a time (the second pager of every
  // term, then the third, ...): workers busy at once then mostly make directories under
  // different parents, where pagers of one term would queue on the kernel's lock of its
  // directory. Each term's results keep the pagers' order.
  size_t total = 0, rounds = 0;
  for (auto& t : terms) {
    t.firstPager = total;
    if (t.node && t.node->paginator)
      t.laterPagers = t.node->paginator->paginator->pagers.size() - 1;
    total += t.laterPagers;
    rounds = std::max(rounds, t.laterPagers);
  }
  std::vector<std::pair<size_t, size_t>> pagers;  // (term, pager), in the order they are taken
  pagers.reserve(total);
  for (size_t k = 1; k <= rounds; ++k) {
    for (size_t i = 0; i < terms.size(); ++i) {
      if (k <= terms[i].laterPagers) pagers.emplace_back(i, k);
    }
  }
  std::vector<base::Status> pagerResults(pagers.size());
  (void)runRenderPool(
      pagers.size(), workers,
      [&](size_t j) {
        const auto [i, k] = pagers[j];
        pagerResults[terms[i].firstPager + k - 1] = renderTermPager(s, road, terms[i], k);
        return base::OkStatus();
      },
      nullptr);

  auto errs = runRenderPool(
      terms.size(), workers,
      [&](size_t i) {
        return finishTerm(s, road, terms[i],
                          std::span<const base::Status>(pagerResults)
                              .subspan(terms[i].firstPager, terms[i].laterPagers));
      },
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
