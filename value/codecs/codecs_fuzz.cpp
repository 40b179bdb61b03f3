// Arbitrary bytes through the TOML, YAML, JSON and CSV decoders, and decoded
// values back through the encoders.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codecs/codecs.h"
#include "codecs/csv.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  codecs::Decoded d;
  switch (data[0] % 4) {
    case 0: {
      d = codecs::DecodeTOML(in);
      // The quick path for plain documents and the general reader agree.
      codecs::Decoded general = codecs::detail::DecodeTOMLGeneral(in);
      if (d.status.ok() != general.status.ok()) __builtin_trap();
      if (d.status.ok() && !value::deepEqual(d.value, general.value)) __builtin_trap();
      break;
    }
    case 1:
      d = codecs::DecodeYAML(in);
      break;
    case 2:
      d = codecs::DecodeJSON(in);
      break;
    default: {
      auto records = codecs::DecodeCSV(in, static_cast<char>(data[0] >> 2));
      if (records.ok()) {
        // Every record has the first record's number of fields.
        for (const auto& r : *records) {
          if (r.size() != records->front().size()) __builtin_trap();
        }
      }
      return 0;
    }
  }
  if (d.status.ok()) {
    (void)codecs::EncodeJSON(d.value, "  ");
    (void)codecs::EncodeYAML(d.value);
    (void)codecs::EncodeTOML(d.value);
  }
  return 0;
}
