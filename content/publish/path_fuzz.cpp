// Target paths come from front matter (url, slugs, aliases) and taxonomy
// terms. Whatever the bytes, an accepted path must land inside the publish
// directory.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "publish/publish.h"

using namespace vorn;

namespace {

bool inside(const std::string& p) {
  if (p != "/pub" && !p.starts_with("/pub/")) return false;
  return p.find("/../") == std::string::npos && !p.ends_with("/..");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  static const publish::PagePub pretty(false, "", "/pub");
  static const publish::PagePub ugly(true, ".htm", "/pub");
  static const publish::Filesystem file("/pub");
  static const publish::HTMLRedirectAlias alias("/pub");
  for (const publish::Output* out :
       {static_cast<const publish::Output*>(&pretty), static_cast<const publish::Output*>(&ugly),
        static_cast<const publish::Output*>(&file)}) {
    auto r = out->Translate(in);
    if (r.ok() && !inside(*r)) std::abort();
  }
  auto a = alias.Translate(in);
  if (a.ok() && !inside(*a)) std::abort();
  return 0;
}
