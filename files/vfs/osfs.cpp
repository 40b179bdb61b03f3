/*
 * Carries the file system interface out on the real disk through POSIX calls. Opening a name
 * yields a file object that owns one descriptor and works on it until it is closed; the remaining
 * operations act on paths directly. Failures are turned from errno into an error holding the
 * operation, the path, a readable reason and a portable kind, so errno has to be read or saved
 * before another call can change it. Modes and times are translated both ways between the system's
 * form and the interface's own.
 */
#include "vfs/osfs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "slashpath/slashpath.h"

namespace vorn::vfs {

namespace {

// Callers compare kinds rather than system numbers. Removing a full directory (ENOTEMPTY) is
// grouped with EEXIST; a number without a case, such as ENOTDIR, becomes kGeneric and is told
// apart only by its text.
const base::ErrorKind& kindOf(int errnum) {
  switch (errnum) {
    case ENOENT:
      return base::kNotExist;
    case EEXIST:
    case ENOTEMPTY:
      return base::kExist;
    case EACCES:
    case EPERM:
      return base::kPermission;
    default:
      return base::kGeneric;
  }
}

Mode modeFromStat(const struct stat& st) {
  Mode m = st.st_mode & kModePerm;
  // The file type is one value inside S_IFMT, not a set of flags, and the values share bits, so it
  // has to be compared whole. A directory with permissions 0755 gives kModeDir | 0755; a regular
  // file gets no type bit.
  switch (st.st_mode & S_IFMT) {
    case S_IFDIR:
      m |= kModeDir;
      break;
    case S_IFLNK:
      m |= kModeSymlink;
      break;
    case S_IFIFO:
      m |= kModeNamedPipe;
      break;
    case S_IFSOCK:
      m |= kModeSocket;
      break;
    case S_IFBLK:
      m |= kModeDevice;
      break;
    case S_IFCHR:
      // A character device carries both bits, so a test for kModeDevice alone matches block and
      // character devices alike.
      m |= kModeDevice | kModeCharDevice;
      break;
    default:
      break;
  }
  if (st.st_mode & S_ISUID) m |= kModeSetuid;
  if (st.st_mode & S_ISGID) m |= kModeSetgid;
  if (st.st_mode & S_ISVTX) m |= kModeSticky;
  return m;
}

// The way back from modeFromStat for permissions and the three special bits. Type bits are
// dropped, since chmod, mkdir and open do not take the kind of entry from them.
mode_t toSystemMode(Mode m) {
  mode_t out = m & kModePerm;
  if (m & kModeSetuid) out |= S_ISUID;
  if (m & kModeSetgid) out |= S_ISGID;
  if (m & kModeSticky) out |= S_ISVTX;
  return out;
}

TimePoint timeFromSpec(const struct timespec& ts) {
  auto d = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(d));
}

struct timespec specFromTime(TimePoint t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder, while the
  // system wants nanoseconds from 0 to 999999999. For -1 ns the quotient is 0 and the remainder
  // -1, which becomes -1 s plus 999999999 ns.
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    ts.tv_sec -= 1;
  }
  return ts;
}

