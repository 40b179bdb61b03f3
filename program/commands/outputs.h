// What a build leaves in a published tree it keeps between builds (the
// server's in-memory site): the paths each build writes are noted, and once
// a rebuild is done, the files the previous build wrote and this one did not
// are taken away, so a deleted page stops being served.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vfs/vfs.h"

namespace vorn::commands {

// A file system that passes everything to `base` and, between Begin and
// Finish, notes each path opened, created or renamed onto.
class OutputTracker final : public vfs::Fs {
 public:
  explicit OutputTracker(std::shared_ptr<vfs::Fs> base) : base_(std::move(base)) {}

  // A build starts: its paths are noted afresh.
  void Begin();
  // The build ended. When it succeeded, removes each file the previous
  // successful build noted that this one did not, unless `keep(path)` holds
  // (static files copied in), along with the directories that empties; a
  // failed build removes nothing, and what it wrote joins the reference.
  // Returns the paths removed.
  std::vector<std::string> Finish(bool succeeded,
                                  const std::function<bool(const std::string&)>& keep);

  base::Status Chmod(std::string_view name, vfs::Mode mode) override {
    return base_->Chmod(name, mode);
  }
  base::Status Chtimes(std::string_view name, vfs::TimePoint atime, vfs::TimePoint mtime) override {
    return base_->Chtimes(name, atime, mtime);
  }
  base::Result<vfs::FilePtr> Create(std::string_view name) override {
    note(name);
    return base_->Create(name);
  }
  base::Status Mkdir(std::string_view name, vfs::Mode perm) override {
    return base_->Mkdir(name, perm);
  }
  base::Status MkdirAll(std::string_view path, vfs::Mode perm) override {
    return base_->MkdirAll(path, perm);
  }
  std::string Name() const override { return base_->Name(); }
  base::Result<vfs::FilePtr> Open(std::string_view name) override { return base_->Open(name); }
  base::Result<vfs::FilePtr> OpenFile(std::string_view name, int32_t flag,
                                      vfs::Mode perm) override {
    // A file opened to be compared with what would be written is kept as
    // much as one written anew.
    note(name);
    return base_->OpenFile(name, flag, perm);
  }
  base::Status Remove(std::string_view name) override { return base_->Remove(name); }
  base::Status RemoveAll(std::string_view path) override { return base_->RemoveAll(path); }
  base::Status Rename(std::string_view oldname, std::string_view newname) override {
    note(newname);
    return base_->Rename(oldname, newname);
  }
  base::Result<vfs::FileInfo> Stat(std::string_view name) override { return base_->Stat(name); }

 private:
  void note(std::string_view name);

  std::shared_ptr<vfs::Fs> base_;
  std::mutex mu_;  // guards what follows; builds write on several threads
  bool recording_ = false;
  std::set<std::string, std::less<>> current_, previous_;
  bool havePrevious_ = false;
};

// The tracker of the server's in-memory site, or null when there is none.
std::shared_ptr<OutputTracker>& outputTracker();

}  // namespace vorn::commands
