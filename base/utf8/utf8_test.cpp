/*
 * Checks the UTF-8 helpers in two ways. Tables fix the results for chosen sequences, valid and
 * broken, while the splitter and the plain-text scanner are also compared with simple loops that
 * work one character or one byte at a time. Those loops are the reference, so they should stay
 * plain even when the tested code gets faster.
 */
#include "utf8/utf8.h"

#include <gtest/gtest.h>

namespace vorn::utf8 {
namespace {

// All the broken rows expect a length of 1, even where several bytes belong to the bad sequence: a
// caller steps over one byte and tries again at the next.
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
    char32_t cp;
    EXPECT_EQ(decodeRune(r.in, 0, cp), r.len) << r.rule;
    EXPECT_EQ(cp, r.cp) << r.rule;
  }
}

// The rows check that backing up is bounded and that the result reaches the end. With five
// continuation bytes the scan stops at index 1, decodes one bad byte there, and reports an error
// since that byte isn't the last.
TEST(DecodeLast, WholeSequenceAtTheEndOrOneByte) {
  struct Row {
    const char* rule;
    std::string in;
    char32_t cp;
    size_t len;
  };
  std::vector<Row> rows = {
      {"ascii", "xa", 'a', 1},
      {"four bytes after text", "x\xf0\x9f\x98\x80", 0x1F600, 4},
      {"three bytes alone", "\xe2\x80\xa8", 0x2028, 3},
      {"cut sequence", "x\xe2\x80", kRuneError, 1},
      {"five continuation bytes", "\x80\x80\x80\x80\x80", kRuneError, 1},
      {"extra continuation byte", "\xc3\xa9\xa9", kRuneError, 1},
  };
  for (const auto& r : rows) {
    char32_t cp;
    EXPECT_EQ(decodeLastRune(r.in, cp), r.len) << r.rule;
    EXPECT_EQ(cp, r.cp) << r.rule;
  }
}

TEST(Encode, RoundTripsAndReplacesInvalidValues) {
  // The values sit at the edges between encoded lengths: 0x7FF is the last with two bytes, 0x800
  // the first with three, 0x10000 the first with four, and 0x10FFFF the highest allowed.
  for (char32_t cp : {char32_t{0}, char32_t{'a'}, char32_t{0x7FF}, char32_t{0x800},
                      char32_t{0xFFFD}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string s;
    appendRune(s, cp);
    char32_t back;
    EXPECT_EQ(decodeRune(s, 0, back), s.size()) << static_cast<uint32_t>(cp);
    EXPECT_EQ(back, cp);
  }
  // A surrogate and a value past the Unicode range each become EF BF BD.
  std::string s;
  appendRune(s, 0xD800);
  appendRune(s, 0x110000);
  EXPECT_EQ(s, "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Fields, SplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(fields("a\t  b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fields("  "), std::vector<std::string>{});
  EXPECT_EQ(fields("x\xc2\xa0y\xe3\x80\x80z "), (std::vector<std::string>{"x", "y", "z"}));
  // Every ASCII white space character splits; the other control characters do not.
  EXPECT_EQ(fields("a\tb\nc\vd\fe\rf g\x1ch\x01i"),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g\x1ch\x01i"}));
  // Starts with U+0085 and has U+2028 between words, so both the two-byte and the three-byte white
  // space are met. The byte 0x7F is a control character but not white space, so it stays inside
  // its word.
  const std::string mixed = "\xc2\x85 one\xe2\x80\xa8two\x7fthree  ";
  const std::vector<std::string> words = fields(mixed);
  EXPECT_EQ(words, (std::vector<std::string>{"one", "two\x7fthree"}));
  const std::vector<std::string_view> views = fieldViews(mixed);
  EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), words);
  // Appended after what a kept vector already holds.
  std::vector<std::string_view> kept{"zero"};
  appendFieldViews(mixed, kept);
  EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.end()),
            (std::vector<std::string>{"zero", "one", "two\x7fthree"}));
  EXPECT_TRUE(isSpace(0x85));
  // U+200B comes right after the range U+2000 to U+200A that isSpace accepts.
  EXPECT_FALSE(isSpace(0x200B));
}

