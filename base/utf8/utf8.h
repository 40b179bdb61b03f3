// Small UTF-8 helpers shared by the readers: decoding and encoding one
// character, the Unicode white-space class, and splitting at runs of white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the character at s[i]. Returns its length in bytes; an invalid or truncated sequence
// counts as one byte and yields kRuneError.
size_t decodeRune(std::string_view s, size_t i, char32_t& cp);

// Decodes the character that ends `s` (which must not be empty). Returns its length in bytes; when
// the last bytes are no whole, valid sequence the result is one byte and kRuneError.
size_t decodeLastRune(std::string_view s, char32_t& cp);

// Appends the UTF-8 form of cp; a surrogate or a value beyond U+10FFFF is written as kRuneError.
void appendRune(std::string& out, char32_t cp);

// White space in the Unicode sense (the White_Space property).
bool isSpace(char32_t c);

// The text split at runs of Unicode white space; leading and trailing white space give no items.
std::vector<std::string> fields(std::string_view s);
// The same split as views into s, for callers that keep s alive (no copy per word).
std::vector<std::string_view> fieldViews(std::string_view s);
// The same views appended to out, whose room a caller can keep from one text to the next.
void appendFieldViews(std::string_view s, std::vector<std::string_view>& out);

}  // namespace vorn::utf8
