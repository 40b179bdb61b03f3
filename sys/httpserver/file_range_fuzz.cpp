// Range and date headers as a client may send them, on files held whole and
// read in pieces: the answer is always one a file server may give, and a
// partial answer holds exactly the bytes its Content-Range names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "httpserver/httpserver.h"

using namespace vorn::httpserver;

// Turns one fuzz input into a single GET passed straight to a FileServer handler, with no Router
// or socket involved. Byte 0 sets the file size (0 to 255), the low bit of byte 1 chooses readAt
// over content, and the rest supplies header values split at newlines. The body is then gathered
// from res.body or res.stream and checked against the status; a broken expectation aborts, which
// libFuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t fileSize = static_cast<unsigned char>(in[0]);
  const bool streamed = (in[1] & 1) != 0;
  in.remove_prefix(2);
  std::string file(fileSize, '\0');
  // Letters repeat every 26 bytes, so a slice from a wrong offset differs unless it is off by a
  // multiple of 26.
  for (size_t i = 0; i < fileSize; ++i) file[i] = static_cast<char>('a' + i % 26);

  Request req;
  req.method = "GET";
  req.target = req.path = "/f.bin";
  static const char* kNames[] = {"Range", "If-Range", "If-Modified-Since"};
  for (const char* name : kNames) {
    size_t nl = in.find('\n');
    req.headers.emplace_back(name, std::string(in.substr(0, nl)));
    // Without a newline the remainder is this header's value and later names are not sent; an
    // empty line sends an empty value.
    if (nl == std::string_view::npos) break;
    in.remove_prefix(nl + 1);
  }

  Handler h = FileServer([&](const std::string& path) -> vorn::base::Result<FileEntry> {
    if (path != "/f.bin") return vorn::base::Error("missing", vorn::base::kNotExist);
    FileEntry e;
    e.modTime = std::chrono::system_clock::from_time_t(784111777);
    if (!streamed) {
      e.content = file;
      return e;
    }
    e.size = static_cast<int64_t>(file.size());
    e.readAt = [&file](std::span<char> buf, int64_t off) -> vorn::base::Result<size_t> {
      // An offset equal to the size is allowed and reads 0 bytes, the end of the file.
      if (off < 0 || static_cast<size_t>(off) > file.size()) std::abort();
      size_t n = std::min(buf.size(), file.size() - static_cast<size_t>(off));
      file.copy(buf.data(), n, static_cast<size_t>(off));
      return n;
    };
    return e;
  });
  Response res;
  h(req, res);

  std::string body = res.body;
  if (res.stream) {
    if (res.streamOffset < 0 || res.streamSize < 0 ||
        static_cast<size_t>(res.streamOffset + res.streamSize) > file.size()) {
      std::abort();
    }
    body.assign(static_cast<size_t>(res.streamSize), '\0');
    auto n = res.stream(std::span<char>(body.data(), body.size()), res.streamOffset);
    // One call must fill the body, as readAt above returns everything asked for up to the end.
    if (!n.ok() || *n != body.size()) std::abort();
  }
  std::string range;
  for (const auto& [k, v] : res.headers) {
    if (k == "Content-Range") range = v;
  }
  switch (res.status) {
    case 200:
      if (body != file) std::abort();
      break;
    case 304:
      if (!body.empty()) std::abort();
      break;
    case 416:
      if (range != "bytes */" + std::to_string(file.size())) std::abort();
      break;
    case 206: {
      unsigned long long first = 0, last = 0, total = 0;
      if (std::sscanf(range.c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) != 3)
        std::abort();
      if (total != file.size() || first > last || last >= total) std::abort();
      // The last position is inclusive: 2-5/10 means substr(2, 4), "cdef".
      if (body != file.substr(first, last - first + 1)) std::abort();
      break;
    }
    default:
      std::abort();
  }
  return 0;
}
