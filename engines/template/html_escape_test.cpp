// The HTML escapers and filters on plain and trusted text.
#include "template/html_escape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "template/escape_util.h"

namespace vorn::gotmpl {
namespace {

using CT = ContentType;

// Checks the escapers in three ways: fixed rows of input and expected output, fixed fragments for
// stripTags, and generated strings compared with a slower second implementation. The rows pin
// exact outputs, including the refusals, while the generated strings look for disagreement on
// mixtures nobody listed. Where trusted HTML is stripped first, the comparison runs stripTags on
// both sides, so only the fixed fragments judge the stripping itself.
struct Case {
  const char* rule;
  // A plain function pointer is enough because the escapers and filters listed share one
  // signature, so a single loop can drive them all.
  std::string (*fn)(std::string_view, ContentType);
  // A std::string rather than a C string, so that a row can hold a NUL: std::string("a\0b", 3)
  // keeps its three bytes, where a bare literal would stop after "a".
  std::string in;
  ContentType type;
  std::string want;
};

TEST(HtmlEscapers, Table) {
  // One expected value is split into two adjacent literals because "b" is a hex digit and would
  // otherwise be read as part of the \xBD escape before it.
  const Case cases[] = {
      {"text: specials", htmlEscaper, R"(<a href="x">&'+)", CT::kPlain,
       "&lt;a href=&#34;x&#34;&gt;&amp;&#39;&#43;"},
      {"text: NUL becomes U+FFFD", htmlEscaper, std::string("a\0b", 3), CT::kPlain,
       "a\xEF\xBF\xBD"
       "b"},
      {"text: unicode kept", htmlEscaper, "caf\xC3\xA9", CT::kPlain, "caf\xC3\xA9"},
      {"text: trusted HTML unchanged", htmlEscaper, "<b>x</b>&amp;", CT::kHTML, "<b>x</b>&amp;"},
      {"text: trusted URL escaped", htmlEscaper, "<x>", CT::kURL, "&lt;x&gt;"},
      {"rcdata: plain", rcdataEscaper, "</title>", CT::kPlain, "&lt;/title&gt;"},
      {"rcdata: trusted HTML keeps references", rcdataEscaper, "<b>a &amp; b</b>", CT::kHTML,
       "&lt;b&gt;a &amp; b&lt;/b&gt;"},
      {"rcdata: plain ampersand", rcdataEscaper, "a & b", CT::kPlain, "a &amp; b"},
      {"attr: plain", attrEscaper, R"(a"b'c)", CT::kPlain, "a&#34;b&#39;c"},
      {"attr: trusted HTML loses tags", attrEscaper, R"(<b>Hello</b> &amp; "x")", CT::kHTML,
       "Hello &amp; &#34;x&#34;"},
      {"attr: trusted HTML without tags", attrEscaper, "I <3 Ponies", CT::kHTML, "I &lt;3 Ponies"},
      {"nospace: white space and =", htmlNospaceEscaper, "a b=c\td", CT::kPlain,
       "a&#32;b&#61;c&#9;d"},
      {"nospace: backquote", htmlNospaceEscaper, "`x`", CT::kPlain, "&#96;x&#96;"},
      {"nospace: empty is refused", htmlNospaceEscaper, "", CT::kPlain, "ZgotmplZ"},
      {"nospace: NUL", htmlNospaceEscaper, std::string("\0", 1), CT::kPlain, "&#xfffd;"},
      {"nospace: invalid byte", htmlNospaceEscaper, "a\xFF", CT::kPlain, "a&#xfffd;"},
      {"nospace: noncharacter", htmlNospaceEscaper, "\xEF\xB7\x90", CT::kPlain, "&#xfdd0;"},
      {"nospace: trusted HTML stripped", htmlNospaceEscaper, "<i>a b</i>&amp;", CT::kHTML,
       "a&#32;b&amp;"},
      {"name: lower-cased", htmlNameFilter, "Checked", CT::kPlain, "checked"},
      {"name: event handler refused", htmlNameFilter, "onclick", CT::kPlain, "ZgotmplZ"},
      {"name: URL attribute refused", htmlNameFilter, "href", CT::kPlain, "ZgotmplZ"},
      {"name: style refused", htmlNameFilter, "STYLE", CT::kPlain, "ZgotmplZ"},
      {"name: unsafe attribute refused", htmlNameFilter, "content", CT::kPlain, "ZgotmplZ"},
      {"name: srcdoc refused", htmlNameFilter, "srcdoc", CT::kPlain, "ZgotmplZ"},
      {"name: punctuation refused", htmlNameFilter, "a-b", CT::kPlain, "ZgotmplZ"},
      {"name: empty refused", htmlNameFilter, "", CT::kPlain, "ZgotmplZ"},
      {"name: plain attribute", htmlNameFilter, "title", CT::kPlain, "title"},
      {"name: trusted attribute", htmlNameFilter, R"(onclick="x")", CT::kHTMLAttr,
       R"(onclick="x")"},
      {"comment: nothing", commentEscaper, "-->x", CT::kPlain, ""},
  };
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT, so a failing row is reported under its rule and the later rows
    // still run.
    EXPECT_EQ(c.fn(c.in, c.type), c.want) << c.rule;
  }
}

TEST(HtmlEscapers, StripTags) {
  // C strings suffice here, as no fragment contains a NUL. The rows cover a "<" that opens no tag,
  // a ">" inside a quoted value, and markup inside a textarea, which counts as text and is kept.
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain text", "plain text"},
      {"<b>Hello</b>, <i>World</i>", "Hello, World"},
      {"I <3 Ponies!", "I <3 Ponies!"},
      {R"(<div title="1>2">x</div>)", "x"},
      {"a<script>alert('<b>')</script>b", "ab"},
      {"a<style>p{}</style>b", "ab"},
      {"<!-- c -->d", "d"},
      {"<textarea>x<b>y</b></textarea>z", "x<b>y</b>z"},
      {"a<b", "a<b"},  // a tag cut off at the end is left as text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stripTags(c.in), c.want) << c.in;
  }
}

// The escapers read each character as a rune, as below; they pass over plain text a byte at a
// time where no byte can change, so they are held to this rune-by-rune reading on random text
// of markup, controls, multi-byte characters, noncharacters and invalid bytes.
std::string runeByRune(std::string_view s, bool nospace, bool keepAmp, bool badRunes) {
  // The flags mirror the escaper's tables: nospace adds white space, "=" and "`" to the replaced
  // set, keepAmp leaves "&" alone, and badRunes lets noncharacters and invalid bytes through.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto [r, w] = escutil::decodeRune(s.substr(i));
    std::string repl;
    // Cases that depend on a flag overwrite this; repl may then be filled in but go unused.
    bool replaced = true;
    switch (r) {
      case 0:
        repl = nospace ? "&#xfffd;" : "\xEF\xBF\xBD";
        break;
      case '"':
        repl = "&#34;";
        break;
      case '&':
        // With keepAmp an existing "&amp;" comes out as it went in; without it the result is
        // "&amp;amp;".
        replaced = !keepAmp;
        repl = "&amp;";
        break;
      case '\'':
        repl = "&#39;";
        break;
      case '+':
        repl = "&#43;";
        break;
      case '<':
        repl = "&lt;";
        break;
      case '>':
        repl = "&gt;";
        break;
      case '\t':
        replaced = nospace;
        repl = "&#9;";
        break;
      case '\n':
        replaced = nospace;
        repl = "&#10;";
        break;
      case '\v':
        replaced = nospace;
        repl = "&#11;";
        break;
      case '\f':
        replaced = nospace;
        repl = "&#12;";
        break;
      case '\r':
        replaced = nospace;
        repl = "&#13;";
        break;
      case ' ':
        replaced = nospace;
        repl = "&#32;";
        break;
      case '=':
        replaced = nospace;
        repl = "&#61;";
        break;
      case '`':
        replaced = nospace;
        repl = "&#96;";
        break;
      default: {
        // The second range includes U+FFFD, which is also what an invalid byte decodes to, so with
        // badRunes off both a real U+FFFD and a stray 0xFF become "&#xfffd;".
        replaced = !badRunes && ((r >= 0xFDD0 && r <= 0xFDEF) || (r >= 0xFFF0 && r <= 0xFFFF));
        // Formatted even for runes that are kept; the longest result, "&#x10ffff;", is 10
        // characters plus the terminator and fits.
        char buf[16];
        std::snprintf(buf, sizeof buf, "&#x%x;", static_cast<unsigned>(r));
        repl = buf;
      }
    }
    if (replaced) {
      out += repl;
    } else {
      // Copies the source bytes instead of encoding r again, so a stray 0xFF stays 0xFF and does
      // not turn into the three bytes of U+FFFD.
      out.append(s.substr(i, static_cast<size_t>(w)));
    }
    // The loop ends only because decodeRune reports at least one byte for non-empty input.
    i += static_cast<size_t>(w);
  }
  return out;
}

