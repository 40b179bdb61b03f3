/*
 * Checks the shortcode lexer and its lookahead reader against texts whose item streams are written
 * out by hand. A table of cases goes through one helper, which lexes a text to its end and reduces
 * each item to its kind and text; the resulting list is compared whole, so an extra or absent item
 * fails too. Offsets, line numbers, the printed form of an item and the push-back calls have tests
 * of their own, because the table drops positions and reads the lexer directly.
 */
#include "vornlib/shortcode_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::vornlib {
namespace {

struct Tok {
  ItemType typ;
  std::string val;
  // Compares kind and text. Offsets are not part of a Tok, so a wrong position does not show in
  // the table.
  bool operator==(const Tok&) const = default;
};

// gtest finds this operator and uses it to print both lists when a case fails. The kind appears as
// its ItemType number, so {7 a} is the name a.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << static_cast<int>(t.typ) << " " << t.val << "}";
}

// The scan offset is the first "{{", as extractShortcodes chooses it. Without one it is 0 and the
// lexer itself has to find that nothing opens.
std::vector<Tok> lex(std::string_view input) {
  const size_t at = input.find("{{");
  PageLexer l("test", input, at == std::string_view::npos ? 0 : at);
  std::vector<Tok> out;
  // The cap keeps a lexer that stalls from hanging the test: the list then holds 1000 items and no
  // end item, and the comparison fails.
  for (int i = 0; i < 1000; ++i) {
    Item it = l.nextItem();
    out.push_back({it.typ, it.val});
    if (it.typ == itemEOF || it.typ == itemError) break;
  }
  return out;
}

const Tok tEOF{itemEOF, ""};
const Tok tLeft{itemLeftDelimNoMarkup, "{{<"};
const Tok tRight{itemRightDelimNoMarkup, ">}}"};
const Tok tLeftM{itemLeftDelimWithMarkup, "{{%"};
const Tok tRightM{itemRightDelimWithMarkup, "%}}"};
const Tok tClose{itemClose, "/"};
Tok name(std::string s) { return {itemName, std::move(s)}; }
Tok param(std::string s) { return {itemParam, std::move(s)}; }
Tok val(std::string s) { return {itemParamValue, std::move(s)}; }
Tok text(std::string s) { return {itemText, std::move(s)}; }
Tok err(std::string s) { return {itemError, std::move(s)}; }

struct Case {
  const char* rule;
  std::string input;
  std::vector<Tok> want;
};