// Texts made at random from words, ASCII and Unicode white space, and broken sequences split as
// a character-by-character walk splits them.
TEST(FieldViews, AgreeWithACharacterWalk) {
  // The lone lead byte and 0xFF put broken sequences next to words and spaces. A lone C2 followed
  // by C2 A0 must count as one bad byte and then a space.
  const char* pieces[] = {"a",        "word", " ",    "\t",   "\n\r", "\xc2\xa0", "\xe3\x80\x80",
                          "\xc3\xa9", "\xff", "\xc2", "\x0b", "\x1c"};
  // Decodes every character, without the ASCII shortcut of appendFieldViews. Both sides use
  // decodeRune and isSpace, so the comparison tests the splitting and the shortcut, not the
  // decoding.
  auto walk = [](std::string_view s) {
    std::vector<std::string> words;
    std::string cur;
    bool in = false;
    for (size_t i = 0; i < s.size();) {
      char32_t cp;
      const size_t n = decodeRune(s, i, cp);
      if (isSpace(cp)) {
        if (in) words.push_back(cur);
        cur.clear();
        in = false;
      } else {
        // Copies the source bytes rather than the decoded value, so a broken byte stays as it was,
        // just as in a view.
        cur.append(s.substr(i, n));
        in = true;
      }
      i += n;
    }
    if (in) words.push_back(cur);
    return words;
  };
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = static_cast<int>(seed % 9);
    for (int k = 0; k < count; ++k) {
      seed = seed * 1103515245u + 12345u;
      // Takes the upper bits, because the low bits of such a generator repeat after short periods.
      text += pieces[(seed >> 16) % std::size(pieces)];
    }
    // One more step outside the inner loop: a seed divisible by 9 gives a count of zero, and
    // without this every later round would test the same empty text.
    seed = seed * 1103515245u + 12345u;
    const std::vector<std::string_view> views = fieldViews(text);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), walk(text)) << text;
  }
}

// The run's end agrees with a byte-by-byte scan from every start, wherever the stop falls in or
// across the eight-byte blocks.
TEST(PlainAsciiEnd, AgreesWithAByteScan) {
  // Stops are placed around the block size: in "eight b<" the stop is the last byte of the first
  // block, in "nine byt<e" the first byte after it. The text with a NUL inside needs an explicit
  // length, or it would be cut there.
  const std::string texts[] = {
      "",
      "plain text with no stop at all, long enough for several blocks",
      "<at the start",
      "seven<",
      "eight b<",
      "nine byt<e",
      "a line\nand another\nand a <tag> in it",
      "caf\xc3\xa9 au lait, na\xc3\xafve and more plain text after",
      std::string("nul\0inside, then text", 22),
      "\x7f del and ; = ? are plain, \x80 is not",
      "<<<<<<<<<<<<<<<<",
  };
  auto naive = [](std::string_view s, size_t i) {
    while (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80 || c == '<' || c == '\n' || c == 0) break;
      ++i;
    }
    return i;
  };
  for (const std::string& t : texts) {
    // Includes the start t.size(), where the scan has nothing to read and must return its
    // argument.
    for (size_t i = 0; i <= t.size(); ++i) {
      // The extra parentheses keep the commas of the template arguments from splitting the macro's
      // arguments.
      EXPECT_EQ((plainAsciiEnd<'<', '\n', '\0'>(t, i)), naive(t, i)) << t << " from " << i;
    }
  }
  // Two whole blocks pass without a hit, then the byte loop finds the stop at 16.
  EXPECT_EQ((plainAsciiEnd<'x'>("aaaaaaaaaaaaaaaax", 0)), 16u);
}

}  // namespace
}  // namespace vorn::utf8
