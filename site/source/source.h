// Content files and the content walker.
//
// A `Filesystem` lists every file under a base directory (depth first, the
// entries of each directory in ascending byte order, symbolic links never
// followed) and wraps each in a `File` whose body is read on first use
// through a `LazyFileReader`. Left out of the walk: names starting with "."
// or "#" or ending in "~", paths matching one of the `IgnoreFiles` regular
// expressions (tried against the absolute path), and directories listed in
// `AvoidPaths`. The walker reads the operating system's file system
// directly, not through the vornfs handles.
//
// A content file that cannot be opened, one that is not a regular file (a
// pipe, a socket, a device), or a directory that cannot be listed, is logged
// at ERROR with its path and skipped; the walk goes on and the failure is
// kept in `WalkErrors` so the build can report it.
//
// Threads: a walker and a File are used by one task at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "helpers/reader.h"

namespace vorn::source {

class File;
using FilePtr = std::shared_ptr<File>;

// Reads a walked file's body on first Read; seeking never loads it.
class LazyFileReader final : public helpers::Reader {
 public:
  explicit LazyFileReader(std::string filename) : filename_(std::move(filename)) {}

  base::Result<size_t> Read(std::span<char> buf) override;
  // whence 0: start, 1: current position, 2: end.
  base::Result<int64_t> Seek(int64_t offset, int whence);
  // Copies what remains to the writer (a loaded body from memory, else the
  // file streamed in chunks of 32768 bytes); returns the count written.
  using Writer = std::function<base::Result<size_t>(std::string_view)>;
  base::Result<int64_t> WriteTo(const Writer& w);
  const std::string& Filename() const { return filename_; }
  bool loaded() const { return loaded_; }
  // Lets go of a loaded body (the reader of a page keeps what it parsed from it); a later
  // read loads the file again. The position stays.
  void release() {
    std::string().swap(contents_);
    loaded_ = false;
  }
  // What remains appended to out, then let go, as reading to the end and release() would
  // leave it; an unloaded file is read straight into out, without a copy kept in between.
  void AppendRestAndRelease(std::string& out);
  // A reader of what remains that streams an unloaded file in chunks
  // instead of loading it (copies to the output go this way). It advances
  // this reader's position and must not outlive it.
  std::unique_ptr<helpers::Reader> streamReader();

 private:
  friend class StreamReader;
  std::string filename_;
  std::string contents_;
  bool loaded_ = false;
  int64_t pos_ = 0;
};

// Opens the file once to learn that it can be opened; nothing is loaded.
base::Result<std::unique_ptr<LazyFileReader>> NewLazyFileReader(std::string_view path);

// One content file (not the File of vfs).
class File {
 public:
  // A file with every derived field set and no contents.
  static FilePtr NewFile(std::string_view relpath);
  static FilePtr NewFileWithContents(std::string_view relpath,
                                     std::unique_ptr<helpers::Reader> contents);
  // The file for fullpath made relative to base; "source: missing base
  // directory" for an absolute path with an empty base.
  static base::Result<FilePtr> NewFileFromAbs(std::string_view base, std::string_view fullpath,
                                              std::unique_ptr<helpers::Reader> contents);

  // The digest of the logical name, worked out on each call (few readers ask for it).
  std::string UniqueID() const;
  // All that remains of Contents (empty without contents). A second call
  // gives what the first left, which for a walked file is nothing.
  std::string String();
  std::string Bytes();
  // The logical name without its last extension.
  std::string BaseFileName() const;
  // The parts below are views of Path (the directory, once SetDir gave another, of that), good
  // while the file lives.
  std::string_view Section() const { return part(sectionStart_, sectionLen_); }
  // The last element of Path.
  std::string_view LogicalName() const { return part(logicalStart_, kToEnd); }
  void SetDir(std::string dir) { dir_ = std::make_unique<std::string>(std::move(dir)); }
  // The directory part of Path with its trailing "/"; empty at the top.
  std::string_view Dir() const { return dir_ ? std::string_view(*dir_) : part(0, logicalStart_); }
  // The text after the last "." of the logical name; empty when none.
  std::string_view Extension() const { return part(extStart_, kToEnd); }
  std::string_view Ext() const { return Extension(); }
  // The path relative to the walker's base, "/"-separated.
  const std::string& Path() const { return relpath_; }
  // The body's reader; null when the file has none.
  helpers::Reader* Contents() const { return contents_.get(); }
  // The walked file's reader, or null when the contents are not lazy.
  LazyFileReader* lazyContents() const;

 private:
  static constexpr uint32_t kToEnd = UINT32_MAX;
  std::string_view part(uint32_t start, uint32_t len) const {
    return std::string_view(relpath_).substr(start, len);
  }
  std::string relpath_;
  std::unique_ptr<helpers::Reader> contents_;
  std::unique_ptr<std::string> dir_;  // set by SetDir
  uint32_t logicalStart_ = 0;
  uint32_t extStart_ = 0;  // at the end of Path when the logical name has no "."
  uint32_t sectionStart_ = 0;
  uint32_t sectionLen_ = 0;
};

// Anything that lists files.
class Input {
 public:
  virtual ~Input() = default;
  virtual std::vector<FilePtr> Files() = 0;
};

class Filesystem final : public Input {
 public:
  Filesystem() = default;
  Filesystem(std::string base, std::vector<std::string> avoid)
      : Base(std::move(base)), AvoidPaths(std::move(avoid)) {}

  std::string Base;
  // Directories never entered, matched by exact equality with the walked path.
  std::vector<std::string> AvoidPaths;

  // Walks Base when nothing was found yet (so an empty walk is repeated on
  // every call), then gives every file found, in walk order.
  std::vector<FilePtr> Files() override;
  // Files whose extension is one of exts (a leading "." of each ignored);
  // all files with no extension given.
  std::vector<FilePtr> FilesByExts(const std::vector<std::string>& exts);
  // One line per unreadable file or unlistable directory of the last walk:
  // "Cannot read '<path>': <reason>".
  const std::vector<std::string>& WalkErrors() const { return walkErrors_; }

  base::Status add(std::string_view fullpath, std::unique_ptr<helpers::Reader> r);
  base::Result<std::string> getRelativePath(std::string_view fullpath) const;
  void captureFiles();
  bool avoid(std::string_view path) const;

 private:
  void walk(const std::string& path, bool isBase);
  // Adds the regular files (checked readable) in order and empties the list.
  void addRegularFiles(std::vector<std::string>& paths);
  std::vector<FilePtr> files_;
  std::vector<std::string> walkErrors_;
};

// Whether the walk leaves the path out: its last element starts with "." or
// "#" or ends with "~", or the path matches an `IgnoreFiles` entry. An
// invalid entry ends the test with no (it and later entries are not tried)
// and is logged once per process.
bool isNonProcessablePath(std::string_view path);

}  // namespace vorn::source
