// UTF-8 helpers shared by the sources of gofmt. Not part of the API.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gofmt::internal {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

// Decodes the rune at s[i]; invalid or truncated sequences give kRuneError
// with size 1.
char32_t decodeRune(std::string_view s, size_t i, size_t* size);
void appendRune(std::string& out, char32_t r);
size_t runeCount(std::string_view s);
bool validRune(char32_t r);

}  // namespace gofmt::internal
