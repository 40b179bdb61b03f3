// UTF-8 helpers shared by the sources of gofmt. Not part of the API.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "utf8/utf8.h"

namespace vorn::gofmt::internal {

inline constexpr char32_t kRuneError = utf8::kRuneError;
inline constexpr char32_t kMaxRune = 0x10FFFF;

// Decodes the rune at s[i]; invalid or truncated sequences give kRuneError
// with size 1.
inline char32_t decodeRune(std::string_view s, size_t i, size_t* size) {
  char32_t r;
  *size = utf8::decodeRune(s, i, r);
  return r;
}
// Appends the UTF-8 form of r; an invalid r is written as kRuneError.
inline void appendRune(std::string& out, char32_t r) { utf8::appendRune(out, r); }
size_t runeCount(std::string_view s);
bool validRune(char32_t r);

}  // namespace vorn::gofmt::internal
