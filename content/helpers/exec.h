// Finding and running external programs. A program is always started with
// an argument vector (posix_spawn), never through a shell, so no text of a
// page or a setting can change which program runs or what its arguments are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vorn::helpers {

// The path of an executable regular file named `name` in the directories of
// $PATH, read at each call. A name holding "/" is checked as it is. Empty or
// relative entries of $PATH are skipped, so the working directory (a site's
// own tree) is never searched by accident. Error: "exec: \"name\":
// executable file not found in $PATH".
base::Result<std::string> LookPath(std::string_view name);

struct RunOutput {
  std::string stdoutText;
  std::string stderrText;
  // Set when the program could not start, ended with a non-zero status or
  // was ended by a signal ("exit status 1", "signal: killed").
  base::Status status;
};

// Runs `path` with `args` (argv[0] is `path`), writes `input` to its
// standard input and collects its standard output (and standard error when
// captureStderr; otherwise it goes to /dev/null). The environment is the
// process's own.
RunOutput RunProgram(const std::string& path, const std::vector<std::string>& args,
                     std::string_view input, bool captureStderr);

}  // namespace vorn::helpers
