// File writing and dates shared by the document generators.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "cmdtree/internal.h"

namespace vorn::cmdtree {

namespace {

// Indexed directly by tm_mon, which counts from 0, so January is entry 0 and December entry 11.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm localTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // localtime_r fills our own tm, where plain localtime would hand back a buffer shared with other
  // callers.
  localtime_r(&secs, &tm);
  return tm;
}

// "open <path>: no such file or directory": the system's reason, lower-cased
// at its start as our other error texts are.
base::Error osError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return base::Error(std::string(op) + " " + path + ": " + reason);
}

// One write may take fewer bytes than asked, so the written part is dropped from the view and the
// rest tried again. Empty data succeeds without a system call.
base::Status writeAll(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal arrived before anything was written; data is unchanged, so the same bytes are
      // tried again.
      if (errno == EINTR) continue;
      return osError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return base::OkStatus();
}

}  // namespace

base::Status writeFile(const std::string& path, std::string_view first, std::string_view second) {
  // O_TRUNC discards the old contents at once, so a write that fails later leaves a shortened file
  // behind.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return osError("open", path, errno);
  base::Status st = writeAll(fd, path, first);
  if (st.ok()) st = writeAll(fd, path, second);
  // The descriptor is closed even after a failed write, but an earlier error wins over the one
  // from close.
  if (::close(fd) != 0 && st.ok()) st = osError("close", path, errno);
  return st;
}

void writeFileOrExit(const std::string& path, std::string_view first, std::string_view second) {
  base::Status st = writeFile(path, first, second);
  if (st.ok()) return;
  std::cout << st.error().message() << "\n";
  std::cout.flush();
  std::exit(1);
}

std::string monthYear(std::chrono::system_clock::time_point t) {
  std::tm tm = localTime(t);
  // tm_year counts from 1900, so 124 gives 2024.
  return std::string(kMonths[tm.tm_mon]) + " " + std::to_string(tm.tm_year + 1900);
}

std::string dayMonthYear(std::chrono::system_clock::time_point t) {
  std::tm tm = localTime(t);
  // The day is not zero-padded: the fifth gives "5-Jan-2024".
  return std::to_string(tm.tm_mday) + "-" + kMonths[tm.tm_mon] + "-" +
         std::to_string(tm.tm_year + 1900);
}

std::string replaceAll(std::string_view s, char from, char to) {
  std::string out(s);
  for (char& ch : out) {
    if (ch == from) ch = to;
  }
  return out;
}

}  // namespace vorn::cmdtree
