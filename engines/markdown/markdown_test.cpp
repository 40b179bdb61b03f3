/*
 * Renders Markdown texts under chosen extension and flag bits and checks the HTML that comes back.
 * Table-driven tests pass rows of input and exact output to one loop, which renders each row
 * through a helper that sets just the two bit masks; tests that need anchor prefixes, an address
 * prefix or a code-block hook fill the options themselves. Other tests check properties instead of
 * full text: placeholders that survive, nesting that stops, output bounded by a multiple of the
 * input, and equal results from repeated, nested and concurrent renders. The expected strings pin
 * the dialect down to single newlines, so a changed row means changed pages for site authors.
 */
#include "markdown/markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vorn::markdown {
namespace {

// Only the two masks are set here; the parameters stay empty and no code-block hook is installed.
// With the default flags typography is on, so a plain "a--b" comes back with "&ndash;" and
// straight quotes come back as curly ones, which expected strings have to allow for.
std::string md(std::string_view in, uint32_t ext = kDefaultExtensions,
               uint32_t flags = kDefaultHtmlFlags) {
  Options o;
  o.extensions = ext;
  o.htmlFlags = flags;
  return Render(in, o);
}

// Rows are filled by position, so one that needs its own flags must also spell out the extensions,
// even when they are the defaults. The texts are C strings and end at the first zero byte, so an
// input containing one cannot be written as a row.
struct Case {
  const char* rule;
  const char* in;
  const char* want;
  uint32_t ext = kDefaultExtensions;
  uint32_t flags = kDefaultHtmlFlags;
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the printed rule
    // tells which row of the table failed.
    EXPECT_EQ(md(c.in, c.ext, c.flags), c.want) << c.rule;
  }
}

// This differs from the default flags by the four typography bits alone. Rows use it where
// "&quot;" or a literal "--" is expected, which the defaults would turn into typographic entities.
constexpr uint32_t kPlain = kHtmlUseXhtml | kHtmlFootnoteReturnLinks;  // no smartypants

TEST(Markdown, ExtensionTable) {
  ASSERT_EQ(ExtensionNames().size(), 15u);
  uint32_t all = 0;
  for (const auto& e : ExtensionNames()) {
    EXPECT_EQ(ExtensionBit(e.name), e.bit) << e.name;
    // At this point the mask holds the bits of the entries already visited, so a non-zero overlap
    // means two names share a bit. The order matters: adding the bit first would make every entry
    // collide with itself.
    EXPECT_EQ(all & e.bit, 0u) << e.name << " shares a bit";
    all |= e.bit;
  }
  // The enum goes from 0x2000 straight to 0x8000, and this keeps any name from claiming the bit
  // between them.
  EXPECT_EQ(all & 0x4000u, 0u);
  EXPECT_EQ(ExtensionBit("tables"), 0x2u);
  EXPECT_EQ(ExtensionBit("definitionLists"), 0x8000u);
  EXPECT_EQ(ExtensionBit("Tables"), std::nullopt) << "names are case-sensitive";
  EXPECT_EQ(ExtensionBit(""), std::nullopt);
  // The low byte 0x5F is 0x1 + 0x2 + 0x4 + 0x8 + 0x10 + 0x40, and 0xAA00 is 0x200 + 0x800 + 0x2000
  // + 0x8000. Changing the default set changes the output of rows that name no extensions.
  EXPECT_EQ(kDefaultExtensions, 0xAA5Fu);
}

