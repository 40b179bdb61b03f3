// The site, its information and the build sequence.
#include "vornlib/site.h"

#include <mutex>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "coerce/coerce.h"
#include "confreg/confreg.h"
#include "helpers/helpers.h"
#include "helpers/path.h"
#include "helpers/url.h"
#include "notelog/notelog.h"
#include "slashpath/slashpath.h"
#include "vornfs/vornfs.h"
#include "vornlib/handlers.h"
#include "vornlib/menu.h"
#include "vornlib/pagecache.h"
#include "vornlib/pools.h"
#include "vornlib/records.h"
#include "vornlib/refs.h"
#include "vornlib/render.h"
#include "vornlib/render_stages.h"
#include "vornlib/taxonomy.h"

namespace vorn::vornlib {

using value::Value;

namespace {

// Started with the program, shared by every build of the process.
stopwatch::B& timerAtStart() {
  // Built at the first call and never deleted, so the reference stays valid even while other
  // static objects are destroyed at exit.
  static stopwatch::B* t = new stopwatch::B(stopwatch::Initalize());
  return *t;
}
// Initialising this constant calls the function before any build asks for the timer, so the first
// step also counts the time since the program started.
[[maybe_unused]] const bool kTimerStarted = (timerAtStart(), true);

}  // namespace

stopwatch::B& DefaultTimer() { return timerAtStart(); }

void ensureStarted() {
  // Each Site constructor comes through here; call_once makes a second thread wait until the
  // registrations are complete, not merely begun.
  static std::once_flag once;
  std::call_once(once, [] {
    registerRecords();
    (void)spc();
    registerBuiltinHandlers();
    (void)vornInfo();
    (void)DefaultTimer();
  });
}

// The key is lowered before the lookup, so "MyKey" finds an entry stored as "mykey"; an entry
// whose stored key has capitals is not reached.
Value SiteInfo::GetParam(const std::string& key) const {
  return siteParamValue(Params.lookup(helpers::ToLower(key)));
}

// Info keeps plain pointers to Pages, Menus and Data of this same object, so a Site has to stay at
// its address for as long as Info is used.
Site::Site() {
  ensureStarted();
  Data = Value::anyMap();
  Info.Pages = &Pages;
  Info.Menus = &Menus;
  Info.Data = &Data;
  Info.Params = Value::anyMap();
  Info.Author = Value::anyMap();
}

// Values a layout left in a page's scratchpad may refer back to the page, which would then never
// be freed.
LoopPool& Site::listPool() {
  // The pool is made at the first request and kept for the later steps. Nothing guards its
  // creation, so that first call must not run on several threads at once.
  if (!listThreads) listThreads = std::make_unique<LoopPool>(listPoolThreads());
  return *listThreads;
}

// The body runs before the members are destroyed, so the list still holds the pages whose
// reference loops have to be cut.
Site::~Site() {
  for (const auto& p : Pages) p->releaseScratch();
}

// Reads the site, then renders it. An error of the kind kPagesUnread from reading does not stop
// the rendering: Process gives it only while watching, when the pages that could be read are still
// worth writing.
base::Status Site::Build() {
  // The reading stage hands each page's directory over as soon as the page is read.
  outputDirs = std::make_unique<publish::DirectoryMaker>(vornfs::DestinationFS());
  auto processed = Process();
  // Any other error ends the build here, and the directory maker made above has to be finished and
  // dropped on this path too.
  if (!processed.ok() && !processed.error().is(kPagesUnread)) {
    outputDirs->finish(false);
    outputDirs.reset();
    return processed;
  }
  auto st = Render();
  if (!st.ok()) {
    // A failed rendering is only logged at this point, since its message may have to be joined
    // with a reading error below.
    notelog::ERROR.Printf("Error rendering site: %s\nAvailable templates:\n", st.error().message());
    if (Tmpl) {
      for (const auto& t : Tmpl->Templates()) notelog::ERROR.Printf("\t%s\n", t.Name());
    }
  }
  // The unread pages decide the kind of the error even if rendering failed as well, so the caller
  // can still recognise it; the text then holds both messages, the reading error first.
  if (!processed.ok()) {
    return base::Error(st.ok() ? processed.error().message()
                               : processed.error().message() + "\n" + st.error().message(),
                       kPagesUnread);
  }
  return st;
}

namespace {

// Gives the memory the earlier stages' workers freed back to the system: their per-thread heaps
// keep it otherwise, and the sitemap's buffers, the build's last peak, land on top of it. Only
// there: the workers of a stage that follows would fault the pages in again, all contending for
// the process's address space.
void releaseFreedMemory() {
#if defined(__GLIBC__)
  // Zero asks for no spare room to be kept at the top of the heap. With another C library the
  // function does nothing.
  malloc_trim(0);
#endif
}

}  // namespace

base::Status Site::Process() {
  // The settings stay as they are for the whole build; every page reads the same few.
  confreg::ReadsFrozen frozenSettings;
  // Sorted copies of an earlier build's lists would keep its pages alive.
  spc().clear();
  // Comes first because it checks for the content directory: without one, no template or data file
  // is read.
  VORN_RETURN_IF_ERROR(initialize());
  prepTemplates();
  Tmpl->PrintErrors();
  timerStep("initialize & template prep");

  source::Filesystem siteData(absDataDir(), {});
  std::vector<source::Input*> dataSources{&siteData};
  // Declared outside the condition because dataSources stores its address, which must stay valid
  // until loadData returns.
  source::Filesystem themeData;
  auto themeDataDir = helpers::GetThemeDataDirPath();
  if (hasTheme() && themeDataDir.ok() && !themeDataDir.value().empty()) {
    themeData.Base = themeDataDir.value();
    dataSources.push_back(&themeData);
  }
  VORN_RETURN_IF_ERROR(loadData(*this, dataSources));
  timerStep("load data");

  // Starting the threads of the steps after this one takes about a millisecond, which this
  // step, busy on threads of its own, does not notice.
  listPool().start();
  // The status is held, not returned at once, so that while watching the remaining steps still run
  // on the pages that were read.
  base::Status pages = CreatePages();
  // One broken file holds back no edit to the others while watching.
  if (!pages.ok() && !RunMode.Watching) return pages;
  // Needs the finished list, as the neighbours are taken from its order.
  setupPrevNext();
  timerStep("import pages");

  VORN_RETURN_IF_ERROR(BuildSiteMeta());
  timerStep("build taxonomies");
  // The message stays but the kind is replaced by kPagesUnread, the mark by which Build decides to
  // go on to rendering. An error of BuildSiteMeta has returned before this and takes precedence.
  if (!pages.ok()) return base::Error(pages.error().message(), kPagesUnread);
  return {};
}

base::Status Site::Render() {
  confreg::ReadsFrozen frozenSettings;
  // Build has made the directory maker already. When Render is called without it, the directories
  // come from the pages in the list, and the targets have to exist before that callback translates
  // their paths.
  if (!outputDirs) {
    initTargetList();
    outputDirs = std::make_unique<publish::DirectoryMaker>(vornfs::DestinationFS(),
                                                           [this] { return pageDirs(); });
  }
  outputDirs->close();
  // An index kept from before would describe earlier pages; it is dropped here and again at the
  // end, so it lives for one rendering at most.
  pageFiles.reset();
  Info.taxonomiesValue.startRendering();
  Info.sectionsValue.startRendering();
  // The status is kept, not returned, so that the stops and the finish below also run after a
  // failed stage.
  auto st = renderStages();
  if (road) road->reportRepeats();
  Info.taxonomiesValue.stopRendering();
  Info.sectionsValue.stopRendering();
  outputDirs->finish(st.ok());
  outputDirs.reset();
  pageFiles.reset();
  return st;
}

void SiteInfo::RenderValue::startRendering() {
  std::lock_guard lock(mu_);
  // The old value goes before the flag is raised, so a reader that sees the flag cannot pick up a
  // value from an earlier rendering.
  value_ = Value();
  rendering_.store(true, std::memory_order_release);
}

void SiteInfo::RenderValue::stopRendering() {
  std::lock_guard lock(mu_);
  rendering_.store(false, std::memory_order_release);
  // Dropping the value also lets go of whatever it refers to, which would otherwise stay alive
  // between builds.
  value_ = Value();
}

Value SiteInfo::RenderValue::get(const std::function<Value()>& make) const {
  // Outside rendering the value is made anew at each call, so it follows lists that are still
  // changing.
  if (!rendering_.load(std::memory_order_acquire)) return make();
  std::lock_guard lock(mu_);
  // The first caller makes the value while the others wait at the lock and then share it. Absent
  // means "not made yet", so a make() that returns an absent value is called again the next time.
  if (value_.absent()) value_ = make();
  return value_;
}

base::Result<std::string> pageFile(const SiteTargets& targets, const Page& p) {
  // A target path that names a file goes through the plain file target; the others go through the
  // page target, which was built with the UglyURLs setting and the default extension.
  return (p.TargetNamesFile() ? targets.File : targets.Page)->Translate(p.TargetPath());
}

// An empty result means there is no directory to make: the target path is in error, it cannot be
// translated, or the file lies at the top, where Dir gives "." or "/".
std::string Site::pageDir(const Page& p) const {
  if (!p.targetPathError().ok()) return {};
  auto out = pageFile(p);
  if (!out.ok()) return {};
  std::string dir = slashpath::Dir(*out);
  if (dir == "." || dir == "/") return std::string();
  return dir;
}

// Pages that share a directory each add it, so the list may hold duplicates.
std::vector<std::string> Site::pageDirs() const {
  std::vector<std::string> dirs;
  dirs.reserve(Pages.size());
  for (const auto& p : Pages) {
    if (std::string dir = pageDir(*p); !dir.empty()) dirs.push_back(std::move(dir));
  }
  return dirs;
}

const PageFileIndex& Site::pageFileIndex() {
  if (pageFiles) return *pageFiles;
  auto index = std::make_unique<PageFileIndex>();
  const auto& pages = Pages.items();
  // Sized before the threads start: each then writes only its own elements, so no lock is needed
  // and nothing is moved under them.
  index->files.resize(pages.size());
  const SiteTargets& targets = roadOf(*this).targets();
  constexpr size_t kChunk = 256;
  // The count is rounded up: 600 pages give (600 + 255) / 256 = 3 chunks, the last covering 512 to
  // 599. No pages give no chunks.
  listPool().run((pages.size() + kChunk - 1) / kChunk, [&](size_t chunk) {
    const size_t end = std::min(pages.size(), (chunk + 1) * kChunk);
    for (size_t i = chunk * kChunk; i < end; ++i) {
      // A page whose path cannot be translated leaves its slot empty and is skipped when the map
      // is filled.
      if (auto out = vornlib::pageFile(targets, *pages[i]); out.ok()) {
        index->files[i] = std::move(out).value();
      }
    }
  });
  index->first.reserve(pages.size());
  // Done on one thread in list order, since try_emplace keeps the first entry: if pages 4 and 9
  // write the same file, the map says 4 on every run.
  for (size_t i = 0; i < pages.size(); ++i) {
    if (index->files[i]) index->first.try_emplace(*index->files[i], i);
  }
  // Stored only when complete. The returned reference is good until Render drops the index.
  pageFiles = std::move(index);
  return *pageFiles;
}

std::string Site::aheadDir(const Page& p) {
  // The targets may not be set yet when a directory is asked for ahead of rendering; once they
  // are, this call changes nothing.
  initTargetList();
  return pageDir(p);
}

// The first stage that fails ends the sequence and its error is returned, so later stages do not
// run. The lists of taxonomy terms are the exception: their status is dropped and the build goes
// on.
base::Status Site::renderStages() {
  VORN_RETURN_IF_ERROR(RenderAliases(*this));
  timerStep("render and write aliases");
  VORN_RETURN_IF_ERROR(RenderTaxonomiesLists(*this));
  timerStep("render and write taxonomies");
  (void)RenderListsOfTaxonomyTerms(*this);
  timerStep("render & write taxonomy lists");
  VORN_RETURN_IF_ERROR(RenderSectionLists(*this));
  timerStep("render and write lists");
  VORN_RETURN_IF_ERROR(RenderPages(*this));
  timerStep("render and write pages");
  VORN_RETURN_IF_ERROR(RenderHomePage(*this));
  releaseFreedMemory();
  timerStep("render and write homepage");
  VORN_RETURN_IF_ERROR(RenderSitemap(*this));
  timerStep("render and write Sitemap");
  return {};
}

// Reads the site without rendering it. The status of the reading is ignored, so the plan is shown
// for whatever was loaded.
void Site::Analyze(std::ostream& out) {
  (void)Process();
  (void)ShowPlan(*this, out);
}

base::Status Site::Initialise() { return initialize(); }

base::Status Site::BuildSiteMeta() {
  // One pool for the three: starting threads costs about as much as a pass over the pages.
  LoopPool& pool = listPool();
  // Runs even for a site without pages, unlike the steps below.
  assembleSiteMenus(*this, &pool);
  if (Pages.size() > 0) {
    assembleTaxonomies(*this, &pool);
    assembleSections(*this, &pool);
    // Taken from the first page, so it depends on the order of the list; without pages it keeps
    // the zero time set by initializeSiteInfo.
    Info.LastChange = Pages[0]->Lastmod;
  }
  return {};
}

base::Status Site::checkDirectories() {
  std::string dir = absContentDir();
  auto fs = vornfs::SourceFs();
  auto exists = helpers::DirExists(dir, *fs);
  // A failed check and a missing directory give the same message.
  if (!exists.ok() || !exists.value()) {
    return base::Error("No source directory found, expecting to find it at " + dir +
                       " (run vorn in the directory of a site or name one with --source; `vorn "
                       "new site DIR` makes a new one)");
  }
  return {};
}

base::Status Site::initialize() {
  VORN_RETURN_IF_ERROR(checkDirectories());
  std::string staticDir = helpers::AbsPathify(confreg::GetString("StaticDir") + "/");
  Source =
      std::make_unique<source::Filesystem>(absContentDir(), std::vector<std::string>{staticDir});
  // Cleared because the menus are assembled again in each build, and entries of the last one would
  // otherwise remain.
  Menus.clear();
  initializeSiteInfo();
  return {};
}

// Sets the information back to what the settings say, so a repeated build starts fresh. Taxonomies
// and Sections are null from here until they are assembled.
void Site::initializeSiteInfo() {
  Value params = confreg::GetStringMap("Params");
  PermalinkOverrides permalinks;
  for (const auto& [section, pattern] : confreg::GetStringMapString("Permalinks")) {
    permalinks.emplace(section, PathPattern(pattern));
  }
  Info.BaseURL = helpers::SanitizeURLKeepTrailingSlash(confreg::GetString("BaseURL"));
  Info.Taxonomies = nullptr;
  Info.Authors.clear();
  Info.Social = confreg::GetStringMapString("social");
  Info.Sections = nullptr;
  Info.Pages = &Pages;
  Info.Files.clear();
  Info.Menus = &Menus;
  Info.Vorn = nullptr;
  Info.Title = confreg::GetString("Title");
  Info.RSSLink = permalinkStr(confreg::GetString("RSSUri"));
  Info.Author = confreg::GetStringMap("author");
  Info.LanguageCode = confreg::GetString("languagecode");
  Info.DisqusShortname = confreg::GetString("DisqusShortname");
  Info.GoogleAnalytics = confreg::GetString("GoogleAnalytics");
  Info.Copyright = confreg::GetString("copyright");
  Info.LastChange = gotime::Time();
  Info.Permalinks = std::move(permalinks);
  // A site without parameters gets an empty map, so a lookup finds nothing instead of meeting an
  // absent value; Author is treated the same way at the end.
  Info.Params = params.absent() ? Value::anyMap() : params;
  Info.BuildDrafts = confreg::GetBool("BuildDrafts");
  Info.canonifyURLs = confreg::GetBool("CanonifyURLs");
  Info.preserveTaxonomyNames = confreg::GetBool("PreserveTaxonomyNames");
  Info.paginationPageCount.store(0);
  Info.Data = &Data;
  if (Info.Author.absent()) Info.Author = Value::anyMap();
}

// The site's own layouts keep their names and those of the theme get the prefix "theme", so a
// theme's "shortcodes/x.html" is found as "theme/shortcodes/x.html" and both can exist side by
// side.
void Site::prepTemplates() {
  Tmpl = tpl::InitializeT();
  Tmpl->LoadTemplates(absLayoutDir());
  if (hasTheme()) Tmpl->LoadTemplatesWithPrefix(absThemeDir() + "/layouts", "theme");
}

base::Status Site::addTemplate(std::string_view name, std::string_view text) {
  // Tmpl is set by prepTemplates, which must have run first.
  return Tmpl->AddTemplate(name, text);
}

// Next is the page after in the list and Prev the one before; the ends get null, so a single page
// has neither. The pointers do not own the pages, and the links have to be set again whenever the
// list or its order changes.
void Site::setupPrevNext() {
  for (size_t i = 0; i < Pages.size(); ++i) {
    Pages[i]->Position.Next = i + 1 < Pages.size() ? Pages[i + 1].get() : nullptr;
    Pages[i]->Position.Prev = i > 0 ? Pages[i - 1].get() : nullptr;
  }
}

void Site::timerStep(std::string_view step) {
  if (!timer) timer = &DefaultTimer();
  timer->Step(step);
}

namespace {

// One statistics line: "0 <none>" without pages, else "<built> of <count>
// <one>" or "... <count> <many>".
// What was left out says which flag builds it: a new site's first post is a draft, and "0 pages
// created" alone does not tell why.
std::string statsLine(int32_t count, bool built, const char* none, const char* one,
                      const char* many, const char* flag) {
  if (count == 0) return std::string("0 ") + none;
  // Three drafts that are built give "3 of 3 drafts rendered"; one that is not gives "0 of 1 draft
  // rendered (left out; --buildDrafts (-D) builds it)".
  std::string tail = count == 1 ? std::string("1 ") + one : std::to_string(count) + " " + many;
  if (built) return std::to_string(count) + " of " + tail;
  return "0 of " + tail + " (left out; " + flag + " builds " + (count == 1 ? "it" : "them") + ")";
}

}  // namespace

std::string Site::draftStats() const {
  return statsLine(draftCount, confreg::GetBool("BuildDrafts"), "draft content", "draft rendered",
                   "drafts rendered", "--buildDrafts (-D)");
}

std::string Site::futureStats() const {
  return statsLine(futureCount, confreg::GetBool("BuildFuture"), "future content",
                   "future rendered", "future rendered", "--buildFuture (-F)");
}

void Site::Stats() {
  notelog::FEEDBACK.Println(draftStats());
  notelog::FEEDBACK.Println(futureStats());
  notelog::FEEDBACK.Printf("%d pages created\n", static_cast<int64_t>(Pages.size()));
  notelog::FEEDBACK.Printf("%d paginator pages created\n", Info.paginationPageCount.load());
  for (const auto& [singular, plural] : confreg::GetStringMapString("Taxonomies")) {
    (void)singular;
    // The setting maps singular to plural and Taxonomies is keyed by the plural. find() is used
    // because a taxonomy no page uses has no entry, and it counts as 0.
    auto it = Taxonomies.find(plural);
    int64_t terms = it == Taxonomies.end() ? 0 : static_cast<int64_t>(it->second.size());
    notelog::FEEDBACK.Printf("%d %s created\n", terms, plural);
  }
}

bool Site::hasTheme() const { return !confreg::GetString("theme").empty(); }

std::string Site::absContentDir() const {
  return helpers::AbsPathify(confreg::GetString("ContentDir"));
}
std::string Site::absLayoutDir() const {
  return helpers::AbsPathify(confreg::GetString("LayoutDir"));
}
std::string Site::absDataDir() const { return helpers::AbsPathify(confreg::GetString("DataDir")); }
std::string Site::absPublishDir() const {
  return helpers::AbsPathify(confreg::GetString("PublishDir"));
}
std::string Site::absThemeDir() const {
  // Meaningful only when hasTheme() is true; without a theme name this is the "themes" directory
  // itself.
  return helpers::AbsPathify("themes/" + confreg::GetString("theme"));
}

void Site::checkDescriptions() const {
  for (const auto& p : Pages) {
    // size() counts bytes, so a description of 59 bytes is listed and one of 60 is not; letters
    // outside ASCII count more than once.
    if (p->Description().size() < 60) notelog::FEEDBACK.Println(p->file().Path() + " ");
  }
}

std::vector<std::string> Site::walkErrors() const {
  // Only a source::Filesystem records walk errors. The cast gives null for another kind of source,
  // and also before initialize has set one, and the result is then empty.
  if (auto* fs = dynamic_cast<source::Filesystem*>(Source.get())) return fs->WalkErrors();
  return {};
}

void Site::initTargetList() {
  // Runs once for each Site, so a setting changed afterwards does not reach the targets.
  std::call_once(targetListInit, [this] {
    std::string publishDir = absPublishDir();
    std::string ext = confreg::GetString("DefaultExtension");
    // Both "html" and ".html" are accepted and end up as ".html"; an empty setting stays empty.
    if (!ext.empty() && ext[0] != '.') ext = "." + ext;
    Targets.Page =
        std::make_shared<publish::PagePub>(confreg::GetBool("UglyURLs"), ext, publishDir);
    Targets.File = std::make_shared<publish::Filesystem>(publishDir);
    auto alias = std::make_shared<publish::HTMLRedirectAlias>(publishDir);
    alias->RelativeURLs = confreg::GetBool("RelativeURLs");
    Targets.Alias = std::move(alias);
  });
}

base::Status Site::WriteDestFile(std::string_view path, helpers::Reader& r) {
  notelog::DEBUG.Println("creating file:", path);
  initTargetList();
  // Written through the file target, so the path is taken as a file name and the UglyURLs setting
  // plays no part.
  return Targets.File->Publish(path, r);
}

std::string Site::permalinkStr(std::string_view plink) const {
  auto link = helpers::MakePermalink(confreg::GetString("BaseURL"), helpers::URLizeAndPrep(plink));
  // A link that cannot be built gives an empty text without a message.
  return link.ok() ? link->String() : std::string();
}

}  // namespace vorn::vornlib
