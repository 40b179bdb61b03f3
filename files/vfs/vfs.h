// The file-system layer: every file operation of the build goes through the
// `Fs` and `File` interfaces, so the same code reads sources from disk and
// publishes either to disk (`OsFs`, osfs.h) or into memory (`MemMapFs`,
// memmapfs.h). `HttpFs` (httpfs.h) hands an `Fs` to the web server.
//
// Conventions shared by every implementation:
// - Errors are `base::Error`s. A missing file has the kind `base::kNotExist`
//   and an existing one (Mkdir over a file, Rename onto a name, a directory
//   that is not empty) `base::kExist`, so one `err.is(base::kNotExist)` test
//   serves every `Fs`. Texts of failed path operations read
//   "<op> <path>: <cause>", e.g. "remove /x: file does not exist".
// - End of data is `ErrEOF` (kind `kEOF`), returned with a count of 0.
// - `Read` and `ReadAt` return the number of bytes read; a short count is not
//   an error. `ErrEOF` comes only when nothing at all could be read into a
//   non-empty buffer.
// - Open files are owned by the caller (`FilePtr`); a file still open when
//   its owner drops it is closed then.
#pragma once

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vorn::vfs {

// The mode word: permission bits 0777 low, type flags high.
using Mode = uint32_t;

inline constexpr Mode kModeDir = 0x80000000u;
inline constexpr Mode kModeAppend = 0x40000000u;
inline constexpr Mode kModeExclusive = 0x20000000u;
inline constexpr Mode kModeTemporary = 0x10000000u;
inline constexpr Mode kModeSymlink = 0x08000000u;
inline constexpr Mode kModeDevice = 0x04000000u;
inline constexpr Mode kModeNamedPipe = 0x02000000u;
inline constexpr Mode kModeSocket = 0x01000000u;
inline constexpr Mode kModeSetuid = 0x00800000u;
inline constexpr Mode kModeSetgid = 0x00400000u;
inline constexpr Mode kModeCharDevice = 0x00200000u;
inline constexpr Mode kModeSticky = 0x00100000u;
inline constexpr Mode kModePerm = 0777u;
// The flags that say what kind of file an entry is (not its permissions).
inline constexpr Mode kModeType =
    kModeDir | kModeSymlink | kModeNamedPipe | kModeSocket | kModeDevice | kModeCharDevice;

// Open flags of `OpenFile`: the operating system's own, passed through by
// `OsFs` and read by `MemMapFs`.
inline constexpr int32_t kOpenReadOnly = O_RDONLY;
inline constexpr int32_t kOpenWriteOnly = O_WRONLY;
inline constexpr int32_t kOpenReadWrite = O_RDWR;
inline constexpr int32_t kOpenAppend = O_APPEND;
inline constexpr int32_t kOpenCreate = O_CREAT;
inline constexpr int32_t kOpenExclusive = O_EXCL;
inline constexpr int32_t kOpenTruncate = O_TRUNC;
inline constexpr int32_t kOpenSync = O_SYNC;
inline constexpr int32_t kOpenAccessMask = O_ACCMODE;

// Seek origins.
inline constexpr int32_t kSeekStart = 0;
inline constexpr int32_t kSeekCurrent = 1;
inline constexpr int32_t kSeekEnd = 2;

using TimePoint = std::chrono::system_clock::time_point;

// Error kinds of this layer, for identity tests beside base::kNotExist and
// base::kExist.
inline constexpr base::ErrorKind kEOF{"EOF"};
inline constexpr base::ErrorKind kFileClosed{"File is closed"};
inline constexpr base::ErrorKind kOutOfRange{"Out of range"};
inline constexpr base::ErrorKind kTooLarge{"Too large"};
inline constexpr base::ErrorKind kSkipDir{"skip this directory"};

inline const base::Error ErrEOF{"EOF", kEOF};
inline const base::Error ErrFileClosed{"File is closed", kFileClosed};
inline const base::Error ErrOutOfRange{"Out of range", kOutOfRange};
inline const base::Error ErrTooLarge{"Too large", kTooLarge};
inline const base::Error ErrFileNotFound{"file does not exist", base::kNotExist};
inline const base::Error ErrFileExists{"file already exists", base::kExist};
inline const base::Error ErrDestinationExists{"file already exists", base::kExist};
// Returned by a `Walk` callback to leave a directory out.
inline const base::Error ErrSkipDir{"skip this directory", kSkipDir};

// "<op> <path>: <cause>", keeping the cause's kind.
base::Error PathError(std::string_view op, std::string_view path, const base::Error& cause);

// Identifies one file object within its file system (device and inode on
// disk); two infos with equal ids describe the same object.
struct FileId {
  uint64_t device = 0;
  uint64_t object = 0;
  bool operator==(const FileId&) const = default;
};

// What `Stat` and `Readdir` return: a snapshot taken when it was made.
class FileInfo {
 public:
  FileInfo() = default;
  FileInfo(std::string name, int64_t size, vfs::Mode mode, TimePoint modTime, bool isDir,
           std::optional<FileId> id = std::nullopt)
      : name_(std::move(name)),
        size_(size),
        mode_(mode),
        modTime_(modTime),
        isDir_(isDir),
        id_(id) {}

  // Base name ("" for the root "/").
  const std::string& Name() const { return name_; }
  int64_t Size() const { return size_; }
  vfs::Mode Mode() const { return mode_; }
  vfs::Mode Perm() const { return mode_ & kModePerm; }
  TimePoint ModTime() const { return modTime_; }
  bool IsDir() const { return isDir_; }
  // The object's identity, when the file system knows one (used to notice
  // a directory reached again through a symbolic link).
  const std::optional<FileId>& Id() const { return id_; }

 private:
  std::string name_;
  int64_t size_ = 0;
  vfs::Mode mode_ = 0;
  TimePoint modTime_{};
  bool isDir_ = false;
  std::optional<FileId> id_;
};

// An open file.
class File {
 public:
  virtual ~File() = default;

  // Closes the file; later reads, writes and seeks fail with ErrFileClosed.
  // Closing twice is no error.
  virtual base::Status Close() = 0;
  // The name the file was opened or created under.
  virtual std::string Name() const = 0;
  // Reads from the current offset and advances it.
  virtual base::Result<size_t> Read(std::span<char> b) = 0;
  // Reads at an absolute offset; the current offset does not move.
  virtual base::Result<size_t> ReadAt(std::span<char> b, int64_t off) = 0;
  // Directory entries: count > 0 gives at most count entries and ErrEOF once
  // none remain; count <= 0 gives all remaining ones and no error.
  virtual base::Result<std::vector<FileInfo>> Readdir(int32_t count) = 0;
  // The names of what Readdir(n) gives.
  virtual base::Result<std::vector<std::string>> Readdirnames(int32_t n);
  // whence: kSeekStart, kSeekCurrent or kSeekEnd. Returns the new offset.
  virtual base::Result<int64_t> Seek(int64_t offset, int32_t whence) = 0;
  virtual base::Result<FileInfo> Stat() = 0;
  virtual base::Status Sync() = 0;
  virtual base::Status Truncate(int64_t size) = 0;
  // Writes at the current offset and advances it past the bytes written.
  virtual base::Result<size_t> Write(std::string_view b) = 0;
  // Writes at an absolute offset; the current offset does not move.
  virtual base::Result<size_t> WriteAt(std::string_view b, int64_t off) = 0;
  virtual base::Result<size_t> WriteString(std::string_view s) { return Write(s); }
};

using FilePtr = std::unique_ptr<File>;

// A file system. Names are slash-separated; relative names are resolved by
// the implementation (the working directory for OsFs).
class Fs {
 public:
  virtual ~Fs() = default;

  virtual base::Status Chmod(std::string_view name, Mode mode) = 0;
  virtual base::Status Chtimes(std::string_view name, TimePoint atime, TimePoint mtime) = 0;
  // Opens for reading and writing, creating the file or emptying it.
  virtual base::Result<FilePtr> Create(std::string_view name) = 0;
  virtual base::Status Mkdir(std::string_view name, Mode perm) = 0;
  // Creates path and every missing parent; an existing directory is no error.
  virtual base::Status MkdirAll(std::string_view path, Mode perm) = 0;
  virtual std::string Name() const = 0;
  // Opens for reading.
  virtual base::Result<FilePtr> Open(std::string_view name) = 0;
  virtual base::Result<FilePtr> OpenFile(std::string_view name, int32_t flag, Mode perm) = 0;
  // Removes a file or an empty directory.
  virtual base::Status Remove(std::string_view name) = 0;
  // Removes path and everything below it; a missing path is no error.
  virtual base::Status RemoveAll(std::string_view path) = 0;
  virtual base::Status Rename(std::string_view oldname, std::string_view newname) = 0;
  // File information, following symbolic links.
  virtual base::Result<FileInfo> Stat(std::string_view name) = 0;
};

// Every entry of a directory, sorted by name in byte order ("B" < "_" < "a").
base::Result<std::vector<FileInfo>> ReadDir(std::string_view dirname, Fs& fs);

// Everything from the file's current offset to its end.
base::Result<std::string> ReadAll(File& f);
// The whole content of a file.
base::Result<std::string> ReadFile(Fs& fs, std::string_view name);
// Creates (or empties) name, writes data and sets the permission bits of a
// new file to perm. Parent directories must exist on OsFs.
base::Status WriteFile(Fs& fs, std::string_view name, std::string_view data, Mode perm = 0644);
// Whether name exists; an error other than not-exist is returned.
base::Result<bool> Exists(Fs& fs, std::string_view name);
// Whether name exists and is a directory; an error other than not-exist is
// returned.
base::Result<bool> DirExists(Fs& fs, std::string_view name);

// Walk calls fn for root and every entry below it, directories before their
// entries, entries in byte order of their names. A failure to examine an
// entry is passed to fn with no info; returning ErrSkipDir from fn for a
// directory leaves its entries out, any other error stops the walk and is
// returned. A directory reached again below itself (a symbolic-link loop)
// is passed to fn but not entered.
using WalkFunc = std::function<base::Status(const std::string& path, const FileInfo* info,
                                            const base::Status& err)>;
base::Status Walk(Fs& fs, std::string_view root, const WalkFunc& fn);

}  // namespace vorn::vfs