// Covers the basic form of each block and the common inlines under the default options. Newlines
// are part of the contract: a tight item keeps its text on the "<li>" line, while a loose one puts
// "<li>", each paragraph and "</li>" on lines of their own.
TEST(Markdown, Blocks) {
  // Some rows carry more than their label says. A bare address gives its final full stop back to
  // the sentence, and its "&" is escaped both in the href and in the shown text. In a link address
  // a space becomes "%20" and a quote "%22". The alt text of an image is its source, so "*b*"
  // keeps its stars. The stray byte 0xFF comes out as the three bytes of U+FFFD.
  runCases({
      {"paragraph", "a", "<p>a</p>\n"},
      {"two paragraphs, no blank line between", "a\n\nb", "<p>a</p>\n<p>b</p>\n"},
      {"soft break kept", "a\nb", "<p>a\nb</p>\n"},
      {"hard break is XHTML", "a  \nb", "<p>a<br />\nb</p>\n"},
      {"rule is XHTML", "***", "<hr />\n"},
      {"image is XHTML", "![a *b*](/x.png \"t\")",
       "<p><img src=\"/x.png\" alt=\"a *b*\" title=\"t\" /></p>\n"},
      {"auto header id", "# Hello, World!", "<h1 id=\"hello-world\">Hello, World!</h1>\n"},
      {"explicit header id", "## Title {#custom}", "<h2 id=\"custom\">Title</h2>\n"},
      {"repeated header ids numbered", "# A\n# A\n# A",
       "<h1 id=\"a\">A</h1>\n<h1 id=\"a-1\">A</h1>\n<h1 id=\"a-2\">A</h1>\n"},
      {"header id from accented text", "# Ça va Über", "<h1 id=\"ça-va-über\">Ça va Über</h1>\n"},
      {"tight list", "- a\n- b", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
      {"loose list", "1. a\n\n2. b", "<ol>\n<li>\n<p>a</p>\n</li>\n<li>\n<p>b</p>\n</li>\n</ol>\n"},
      {"start numbers ignored", "3. a", "<ol>\n<li>a</li>\n</ol>\n"},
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
      {"table", "|a|b|c|\n|:---|:---:|---:|\n|1|2|3|",
       "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"center\">b</th>\n"
       "<th align=\"right\">c</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n"
       "<td align=\"center\">2</td>\n<td align=\"right\">3</td>\n</tr>\n</tbody>\n</table>\n"},
      {"table without body", "|a|\n|---|",
       "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n</tbody>\n</table>\n"},
      {"strike-through", "a ~~b~~ c", "<p>a <del>b</del> c</p>\n"},
      {"strike-through needs two tildes", "a ~b~ c", "<p>a ~b~ c</p>\n"},
      {"strike-through not opened before space", "a ~~ b~~", "<p>a ~~ b~~</p>\n"},
      {"strike-through in a table cell", "|h|\n|---|\n|~~x~~|",
       "<table>\n<thead>\n<tr>\n<th>h</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
       "<td><del>x</del></td>\n</tr>\n</tbody>\n</table>\n"},
      {"bare address", "see http://a.com/x?y=1&z.",
       "<p>see <a href=\"http://a.com/x?y=1&amp;z\">http://a.com/x?y=1&amp;z</a>.</p>\n"},
      {"no bare www address", "www.a.com", "<p>www.a.com</p>\n"},
      {"no bare mail address", "mail a.b@c.org!", "<p>mail a.b@c.org!</p>\n"},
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
      {"brackets nested in link text", "[a [b] c](/u)", "<p><a href=\"/u\">a [b] c</a></p>\n"},
      {"escaped bracket in link text", "[a \\] b](/u)", "<p><a href=\"/u\">a ] b</a></p>\n"},
      {"unmatched opener before a link", "[a [b](/u)", "<p>[a <a href=\"/u\">b</a></p>\n"},
      {"links side by side", "[a](/x)[b](/y) [c]",
       "<p><a href=\"/x\">a</a><a href=\"/y\">b</a> [c]</p>\n"},
      {"invalid UTF-8 replaced", "a\xff", "<p>a\xEF\xBF\xBD</p>\n"},
      {"empty input", "", ""},
  });
}

// Fixes the places where block structure is decided by this dialect's own rules, so knowledge of
// another Markdown flavour is no guide here. Much of it concerns what may start in the middle of a
// paragraph: headings, rules and fences may, while lists, quotes, tables and HTML blocks need an
// empty line first.
TEST(Markdown, DialectBlocks) {
  // When a block is refused, its source falls through to the inline pass, and the expected text
  // shows it. A delimiter row "|---|" that starts no table turns into "|&mdash;|", and "|--|--|"
  // into "|&ndash;|&ndash;|", because the default flags turn dashes into entities. Item content
  // after an empty line needs four spaces, so code inside an item needs eight: four for the item
  // and four for the code. Looseness spreads forward only: in the list a, b, empty line, c, d, the
  // item a stays tight and the other three become loose.
  runCases({
      {"a list does not interrupt a paragraph", "Things I like:\n- tea",
       "<p>Things I like:\n- tea</p>\n"},
      {"a quote does not interrupt a paragraph", "a\n> b", "<p>a\n&gt; b</p>\n"},
      {"a table does not interrupt a paragraph", "a\n|b|\n|---|", "<p>a\n|b|\n|&mdash;|</p>\n"},
      {"HTML does not interrupt a paragraph", "a\n<div>\nb\n</div>",
       "<p>a\n<div>\nb\n</div></p>\n"},
      {"a heading interrupts", "a\n# b", "<p>a</p>\n<h1 id=\"b\">b</h1>\n"},
      {"a rule interrupts", "a\n***", "<p>a</p>\n<hr />\n"},
      {"a fence interrupts", "a\n```\nc\n```", "<p>a</p>\n<pre><code>c\n</code></pre>\n"},
      {"setext takes the last line only", "a\nb\n---", "<p>a</p>\n<h2 id=\"b\">b</h2>\n"},
      {"setext level one", "T\n===", "<h1 id=\"t\">T</h1>\n"},
      {"setext takes no explicit id", "T {#x}\n===", "<h1 id=\"t-x\">T {#x}</h1>\n"},
      {"ATX needs column 0", " # a", "<p># a</p>\n"},
      {"lone hashes are text", "#\n\n##", "<p>#</p>\n<p>##</p>\n"},
      {"closing hashes stripped without a space", "# foo#", "<h1 id=\"foo\">foo</h1>\n"},
      {"closing hashes stripped", "## a ##", "<h2 id=\"a\">a</h2>\n"},
      {"escaped explicit id is text", "# a \\{#x}", "<h1 id=\"a-x\">a {#x}</h1>\n"},
      {"changing the bullet continues the list", "- a\n+ b\n1. c",
       "<ul>\n<li>a</li>\n<li>b</li>\n<li>c</li>\n</ul>\n"},
      {"numbers then bullets continue the list", "1. a\n- b",
       "<ol>\n<li>a</li>\n<li>b</li>\n</ol>\n"},
      {"1) is no marker", "1) a", "<p>1) a</p>\n"},
      {"items indented 2 and 4 are siblings", "- a\n  - b\n    - c",
       "<ul>\n<li>a\n<ul>\n<li>b</li>\n<li>c</li>\n</ul>\n</li>\n</ul>\n"},
      {"lazy item line", "- a\nb", "<ul>\n<li>a\nb</li>\n</ul>\n"},
      {"continuation after a blank needs four spaces", "- a\n\n  b",
       "<ul>\n<li>a</li>\n</ul>\n<p>b</p>\n"},
      {"four-space continuation", "- a\n\n    b", "<ul>\n<li>\n<p>a</p>\n<p>b</p>\n</li>\n</ul>\n"},
      {"tab continuation", "- a\n\n\tb", "<ul>\n<li>\n<p>a</p>\n<p>b</p>\n</li>\n</ul>\n"},
      {"code in an item needs eight spaces", "- a\n\n        c",
       "<ul>\n<li>\n<p>a</p>\n<pre><code>c\n</code></pre>\n</li>\n</ul>\n"},
      {"looseness from the first blank line on", "- a\n- b\n\n- c\n- d",
       "<ul>\n<li>a</li>\n<li>\n<p>b</p>\n</li>\n<li>\n<p>c</p>\n</li>\n<li>\n<p>d</p>\n"
       "</li>\n</ul>\n"},
      {"an item with a heading is loose", "- # h",
       "<ul>\n<li>\n<h1 id=\"h\">h</h1>\n</li>\n</ul>\n"},
      {"an item with a fence is loose", "- a\n  ```\n  x\n  ```",
       "<ul>\n<li>\n<p>a</p>\n<pre><code>x\n</code></pre>\n</li>\n</ul>\n"},
      {"a blank line and text end the list", "- a\n\nb", "<ul>\n<li>a</li>\n</ul>\n<p>b</p>\n"},
      {"quote continues after blank lines", "> a\n\n> b",
       "<blockquote>\n<p>a</p>\n<p>b</p>\n</blockquote>\n"},
      {"lazy quote text", "> a\nb", "<blockquote>\n<p>a\nb</p>\n</blockquote>\n"},
      {"quote ends at blank then text", "> a\n\nb",
       "<blockquote>\n<p>a</p>\n</blockquote>\n<p>b</p>\n"},
      {"nested quote", "> > a",
       "<blockquote>\n<blockquote>\n<p>a</p>\n</blockquote>\n</blockquote>\n"},
      {"HTML block across blank lines", "<div>\na\n\nb\n</div>\n\nc",
       "<div>\na\n\nb\n</div>\n<p>c</p>\n"},
      {"HTML block runs to the matching tag", "<div>\n<div>\nx\n</div>\n\n</div>",
       "<div>\n<div>\nx\n</div>\n\n</div>\n"},
      {"HTML block needs a blank line after", "<div>\na\n</div>\nb",
       "<p><div>\na\n</div>\nb</p>\n"},
      {"HTML block needs column 0", " <div>\na\n</div>", "<p><div>\na\n</div></p>\n"},
      {"only block-level tags start an HTML block", "<span>\na\n</span>",
       "<p><span>\na\n</span></p>\n"},
      {"HTML comment block", "<!-- a\n\nb -->", "<!-- a\n\nb -->\n"},
      {"unclosed fence is text", "```\na", "<p>```\na</p>\n"},
      {"a longer fence does not close", "```\na\n````\n```", "<pre><code>a\n````\n</code></pre>\n"},
      {"tilde fence", "~~~\na\n~~~", "<pre><code>a\n</code></pre>\n"},
      {"indented fence keeps the indentation", "  ```\n  a\n   b\n  ```",
       "<pre><code>  a\n   b\n</code></pre>\n"},
      {"info string as written", "```c++\nx\n```",
       "<pre><code class=\"language-c++\">x\n</code></pre>\n"},
      {"indented code with blank lines", "    a\n\n    b\n\n",
       "<pre><code>a\n\nb\n</code></pre>\n"},
      {"delimiter cells need three characters", "|a|b|\n|--|--|",
       "<p>|a|b|\n|&ndash;|&ndash;|</p>\n"},
      {"colons count towards the three", "|a|\n|:-:|\n|x|",
       "<table>\n<thead>\n<tr>\n<th align=\"center\">a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
       "<td align=\"center\">x</td>\n</tr>\n</tbody>\n</table>\n"},
      {"short delimiters with spaces", "| a | b |\n| :-- | --: |",
       "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"right\">b</th>\n</tr>\n"
       "</thead>\n<tbody>\n</tbody>\n</table>\n"},
      {"two characters with a colon are too few", "a|b\n:-|-:", "<p>a|b\n:-|-:</p>\n"},
      {"a delimiter cell needs a dash", "|a|\n|:::|", "<p>|a|\n|:::|</p>\n"},
      {"table ends at a line without a pipe", "|a|\n|---|\nb|\nc",
       "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>b</td>\n</tr>\n"
       "</tbody>\n</table>\n<p>c</p>\n"},
      {"escaped pipe in a code span keeps the backslash", "|a|\n|---|\n|`x\\|y`|",
       "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
       "<td><code>x\\|y</code></td>\n</tr>\n</tbody>\n</table>\n"},
      {"escaped pipe in text", "|a|\n|---|\n|x\\|y|",
       "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
       "<td>x|y</td>\n</tr>\n</tbody>\n</table>\n"},
      {"short rows are not padded", "|a|b|\n|---|---|\n|1|",
       "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
       "<td>1</td>\n</tr>\n</tbody>\n</table>\n"},
      {"definition continues only when indented", "A\n: a\nb",
       "<dl>\n<dt>A</dt>\n<dd>a</dd>\n</dl>\n<p>b</p>\n"},
      {"indented definition continuation", "A\n: a\n    b",
       "<dl>\n<dt>A</dt>\n<dd>a\nb</dd>\n</dl>\n"},
      {"definition with two paragraphs", "A\n: a\n\n    b",
       "<dl>\n<dt>A</dt>\n<dd>\n<p>a</p>\n<p>b</p>\n</dd>\n</dl>\n"},
      {"lines of terms before a definition are one term",
       "Other term\nSecond name\n: Shared meaning",
       "<dl>\n<dt>Other term\nSecond name</dt>\n<dd>Shared meaning</dd>\n</dl>\n"},
      {"a loose definition makes the later ones loose",
       "Term\n\n: Loose definition.\n\nNext\n: Tight one.",
       "<dl>\n<dt>Term</dt>\n<dd>\n<p>Loose definition.</p>\n</dd>\n<dt>Next</dt>\n<dd>\n"
       "<p>Tight one.</p>\n</dd>\n</dl>\n"},
      {"a loose definition joins the list before", "A\n: a\n\nB\n\n: b\n\nC\n: c",
       "<dl>\n<dt>A</dt>\n<dd>a</dd>\n<dt>B</dt>\n<dd>\n<p>b</p>\n</dd>\n<dt>C</dt>\n<dd>\n"
       "<p>c</p>\n</dd>\n</dl>\n"},
      {"a paragraph before a term stays a paragraph", "A paragraph.\n\nTerm\n\n: def",
       "<p>A paragraph.</p>\n<dl>\n<dt>Term</dt>\n<dd>\n<p>def</p>\n</dd>\n</dl>\n"},
      {"reference definitions anywhere", "[a]\n\n[a]: /u 'T'",
       "<p><a href=\"/u\" title=\"T\">a</a></p>\n"},
  });
}

// A fence is the exception to the rule that content after an empty line needs four spaces: it
// stays in the item when it is indented as far as the item's text. For "1. " that is three columns
// and for "- " two.
TEST(Markdown, CodeInListItems) {
  // The fence's own indentation is taken off its code lines: with a fence at column 3, a line
  // indented by seven keeps four spaces. Since an unclosed fence is text, the parser must find the
  // closing line before it lets the fence extend the item; otherwise the rest of the document
  // would be drawn into the list. In the last row looseness stays at its own level: the outer
  // items get paragraphs, the inner item does not.
  runCases({
      {"a fence after a blank line, indented to the text, stays in the item",
       "1. Step one:\n\n   ```\n   make\n   ```\n2. Step two",
       "<ol>\n<li>\n<p>Step one:</p>\n<pre><code>make\n</code></pre>\n</li>\n<li>\n"
       "<p>Step two</p>\n</li>\n</ol>\n"},
      {"the same with bullets and a language", "- Step one:\n\n  ```sh\n  make\n  ```\n- Step two",
       "<ul>\n<li>\n<p>Step one:</p>\n<pre><code class=\"language-sh\">make\n</code></pre>\n"
       "</li>\n<li>\n<p>Step two</p>\n</li>\n</ul>\n"},
      {"code keeps its indentation past the fence's", "1. a\n\n   ```\n   x\n       y\n   ```",
       "<ol>\n<li>\n<p>a</p>\n<pre><code>x\n    y\n</code></pre>\n</li>\n</ol>\n"},
      {"a fence indented less than the text ends the list", "- a\n\n ```\n x\n ```",
       "<ul>\n<li>a</li>\n</ul>\n<pre><code> x\n</code></pre>\n"},
      {"an unclosed fence does not take the rest into the item", "- a\n\n  ```\n  x\n\nrest",
       "<ul>\n<li>a</li>\n</ul>\n<p>```\nx</p>\n<p>rest</p>\n"},
      {"an item made of a fence", "- ```\n  x\n  ```",
       "<ul>\n<li>\n<pre><code>x\n</code></pre>\n</li>\n</ul>\n"},
      {"a nested list in a loose item stays a list", "1. a\n\n   ```\n   x\n   ```\n2. b\n   - c",
       "<ol>\n<li>\n<p>a</p>\n<pre><code>x\n</code></pre>\n</li>\n<li>\n<p>b</p>\n<ul>\n"
       "<li>c</li>\n</ul>\n</li>\n</ol>\n"},
      {"a nested list after a blank line", "- a\n  - b\n\n- c",
       "<ul>\n<li>\n<p>a</p>\n<ul>\n<li>b</li>\n</ul>\n</li>\n<li>\n<p>c</p>\n</li>\n</ul>\n"},
  });
}

// Covers emphasis, escapes, link addresses, entities and footnotes inside running text. The
// emphasis rows belong together, as a change to how a closer is picked tends to move several of
// them at once.
TEST(Markdown, DialectInlines) {
  // Flags come after the extensions in a row, so rows that change only the flags still have to
  // name the extension set; this keeps them short.
  constexpr uint32_t d = kDefaultExtensions;
  // A single opener is settled by the first later single marker of its kind, skipping code spans,
  // links and double runs. If that marker stands before a letter or digit or after a space, the
  // opener becomes text and no further marker is tried for it. Take "*w*h*d*": the first star is
  // settled by the one before "h" and refused, the second by the one before "d" and refused, and
  // the third by the last star, which is accepted. The result is "*w*h<em>d</em>".
  runCases({
      {"an opener may follow a letter", "foo_bar_", "<p>foo<em>bar</em></p>\n"},
      {"a single closer may not precede a letter", "_a_b", "<p>_a_b</p>\n"},
      {"a single closer may not precede a digit", "*a*1", "<p>*a*1</p>\n"},
      {"a single closer may not precede non-ASCII", "*a*\xc3\xa9", "<p>*a*\xc3\xa9</p>\n"},
      {"the first later single closer decides",
       "Area is w*h*d and 4*5*6 here, but *this* is emphasis.",
       "<p>Area is w*h*d and 4*5*6 here, but <em>this</em> is emphasis.</p>\n"},
      {"a decider before a letter, then an opener inside the word",
       "*start*end and start*end* and _under_score and under_score_",
       "<p>*start*end and start<em>end</em> and _under_score and under<em>score</em></p>\n"},
      {"identifiers stay literal", "user_id_field and a_b_c", "<p>user_id_field and a_b_c</p>\n"},
      {"a decider after a space makes no emphasis", "*a *b*", "<p>*a <em>b</em></p>\n"},
      {"the decider of a word's last opener", "*w*h*d*", "<p>*w*h<em>d</em></p>\n"},
      {"emphasis inside brackets that are no link", "*a [*b*] c", "<p>*a [<em>b</em>] c</p>\n"},
      {"code spans are skipped", "*a `*` b*", "<p><em>a <code>*</code> b</em></p>\n"},
      {"links are skipped", "_see [x](http://a.com/foo_bar)_",
       "<p><em>see <a href=\"http://a.com/foo_bar\">x</a></em></p>\n"},
      {"a single run inside a double one", "**a*b**", "<p><strong>a*b</strong></p>\n"},
      {"a closer before punctuation", "*a*.", "<p><em>a</em>.</p>\n"},
      {"double runs ignore word boundaries", "my__double__file",
       "<p>my<strong>double</strong>file</p>\n"},
      {"single emphasis skips a double run", "*a**b*", "<p><em>a**b</em></p>\n"},
      {"strong inside emphasis", "*a **b** c*", "<p><em>a <strong>b</strong> c</em></p>\n"},
      {"triple emphasis", "***a***", "<p><strong><em>a</em></strong></p>\n"},
      {"no opener before a space", "a * b*", "<p>a * b*</p>\n"},
      {"escapes", "\\* \\_ \\{ \\# \\| \\~ \\& \\<", "<p>* _ { # | ~ &amp; &lt;</p>\n", d, kPlain},
      {"other backslashes stay", "\\a \\\" \\'", "<p>\\a \\&quot; \\'</p>\n", d, kPlain},
      {"escaped characters skip typography", "\\-\\- \\.\\.\\.", "<p>-- ...</p>\n"},
      {"backslash before a line end is no break", "a\\\nb", "<p>a\\\nb</p>\n"},
      {"trailing backslash kept", "a\\", "<p>a\\</p>\n"},
      {"parenthesised titles are not titles", "[a](/u (t))", "<p>[a](/u (t))</p>\n", d, kPlain},
      {"single-quoted title", "[a](/u 't')", "<p><a href=\"/u\" title=\"t\">a</a></p>\n"},
      {"reference link with a space", "[a] [r]\n\n[r]: /ref", "<p><a href=\"/ref\">a</a></p>\n"},
      {"implicit reference", "[R][]\n\n[r]: /ref", "<p><a href=\"/ref\">R</a></p>\n"},
      {"empty link text is no link", "[](/u)", "<p>[](/u)</p>\n"},
      {"angle address keeps its spaces", "[a](<x y>)", "<p><a href=\"x%20y\">a</a></p>\n"},
      {"escapes taken out of an address", "[the page](http://example.com/Foo_\\(x\\))",
       "<p><a href=\"http://example.com/Foo_(x)\">the page</a></p>\n"},
      {"escapes taken out of a reference address", "[r]\n\n[r]: http://example.com/Foo_\\(x\\)",
       "<p><a href=\"http://example.com/Foo_(x)\">r</a></p>\n"},
      {"escapes taken out of an image address", "![i](/a\\_b.png)",
       "<p><img src=\"/a_b.png\" alt=\"i\" /></p>\n"},
      {"a backslash before a letter stays in an address", "[a](/x\\y)",
       "<p><a href=\"/x%5Cy\">a</a></p>\n"},
      {"image alt is the source text", "![a *b* `c`](i.png)",
       "<p><img src=\"i.png\" alt=\"a *b* `c`\" /></p>\n"},
      {"no link inside a link", "[a [b](/y) c](/x)", "<p><a href=\"/x\">a [b](/y) c</a></p>\n"},
      {"code span trimmed", "`  a  ` ``a`b``", "<p><code>a</code> <code>a`b</code></p>\n"},
      {"bare address", "see http://a.com/x.",
       "<p>see <a href=\"http://a.com/x\">http://a.com/x</a>.</p>\n"},
      {"bare address drops , and ;", "http://a.com, ftp://b.org;",
       "<p><a href=\"http://a.com\">http://a.com</a>, <a "
       "href=\"ftp://b.org\">ftp://b.org</a>;</p>\n"},
      {"bare address keeps ?!:", "https://a.com/q?!:",
       "<p><a href=\"https://a.com/q?!:\">https://a.com/q?!:</a></p>\n"},
      {"bare address before emphasis", "http://a.com/*x*",
       "<p><a href=\"http://a.com/*x*\">http://a.com/*x*</a></p>\n"},
      {"no other schemes", "gopher://a.b", "<p>gopher://a.b</p>\n"},
      {"mailto shows the address", "<mailto:x@y.z>", "<p><a href=\"mailto:x@y.z\">x@y.z</a></p>\n"},
      {"angle mail address", "<x@y.z>", "<p><a href=\"mailto:x@y.z\">x@y.z</a></p>\n"},
      {"entities kept once", "AT&T &amp; &copy; &#38; &#x26;",
       "<p>AT&amp;T &amp; &copy; &#38; &#x26;</p>\n"},
      {"entities in address and title once", "[l](/a?b=1&amp;c=2 \"x &amp; y\")",
       "<p><a href=\"/a?b=1&amp;c=2\" title=\"x &amp; y\">l</a></p>\n"},
      {"inline HTML kept", "a <b class=\"x\">c</b> <!-- d -->",
       "<p>a <b class=\"x\">c</b> <!-- d --></p>\n"},
      {"em dash and hyphen", "a----b", "<p>a&mdash;-b</p>\n"},
      {"quote after a closing tag opens", "*a*\"b\"", "<p><em>a</em>&ldquo;b&rdquo;</p>\n"},
      {"repeated footnote reference: one id", "a[^1] b[^1]\n\n[^1]: n",
       "<p>a<sup class=\"footnote-ref\" id=\"fnref:1\"><a href=\"#fn:1\">1</a></sup> "
       "b<sup class=\"footnote-ref\"><a href=\"#fn:1\">1</a></sup></p>\n"
       "<div class=\"footnotes\">\n<hr />\n<ol>\n<li id=\"fn:1\">n <a class=\"footnote-return\" "
       "href=\"#fnref:1\"><sup>[return]</sup></a></li>\n</ol>\n</div>\n"},
      {"footnote with two paragraphs", "a[^1]\n\n[^1]: x\n\n    y",
       "<p>a<sup class=\"footnote-ref\" id=\"fnref:1\"><a href=\"#fn:1\">1</a></sup></p>\n"
       "<div class=\"footnotes\">\n<hr />\n<ol>\n<li id=\"fn:1\">\n<p>x</p>\n<p>y <a "
       "class=\"footnote-return\" href=\"#fnref:1\"><sup>[return]</sup></a></p>\n</li>\n</ol>\n"
       "</div>\n"},
      {"footnote continues only when indented", "a[^1]\n\n[^1]: x\ny",
       "<p>a<sup class=\"footnote-ref\" id=\"fnref:1\"><a href=\"#fn:1\">1</a></sup></p>\n"
       "<p>y</p>\n<div class=\"footnotes\">\n<hr />\n<ol>\n<li id=\"fn:1\">x <a "
       "class=\"footnote-return\" href=\"#fnref:1\"><sup>[return]</sup></a></li>\n</ol>\n"
       "</div>\n"},
  });
}

// Checks how ids are made, cleaned and kept unique. Other pages link to these ids, so a different
// numbering would break existing links even though the page itself looks the same.
TEST(Markdown, HeaderIds) {
  // The id comes from the source, not from the rendered text, so "A &amp; [l](/u)" gives
  // "a-amp-l-u", with the entity name and the address in it. For the headers A-2, A, A, A the ids
  // run "a-2", "a", "a-1"; the last header would get "a-2", which is taken, so counting moves on
  // to that form and gives "a-2-1". As long as the next number is free, counting stays with the
  // plain id: "a-1", "a-2", "a-3".
  runCases({
      {"ids from the source text", "# A &amp; [l](/u)",
       "<h1 id=\"a-amp-l-u\">A &amp; <a href=\"/u\">l</a></h1>\n"},
      {"punctuation-only heading gets no id", "# !!!", "<h1>!!!</h1>\n"},
      {"repeats counted per id", "# A\n# A\n# A-1\n# A\n# A",
       "<h1 id=\"a\">A</h1>\n<h1 id=\"a-1\">A</h1>\n<h1 id=\"a-1-1\">A-1</h1>\n"
       "<h1 id=\"a-2\">A</h1>\n<h1 id=\"a-3\">A</h1>\n"},
      {"a taken candidate gets -1", "# A-1\n# A\n# A",
       "<h1 id=\"a-1\">A-1</h1>\n<h1 id=\"a\">A</h1>\n<h1 id=\"a-1-1\">A</h1>\n"},
      {"counting goes on with the taken form", "# Notes\n# Notes-1\n# Notes\n# Notes",
       "<h1 id=\"notes\">Notes</h1>\n<h1 id=\"notes-1\">Notes-1</h1>\n"
       "<h1 id=\"notes-1-1\">Notes</h1>\n<h1 id=\"notes-1-2\">Notes</h1>\n"},
      {"a later form taken", "# A-2\n# A\n# A\n# A",
       "<h1 id=\"a-2\">A-2</h1>\n<h1 id=\"a\">A</h1>\n<h1 id=\"a-1\">A</h1>\n"
       "<h1 id=\"a-2-1\">A</h1>\n"},
      {"closing hashes before an explicit id", "## Setup ## {#setup}",
       "<h2 id=\"setup\">Setup</h2>\n"},
      {"closing hashes after an explicit id", "## Setup {#setup} ##",
       "<h2 id=\"setup\">Setup</h2>\n"},
  });
  // The contents need a target for each entry, so a header without letters or digits, which
  // normally has no id, gets "toc_0" here. A header that does have an id keeps it.
  EXPECT_EQ(md("# !!!\n# a", kDefaultExtensions, kPlain | kHtmlToc),
            "<nav>\n<ul>\n<li><a href=\"#toc_0\">!!!</a></li>\n<li><a href=\"#a\">a</a></li>\n"
            "</ul>\n</nav>\n\n<h1 id=\"toc_0\">!!!</h1>\n<h1 id=\"a\">a</h1>\n");
}

// Turns single extensions on or off where the same input changes its block structure. Each row
// changes one bit of the default set, so a failure points at that extension.
TEST(Markdown, Switches) {
  constexpr uint32_t d = kDefaultExtensions;
  // With eight-column tabs, the first tab of "\ta\tb" covers eight columns: four mark the line as
  // code and four remain as spaces. The second tab then runs from column 5 of what is left to
  // column 8, which is three spaces. With four-column tabs the first tab is used up by the code
  // indentation and the inner one stays a tab. With fences off, the three backticks are read as an
  // inline code span, and its content is trimmed.
  runCases({
      {"fenced code off", "```\na\n```", "<p><code>a</code></p>\n", d & ~kExtFencedCode},
      {"lax HTML blocks need no blank line after", "<div>\na\n</div>\nb",
       "<div>\na\n</div>\n<p>b</p>\n", d | kExtLaxHtmlBlocks},
      {"space headers off", "#a", "<h1 id=\"a\">a</h1>\n", d & ~kExtSpaceHeaders},
      {"space headers on", "#a", "<p>#a</p>\n"},
      {"no empty line before a list", "a\n- b", "<p>a</p>\n<ul>\n<li>b</li>\n</ul>\n",
       d | kExtNoEmptyLineBeforeBlock},
      {"no empty line before a quote", "a\n> b",
       "<p>a</p>\n<blockquote>\n<p>b</p>\n</blockquote>\n", d | kExtNoEmptyLineBeforeBlock},
      {"a tab of eight columns indents code by four more", "\ta\tb",
       "<pre><code>    a   b\n</code></pre>\n", d | kExtTabSizeEight},
      {"a tab of four columns indents code", "\ta\tb", "<pre><code>a\tb\n</code></pre>\n"},
      {"an eight-column tab in an item is code", "- a\n\n\tb",
       "<ul>\n<li>\n<p>a</p>\n<pre><code>b\n</code></pre>\n</li>\n</ul>\n", d | kExtTabSizeEight},
      {"strike-through needs a closer", "~~a", "<p>~~a</p>\n"},
  });
}

// Removes one extension at a time and checks that its syntax turns into ordinary text, or into
// whatever the remaining rules make of it.
TEST(Markdown, ExtensionsOff) {
  constexpr uint32_t d = kDefaultExtensions;
  // Two rows fall back to another construct instead of to text. Without footnotes "[^1]: b" is an
  // ordinary reference definition labelled "^1", so "[^1]" becomes a link to "b". Without explicit
  // ids the braces stay in the heading and feed the automatic id, giving "t-x". The autolink bit
  // covers bare addresses alone; the form in angle brackets is a link either way.
  runCases({
      {"tables off", "|a|\n|---|", "<p>|a|\n|&mdash;|</p>\n", d & ~kExtTables},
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
      {"a later closer before a letter decides", "*foo*bar*", "<p>*foo<em>bar</em></p>\n"},
      {"intra-word closers allowed", "*foo*bar", "<p><em>foo</em>bar</p>\n",
       d & ~kExtNoIntraEmphasis},
      {"intra-word closer refused", "*foo*bar", "<p>*foo*bar</p>\n"},
      {"emphasis after space unaffected", "a *b*", "<p>a <em>b</em></p>\n"},
  });
}

// Adds the extensions that the default set leaves out and checks what each of them changes.
TEST(Markdown, ExtensionsOn) {
  constexpr uint32_t d = kDefaultExtensions;
  // A title block takes the leading "%" lines together: each loses its marker, the line break
  // between them stays, and the result is one escaped "<h1>" with a class and no id. In the tab
  // row the code starts at column 0, so the tab after "a" reaches column 8 by way of seven spaces.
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

// Covers the flags that affect writing: typography, the form of void elements and link targets.
// The parser's input is the same in both states, so a difference here comes from the output side.
TEST(Markdown, HtmlFlags) {
  constexpr uint32_t d = kDefaultExtensions;
  // Rows clear or add single bits starting from this set, which keeps the other typography
  // switches on while one of them is tested.
  constexpr uint32_t sp = kDefaultHtmlFlags;
  // The LaTeX bit changes what a double dash means: with it "--" is an en dash and "---" an em
  // dash, without it "--" is an em dash and a lone hyphen between spaces an en dash. The
  // angled-quotes bit does nothing unless typography itself is on. A fraction must not be followed
  // by another slash, so "1/2/2015" stays a date. For the target attribute, "//x.com" and
  // "mailto:" count as absolute, while "/x", "#x" and "x.html" do not.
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
      {"fractions all written alike", "1/2 3/4 1/4 5/16",
       "<p><sup>1</sup>&frasl;<sub>2</sub> <sup>3</sup>&frasl;<sub>4</sub> "
       "<sup>1</sup>&frasl;<sub>4</sub> <sup>5</sup>&frasl;<sub>16</sub></p>\n"},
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
  // The definitions come in a different order from the references on purpose. Numbers follow the
  // first reference, so "x" is 1 although "note" is defined first, the second "[^x]" repeats 1
  // without an id, and the definition nobody refers to is not written.
  const char* in = "a[^x] b[^note] c[^x]\n\n[^note]: N\n[^x]: X\n[^unused]: U";
  EXPECT_EQ(md(in, kDefaultExtensions, kPlain),
            "<p>a<sup class=\"footnote-ref\" id=\"fnref:x\"><a href=\"#fn:x\">1</a></sup>"
            " b<sup class=\"footnote-ref\" id=\"fnref:note\"><a href=\"#fn:note\">2</a></sup>"
            " c<sup class=\"footnote-ref\"><a href=\"#fn:x\">1</a></sup></p>\n"
            "<div class=\"footnotes\">\n<hr />\n<ol>\n"
            "<li id=\"fn:x\">X <a class=\"footnote-return\" href=\"#fnref:x\">"
            "<sup>[return]</sup></a></li>\n"
            "<li id=\"fn:note\">N <a class=\"footnote-return\" href=\"#fnref:note\">"
            "<sup>[return]</sup></a></li>\n</ol>\n</div>\n");

  Options o;
  o.htmlFlags = kHtmlUseXhtml;  // no return links
  // The prefix is joined to the name with no separator, so "doc:pre" and "1" give "fn:doc:pre1". A
  // caller that wants a separator has to put it into the prefix. The same options object is used
  // again below, so this prefix stays in force there.
  o.params.footnoteAnchorPrefix = "doc:pre";
  EXPECT_EQ(Render("a[^1]\n\n[^1]: b", o),
            "<p>a<sup class=\"footnote-ref\" id=\"fnref:doc:pre1\"><a href=\"#fn:doc:pre1\">1</a>"
            "</sup></p>\n<div class=\"footnotes\">\n<hr />\n<ol>\n<li id=\"fn:doc:pre1\">b</li>\n"
            "</ol>\n</div>\n");

  // Assigning the flags again brings the return links back, which the custom contents need in
  // order to show up at all.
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
  // Or-ing adds the contents to the default flags instead of replacing them, so the rest of the
  // output keeps its default form.
  o.htmlFlags |= kHtmlToc;
  o.params.headerIdPrefix = "p-";
  o.params.headerIdSuffix = ":doc";
  // Prefix and suffix wrap both kinds of id, the automatic "a" and the explicit "b". The links in
  // the contents must carry exactly the same wrapped form, or they would point at nothing.
  EXPECT_EQ(
      Render("# A\n## B {#b}", o),
      "<nav>\n<ul>\n<li><a href=\"#p-a:doc\">A</a>\n<ul>\n<li><a href=\"#p-b:doc\">B</a></li>\n"
      "</ul></li>\n</ul>\n</nav>\n\n<h1 id=\"p-a:doc\">A</h1>\n<h2 id=\"p-b:doc\">B</h2>\n");
}

// Checks the nesting and the exact line layout of the contents list. Code that cuts the list out
// of the page finds its way by byte positions, so even a moved newline counts as a change.
TEST(Markdown, TableOfContentsLayout) {
  struct TocCase {
    const char* layout;
    const char* in;
    const char* toc;  // output up to the document
  };
  // A deeper header opens its list inside the item of the header above, so that item is closed
  // late, as "</ul></li>". Skipped levels still open their lists: "# a" followed by "### b" puts
  // an empty "<li>" between the two. An entry keeps the emphasis and code of its header but drops
  // links and notes, while the id still contains the text of both: "a-x-b-1" for an entry that
  // reads "a b".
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
       "<nav>\n<ul>\n<li><a href=\"#a-x-b-1\">a b</a></li>\n</ul>\n</nav>\n\n"},
      {"markup in header text", "# *a* `b`",
       "<nav>\n<ul>\n<li><a href=\"#a-b\"><em>a</em> <code>b</code></a></li>\n</ul>\n</nav>\n\n"},
  };
  for (const auto& c : cases) {
    std::string out = md(c.in, kDefaultExtensions, kDefaultHtmlFlags | kHtmlToc);
    // Only as many bytes as the expected contents has are compared, so the document that follows
    // does not matter here. Each expected text therefore runs through the "</nav>" and the empty
    // line after it.
    EXPECT_EQ(out.substr(0, std::string_view(c.toc).size()), c.toc) << c.layout;
  }
  // The first link of a level-k first header starts 11 + 10*(k-1) bytes after
  // "<nav>\n<ul>": the contents cutter relies on that.
  for (int level = 1; level <= 6; ++level) {
    std::string in(static_cast<size_t>(level), '#');
    in += " h";
    std::string out = md(in, kDefaultExtensions, kDefaultHtmlFlags | kHtmlToc);
    size_t open = out.find("<nav>\n<ul>");
    // The position checked next is counted from the start of the output, so it means something
    // only when the contents come first; ASSERT stops the test otherwise.
    ASSERT_EQ(open, 0u);
    // The first list takes 6 bytes for "<nav>\n" and 5 for "<ul>\n", which makes 11. Each level
    // above the header adds "<li>\n<ul>\n", another 10. A level 3 header therefore has its link
    // item at byte 31.
    EXPECT_EQ(out.find("<li><a href=\"#"), static_cast<size_t>(11 + 10 * (level - 1)))
        << "level " << level;
    // The end mark must look the same at each depth: the outermost list closes on a line of its
    // own, then come the "</nav>", an empty line and the first heading.
    EXPECT_NE(out.find("</ul>\n</nav>\n\n<h"), std::string::npos) << "level " << level;
  }
  // Without automatic ids the contents still link: the headers get toc_N ids.
  EXPECT_EQ(md("# a\n# b", kDefaultExtensions & ~kExtAutoHeaderIds, kPlain | kHtmlToc),
            "<nav>\n<ul>\n<li><a href=\"#toc_0\">a</a></li>\n<li><a href=\"#toc_1\">b</a></li>\n"
            "</ul>\n</nav>\n\n<h1 id=\"toc_0\">a</h1>\n<h1 id=\"toc_1\">b</h1>\n");
  // Footnote references in a header keep their id in the document only.
  std::string withNote = md("# a[^1]\n\n[^1]: n", kDefaultExtensions, kPlain | kHtmlToc);
  // When the first and the last match are at the same place there is no second copy. A duplicate
  // id would make the return link of the note ambiguous.
  EXPECT_EQ(withNote.find("id=\"fnref:1\""), withNote.rfind("id=\"fnref:1\""));
}

