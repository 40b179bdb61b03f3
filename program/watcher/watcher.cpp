/*
 * Turns a stream of file events into rebuilds and browser reloads. In a Batcher one thread gathers
 * events into a shared list and another swaps that list out on each tick, passing it on through a
 * channel with room for one batch. RunLoop takes batches from that channel; for each, HandleBatch
 * makes a plan, extends it with the contents of new directories, and then runs the caller's
 * actions, static part before dynamic. GetDirList walks the roots separately to find the
 * directories to watch.
 */
#include "watcher/watcher.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "helpers/path.h"
#include "notelog/notelog.h"

namespace vorn::watcher {

namespace {

// Forwards to the inotify watcher it owns; the channel references it hands out belong to that
// watcher, so they must not outlive this object.
class InotifyNotifier final : public Notifier {
 public:
  explicit InotifyNotifier(std::unique_ptr<inotify::Watcher> w) : w_(std::move(w)) {}
  base::Status Add(std::string_view path) override { return w_->Add(path); }
  base::Status Close() override { return w_->Close(); }
  channel::Chan<Event>& Events() override { return w_->Events(); }
  channel::Chan<base::Error>& Errors() override { return w_->Errors(); }

 private:
  std::unique_ptr<inotify::Watcher> w_;
};

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

void printOut(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  // Flushed at once so that the notice appears before a long rebuild, even when standard output is
  // a pipe.
  std::fflush(stdout);
}

// "2006-01-02 15:04 -0700" in local time.
std::string localStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M %z", &tm);
  return std::string(buf, n);
}

}  // namespace

base::Result<std::unique_ptr<Notifier>> NewInotifyNotifier() {
  VORN_ASSIGN_OR_RETURN(auto w, inotify::Watcher::New());
  return std::unique_ptr<Notifier>(new InotifyNotifier(std::move(w)));
}

base::Result<std::unique_ptr<Batcher>> Batcher::New(std::chrono::milliseconds interval) {
  VORN_ASSIGN_OR_RETURN(auto n, NewInotifyNotifier());
  return std::make_unique<Batcher>(std::move(n), interval);
}

Batcher::Batcher(std::unique_ptr<Notifier> notifier, std::chrono::milliseconds interval,
                 Ticker tick)
    : notifier_(std::move(notifier)), interval_(interval), tick_(std::move(tick)) {
  // The threads start in the constructor body, when the members they use have all been
  // initialized.
  collector_ = std::thread([this] { collect(); });
  runner_ = std::thread([this] { run(); });
}

Batcher::~Batcher() { Close(); }

void Batcher::Close() {
  {
    // The flag is set under the mutex so that a runner about to wait cannot miss it. A later call
    // returns here, which lets the destructor follow an explicit Close.
    std::lock_guard lk(mu_);
    if (done_) return;
    done_ = true;
  }
  cv_.notify_all();
  (void)notifier_->Close();
  // Both channels are closed before the joins, since the collector may be blocked receiving and
  // the runner blocked sending. With a custom ticker, the join also waits until that ticker
  // returns.
  batches_.close();
  if (collector_.joinable()) collector_.join();
  if (runner_.joinable()) runner_.join();
}

size_t Batcher::Pending() {
  std::lock_guard lk(mu_);
  return current_.size();
}

// Events are gathered even while a finished batch waits to be taken, so the
// notifier's own queue never fills up behind a long rebuild.
void Batcher::collect() {
  while (auto ev = notifier_->Events().recv()) {
    std::lock_guard lk(mu_);
    current_.push_back(std::move(*ev));
  }
}

bool Batcher::waitTick() {
  if (tick_) {
    // Called without the mutex, so a ticker that blocks holds up neither the collector nor Close's
    // setting of the flag, which is checked afterwards.
    bool more = tick_();
    std::lock_guard lk(mu_);
    return more && !done_;
  }
  std::unique_lock lk(mu_);
  // wait_for returns the predicate's value: a full interval gives false and so a tick, while
  // closing gives true and ends the run.
  return !cv_.wait_for(lk, interval_, [&] { return done_; });
}

void Batcher::run() {
  while (waitTick()) {
    std::vector<Event> batch;
    {
      std::lock_guard lk(mu_);
      // Only the swap happens under the lock; the send below may block behind a slow rebuild.
      // Events arriving meanwhile pile up in current_ and leave together as one later batch.
      batch.swap(current_);
    }
    if (batch.empty()) continue;
    if (!batches_.send(std::move(batch))) break;
  }
}

