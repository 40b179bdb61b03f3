// Fuzzes format strings (layouts pass them to printf) against a fixed set of
// operands of every kind, and the float forms against arbitrary numbers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "gofmt/gofmt.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using value::Value;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  double d = 0;
  // Inputs under eight bytes leave d at 0. Any bit pattern can arrive here, NaN and the infinities
  // included, and memcpy reads it without needing data to be aligned.
  if (size >= sizeof d) std::memcpy(&d, data, sizeof d);
  // Built on the first input and copied for later ones, so between runs just the two floats made
  // from d differ.
  static const std::vector<Value> fixed = [] {
    value::MapEntries e;
    e.emplace(Value::string("k"), Value::anyList({Value::integer(1), Value()}));
    e.emplace(Value::string("z"), Value::float64(-2.5));
    return std::vector<Value>{Value::integer(42),
                              Value::string("h\xc3\xa9llo\n\xff"),
                              Value::anyMap(std::move(e)),
                              Value::int64(-7),
                              Value::uint64(~0ULL),
                              Value::boolean(true),
                              Value(),
                              Value::html("<b>"),
                              Value::stringList({"a", "b"}),
                              Value::duration(1500000000)};
  }();
  std::vector<Value> args = fixed;
  args.push_back(Value::float64(d));
  args.push_back(Value::floatOf(value::float32Type(), d));
  (void)gofmt::Sprintf(in, args);
  (void)gofmt::Sprint(std::span<const Value>(args).subspan(size % args.size()));
  // size picks the form, the float width and how many leading operands Sprint skips, so inputs of
  // different length reach different combinations.
  static constexpr char kForms[] = {'e', 'E', 'f', 'g', 'G', 'b', 'x', 'X'};
  // Gives -1 to 48: a byte of 57 becomes 57 % 50 - 1 = 6, and a byte of 0 asks for the shortest
  // form.
  const int prec = size > 8 ? static_cast<int>(data[8] % 50) - 1 : -1;
  (void)gofmt::FormatFloat(d, kForms[size % sizeof kForms], prec, size % 2 ? 32 : 64);
  (void)gofmt::Quote(in);
  (void)gofmt::QuoteToASCII(in);
  return 0;
}
