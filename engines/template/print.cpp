// Printing values the way the print functions show them (the platform's Go
// formatter), the escaping built-ins, and function values for function maps.
#include <cstdio>

#include "gofmt/gofmt.h"
#include "template/quote.h"
#include "template/template.h"

namespace vorn::gotmpl {

using value::Value;

// The value is wrapped in place as a one-element span, so the formatter gets the caller's object
// without a temporary array.
void appendValue(std::string& out, const value::Value& v) {
  gofmt::Append(out, std::span<const Value>(&v, 1));
}

std::string jsEscapeString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // ASCII is handled a byte at a time. Here i advances before the switch, and each continue
    // inside it goes on to the next turn of the while loop, skipping the copy below.
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '\\':
          out += "\\\\";
          continue;
        case '\'':
          out += "\\'";
          continue;
        case '"':
          out += "\\\"";
          continue;
        case '<':
          out += "\\u003C";
          continue;
        case '>':
          out += "\\u003E";
          continue;
        case '&':
          out += "\\u0026";
          continue;
        case '=':
          out += "\\u003D";
          continue;
        default:
          break;
      }
      if (c < ' ' || c == 0x7f) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04X", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    int w = 1;
    int r = decodeRune(s.substr(i), &w);
    if (gofmt::IsPrint(r)) {
      // The source bytes are copied as they stand rather than encoded again from r.
      out += s.substr(i, static_cast<size_t>(w));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(r));
      out += buf;
    }
    i += static_cast<size_t>(w);
  }
  return out;
}

std::string urlQueryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() + 8);
  for (char ch : s) {
    // The unsigned cast keeps bytes from 0x80 up positive, so c >> 4 stays within the 16 hex
    // digits.
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // Escaping goes by byte, not by rune: é is the bytes C3 A9 and comes out as %C3%A9.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace vorn::gotmpl
