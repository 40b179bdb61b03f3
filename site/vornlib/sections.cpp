// Sections, the home page with the main feed, the 404 page and the sitemap; and the list
// nodes and URL rules every list page shares.
#include <algorithm>
#include <set>
#include <thread>
#include <unordered_map>

#include "coerce/coerce.h"
#include "confreg/confreg.h"
#include "gofmt/gofmt.h"
#include "helpers/helpers.h"
#include "helpers/path.h"
#include "helpers/url.h"
#include "inflect/inflect.h"
#include "notelog/notelog.h"
#include "utf8/utf8.h"
#include "vornlib/list_nodes.h"
#include "vornlib/pagination.h"
#include "vornlib/pools.h"
#include "vornlib/records.h"
#include "vornlib/render.h"
#include "vornlib/render_stages.h"
#include "vornlib/site.h"

namespace vorn::vornlib {

using value::Value;

// ---- List nodes -------------------------------------------------------------------------------

std::shared_ptr<Node> newListNode(Site& s) {
  auto n = std::make_shared<Node>();
  n->Site = &s.Info;
  return n;
}

std::string feedPath(std::string_view base) {
  std::string b(base);
  while (!b.empty() && b.back() == '/') b.pop_back();
  while (!b.empty() && b.front() == '/') b.erase(0, 1);
  const std::string uri = confreg::GetString("RSSUri");
  return b.empty() ? uri : b + "/" + uri;
}

void setURLs(Site& s, Node& n, std::string_view base) {
  n.mutableURLPath().URL = helpers::URLizeAndPrep(base);
  n.mutableURLPath().Permalink = s.permalinkStr(n.urlPath().URL);
  // The feed's own file, so the link works in both URL styles and with any RSSUri.
  n.mutableNodeExtras().RSSLink = filePermalink(feedPath(base));
}

std::string termDestination(std::string_view base) {
  return std::string(base) + (confreg::GetBool("UglyURLs") ? ".html" : "/index.html");
}

std::string sectionDestination(std::string_view pathKey) {
  return pathKey.empty() ? "/" : std::string(pathKey);
}

std::string termsIndexDestination(std::string_view plural) { return termDestination(plural); }

void setTermsIndexURLs(Site& s, Node& n, std::string_view plural) {
  setURLs(s, n, plural);
  // No build writes a feed of a terms index, so it links to none.
  n.mutableNodeExtras().RSSLink.clear();
}

std::string termTitle(std::string_view key) {
  std::string out;
  bool wordStart = true;
  for (size_t i = 0; i < key.size();) {
    char32_t r;
    const size_t w = utf8::decodeRune(key, i, r);
    const std::string_view ch = key.substr(i, w);
    out += wordStart ? helpers::FirstUpper(ch) : std::string(ch);
    const bool asciiWordChar = r < 0x80 && (std::isalnum(static_cast<int>(r)) || r == '_');
    wordStart = r == ' ' || (r < 0x80 && !asciiWordChar);
    i += w;
  }
  std::replace(out.begin(), out.end(), '-', ' ');
  return out;
}

Sitemap parseSitemap(const Value& table) {
  Sitemap sm;
  const Value t = table.unbox();
  const auto* entries = t.entries();
  if (!entries) return sm;
  for (const auto& [k, x] : *entries) {
    const std::string key(k.unbox().str());
    const Value v = t.asElement(x);
    if (key == "priority") {
      sm.Priority = coerce::ToFloat64(v);
    } else if (key == "changefreq") {
      sm.ChangeFreq = coerce::ToString(v);
    } else {
      notelog::WARN.Printf("Unknown Sitemap field: %s\n", key);
    }
  }
  return sm;
}

// ---- Sections ---------------------------------------------------------------------------------

void assembleSections(Site& s, LoopPool* pool) {
  if (!pool) {
    LoopPool own(listPoolThreads());
    return assembleSections(s, &own);
  }
  const bool keep = s.Info.preserveTaxonomyNames;
  // The pages are taken in chunks on several threads, each chunk grouping its pages by section
  // in the order it meets them; the groups are then joined in chunk order, which gives each
  // section's list as one pass over the pages does.
  using Group = std::pair<std::string_view, WeightedPages>;  // views of the pages' paths
  const auto& pages = s.Pages.items();
  constexpr size_t kChunk = 512;
  std::vector<std::vector<Group>> groups((pages.size() + kChunk - 1) / kChunk);
  pool->run(groups.size(), [&](size_t chunk) {
    std::vector<Group>& mine = groups[chunk];
    const size_t end = std::min(pages.size(), (chunk + 1) * kChunk);
    for (size_t i = chunk * kChunk; i < end; ++i) {
      const std::string_view section = pages[i]->Section();
      // Pages of a section mostly come together: the last group is tried first.
      auto g = !mine.empty() && mine.back().first == section
                   ? mine.end() - 1
                   : std::find_if(mine.begin(), mine.end(),
                                  [&](const Group& x) { return x.first == section; });
      if (g == mine.end()) g = mine.insert(mine.end(), Group{section, {}});
      g->second.push_back(WeightedPage{pages[i]->Weight, pages[i]});
    }
  });
  // Each section's key is made once, not once per page (what Taxonomy::Add does with it).
  std::unordered_map<std::string_view, std::string> keyOf;
  std::set<std::string_view> keys;
  bool shared = false;
  for (const auto& chunk : groups) {
    for (const auto& [section, list] : chunk) {
      auto [at, fresh] = keyOf.try_emplace(section);
      if (!fresh) continue;
      at->second = keep ? std::string(section) : kp(section);
      shared = shared || !keys.insert(at->second).second;
    }
  }
  if (shared) {
    // Sections that differ in name but share a key ("Post", "post") share one list, in the
    // pages' order, which the chunks' groups do not keep between them.
    for (const auto& p : s.Pages) s.Sections.Add(p->Section(), WeightedPage{p->Weight, p}, keep);
  } else {
    for (auto& chunk : groups) {
      for (auto& [section, list] : chunk) {
        WeightedPages& into = s.Sections[keyOf.at(section)];
        if (into.empty()) {
          into = std::move(list);
        } else {
          into.insert(into.end(), std::make_move_iterator(list.begin()),
                      std::make_move_iterator(list.end()));
        }
      }
    }
  }
  for (auto& [key, pages] : s.Sections) {
    (void)key;
    pages.Sort(*pool);
    for (size_t i = 0; i < pages.size(); ++i) {
      auto& pos = pages[i].Page->Position;
      pos.NextInSection = i > 0 ? pages[i - 1].Page.get() : nullptr;
      pos.PrevInSection = i + 1 < pages.size() ? pages[i + 1].Page.get() : nullptr;
    }
  }
  s.Info.Sections = &s.Sections;
}

namespace {

// `pagesList` is the value of the pages, made once for a list and all its pagers; `urls`, when
// given, are the list's addresses, taken instead of being worked out again.
std::shared_ptr<Node> newSectionListNode(Site& s, std::string_view name, std::string_view pathKey,
                                         const WeightedPages& pages, const Value& pagesList,
                                         const ListURLs* urls = nullptr) {
  auto n = newListNode(s);
  n->Title = helpers::FirstUpper(name);
  if (confreg::GetBool("PluralizeListTitles")) n->Title = inflect::Pluralize(n->Title);
  if (urls) {
    urls->setOn(*n);
  } else {
    setURLs(s, *n, pathKey);
  }
  if (!pages.empty()) {
    n->Date = pages.front().Page->Date;
    n->Lastmod = pages.front().Page->Lastmod;
  }
  n->mutableData().set("Pages", pagesList);
  return n;
}

}  // namespace

namespace {

// The pager pages of a list share its pages (the value is made once per list), so more workers
// would cost little memory; but their directories sit under one parent, which the kernel
// changes one at a time, and workers beyond half the processors only queue there.
int pagerWorkers() {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::min(4 * getWorkerFactor(), std::max(1, cores / 2));
}

}  // namespace

base::Status RenderSectionLists(Site& s) {
  RenderRoad& road = roadOf(s);
  const bool keep = s.Info.preserveTaxonomyNames;
  auto pathKeyOf = [keep](const std::string& key) {
    return keep ? helpers::MakePathSanitized(key) : key;
  };
  std::vector<std::string> dests;
  for (const auto& [key, pages] : s.Sections) dests.push_back(sectionDestination(pathKeyOf(key)));
  const auto pageFiles = contentPageFiles(s, dests);
  for (const auto& [key, pages] : s.Sections) {
    const std::string name =
        keep || pages.empty() ? key : std::string(pages.front().Page->Section());
    const auto layouts = road.appendThemeTemplates(
        {"section/" + key + ".html", "_default/section.html", "_default/list.html",
         "indexes/" + key + ".html", "_default/indexes.html"});
    const std::string pathKey = pathKeyOf(key);
    const Value pagesList = pagesValue(pages.Pages());
    auto n = newSectionListNode(s, name, pathKey, pages, pagesList);
    // The root section (pages directly under content/) is written where the home page goes,
    // which replaces it; never as a file named ".html".
    const std::string dest = sectionDestination(pathKey);
    const std::string label = "section " + pathKey;
    // The root section's list is replaced by the home page in any case.
    if (pathKey.empty() || !contentPageOver(s, pageFiles, dest, "the list of section " + pathKey)) {
      VORN_RETURN_IF_ERROR(road.renderAndWritePage(label, dest, nodeValue(*n), layouts));
    }
    if (n->paginator()) {
      (void)road.WriteDestAlias(helpers::PaginateAliasPath(pathKey, 1), s.permalinkStr(pathKey));
      const auto& sectionPages = pages;  // lambdas cannot capture a structured binding
      const ListURLs urls = ListURLs::of(*n);
      VORN_RETURN_IF_ERROR(forEachLaterPagerInParallel(
          *n, [&] { return newSectionListNode(s, name, pathKey, sectionPages, pagesList, &urls); },
          [&](Node& pn, int32_t number) {
            return road.renderAndWritePage(label, pagerDestination(pathKey, number), nodeValue(pn),
                                           layouts);
          },
          pagerWorkers(),
          [&](int32_t number) { return road.pageDir(pagerDestination(pathKey, number)); }));
    }
    if (!confreg::GetBool("DisableRSS") && !pathKey.empty()) {
      const std::string feed = feedPath(pathKey);
      n->mutableURLPath().URL = filePermalink(feed);
      n->mutableURLPath().Permalink = s.permalinkStr(pathKey);
      const auto rss =
          road.appendThemeTemplates({"section/" + pathKey + ".rss.xml", "_default/rss.xml",
                                     "rss.xml", "_internal/_default/rss.xml"});
      VORN_RETURN_IF_ERROR(road.renderAndWriteXML(label + " rss", feed, nodeValue(*n), rss));
    }
  }
  return {};
}

// ---- Home page, main feed, 404 page -----------------------------------------------------------

namespace {

std::shared_ptr<Node> newHomeNode(Site& s, const Value& pagesList, const ListURLs* urls = nullptr) {
  auto n = newListNode(s);
  n->Title = s.Info.Title;
  n->IsHome = true;
  if (urls) {
    urls->setOn(*n);
  } else {
    setURLs(s, *n, "/");
  }
  n->mutableData().set("Pages", pagesList);
  return n;
}

}  // namespace

base::Status RenderHomePage(Site& s) {
  RenderRoad& road = roadOf(s);
  const Value pagesList = pagesValue(s.Pages);
  auto n = newHomeNode(s, pagesList);
  const auto layouts = road.appendThemeTemplates({"index.html", "_default/list.html"});
  const auto pageFiles = contentPageFiles(s, {"/", "404.html"});
  if (!contentPageOver(s, pageFiles, "/", "the home page")) {
    VORN_RETURN_IF_ERROR(road.renderAndWritePage("homepage", "/", nodeValue(*n), layouts));
  }
  if (n->paginator()) {
    (void)road.WriteDestAlias(helpers::PaginateAliasPath("", 1), s.permalinkStr("/"));
    const ListURLs urls = ListURLs::of(*n);
    VORN_RETURN_IF_ERROR(forEachLaterPagerInParallel(
        *n, [&] { return newHomeNode(s, pagesList, &urls); },
        [&](Node& pn, int32_t number) {
          return road.renderAndWritePage("homepage", pagerDestination("", number), nodeValue(pn),
                                         layouts);
        },
        pagerWorkers(),
        [&](int32_t number) { return road.pageDir(pagerDestination("", number)); }));
  }
  if (!confreg::GetBool("DisableRSS")) {
    const std::string feed = feedPath("/");
    n->mutableURLPath().URL = filePermalink(feed);
    n->Title = "";
    n->mutableData().set("Pages", pagesValue(s.Pages.Limit(50)));
    if (!s.Pages.isEmpty()) {
      n->Date = s.Pages[0]->Date;
      n->Lastmod = s.Pages[0]->Lastmod;
    }
    const auto rss =
        road.appendThemeTemplates({"rss.xml", "_default/rss.xml", "_internal/_default/rss.xml"});
    VORN_RETURN_IF_ERROR(road.renderAndWriteXML("homepage rss", feed, nodeValue(*n), rss));
  }

  // The 404 page: what the home node holds now, on a node of its own (a fresh scratchpad).
  auto nf = newListNode(s);
  nf->mutableData() = n->data();
  nf->Date = n->Date;
  nf->Lastmod = n->Lastmod;
  nf->mutableNodeExtras().paginator = n->paginator();
  nf->mutableNodeExtras().RSSLink = n->RSSLink();
  nf->IsHome = false;
  nf->Title = "404 Page not found";
  nf->mutableURLPath().URL = helpers::URLize("404.html");
  // The address of the file written: 404.html at the root in both URL styles.
  nf->mutableURLPath().Permalink = filePermalink("404.html");
  const auto nfLayouts = road.appendThemeTemplates({"404.html"});
  if (contentPageOver(s, pageFiles, "404.html", "the 404 page")) return {};
  return road.renderAndWritePage("404 page", "404.html", nodeValue(*nf), nfLayouts);
}

// ---- Sitemap ----------------------------------------------------------------------------------

base::Status RenderSitemap(Site& s) {
  if (confreg::GetBool("DisableSitemap")) return {};
  RenderRoad& road = roadOf(s);
  const Sitemap defaults = parseSitemap(confreg::GetStringMap("Sitemap"));
  auto n = newListNode(s);

  auto root = Page::newPage("sitemap-root");
  root->Date = s.Info.LastChange;
  root->Lastmod = s.Info.LastChange;
  root->Site = &s.Info;
  root->mutableURLPath().URL = "/";
  root->Sitemap = Sitemap{"", 0};

  // Nothing else runs at this point of the build, so every processor takes a share: of filling
  // in the defaults, and of writing the entries.
  LoopPool& pool = s.listPool();
  const auto& pages = s.Pages.items();
  const size_t count = pages.size() + 1;
  auto page = [&](size_t i) -> Page& { return i == 0 ? *root : *pages[i - 1]; };
  constexpr size_t kChunk = 512;
  const size_t chunks = (count + kChunk - 1) / kChunk;
  pool.run(chunks, [&](size_t chunk) {
    const size_t end = std::min(count, (chunk + 1) * kChunk);
    for (size_t i = chunk * kChunk; i < end; ++i) {
      Page& p = page(i);
      if (p.Sitemap.ChangeFreq.empty()) p.Sitemap.ChangeFreq = defaults.ChangeFreq;
      if (p.Sitemap.Priority == -1) p.Sitemap.Priority = defaults.Priority;
    }
  });
  constexpr std::string_view kBuiltIn = "_internal/_default/sitemap.xml";
  const auto layouts =
      road.appendThemeTemplates({"sitemap.xml", "_default/sitemap.xml", std::string(kBuiltIn)});
  const bool builtIn = road.findFirstLayout(layouts) == kBuiltIn;
  if (builtIn) {
    // The build's own layout is not run: its entries are written as it writes them.
    if (auto text = builtInSitemap(kXMLDeclaration, count, page, pool)) {
      return road.writeXML("sitemap.xml", text->view());
    }
  }
  // The value of the list (what pagesValue makes of it), an entry per page.
  const value::Type* listType = pagesValue(Pages(std::vector<PagePtr>())).type();
  std::vector<Value> entries(count);
  pool.run(chunks, [&](size_t chunk) {
    const size_t end = std::min(count, (chunk + 1) * kChunk);
    for (size_t i = chunk * kChunk; i < end; ++i)
      entries[i] = value::refOf<Page>(i == 0 ? root : pages[i - 1]);
  });
  n->mutableData().set("Pages", Value::list(listType, std::move(entries)));
  // The built-in layout's entries read the pages and nothing else, so its loop over the pages
  // runs in chunks on the pool. A layout of the site or its theme runs in one pass, since what
  // it calls may change state that the next entry sees.
  const gotmpl::ParallelFor inChunks =
      [&pool](size_t count, const std::function<void(size_t)>& body) { pool.run(count, body); };
  gotmpl::ParallelRangeScope chunked(builtIn ? &inChunks : nullptr);
  return road.renderAndWriteXML("sitemap", "sitemap.xml", nodeValue(*n), layouts);
}

}  // namespace vorn::vornlib
