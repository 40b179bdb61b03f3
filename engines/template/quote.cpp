/*
 * Turns Go-syntax literals back into their values and formats a rune in U+ notation. Both
 * unquoting functions check the outer quotes themselves, then call unquoteOne, which takes one
 * character or escape off the front of a view and reports either a rune or a raw byte. That
 * distinction decides how the result is written: raw bytes are appended singly, runes as UTF-8.
 * Bad syntax ends the whole call with nullopt, so no partial result reaches the caller. The
 * functions share no state.
 */
#include "template/quote.h"

#include <cstdio>

namespace vorn::gotmpl {

namespace {
// Gives -1 for anything that is not a hex digit, which the escape loop takes as bad syntax.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Surrogates D800 to DFFF are refused as well as values outside the Unicode range.
bool validRune(int r) { return r >= 0 && r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF); }

// One possibly escaped character of a quoted literal; advances s. `isByte`
// tells that the value is a raw byte (\x and octal escapes) rather than a rune.
bool unquoteOne(std::string_view& s, char quote, int* value, bool* isByte) {
  *isByte = false;
  // Reads s[0] unchecked, so callers must pass a non-empty view.
  unsigned char c = static_cast<unsigned char>(s[0]);
  // A bare closing quote cannot be content; it has to be written as an escape.
  if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) {
    return false;
  }
  if (c >= 0x80) {
    int w = 1;
    int r = decodeRune(s, &w);
    if (r == 0xFFFD && w == 1) {
      // Keep an invalid byte as it is.
      *value = c;
      *isByte = true;
    } else {
      *value = r;
    }
    s.remove_prefix(static_cast<size_t>(w));
    return true;
  }
  if (c != '\\') {
    *value = c;
    s.remove_prefix(1);
    return true;
  }
  // A lone backslash at the end has no escape letter to read.
  if (s.size() <= 1) {
    return false;
  }
  char e = s[1];
  // The backslash and letter are dropped before the rest is checked, so after a failure s may be
  // partly consumed and must not be used further.
  s.remove_prefix(2);
  switch (e) {
    case 'a':
      *value = '\a';
      return true;
    case 'b':
      *value = '\b';
      return true;
    case 'f':
      *value = '\f';
      return true;
    case 'n':
      *value = '\n';
      return true;
    case 'r':
      *value = '\r';
      return true;
    case 't':
      *value = '\t';
      return true;
    case 'v':
      *value = '\v';
      return true;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
      if (s.size() < n) {
        return false;
      }
      int v = 0;
      for (size_t i = 0; i < n; ++i) {
        int h = hexValue(s[i]);
        if (h < 0) {
          return false;
        }
        v = (v << 4) | h;
        // Checking on every digit also keeps v from overflowing: it is at most 0x10FFFF before a
        // shift, and eight digits could otherwise exceed an int.
        if (v > 0x10FFFF && e == 'U') {
          return false;
        }
      }
      s.remove_prefix(n);
      if (e == 'x') {
        *value = v;
        *isByte = true;
        return true;
      }
      if (!validRune(v)) {
        return false;
      }
      *value = v;
      return true;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      int v = e - '0';
      // Octal escapes need exactly three digits, the first of which is already in v. For \101, v
      // goes 1, 8, 65.
      if (s.size() < 2) {
        return false;
      }
      for (int i = 0; i < 2; ++i) {
        int d = s[static_cast<size_t>(i)] - '0';
        if (d < 0 || d > 7) {
          return false;
        }
        v = (v << 3) | d;
      }
      // Three octal digits can exceed a byte: \377 is 255 and passes, \400 is 256 and fails.
      if (v > 255) {
        return false;
      }
      s.remove_prefix(2);
      *value = v;
      *isByte = true;
      return true;
    }
    case '\\':
      *value = '\\';
      return true;
    case '\'':
    case '"':
      // Only the quote that encloses the literal may be escaped, so \' fails inside double quotes.
      if (e != quote) {
        return false;
      }
      *value = e;
      return true;
    default:
      return false;
  }
}
}  // namespace

std::string formatRuneU(int r) {
  std::string out = "U+";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(r < 0 ? 0xFFFD : r));
  out += buf;
  if (gofmt::IsPrint(static_cast<char32_t>(r))) {
    out += " '";
    appendRune(out, r);
    out += "'";
  }
  return out;
}

std::optional<std::string> unquoteGo(std::string_view lit) {
  // A single quote character would otherwise count as both its own opening and closing quote.
  if (lit.size() < 2) {
    return std::nullopt;
  }
  char quote = lit.front();
  if (lit.back() != quote) {
    return std::nullopt;
  }
  std::string_view in = lit.substr(1, lit.size() - 2);
  if (quote == '`') {
    if (in.find('`') != std::string_view::npos) {
      return std::nullopt;
    }
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
      // Raw strings have no escapes, but carriage returns are dropped from their value.
      if (c != '\r') {
        out += c;
      }
    }
    return out;
  }
  if (quote != '"' && quote != '\'') {
    return std::nullopt;
  }
  if (in.find('\n') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(in.size());
  while (!in.empty()) {
    int v = 0;
    bool isByte = false;
    if (!unquoteOne(in, quote, &v, &isByte)) {
      return std::nullopt;
    }
    if (isByte || v < 0x80) {
      out += static_cast<char>(v);
    } else {
      appendRune(out, v);
    }
    // Single quotes hold exactly one character, so anything left after the first is an error; the
    // empty case is refused after the loop.
    if (quote == '\'' && !in.empty()) {
      return std::nullopt;
    }
  }
  if (quote == '\'' && out.empty()) {
    return std::nullopt;
  }
  return out;
}

std::optional<int> unquoteCharLiteral(std::string_view lit) {
  if (lit.size() < 3 || lit.front() != '\'' || lit.back() != '\'') {
    return std::nullopt;
  }
  // The closing quote stays in the view so that the check below can tell it from an escaped one.
  // For a quote, backslash, quote sequence, unquoteOne consumes both remaining characters, nothing
  // is left, and the literal is refused.
  std::string_view in = lit.substr(1);
  int v = 0;
  bool isByte = false;
  if (!unquoteOne(in, '\'', &v, &isByte)) {
    return std::nullopt;
  }
  if (in != "'") {
    return std::nullopt;
  }
  return v;
}

}  // namespace vorn::gotmpl
