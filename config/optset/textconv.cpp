// Number, boolean and duration texts, and trimming.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/ascii.h"
#include "optset/internal.h"
#include "utf8/utf8.h"

namespace vorn::optset::internal {
namespace {

// Builds texts such as: ParseInt: parsing "abc": invalid syntax. Callers pass the full input, so a
// sign they removed still shows.
base::Error numError(std::string_view op, std::string_view text, std::string_view reason) {
  std::string msg(op);
  msg += ": parsing ";
  msg += gofmt::Quote(text);
  msg += ": ";
  msg += reason;
  return base::Error(std::move(msg));
}

// 99 is above the bases 8, 10 and 16 used here, so the single test against the base also rejects
// characters that are no digits.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// kRange means that the digits were all valid but the number does not fit in 64 bits.
enum class Scan { kOk, kSyntax, kRange };

// Reads the digits of an unsigned number (after any sign) in base 0 or 10;
// the result saturates at UINT64_MAX on overflow.
Scan scanUnsigned(std::string_view s, int base, uint64_t& out) {
  out = 0;
  if (s.empty()) return Scan::kSyntax;
  // Base 0 takes the base from the prefix: "0x1F" is 31, "010" is 8 and "10" is 10. A leading zero
  // means octal, so "08" is a syntax error.
  if (base == 0) {
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      if (s.size() < 3) return Scan::kSyntax;
      base = 16;
      s.remove_prefix(2);
    } else if (s[0] == '0') {
      base = 8;
    } else {
      base = 10;
    }
  }
  // All characters are checked before any arithmetic, so a text both too long and malformed is
  // reported as a syntax error, not as out of range.
  for (char c : s) {
    if (digitValue(c) >= base) return Scan::kSyntax;
  }
  bool overflow = false;
  for (char c : s) {
    auto d = static_cast<uint64_t>(digitValue(c));
    // Tests out * base + d against the maximum without computing it, since the product could wrap.
    // In base 10, after 1844674407370955161 a final 5 still fits and a 6 does not.
    if (out > (std::numeric_limits<uint64_t>::max() - d) / static_cast<uint64_t>(base)) {
      overflow = true;
      break;
    }
    out = out * static_cast<uint64_t>(base) + d;
  }
  if (overflow) {
    out = std::numeric_limits<uint64_t>::max();
    return Scan::kRange;
  }
  return Scan::kOk;
}

// Plain decimal floating-point syntax: digits with an optional fraction (at
// least one digit in all), then an optional exponent with at least one digit.
bool isDecimalFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Accepts "5." and ".5" but not a lone point.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  // Anything left over fails, which keeps out texts such as "0x1p3" that the C conversion would
  // accept.
  return i == s.size();
}

}  // namespace

// On a range error out holds the largest value of the width: "300" with 8 bits gives 255 and a
// failure. A sign is a syntax error, as it is no digit.
base::Status parseUint(std::string_view text, int base, int bits, uint64_t& out,
                       std::string_view op) {
  uint64_t v = 0;
  Scan scan = scanUnsigned(text, base, v);
  if (scan == Scan::kSyntax) {
    out = 0;
    return numError(op, text, "invalid syntax");
  }
  // Shifting a 64-bit value by 64 is undefined, hence the separate case.
  uint64_t maxVal = bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  if (scan == Scan::kRange || v > maxVal) {
    out = maxVal;
    return numError(op, text, "value out of range");
  }
  out = v;
  return base::OkStatus();
}

// Parses the magnitude without its sign and then applies the signed limits. bits must be from 1 to
// 64. On a range error out holds the nearest limit, on a syntax error 0.
base::Status parseInt(std::string_view text, int base, int bits, int64_t& out,
                      std::string_view op) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t un = 0;
  Scan scan = scanUnsigned(s, base, un);
  if (scan == Scan::kSyntax) {
    out = 0;
    return numError(op, text, "invalid syntax");
  }
  // The magnitude of the lowest value. For 8 bits it is 128, so a positive number must stay below
  // it while a negative one may equal it.
  uint64_t cutoff = uint64_t{1} << (bits - 1);
  if (!neg && (scan == Scan::kRange || un >= cutoff)) {
    out = static_cast<int64_t>(cutoff - 1);
    return numError(op, text, "value out of range");
  }
  if (neg && (scan == Scan::kRange || un > cutoff)) {
    // For 64 bits the cutoff does not fit in int64_t, so it cannot be cast and negated.
    out = bits >= 64 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(cutoff);
    return numError(op, text, "value out of range");
  }
  // Negating while still unsigned lets the lowest 64-bit value through without signed overflow.
  out = neg ? static_cast<int64_t>(0 - un) : static_cast<int64_t>(un);
  return base::OkStatus();
}

