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
#include "watcher/watcher.h"

namespace vorn::commands {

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

  watcher::Actions actions;
  actions.roots = {helpers::GetStaticDirPath(), helpers::GetThemesDirPath()};
  actions.isDir = [](const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
  };
  watcher::Batcher* b = batcher.get();
  actions.addWatch = [b](std::string_view p) { return b->Add(p); };
  actions.syncStatic = [] {
    base::Status st;
    {
      std::lock_guard<std::mutex> lk(rebuildLock());
      st = copyStatic();
    }
    if (!st.ok()) {
      std::cout << st.error().message() << std::endl;
      utils::StopOnErr(st, gofmt::Sprintf("Error copying static files to %s",
                                          helpers::AbsPathify(confreg::GetString("PublishDir"))));
    }
  };
  actions.rebuild = [] {
    base::Status st;
    {
      std::lock_guard<std::mutex> lk(rebuildLock());
      st = buildSite(true);
    }
    utils::CheckErr(st);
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
