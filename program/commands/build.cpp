// The build driver: the static mirror, one site build, the configuration watch.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <memory>

#include "commands/commands.h"
#include "commands/outputs.h"
#include "confreg/confreg.h"
#include "dirmirror/dirmirror.h"
#include "gofmt/gofmt.h"
#include "helpers/path.h"
#include "livereload/livereload.h"
#include "notelog/notelog.h"
#include "utils/utils.h"
#include "vornfs/vornfs.h"
#ifdef VORN_HAVE_SITE
#include "vornlib/site.h"
#endif

namespace vorn::commands {

namespace {

// Set once the program is ending: a configuration change that arrives later builds nothing.
std::atomic<bool> stopping{false};

std::string absPublishDir() { return helpers::AbsPathify(confreg::GetString("PublishDir")); }

}  // namespace

std::mutex& rebuildLock() {
  static std::mutex* lock = new std::mutex();  // never destroyed: the watch thread may outlive main
  return *lock;
}

void buildRoot(cmdtree::Command*, const std::vector<std::string>&) {
  InitializeConfig();
  watchConfig();
  build(false);
}

void build(bool watch, bool serving) {
  // What the start-up reported about the configuration is not the build's to count.
  const int64_t errorsBefore = notelog::ErrorCount();
  base::Status st;
  int64_t errors = 0;
  {
    std::lock_guard<std::mutex> lk(rebuildLock());
    st = copyStatic();
  }
  if (!st.ok()) {
    std::cout << st.error().message() << '\n';
    utils::StopOnErr(st, gofmt::Sprintf("Error copying static files to %s", absPublishDir()));
  }
  {
    std::lock_guard<std::mutex> lk(rebuildLock());
    st = buildSite(BuildWatch || watch, errorsBefore, &errors);
  }
#ifdef VORN_HAVE_SITE
  // While watching, a page that cannot be read is reported and the rest is
  // served, as on every rebuild: the watcher rebuilds once it is mended.
  if (!st.ok() && (BuildWatch || watch) && st.error().is(vornlib::kPagesUnread)) {
    utils::CheckErr(st);
    st = base::OkStatus();
  }
#endif
  utils::StopOnErr(st);

  if (BuildWatch) {
    notelog::FEEDBACK.Println("Watching for changes in",
                              helpers::AbsPathify(confreg::GetString("ContentDir")));
    notelog::FEEDBACK.Println("Press Ctrl+C to stop");
    utils::CheckErr(NewWatcher(0));
    return;
  }
  // Everything that could be written is; the status tells a script that something failed.
  // The server keeps serving what it built.
  if (errors > 0 && !serving) utils::Exit(-1);
}

base::Status copyStatic() {
  std::string publishDir = absPublishDir() + "/";
  if (publishDir == "//") publishDir = "/";

  dirmirror::Syncer syncer;
  syncer.Delete = false;
  syncer.NoTimes = confreg::GetBool("notimes");
  syncer.SrcFs = vornfs::SourceFs();
  syncer.DestFs = vornfs::DestinationFS();

  // A theme need not have static files: its missing folder leaves the site's own to copy.
  auto themeStatic = helpers::GetThemeStaticDirPath();
  if (!themeStatic.ok()) {
    notelog::INFO.Println(themeStatic.error().message());
  } else if (!themeStatic->empty()) {
    notelog::INFO.Println("syncing from", *themeStatic, "to", publishDir);
    utils::CheckErr(syncer.Sync(publishDir, *themeStatic),
                    gofmt::Sprintf("Error copying static files of theme to %s", publishDir));
  }

  // The site's tree second, so its files win over the theme's.
  const std::string staticDir = helpers::AbsPathify(confreg::GetString("StaticDir")) + "/";
  struct stat sb;
  if (::stat(staticDir.c_str(), &sb) == 0) {
    notelog::INFO.Println("syncing from", staticDir, "to", publishDir);
    return syncer.Sync(publishDir, staticDir);
  }
  if (errno == ENOENT || errno == ENOTDIR)
    notelog::WARN.Println("Unable to find Static Directory:", staticDir);
  return base::OkStatus();
}

namespace {

// Whether a published path is (also) a file of a static tree.
bool isStaticOutput(const std::string& path) {
  std::string publishDir = absPublishDir();
  if (publishDir == "/") publishDir.clear();
  if (path.rfind(publishDir + "/", 0) != 0) return false;
  std::string rel = path.substr(publishDir.size());
  auto src = vornfs::SourceFs();
  std::vector<std::string> roots = {helpers::AbsPathify(confreg::GetString("StaticDir"))};
  if (auto theme = helpers::GetThemeStaticDirPath(); theme.ok() && !theme->empty()) {
    roots.push_back(*theme);
  }
  for (const auto& root : roots) {
    if (auto info = src->Stat(root + rel); info.ok()) return true;
  }
  return false;
}

}  // namespace

int64_t wholeMilliseconds(double seconds) { return static_cast<int64_t>(seconds * 1000); }

std::string errorCountLine(int64_t errors) {
  return gofmt::Sprintf("%d %s in this build; see the ERROR lines above", errors,
                        errors == 1 ? "error" : "errors");
}

base::Status buildSite(bool watching, int64_t errorsSince, int64_t* errors) {
  if (errorsSince < 0) errorsSince = notelog::ErrorCount();
  const auto start = std::chrono::steady_clock::now();
#ifdef VORN_HAVE_SITE
  // A build that is not watched is the last thing the process does: its site
  // is kept (only the latest one) and never torn down, which at 10,000 pages
  // would otherwise take a tenth of a second after the work is done.
  static auto* kept = new std::unique_ptr<vornlib::Site>();  // never destroyed
  auto owned = std::make_unique<vornlib::Site>();
  vornlib::Site& site = *owned;
  if (watching) site.RunMode.Watching = true;
  std::shared_ptr<OutputTracker> outputs = outputTracker();
  if (outputs) outputs->Begin();
  base::Status built = site.Build();
  if (outputs) (void)outputs->Finish(built.ok(), isStaticOutput);
  if (built.ok()) site.Stats();
  if (!watching) {
    kept->reset();
    *kept = std::move(owned);
  }
  VORN_RETURN_IF_ERROR(built);
#else
  (void)watching;
  return base::Error("the site build is not available in this version");
#endif
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  notelog::FEEDBACK.Printf("in %v ms\n", wholeMilliseconds(elapsed.count()));
  const int64_t count = notelog::ErrorCount() - errorsSince;
  if (count > 0) notelog::FEEDBACK.Println(errorCountLine(count));
  if (errors) *errors = count;
  return base::OkStatus();
}

void watchConfig() {
  confreg::Global().OnConfigChange(configChanged);
  confreg::Global().WatchConfig();
}

void configChanged(const inotify::Event& ev) {
  if (stopping.load()) return;
  std::cout << "Config file changed: " << ev.name << std::endl;
  base::Status st;
  {
    std::lock_guard<std::mutex> lk(rebuildLock());
    if (stopping.load()) return;
    st = buildSite(true);
  }
  utils::CheckErr(st);
  // Browsers are asked to reload only while the live-reload hub runs, which only the server
  // starts; under the root command nothing is asked.
  if (livereload::Running() && !confreg::GetBool("DisableLiveReload")) livereload::ForceRefresh();
}

void shutdown() {
  std::lock_guard<std::mutex> lk(rebuildLock());
  stopping.store(true);
}

}  // namespace vorn::commands
