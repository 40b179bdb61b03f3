// Arbitrary bytes through the properties reader and the configuration decoders.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "confreg/confreg.h"

using namespace vorn;

// The fuzzer calls this once per input and results are discarded, so what counts is a crash or
// hang; the input's length picks the decoder, 5 bytes giving "yaml".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)confreg::readProperties(in).ok();
  (void)confreg::parseSizeInBytes(in);
  static const char* types[] = {"toml", "yaml", "json", "properties"};
  confreg::Confreg r;
  r.SetConfigType(types[size % 4]);
  (void)r.ReadConfig(in);
  (void)r.GetString("a.b.c");
  return 0;
}
