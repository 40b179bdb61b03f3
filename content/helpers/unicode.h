// Character classes, case mapping and normalisation for the path and text
// helpers (on utf8proc). Internal to the helpers module.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "utf8/utf8.h"

namespace vorn::helpers::uni {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at s[i], setting len to its byte length (1 for an
// invalid byte, which decodes as U+FFFD).
inline char32_t decode(std::string_view s, size_t i, size_t& len) {
  char32_t r;
  len = utf8::decodeRune(s, i, r);
  return r;
}
// Appends the UTF-8 form of r (an invalid code point gives U+FFFD).
inline void append(std::string& out, char32_t r) { utf8::appendRune(out, r); }

bool isLetter(char32_t r);  // categories L*
bool isDigit(char32_t r);   // category Nd
bool isMark(char32_t r);    // categories M*
bool isMn(char32_t r);      // non-spacing mark
// White space as the text helpers trim it: the Unicode White_Space property.
inline bool isSpace(char32_t r) { return utf8::isSpace(r); }

char32_t toUpper(char32_t r);
char32_t toLower(char32_t r);
// Every character lower-cased; invalid bytes become U+FFFD.
std::string toLowerString(std::string_view s);

// Unicode white space trimmed from both ends.
std::string_view trimSpace(std::string_view s);

// NFD, non-spacing marks removed, NFC ("é" -> "e").
std::string removeAccents(std::string_view s);

// Number of characters (invalid bytes count one each).
size_t runeCount(std::string_view s);

}  // namespace vorn::helpers::uni
