// OsFs: the operating system's file system behind the Fs interface. Every
// operation is the system call of the same meaning; names are used as given
// (relative ones against the working directory) and errors carry the
// operation, the path and the system's reason ("open /x: no such file or
// directory"), with the kinds base::kNotExist, base::kExist and
// base::kPermission where they apply.
#pragma once

#include "vfs/vfs.h"

namespace vorn::vfs {

class OsFs final : public Fs {
 public:
  base::Status Chmod(std::string_view name, Mode mode) override;
  base::Status Chtimes(std::string_view name, TimePoint atime, TimePoint mtime) override;
  // Permission bits 0666 less the process's creation mask; an existing file
  // is emptied.
  base::Result<FilePtr> Create(std::string_view name) override;
  base::Status Mkdir(std::string_view name, Mode perm) override;
  base::Status MkdirAll(std::string_view path, Mode perm) override;
  // "OsFs".
  std::string Name() const override;
  base::Result<FilePtr> Open(std::string_view name) override;
  base::Result<FilePtr> OpenFile(std::string_view name, int32_t flag, Mode perm) override;
  base::Status Remove(std::string_view name) override;
  base::Status RemoveAll(std::string_view path) override;
  base::Status Rename(std::string_view oldname, std::string_view newname) override;
  base::Result<FileInfo> Stat(std::string_view name) override;
};

// The error of a failed system call on path, from errno: "<op> <path>: <reason>".
base::Error OsError(std::string_view op, std::string_view path, int errnum);

}  // namespace vorn::vfs