// Placeholders are replaced in the finished HTML by their exact text, so one changed byte would
// leave them on the page. The test renders each context under each configuration and looks for the
// untouched string.
TEST(Markdown, PlaceholdersSurviveEveryOption) {
  const std::string ph = "{@{@VORNSHORTCODE-1@}@}";
  // The number 12 begins with the 1 of the first placeholder, but the characters after it differ,
  // so neither string occurs inside the other and the counts below stay separate.
  const std::string ph2 = "{@{@VORNSHORTCODE-12@}@}";
  // Each context puts the placeholder where some rule could touch it: next to emphasis, quotes,
  // dashes and fractions, in a table cell, in a link text, in a bare address, or in a heading,
  // whose text is also used to make an id.
  const std::vector<std::string> contexts = {
      ph,
      "# " + ph,
      "- " + ph + "\n- " + ph2,
      "> " + ph,
      "*" + ph + "* **" + ph2 + "**",
      "[" + ph + "](/x)",
      "a" + ph + "b -- \"" + ph2 + "\"",
      "|" + ph + "|\n|---|\n|" + ph2 + "|",
      "T " + ph + "\n: " + ph2,
      "x[^1]\n\n[^1]: " + ph,
      "~~" + ph + "~~",
      "1/2 " + ph + " 3/4",
      "% " + ph + "\n\n" + ph2,
      "http://a.com/" + ph2 + " " + ph,
  };
  // Each of the 15 extensions and 9 flags is tried both set and cleared against the defaults,
  // which gives 48 configurations. All bits on and all bits off bring it to 50, and each one
  // renders the 14 contexts.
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
  // All ones also sets bits that have no name, which must not disturb the output.
  configs.emplace_back(0xFFFFFFFFu, 0xFFFFFFFFu);
  configs.emplace_back(0u, 0u);
  auto count = [](const std::string& hay, const std::string& needle) {
    size_t n = 0;
    // The search goes on one byte after each match and ends when nothing is found. It relies on a
    // needle that is not empty, since an empty one would match at each position.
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
    // A placeholder alone must fill a whole paragraph with nothing added, because a later step may
    // replace the paragraph as a unit. The test searches instead of comparing, as some
    // configurations put the contents in front.
    EXPECT_NE(md(ph, ext, flags).find("<p>" + ph + "</p>\n"), std::string::npos)
        << std::hex << "ext " << ext << " flags " << flags;
  }
}

