// Renders arbitrary bytes as Mmark with every extension on (no include root:
// the fuzzer must not read files).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mmark/mmark.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mmark::Options options;
  options.extensions = 0xFFFFFFFFu;
  options.footnoteAnchorPrefix = "doc:";
  mmark::Render(std::string_view(reinterpret_cast<const char*>(data), size), options);
  return 0;
}
