// Byte streams for the stream and file helpers (ReaderToBytes, WriteToDisk,
// FileContains...). A Reader gives bytes until it is exhausted; the end is
// vfs::ErrEOF (kind vfs::kEOF) with nothing read, as vfs::File::Read does.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "vfs/vfs.h"

namespace vorn::helpers {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes. A short count is not an error; the end of
  // the stream is vfs::ErrEOF with nothing read.
  virtual base::Result<size_t> Read(std::span<char> buf) = 0;
};

// Reads from bytes the caller keeps alive.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string_view s) : s_(s) {}
  base::Result<size_t> Read(std::span<char> buf) override;
  // What remains, all at once; the reader is at its end afterwards.
  std::string_view Take() { return std::exchange(s_, std::string_view()); }

 private:
  std::string_view s_;
};

// Reads from an open file the caller owns.
class FileReader final : public Reader {
 public:
  explicit FileReader(vfs::File& f) : f_(f) {}
  base::Result<size_t> Read(std::span<char> buf) override { return f_.Read(buf); }

 private:
  vfs::File& f_;
};

// Fills buf as far as the stream allows (stops early only at the end or on
// an error). Returns the count and the error that stopped it, if any
// (vfs::ErrEOF at the end).
size_t ReadFull(Reader& r, std::span<char> buf, base::Status* stop);

}  // namespace vorn::helpers
