// HttpFs: a file system as the web server sees it. The server opens request
// paths through `HttpDir`, a view rooted at one directory of the source
// file system; no request path leads above that root.
#pragma once

#include <memory>

#include "vfs/vfs.h"

namespace vorn::vfs {

class HttpDir;

// Forwards everything but Chmod and Chtimes to SourceFs, so it is not itself
// an Fs; the web server only reads through it.
class HttpFs {
 public:
  explicit HttpFs(std::shared_ptr<Fs> source) : SourceFs(std::move(source)) {}

  // A view rooted at s ("." when s is empty).
  HttpDir Dir(std::string s) const;
  // "h HttpFs".
  std::string Name() const { return "h HttpFs"; }

  base::Result<FilePtr> Open(std::string_view name) const { return SourceFs->Open(name); }
  base::Result<FilePtr> Create(std::string_view name) const { return SourceFs->Create(name); }
  base::Status Mkdir(std::string_view name, Mode perm) const { return SourceFs->Mkdir(name, perm); }
  base::Status MkdirAll(std::string_view path, Mode perm) const {
    return SourceFs->MkdirAll(path, perm);
  }
  base::Result<FilePtr> OpenFile(std::string_view name, int32_t flag, Mode perm) const {
    return SourceFs->OpenFile(name, flag, perm);
  }
  base::Status Remove(std::string_view name) const { return SourceFs->Remove(name); }
  base::Status RemoveAll(std::string_view path) const { return SourceFs->RemoveAll(path); }
  base::Status Rename(std::string_view oldname, std::string_view newname) const {
    return SourceFs->Rename(oldname, newname);
  }
  base::Result<FileInfo> Stat(std::string_view name) const { return SourceFs->Stat(name); }

  std::shared_ptr<Fs> SourceFs;
};

// Error kind of a request path that is refused before any file is touched.
inline constexpr base::ErrorKind kInvalidPath{"invalid request path"};

// A read-only view of an HttpFs below basePath; safe to share between the
// server's tasks (its fields never change).
class HttpDir {
 public:
  HttpDir(std::string basePath, HttpFs fs) : basePath_(std::move(basePath)), fs_(std::move(fs)) {}

  // Opens a decoded request path below the root: the path is taken as
  // absolute and cleaned first, so ".." can climb no higher than the root
  // ("/a/../../x" and "../x" both open <root>/x). A NUL byte fails with
  // "http: invalid character in file path". Other failures are those of the
  // file system (base::kNotExist for a missing file).
  base::Result<FilePtr> Open(std::string_view name) const;

  // Maps the path of a request target as it arrived (percent-encoded, maybe
  // with a query or fragment) to the file-system path below the root, or
  // refuses it (kind kInvalidPath): a path that does not start with "/", a
  // malformed escape, a NUL byte (also as %00), a backslash or any ".."
  // element (also as %2e%2e) is refused rather than confined.
  base::Result<std::string> ResolveRequest(std::string_view target) const;
  // ResolveRequest, then opens the result for reading.
  base::Result<FilePtr> OpenRequest(std::string_view target) const;

  const std::string& basePath() const { return basePath_; }

 private:
  std::string join(std::string_view cleanAbsolute) const;

  std::string basePath_;
  HttpFs fs_;
};

}  // namespace vorn::vfs
