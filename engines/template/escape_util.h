// Small byte and UTF-8 helpers shared by the HTML escaper's files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utf8/utf8.h"

namespace vorn::gotmpl::escutil {

inline constexpr char32_t kRuneError = utf8::kRuneError;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;
  int width;  // bytes consumed; 1 for an invalid byte (decoded as kRuneError)
};

// Decodes the first rune of `s` (which must not be empty) the way Go does:
// invalid, overlong, surrogate and out-of-range encodings give (kRuneError, 1).
inline DecodedRune decodeRune(std::string_view s) {
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    return {b0, 1};
  }
  char32_t r;
  int width = static_cast<int>(utf8::decodeRune(s, 0, r));
  return {r, width};
}

// Decodes the last rune of `s` (which must not be empty).
inline DecodedRune decodeLastRune(std::string_view s) {
  char32_t r;
  int width = static_cast<int>(utf8::decodeLastRune(s, r));
  return {r, width};
}

// Appends the UTF-8 form of r; invalid runes are written as U+FFFD.
inline void appendRune(std::string& out, char32_t r) { utf8::appendRune(out, r); }

inline bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

inline bool isHTMLSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace vorn::gotmpl::escutil
