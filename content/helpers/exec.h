// Finding and running external programs. A program is always started with
// an argument vector (posix_spawn), never through a shell, so no text of a
// page or a setting can change which program runs or what its arguments are.
#pragma once

#include <chrono>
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
  bool timedOut = false;  // ended for running longer than its limit
};

// How long an external program may run before it is ended: a converter that
// hangs must not hold a render worker for ever.
inline constexpr std::chrono::milliseconds kProgramTimeLimit{30'000};

// Runs `path` with `args` (argv[0] is `path`), writes `input` to its
// standard input and collects its standard output (and standard error when
// captureStderr; otherwise it goes to /dev/null). The environment is the
// process's own. The program runs in a process group of its own; when it has
// not ended within `limit`, the group is killed and the status is the error
// "<path>: ended after running longer than <limit>" (what it wrote before is
// kept).
RunOutput RunProgram(const std::string& path, const std::vector<std::string>& args,
                     std::string_view input, bool captureStderr,
                     std::chrono::milliseconds limit = kProgramTimeLimit);

}  // namespace vorn::helpers
