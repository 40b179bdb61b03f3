// Small UTF-8 helpers shared by the readers: decoding and encoding one
// character, the Unicode white-space class, and splitting at runs of white space.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;

// The first index from i on whose byte is outside ASCII or one of the ASCII bytes Stops (s.size()
// when there is none): the end of a run of plain text that a scanner may pass over whole. Eight
// bytes are looked at a time.
template <char... Stops>
size_t plainAsciiEnd(std::string_view s, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // A byte of w equal to a stop is a zero byte of w ^ stop: (v - 1) & ~v sets its high bit.
    uint64_t hit = w & kHighs;
    ((hit |= ((w ^ (kOnes * static_cast<uint8_t>(Stops))) - kOnes) &
             ~(w ^ (kOnes * static_cast<uint8_t>(Stops))) & kHighs),
     ...);
    if (hit) break;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || ((c == static_cast<unsigned char>(Stops)) || ...)) break;
  }
  return i;
}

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
