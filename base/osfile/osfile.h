// Whole-file reads from the operating system's file system.
#pragma once

#include <string>

#include "base/result.h"

namespace vorn::osfile {

// The whole content of the regular file at path. Anything else is refused
// with an error naming the path, rather than read: a directory ("read <path>:
// is a directory"), and a pipe, socket or device ("read <path>: not a regular
// file"), so that a stray FIFO cannot stall the reader. A file that cannot be
// opened gives "open <path>: <reason>" with the kinds kNotExist or kPermission
// where they apply.
base::Result<std::string> ReadFile(const std::string& path);

}  // namespace vorn::osfile
