// The site: one build of one website. `Process` reads and converts the
// sources and assembles the site's metadata; `Render` writes every output.
// Each stage ends in a named step of the shared step timer.
//
//   vornlib::Site site;                 // a fresh site for every build
//   site.RunMode.Watching = watching;
//   if (auto st = site.Build(); !st.ok()) ...
//   site.Stats();
//
// A Site serves exactly one build and is neither copied nor moved (every
// page's `Site` points at its `Info`).
//
// Worker pools: reading with page and file conversion runs 4 × N workers,
// where N is the positive whole number in the environment variable
// VORN_NUMPROCS (1 when it is unset, empty, not a whole number or below 1);
// rendering pages and taxonomy terms as many, up to one per processor; see
// pools.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "gotime/gotime.h"
#include "helpers/reader.h"
#include "publish/dirs.h"
#include "publish/publish.h"
#include "source/source.h"
#include "stopwatch/stopwatch.h"
#include "tpl/tpl.h"
#include "value/value.h"
#include "vornlib/menu.h"
#include "vornlib/page.h"
#include "vornlib/pages.h"
#include "vornlib/permalinks.h"
#include "vornlib/taxonomy.h"
#include "vornlib/vorninfo.h"

namespace vorn::vornlib {

// Pages that could not be read while watching: the rest of the site is
// built all the same, and the failure is the build's result.
inline constexpr base::ErrorKind kPagesUnread{"pages unread"};

class RenderRoad;  // render.h

// The site as templates see it (`.Site`). Exported names are the template
// interface; the lower-camel fields are for code only.
struct SiteInfo {
  SiteInfo() = default;
  SiteInfo(const SiteInfo&) = delete;
  SiteInfo& operator=(const SiteInfo&) = delete;

  std::string BaseURL;                 // a URL text trusted by templates, trailing "/" kept
  TaxonomyList* Taxonomies = nullptr;  // the site's taxonomies once assembled
  AuthorList Authors;                  // never filled by the build
  std::map<std::string, std::string> Social;
  Taxonomy* Sections = nullptr;        // the site's sections once assembled
  vornlib::Pages* Pages = nullptr;     // always the site's current page list
  std::vector<source::FilePtr> Files;  // never filled by the build
  vornlib::Menus* Menus = nullptr;     // always the site's menus
  const VornInfo* Vorn = nullptr;      // never set (pages and nodes have .Vorn)
  std::string Title;
  std::string RSSLink;
  value::Value Author;
  std::string LanguageCode;
  std::string DisqusShortname;
  std::string GoogleAnalytics;
  std::string Copyright;
  gotime::Time LastChange;
  PermalinkOverrides Permalinks;
  value::Value Params;
  bool BuildDrafts = false;
  bool canonifyURLs = false;
  bool preserveTaxonomyNames = false;
  std::atomic<uint64_t> paginationPageCount{0};
  value::Value* Data = nullptr;  // always the site's data tree
  // The template values of Taxonomies and Sections. While rendering, each is made on the first
  // read and shared by every later one; a site whose layouts never read it never pays for it (on
  // a large site it holds a copy of every term's page list). Outside rendering each read makes
  // it afresh.
  class RenderValue {
   public:
    void startRendering();
    void stopRendering();
    value::Value get(const std::function<value::Value()>& make) const;

   private:
    std::atomic<bool> rendering_{false};
    mutable std::mutex mu_;
    mutable value::Value value_;
  };
  RenderValue taxonomiesValue;
  RenderValue sectionsValue;

