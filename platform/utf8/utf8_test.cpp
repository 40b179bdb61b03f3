/*
 * Table-driven checks of decoding a rune at a byte offset and of splitting text at Unicode white
 * space, where malformed input must consume exactly one byte.
 */
#include "platform/utf8/utf8.h"

#include <gtest/gtest.h>

namespace utf8 {
namespace {

TEST(Decode, ValidAndInvalidSequences) {
  struct Row {
    const char* rule;
    std::string in;
    char32_t cp;
    size_t len;
  };
  std::vector<Row> rows = {
      {"ascii", "a", 'a', 1},
      {"two bytes", "\xc3\xa9", 0xE9, 2},
      {"three bytes", "\xe2\x80\xa8", 0x2028, 3},
      {"four bytes", "\xf0\x9f\x98\x80", 0x1F600, 4},
      {"truncated", "\xe2\x80", kRuneError, 1},
      {"stray continuation", "\x80", kRuneError, 1},
      {"overlong", "\xc0\xaf", kRuneError, 1},
      {"surrogate", "\xed\xa0\x80", kRuneError, 1},
  };
  for (const auto& r : rows) {
    // Each malformed row expects length 1, so a caller can step past one bad byte and go on
    // decoding.
    char32_t cp;
    EXPECT_EQ(decodeRune(r.in, 0, cp), r.len) << r.rule;
    EXPECT_EQ(cp, r.cp) << r.rule;
  }
}

TEST(Fields, SplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(fields("a\t  b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fields("  "), std::vector<std::string>{});
  // U+00A0 and U+3000 separate fields as ASCII blanks do, and the trailing space adds no empty
  // field.
  EXPECT_EQ(fields("x\xc2\xa0y\xe3\x80\x80z "), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(isSpace(0x85));
  EXPECT_FALSE(isSpace(0x200B));
}

}  // namespace
}  // namespace utf8