// Checks what the hook receives and what happens to its answer: a returned text stands in for the
// block, and no value falls back to the normal writing.
TEST(Markdown, CodeBlockHook) {
  std::vector<std::pair<std::string, std::string>> calls;
  Options o;
  // The return type is spelled out because the two return statements have different types, so it
  // could not be deduced.
  o.codeBlock = [&](std::string_view code, std::string_view lang) -> std::optional<std::string> {
    // The arguments are views that own nothing, so they are copied into strings here to be
    // readable after the render has ended.
    calls.emplace_back(code, lang);
    if (lang == "skip") return std::nullopt;
    return "<div class=\"hl\">" + std::string(code) + "</div>";
  };
  // The language is the first word of the info string, so "extra" is dropped. The hook's text ends
  // with "</div>" and the expected output has a newline after it, which the renderer adds.
  EXPECT_EQ(Render("```go extra\na &lt; b\n```", o), "<div class=\"hl\">a &lt; b\n</div>\n");
  EXPECT_EQ(Render("    x", o), "<div class=\"hl\">x\n</div>\n");
  // Without an answer the writer escapes the code itself. The hook was still called for this
  // block, which is why three calls are counted below.
  EXPECT_EQ(Render("```skip\n<x>\n```", o),
            "<pre><code class=\"language-skip\">&lt;x&gt;\n</code></pre>\n");
  // The lines after this one index into the list, so a wrong count has to end the test here.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].first, "a &lt; b\n") << "code is passed as written";
  EXPECT_EQ(calls[0].second, "go");
  EXPECT_EQ(calls[1].second, "") << "indented code has no language";
  EXPECT_EQ(calls[2].second, "skip");
}

