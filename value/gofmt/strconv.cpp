// Text conversions: quoting and floating-point forms.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <utf8proc.h>

#include "gofmt/gofmt.h"
#include "gofmt/internal.h"

namespace vorn::gofmt {

namespace internal {

// Turns text and numbers into printable literals: quoted strings and runes with escapes, and
// floats in decimal, hexadecimal or raw mantissa form. Quoting decodes UTF-8 rune by rune and lets
// IsPrint decide between copying and escaping; a byte that does not decode stays visible as a hex
// escape. Decimal floats go through two stages: decimalOf extracts digits and a point position,
// then appendE or appendF lays them out. FormatFloat picks the route from the format letter, after
// dealing with NaN and infinities, which the later stages do not expect.
bool validRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

// Bytes below 0x80 are counted without decoding; for the rest, the size reported by decodeRune
// sets the stride, so it must be at least 1 for the loop to end.
size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t size = 1;
    decodeRune(s, i, &size);
    i += size;
  }
  return n;
}

}  // namespace internal

using internal::decodeRune;
using internal::kRuneError;

// ASCII is settled by range, so the space U+0020 counts as printable. Beyond ASCII the Unicode
// category decides, and separators are not listed: U+00A0 is therefore unprintable and gets
// escaped when quoted.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (!internal::validRune(r)) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Writes the low `digits` hex digits of v, highest nibble first and zero padded: 0x7F with prefix
// x and 2 digits gives \x7f.
void appendHexEscape(std::string& out, char prefix, uint32_t v, int digits) {
  out.push_back('\\');
  out.push_back(prefix);
  for (int s = (digits - 1) * 4; s >= 0; s -= 4) out.push_back(kLowerHex[(v >> s) & 0xF]);
}

// Order matters: the quote and backslash are themselves printable, so they must be caught before
// the IsPrint test. Only the active quote is escaped, so an apostrophe passes unchanged inside
// double quotes.
void appendEscapedRune(std::string& out, char32_t r, char quote, bool asciiOnly) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (asciiOnly ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
    internal::appendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    appendHexEscape(out, 'x', r, 2);
  } else if (!internal::validRune(r)) {
    appendHexEscape(out, 'u', 0xFFFD, 4);
  } else if (r < 0x10000) {
    appendHexEscape(out, 'u', r, 4);
  } else {
    appendHexEscape(out, 'U', r, 8);
  }
}

std::string quoteWith(std::string_view s, char quote, bool asciiOnly) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back(quote);
  for (size_t i = 0; i < s.size();) {
    size_t size = 1;
    char32_t r = decodeRune(s, i, &size);
    // The size tells a bad byte from a genuine U+FFFD in the text, which takes three bytes and is
    // handled as an ordinary rune.
    if (size == 1 && r == kRuneError) {
      // A byte that is not UTF-8.
      appendHexEscape(out, 'x', static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    appendEscapedRune(out, r, quote, asciiOnly);
    i += size;
  }
  out.push_back(quote);
  return out;
}

std::string quoteRuneWith(char32_t r, bool asciiOnly) {
  if (!internal::validRune(r)) r = kRuneError;
  std::string out = "'";
  appendEscapedRune(out, r, '\'', asciiOnly);
  out.push_back('\'');
  return out;
}

}  // namespace

std::string Quote(std::string_view s) { return quoteWith(s, '"', false); }
std::string QuoteToASCII(std::string_view s) { return quoteWith(s, '"', true); }
std::string QuoteRune(char32_t r) { return quoteRuneWith(r, false); }
std::string QuoteRuneToASCII(char32_t r) { return quoteRuneWith(r, true); }

