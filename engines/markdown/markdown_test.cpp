#include "markdown/markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vorn::markdown {
namespace {

std::string md(std::string_view in, uint32_t ext = kDefaultExtensions,
               uint32_t flags = kDefaultHtmlFlags) {
  Options o;
  o.extensions = ext;
  o.htmlFlags = flags;
  return Render(in, o);
}

struct Case {
  const char* rule;
  const char* in;
  const char* want;
  uint32_t ext = kDefaultExtensions;
  uint32_t flags = kDefaultHtmlFlags;
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(md(c.in, c.ext, c.flags), c.want) << c.rule;
  }
}

constexpr uint32_t kPlain = kHtmlUseXhtml | kHtmlFootnoteReturnLinks;  // no smartypants

TEST(Markdown, ExtensionTable) {
  ASSERT_EQ(ExtensionNames().size(), 15u);
  uint32_t all = 0;
  for (const auto& e : ExtensionNames()) {
    EXPECT_EQ(ExtensionBit(e.name), e.bit) << e.name;
    EXPECT_EQ(all & e.bit, 0u) << e.name << " shares a bit";
    all |= e.bit;
  }
  EXPECT_EQ(all & 0x4000u, 0u);
  EXPECT_EQ(ExtensionBit("tables"), 0x2u);
  EXPECT_EQ(ExtensionBit("definitionLists"), 0x8000u);
  EXPECT_EQ(ExtensionBit("Tables"), std::nullopt) << "names are case-sensitive";
  EXPECT_EQ(ExtensionBit(""), std::nullopt);
  EXPECT_EQ(kDefaultExtensions, 0xAA5Fu);
}