base::Status parseBool(std::string_view text, bool& out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue) {
    if (text == t) {
      out = true;
      return base::OkStatus();
    }
  }
  // Set before the search, so out is false both for a false word and for a text that matches
  // nothing.
  out = false;
  for (auto f : kFalse) {
    if (text == f) return base::OkStatus();
  }
  return numError("ParseBool", text, "invalid syntax");
}

base::Status parseFloat(std::string_view text, int bits, double& out) {
  std::string_view s = text;
  // Infinities and not-a-number, in any case; a sign only before an infinity.
  {
    std::string_view body = s;
    double sign = 1;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      sign = body[0] == '-' ? -1 : 1;
      body.remove_prefix(1);
    }
    if (base::EqualFoldAscii(body, "inf") || base::EqualFoldAscii(body, "infinity")) {
      out = sign * std::numeric_limits<double>::infinity();
      return base::OkStatus();
    }
    // Equal sizes mean that no sign was removed. "+nan" therefore goes on to the syntax check and
    // fails there.
    if (body.size() == s.size() && base::EqualFoldAscii(body, "nan")) {
      out = std::numeric_limits<double>::quiet_NaN();
      return base::OkStatus();
    }
  }
  if (!isDecimalFloat(s)) {
    out = 0;
    return numError("ParseFloat", text, "invalid syntax");
  }
  // The syntax is checked, so the C conversions see only plain decimal text.
  std::string copy(s);
  errno = 0;
  double v;
  // Narrow values are converted straight to float, which avoids rounding twice and makes "1e39"
  // overflow here although a double could hold it.
  if (bits == 32) {
    v = static_cast<double>(std::strtof(copy.c_str(), nullptr));
  } else {
    v = std::strtod(copy.c_str(), nullptr);
  }
  out = v;
  // Infinity by name returned earlier, so here it means overflow; out keeps the infinity. A number
  // too small to represent is accepted as whatever the conversion gives, possibly 0.
  if (std::isinf(v)) return numError("ParseFloat", text, "value out of range");
  return base::OkStatus();
}

// Takes the shortest digits that read back to the same value and lays them out either plainly or
// with an exponent.
std::string formatFloat(double value, int bits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  std::to_chars_result res;
  // Without the cast, 0.1 held as a float would print the many digits of its double value.
  if (bits == 32) {
    res = std::to_chars(buf, buf + sizeof buf, static_cast<float>(value),
                        std::chars_format::scientific);
  } else {
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  }
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  // sci looks like "-1.2345e+08": split it into sign, digits and exponent.
  bool neg = !sci.empty() && sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  // from_chars accepts a minus but not a plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);

  std::string out;
  if (neg) out += '-';
  // Exponents from -4 to 5 are written plainly: 123456 stays as it is, 1234567 becomes
  // 1.234567e+06 and 0.00001 becomes 1e-05.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    // The exponent has at least two digits.
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  int dp = exp + 1;  // digits before the decimal point
  // For 0.00123 the digits are 123 and exp is -3, so dp is -2 and two zeros follow the point.
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dp), '0');
    out += digits;
    return out;
  }
  auto udp = static_cast<size_t>(dp);
  // A whole number may have fewer digits than places: 1500 has digits 15 and dp 4, so two zeros
  // are added.
  if (digits.size() <= udp) {
    out += digits;
    out.append(udp - digits.size(), '0');
  } else {
    out.append(digits, 0, udp);
    out += '.';
    out.append(digits, udp, std::string::npos);
  }
  return out;
}

namespace {

constexpr uint64_t kNanosecond = 1;
constexpr uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;

// Matches the whole unit text, case included. Of the three spellings for microseconds,
// formatDuration writes the one starting with \xC2.
bool durationUnit(std::string_view u, uint64_t& unit) {
  static const struct {
    std::string_view name;
    uint64_t unit;
  } kUnits[] = {
      {"ns", kNanosecond},
      {"us", kMicrosecond},
      {"\xC2\xB5s", kMicrosecond},
      {"\xCE\xBCs", kMicrosecond},
      {"ms", kMillisecond},
      {"s", kSecond},
      {"m", kMinute},
      {"h", kHour},
  };
  for (const auto& e : kUnits) {
    if (e.name == u) {
      unit = e.unit;
      return true;
    }
  }
  return false;
}

base::Error invalidDuration(std::string_view orig) {
  return base::Error("invalid duration " + gofmt::Quote(orig));
}

}  // namespace