// True when s can stand between backquotes as it is, since nothing can be escaped there. Tab is
// the one control character accepted; a newline, a backquote, DEL, a byte order mark or malformed
// UTF-8 gives false, and an empty string gives true.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t size = 1;
    char32_t r = decodeRune(s, i, &size);
    i += size;
    if (size > 1) {
      if (r == 0xFEFF) return false;
      continue;
    }
    if (r == kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Floating point

namespace {

// Decimal digits of a number: digits[0..] with the decimal point after
// `dp` of them (dp may be <= 0 or > digits.size()).
struct Decimal {
  bool neg = false;
  std::string digits;
  // May be negative: 0.05 is digits "5" with dp -1, and 1200 is digits "12" with dp 4.
  int dp = 0;
};

// The digits of v: the shortest that read back (prec < 0), or `prec`
// significant digits correctly rounded, trailing zeros dropped.
Decimal decimalOf(double v, int prec, int bitSize) {
  char buf[64];
  std::to_chars_result r;
  if (prec < 0) {
    // The shortest digits depend on the type: as a float 0.1 needs just "1", while the same value
    // widened to double needs many more digits to read back.
    r = bitSize == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                      std::chars_format::scientific)
                      : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  } else {
    if (prec > 40) prec = 40;
    // to_chars counts digits after the point, whereas prec counts significant ones, hence the
    // minus one. 1234.5 with prec 3 gives 1.23e+03, which becomes digits "123" and dp 4.
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific,
                      prec > 0 ? prec - 1 : 0);
  }
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  Decimal d;
  size_t i = 0;
  if (!s.empty() && s[0] == '-') {
    d.neg = true;
    i = 1;
  }
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] != '.') d.digits.push_back(s[i]);
  }
  int exp = 0;
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
  if (i < s.size()) std::from_chars(s.data() + i + 1 + (s[i + 1] == '+'), s.data() + s.size(), exp);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  d.dp = exp + 1;
  if (d.digits == "0") d.dp = 1;
  return d;
}

// Lays out one digit, then prec more, putting back as zeros what decimalOf dropped: digits "15",
// dp 1, prec 3 gives 1.500e+00. It does not round, so the digits must already be cut to the wanted
// precision.
void appendE(std::string& out, const Decimal& d, int prec, char e) {
  if (d.neg) out.push_back('-');
  out.push_back(d.digits.empty() ? '0' : d.digits[0]);
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      out.push_back(static_cast<size_t>(i) < d.digits.size() ? d.digits[i] : '0');
    }
  }
  out.push_back(e);
  int exp = d.digits == "0" ? 0 : d.dp - 1;
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) out.push_back('0');
  out += std::to_string(exp);
}

// Positional layout without rounding; prec is the number of decimals. Integer places past the
// stored digits are filled with zeros, so "12" with dp 4 prints 1200.
void appendF(std::string& out, const Decimal& d, int prec) {
  if (d.neg) out.push_back('-');
  const int nd = static_cast<int>(d.digits.size());
  if (d.dp > 0) {
    for (int i = 0; i < d.dp; ++i) out.push_back(i < nd ? d.digits[i] : '0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 0; i < prec; ++i) {
      // A negative j is a zero between the point and the first digit. For digits "5" and dp -1, j
      // runs -1, 0 and prints 0.05.
      const int j = d.dp + i;
      out.push_back(j >= 0 && j < nd ? d.digits[j] : '0');
    }
  }
}

std::string formatHex(double v, char fmt, int prec, int bitSize) {
  char buf[128];
  if (bitSize == 32) v = static_cast<float>(v);
  if (prec < 0) {
    std::snprintf(buf, sizeof buf, fmt == 'X' ? "%A" : "%a", v);
  } else {
    if (prec > 40) prec = 40;
    std::snprintf(buf, sizeof buf, fmt == 'X' ? "%.*A" : "%.*a", prec, v);
  }
  // The exponent gets at least two digits: 0x1.8p+01.
  std::string_view s(buf);
  const size_t p = s.find_first_of("pP");
  std::string out(s.substr(0, p == std::string_view::npos ? s.size() : p + 2));
  // p + 2 is just past the exponent's sign, so a length of p + 3 means a single exponent digit,
  // which needs the zero in front.
  if (p != std::string_view::npos && s.size() == p + 3) out.push_back('0');
  if (p != std::string_view::npos && s.size() > p + 2) out.append(s.substr(p + 2));
  return out;
}