TEST(Markdown, Blocks) {
  runCases({
      {"paragraph", "a", "<p>a</p>\n"},
      {"two paragraphs, no blank line between", "a\n\nb", "<p>a</p>\n<p>b</p>\n"},
      {"soft break kept", "a\nb", "<p>a\nb</p>\n"},
      {"hard break is XHTML", "a  \nb", "<p>a<br />\nb</p>\n"},
      {"rule is XHTML", "***", "<hr />\n"},
      {"image is XHTML", "![a *b*](/x.png \"t\")",
       "<p><img src=\"/x.png\" alt=\"a b\" title=\"t\" /></p>\n"},
      {"auto header id", "# Hello, World!", "<h1 id=\"hello-world\">Hello, World!</h1>\n"},
      {"explicit header id", "## Title {#custom}", "<h2 id=\"custom\">Title</h2>\n"},
      {"repeated header ids numbered", "# A\n# A\n# A",
       "<h1 id=\"a\">A</h1>\n<h1 id=\"a-1\">A</h1>\n<h1 id=\"a-2\">A</h1>\n"},
      {"header id from accented text", "# Ça va Über", "<h1 id=\"ça-va-über\">Ça va Über</h1>\n"},
      {"tight list", "- a\n- b", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
      {"loose list", "1. a\n\n2. b", "<ol>\n<li>\n<p>a</p>\n</li>\n<li>\n<p>b</p>\n</li>\n</ol>\n"},
      {"ordered start", "3. a", "<ol start=\"3\">\n<li>a</li>\n</ol>\n"},
      {"nested list", "- a\n  - b", "<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n</li>\n</ul>\n"},
      {"quote", "> q", "<blockquote>\n<p>q</p>\n</blockquote>\n"},
      {"fenced code with language", "```go\nx < y\n```",
       "<pre><code class=\"language-go\">x &lt; y\n</code></pre>\n"},
      {"fence language in braces", "``` {.py}\nx\n```",
       "<pre><code class=\"language-py\">x\n</code></pre>\n"},
      {"indented code", "    a\tb", "<pre><code>a\tb\n</code></pre>\n"},
      {"raw HTML block kept", "<div class=\"x\">\nhi\n</div>", "<div class=\"x\">\nhi\n</div>\n"},
      {"inline HTML kept", "a <span>b</span>", "<p>a <span>b</span></p>\n"},
      {"text escaped", "a & b < c", "<p>a &amp; b &lt; c</p>\n", kDefaultExtensions, kPlain},
      {"table", "|a|b|c|\n|:-|:-:|--:|\n|1|2|3|",
       "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"center\">b</th>\n"
       "<th align=\"right\">c</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n"
       "<td align=\"center\">2</td>\n<td align=\"right\">3</td>\n</tr>\n</tbody>\n</table>\n"},
      {"table without body", "|a|\n|-|",
       "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n</table>\n"},
      {"strike-through", "a ~~b~~ c", "<p>a <del>b</del> c</p>\n"},
      {"strike-through needs two tildes", "a ~b~ c", "<p>a ~b~ c</p>\n"},
      {"strike-through not opened before space", "a ~~ b~~", "<p>a ~~ b~~</p>\n"},
      {"strike-through in a table cell", "|h|\n|-|\n|~~x~~|",
       "<table>\n<thead>\n<tr>\n<th>h</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
       "<td><del>x</del></td>\n</tr>\n</tbody>\n</table>\n"},
      {"bare address", "see http://a.com/x?y=1&z.",
       "<p>see <a href=\"http://a.com/x?y=1&amp;z\">http://a.com/x?y=1&amp;z</a>.</p>\n"},
      {"www address", "www.a.com", "<p><a href=\"http://www.a.com\">www.a.com</a></p>\n"},
      {"mail address", "mail a.b@c.org!",
       "<p>mail <a href=\"mailto:a.b@c.org\">a.b@c.org</a>!</p>\n"},
      {"address in parentheses", "(http://a.com)",
       "<p>(<a href=\"http://a.com\">http://a.com</a>)</p>\n"},
      {"no link inside a link", "[http://a.com](/b)", "<p><a href=\"/b\">http://a.com</a></p>\n"},
      {"definition list", "Term\n: one\n: two",
       "<dl>\n<dt>Term</dt>\n<dd>one</dd>\n<dd>two</dd>\n</dl>\n"},
      {"definition items join one list", "A\n: a\n\nB\n: b",
       "<dl>\n<dt>A</dt>\n<dd>a</dd>\n<dt>B</dt>\n<dd>b</dd>\n</dl>\n"},
      {"loose definition", "Term\n\n: def",
       "<dl>\n<dt>Term</dt>\n<dd>\n<p>def</p>\n</dd>\n</dl>\n"},
      {"definition with markup", "A *b* c\n: d *e* f",
       "<dl>\n<dt>A <em>b</em> c</dt>\n<dd>d <em>e</em> f</dd>\n</dl>\n"},
      {"loose definition with markup", "A *b* c\n\n: d *e* f",
       "<dl>\n<dt>A <em>b</em> c</dt>\n<dd>\n<p>d <em>e</em> f</p>\n</dd>\n</dl>\n"},
      {"colon paragraph alone is text", ": x", "<p>: x</p>\n"},
      {"link", "[a](http://x.com \"T\")", "<p><a href=\"http://x.com\" title=\"T\">a</a></p>\n"},
      {"address escaped", "[a](</x y\">)", "<p><a href=\"/x%20y%22\">a</a></p>\n"},
      {"invalid UTF-8 replaced", "a\xff", "<p>a\xEF\xBF\xBD</p>\n"},
      {"empty input", "", ""},
  });
}

TEST(Markdown, ExtensionsOff) {
  constexpr uint32_t d = kDefaultExtensions;
  runCases({
      {"tables off", "|a|\n|-|", "<p>|a|\n|-|</p>\n", d & ~kExtTables},
      {"strike-through off", "~~x~~", "<p>~~x~~</p>\n", d & ~kExtStrikethrough},
      {"autolink off", "http://a.com", "<p>http://a.com</p>\n", d & ~kExtAutolink},
      {"angle autolink stays without the extension", "<http://a.com>",
       "<p><a href=\"http://a.com\">http://a.com</a></p>\n", d & ~kExtAutolink},
      {"footnotes off", "a[^1]\n\n[^1]: b", "<p>a<a href=\"b\">^1</a></p>\n", d & ~kExtFootnotes},
      {"header ids off keeps the braces", "# T {#x}", "<h1 id=\"t-x\">T {#x}</h1>\n",
       d & ~kExtHeaderIds},
      {"auto ids off", "# T", "<h1>T</h1>\n", d & ~kExtAutoHeaderIds},
      {"explicit id without auto ids", "# T {#x}", "<h1 id=\"x\">T</h1>\n", d & ~kExtAutoHeaderIds},
      {"definition lists off", "T\n: d", "<p>T\n: d</p>\n", d & ~kExtDefinitionLists},
      {"intra-word star emphasis undone", "foo*bar*", "<p>foo*bar*</p>\n"},
      {"intra-word star emphasis allowed", "foo*bar*", "<p>foo<em>bar</em></p>\n",
       d & ~kExtNoIntraEmphasis},
      {"strong undone inside words", "a**b**c", "<p>a**b**c</p>\n"},
      {"emphasis after space unaffected", "a *b*", "<p>a <em>b</em></p>\n"},
  });
}

TEST(Markdown, ExtensionsOn) {
  constexpr uint32_t d = kDefaultExtensions;
  runCases({
      {"hard line breaks", "a\nb", "<p>a<br />\nb</p>\n", d | kExtHardLineBreak},
      {"hard line breaks in HTML", "a\nb", "<p>a<br>\nb</p>\n", d | kExtHardLineBreak,
       kHtmlFootnoteReturnLinks},
      {"title block", "% The Title\n% Sub\n\nbody",
       "<h1 class=\"title\">The Title\nSub</h1>\n<p>body</p>\n", d | kExtTitleblock},
      {"title block escaped", "% a <b>", "<h1 class=\"title\">a &lt;b&gt;</h1>\n",
       d | kExtTitleblock},
      {"no title block without the extension", "% T", "<p>% T</p>\n"},
      {"tab size eight in code", "```\na\tb\n```", "<pre><code>a       b\n</code></pre>\n",
       d | kExtTabSizeEight},
  });
}

TEST(Markdown, HtmlFlags) {
  constexpr uint32_t d = kDefaultExtensions;
  constexpr uint32_t sp = kDefaultHtmlFlags;
  runCases({
      {"quotes", "\"a\" 'b' it's", "<p>&ldquo;a&rdquo; &lsquo;b&rsquo; it&rsquo;s</p>\n"},
      {"quotes around emphasis", "\"*a*\"", "<p>&ldquo;<em>a</em>&rdquo;</p>\n"},
      {"angled quotes", "\"a\"", "<p>&laquo;a&raquo;</p>\n", d, sp | kHtmlSmartypantsAngledQuotes},
      {"angled quotes need smartypants", "\"a\"", "<p>&quot;a&quot;</p>\n", d,
       (sp | kHtmlSmartypantsAngledQuotes) & ~kHtmlUseSmartypants},
      {"latex dashes", "a--b a---b", "<p>a&ndash;b a&mdash;b</p>\n"},
      {"smart dashes", "a--b a - b", "<p>a&mdash;b a &ndash; b</p>\n", d,
       sp & ~kHtmlSmartypantsLatexDashes},
      {"dashes off", "a--b", "<p>a--b</p>\n", d, sp & ~kHtmlSmartypantsDashes},
      {"hyphen in a word stays", "well-known", "<p>well-known</p>\n"},
      {"fractions", "1/2 3/4 1/4 5/16",
       "<p>&frac12; &frac34; &frac14; <sup>5</sup>&frasl;<sub>16</sub></p>\n"},
      {"dates are not fractions", "1/2/2015", "<p>1/2/2015</p>\n"},
      {"fractions off", "1/2", "<p>1/2</p>\n", d, sp & ~kHtmlSmartypantsFractions},
      {"ellipsis and symbols", "a... (c) (r) (tm)", "<p>a&hellip; &copy; &reg; &trade;</p>\n"},
      {"no substitution in code", "`\"a\"--`", "<p><code>&quot;a&quot;--</code></p>\n"},
      {"smartypants off", "\"a\" -- 1/2", "<p>&quot;a&quot; -- 1/2</p>\n", d, kPlain},
      {"HTML void elements", "a  \nb\n\n---\n\n![x](y)",
       "<p>a<br>\nb</p>\n<hr>\n<p><img src=\"y\" alt=\"x\"></p>\n", d, kHtmlFootnoteReturnLinks},
      {"target blank on absolute links",
       "[a](http://x.com) [b](//x.com) [c](/x) [d](#x) [e](x.html) [f](mailto:a@b.c)",
       "<p><a href=\"http://x.com\" target=\"_blank\">a</a> <a href=\"//x.com\" "
       "target=\"_blank\">b</a>"
       " <a href=\"/x\">c</a> <a href=\"#x\">d</a> <a href=\"x.html\">e</a>"
       " <a href=\"mailto:a@b.c\" target=\"_blank\">f</a></p>\n",
       d, kPlain | kHtmlHrefTargetBlank},
      {"no target without the flag", "[a](http://x.com)", "<p><a href=\"http://x.com\">a</a></p>\n",
       d, kPlain},
  });
}

TEST(Markdown, Footnotes) {
  const char* in = "a[^x] b[^note] c[^x]\n\n[^note]: N\n[^x]: X\n[^unused]: U";
  EXPECT_EQ(md(in, kDefaultExtensions, kPlain),
            "<p>a<sup class=\"footnote-ref\" id=\"fnref:x\"><a href=\"#fn:x\">1</a></sup>"
            " b<sup class=\"footnote-ref\" id=\"fnref:note\"><a href=\"#fn:note\">2</a></sup>"
            " c<sup class=\"footnote-ref\"><a href=\"#fn:x\">1</a></sup></p>\n"
            "<div class=\"footnotes\">\n<hr />\n<ol>\n"
            "<li id=\"fn:x\">\n<p>X <a class=\"footnote-return\" href=\"#fnref:x\">"
            "<sup>[return]</sup></a></p>\n</li>\n"
            "<li id=\"fn:note\">\n<p>N <a class=\"footnote-return\" href=\"#fnref:note\">"
            "<sup>[return]</sup></a></p>\n</li>\n</ol>\n</div>\n");

  Options o;
  o.htmlFlags = kHtmlUseXhtml;  // no return links
  o.params.footnoteAnchorPrefix = "doc:pre";
  EXPECT_EQ(Render("a[^1]\n\n[^1]: b", o),
            "<p>a<sup class=\"footnote-ref\" id=\"fnref:doc:pre1\"><a href=\"#fn:doc:pre1\">1</a>"
            "</sup></p>\n<div class=\"footnotes\">\n<hr />\n<ol>\n<li id=\"fn:doc:pre1\">\n"
            "<p>b</p>\n</li>\n</ol>\n</div>\n");

  o.htmlFlags = kPlain;
  o.params.footnoteReturnLinkContents = "&#8617;";
  EXPECT_NE(Render("a[^1]\n\n[^1]: b", o).find("href=\"#fnref:doc:pre1\">&#8617;</a>"),
            std::string::npos);

  // A definition whose last block is not a paragraph still gets its link.
  EXPECT_NE(
      md("a[^1]\n\n[^1]: ```\n    code\n    ```").find("</pre>\n <a class=\"footnote-return\""),
      std::string::npos);
}

TEST(Markdown, HeaderIdPrefixAndSuffix) {
  Options o;
  o.htmlFlags |= kHtmlToc;
  o.params.headerIdPrefix = "p-";
  o.params.headerIdSuffix = ":doc";
  EXPECT_EQ(
      Render("# A\n## B {#b}", o),
      "<nav>\n<ul>\n<li><a href=\"#p-a:doc\">A</a>\n<ul>\n<li><a href=\"#p-b:doc\">B</a></li>\n"
      "</ul></li>\n</ul>\n</nav>\n\n<h1 id=\"p-a:doc\">A</h1>\n<h2 id=\"p-b:doc\">B</h2>\n");
}

TEST(Markdown, TableOfContentsLayout) {
  struct TocCase {
    const char* layout;
    const char* in;
    const char* toc;  // output up to the document
  };
  const std::vector<TocCase> cases = {
      {"no headers", "text", "<nav>\n</nav>\n\n"},
      {"one level", "# a\n# b",
       "<nav>\n<ul>\n<li><a href=\"#a\">a</a></li>\n<li><a "
       "href=\"#b\">b</a></li>\n</ul>\n</nav>\n\n"},
      {"nested and back", "# a\n## b\n# c",
       "<nav>\n<ul>\n<li><a href=\"#a\">a</a>\n<ul>\n<li><a href=\"#b\">b</a></li>\n</ul></li>\n"
       "<li><a href=\"#c\">c</a></li>\n</ul>\n</nav>\n\n"},
      {"first header at level 2", "## a",
       "<nav>\n<ul>\n<li>\n<ul>\n<li><a href=\"#a\">a</a></li>\n</ul></li>\n</ul>\n</nav>\n\n"},
      {"first header at level 3 then 1", "### a\n# b",
       "<nav>\n<ul>\n<li>\n<ul>\n<li>\n<ul>\n<li><a "
       "href=\"#a\">a</a></li>\n</ul></li>\n</ul></li>\n"
       "<li><a href=\"#b\">b</a></li>\n</ul>\n</nav>\n\n"},
      {"skipped level", "# a\n### b",
       "<nav>\n<ul>\n<li><a href=\"#a\">a</a>\n<ul>\n<li>\n<ul>\n<li><a href=\"#b\">b</a></li>\n"
       "</ul></li>\n</ul></li>\n</ul>\n</nav>\n\n"},
      {"links and notes left out of the contents", "# [a](/x) b[^1]\n\n[^1]: n",
       "<nav>\n<ul>\n<li><a href=\"#a-b\">a b</a></li>\n</ul>\n</nav>\n\n"},
      {"markup in header text", "# *a* `b`",
       "<nav>\n<ul>\n<li><a href=\"#a-b\"><em>a</em> <code>b</code></a></li>\n</ul>\n</nav>\n\n"},
  };
  for (const auto& c : cases) {
    std::string out = md(c.in, kDefaultExtensions, kDefaultHtmlFlags | kHtmlToc);
    EXPECT_EQ(out.substr(0, std::string_view(c.toc).size()), c.toc) << c.layout;
  }
  // The first link of a level-k first header starts 11 + 10*(k-1) bytes after
  // "<nav>\n<ul>": the contents cutter relies on that.
  for (int level = 1; level <= 6; ++level) {
    std::string in(static_cast<size_t>(level), '#');
    in += " h";
    std::string out = md(in, kDefaultExtensions, kDefaultHtmlFlags | kHtmlToc);
    size_t open = out.find("<nav>\n<ul>");
    ASSERT_EQ(open, 0u);
    EXPECT_EQ(out.find("<li><a href=\"#"), static_cast<size_t>(11 + 10 * (level - 1)))
        << "level " << level;
    EXPECT_NE(out.find("</ul>\n</nav>\n\n<h"), std::string::npos) << "level " << level;
  }
  // Without automatic ids the contents still link: the headers get toc_N ids.
  EXPECT_EQ(md("# a\n# b", kDefaultExtensions & ~kExtAutoHeaderIds, kPlain | kHtmlToc),
            "<nav>\n<ul>\n<li><a href=\"#toc_0\">a</a></li>\n<li><a href=\"#toc_1\">b</a></li>\n"
            "</ul>\n</nav>\n\n<h1 id=\"toc_0\">a</h1>\n<h1 id=\"toc_1\">b</h1>\n");
  // Footnote references in a header keep their id in the document only.
  std::string withNote = md("# a[^1]\n\n[^1]: n", kDefaultExtensions, kPlain | kHtmlToc);
  EXPECT_EQ(withNote.find("id=\"fnref:1\""), withNote.rfind("id=\"fnref:1\""));
}

TEST(Markdown, PlaceholdersSurviveEveryOption) {
  const std::string ph = "{@{@VORNSHORTCODE-1@}@}";
  const std::string ph2 = "{@{@VORNSHORTCODE-12@}@}";
  const std::vector<std::string> contexts = {
      ph,
      "# " + ph,
      "- " + ph + "\n- " + ph2,
      "> " + ph,
      "*" + ph + "* **" + ph2 + "**",
      "[" + ph + "](/x)",
      "a" + ph + "b -- \"" + ph2 + "\"",
      "|" + ph + "|\n|-|\n|" + ph2 + "|",
      "T " + ph + "\n: " + ph2,
      "x[^1]\n\n[^1]: " + ph,
      "~~" + ph + "~~",
      "1/2 " + ph + " 3/4",
      "% " + ph + "\n\n" + ph2,
      "http://a.com/" + ph2 + " " + ph,
  };
  std::vector<std::pair<uint32_t, uint32_t>> configs;
  for (const auto& e : ExtensionNames()) {
    configs.emplace_back(kDefaultExtensions | e.bit, kDefaultHtmlFlags);
    configs.emplace_back(kDefaultExtensions & ~e.bit, kDefaultHtmlFlags);
  }
  for (uint32_t f : {kHtmlHrefTargetBlank, kHtmlToc, kHtmlUseXhtml, kHtmlUseSmartypants,
                     kHtmlSmartypantsFractions, kHtmlSmartypantsDashes, kHtmlSmartypantsLatexDashes,
                     kHtmlSmartypantsAngledQuotes, kHtmlFootnoteReturnLinks}) {
    configs.emplace_back(kDefaultExtensions, kDefaultHtmlFlags | f);
    configs.emplace_back(kDefaultExtensions, kDefaultHtmlFlags & ~f);
  }
  configs.emplace_back(0xFFFFFFFFu, 0xFFFFFFFFu);
  configs.emplace_back(0u, 0u);
  auto count = [](const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  };
  for (auto [ext, flags] : configs) {
    for (const std::string& in : contexts) {
      std::string out = md(in, ext, flags);
      // At least as many as written: a header's copy in the contents adds one.
      EXPECT_GE(count(out, ph), count(in, ph))
          << std::hex << "ext " << ext << " flags " << flags << "\n"
          << in << "\n"
          << out;
      if (in.find(ph2) != std::string::npos) {
        EXPECT_GE(count(out, ph2), 1u) << std::hex << ext << " " << flags << "\n"
                                       << in << "\n"
                                       << out;
      }
    }
    EXPECT_NE(md(ph, ext, flags).find("<p>" + ph + "</p>\n"), std::string::npos)
        << std::hex << "ext " << ext << " flags " << flags;
  }
}

TEST(Markdown, CodeBlockHook) {
  std::vector<std::pair<std::string, std::string>> calls;
  Options o;
  o.codeBlock = [&](std::string_view code, std::string_view lang) -> std::optional<std::string> {
    calls.emplace_back(code, lang);
    if (lang == "skip") return std::nullopt;
    return "<div class=\"hl\">" + std::string(code) + "</div>";
  };
  EXPECT_EQ(Render("```go extra\na &lt; b\n```", o), "<div class=\"hl\">a &lt; b\n</div>\n");
  EXPECT_EQ(Render("    x", o), "<div class=\"hl\">x\n</div>\n");
  EXPECT_EQ(Render("```skip\n<x>\n```", o),
            "<pre><code class=\"language-skip\">&lt;x&gt;\n</code></pre>\n");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].first, "a &lt; b\n") << "code is passed as written";
  EXPECT_EQ(calls[0].second, "go");
  EXPECT_EQ(calls[1].second, "") << "indented code has no language";
  EXPECT_EQ(calls[2].second, "skip");
}