// A thread reuses its document between texts: nothing of one text may show in the next, and a
// text rendered from inside a render (a code block's hook) gets a document of its own.
TEST(Markdown, TextsRenderedOneAfterAnotherStayApart) {
  // The texts are ordered so that leftovers would show. The first defines "[a]" and a note, and
  // the second uses both labels without defining them, so it must stay plain text. Repeated "H"
  // headings would get numbered ids if old ones were remembered. The empty text and the 300 nested
  // brackets follow larger documents.
  const std::vector<std::string> texts = {
      "[a]: /x\n\n[a] and [b][a]^[x]\n\n# H\n\nfoo[^1]\n\n[^1]: note\n",
      "[a] [b][a] [^1] # H\n",
      "# H\n\n## H\n\n- one\n- two\n\n> quote\n\n```\ncode\n```\n",
      "",
      std::string(300, '[') + "x" + std::string(300, ']'),
      "*a* _b_ **c** [x](/y) ![i](/j)\n",
  };
  // Each text alone, on a thread of its own, and then all of them in turn on this one.
  std::vector<std::string> first(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // A new thread has no document from earlier texts, so these results are the clean reference.
    // Joining at once keeps the renders one at a time and also makes capturing the loop index by
    // reference valid.
    std::thread([&] { first[i] = md(texts[i]); }).join();
  }
  // The second round makes the first text follow the last one, an order that one pass alone would
  // not cover.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(md(texts[i]), first[i]) << i;
  }

  Options o;
  std::string inner;
  o.codeBlock = [&](std::string_view code, std::string_view) -> std::optional<std::string> {
    // This render starts while the outer one is still writing its tree. If both used the same
    // document, the inner text would overwrite nodes the outer render has yet to visit.
    inner = md(texts[0]);
    return std::string(code);
  };
  const std::string outer = Render("# H\n\n```\nx\n```\n\n[^1]\n\n[^1]: n\n", o);
  EXPECT_EQ(inner, first[0]);
  // Rendering the same text again must give the same page, which shows that the nested render left
  // nothing behind in the state used by the outer one.
  EXPECT_EQ(Render("# H\n\n```\nx\n```\n\n[^1]\n\n[^1]: n\n", o), outer);
}

