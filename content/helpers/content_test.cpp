/*
 * Checks the page text helpers against literal results and against Markdown rendered by the
 * project's own renderer. The rendered cases tie the strings that extraction searches for to what
 * the renderer writes, so a change of its layout shows up here. Hand-built strings cover what
 * depends on exact byte distances, unclosed blocks and nested blocks. The truncation tables use
 * generated word lists in which single positions are replaced by sentence ends.
 */
#include <gtest/gtest.h>

#include "helpers/content.h"
#include "helpers/render.h"
#include "helpers/test_util.h"

namespace vorn::helpers {
namespace {

// Gives "w1" to "wn", none of which ends a sentence. Positions in special count from 1 and must
// lie within 1 to n, since they index the list directly.
std::vector<std::string> words(int n,
                               const std::vector<std::pair<int, std::string>>& special = {}) {
  std::vector<std::string> w;
  for (int i = 1; i <= n; ++i) w.push_back("w" + std::to_string(i));
  for (const auto& [pos, word] : special) w[static_cast<size_t>(pos - 1)] = word;
  return w;
}

// Counting blanks is enough because the truncations join with one blank and the test words contain
// none.
size_t wordCount(const std::string& s) {
  if (s.empty()) return 0;
  return static_cast<size_t>(std::count(s.begin(), s.end(), ' ')) + 1;
}

TEST(StripHTML, Table) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"no tags: unchanged", "a\nb & c", "a\nb & c"},
      {"paragraphs", "<p>one</p>\n<p>two</p>", "one\n two\n"},
      {"breaks", "a<br>b<br />c\nd<b>e</b>", "a\nb\nc de"},
      {"stray >", "a > b", "a  b"},
      {"unclosed tag drops the rest", "a <b c", "a "},
      {"invalid UTF-8", "<i>\xff</i>", "\xEF\xBF\xBD"},
      {"multibyte kept", "<p>żółw</p>", "żółw\n"},
      {"attributes dropped", "<a href=\"x y\" title='t'>link</a> text", "link text"},
      {"newline inside a tag dropped", "<a\nhref=x>y</a>\nz", "y z"},
      {"mixed runs", "ab<i>cd</i>ef\xc3\xa9gh<br>ij", "abcdef\xc3\xa9gh\nij"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StripHTML(c.in), c.want) << c.name;
    // The appending form keeps what the buffer held, and a tag left open at its end does not
    // swallow the next text.
    std::string out = "kept<";
    AppendStripHTML(out, c.in);
    EXPECT_EQ(out, "kept<" + c.want) << c.name;
    // "z" has no brackets and takes the short path, which copies the text as it is.
    AppendStripHTML(out, "z");
    EXPECT_EQ(out, "kept<" + c.want + "z") << c.name;
  }
}

TEST(ExtractTOC, FromRenderedMarkdown) {
  testing::Settings s{{"PygmentsCodeFences", testing::B(false)}};
  RenderingContext ctx{.Content = "# One\n\ntext\n\n## Two\n", .PageFmt = "markdown"};
  const std::string html = RenderBytesWithTOC(ctx);
  auto [content, toc] = ExtractTOC(html);
  // The cut ends right behind "</nav>", so the two line feeds the renderer writes after the block
  // stay at the front of the content.
  EXPECT_TRUE(content.starts_with("\n\n")) << content;
  EXPECT_NE(content.find("<h1 id=\"one\">One</h1>"), std::string::npos) << content;
  EXPECT_TRUE(toc.starts_with("<nav id=\"TableOfContents\">\n<ul>")) << toc;
  EXPECT_TRUE(toc.ends_with("</ul>\n</nav>")) << toc;
  EXPECT_NE(toc.find("<a href=\"#two\">Two</a>"), std::string::npos);
  EXPECT_EQ(content.find("<nav"), std::string::npos);
}

TEST(ExtractTOC, EdgeCases) {
  {
    RenderingContext ctx{.Content = "just text\n", .PageFmt = "markdown"};
    const std::string html = RenderBytesWithTOC(ctx);
    // Pins the renderer's empty block byte for byte; if this changed, the removal of empty blocks
    // would no longer match.
    ASSERT_TRUE(html.starts_with("<nav>\n</nav>\n\n")) << html;
    auto [content, toc] = ExtractTOC(html);
    EXPECT_EQ(content, "<p>just text</p>\n");
    EXPECT_EQ(toc, "");
  }
  {
    // First link too far from the opening: left in place.
    const std::string far = "<nav>\n<ul>\n" + std::string(60, 'x') +
                            "<li><a href=\"#a\">a</a></li>\n</ul>\n</nav>\nrest";
    // The link starts at byte 71, already outside the 70-byte window.
    auto [content, toc] = ExtractTOC(far);
    EXPECT_EQ(content, far);
    EXPECT_EQ(toc, "");
  }
  {
    // The first link must end within 70 bytes of the opening: it may start
    // 56 bytes after it, not 57.
    const std::string open = "<nav>\n<ul>";
    const std::string rest = "<li><a href=\"#a\">a</a></li>\n</ul>\n</nav>\nrest";
    // The link start is 14 bytes long: 56 + 14 = 70 just fits, while 57 + 14 = 71 does not.
    const std::pair<size_t, bool> offsets[] = {{56, true}, {57, false}};
    for (const auto& [offset, found] : offsets) {
      // The offset counts from the start of the block, so the 10 bytes of the opening are taken
      // off the filler, leaving 46 or 47.
      const std::string html = open + std::string(offset - open.size(), 'x') + rest;
      auto [content, toc] = ExtractTOC(html);
      EXPECT_EQ(toc.empty(), !found) << offset;
      // The content must be untouched exactly when no table was found.
      EXPECT_EQ(content == html, !found) << offset;
    }
  }
  {
    // Level 6 first header: its link lies beyond the window.
    RenderingContext ctx{.Content = "###### Deep\n", .PageFmt = "markdown"};
    const std::string html = RenderBytesWithTOC(ctx);
    auto [content, toc] = ExtractTOC(html);
    EXPECT_EQ(toc, "");
    EXPECT_EQ(content, html);
  }
  {
    // Level 5 first header still fits.
    RenderingContext ctx{.Content = "##### Deep\n", .PageFmt = "markdown"};
    auto [content, toc] = ExtractTOC(RenderBytesWithTOC(ctx));
    EXPECT_NE(toc, "");
  }
  {
    // An unclosed block (page HTML, never the renderer's): unchanged.
    const std::string open = "<nav>\n<ul>\n<li><a href=\"#a\">a</a></li>";
    // The opening and the first link both match here, so only the missing closing string prevents
    // the cut.
    EXPECT_EQ(ExtractTOC(open).first, open);
  }
}