TEST(Markdown, AbsolutePrefix) {
  Options o;
  o.htmlFlags = kPlain;
  o.params.absolutePrefix = "http://site";
  EXPECT_EQ(Render("[a](/x) [b](y) [c](//h/z) ![i](/p.png)", o),
            "<p><a href=\"http://site/x\">a</a> <a href=\"y\">b</a> <a href=\"//h/z\">c</a> "
            "<img src=\"http://site/p.png\" alt=\"i\" /></p>\n");
}

TEST(Markdown, SanitizedAnchorName) {
  EXPECT_EQ(SanitizedAnchorName("Hello, World!"), "hello-world");
  EXPECT_EQ(SanitizedAnchorName("  a  b  "), "a-b");
  EXPECT_EQ(SanitizedAnchorName("v1.2_rc"), "v1-2-rc");
  EXPECT_EQ(SanitizedAnchorName("日本語"), "日本語");
  EXPECT_EQ(SanitizedAnchorName("!!!"), "");
  EXPECT_EQ(SanitizedAnchorName("a\xff"
                                "b"),
            "a-b");
}

TEST(Markdown, DeepNestingDoesNotOverflow) {
  std::string quotes(100000, '>');
  quotes += " x";
  std::string out = md(quotes);
  EXPECT_NE(out.find("<p>x</p>"), std::string::npos);
  std::string lists;
  for (int i = 0; i < 2000; ++i) lists += std::string(static_cast<size_t>(i) * 2, ' ') + "- a\n";
  EXPECT_FALSE(md(lists).empty());
}

TEST(Markdown, ConcurrentRendersAgree) {
  // Different extension sets at once: nothing the parser shares may leak
  // from one render into another.
  const std::string in =
      "a ~~b~~ http://x.com a@b.com\n\n|t|\n|-|\n|~~c~~|\n\n# H\n\nx[^1]\n\n[^1]: n";
  const uint32_t sets[] = {kDefaultExtensions, kDefaultExtensions & ~kExtStrikethrough,
                           kDefaultExtensions & ~kExtAutolink, 0};
  std::vector<std::string> want;
  for (uint32_t s : sets) want.push_back(md(in, s));
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        size_t k = static_cast<size_t>((t + i) % 4);
        if (md(in, sets[k]) != want[k]) ++bad[static_cast<size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace vorn::markdown
