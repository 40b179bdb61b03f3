/*
 * Compares what two successive builds wrote and removes from the base file system the files that
 * the later one no longer wrote. Calls made through the file system interface feed note(), which
 * cleans each path so that one file has one spelling in both sets. Finish() works out the
 * difference under the mutex and removes the files after releasing it.
 */
#include "commands/outputs.h"

#include "slashpath/slashpath.h"

namespace vorn::commands {

void OutputTracker::note(std::string_view name) {
  std::lock_guard lk(mu_);
  if (!recording_) return;
  current_.insert(slashpath::Clean(std::string(name)));
}

void OutputTracker::Begin() {
  std::lock_guard lk(mu_);
  recording_ = true;
  current_.clear();
}

std::vector<std::string> OutputTracker::Finish(
    bool succeeded, const std::function<bool(const std::string&)>& keep) {
  std::set<std::string, std::less<>> gone;
  {
    std::lock_guard lk(mu_);
    recording_ = false;
    if (!succeeded) {
      // What a failed build wrote is ours all the same.
      previous_.merge(current_);
      current_.clear();
      return {};
    }
    if (havePrevious_) {
      for (const auto& p : previous_) {
        if (!current_.count(p)) gone.insert(p);
      }
    }
    previous_.swap(current_);
    current_.clear();
    havePrevious_ = true;
  }
  std::vector<std::string> removed;
  for (const auto& p : gone) {
    auto info = base_->Stat(p);
    if (!info.ok() || info->IsDir() || (keep && keep(p))) continue;
    // A file that cannot be removed is left out of the result, and its folders are not tried.
    if (!base_->Remove(p).ok()) continue;
    removed.push_back(p);
    // Folders left empty go too: an empty one would answer as a listing.
    for (std::string dir = slashpath::Dir(p); dir != "/" && dir != "." && !dir.empty();
         dir = slashpath::Dir(dir)) {
      auto entries = vfs::ReadDir(dir, *base_);
      if (!entries.ok() || !entries->empty() || !base_->Remove(dir).ok()) break;
    }
  }
  return removed;
}

std::shared_ptr<OutputTracker>& outputTracker() {
  static auto* t = new std::shared_ptr<OutputTracker>();  // lives until the process ends
  return *t;
}

}  // namespace vorn::commands