TEST(Markdown, AbsolutePrefix) {
  Options o;
  o.htmlFlags = kPlain;
  o.params.absolutePrefix = "http://site";
  // The prefix goes only before addresses that start with a single slash, for links and images
  // alike. The relative "y" stays as it is, and so does "//h/z", which already names a host.
  EXPECT_EQ(Render("[a](/x) [b](y) [c](//h/z) ![i](/p.png)", o),
            "<p><a href=\"http://site/x\">a</a> <a href=\"y\">b</a> <a href=\"//h/z\">c</a> "
            "<img src=\"http://site/p.png\" alt=\"i\" /></p>\n");
}

// Calls the id function directly, without a document around it. The results are the bare ids,
// before any numbering of repeats.
TEST(Markdown, SanitizedAnchorName) {
  EXPECT_EQ(SanitizedAnchorName("Hello, World!"), "hello-world");
  // Runs of other characters become one dash between words but give nothing at either end, so no
  // id starts or ends with a dash.
  EXPECT_EQ(SanitizedAnchorName("  a  b  "), "a-b");
  EXPECT_EQ(SanitizedAnchorName("v1.2_rc"), "v1-2-rc");
  // Letters are not limited to ASCII: these characters pass through unchanged and are not turned
  // into percent codes.
  EXPECT_EQ(SanitizedAnchorName("日本語"), "日本語");
  EXPECT_EQ(SanitizedAnchorName("!!!"), "");
  // The invalid byte counts as a separator. The literal is split in two because a hex escape takes
  // as many hex digits as follow, and "b" is one of them.
  EXPECT_EQ(SanitizedAnchorName("a\xff"
                                "b"),
            "a-b");
}

