// The directory mirror: makes a destination tree match a source tree, the
// two on any file systems. Files are copied only when their bytes differ
// (sizes first, then the content in 1000-byte chunks), so an unchanged file
// is never rewritten; directories are made as needed (0755, then given the
// source's permission bits); permission bits and, unless NoTimes,
// modification times are carried over, a directory's after its entries.
// With Delete, destination entries the source lacks are removed.
//
// Source paths are read through SrcFs, destination paths through DestFs.
// Sources that vanish while a mirror runs are skipped; any other failure
// ends the operation and is returned, leaving what was done so far.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "vfs/vfs.h"

namespace vorn::dirmirror {

inline constexpr base::ErrorKind kFileOverDir{"file over directory"};
inline constexpr base::ErrorKind kLinkLoop{"symbolic link loop"};

// Returned when the top-level destination is a non-empty directory and the
// source a file; nothing is changed then.
inline const base::Error ErrFileOverDir{
    "dirmirror: trying to overwrite a non-empty directory with a file", kFileOverDir};

// A plain record; it may be reused for any number of operations.
struct Syncer {
  bool Delete = false;
  bool NoTimes = false;
  std::shared_ptr<vfs::Fs> SrcFs;
  std::shared_ptr<vfs::Fs> DestFs;

  // Makes dst a copy of src (a file or a whole tree). A source directory
  // reached again below itself through a symbolic link fails the operation
  // (kind kLinkLoop) instead of being copied without end. A source entry that is neither a
  // directory nor a regular file (a pipe, a socket, a device) fails it without being opened.
  base::Status Sync(std::string_view dst, std::string_view src) const;
  // For each source in order, Sync of dstDir joined with the source's last
  // element; stops at and returns the first failure.
  base::Status SyncTo(std::string_view dstDir, const std::vector<std::string>& srcs) const;
};

}  // namespace vorn::dirmirror
