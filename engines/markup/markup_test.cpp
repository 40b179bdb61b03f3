/*
 * Checks the line splitter, the verbatim block builder, the word helpers and the string quoting on
 * small literals, with expected values that can be worked out by hand.
 */
#include "markup/markup.h"

#include <gtest/gtest.h>

namespace vorn::markup {
namespace {

TEST(SplitLines, IndentTextAndBlocks) {
  Lines doc = splitLines("html\r\n  head  \n\n  body\n    p x\t\nfooter");
  ASSERT_EQ(doc.lines.size(), 6u);
  EXPECT_EQ(doc.lines[0].raw, "html");
  EXPECT_EQ(doc.lines[1].indent, 2);
  EXPECT_EQ(doc.lines[1].text, "head");
  EXPECT_EQ(doc.lines[1].raw, "  head  ");
  EXPECT_EQ(doc.lines[4].text, "p x");
  EXPECT_EQ(doc.lines[5].number, 6);
  // html's block runs to footer; head's ends at body (the blank line inside it);
  // body's holds "p x".
  EXPECT_EQ(doc.end[0], 5u);
  // "  body" has the same indent as "  head", which is enough to close it.
  EXPECT_EQ(doc.end[1], 3u);
  EXPECT_EQ(doc.end[3], 5u);
  // No line follows the footer, so it keeps the initial value, the line count.
  EXPECT_EQ(doc.end[5], 6u);
  EXPECT_TRUE(splitLines("").lines.empty());
}

TEST(RawBlock, SharedIndentAndTrailingBlanksGo) {
  Lines doc = splitLines("script.\n    a  \n\n      b\n    c\t\n\n\nnext");
  EXPECT_EQ(rawBlock(doc, 1, 7), "a\n\n  b\nc");
  EXPECT_EQ(rawBlock(doc, 5, 7), "") << "blank lines only";
}

TEST(SplitWord, FirstWordAndRest) {
  EXPECT_EQ(splitWord("  include \t a b"),
            std::make_pair(std::string_view("include"), std::string_view("a b")));
  EXPECT_EQ(splitWord("word"), std::make_pair(std::string_view("word"), std::string_view()));
  EXPECT_EQ(trimLeft("\t x "), "x ");
}

TEST(Quote, TemplateStrings) {
  EXPECT_EQ(quote("plain"), "\"plain\"");
  EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote("l1\nl2\tx\x01\x7f"), "\"l1\\nl2\\tx\\x01\\x7f\"");
  EXPECT_EQ(quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

}  // namespace
}  // namespace vorn::markup
