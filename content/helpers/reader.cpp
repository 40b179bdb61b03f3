#include "helpers/reader.h"

#include <algorithm>
#include <cstring>

namespace vorn::helpers {

base::Result<size_t> StringReader::Read(std::span<char> buf) {
  if (buf.empty()) return size_t{0};
  if (s_.empty()) return vfs::ErrEOF;
  const size_t n = std::min(buf.size(), s_.size());
  std::memcpy(buf.data(), s_.data(), n);
  s_.remove_prefix(n);
  return n;
}

size_t ReadFull(Reader& r, std::span<char> buf, base::Status* stop) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = r.Read(buf.subspan(got));
    if (!n.ok()) {
      if (stop) *stop = n.error();
      return got;
    }
    if (*n == 0) {
      // A reader that makes no progress would spin forever; treat it as the end.
      if (stop) *stop = vfs::ErrEOF;
      return got;
    }
    got += *n;
  }
  return got;
}

}  // namespace vorn::helpers
