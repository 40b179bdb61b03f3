// Request targets from the network must never reach a file outside the
// served root.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vfs/httpfs.h"
#include "vfs/memmapfs.h"

using namespace vorn;

namespace {

// One file inside the served directory and two outside it. /srv/sitex begins with the root's own
// characters, so a prefix test that ignored the closing slash would accept it.
struct Setup {
  Setup() {
    (void)vfs::WriteFile(*fs, "/srv/site/index.html", "inside");
    (void)vfs::WriteFile(*fs, "/srv/secret", "SECRET");
    (void)vfs::WriteFile(*fs, "/srv/sitex", "SECRET");
  }
  // Must stay ahead of dir, whose initializer reads it; both exist before the constructor body
  // writes the files.
  std::shared_ptr<vfs::MemMapFs> fs = std::make_shared<vfs::MemMapFs>();
  vfs::HttpDir dir = vfs::HttpFs(fs).Dir("/srv/site");
};

// The prefix is ten characters with its slash: /srv/sitex differs at the tenth and is rejected.
bool insideRoot(std::string_view path) {
  return path == "/srv/site" || path.substr(0, 10) == "/srv/site/";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  std::string_view target(reinterpret_cast<const char*>(data), size);
  auto resolved = setup.dir.ResolveRequest(target);
  if (resolved.ok() && !insideRoot(*resolved)) std::abort();
  // Both ways of opening get the same bytes; a refused open is a fine outcome, only the secret
  // text aborts.
  for (int i = 0; i < 2; ++i) {
    auto f = i == 0 ? setup.dir.Open(target) : setup.dir.OpenRequest(target);
    if (!f.ok()) continue;
    auto body = vfs::ReadAll(**f);
    if (body.ok() && *body == "SECRET") std::abort();
  }
  return 0;
}
