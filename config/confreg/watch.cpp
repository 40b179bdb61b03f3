// The configuration-file watch: once a write has settled the file is re-read, then the change
// callback runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "confreg/confreg.h"
#include "confreg/internal.h"
#include "gotime/gotime.h"

namespace vorn::confreg {

namespace {

// The process's standard logger: standard error, each line headed by the local date and time.
void stdLog(const std::string& msg) {
  std::string line = gotime::Now().Format("2006/01/02 15:04:05 ") + msg;
  if (line.back() != '\n') line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void Confreg::OnConfigChange(ChangeCallback cb) {
  auto lk = lockForChange();
  onConfigChange_ = std::move(cb);
}

void Confreg::WatchConfig() {
  auto w = inotify::Watcher::New();
  if (!w.ok()) {
    stdLog("Unable to watch the configuration file for changes: " + w.error().message());
    std::_Exit(1);
  }
  std::shared_ptr<inotify::Watcher> watcher(std::move(w).value());
  std::string file;
  std::vector<std::string> dirs;
  {
    std::shared_lock lk(mu_);
    file = configFile_;
    dirs = configPaths_;
  }
  std::string onlyName;
  if (!file.empty()) {
    // Watch the file's directory, so that a save that renames a new file over the old one keeps
    // being seen; events of other entries are ignored.
    std::filesystem::path p = std::filesystem::absolute(file).lexically_normal();
    onlyName = p.string();
    (void)watcher->Add(p.parent_path().string());
  } else {
    for (const auto& d : dirs) {
      auto st = watcher->Add(d);
      if (!st.ok()) {
        stdLog("Unable to watch " + d + " for a configuration file: " + st.error().message());
        std::_Exit(1);
      }
    }
  }
  std::lock_guard<std::mutex> lk(watchMu_);
  watchers_.push_back(watcher);
  watchThreads_.emplace_back([this, watcher, onlyName] { watchLoop(watcher, onlyName); });
}

void Confreg::SetWatchSettleTime(std::chrono::milliseconds settle) {
  std::lock_guard<std::mutex> lk(watchMu_);
  watchSettle_ = settle;
}

void Confreg::watchLoop(std::shared_ptr<inotify::Watcher> w, std::string onlyName) {
  std::thread errors([w] {
    while (auto e = w->Errors().recv()) stdLog("error: " + e->message());
  });
  auto changesContent = [&](const inotify::Event& ev) {
    if (onlyName.empty()) return ev.has(inotify::Op::Write);
    std::error_code ec;
    auto name = std::filesystem::absolute(ev.name, ec).lexically_normal().string();
    if (name != onlyName) return false;
    // A save by rename shows up as a Create of the file's name: new content as much as a write.
    return ev.has(inotify::Op::Write) || ev.has(inotify::Op::Create);
  };
  std::chrono::milliseconds settle;
  {
    std::lock_guard<std::mutex> lk(watchMu_);
    settle = watchSettle_;
  }
  using Clock = std::chrono::steady_clock;
  // A save is often a truncation and several writes; reading at the first of them would see an
  // empty or half-written file. So the read waits until no change has come for `settle`, and a
  // file written without pause is still read at least every ten settle times.
  const auto poll = std::chrono::milliseconds(5);
  while (auto ev = w->Events().recv()) {
    if (!changesContent(*ev)) continue;
    inotify::Event last = std::move(*ev);
    const auto first = Clock::now();
    auto quietUntil = first + settle;
    bool closed = false;
    while (true) {
      const auto now = Clock::now();
      if (now >= quietUntil || now >= first + 10 * settle) break;
      if (auto more = w->Events().tryRecv()) {
        if (changesContent(*more)) {
          last = std::move(*more);
          quietUntil = Clock::now() + settle;
        }
        continue;
      }
      if (w->Events().closed()) {
        closed = true;
        break;
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(poll, quietUntil - now));
    }
    if (closed) break;
    auto st = readInConfig(true);
    if (!st.ok()) stdLog("error: " + st.error().message());
    ChangeCallback cb;
    {
      std::shared_lock lk(mu_);
      cb = onConfigChange_;
    }
    if (cb) cb(last);
  }
  errors.join();
}

void Confreg::StopWatching() {
  std::vector<std::shared_ptr<inotify::Watcher>> ws;
  std::vector<std::thread> ts;
  {
    std::lock_guard<std::mutex> lk(watchMu_);
    ws.swap(watchers_);
    ts.swap(watchThreads_);
  }
  for (auto& w : ws) (void)w->Close();
  for (auto& t : ts) {
    if (t.joinable()) t.join();
  }
}

}  // namespace vorn::confreg
