// Files and directories at fixed paths in shared directories (the default
// profile file, the default documentation directory): another user of the
// machine may have put a link or a directory of their own there first.
#pragma once

#include <string>

#include "base/result.h"

namespace vorn::commands {

// Opens the file for writing, emptied, creating it when missing, without
// following a symbolic link in its last element. Refused when the file is
// not a regular file of this user, or when its directory belongs to another
// user and is not sticky. Returns the open descriptor.
base::Result<int> openOwnedFile(const std::string& path);

// Makes the directory (one level, 0777 before the umask) when missing, then
// checks that it is a real directory of this user.
base::Status ensureOwnedDir(const std::string& path);

}  // namespace vorn::commands