bool IsEditorTemporary(std::string_view name) {
  // For "/c/post.md~" the base is "post.md~" and the extension ".md~", which is temporary. Cutting
  // at the last slash keeps a dot in a directory name from counting.
  std::string_view base =
      name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
  size_t dot = base.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : base.substr(dot);
  return (!ext.empty() && ext.back() == '~') || ext == ".swp" || ext == ".swx" || ext == ".tmp" ||
         startsWith(ext, ".goutputstream");
}

BatchPlan PlanBatch(const std::vector<Event>& batch, const StaticRoots& roots,
                    const std::function<bool(const std::string&)>& isDir) {
  BatchPlan plan;
  std::vector<std::string> staticDirs;
  if (!roots.site.empty()) staticDirs.push_back(roots.site);
  if (!roots.theme.empty()) staticDirs.push_back(roots.theme);
  for (const auto& ev : batch) {
    if (IsEditorTemporary(ev.name)) continue;
    // A file moved away (out of the site, to the trash) is gone as much as a
    // deleted one; a mode change alone alters nothing published.
    if (ev.op == Op::Chmod) continue;
    bool isStatic = std::any_of(staticDirs.begin(), staticDirs.end(),
                                [&](const std::string& d) { return startsWith(ev.name, d); });
    if (isStatic) {
      plan.staticChanged = true;
      auto rel = helpers::MakePathRelative(ev.name, staticDirs);
      // The flag above is set even if no relative path is found, so the files are still synced and
      // the browsers get a full refresh.
      if (rel.status.ok() && std::find(plan.staticFiles.begin(), plan.staticFiles.end(),
                                       rel.path) == plan.staticFiles.end()) {
        plan.staticFiles.push_back(rel.path);
      }
    } else {
      plan.dynamicChanged = true;
    }
    if (ev.has(Op::Create) && isDir && isDir(ev.name)) plan.newDirs.push_back(ev.name);
  }
  return plan;
}

std::string BatchString(const std::vector<Event>& batch) {
  std::string out = "[";
  for (size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += batch[i].String();
  }
  out.push_back(']');
  return out;
}

namespace {

bool skippedDirName(std::string_view name) {
  return name == ".git" || name == "node_modules" || name == "bower_components";
}

// A directory that appeared (made, or moved in with a whole tree below it):
// each directory is watched before its entries are listed, so what is made
// in it afterwards reports itself; the files already there count as created.
void watchNewTree(const std::string& dir, const Actions& actions, BatchPlan& plan) {
  namespace fs = std::filesystem;
  std::vector<std::string> staticDirs;
  if (!actions.roots.site.empty()) staticDirs.push_back(actions.roots.site);
  if (!actions.roots.theme.empty()) staticDirs.push_back(actions.roots.theme);
  std::vector<std::string> todo = {dir};
  while (!todo.empty()) {
    std::string d = std::move(todo.back());
    todo.pop_back();
    if (actions.addWatch) {
      // A failed watch is logged, but the listing goes on, so files already present still count.
      if (auto st = actions.addWatch(d); !st.ok()) {
        notelog::ERROR.Println("Failed to watch", d + ":", st.error().message());
      }
    }
    std::error_code ec;
    std::vector<std::string> subdirs;
    for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) {
      // A separate error code, so that one unreadable entry does not end the listing. Links are
      // not followed, so a link to a directory is treated as a file.
      std::error_code tec;
      fs::file_type type = it->symlink_status(tec).type();
      std::string name = it->path().filename().string();
      std::string path = d + "/" + name;
      if (type == fs::file_type::directory) {
        if (!skippedDirName(name)) subdirs.push_back(path);
        continue;
      }
      if (IsEditorTemporary(path)) continue;
      bool isStatic = std::any_of(staticDirs.begin(), staticDirs.end(),
                                  [&](const std::string& s) { return startsWith(path, s); });
      if (!isStatic) {
        plan.dynamicChanged = true;
        continue;
      }
      plan.staticChanged = true;
      auto rel = helpers::MakePathRelative(path, staticDirs);
      if (rel.status.ok() && std::find(plan.staticFiles.begin(), plan.staticFiles.end(),
                                       rel.path) == plan.staticFiles.end()) {
        plan.staticFiles.push_back(rel.path);
      }
    }
    std::sort(subdirs.rbegin(), subdirs.rend());
    for (auto& s : subdirs) todo.push_back(std::move(s));
  }
}

}  // namespace

