/*
 * Checks decoding and escaping against literal byte strings. Tables of rows drive Unescape and
 * DecodeReference, with the rule text printed when a row fails, while the escaping tests compare
 * single calls and one round trip through Escape and Unescape. Expected non-ASCII characters are
 * spelled as UTF-8 bytes.
 */
#include "htmlent/htmlent.h"

#include <gtest/gtest.h>

namespace vorn::htmlent {
namespace {

TEST(Unescape, References) {
  struct Row {
    const char* rule;
    std::string in, out;
  };
  std::vector<Row> rows = {
      {"no reference", "plain text", "plain text"},
      {"basic names", "&lt;b&gt; &amp;amp;", "<b> &amp;"},
      {"html5 names", "&eacute;&hearts;", "\xC3\xA9\xE2\x99\xA5"},
      {"legacy name without semicolon", "&ampx", "&x"},
      {"longest name wins", "&notin;", "\xE2\x88\x89"},
      {"numeric without semicolon", "&#65&#x42;", "AB"},
      {"impossible numbers", "&#0;&#xD800;&#x110000;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"windows-1252 numbers", "&#x80;", "\xE2\x82\xAC"},
      {"unknown and bare", "&bogus; & &# x", "&bogus; & &# x"},
      {"legacy name at the end", "&ampx &lt", "&x <"},
      {"ascii punctuation names", "&lpar;&rpar;&colon;&sol;&apos;", "():/'"},
      {"no digits", "&#; &#x;", "&#; &#x;"},
      {"code text", "a &lt;b&gt; &amp;amp; &#65;&#x42; &quot;&nbsp;&bogus; & x",
       "a <b> &amp; AB \"\xC2\xA0&bogus; & x"},
  };
  for (const auto& r : rows) EXPECT_EQ(Unescape(r.in), r.out) << r.rule;
}

TEST(Escape, SpecialCharacters) {
  EXPECT_EQ(Escape("plain"), "plain");
  EXPECT_EQ(Escape("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  // The explicit length 3 keeps the NUL, at which a plain C string would end. The expected literal
  // is split before "b" because "b" is a hex digit and would otherwise be read as part of the \xBD
  // escape.
  EXPECT_EQ(Escape(std::string("a\0b", 3)),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(Unescape(Escape("caf\xC3\xA9 <&>\"'")), "caf\xC3\xA9 <&>\"'");
}

TEST(AppendEscaped, MarkdownStyleKeepsApostropheAndNul) {
  // Starting with "x" shows that the text is appended and does not replace what out held.
  std::string out = "x";
  // The lengths 30 and 57 count the embedded NUL, which would otherwise cut both strings short.
  AppendEscaped(out, std::string("<a href=\"x\">Tom & Jerry's\0</a>", 30), Style::Markdown);
  EXPECT_EQ(out, std::string("x&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry's\0&lt;/a&gt;", 57));
  out.clear();
  AppendEscaped(out, "it's", Style::Numeric);
  EXPECT_EQ(out, "it&#39;s");
}

TEST(DecodeReference, OneAtTheStart) {
  struct Row {
    const char* rule;
    std::string in;
    Ending ending;
    // The count covers the "&" and, where it was read, the ";": "&eacute;" takes 8 bytes, "&copy"
    // before a space takes 5.
    size_t used;
    std::string out;
  };
  std::vector<Row> rows = {
      {"named", "&eacute;t", Ending::Browser, 8, "\xC3\xA9"},
      {"legacy without semicolon", "&copy 2024", Ending::Browser, 5, "\xC2\xA9"},
      {"semicolon required for names", "&copy 2024", Ending::Semicolon, 0, ""},
      {"semicolon required for numbers", "&#169 x", Ending::Semicolon, 0, ""},
      {"number closed", "&#169;x", Ending::Semicolon, 6, "\xC2\xA9"},
      {"too many digits", "&#00000065;", Ending::Semicolon, 0, ""},
      {"not a reference", "& x", Ending::Browser, 0, ""},
      {"no ampersand", "eacute;", Ending::Browser, 0, ""},
  };
  for (const auto& r : rows) {
    std::string out;
    EXPECT_EQ(DecodeReference(r.in, out, r.ending), r.used) << r.rule;
    // For rows with used == 0 this also checks that a refused reference leaves out untouched.
    EXPECT_EQ(out, r.out) << r.rule;
  }
}

}  // namespace
}  // namespace vorn::htmlent