  void addToPaginationPageCount(uint64_t cnt) { paginationPageCount.fetch_add(cnt); }
  // The site parameter under the key, lower-cased (used by cross-references).
  value::Value GetParam(const std::string& key) const;
};

struct runmode {
  bool Watching = false;
};

// The site's three publishers, made once on first use.
struct SiteTargets {
  std::shared_ptr<publish::Output> Page;
  std::shared_ptr<publish::Output> File;
  std::shared_ptr<publish::AliasPublisher> Alias;
};

// The file a page is written to, under the publish directory: the Translate of the publisher
// for its TargetPath (the file publisher when the page's url names a file).
base::Result<std::string> pageFile(const SiteTargets& targets, const Page& p);

class LoopPool;

// Each page's output file and, for each file, the first page (in the site's order) written to
// it: worked out once per render, for the stages that look for content pages where a list page
// goes and for pages that share a file.
struct PageFileIndex {
  std::vector<std::optional<std::string>> files;       // by page; none when its path is refused
  std::unordered_map<std::string_view, size_t> first;  // views of `files`
};

class Site {
 public:
  Site();
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  vornlib::Pages Pages = vornlib::Pages::empty();
  std::vector<source::FilePtr> Files;
  std::shared_ptr<tpl::Template> Tmpl;
  TaxonomyList Taxonomies;
  std::unique_ptr<source::Input> Source;
  Taxonomy Sections;
  SiteInfo Info;
  vornlib::Menus Menus;
  stopwatch::B* timer = nullptr;
  SiteTargets Targets;
  std::once_flag targetListInit;
  runmode RunMode;
  std::shared_ptr<RenderRoad> road;  // the render road of this build (render.h)
  // Makes the pages' output directories while the build is busy before the pages stage
  // (made by Build, fed by the reading stage; or made by Render from the pages).
  std::unique_ptr<publish::DirectoryMaker> outputDirs;
  int32_t draftCount = 0;
  int32_t futureCount = 0;
  value::Value Data;
  // The threads that the steps making the site's lists, and the sitemap, share (pools.h);
  // started while the pages are read, so those steps need not wait for them.
  std::unique_ptr<LoopPool> listThreads;
  LoopPool& listPool();

  // Process, then Render; a render error is logged with the store's
  // template names and returned.
  base::Status Build();
  // Initialisation, templates, data, reading and conversion, links, metadata.
  base::Status Process();
  // The seven output stages; the first error ends it (a failing list of
  // taxonomy terms excepted).
  base::Status Render();
  // The build statistics, on the FEEDBACK printer.
  void Stats();
  // Process (its error ignored), then the build plan on out.
  void Analyze(std::ostream& out);
  // initialize alone.
  base::Status Initialise();
  bool Running() const { return RunMode.Watching; }
  // Menus, and with pages taxonomies, sections and LastChange.
  base::Status BuildSiteMeta();

  // Reading and conversion (pools.cpp).
  base::Status CreatePages();

  // Writes a file under the publish directory through the plain file
  // publisher (used by the file converters and the render road).
  base::Status WriteDestFile(std::string_view path, helpers::Reader& r);
  // Makes the publishers on first use.
  void initTargetList();
  base::Result<std::string> pageFile(const Page& p) const { return vornlib::pageFile(Targets, p); }
  // The directories the pages are written into, for outputDirs.
  // The directory a page is written into ("" for none or a refused path).
  std::string pageDir(const Page& p) const;
  // Every page's, for a maker started by Render; runs on the maker's thread while the
  // stages before the pages run: it only reads pages.
  std::vector<std::string> pageDirs() const;
  // pageDir, for outputDirs: made by the reading stage's workers for each page to build, when
  // Build made a maker (the publishers are made on the first call).
  std::string aheadDir(const Page& p);
  // The pages' files, made on first use in a render (on the list pool) and kept until it ends:
  // the pages and their paths do not change while the stages run.
  const PageFileIndex& pageFileIndex();
  std::unique_ptr<PageFileIndex> pageFiles;
  base::Status renderStages();
  // The absolute URL of a site-relative path.
  std::string permalinkStr(std::string_view plink) const;

  base::Status initialize();
  void initializeSiteInfo();
  base::Status checkDirectories();
  void prepTemplates();
  base::Status addTemplate(std::string_view name, std::string_view tpl);
  void setupPrevNext();
  void timerStep(std::string_view step);
  std::string draftStats() const;
  std::string futureStats() const;
  bool hasTheme() const;
  std::string absContentDir() const;
  std::string absLayoutDir() const;
  std::string absDataDir() const;
  std::string absPublishDir() const;
  std::string absThemeDir() const;
  // Prints the source path of every page whose description is short.
  void checkDescriptions() const;

  // Failures of the reading stage that came from the walk itself
  // (unreadable files, unlistable directories), joined into its error.
  std::vector<std::string> walkErrors() const;
};

// Starts the package once (handlers, build information, timer, record
// types); every entry point of the module calls it.
void ensureStarted();

// The process-wide step timer.
stopwatch::B& DefaultTimer();

}  // namespace vorn::vornlib
