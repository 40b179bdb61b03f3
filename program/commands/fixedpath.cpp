/*
 * Each function returns an error naming the path unless what it finds there belongs to the
 * effective user. A file is judged and emptied through its open descriptor, so both steps concern
 * the same file even if the path changes meanwhile. A directory is made first and judged
 * afterwards, whether new or already there.
 */
#include "commands/fixedpath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorn::commands {

namespace {

base::Error sysError(const std::string& op, const std::string& path) {
  std::string msg = op;
  msg.append(" ").append(path).append(": ").append(std::strerror(errno));
  return base::Error(msg);
}

base::Error refused(const std::string& path, const char* why) {
  std::string msg = path;
  msg.append(why);
  return base::Error(msg);
}

}  // namespace

base::Result<int> openOwnedFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "/f" gives "/", "a/b" gives "a", and a bare "f" gives ".".
  const std::string dir =
      slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  struct stat ds {};
  if (::stat(dir.c_str(), &ds) != 0) return sysError("stat", dir);
  if (ds.st_uid != ::geteuid() && (ds.st_mode & S_ISVTX) == 0)
    return refused(dir, " belongs to another user; refusing to write into it");
  // No O_TRUNC here: a file that fails the checks below must keep its contents.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return sysError("open", path);
  struct stat fs {};
  if (::fstat(fd, &fs) != 0) {
    // Built before close(), which may overwrite errno.
    base::Error e = sysError("stat", path);
    ::close(fd);
    return e;
  }
  if (!S_ISREG(fs.st_mode) || fs.st_uid != ::geteuid()) {
    ::close(fd);
    return refused(path, " is not a regular file of this user; refusing to write it");
  }
  if (::ftruncate(fd, 0) != 0) {
    base::Error e = sysError("truncate", path);
    ::close(fd);
    return e;
  }
  return fd;
}

base::Status ensureOwnedDir(const std::string& path) {
  // With a trailing slash, lstat() would follow a link and report its target.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return sysError("mkdir", p);
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return sysError("lstat", p);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return refused(p, " is not a directory of this user; refusing to write into it");
  return {};
}

}  // namespace vorn::commands
