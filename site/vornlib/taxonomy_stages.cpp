// Taxonomies in the build: assembling them from the pages' front matter, one list page (with
// its feed) per term through the term pool, and one terms index page per taxonomy.
#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "coerce/coerce.h"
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

void assembleTaxonomies(Site& s, LoopPool* pool) {
  if (!pool) {
    LoopPool own(listPoolThreads());
    return assembleTaxonomies(s, &own);
  }
  s.Taxonomies = TaxonomyList();
  s.Sections = Taxonomy();
  const bool keep = s.Info.preserveTaxonomyNames;
  const auto taxonomies = confreg::GetStringMapString("Taxonomies");
  notelog::INFO.Printf("found taxonomies: %#v\n",
                       value::Traits<std::map<std::string, std::string>>::to(taxonomies));
  const std::vector<PagePtr>& pages = s.Pages.items();
  // Pages are taken in chunks on the pool, each chunk into taxonomies of its
  // own (one per taxonomy); the chunks' lists are then joined in the pages'
  // order, so every list is as one pass over the pages makes it.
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
  // The keys a page's parameters are looked up by, lower-cased once.
  std::vector<std::string> paramKeys, weightKeys;
  for (const auto& folder : folders) {
    paramKeys.push_back(helpers::ToLower(folder));
    weightKeys.push_back(helpers::ToLower(folder + "_weight"));
  }
  // A chunk meets the same few terms again and again: each term's key (and, unless names are
  // kept, its lower-cased form and its list in the chunk) is made once.
  struct TermKey {
    std::string term;  // as Taxonomy::Add is given it
    std::string path;
    bool outside;
    WeightedPages* list;  // unless names are kept
  };
  pool->run(chunks, [&](size_t chunk) {
    for (size_t t = 0; t < folders.size(); ++t) {
      const std::string& folder = folders[t];
      Taxonomy& part = parts[t][chunk];
      std::map<std::string, std::string> nameOfPath;
      std::map<std::string, TermKey, std::less<>> keyOf;
      // `raw` is the term as the page gives it; getParam lower-cases it unless names are kept.
      auto add = [&](std::string_view raw, const PagePtr& p, int32_t weight) {
        auto known = keyOf.find(raw);
        if (known == keyOf.end()) {
          std::string term = keep ? std::string(raw) : helpers::ToLower(raw);
          std::string path = kp(term);
          const bool outside = termOutsideItsFolder(folder, path);
          WeightedPages* list = keep || outside ? nullptr : &part[path];
          known = keyOf
                      .emplace(std::string(raw),
                               TermKey{std::move(term), std::move(path), outside, list})
                      .first;
        }
        const TermKey& k = known->second;
        if (k.outside) {
          notelog::WARN.Printf("Page %s: %s term %q left out: its list page would not be under %s/",
                               p->FullFilePath(), folder, k.term, folder);
          return;
        }
        // What Taxonomy::Add does, with the key made above.
        if (!keep) return k.list->push_back(WeightedPage{weight, p});
        auto [named, fresh] = nameOfPath.emplace(k.path, k.term);
        if (fresh) firstNames[t][chunk].emplace_back(k.path, k.term);
        part.Add(named->second, WeightedPage{weight, p}, true);
      };
      const size_t end = std::min(pages.size(), (chunk + 1) * kChunk);
      for (size_t i = chunk * kChunk; i < end; ++i) {
        const PagePtr& p = pages[i];
        // The common forms (no value, a text, a list of texts) are read where they are
        // stored, without copying a value: taking and dropping the reference counts of
        // values shared between threads costs more than the rest of the pass. getParam makes the
        // same terms from them, and handles and reports the other forms.
        const value::MapEntries* params = p->Params.isBox() ? nullptr : p->Params.entries();
        const auto found =
            params ? params->find(std::string_view(paramKeys[t])) : value::MapEntries::iterator();
        if (params && found == params->end()) continue;
        static const Value none;
        const Value& raw = params ? found->second : none;
        auto weightOf = [&] {
          if (!params) return termWeight(*p, folder);
          const auto w = params->find(std::string_view(weightKeys[t]));
          return w == params->end() || w->second.unbox().absent() ? 0 : termWeight(*p, folder);
        };
        if (params && !raw.isBox() && raw.isString()) {
          const std::string term =
              raw.type() == value::stringType() ? std::string(raw.str()) : coerce::ToString(raw);
          add(term, p, weightOf());
          continue;
        }
        const std::vector<Value>* items = nullptr;
        if (params && !raw.isBox() && raw.kind() == value::Kind::List &&
            raw.type()->elem() == value::stringType()) {
          items = raw.items();
        }
        for (size_t k = 0; items && k < items->size(); ++k) {
          if ((*items)[k].isBox() || !(*items)[k].isString()) items = nullptr;
        }
        if (items) {
          const int32_t weight = weightOf();
          for (const Value& item : *items) add(item.str(), p, weight);
          continue;
        }
        const Value v = p->getParam(folder, false).unbox();
        if (!v.present()) continue;
        const int32_t weight = weightOf();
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
    }
  });
  // Each list of the site's taxonomies is joined from its chunks' lists, in chunk order, and
  // then sorted: one task per list. Two taxonomies may share a folder, and so append into the
  // same lists, in the order of the configuration's map.
  struct Join {
    WeightedPages* into;
    std::vector<WeightedPages*> from;
    size_t size = 0;
  };
  std::vector<Join> joins;
  std::unordered_map<WeightedPages*, size_t> joinOf;
  for (size_t t = 0; t < folders.size(); ++t) {
    Taxonomy& tax = s.Taxonomies[folders[t]];
    std::map<std::string, std::string> nameOfPath;  // preserved names: path -> first name
    for (size_t c = 0; c < chunks; ++c) {
      if (keep) {
        for (auto& [path, name] : firstNames[t][c]) nameOfPath.emplace(path, name);
      }
      for (auto& [key, list] : parts[t][c]) {
        WeightedPages& into = tax[keep ? nameOfPath.at(kp(key)) : key];
        auto [at, fresh] = joinOf.emplace(&into, joins.size());
        if (fresh) joins.push_back(Join{&into, {}});
        joins[at->second].from.push_back(&list);
        joins[at->second].size += list.size();
      }
    }
  }
  // The longest lists first, so that no thread is left with a long sort at the end.
  std::stable_sort(joins.begin(), joins.end(),
                   [](const Join& a, const Join& b) { return a.size > b.size; });
  pool->run(joins.size(), [&](size_t i) {
    WeightedPages& into = *joins[i].into;
    into.reserve(into.size() + joins[i].size);
    for (WeightedPages* from : joins[i].from) {
      into.insert(into.end(), std::make_move_iterator(from->begin()),
                  std::make_move_iterator(from->end()));
    }
    into.Sort();
  });
  s.Info.Taxonomies = &s.Taxonomies;
  s.Info.Sections = &s.Sections;
}

namespace {

struct taxRenderInfo {
  std::string key;
  const WeightedPages* pages;  // the site's own list, not a copy: it stays as it is while rendering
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
  if (!t.pages->empty()) {
    n->Date = t.pages->front().Page->Date;
    n->Lastmod = t.pages->front().Page->Lastmod;
  }
  n->mutableData().set(t.singular, v.weighted);
  n->mutableData().set("Singular", Value::string(t.singular));
  n->mutableData().set("Plural", Value::string(t.plural));
  n->mutableData().set("Pages", v.pages);
  return {n, base};
}

base::Status renderTerm(Site& s, RenderRoad& road, const taxRenderInfo& t) {
  const auto layouts = road.appendThemeTemplates({"taxonomy/" + t.singular + ".html",
                                                  "indexes/" + t.singular + ".html",
                                                  "_default/taxonomy.html", "_default/list.html"});
  const termValues values{weightedPagesValue(*t.pages), pagesValue(*t.pages)};
  auto [n, base] = newTaxonomyNode(s, t, values);
  const std::string dest = termDestination(base);
  // Terms come from front matter: one that would leave the publish directory names its page.
  if (auto rel = publish::publishRelative(dest); !rel.ok()) {
    const std::string page = t.pages->empty() ? "" : t.pages->front().Page->FullFilePath();
    return base::Error(
        gofmt::Sprintf("%s term %q of page %s: %s", t.plural, t.key, page, rel.error().message()),
        publish::kOutsidePublishDir);
  }
  const std::string label = "taxonomy " + t.singular;
  VORN_RETURN_IF_ERROR(road.renderAndWritePage(label, dest, nodeValue(*n), layouts));
  base::Status pagerErr;
  if (n->paginator()) {
    const std::string termBase = base;  // lambdas cannot capture a structured binding
    // The pager pages' directories are made on a thread of their own while the pages render,
    // so that each page's file is created at the first try.
    std::optional<PagerDirs> dirs;
    if (auto pagers = n->paginator()->Pagers(); pagers.size() > 1) {
      dirs.emplace([&road, &termBase, pagers = std::move(pagers)] {
        std::vector<std::string> out;
        out.reserve(pagers.size() - 1);
        for (size_t i = 1; i < pagers.size(); ++i) {
          std::string d = road.pageDir(pagerDestination(termBase, pagers[i]->number));
          if (!d.empty()) out.push_back(std::move(d));
        }
        return out;
      });
    }
    (void)road.WriteDestAlias(helpers::PaginateAliasPath(base, 1), s.permalinkStr(base));
    // A failing pager page does not stop the term's other pages and feed; the errors of all
    // its pager pages are reported together.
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
    // After a failure, the directories made for pages that were not written go again.
    if (dirs) dirs->finish(pagerErr.ok());
  }
  if (!confreg::GetBool("DisableRSS")) {
    const std::string feed = feedPath(base);
    n->mutableURLPath().URL = filePermalink(feed);
    n->mutableURLPath().Permalink = s.permalinkStr(base);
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
    for (const auto& [key, pages] : it->second) items.push_back({key, &pages, singular, plural});
  }
  // Terms with the most pages (the most pagers, written one after another) start first, so no
  // worker is left with a long term at the end.
  std::stable_sort(items.begin(), items.end(), [](const taxRenderInfo& a, const taxRenderInfo& b) {
    return a.pages->size() > b.pages->size();
  });
  auto errs = runRenderPool(
      items.size(), renderWorkers(), [&](size_t i) { return renderTerm(s, road, items[i]); },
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
    n->mutableData().set("Singular", Value::string(singular));
    n->mutableData().set("Plural", Value::string(plural));
    n->mutableData().set("Terms", terms);
    n->mutableData().set("OrderedIndex", terms);
    n->mutableData().set("Index", terms);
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