TEST(Markdown, NestingIsBounded) {
  // Past the limit the markers are text.
  std::string quotes(100000, '>');
  // A single line opens 100,000 quotes. Without a limit, each would be a level for the parser and
  // the tree passes to go through.
  quotes += " x";
  std::string out = md(quotes);
  size_t opened = 0;
  for (size_t at = out.find("<blockquote>"); at != std::string::npos;
       at = out.find("<blockquote>", at + 1))
    ++opened;
  // Exactly 32 quotes open, and the other 99,968 markers come out as escaped text in the innermost
  // paragraph, which the next check looks for.
  EXPECT_EQ(opened, 32u);
  EXPECT_NE(out.find("&gt;&gt;&gt; x</p>"), std::string::npos);
  std::string lists;
  // Each item is indented two spaces more than the one before, so the last starts at column 3,998
  // and the text reaches about 4 MB. The check after it asks only that the render comes back with
  // some output.
  for (int i = 0; i < 2000; ++i) lists += std::string(static_cast<size_t>(i) * 2, ' ') + "- a\n";
  EXPECT_FALSE(md(lists).empty());
  std::string stars(100000, '*');
  stars += "a";
  stars += std::string(100000, '*');
  EXPECT_FALSE(md(stars).empty());
  std::string nested;
  // Four kinds of opener are repeated 1,000 times, and the closers follow in reverse order, so the
  // nesting would be properly paired if depth were not limited.
  for (int i = 0; i < 1000; ++i) nested += "*a _b ~~c [d ";
  for (int i = 0; i < 1000; ++i) nested += "](/x) c~~ b_ a*";
  EXPECT_FALSE(md(nested).empty());
}

