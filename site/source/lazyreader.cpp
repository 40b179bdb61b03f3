/*
 * Reads a content file's body on demand, either whole into memory or streamed from disk. Read
 * loads the file and then serves it from contents_, while WriteTo, AppendRestAndRelease and
 * StreamReader leave an unloaded file unloaded. They all work from the one position pos_, so a
 * caller can switch between them and go on where the last one stopped.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "gofmt/gofmt.h"
#include "helpers/helpers.h"
#include "source/source.h"
#include "vfs/vfs.h"

namespace vorn::source {

namespace {

std::string sysError(int e) { return std::strerror(e); }

// Appends a whole file to out; on failure out is left as it was.
base::Status appendWhole(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error(sysError(errno));
  const size_t before = out.size();
  char chunk[32768];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved at once, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      out.resize(before);
      return base::Error(sysError(e));
    }
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}

std::string readError(const std::string& path, const base::Status& st) {
  return gofmt::Sprintf("failed to read content from %s: %s", path, st.error().message());
}

}  // namespace

base::Result<std::unique_ptr<LazyFileReader>> NewLazyFileReader(std::string_view path) {
  std::string p(path);
  // Proved readable with the rights an open would use, without opening it: no descriptor is
  // taken from the table the reading threads share, and a pipe never waits for a writer.
  if (::faccessat(AT_FDCWD, p.c_str(), R_OK, AT_EACCESS) != 0) {
    return base::Error("open " + p + ": " + sysError(errno));
  }
  return std::make_unique<LazyFileReader>(std::move(p));
}

base::Result<size_t> LazyFileReader::Read(std::span<char> buf) {
  if (!loaded_) {
    std::string body;
    auto st = appendWhole(filename_, body);
    if (!st.ok()) return base::Error(readError(filename_, st));
    // Set only after the whole file was read, so a failed load leaves the reader unloaded and the
    // next Read tries again.
    contents_ = std::move(body);
    loaded_ = true;
  }
  if (pos_ < 0) return base::Error("failed to set read position: negative position");
  // Tested before the end of the body, so an empty buffer gives 0 and not ErrEOF even when nothing
  // remains.
  if (buf.empty()) return size_t{0};
  if (static_cast<uint64_t>(pos_) >= contents_.size()) return vfs::ErrEOF;
  // With 10 bytes loaded, position 8 and a buffer of 4, this copies 2 and moves to 10; the next
  // Read then gives ErrEOF.
  size_t n = std::min(buf.size(), contents_.size() - static_cast<size_t>(pos_));
  std::memcpy(buf.data(), contents_.data() + pos_, n);
  pos_ += static_cast<int64_t>(n);
  return n;
}

base::Result<int64_t> LazyFileReader::Seek(int64_t offset, int whence) {
  int64_t next = 0;
  switch (whence) {
    case 0:
      next = offset;
      break;
    case 1:
      next = pos_ + offset;
      break;
    case 2: {
      if (loaded_) {
        next = static_cast<int64_t>(contents_.size()) + offset;
        break;
      }
      // The size is asked of the file system so that seeking from the end needs no load: offset -3
      // in a file of 10 bytes gives 7.
      struct stat st {};
      if (::stat(filename_.c_str(), &st) != 0) {
        return base::Error(gofmt::Sprintf("failed to get %q info: %s", filename_, sysError(errno)));
      }
      next = static_cast<int64_t>(st.st_size) + offset;
      break;
    }
    default:
      return base::Error("invalid whence");
  }
  // A failed seek leaves pos_ as it was. There is no upper limit: a position past the end is
  // accepted, and reading there finds nothing.
  if (next < 0) return base::Error(loaded_ ? "Seek: negative position" : "negative position");
  pos_ = next;
  return next;
}

void LazyFileReader::AppendRestAndRelease(std::string& out) {
  if (loaded_) {
    helpers::AppendReader(this, out);
    release();
    return;
  }
  // A read that fails appends nothing, as the reading loop would.
  if (pos_ < 0) return;
  const size_t before = out.size();
  if (!appendWhole(filename_, out).ok()) return;
  const size_t size = out.size() - before;
  // The whole file was appended, so the part already read is cut out again. With 10 bytes and
  // position 4, the first 4 go and 6 stay; with position 12 all 10 go and the position remains 12.
  const size_t skip = std::min(size, static_cast<size_t>(pos_));
  out.erase(before, skip);
  pos_ = std::max(pos_, static_cast<int64_t>(size));
}

base::Result<int64_t> LazyFileReader::WriteTo(const Writer& w) {
  if (loaded_) {
    if (pos_ < 0) return base::Error("failed to set read position: negative position");
    if (static_cast<uint64_t>(pos_) >= contents_.size()) return int64_t{0};
    std::string_view rest(contents_.data() + pos_, contents_.size() - static_cast<size_t>(pos_));
    auto n = w(rest);
    if (!n.ok()) return n.error();
    // Moves by what the writer took, even on a short write, so a later call resumes at the first
    // byte not taken.
    pos_ += static_cast<int64_t>(n.value());
    if (n.value() < rest.size()) return base::Error("short write");
    return static_cast<int64_t>(n.value());
  }
  int fd = ::open(filename_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return base::Error(
        gofmt::Sprintf("failed to open %s to read content: %s", filename_, sysError(errno)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return base::Error(gofmt::Sprintf("failed to get %q info: %s", filename_, sysError(e)));
  }
  if (pos_ >= st.st_size) {
    ::close(fd);
    return int64_t{0};
  }
  int64_t total = 0;
  std::vector<char> chunk(32768);
  base::Status failure;
  for (;;) {
    // Reads at pos_ and not at the descriptor's own offset, so pos_ alone says how far the copy
    // has come. After a failure the count is not returned, but pos_ still covers what was written.
    ssize_t n = ::pread(fd, chunk.data(), chunk.size(), pos_);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = base::Error(sysError(errno));
      break;
    }
    if (n == 0) break;
    auto wrote = w(std::string_view(chunk.data(), static_cast<size_t>(n)));
    if (!wrote.ok()) {
      failure = wrote.error();
      break;
    }
    pos_ += static_cast<int64_t>(wrote.value());
    total += static_cast<int64_t>(wrote.value());
    if (wrote.value() < static_cast<size_t>(n)) {
      failure = base::Error("short write");
      break;
    }
  }
  ::close(fd);
  if (!failure.ok()) return failure.error();
  return total;
}

// Streams through one descriptor, opened on the first Read and held until destruction. Copying is
// ruled out because two copies would close the same descriptor.
class StreamReader final : public helpers::Reader {
 public:
  explicit StreamReader(LazyFileReader& r) : r_(r) {}
  ~StreamReader() override {
    if (fd_ >= 0) ::close(fd_);
  }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  base::Result<size_t> Read(std::span<char> buf) override {
    // The body may have been loaded since the last call; it is then served from memory at the same
    // position.
    if (r_.loaded_) return r_.Read(buf);
    if (fd_ < 0) {
      fd_ = ::open(r_.filename_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) {
        return base::Error(
            gofmt::Sprintf("failed to open %s to read content: %s", r_.filename_, sysError(errno)));
      }
    }
    size_t want = std::min<size_t>(buf.size(), 32768);
    for (;;) {
      ssize_t n = ::pread(fd_, buf.data(), want, r_.pos_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Error(sysError(errno));
      // pread gives 0 for an empty request as well as at the end of the file, so only a request
      // for at least one byte may report ErrEOF.
      if (n == 0) return want == 0 ? base::Result<size_t>(size_t{0}) : vfs::ErrEOF;
      r_.pos_ += n;
      return static_cast<size_t>(n);
    }
  }

 private:
  LazyFileReader& r_;
  int fd_ = -1;
};

std::unique_ptr<helpers::Reader> LazyFileReader::streamReader() {
  return std::make_unique<StreamReader>(*this);
}

}  // namespace vorn::source