// The name is only the last element of the path given. Device and inode together form the FileId,
// so two paths to the same file yield equal numbers.
FileInfo infoFromStat(std::string_view path, const struct stat& st) {
  return FileInfo(slashpath::Base(path), static_cast<int64_t>(st.st_size), modeFromStat(st),
                  timeFromSpec(st.st_mtim), S_ISDIR(st.st_mode),
                  FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
}

// Owns its descriptor from construction to Close, which sets fd_ to -1. Operations on the
// descriptor test for that under the lock and answer ErrFileClosed.
class OsFile final : public File {
 public:
  OsFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  // The result is dropped here, so a caller who needs to know about a failing close must call
  // Close first.
  ~OsFile() override { (void)Close(); }

  base::Status Close() override {
    std::unique_lock lock(mu_);
    // A second Close succeeds and does nothing, which also makes the destructor harmless after an
    // explicit Close.
    if (fd_ < 0) return base::OkStatus();
    int rc = 0;
    // The directory stream runs on a duplicate descriptor of its own, so both it and fd_ have to
    // be closed.
    if (dir_ != nullptr) {
      closedir(dir_);
      dir_ = nullptr;
    }
    rc = close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) return OsError("close", name_, errno);
    return base::OkStatus();
  }

  std::string Name() const override { return name_; }

  base::Result<size_t> Read(std::span<char> b) override {
    std::shared_lock lock(mu_);
    if (fd_ < 0) return PathError("read", name_, ErrFileClosed);
    // Answered before the system call, because a read of zero bytes returns 0 and would be taken
    // for the end of data below.
    if (b.empty()) return size_t{0};
    for (;;) {
      ssize_t n = read(fd_, b.data(), b.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return OsError("read", name_, errno);
      if (n == 0) return ErrEOF;
      return static_cast<size_t>(n);
    }
  }

  // Keeps reading until the buffer is full or the data ends, and leaves the file offset alone.
  // With 10 bytes of data, 8 bytes asked at offset 6 return 4; asked at offset 10 they return
  // ErrEOF.
  base::Result<size_t> ReadAt(std::span<char> b, int64_t off) override {
    std::shared_lock lock(mu_);
    if (fd_ < 0) return PathError("read", name_, ErrFileClosed);
    if (off < 0) return PathError("readat", name_, ErrOutOfRange);
    size_t total = 0;
    while (total < b.size()) {
      ssize_t n = pread(fd_, b.data() + total, b.size() - total, off + static_cast<int64_t>(total));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return OsError("read", name_, errno);
      if (n == 0) break;
      total += static_cast<size_t>(n);
    }
    if (total == 0 && !b.empty()) return ErrEOF;
    return total;
  }

  // A positive count returns at most that many entries and the next call goes on from there; zero
  // or less returns all that remain. Only a positive count reports the end as ErrEOF, otherwise
  // the list is just empty.
  base::Result<std::vector<FileInfo>> Readdir(int32_t count) override {
    std::unique_lock lock(mu_);
    if (fd_ < 0) return PathError("readdir", name_, ErrFileClosed);
    if (dir_ == nullptr) {
      // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate
      // keeps fd_ under the control of Close alone.
      int dupfd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
      if (dupfd < 0) return OsError("readdirent", name_, errno);
      dir_ = fdopendir(dupfd);
      if (dir_ == nullptr) {
        int e = errno;
        close(dupfd);
        return OsError("readdirent", name_, e);
      }
    }
    std::vector<FileInfo> out;
    while (count <= 0 || out.size() < static_cast<size_t>(count)) {
      // readdir returns null both at the end and on failure; only an errno cleared beforehand
      // tells the two apart.
      errno = 0;
      struct dirent* ent = readdir(dir_);
      if (ent == nullptr) {
        if (errno != 0) return OsError("readdirent", name_, errno);
        break;
      }
      if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
      struct stat st;
      // A symbolic link is described as itself, not as its target, so a dangling link is still
      // listed.
      if (fstatat(dirfd(dir_), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since it was listed
        return OsError("lstat", slashpath::Join(name_, ent->d_name), errno);
      }
      out.push_back(infoFromStat(ent->d_name, st));
    }
    if (count > 0 && out.empty()) return ErrEOF;
    return out;
  }

  // The origin goes to lseek unchanged, so the interface's seek constants must have the system's
  // values. Read and Write continue from the new offset.
  base::Result<int64_t> Seek(int64_t offset, int32_t whence) override {
    std::shared_lock lock(mu_);
    if (fd_ < 0) return PathError("seek", name_, ErrFileClosed);
    off_t pos = lseek(fd_, static_cast<off_t>(offset), whence);
    if (pos < 0) return OsError("seek", name_, errno);
    return static_cast<int64_t>(pos);
  }

  base::Result<FileInfo> Stat() override {
    std::shared_lock lock(mu_);
    if (fd_ < 0) return PathError("stat", name_, ErrFileClosed);
    struct stat st;
    // Asks the descriptor, not the path, so the answer is about the open file even after its name
    // was removed or given to another.
    if (fstat(fd_, &st) != 0) return OsError("stat", name_, errno);
    return infoFromStat(name_, st);
  }

  base::Status Sync() override {
    std::shared_lock lock(mu_);
    if (fd_ < 0) return PathError("sync", name_, ErrFileClosed);
    if (fsync(fd_) != 0) return OsError("sync", name_, errno);
    return base::OkStatus();
  }

  base::Status Truncate(int64_t size) override {
    std::shared_lock lock(mu_);
    if (fd_ < 0) return PathError("truncate", name_, ErrFileClosed);
    if (size < 0) return PathError("truncate", name_, ErrOutOfRange);
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return OsError("truncate", name_, errno);
    return base::OkStatus();
  }

  base::Result<size_t> Write(std::string_view b) override {
    std::shared_lock lock(mu_);
    if (fd_ < 0) return PathError("write", name_, ErrFileClosed);
    size_t total = 0;
    // The system may accept fewer bytes than offered, so the rest is offered again until all are
    // written. An empty input returns 0 without a system call.
    while (total < b.size()) {
      ssize_t n = write(fd_, b.data() + total, b.size() - total);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return OsError("write", name_, errno);
      total += static_cast<size_t>(n);
    }
    return total;
  }

  base::Result<size_t> WriteAt(std::string_view b, int64_t off) override {
    std::shared_lock lock(mu_);
    if (fd_ < 0) return PathError("write", name_, ErrFileClosed);
    if (off < 0) return PathError("writeat", name_, ErrOutOfRange);
    size_t total = 0;
    while (total < b.size()) {
      ssize_t n =
          pwrite(fd_, b.data() + total, b.size() - total, off + static_cast<int64_t>(total));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return OsError("write", name_, errno);
      total += static_cast<size_t>(n);
    }
    return total;
  }

 private:
  // Shared by the operations that only use the descriptor, exclusive for
  // Close (so no call uses a descriptor number after it was released) and
  // for the directory cursor.
  mutable std::shared_mutex mu_;
  int fd_;
  DIR* dir_ = nullptr;
  std::string name_;
};

base::Result<FilePtr> openFile(std::string_view name, int flag, mode_t perm) {
  // The C calls need a terminated string, which a string_view does not promise; hence the copy
  // here and in the path operations below.
  std::string path(name);
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts. The
    // system takes its umask off perm when the file is created.
    fd = open(path.c_str(), flag | O_CLOEXEC, perm);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OsError("open", name, errno);
  return FilePtr(std::make_unique<OsFile>(fd, std::move(path)));
}

// Removes name inside the directory dirfd, with everything below it.
base::Status removeAllAt(int dirfd, const std::string& name, const std::string& fullPath) {
  // Tries a plain unlink first, which settles everything but directories in one call. An entry
  // that is already gone counts as removed.
  if (unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT) return base::OkStatus();
  int unlinkErr = errno;
  // For a directory, unlink says EISDIR on Linux and EPERM by POSIX. These and EACCES lead on to
  // trying it as a directory; other errors are final.
  if (unlinkErr != EISDIR && unlinkErr != EPERM && unlinkErr != EACCES) {
    return OsError("unlinkat", fullPath, unlinkErr);
  }
  // O_NOFOLLOW keeps the walk from entering a link's target outside the tree. If the entry turns
  // out to be no directory, the reason unlink gave is the one reported.
  int fd = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return base::OkStatus();
    if (errno == ENOTDIR || errno == ELOOP) return OsError("unlinkat", fullPath, unlinkErr);
    return OsError("openat", fullPath, errno);
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int e = errno;
    close(fd);
    return OsError("fdopendir", fullPath, e);
  }
  // The names are gathered before anything is deleted, because changing a directory while reading
  // it leaves open which entries readdir still returns.
  std::vector<std::string> names;
  while (struct dirent* ent = readdir(dir)) {
    if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
    names.emplace_back(ent->d_name);
  }
  // A failing child does not stop the others. The first failure is kept and preferred to the "not
  // empty" error that the directory itself would then give.
  base::Status first;
  for (const std::string& child : names) {
    base::Status st = removeAllAt(::dirfd(dir), child, fullPath + "/" + child);
    if (!st.ok() && first.ok()) first = st;
  }
  closedir(dir);
  if (unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return first;
  if (!first.ok()) return first;
  return OsError("unlinkat", fullPath, errno);
}

}  // namespace

// The system's reason for errnum, with a lower-case first letter so that it
// reads well after "op path: ".
static std::string systemReason(int errnum) {
  std::string reason = std::generic_category().message(errnum);
  // "Permission denied" becomes "permission denied", while a reason starting with two capitals
  // stays as it is.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      (reason.size() < 2 || !(reason[1] >= 'A' && reason[1] <= 'Z'))) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

base::Error OsError(std::string_view op, std::string_view path, int errnum) {
  return PathError(op, path, base::Error(systemReason(errnum), kindOf(errnum)));
}

base::Status OsFs::Chmod(std::string_view name, Mode mode) {
  std::string path(name);
  if (chmod(path.c_str(), toSystemMode(mode)) != 0) return OsError("chmod", name, errno);
  return base::OkStatus();
}

base::Status OsFs::Chtimes(std::string_view name, TimePoint atime, TimePoint mtime) {
  std::string path(name);
  // The order is fixed by utimensat: access time first, then modification time.
  struct timespec ts[2] = {specFromTime(atime), specFromTime(mtime)};
  if (utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return OsError("chtimes", name, errno);
  return base::OkStatus();
}

base::Result<FilePtr> OsFs::Create(std::string_view name) {
  // Truncates an existing file in place, so files already open on it see the change, unlike
  // MemMapFs, where they keep the old bytes.
  return openFile(name, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

base::Status OsFs::Mkdir(std::string_view name, Mode perm) {
  std::string path(name);
  // An existing directory is an error of kind kExist here; MkdirAll is the call that accepts one.
  if (mkdir(path.c_str(), toSystemMode(perm)) != 0) return OsError("mkdir", name, errno);
  return base::OkStatus();
}

base::Status OsFs::MkdirAll(std::string_view path, Mode perm) {
  if (path.empty()) return OsError("mkdir", path, ENOENT);
  {
    // A build asks for one new directory under an existing one per page: one call then.
    std::string whole(path);
    while (whole.size() > 1 && whole.back() == '/') whole.pop_back();
    if (mkdir(whole.c_str(), toSystemMode(perm)) == 0) return base::OkStatus();
    // stat follows links, so a link to a directory is accepted as the directory. Other failures of
    // the first mkdir, such as a missing parent, go on to the walk below.
    if (errno == EEXIST) {
      struct stat st;
      if (stat(whole.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return base::OkStatus();
        return OsError("mkdir", whole, ENOTDIR);
      }
    }
  }
  // Walk up to the deepest existing ancestor, then create downwards.
  std::vector<std::string> missing;
  // With only a present, "a/b/c" records a/b/c and a/b as missing and stops at a; the loop below
  // then runs backwards and makes a/b before a/b/c.
  std::string cur(path);
  while (!cur.empty()) {
    while (cur.size() > 1 && cur.back() == '/') cur.pop_back();
    struct stat st;
    if (stat(cur.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) break;
      return OsError("mkdir", cur, ENOTDIR);
    }
    if (errno != ENOENT) return OsError("mkdir", cur, errno);
    missing.push_back(cur);
    size_t slash = cur.rfind('/');
    // The first element of a relative name has no slash left; its parent is the current directory,
    // so nothing further up needs checking.
    if (slash == std::string::npos) break;
    // Keeps the "/" when the parent is the root, where cutting at the slash would leave an empty
    // path.
    cur.resize(slash == 0 ? 1 : slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), toSystemMode(perm)) != 0) {
      int e = errno;
      struct stat st;
      // Another worker may have made the directory since the walk, which is as good as having made
      // it here.
      if (e == EEXIST && stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return OsError("mkdir", *it, e);
    }
  }
  return base::OkStatus();
}

std::string OsFs::Name() const { return "OsFs"; }

base::Result<FilePtr> OsFs::Open(std::string_view name) { return openFile(name, O_RDONLY, 0); }

base::Result<FilePtr> OsFs::OpenFile(std::string_view name, int32_t flag, Mode perm) {
  // The flags reach open unchanged, so the interface's open flags must equal the system's own.
  return openFile(name, flag, toSystemMode(perm));
}

base::Status OsFs::Remove(std::string_view name) {
  std::string path(name);
  if (unlink(path.c_str()) == 0) return base::OkStatus();
  int unlinkErr = errno;
  // Works without asking for the type first. For a directory with entries, unlink fails, rmdir
  // says ENOTEMPTY, and that is the error reported.
  if (rmdir(path.c_str()) == 0) return base::OkStatus();
  int rmdirErr = errno;
  // rmdir of a file says ENOTDIR: then the unlink error is the real one.
  return OsError("remove", name, rmdirErr != ENOTDIR ? rmdirErr : unlinkErr);
}

base::Status OsFs::RemoveAll(std::string_view path) {
  if (path.empty()) return base::OkStatus();
  std::string p(path);
  if (slashpath::Base(p) == "." || slashpath::Base(p) == "..")
    return OsError("RemoveAll", path, EINVAL);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st;
  // lstat looks at a link itself, so removing a link to a directory deletes the link and leaves
  // the target untouched.
  if (lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return base::OkStatus();
    return OsError("RemoveAll", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(p.c_str()) == 0 || errno == ENOENT) return base::OkStatus();
    return OsError("remove", path, errno);
  }
  std::string parent = slashpath::Dir(p);
  std::string base = slashpath::Base(p);
  if (p == "/") return OsError("RemoveAll", path, EINVAL);
  // The removal works relative to the open parent, with p passed along only for error messages.
  int dirfd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return OsError("open", parent, errno);
  base::Status st2 = removeAllAt(dirfd, base, p);
  close(dirfd);
  return st2;
}

base::Status OsFs::Rename(std::string_view oldname, std::string_view newname) {
  std::string from(oldname), to(newname);
  // The system replaces an existing target file, where MemMapFs refuses. The message is built by
  // hand because PathError has room for one path and this needs both.
  if (rename(from.c_str(), to.c_str()) != 0) {
    int e = errno;
    return base::Error("rename " + from + " " + to + ": " + systemReason(e), kindOf(e));
  }
  return base::OkStatus();
}

base::Result<FileInfo> OsFs::Stat(std::string_view name) {
  std::string path(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return OsError("stat", name, errno);
  return infoFromStat(path, st);
}

}  // namespace vorn::vfs
