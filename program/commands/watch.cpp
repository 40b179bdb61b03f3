// The watch and rebuild loop: the batcher over the site's directories, the
// live-reload routes and the server's own task.
#include <filesystem>
#include <iostream>
#include <thread>

#include "commands/commands.h"
#include "commands/server.h"
#include "confreg/confreg.h"
#include "gofmt/gofmt.h"
#include "helpers/helpers.h"
#include "helpers/path.h"
#include "livereload/livereload.h"
#include "notelog/notelog.h"
#include "utils/utils.h"
#include "vfs/vfs.h"
#include "vornfs/vornfs.h"
#include "watcher/watcher.h"

namespace vorn::commands {

namespace {

// Whether some file of the static trees is missing from the published site
// (its folder was removed, say): only a stat per file, no contents read.
bool staticFilesLost() {
  std::string publishDir = helpers::AbsPathify(confreg::GetString("PublishDir"));
  auto src = vornfs::SourceFs();
  auto dst = vornfs::DestinationFS();
  if (!src || !dst) return false;
  std::vector<std::string> roots = {helpers::AbsPathify(confreg::GetString("StaticDir"))};
  if (auto theme = helpers::GetThemeStaticDirPath(); theme.ok() && !theme->empty()) {
    roots.push_back(*theme);
  }
  bool lost = false;
  for (const auto& root : roots) {
    const base::Error found("found");
    (void)vfs::Walk(*src, root,
                    [&](const std::string& path, const vfs::FileInfo* info,
                        const base::Status&) -> base::Status {
                      if (!info || (info->Mode() & vfs::kModeType) != 0) return base::OkStatus();
                      std::string rel = path.substr(std::min(path.size(), root.size()));
                      auto present = vfs::Exists(*dst, publishDir + rel);
                      if (present.ok() && !*present) {
                        lost = true;
                        return found;
                      }
                      return base::OkStatus();
                    });
    if (lost) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> getDirList() {
  watcher::DirRoots roots;
  roots.data = helpers::AbsPathify(confreg::GetString("DataDir"));
  roots.content = helpers::AbsPathify(confreg::GetString("ContentDir"));
  roots.layout = helpers::AbsPathify(confreg::GetString("LayoutDir"));
  roots.staticDir = helpers::AbsPathify(confreg::GetString("StaticDir"));
  if (helpers::ThemeSet())
    roots.theme = helpers::AbsPathify("themes/" + confreg::GetString("theme"));
  return watcher::GetDirList(roots);
}

base::Status NewWatcher(int32_t port) {
  auto made = watcher::Batcher::New(std::chrono::seconds(1));
  if (!made.ok()) {
    std::cout << "Unable to watch for changes: " << made.error().message() << std::endl;
    return made.error();
  }
  std::unique_ptr<watcher::Batcher> batcher = std::move(made).value();
  for (const auto& d : getDirList()) {
    if (d.empty()) continue;
    // Changes there would go unnoticed: say so rather than watch less than the user thinks.
    if (base::Status st = batcher->Add(d); !st.ok())
      notelog::ERROR.Printf(
          "Unable to watch %s for changes; a change there will not rebuild the "
          "site: %s",
          d, st.error().message());
  }

  // The site's static folder may not exist yet (or be removed while
  // watching), and its parent is not watched: once a rebuild finds it, its
  // tree is watched and copied.
  std::string staticDir = helpers::GetStaticDirPath();
  auto isDir = [](const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
  };
  auto staticMissing = std::make_shared<bool>(!isDir(staticDir));

  watcher::Actions actions;
  actions.roots = {helpers::GetStaticDirPath(), helpers::GetThemesDirPath()};
  actions.isDir = isDir;
  watcher::Batcher* b = batcher.get();
  actions.addWatch = [b](std::string_view p) { return b->Add(p); };
  // A static tree that cannot be copied (a pipe or a link loop appeared in
  // it) is reported, naming the file, and serving goes on.
  auto syncStatic = [] {
    base::Status st;
    {
      std::lock_guard<std::mutex> lk(rebuildLock());
      st = copyStatic();
    }
    utils::CheckErr(st, gofmt::Sprintf("Error copying static files to %s",
                                       helpers::AbsPathify(confreg::GetString("PublishDir"))));
  };
  actions.syncStatic = syncStatic;
  actions.rebuild = [syncStatic, staticDir, staticMissing, isDir, b] {
    base::Status st;
    {
      std::lock_guard<std::mutex> lk(rebuildLock());
      st = buildSite(true);
    }
    utils::CheckErr(st);
    if (!isDir(staticDir)) {
      *staticMissing = true;  // removed: a new one will need a new watch
    } else if (*staticMissing) {
      *staticMissing = false;
      watcher::DirRoots only;
      only.staticDir = staticDir;
      for (const auto& d : watcher::GetDirList(only)) {
        if (base::Status added = b->Add(d); !added.ok())
          notelog::ERROR.Printf(
              "Unable to watch %s for changes; a change there will not rebuild the "
              "site: %s",
              d, added.error().message());
      }
      syncStatic();
    }
    // The published folder was removed or emptied: the pages came back with
    // the rebuild, the static files come back now.
    if (staticFilesLost()) {
      notelog::FEEDBACK.Printf("Static files missing from the published site, syncing\n\n");
      syncStatic();
    }
  };
  actions.liveReload = [] {
    return livereload::Running() && !confreg::GetBool("DisableLiveReload");
  };
  actions.refreshPath = [](std::string_view p) { livereload::RefreshPath(p); };
  actions.forceRefresh = [] { livereload::ForceRefresh(); };

  std::thread loop([b, actions] { watcher::RunLoop(*b, actions); });

  if (port > 0) {
    if (!confreg::GetBool("DisableLiveReload")) {
      livereload::Initialize();
      defaultRouter()->Handle("/livereload.js", livereload::ServeJS);
      defaultRouter()->HandleWebSocket("/livereload", livereload::Handler);
    }
    std::thread([port] { serve(port); }).detach();
  }

  // Watching lasts as long as the process.
  loop.join();
  batcher->Close();
  return base::OkStatus();
}

}  // namespace vorn::commands
