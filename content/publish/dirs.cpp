#include "publish/dirs.h"

#include "slashpath/slashpath.h"

namespace vorn::publish {

namespace {

// Hand-offs of directories queued and not yet made: enough that a build's feeder never waits.
constexpr size_t kQueued = 1 << 16;

}  // namespace

DirectoryMaker::DirectoryMaker(std::shared_ptr<vfs::Fs> fs,
                               std::function<std::vector<std::string>()> first)
    : fs_(std::move(fs)), queue_(kQueued) {
  thread_ = std::thread([this, first = std::move(first)] { run(first); });
}

DirectoryMaker::~DirectoryMaker() { finish(true); }

void DirectoryMaker::add(std::string dir) {
  if (!closed_) queue_.send(std::vector<std::string>{std::move(dir)});
}

void DirectoryMaker::add(std::vector<std::string> dirs) {
  if (!closed_ && !dirs.empty()) queue_.send(std::move(dirs));
}

void DirectoryMaker::close() {
  if (closed_) return;
  closed_ = true;
  queue_.close();
}

void DirectoryMaker::run(const std::function<std::vector<std::string>()>& first) {
  if (first) {
    for (const auto& d : first()) {
      if (stop_.load(std::memory_order_relaxed)) return;
      make(d);
    }
  }
  while (auto dirs = queue_.recv()) {
    for (const auto& d : *dirs) {
      if (stop_.load(std::memory_order_relaxed)) break;  // drained, not made
      make(d);
    }
  }
  // Nothing more comes once the queue is closed: the repeats' record goes now, not when the
  // build ends (one name per output directory, on a large site tens of megabytes).
  std::unordered_set<std::string>().swap(seen_);
}

void DirectoryMaker::noteMade(std::string_view dir) {
  made_.append(dir);
  made_.push_back('\0');
}

void DirectoryMaker::make(const std::string& dir) {
  std::string cur = slashpath::Clean(dir);
  if (cur == "." || cur == "/" || cur.empty() || !seen_.insert(cur).second) return;
  // Mostly the parent exists: one call. Otherwise walk up to the nearest
  // directory that exists and make the missing ones downwards. A directory
  // that exists already, or that a writer makes in the meantime, is not ours.
  std::vector<std::string> missing;
  for (;;) {
    base::Status st = fs_->Mkdir(cur, 0777);
    if (st.ok()) {
      noteMade(cur);
      break;
    }
    if (!st.error().is(base::kNotExist)) break;  // exists, or the writer reports it
    missing.push_back(cur);
    cur = slashpath::Dir(cur);
    if (cur == "." || cur == "/" || cur.empty()) return;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!fs_->Mkdir(*it, 0777).ok()) return;
    noteMade(*it);
  }
}

void DirectoryMaker::finish(bool keep) {
  if (finished_) return;
  finished_ = true;
  if (!keep) stop_.store(true, std::memory_order_relaxed);
  close();
  if (thread_.joinable()) thread_.join();
  if (keep) return;
  // Children were made after their parents: removing in reverse order empties
  // a parent before it is tried. Removing a directory that holds anything
  // fails and leaves it as it is.
  std::string_view rest = made_;
  while (!rest.empty()) {
    rest.remove_suffix(1);                      // the last name's NUL
    const size_t start = rest.rfind('\0') + 1;  // 0 when this is the first name
    const std::string dir(rest.substr(start));
    rest = rest.substr(0, start);
    auto info = fs_->Stat(dir);
    if (info.ok() && info->IsDir()) (void)fs_->Remove(dir);
  }
  std::string().swap(made_);
}

}  // namespace vorn::publish
