// Fuzzes the decoders of downloaded and local data documents: JSON into
// dynamic values, and CSV with a separator taken from the first byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codecs/codecs.h"
#include "tpl/data.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)codecs::DecodeJSON(in);
  if (!in.empty()) {
    auto records = tpl::parseCSV(in.substr(1), in.substr(0, 1));
    if (records.ok()) {
      // Every record has the first record's number of fields.
      const auto& v = records.value();
      for (size_t i = 1; i < v.len(); ++i) {
        if (v.index(i).len() != v.index(0).len()) __builtin_trap();
      }
    }
  }
  return 0;
}