TEST(HtmlEscapers, AgreeWithARuneByRuneReading) {
  // Pieces also combine across their borders: "\xC3" followed by "\x80" forms the valid U+00C0,
  // and "<" followed by "a" begins a tag. The NUL is built by count because the literal "\0" would
  // convert to an empty string.
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           " ",
                                           "\t",
                                           "\n",
                                           "\r",
                                           "\v",
                                           "\f",
                                           "=",
                                           "`",
                                           "<",
                                           ">",
                                           "&",
                                           "'",
                                           "\"",
                                           "+",
                                           std::string(1, '\0'),
                                           "\x7f",
                                           "é",
                                           "日本",
                                           "\xF0\x9F\x98\x80",
                                           "\xEF\xB7\x90" /* U+FDD0 */,
                                           "\xEF\xBF\xBE" /* U+FFFE */,
                                           "\xEF\xBF\xBD",
                                           "\xFF",
                                           "\x80",
                                           "\xC3",
                                           "\xE6\x97",
                                           "\xED\xA0\x80" /* a surrogate */,
                                           "&amp;"};
  // A fixed seed makes each run produce the same strings, so a failure can be repeated.
  uint64_t seed = 42;
  auto next = [&seed] {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    // The unsigned product wraps modulo 2^64. The low bits of such a generator repeat with short
    // periods, so only the top 31 are used.
    return static_cast<size_t>(seed >> 33);
  };
  for (int n = 0; n < 5000; ++n) {
    std::string s;
    // Zero to eleven pieces, so empty strings do occur.
    const size_t len = next() % 12;
    for (size_t i = 0; i < len; ++i) s += pieces[next() % pieces.size()];
    // Prints the input in escaped form with any failure below, since it may hold control
    // characters or invalid bytes.
    SCOPED_TRACE(testing::PrintToString(s));
    EXPECT_EQ(htmlEscaper(s, ContentType::kPlain), runeByRune(s, false, false, true));
    EXPECT_EQ(htmlEscaper(s, ContentType::kHTML), s);
    EXPECT_EQ(rcdataEscaper(s, ContentType::kPlain), runeByRune(s, false, false, true));
    EXPECT_EQ(rcdataEscaper(s, ContentType::kHTML), runeByRune(s, false, true, true));
    EXPECT_EQ(attrEscaper(s, ContentType::kPlain), runeByRune(s, false, false, true));
    // Unlike RCDATA, attribute values lose their tags before escaping, so the reference reads the
    // stripped text.
    EXPECT_EQ(attrEscaper(s, ContentType::kHTML), runeByRune(stripTags(s), false, true, true));
    // An empty input gives "ZgotmplZ", which the reference does not model. The escaper makes that
    // test before stripping, so an input that only becomes empty once its tags are gone yields an
    // empty string on both sides.
    if (!s.empty()) {
      EXPECT_EQ(htmlNospaceEscaper(s, ContentType::kPlain), runeByRune(s, true, false, false));
      EXPECT_EQ(htmlNospaceEscaper(s, ContentType::kHTML),
                runeByRune(stripTags(s), true, true, false));
    }
    // Starting from non-empty output shows that the Onto form appends and leaves what was already
    // there.
    std::string onto = "kept";
    htmlEscaperOnto(s, ContentType::kPlain, onto);
    EXPECT_EQ(onto, "kept" + htmlEscaper(s, ContentType::kPlain));
  }
}

}  // namespace
}  // namespace vorn::gotmpl
