// CSS escaping, value filtering and escape decoding.
#include "template/css_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::gotmpl {
namespace {

// Runs tables of inputs through cssEscaper, cssValueFilter and decodeCSS, then checks
// endsWithCSSKeyword directly. Whether an expected escape ends in a space depends on what follows
// it: in "</style>" neither "/" nor "s" is a hex digit, so only the last escape, at the end of the
// text, is padded.
TEST(CssEscapers, Escaper) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b;c", "a\\22 b\\3b c"},
      {"</style>", "\\3c\\2fstyle\\3e "},
      {"x\n", "x\\a "},
      {"\\", "\\\\"},
      {"a(1)", "a\\28 1\\29 "},
      {std::string("\0", 1), "\\0 "},
      {"{a:b}", "\\7b a\\3a b\\7d "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cssEscaper(c.in), c.want) << c.in;
  }
}

// Plain values are decoded before they are judged, so "e\78pression" is refused as "expression".
// "Moz-Binding" matches "mozbinding" because the filter lowers letters and leaves dashes out of
// the name it collects.
TEST(CssEscapers, ValueFilter) {
  const struct {
    const char* rule;
    std::string in;
    ContentType type;
    std::string want;
  } cases[] = {
      {"keyword", "red", ContentType::kPlain, "red"},
      {"colour", "#fff", ContentType::kPlain, "#fff"},
      {"length", "10px", ContentType::kPlain, "10px"},
      {"font name", "Times New Roman", ContentType::kPlain, "Times New Roman"},
      {"decoded on output", "\\72 ed", ContentType::kPlain, "red"},
      {"brackets", "expression(alert(1))", ContentType::kPlain, "ZgotmplZ"},
      {"escaped expression", "e\\78pression", ContentType::kPlain, "ZgotmplZ"},
      {"binding", "Moz-Binding", ContentType::kPlain, "ZgotmplZ"},
      {"semicolon", "a;b", ContentType::kPlain, "ZgotmplZ"},
      {"escaped angle bracket", "\\3c", ContentType::kPlain, "ZgotmplZ"},
      {"comment marker", "a--b", ContentType::kPlain, "ZgotmplZ"},
      {"leading dash", "-webkit-box", ContentType::kPlain, "-webkit-box"},
      {"quote", "a'b", ContentType::kPlain, "ZgotmplZ"},
      {"trusted CSS passes", "a;b{}", ContentType::kCSS, "a;b{}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cssValueFilter(c.in, c.type), c.want) << c.rule;
  }
}

// An escape takes at most six hex digits. 110000 exceeds the largest code point, so its last digit
// is given back, leaving U+11000 and a literal "0".
TEST(CssEscapers, Decode) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"abc", "abc"},
      {"\\A B", "\nB"},
      {"\\\\", "\\"},
      {"\\\"", "\""},
      {"\\3c\\3e", "<>"},
      {"\\000041x", "Ax"},
      {"\\110000",
       "\xF0\x91\x80\x80"
       "0"},
      {"\\d\r\nx", "\rx"},
      {"a\\", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeCSS(c.in), c.want) << c.in;
  }
  // The character before the keyword decides: a space cannot be part of a name, while the "x"
  // below can.
  EXPECT_TRUE(endsWithCSSKeyword(" url", "url"));
  EXPECT_TRUE(endsWithCSSKeyword("URL", "url"));
  EXPECT_FALSE(endsWithCSSKeyword("xurl", "url"));
  EXPECT_FALSE(endsWithCSSKeyword("rl", "url"));
}

}  // namespace
}  // namespace vorn::gotmpl