void HandleBatch(const std::vector<Event>& batch, const Actions& actions) {
  notelog::INFO.Println("File System Event:", BatchString(batch));
  BatchPlan plan = PlanBatch(batch, actions.roots, actions.isDir);
  // This adds to the plan's flags and static files but never to newDirs, so the loop's iterators
  // stay valid.
  for (const auto& dir : plan.newDirs) watchNewTree(dir, actions, plan);
  auto tellBrowsers = [&] { return actions.liveReload && actions.liveReload(); };
  if (plan.staticChanged) {
    notelog::FEEDBACK.Printf("Static file changed, syncing\n\n");
    if (actions.syncStatic) actions.syncStatic();
    if (tellBrowsers()) {
      // Only a single known path can be refreshed alone; none or several call for a full refresh.
      // Both callbacks must be set whenever liveReload can return true.
      if (plan.staticFiles.size() == 1) {
        actions.refreshPath(plan.staticFiles[0]);
      } else {
        actions.forceRefresh();
      }
    }
  }
  if (plan.dynamicChanged) {
    printOut("\nChange detected, rebuilding site\n");
    printOut(localStamp() + "\n");
    if (actions.rebuild) actions.rebuild();
    if (tellBrowsers()) actions.forceRefresh();
  }
}

void RunLoop(Batcher& batcher, const Actions& actions) {
  std::thread failures([&batcher] {
    while (auto err = batcher.Errors().recv()) {
      if (!err->message().empty()) printOut("error: " + err->message() + "\n");
    }
  });
  while (auto batch = batcher.Events().recv()) HandleBatch(*batch, actions);
  // Comes before the join because the failure thread runs until the notifier's error channel ends.
  batcher.Close();
  failures.join();
}

std::vector<std::string> GetDirList(const DirRoots& roots) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  auto systemError = [](std::string_view op, const std::string& path, const std::error_code& ec) {
    std::string msg = ec.message();
    if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
    return std::string(op) + " " + path + ": " + msg;
  };
  std::function<void(const std::string&)> visit = [&](const std::string& path) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(path, ec);
    if (ec || st.type() == fs::file_type::not_found) {
      // A missing path may be reported by its type alone, so the code is filled in for the message
      // and the tests below.
      if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      std::string err = systemError("lstat", path, ec);
      bool missing = ec == std::errc::no_such_file_or_directory;
      // The comparisons are with the root itself; a path that vanishes deeper in the walk is
      // logged as an error.
      if (missing && path == roots.data) {
        notelog::WARN.Println("Skip DataDir:", err);
      } else if (missing && path == roots.layout) {
        notelog::WARN.Println("Skip LayoutDir:", err);
      } else if (missing && path == roots.staticDir) {
        // A site may have no static files at all; the build copies none.
      } else {
        notelog::ERROR.Println("Walker: ", err);
      }
      return;
    }
    if (st.type() == fs::file_type::symlink) {
      fs::path target = fs::canonical(path, ec);
      if (ec) {
        notelog::ERROR.Printf("Cannot read symbolic link '%s', error was: %s", path, ec.message());
        return;
      }
      fs::file_status ts = fs::status(target, ec);
      if (ec) {
        notelog::ERROR.Printf("Cannot stat '%s', error was: %s", target.string(), ec.message());
        return;
      }
      // A link to a regular file passes without a message; neither kind of link is followed.
      if (ts.type() != fs::file_type::regular) {
        notelog::ERROR.Printf("Symbolic links for directories not supported, skipping '%s'", path);
      }
      return;
    }
    if (st.type() != fs::file_type::directory) return;
    std::string name = fs::path(path).filename().string();
    if (skippedDirName(name)) return;
    out.push_back(path);
    // Directory iteration has no fixed order, so names are collected and sorted. The iterator is
    // also gone before the recursion, so a deep tree does not keep a handle open per level.
    std::vector<std::string> entries;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(it->path().filename().string());
    }
    // The directory itself is already in the list and stays there; only its entries are left out.
    if (ec) {
      notelog::ERROR.Println("Walker: ", systemError("open", path, ec));
      return;
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) visit(path + "/" + e);
  };
  for (const auto* root :
       {&roots.data, &roots.content, &roots.layout, &roots.staticDir, &roots.theme}) {
    if (!root->empty()) visit(*root);
  }
  return out;
}

}  // namespace vorn::watcher
