// Feeds arbitrary bytes to the Amber compiler. The input is split at NUL
// bytes: the first piece is the page, the others are the files a.amber,
// b.amber, ... that it may import or extend.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "amber/amber.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces;
  while (pieces.size() < 4) {
    size_t nul = in.find('\0');
    pieces.push_back(in.substr(0, nul));
    if (nul == std::string_view::npos) break;
    in = in.substr(nul + 1);
  }
  amber::Options options;
  options.prettyPrint = (size & 1) == 0;
  options.maxOutputBytes = 1u << 20;
  options.readFile = [&pieces](std::string_view path) -> base::Result<std::string> {
    if (path.size() == 7 && path.substr(1) == ".amber") {
      size_t k = static_cast<size_t>(path[0] - 'a') + 1;
      if (k >= 1 && k < pieces.size()) return std::string(pieces[k]);
    }
    return base::Error("no such file");
  };
  amber::Compiler compiler(options);
  if (compiler.parseData("page.amber", pieces[0]).ok()) {
    auto out = compiler.compile();
    if (out.ok()) {
      volatile size_t n = out->size();
      (void)n;
    }
  }
  return 0;
}
