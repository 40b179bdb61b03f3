// Minifying never fails and minifying twice changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cssmin/cssmin.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string once = cssmin::Minify(in);
  // Every blank written stands for at least one input byte, so the output can only shrink or stay
  // equal.
  if (once.size() > in.size()) std::abort();
  std::string twice = cssmin::Minify(once);
  // Aborting makes the fuzzer report this input as a crash.
  if (twice != once) std::abort();
  return 0;
}
