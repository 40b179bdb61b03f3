// Quoting and unquoting of Go-syntax string, raw string and character
// literals, and UTF-8 helpers shared by the lexer, the parser and printf.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gotmpl {

// Decodes the first rune of s (s non-empty); an invalid byte gives U+FFFD and
// width 1.
int decodeRune(std::string_view s, int* width);
// Appends the UTF-8 encoding of r (an invalid code point gives U+FFFD).
void appendRune(std::string& out, int r);
// Whether r is printable as Go's unicode.IsPrint sees it (approximately:
// letters, marks, numbers, punctuation, symbols and the ASCII space).
bool isPrintRune(int r);

// A double-quoted Go string literal of s (non-printable runes and invalid
// bytes escaped). With asciiOnly, every non-ASCII rune is escaped too (%+q).
std::string quoteGo(std::string_view s, bool asciiOnly = false);
// A single-quoted Go character literal of r.
std::string quoteRune(int r, bool asciiOnly = false);
// "U+0041 'A'" (Go's %#U); "U+0001" when the rune is not printable.
std::string formatRuneU(int r);

// The value of a Go string literal ("...", `...` or '...' for one rune);
// nullopt on bad syntax.
std::optional<std::string> unquoteGo(std::string_view lit);
// The rune of a character literal such as 'a' or '\n'; nullopt on bad syntax.
std::optional<int> unquoteCharLiteral(std::string_view lit);

}  // namespace gotmpl
