// Quoting and unquoting of Go-syntax string, raw string and character
// literals, and UTF-8 helpers shared by the lexer, the parser and printf.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gofmt/gofmt.h"
#include "utf8/utf8.h"

namespace vorn::gotmpl {

// Decodes the first rune of s (s non-empty); an invalid byte gives U+FFFD and
// width 1.
inline int decodeRune(std::string_view s, int* width) {
  char32_t r;
  *width = static_cast<int>(utf8::decodeRune(s, 0, r));
  return static_cast<int>(r);
}
// Appends the UTF-8 encoding of r (an invalid code point gives U+FFFD).
inline void appendRune(std::string& out, int r) { utf8::appendRune(out, static_cast<char32_t>(r)); }

// A double-quoted Go string literal of s (non-printable runes and invalid
// bytes escaped). With asciiOnly, every non-ASCII rune is escaped too (%+q).
inline std::string quoteGo(std::string_view s, bool asciiOnly = false) {
  return asciiOnly ? gofmt::QuoteToASCII(s) : gofmt::Quote(s);
}
// A single-quoted Go character literal of r.
inline std::string quoteRune(int r, bool asciiOnly = false) {
  const auto rune = static_cast<char32_t>(r);
  return asciiOnly ? gofmt::QuoteRuneToASCII(rune) : gofmt::QuoteRune(rune);
}
// "U+0041 'A'" (Go's %#U); "U+0001" when the rune is not printable.
std::string formatRuneU(int r);

// The value of a Go string literal ("...", `...` or '...' for one rune);
// nullopt on bad syntax.
std::optional<std::string> unquoteGo(std::string_view lit);
// The rune of a character literal such as 'a' or '\n'; nullopt on bad syntax.
std::optional<int> unquoteCharLiteral(std::string_view lit);

}  // namespace vorn::gotmpl