// Checks output size against input size for inputs that could multiply: wide tables, missing
// cells, numbered ids and unclosed openers. The factors leave room for ordinary markup and would
// be far exceeded by quadratic growth.
TEST(Markdown, OutputGrowsWithTheInput) {
  // A 65,535-column header row, and many short rows under a wide header:
  // cells a row does not have are not written.
  std::string wide;
  for (int i = 0; i < 65535; ++i) wide += "|a";
  wide += "|\n";
  for (int i = 0; i < 65535; ++i) wide += "|---";
  wide += "|\n";
  std::string out = md(wide);
  EXPECT_EQ(out.find("<table>"), 0u);
  // The input is about 393 kB, so the limit is about 1.57 MB. A header cell "<th>a</th>\n" takes
  // 11 bytes, which makes roughly 720 kB for the whole row.
  EXPECT_LT(out.size(), wide.size() * 4);

  std::string tall;
  for (int i = 0; i < 200; ++i) tall += "|h";
  tall += "|\n";
  for (int i = 0; i < 200; ++i) tall += "|---";
  tall += "|\n";
  while (tall.size() < 300 * 1024) tall += "|a\n";
  out = md(tall);
  // A row "|a\n" has 3 bytes and becomes 22, about seven times as much. Filling it up to 200
  // columns would add 199 empty cells of 10 bytes, close to 2 kB per row, and break the limit at
  // once.
  EXPECT_LT(out.size(), tall.size() * 12);

  // Header ids numbered on a chain of taken forms ("a", "a-1", "a-1-1", ...)
  // stay about as long as the header.
  std::string chain;
  // The headers grow from "# A" by "-1" each time and stop before 600 bytes, which makes 299 of
  // them. Each one occupies the id that the numbering of a plain "# A" would try next.
  for (std::string id = "# A"; id.size() < 600; id += "-1") chain += id + "\n";
  for (int i = 0; i < 20000; ++i) chain += "# A\n";
  out = md(chain);
  // The input is about 170 kB, so the limit is about 2 MB. If the 20,000 repeated headers each
  // took an id of some 600 bytes, the ids alone would come to about 12 MB.
  EXPECT_LT(out.size(), chain.size() * 12);

  // Unclosed openers of every kind, many times over.
  for (std::string_view unit : {"*a ", "**a ", "_a ", "`a ", "[a ", "<a ", "<!-- ", "```\n",
                                "<div>\n", "[a](b \"", "~~a ", "http://", "&#"}) {
    std::string text;
    while (text.size() < 200 * 1024) text += unit;
    out = md(text);
    // Escaping alone makes text longer: "&#" becomes "&amp;#", three times its size, so a factor
    // of eight allows for that. The unit is printed to show which opener grew too much.
    EXPECT_LT(out.size(), text.size() * 8) << unit;
  }
}

// A label with a broken byte still has to join its reference and its note. The replaced form must
// be identical in all four places: the reference's id and link, the item's id and the return link.
TEST(Markdown, InvalidUtf8InFootnoteLabels) {
  // Labels are written as U+FFFD in ids and links, as header ids are.
  EXPECT_EQ(md("a[^x\xff]\n\n[^x\xff]: n", kDefaultExtensions, kPlain),
            "<p>a<sup class=\"footnote-ref\" id=\"fnref:x\xEF\xBF\xBD\"><a "
            "href=\"#fn:x\xEF\xBF\xBD\">1</a></sup></p>\n<div class=\"footnotes\">\n<hr />\n"
            "<ol>\n<li id=\"fn:x\xEF\xBF\xBD\">n <a class=\"footnote-return\" "
            "href=\"#fnref:x\xEF\xBF\xBD\"><sup>[return]</sup></a></li>\n</ol>\n</div>\n");
  // In a heading the broken byte is shown as U+FFFD but adds nothing to the id, as it is neither a
  // letter nor a digit and stands at the end.
  EXPECT_EQ(md("# a\xc3", kDefaultExtensions, kPlain), "<h1 id=\"a\">a\xEF\xBF\xBD</h1>\n");
}

TEST(Markdown, ConcurrentRendersAgree) {
  // Different extension sets at once: nothing the parser shares may leak
  // from one render into another.
  const std::string in =
      "a ~~b~~ http://x.com a@b.com\n\n|t|\n|-|\n|~~c~~|\n\n# H\n\nx[^1]\n\n[^1]: n";
  // The sets treat the same input differently: one leaves "~~b~~" as text, one leaves the address
  // unlinked, and the empty set reads neither tables nor footnotes. State leaking from one render
  // into another would therefore change the output.
  const uint32_t sets[] = {kDefaultExtensions, kDefaultExtensions & ~kExtStrikethrough,
                           kDefaultExtensions & ~kExtAutolink, 0};
  std::vector<std::string> want;
  // The expected texts are made before any thread starts, so they come from renders with no other
  // render running beside them.
  for (uint32_t s : sets) want.push_back(md(in, s));
  std::vector<std::thread> threads;
  // Each thread counts its failures in an element of its own, so no lock is needed. Elements of a
  // vector of int are separate objects, which would not hold for a vector of bool.
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // The sum makes neighbouring threads use different sets at the same step, and takes each
        // thread through all four sets, 50 times each in its 200 renders.
        size_t k = static_cast<size_t>((t + i) % 4);
        if (md(in, sets[k]) != want[k]) ++bad[static_cast<size_t>(t)];
      }
    });
  }
  // The counters may be read only after all threads have been joined; until then they can still
  // change.
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace vorn::markdown
