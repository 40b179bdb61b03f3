// Fuzzes the URL parser, serialiser and normaliser and the URL rules built
// on them. A URL that parses must parse again from its own text form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "helpers/url.h"
#include "helpers/urlparse.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto u = helpers::ParseURL(in);
  if (u.ok()) {
    const std::string text = u->String();
    auto again = helpers::ParseURL(text);
    if (!again.ok()) std::abort();
    (void)u->Path();
  }
  (void)helpers::NormalizeURLString(in, helpers::kNormalizeSafe | helpers::kRemoveDotSegments |
                                            helpers::kRemoveDuplicateSlashes |
                                            helpers::kAddTrailingSlash);
  (void)helpers::SanitizeURL(in);
  (void)helpers::SanitizeURLKeepTrailingSlash(in);
  (void)helpers::URLize(in);
  (void)helpers::URLPrep(false, in);
  (void)helpers::URLPrep(true, in);
  const size_t cut = in.find('\n');
  if (cut != std::string_view::npos) {
    (void)helpers::MakePermalink(in.substr(0, cut), in.substr(cut + 1));
    (void)helpers::AddContextRoot(in.substr(0, cut), in.substr(cut + 1));
  }
  return 0;
}