TEST(ShortcodeLexer, Items) {
  // Shared tail of the three messages about mixed parameters; each row puts its own beginning
  // before it.
  const std::string mix = ". Cannot mix named and positional parameters";
  const std::vector<Case> cases = {
      {"no shortcode", "plain text", {text("plain text"), tEOF}},
      {"two braces open nothing", "a {{ b", {text("a {{ b"), tEOF}},
      {"empty text", "", {tEOF}},
      {"text around a tag", "x{{< a >}}y", {text("x"), tLeft, name("a"), tRight, text("y"), tEOF}},
      {"markup delimiters", "{{% a %}}", {tLeftM, name("a"), tRightM, tEOF}},
      {"hyphen and underscore in names", "{{< my-sc_1 >}}", {tLeft, name("my-sc_1"), tRight, tEOF}},
      {"unicode letters in names", "{{< héllo >}}", {tLeft, name("héllo"), tRight, tEOF}},
      {"positional and quoted",
       "{{< a p1 \"p 2\" >}}",
       {tLeft, name("a"), param("p1"), param("p 2"), tRight, tEOF}},
      {"named parameters",
       "{{< a k=\"v\" j=\"w\" >}}",
       {tLeft, name("a"), param("k"), val("v"), param("j"), val("w"), tRight, tEOF}},
      {"escaped quotes around a positional",
       "{{< a \\\"a\\\" >}}",
       {tLeft, name("a"), param("a"), tRight, tEOF}},
      {"escaped quotes around a named value",
       "{{< a k=\\\"v\\\" >}}",
       {tLeft, name("a"), param("k"), val("v"), tRight, tEOF}},
      {"escaped quotes inside a named value",
       "{{< a k=\"say \\\"hi\\\"\" >}}",
       {tLeft, name("a"), param("k"), val("say \"hi\""), tRight, tEOF}},
      {"characters before the opening quote are skipped",
       "{{< a k=xy\"v\" >}}",
       {tLeft, name("a"), param("k"), val("v"), tRight, tEOF}},
      {"closing tag",
       "{{< a >}}t{{< /a >}}",
       {tLeft, name("a"), tRight, text("t"), tLeft, tClose, name("a"), tRight, tEOF}},
      {"self-closing tag leaves the next one alone",
       "{{< a />}}{{< b >}}",
       {tLeft, name("a"), tClose, tRight, tLeft, name("b"), tRight, tEOF}},
      {"tag over several lines", "{{< a\n p1\n >}}", {tLeft, name("a"), param("p1"), tRight, tEOF}},
      {"comment", "{{</* a */>}}", {text("{{<"), text(" a "), text(">}}"), tEOF}},
      {"empty comment", "{{</**/>}}", {text("{{<"), text(""), text(">}}"), tEOF}},
      {"markup comment",
       "x{{%/* a */%}}y",
       {text("x"), text("{{%"), text(" a "), text("%}}"), text("y"), tEOF}},
      // Errors.
      {"overlapping comment marks", "{{</*/>}}", {err("comment must be closed")}},
      {"comment never closed", "{{</* a", {err("comment must be closed")}},
      {"blank before the right delimiter of a comment",
       "{{</* a */ >}}",
       {text("{{<"), text(" a "), err("comment ends before the right shortcode delimiter")}},
      {"unclosed action", "{{< a", {tLeft, name("a"), err("unclosed shortcode action")}},
      {"closing before any name",
       "{{< /a >}}",
       {tLeft, err("got closing shortcode, but none is open")}},
      {"closing tag that was never opened",
       "{{< a >}}t{{< /b >}}",
       {tLeft, name("a"), tRight, text("t"), tLeft, tClose,
        err("closing tag for shortcode 'b' does not match start tag")}},
      {"words after a closing name",
       "{{< a >}}{{< /a x >}}",
       {tLeft, name("a"), tRight, tLeft, tClose, name("a"), err("unclosed shortcode")}},
      {"unquoted named value",
       "{{< a k=v >}}\nrest",
       {tLeft, name("a"), param("k"),
        err("unterminated quoted string in shortcode parameter-argument: 'v >}}\n'")}},
      {"named after positional",
       "{{< a \"x\" k=\"v\" >}}",
       {tLeft, name("a"), param("x"), err("got named parameter 'k'" + mix)}},
      {"positional after named",
       "{{< a k=\"v\" x >}}",
       {tLeft, name("a"), param("k"), val("v"), err("got positional parameter 'x'" + mix)}},
      {"quoted positional after named",
       "{{< a k=\"v\" \"x\" >}}",
       {tLeft, name("a"), param("k"), val("v"), err("got quoted positional parameter" + mix)}},
      {"unquoted punctuation",
       "{{< a 1.5 >}}",
       {tLeft, name("a"), param("1"),
        err("unrecognized character in shortcode action: U+002E '.'. Note: Parameters with "
            "non-alphanumeric args must be quoted")}},
      {"unterminated quote at the end",
       "{{< a \"x",
       {tLeft, name("a"), err("unterminated quoted string in shortcode parameter-argument: 'x'")}},
      {"invalid byte in a tag",
       "{{< a \xff >}}",
       {tLeft, name("a"),
        err("unrecognized character in shortcode action: U+FFFD '\xef\xbf\xbd'. Note: "
            "Parameters with non-alphanumeric args must be quoted")}},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows every failing row, told apart by
  // its rule and input.
  for (const auto& c : cases) {
    EXPECT_EQ(lex(c.input), c.want) << c.rule << ": " << c.input;
  }
}

TEST(ShortcodeLexer, PositionsAndLineNumbers) {
  const std::string input = "ab\ncd\n{{< a \n x 1.5 >}}";
  PageLexer l("test", input, input.find("{{"));
  std::vector<Item> items;
  for (;;) {
    items.push_back(l.nextItem());
    if (items.back().typ == itemEOF || items.back().typ == itemError) break;
  }
  // The text, left delimiter, name, x, 1 and the error at the dot.
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].pos, 0u);  // the text starts at the beginning, not at the scan offset
  EXPECT_EQ(items[1].pos, 6u);
  EXPECT_EQ(items[2].pos, 10u);
  EXPECT_EQ(items[4].val, "1");
  EXPECT_EQ(items[5].typ, itemError);
  EXPECT_EQ(l.lineNum(), 4);
  // A reader that reads on after the end gets the last item again.
  EXPECT_EQ(l.nextItem().typ, itemError);
}

TEST(ShortcodeLexer, ItemText) {
  EXPECT_EQ((Item{itemEOF, 0, ""}).String(), "EOF");
  EXPECT_EQ((Item{itemError, 0, "bad"}).String(), "bad");
  EXPECT_EQ((Item{itemText, 0, "short"}).String(), "[short]");
  // The text is 22 bytes long, over the limit of 20, so the last two digits give way to the dots.
  EXPECT_EQ((Item{itemText, 0, "0123456789012345678901"}).String(), "\"01234567890123456789\"...");
}

TEST(ShortcodeLexer, TokensLookahead) {
  const std::string input = "{{< a b >}}";
  PageLexer l("test", input, 0);
  PageTokens t(l);
  EXPECT_EQ(t.peek().typ, itemLeftDelimNoMarkup);
  EXPECT_EQ(t.next().typ, itemLeftDelimNoMarkup);
  const Item n = t.next();
  EXPECT_EQ(n.typ, itemName);
  t.backup();
  EXPECT_EQ(t.next().val, "a");
  const Item left{itemLeftDelimNoMarkup, 0, "{{<"};
  // backup3 replays the two items it is given and then whatever slot 0 holds, so b has to be read
  // first. The following reads are therefore the left delimiter, the name a and b, although the
  // lexer has already moved past them.
  t.next();  // b into slot 0
  t.backup3(left, n);
  EXPECT_EQ(t.next().typ, itemLeftDelimNoMarkup);
  EXPECT_EQ(t.next().typ, itemName);
  EXPECT_EQ(t.next().val, "b");
  EXPECT_TRUE(t.isValueNext());
  // Asks for more than is left: the right delimiter is taken, then the end item is met and pushed
  // back, which is why the next read still gives itemEOF.
  t.consume(5);
  EXPECT_EQ(t.next().typ, itemEOF);
  EXPECT_FALSE(t.isValueNext());
}

}  // namespace
}  // namespace vorn::vornlib
