// Fuzzes the time parsers: layouts and values, durations and TZif data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "gotime/gotime.h"
#include "gotime/internal.h"

using namespace vorn;

// The first byte picks one of four targets and the remaining bytes are its input. Parsed results
// are also formatted or looked up, so whatever a parser accepts must be usable afterwards too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // data[0] is read below, and size - 1 would wrap around at size 0.
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      // "layout\nvalue": parse, and format what was parsed with the layout.
      const size_t nl = in.find('\n');
      // Without a newline nl is npos, so the whole input becomes the layout and the value is
      // empty.
      const std::string_view layout = in.substr(0, nl);
      const std::string_view value = nl == std::string_view::npos ? "" : in.substr(nl + 1);
      auto t = gotime::Parse(layout, value);
      if (t.ok()) {
        (void)t->Format(layout);
        (void)t->String();
        (void)t->ISOWeek();
      }
      break;
    }
    case 1: {
      auto d = gotime::ParseDuration(in);
      if (d.ok()) (void)d->String();
      break;
    }
    case 2: {
      auto loc = gotime::internal::parseTZif("fuzz", in);
      if (loc.ok()) {
        // Both ends of the int64 range are looked up as well as ordinary instants.
        for (int64_t unix : {INT64_MIN, int64_t(-1e10), int64_t(0), int64_t(1e9), int64_t(4e9),
                             int64_t(1e11), INT64_MAX}) {
          (void)(*loc)->Lookup(unix);
        }
        (void)gotime::Date(2100, 7, 1, 12, 0, 0, 0, loc->get()).String();
      }
      break;
    }
    case 3: {
      // Arbitrary fields: Date, arithmetic and formatting must stay defined.
      int32_t f[8] = {};
      // A short input fills only the leading fields; the others stay 0.
      std::memcpy(f, in.data(), std::min(sizeof f, in.size()));
      // The remainder keeps the zone offset within 99999 seconds either way.
      const gotime::Time t = gotime::Date(f[0], f[1], f[2], f[3], f[4], f[5], f[6],
                                          gotime::FixedZone("F", f[7] % 100000));
      (void)t.Format(gotime::RFC3339Nano);
      (void)t.AddDate(f[7], f[6], f[5]).Round(gotime::Duration(f[4]));
      (void)t.Sub(gotime::Time()).String();
      (void)gotime::Unix(int64_t(f[0]) << 32 | uint32_t(f[1]), int64_t(f[2]) << 32).String();
      break;
    }
  }
  return 0;
}