std::string formatBinary(double v, int bitSize) {
  std::string out;
  uint64_t mant = 0;
  int exp = 0;
  bool neg = false;
  if (bitSize == 32) {
    float f = static_cast<float>(v);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    neg = bits >> 31;
    exp = static_cast<int>((bits >> 23) & 0xFF);
    mant = bits & ((1u << 23) - 1);
    // A stored exponent of zero marks zero and subnormals: they have no implicit leading bit and
    // share the scale of stored exponent 1.
    if (exp == 0) {
      exp = 1;
    } else {
      mant |= 1u << 23;
    }
    // Removes the bias, then another 23 because the mantissa is written as a whole number rather
    // than a fraction.
    exp += -127 - 23;
  } else {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    neg = bits >> 63;
    exp = static_cast<int>((bits >> 52) & 0x7FF);
    mant = bits & ((uint64_t(1) << 52) - 1);
    if (exp == 0) {
      exp = 1;
    } else {
      mant |= uint64_t(1) << 52;
    }
    exp += -1023 - 52;
  }
  if (neg) out.push_back('-');
  out += std::to_string(mant);
  out.push_back('p');
  if (exp >= 0) out.push_back('+');
  out += std::to_string(exp);
  return out;
}

}  // namespace

std::string FormatFloat(double v, char fmt, int prec, int bitSize) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Narrowing first makes the fixed-precision forms show the float's value too: 0.1 with 10
  // decimals prints 0.1000000015.
  if (bitSize == 32) v = static_cast<float>(v);
  std::string out;
  switch (fmt) {
    case 'b':
      return formatBinary(v, bitSize);
    case 'x':
    case 'X':
      return formatHex(v, fmt, prec, bitSize);
    case 'f':
    case 'F':
      if (prec >= 0) {
        // Room for the longest result: a sign, 309 integer digits, the point and 60 decimals make
        // 371 characters.
        char buf[400];
        if (prec > 60) prec = 60;
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, prec);
        return std::string(buf, r.ptr);
      } else {
        const Decimal d = decimalOf(v, -1, bitSize);
        const int nd = static_cast<int>(d.digits.size());
        // Just enough decimals to show the remaining digits: 1234.5 has five digits and dp 4, so
        // one decimal.
        appendF(out, d, std::max(nd - d.dp, 0));
        if (d.digits == "0") {
          out.clear();
          if (d.neg) out.push_back('-');
          out.push_back('0');
        }
        return out;
      }
    case 'e':
    case 'E':
      if (prec >= 0) {
        // One digit stands before the point, so prec decimals need prec + 1 significant digits.
        const Decimal d = decimalOf(v, prec + 1, bitSize);
        appendE(out, d, prec, fmt);
      } else {
        const Decimal d = decimalOf(v, -1, bitSize);
        appendE(out, d, static_cast<int>(d.digits.size()) - 1, fmt);
      }
      return out;
    case 'g':
    case 'G': {
      const bool shortest = prec < 0;
      if (prec == 0) prec = 1;
      const Decimal d = decimalOf(v, shortest ? -1 : prec, bitSize);
      // Zero counts as having no digits, which gives exponent -1 below and so the positional form.
      const int nd = d.digits == "0" ? 0 : static_cast<int>(d.digits.size());
      const int dp = d.digits == "0" ? 0 : d.dp;
      if (shortest) prec = nd;
      int eprec = prec;
      if (eprec > nd && nd >= dp) eprec = nd;
      // In shortest form the switch to an exponent comes at 1e+06, however many digits there are:
      // 100000 stays positional.
      if (shortest) eprec = 6;
      const int exp = dp - 1;
      if (exp < -4 || exp >= eprec) {
        if (prec > nd) prec = nd;
        appendE(out, d, std::max(prec - 1, 0), fmt == 'g' ? 'e' : 'E');
        return out;
      }
      // Drops padding zeros: 1.5 at prec 6 has two digits and dp 1, so one decimal is printed.
      if (prec > dp) prec = nd;
      appendF(out, d, std::max(prec - dp, 0));
      return out;
    }
    default:
      return std::string("%") + fmt;
  }
}

}  // namespace vorn::gofmt
