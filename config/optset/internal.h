// Text conversions behind the value types: numbers, booleans, durations,
// quoting, the first record of a comma-separated text. Not part of the API.
//
// Every parse function writes its fallback into `out` also on failure (0 for
// bad syntax, the nearest limit for an out-of-range number, an infinity for an
// out-of-range float), because a failed Set still stores it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "gofmt/gofmt.h"

namespace vorn::optset::internal {

// A signed integer with optional sign. `base` 0 reads the prefixes "0x"/"0X"
// (hexadecimal) and "0" (octal), else decimal; `base` 10 is decimal only.
// `bits` is the width of the target (8 to 64). Errors read
// `<op>: parsing "<text>": invalid syntax` or `...: value out of range`.
base::Status parseInt(std::string_view text, int base, int bits, int64_t& out,
                      std::string_view op = "ParseInt");
// An unsigned integer, no sign allowed; otherwise as parseInt.
base::Status parseUint(std::string_view text, int base, int bits, uint64_t& out,
                       std::string_view op = "ParseUint");
// "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F", "FALSE", "false", "False".
base::Status parseBool(std::string_view text, bool& out);
// Decimal floating point (optional sign, digits, fraction, exponent) or inf,
// infinity, nan in any case; `bits` 32 rounds to the nearest float.
base::Status parseFloat(std::string_view text, int bits, double& out);
// The shortest text that reads back as the same value; exponent form when the
// decimal exponent is below -4 or at least 6 ("1e+06", "1.5e-05").
std::string formatFloat(double value, int bits);

// A duration: optional sign, then numbers with optional fractions, each with
// a unit ns, us, µs, μs, ms, s, m, h; "0" alone is zero.
base::Status parseDuration(std::string_view text, int64_t& outNanoseconds);
// "1h2m3.5s", "1.5ms", "750µs", "-3ns"; zero is "0".
std::string formatDuration(int64_t nanoseconds);

// The text without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view text);

}  // namespace vorn::optset::internal
