/*
 * Reads a whole regular file into a string. ReadFile opens the path, checks the type on the open
 * descriptor, and then reads to the end; each failure closes the descriptor if it was opened and
 * returns an error, built by fileError except for special files.
 */
#include "osfile/osfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace vorn::osfile {
namespace {

// err is passed in by value, since later calls may change errno. The system's message gets a small
// first letter to fit after "<op> <path>: ".
base::Error fileError(const char* op, const std::string& path, int err) {
  std::string what = std::strerror(err);
  if (!what.empty()) what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
  const base::ErrorKind* kind = err == ENOENT || err == ENOTDIR ? &base::kNotExist
                                : err == EACCES || err == EPERM ? &base::kPermission
                                                                : &base::kGeneric;
  return base::Error(std::string(op) + " " + path + ": " + what, *kind);
}

}  // namespace

base::Result<std::string> ReadFile(const std::string& path) {
  // Opening a FIFO for reading would wait for a writer; without blocking it
  // opens at once and is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fileError("stat", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return fileError("read", path, EISDIR);
    return base::Error("read " + path + ": not a regular file");
  }
  std::string out;
  // The size is just a hint for the allocation: the loop reads until read returns 0, so a file
  // that grows or reports size 0 is still read to its end.
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so it is repeated.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fileError("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace vorn::osfile
