// MemMapFs: a whole file tree in memory behind the Fs interface. The
// development server publishes into one and serves from it, so it is made
// for many build workers and web readers at once.
//
// The tree is a map from cleaned path to file object; directories carry the
// objects below them by base name, and every object is registered with its
// parent directory, which is created (with its own missing parents) on the
// way. "/" and "." are the roots of absolute and relative names and have no
// parent.
//
// Behaviour worth knowing:
// - Names are cleaned: a//b, a/b/ and a/./b are the entry a/b.
// - Every Open, Create or OpenFile gives a file of its own: its offset and
//   closed state belong to that file alone, the bytes to the shared object.
//   Open gives a read-only file, Create a read-write one, OpenFile what its
//   access mode says.
// - Create always makes a new object, also over an existing entry: a reader
//   holding the old object goes on reading the old bytes.
// - Creating an entry below a regular file turns that file into a directory
//   that keeps its bytes. A directory's Size is 42.
// - New files have the mode kModeTemporary | 0644; new directories
//   kModeDir | perm (0755 for parents made on the way), both less a creation
//   mask of 022, and the time of creation.
// - Writes past the end fill the gap with zero bytes; no file grows beyond
//   kMaxFileSize (ErrTooLarge); negative offsets are ErrOutOfRange.
// - Rename onto an existing name fails with ErrDestinationExists; renaming a
//   directory moves everything below it.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <shared_mutex>

#include "vfs/vfs.h"

namespace vorn::vfs {

class MemMapFs final : public Fs {
 public:
  static constexpr int64_t kMaxFileSize = 0x7fffffff;

  MemMapFs();
  ~MemMapFs() override;
  MemMapFs(const MemMapFs&) = delete;
  MemMapFs& operator=(const MemMapFs&) = delete;

  base::Status Chmod(std::string_view name, Mode mode) override;
  base::Status Chtimes(std::string_view name, TimePoint atime, TimePoint mtime) override;
  base::Result<FilePtr> Create(std::string_view name) override;
  base::Status Mkdir(std::string_view name, Mode perm) override;
  base::Status MkdirAll(std::string_view path, Mode perm) override;
  // "MemMapFS".
  std::string Name() const override;
  base::Result<FilePtr> Open(std::string_view name) override;
  // Reads the access mode and the create, exclusive, append and truncate
  // flags; perm gives the permission bits of a file it creates.
  base::Result<FilePtr> OpenFile(std::string_view name, int32_t flag, Mode perm) override;
  base::Status Remove(std::string_view name) override;
  base::Status RemoveAll(std::string_view path) override;
  base::Status Rename(std::string_view oldname, std::string_view newname) override;
  base::Result<FileInfo> Stat(std::string_view name) override;

  // Writes one line per entry, in name order: its path, a blank and its size.
  void List(std::FILE* out = stdout) const;

  struct Node;

 private:
  using NodePtr = std::shared_ptr<Node>;

  NodePtr find(const std::string& key) const;
  NodePtr makeNode(const std::string& key, bool dir, Mode mode);
  void registerWithParent(const NodePtr& node, const std::string& key, Mode parentPerm);
  void unregisterFromParent(const NodePtr& node, const std::string& key);
  base::Status mkdirLocked(std::string_view name, Mode perm);

  // Guards the map and the parent links (child collections are also guarded
  // by their directory's own lock, so listings need not take this one).
  // Order: this lock before any object's lock.
  mutable std::shared_mutex mu_;
  std::map<std::string, NodePtr, std::less<>> data_;
  const uint64_t device_;
};

}  // namespace vorn::vfs
