/*
 * Tests both rewriters in two ways: tables of inputs with hand-written results, and random
 * documents compared with the plain model. The html and xml helpers run a chain with a single
 * transformer, so what they return is that rewriter's output alone. Many table rows expect the
 * input back byte for byte, since leaving other text untouched matters as much as rewriting.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "transform/absurl_reference.h"
#include "transform/transform.h"

namespace vorn::transform {
namespace {

// A failing Apply is reported but does not stop the test; whatever reached out is still returned
// and compared.
std::string html(std::string_view in, std::string_view path) {
  std::string out;
  EXPECT_TRUE(NewChain({AbsURL}).Apply(out, in, path).ok());
  return out;
}
std::string xml(std::string_view in, std::string_view path) {
  std::string out;
  EXPECT_TRUE(NewChain({AbsURLInXML}).Apply(out, in, path).ok());
  return out;
}

struct Case {
  const char* name;
  std::string in;
  std::string want;
};

constexpr std::string_view P = "http://base/";

TEST(AbsURL, RewritesRootRelativeValuesInHTML) {
  // The rows mark out what counts as a hit: a U+0020 directly before a lower-case name, "="
  // directly after it, then a quote, one slash and at least one more byte. A tab or line feed
  // before the name is not enough, and neither is the start of the content.
  const std::vector<Case> cases = {
      {"src, double quotes", R"(<img src="/a.png">)", R"(<img src="http://base/a.png">)"},
      {"src, single quotes", R"(<img src='/a.png'>)", R"(<img src='http://base/a.png'>)"},
      {"href of the root alone", R"(<a href="/">h</a>)", R"(<a href="http://base/">h</a>)"},
      {"several attributes", R"(<a href="/a" x="1"><img src="/b"></a>)",
       R"(<a href="http://base/a" x="1"><img src="http://base/b"></a>)"},
      {"protocol-relative left alone", R"(<a href="//cdn/x">)", R"(<a href="//cdn/x">)"},
      {"already absolute left alone", R"(<a href="http://o/x">)", R"(<a href="http://o/x">)"},
      {"relative value left alone", R"(<a href="x/y">)", R"(<a href="x/y">)"},
      {"unquoted value left alone", R"(<a href=/x>)", R"(<a href=/x>)"},
      {"blank between = and quote", R"(<a href= "/x">)", R"(<a href= "/x">)"},
      {"blank before =", R"(<a href ="/x">)", R"(<a href ="/x">)"},
      {"tab before the name", "<a\thref=\"/x\">", "<a\thref=\"/x\">"},
      {"line feed before the name", "<a\nhref=\"/x\">", "<a\nhref=\"/x\">"},
      {"name at the very start", R"(href="/x")", R"(href="/x")"},
      {"upper-case name", R"(<img SRC="/x">)", R"(<img SRC="/x">)"},
      {"data-src", R"(<img data-src="/x">)", R"(<img data-src="/x">)"},
      {"body text is rewritten too", R"(say src="/x to me)", R"(say src="http://base/x to me)"},
      {"ends right after the slash", R"(<img src="/)", R"(<img src="/)"},
      {"ends right after =", R"(<img src=)", R"(<img src=)"},
      {"several blanks before the name", R"(<a    href="/x">)", R"(<a    href="http://base/x">)"},
      {"blank inside a broken name resets", R"(<a h href="/x">)", R"(<a h href="http://base/x">)"},
      {"XML quotes are plain text in HTML", "<a href=&#34;/x&#34;>", "<a href=&#34;/x&#34;>"},
      {"multi-byte text around", "é <a href=\"/é\">ü</a>", "é <a href=\"http://base/é\">ü</a>"},
      {"a non-ASCII byte after the blank", "\xC3\xA9 \xC3\xA9href=\"/x\"",
       "\xC3\xA9 \xC3\xA9href=\"/x\""},
      {"invalid UTF-8 before the name", "\xFF href=\"/x\"", "\xFF href=\"http://base/x\""},
      {"empty content", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(html(c.in, P), c.want) << c.name;
  }
}

TEST(AbsURL, RewritesSrcset) {
  // In the first row the value splits at white space into "/a.png", "1x,", "/b.png" and "2x"; the
  // comma stays with its field, and only fields opening with a single slash get the path. The
  // first entry decides whether the value is touched at all. In the no-break space row the literal
  // is split before "1x", as the hex escape would otherwise take in the digit 1.
  const std::vector<Case> cases = {
      {"every single-slash entry", R"(<img srcset="/a.png 1x, /b.png 2x">)",
       R"(<img srcset="http://base/a.png 1x, http://base/b.png 2x">)"},
      {"single quotes", R"(<img srcset='/a.png 1x'>)", R"(<img srcset='http://base/a.png 1x'>)"},
      {"protocol-relative second entry left alone", R"(<img srcset="/a.png 1x, //c/b.png 2x">)",
       R"(<img srcset="http://base/a.png 1x, //c/b.png 2x">)"},
      {"first entry without a slash: nothing changes", R"(<img srcset="a.png 1x, /b.png 2x">)",
       R"(<img srcset="a.png 1x, /b.png 2x">)"},
      {"protocol-relative first entry: nothing changes", R"(<img srcset="//c/a.png, /b.png">)",
       R"(<img srcset="//c/a.png, /b.png">)"},
      {"lines and runs of blanks become single blanks",
       "<img srcset=\"/a.png   1x,\n\t/b.png 2x\">",
       R"(<img srcset="http://base/a.png 1x, http://base/b.png 2x">)"},
      {"unicode white space splits too",
       "<img srcset=\"/a.png\xC2\xA0"
       "1x\">",
       R"(<img srcset="http://base/a.png 1x">)"},
      {"no closing quote", R"(<img srcset="/a.png 1x)", R"(<img srcset="/a.png 1x)"},
      {"ends right after the slash", R"(<img srcset="/)", R"(<img srcset="/)"},
      {"scanning goes on after the value", R"(<img srcset="/a 1x" src="/b">)",
       R"(<img srcset="http://base/a 1x" src="http://base/b">)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(html(c.in, P), c.want) << c.name;
  }
}

TEST(AbsURL, SrcsetLookaheadIsBounded) {
  // The value between the quotes: "/" then padding, 2000 bytes in all.
  auto value = [](size_t len) { return "/" + std::string(len - 1, 'a'); };
  // The leading blank is needed for the name to be recognised. The closing quote lies exactly 2000
  // bytes after the point where the search starts, the farthest that is still accepted.
  std::string at = " srcset=\"" + value(2000) + "\"";
  // Of the 2000 bytes the slash gives way to "P/" and the 1999 letters stay.
  EXPECT_EQ(html(at, "P/"), " srcset=\"P/" + std::string(1999, 'a') + "\"");
  std::string over = " srcset=\"" + value(2001) + "\"";
  // One byte more and the quote is out of reach, so the value is left whole instead of being
  // rewritten in part.
  EXPECT_EQ(html(over, "P/"), over);

  // The XML set starts its search inside the five-byte opening reference.
  std::string xmlAt = " srcset=&#34;" + value(1996) + "&#34;";
  // Four bytes of the opening reference count towards the limit: 4 + 1996 = 2000 is accepted.
  EXPECT_EQ(xml(xmlAt, "P/"), " srcset=&#34;P/" + std::string(1995, 'a') + "&#34;");
  std::string xmlOver = " srcset=&#34;" + value(1997) + "&#34;";
  // Here 4 + 1997 = 2001, one too many.
  EXPECT_EQ(xml(xmlOver, "P/"), xmlOver);
}

// The path is inserted as it is, without being resolved or shortened; a value of "/" alone becomes
// just the path.
TEST(AbsURL, DottedRelativePaths) {
  EXPECT_EQ(html(R"(<img src="/a.png"><a href="/">)", "../../"),
            R"(<img src="../../a.png"><a href="../../">)");
  EXPECT_EQ(html(R"(<a href="/x">)", "./"), R"(<a href="./x">)");
}

TEST(AbsURLInXML, RewritesReferenceQuotesOnly) {
  // The quote forms do not mix: this rewriter knows only the two numeric references, so an
  // attribute in plain quotes passes through unchanged.
  const std::vector<Case> cases = {
      {"&#34; quotes", "<description>&lt;img src=&#34;/a.png&#34;&gt;</description>",
       "<description>&lt;img src=&#34;http://base/a.png&#34;&gt;</description>"},
      {"&#39; quotes", "x href=&#39;/a&#39;", "x href=&#39;http://base/a&#39;"},
      {"plain quotes in XML left alone", R"(<link href="/a"/>)", R"(<link href="/a"/>)"},
      {"protocol-relative", "x src=&#34;//c/a&#34;", "x src=&#34;//c/a&#34;"},
      {"srcset", "x srcset=&#34;/a 1x, /b 2x&#34;",
       "x srcset=&#34;http://base/a 1x, http://base/b 2x&#34;"},
      {"ends after the slash", "x src=&#34;/", "x src=&#34;/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xml(c.in, P), c.want) << c.name;
  }
}

// The fast scanner against the plain character-by-character model, on
// random documents built from the fragments that matter.
TEST(AbsURL, AgreesWithThePlainModel) {
  // Whole names sit beside broken ones such as "sr" and "hre", and lone UTF-8 bytes can join into
  // a valid character or stay invalid. The multi-byte spaces separate srcset fields but do not
  // count as the blank before a name. The longer pieces, such as a blank with src, quote and
  // slash, make real hits frequent.
  const std::vector<std::string> pieces = {
      " ",
      "\t",
      "\n",
      "src=",
      "href=",
      "srcset=",
      "sr",
      "hre",
      "=",
      "\"",
      "'",
      "/",
      "//",
      "a",
      "x.png",
      "1x,",
      "&#34;",
      "&#39;",
      "\xC3",
      "\xA9",
      "\xE2\x80\x83",
      "\xC2\xA0",
      "<img",
      ">",
      "SRC=",
      "data-src=",
      " src=\"/",
      " href='/",
      " srcset=\"/",
      " srcset='/",
      " src=&#34;/",
      " srcset=&#39;/",
  };
  // The fixed seed gives the same documents on every run, so a mismatch can be reproduced.
  std::mt19937 rng(12345);
  int rewritten = 0;
  for (int doc = 0; doc < 20000; ++doc) {
    std::string in;
    // From 0 to 39 pieces, so empty content is among the inputs.
    size_t n = rng() % 40;
    for (size_t i = 0; i < n; ++i) in += pieces[rng() % pieces.size()];
    std::string got = html(in, "P/");
    ASSERT_EQ(got, reference::absURL(in, "P/", false)) << in;
    ASSERT_EQ(xml(in, "P/"), reference::absURL(in, "P/", true)) << in;
    // Counts only documents the HTML rewriter changed; without such a count, two sides that both
    // did nothing would agree as well.
    rewritten += got != in;
  }
  EXPECT_GT(rewritten, 500);  // the documents do reach the rewriting paths
}

}  // namespace
}  // namespace vorn::transform
