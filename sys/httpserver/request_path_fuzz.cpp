// Request targets as a client may send them: cleaning never fails to give a
// rooted path without ".." elements, and cleaning is idempotent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "httpserver/httpserver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view target(reinterpret_cast<const char*>(data), size);
  auto path = vorn::httpserver::CleanRequestPath(target);
  if (!path.ok()) return 0;
  const std::string& p = *path;
  if (p.empty() || p[0] != '/') std::abort();
  if (p.find('\0') != std::string::npos || p.find('\\') != std::string::npos) std::abort();
  if (p.find("/../") != std::string::npos || p.find("/./") != std::string::npos) std::abort();
  if (p.size() >= 3 && p.compare(p.size() - 3, 3, "/..") == 0) std::abort();
  if (vorn::httpserver::CleanRooted(p) != p) std::abort();
  return 0;
}
