// Feeds arbitrary bytes to the Ace compiler as a base file, an inner file and
// an include, split at the first two NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ace/ace.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  for (int k = 0; k < 2; ++k) {
    size_t nul = in.find('\0');
    parts[k] = in.substr(0, nul);
    in = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  }
  parts[2] = in;
  ace::Source source;
  source.base = {"base.ace", std::string(parts[0])};
  if (!parts[1].empty()) source.inner = {"inner.ace", std::string(parts[1])};
  std::string include(parts[2]);
  ace::Options options;
  options.maxOutputBytes = 1u << 20;
  // Half the runs name the blocks after an owner of their own, as the template store does.
  if (size % 2 == 1) options.owner = "fuzz/inner \"owner\".ace";
  options.readInclude = [&include](std::string_view name) -> base::Result<std::string> {
    if (name == "missing") return base::Error("no such file");
    return include;
  };
  auto out = ace::compile(source, options);
  if (out.ok()) {
    volatile size_t n = out->size();
    (void)n;
  }
  return 0;
}