// Adds up number and unit pairs, as in "1h30m" or "1.5s", after one optional sign for the whole
// text. The result is stored only at the end, so it is 0 after a failure.
base::Status parseDuration(std::string_view text, int64_t& outNanoseconds) {
  outNanoseconds = 0;
  const std::string_view orig = text;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit, and it is what formatDuration writes for it.
  if (s == "0") return base::OkStatus();
  if (s.empty()) return invalidDuration(orig);
  // 2^63 is the magnitude of the lowest int64_t, one more than the highest. The sign decides at
  // the end whether that last step is allowed.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t total = 0;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalidDuration(orig);
    // The whole part.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      if (v > (kLimit - 1) / 10) return invalidDuration(orig);
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit - 1) return invalidDuration(orig);
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // The fraction: digits beyond what fits in 64 bits are dropped.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && isDigit(s[j]); ++j) {
        // Surplus digits are still consumed, as they would otherwise be taken for the start of the
        // next number.
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit - 1) {
          overflow = true;
          continue;
        }
        f = y;
        // Grows only with digits that were kept, so f / scale remains the fraction.
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return invalidDuration(orig);
    // The unit runs up to the next digit or point, so in "1h30m" it is "h" and the loop goes on
    // with "30m".
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !isDigit(s[u])) ++u;
    if (u == 0) return base::Error("missing unit in duration " + gofmt::Quote(orig));
    std::string_view unitText = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit = 0;
    if (!durationUnit(unitText, unit)) {
      return base::Error("unknown unit " + gofmt::Quote(unitText) + " in duration " +
                         gofmt::Quote(orig));
    }
    // Dividing the limit avoids a product that could wrap.
    if (v > kLimit / unit) return invalidDuration(orig);
    v *= unit;
    if (f > 0) {
      // For "1.5s", f is 5 and scale 10, which adds 5 * (1000000000 / 10) = 500000000. Anything
      // below a nanosecond is cut off.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalidDuration(orig);
    }
    total += v;
    if (total > kLimit) return invalidDuration(orig);
  }
  if (neg) {
    outNanoseconds = static_cast<int64_t>(0 - total);
    return base::OkStatus();
  }
  if (total > kLimit - 1) return invalidDuration(orig);
  outNanoseconds = static_cast<int64_t>(total);
  return base::OkStatus();
}

namespace {

// Writes the lowest `prec` decimal digits of v as a fraction (trailing zeros
// and a bare point left out) in front of `tail`, and returns v / 10^prec.
uint64_t prependFraction(std::string& tail, uint64_t v, int prec) {
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = static_cast<char>('0' + v % 10);
    // Digits come from the right, and none is kept until the first that is not zero. With prec 6,
    // 1050000 gives ".05" and returns 1.
    print = print || digit != '0';
    if (print) frac.insert(frac.begin(), digit);
    v /= 10;
  }
  if (print) tail.insert(0, "." + frac);
  return v;
}

}  // namespace

std::string formatDuration(int64_t nanoseconds) {
  if (nanoseconds == 0) return "0";
  bool neg = nanoseconds < 0;
  // Negating as unsigned also works for the lowest value, whose magnitude has no int64_t form.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(nanoseconds) : static_cast<uint64_t>(nanoseconds);
  std::string out;
  if (u < kSecond) {
    // Below one second the smaller units keep the number short: 1.5ms.
    int prec;
    std::string unit;
    if (u < kMicrosecond) {
      prec = 0;
      unit = "ns";
    } else if (u < kMillisecond) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    out = unit;
    // The text is built from the right: unit, fraction, then the whole part. 1500000 becomes
    // "1.5ms".
    u = prependFraction(out, u, prec);
    out.insert(0, std::to_string(u));
  } else {
    out = "s";
    u = prependFraction(out, u, 9);
    // 3723500000000 leaves 3723 whole seconds after the fraction: "3.5s", then "2m", then "1h",
    // giving "1h2m3.5s".
    out.insert(0, std::to_string(u % 60));
    u /= 60;
    // Leading zero parts are left out but inner ones stay, so an hour is "1h0m0s". Hours are not
    // split into days.
    if (u > 0) {
      out.insert(0, std::to_string(u % 60) + "m");
      u /= 60;
      if (u > 0) out.insert(0, std::to_string(u) + "h");
    }
  }
  if (neg) out.insert(0, "-");
  return out;
}

// Returns a view into the caller's text, so it is valid only as long as that text is.
std::string_view trimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    // Steps by whole characters, not bytes, so that a space of several bytes is recognised and
    // removed as one.
    size_t n = utf8::decodeRune(text, begin, cp);
    if (!utf8::isSpace(cp)) break;
    begin += n;
  }
  text.remove_prefix(begin);
  // A text of nothing but spaces is already empty here.
  while (!text.empty()) {
    char32_t cp;
    size_t n = utf8::decodeLastRune(text, cp);
    if (!utf8::isSpace(cp)) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace vorn::optset::internal
