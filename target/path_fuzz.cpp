// Target paths come from front matter (url, slugs, aliases) and taxonomy
// terms. Whatever the bytes, an accepted path must land inside the publish
// directory.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "target/target.h"

namespace {

bool inside(const std::string& p) {
  if (p != "/pub" && !p.starts_with("/pub/")) return false;
  return p.find("/../") == std::string::npos && !p.ends_with("/..");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  static const target::PagePub pretty(false, "", "/pub");
  static const target::PagePub ugly(true, ".htm", "/pub");
  static const target::Filesystem file("/pub");
  static const target::HTMLRedirectAlias alias("/pub");
  for (const target::Output* out :
       {static_cast<const target::Output*>(&pretty), static_cast<const target::Output*>(&ugly),
        static_cast<const target::Output*>(&file)}) {
    auto r = out->Translate(in);
    if (r.ok() && !inside(*r)) std::abort();
  }
  auto a = alias.Translate(in);
  if (a.ok() && !inside(*a)) std::abort();
  return 0;
}