// Taking the content over gives what the copying form gives.
TEST(ExtractTOC, TakenOverAsCopied) {
  // The fourth case nests one empty block in another: removing the inner one forms a new block,
  // which both forms must leave. The fifth lacks the last line feed and so is no empty block. The
  // sixth has a real table, after which the later empty block stays.
  const std::string cases[] = {
      "",
      "<nav>\n</nav>\n\n<p>x</p>\n",
      "x<nav>\n</nav>\n\ny<nav>\n</nav>\n\n",
      "<nav>\n<nav>\n</nav>\n\n</nav>\n\n",
      "<nav>\n</nav>\n",
      "<nav>\n<ul>\n<li><a href=\"#a\">a</a></li>\n</ul>\n</nav>\nrest<nav>\n</nav>\n\n",
      "<nav>\n<ul>\n<li><a href=\"#a\">a</a></li>",
  };
  for (const std::string& html : cases) {
    auto copied = ExtractTOC(std::string_view(html));
    // The temporary string selects the overload that takes the content over, while the explicit
    // view above selects the copying one.
    auto taken = ExtractTOC(std::string(html));
    EXPECT_EQ(taken.first, copied.first) << html;
    EXPECT_EQ(taken.second, copied.second) << html;
  }
}

TEST(Dividers, RemoveEveryOne) {
  EXPECT_EQ(RemoveSummaryDivider("a<!--more-->b<!--more-->c"), "abc");
  EXPECT_EQ(StripEmptyNav("x<nav>\n</nav>\n\ny<nav>\n</nav>\n\n"), "xy");
  EXPECT_EQ(SummaryDivider.size(), 11u);
  EXPECT_EQ(SummaryLength, 70);
}

TEST(TruncateWordsToWholeSentence, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    size_t wantWords;
    bool wantTruncated;
  } cases[] = {
      {"sentence end after max", words(100, {{72, "end."}}), 72, true},
      {"end only at max", words(100, {{70, "end."}}), 70, true},
      {"end at the last word", words(100, {{100, "end!"}}), 100, false},
      {"quote after period", words(100, {{80, "said.\""}}), 80, true},
      {"quote after question is no end", words(100, {{75, "what?\""}, {90, "ok?"}}), 90, true},
      {"few words", words(70), 70, false},
      {"empty", {}, 0, false},
  };
  for (const auto& c : cases) {
    // The views point into c.words, which outlives the call; the returned text is a string of its
    // own.
    const std::vector<std::string_view> views(c.words.begin(), c.words.end());
    auto [text, truncated] = TruncateWordsToWholeSentence(views, 70);
    EXPECT_EQ(wordCount(text), c.wantWords) << c.name;
    EXPECT_EQ(truncated, c.wantTruncated) << c.name;
  }
}

TEST(TruncateWordsByRune, Table) {
  const std::string six = "一二三四五六";
  // "ab" counts 1, which leaves room for four of the six characters before the count reaches 5.
  auto [text, truncated] = TruncateWordsByRune({"ab", six, "cd"}, 5);
  EXPECT_EQ(text, "ab 一二三四");
  EXPECT_TRUE(truncated);

  // The 500 letters are single-byte characters and count as one word, so the total is 2 and
  // nothing is cut.
  std::tie(text, truncated) = TruncateWordsByRune({std::string(500, 'x'), "b"}, 5);
  EXPECT_EQ(text, std::string(500, 'x') + " b");
  EXPECT_FALSE(truncated);

  // The count reaches 2 after "b", and "c" is still waiting, hence truncated.
  std::tie(text, truncated) = TruncateWordsByRune({"a", "b", "c", "d"}, 2);
  EXPECT_EQ(text, "a b");
  EXPECT_TRUE(truncated);

  std::tie(text, truncated) = TruncateWordsByRune({}, 5);
  EXPECT_EQ(text, "");
  EXPECT_FALSE(truncated);

  std::vector<std::string> input = {six};
  std::tie(text, truncated) =
      TruncateWordsByRune(std::vector<std::string_view>(input.begin(), input.end()), 3);
  EXPECT_EQ(text, "一二三");
  EXPECT_EQ(input[0], six);  // the list is left alone
}

}  // namespace
}  // namespace vorn::helpers
