// Context transitions over template text.
#include "template/transition.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::gotmpl {
namespace {

// The context after `text`, read from HTML text as the escaper reads it.
EscContext after(std::string_view text) {
  // The default context stands for the start of HTML text. The empty input shows this: the loop
  // never runs, and the table still expects stateText with every other part at its none or regexp
  // value.
  EscContext c;
  size_t i = 0;
  // The error state ends the walk even with text left, so the first error is the one returned and
  // no transition is asked to read on from it.
  while (i < text.size() && c.state != EscState::kError) {
    // Each call sees all the remaining text, not just one token, because a transition may have to
    // look ahead, for instance to find the end tag of a script. Since i is below text.size() here,
    // substr cannot throw.
    Transition t = contextAfterText(c, text.substr(i));
    c = t.context;
    // The count covers only bytes read in the old context, so the next call starts at the first
    // byte that belongs to the new one. A step may consume nothing only if it changes the context;
    // otherwise the next call would get the same arguments and the loop would not end.
    i += t.consumed;
  }
  return c;
}

// The context without its error, in the printed form; errors print as "error: <message>".
std::string show(const EscContext& c) {
  // Errors are split off first because err is dereferenced only in this state, and because the
  // trimming below relies on the error part being printed as <nil>.
  if (c.state == EscState::kError) {
    return "error: " + c.err->description;
  }
  std::string s = c.toString();
  // The count is 8 because one leading brace and the seven characters of the tail go: a space, the
  // five of <nil> and the closing brace. A change to the format of toString must be matched here.
  return s.substr(1, s.size() - 8);  // drop "{" and " <nil>}"
}

// Some rows pin down rules that are easy to break. In "/x&#35;" the entity decodes to "#", so the
// URL part becomes QueryOrFrag. An end tag closes a script even inside an open string, but
// "</scripts" is no end tag, so its slash starts a regexp after "<". In "/[/]" the bracketed slash
// does not close the regexp. After "a /" the slash divides, and jsCtx returns to regexp because an
// operand must follow.
TEST(Transitions, Contexts) {
  const struct {
    const char* text;
    // A row expecting failure starts with "error: " and holds the full message. Messages quote the
    // offending input in escaped form, so the single backslash in the unfinished string rows
    // appears as two.
    const char* want;
  } cases[] = {
      {"", "stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone"},
      {"Hello, World!", "stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone"},
      {"I <3 you", "stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone"},
      {"<!DOCTYPE html>", "stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone"},
      {"<a", "stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone"},
      {"<a ", "stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone"},
      {"<a>", "stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone"},
      {"<a href", "stateAttrName delimNone urlPartNone jsCtxRegexp attrURL elementNone"},
      {"<a href ", "stateAfterName delimNone urlPartNone jsCtxRegexp attrURL elementNone"},
      {"<a href=", "stateBeforeValue delimNone urlPartNone jsCtxRegexp attrURL elementNone"},
      {"<a href=\"", "stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone"},
      {"<a href='/x", "stateURL delimSingleQuote urlPartPreQuery jsCtxRegexp attrURL elementNone"},
      {"<a href=\"/x?",
       "stateURL delimDoubleQuote urlPartQueryOrFrag jsCtxRegexp attrURL elementNone"},
      {"<a href=\"/x&#35;",
       "stateURL delimDoubleQuote urlPartQueryOrFrag jsCtxRegexp attrURL elementNone"},
      {"<a href=/x", "stateURL delimSpaceOrTagEnd urlPartPreQuery jsCtxRegexp attrURL elementNone"},
      {"<a href=\"x\"", "stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone"},
      {"<a href=x ", "stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone"},
      {"<a title=\"", "stateAttr delimDoubleQuote urlPartNone jsCtxRegexp attrNone elementNone"},
      {"<a data-src='", "stateURL delimSingleQuote urlPartNone jsCtxRegexp attrURL elementNone"},
      {"<a xlink:href=\"", "stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone"},
      {"<img srcset=\"",
       "stateSrcset delimDoubleQuote urlPartNone jsCtxRegexp attrSrcset elementNone"},
      {"<a onclick=\"", "stateJS delimDoubleQuote urlPartNone jsCtxRegexp attrScript elementNone"},
      {"<a onclick=\"x = '",
       "stateJSSqStr delimDoubleQuote urlPartNone jsCtxRegexp attrScript elementNone"},
      {"<a onclick=\"f(&quot;",
       "stateJSDqStr delimDoubleQuote urlPartNone jsCtxRegexp attrScript elementNone"},
      {"<a onclick=\"x", "stateJS delimDoubleQuote urlPartNone jsCtxDivOp attrScript elementNone"},
      {"<a style=\"", "stateCSS delimDoubleQuote urlPartNone jsCtxRegexp attrStyle elementNone"},
      {"<a style=\"background: url(",
       "stateCSSURL delimDoubleQuote urlPartNone jsCtxRegexp attrStyle elementNone"},
      {"<a style=\"background: url('/x?",
       "stateCSSSqURL delimDoubleQuote urlPartQueryOrFrag jsCtxRegexp attrStyle elementNone"},
      {"<a style='font-family: \"",
       "stateCSSDqStr delimSingleQuote urlPartNone jsCtxRegexp attrStyle elementNone"},
      {"<script>", "stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript"},
      {"<script>var x = \"",
       "stateJSDqStr delimNone urlPartNone jsCtxRegexp attrNone elementScript"},
      {"<script>var x = \"a\\\"",
       "stateJSDqStr delimNone urlPartNone jsCtxRegexp attrNone elementScript"},
      {"<script>var x = 'a'", "stateJS delimNone urlPartNone jsCtxDivOp attrNone elementScript"},
      {"<script>var s = `",
       "stateJSBqStr delimNone urlPartNone jsCtxRegexp attrNone elementScript"},
      {"<script>x = /", "stateJSRegexp delimNone urlPartNone jsCtxRegexp attrNone elementScript"},
      {"<script>x = /[/]",
       "stateJSRegexp delimNone urlPartNone jsCtxRegexp attrNone elementScript"},
      {"<script>x = /a/", "stateJS delimNone urlPartNone jsCtxDivOp attrNone elementScript"},
      {"<script>x = a /", "stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript"},
      {"<script>/* c", "stateJSBlockCmt delimNone urlPartNone jsCtxRegexp attrNone elementScript"},
      {"<script>/* c */", "stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript"},
      {"<script>// c", "stateJSLineCmt delimNone urlPartNone jsCtxRegexp attrNone elementScript"},
      {"<script>// c\n", "stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript"},
      {"<script>x</script>", "stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone"},
      {"<script>x</SCRIPT >", "stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone"},
      {"<script>'</script>", "stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone"},
      {"<script>x</scripts",
       "stateJSRegexp delimNone urlPartNone jsCtxRegexp attrNone elementScript"},
      {"<script type=\"text/template\">",
       "stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone"},
      {"<script type=\"text/javascript\">",
       "stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript"},
      {"<script type=module>", "stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript"},
      {"<style>", "stateCSS delimNone urlPartNone jsCtxRegexp attrNone elementStyle"},
      {"<style>p { font: \"",
       "stateCSSDqStr delimNone urlPartNone jsCtxRegexp attrNone elementStyle"},
      {"<style>p { background: url(\"/a",
       "stateCSSDqURL delimNone urlPartPreQuery jsCtxRegexp attrNone elementStyle"},
      {"<style>/* c", "stateCSSBlockCmt delimNone urlPartNone jsCtxRegexp attrNone elementStyle"},
      {"<style>// c", "stateCSSLineCmt delimNone urlPartNone jsCtxRegexp attrNone elementStyle"},
      {"<title>", "stateRCDATA delimNone urlPartNone jsCtxRegexp attrNone elementTitle"},
      {"<title><b>", "stateRCDATA delimNone urlPartNone jsCtxRegexp attrNone elementTitle"},
      {"<textarea>", "stateRCDATA delimNone urlPartNone jsCtxRegexp attrNone elementTextarea"},
      {"<title>x</title>", "stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone"},
      {"<!-- ", "stateHTMLCmt delimNone urlPartNone jsCtxRegexp attrNone elementNone"},
      {"<!-- <a href=\" -->", "stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone"},
      {"<a x\"", "error: \"\\\"\" in attribute name: \" x\\\"\""},
      {"<a =foo>", "error: expected space, attr name, or end of tag, but got \"=foo>\""},
      {"<input value=a=b>", "error: \"=\" in unquoted attr: \"a=b\""},
      {"<a class=`foo>", "error: \"`\" in unquoted attr: \"`foo\""},
      {"<a onclick=\"'\\", "error: unfinished escape sequence in JS string: \"\\\\\""},
      {"<script>/[", "error: unfinished JS regexp charset: \"[\""},
      {"<a style=\"'\\", "error: unfinished escape sequence in CSS string: \"\\\\\""},
  };
  for (const auto& c : cases) {
    // show returns a std::string, so the comparison with want is by content and not by pointer.
    // The input is streamed to identify the failing row.
    EXPECT_EQ(show(after(c.text)), c.want) << c.text;
  }
}

// The unknown slash context is set by hand instead of being reached through text, so one direct
// call is enough: the slash is the first byte, and neither reading can be chosen.
TEST(Transitions, AmbiguousSlash) {
  EscContext c;
  c.state = EscState::kJS;
  c.jsCtx = JsCtx::kUnknown;
  Transition t = contextAfterText(c, "/-1/");
  // This has to be an ASSERT, since the next line dereferences err, which is meaningful only in
  // the error state.
  ASSERT_EQ(t.context.state, EscState::kError);
  EXPECT_EQ(t.context.err->description, "'/' could start a division or regexp: \"/-1/\"");
}

// Runs of plus or minus are judged by parity: "x--" is a complete postfix operator, so a slash
// divides, while "x---" leaves one minus over that needs an operand, so a regexp follows. A dot
// after a digit ends a number, as in "42.", but a lone dot does not. Keywords count only as whole
// words, so "return" and "returned" differ. The bytes E2 80 A8 are U+2028, a line separator
// skipped like a space, which leaves "x" to decide.
TEST(Transitions, NextJSCtx) {
  const struct {
    const char* text;
    JsCtx want;
  } cases[] = {
      {"", JsCtx::kRegexp},
      {"x", JsCtx::kDivOp},
      {"x ", JsCtx::kDivOp},
      {"x++", JsCtx::kDivOp},
      {"x+", JsCtx::kRegexp},
      {"x--", JsCtx::kDivOp},
      {"x---", JsCtx::kRegexp},
      {"42.", JsCtx::kDivOp},
      {".", JsCtx::kRegexp},
      {"return", JsCtx::kRegexp},
      {"typeof", JsCtx::kRegexp},
      {"returned", JsCtx::kDivOp},
      {"x)", JsCtx::kDivOp},
      {"]", JsCtx::kDivOp},
      {"}", JsCtx::kRegexp},
      {"(", JsCtx::kRegexp},
      {"=", JsCtx::kRegexp},
      {"!", JsCtx::kRegexp},
      {"x\xE2\x80\xA8", JsCtx::kDivOp},
      {"'s'", JsCtx::kDivOp},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nextJSCtx(c.text, JsCtx::kRegexp), c.want) << c.text;
  }
  // Blank text carries no evidence, so the preceding value comes back unchanged. The loop above
  // always passes kRegexp, so only this check shows that the argument is returned rather than a
  // fixed default.
  EXPECT_EQ(nextJSCtx("  ", JsCtx::kDivOp), JsCtx::kDivOp);
}

// Prefixes matter here: "data-href" is typed like "href", and "data-onx" is script because the
// rest starts with "on". "xlink:href" follows its local name, whereas "xmlns:svg" is a URL
// although "svg" says nothing of the kind. "myuri" is a URL merely for containing "uri".
TEST(Transitions, AttrTypes) {
  const struct {
    const char* name;
    ContentType want;
  } cases[] = {
      {"href", ContentType::kURL},       {"src", ContentType::kURL},
      {"data-href", ContentType::kURL},  {"xlink:href", ContentType::kURL},
      {"xmlns:svg", ContentType::kURL},  {"data-src", ContentType::kURL},
      {"myuri", ContentType::kURL},      {"onload", ContentType::kJS},
      {"data-onx", ContentType::kJS},    {"style", ContentType::kCSS},
      {"srcset", ContentType::kSrcset},  {"title", ContentType::kPlain},
      {"data-foo", ContentType::kPlain}, {"content", ContentType::kUnsafe},
      {"srcdoc", ContentType::kHTML},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attrType(c.name), c.want) << c.name;
  }
  // The leading space, the letter case and the parameters after the semicolon must not affect the
  // match.
  EXPECT_TRUE(isJSType(" Text/JavaScript; charset=utf-8"));
  EXPECT_TRUE(isJSType("application/ld+json"));
  EXPECT_FALSE(isJSType("text/template"));
  // An empty type is not JavaScript, yet the "<script>" row above expects stateJS, so a missing
  // attribute is settled outside this function.
  EXPECT_FALSE(isJSType(""));
}

}  // namespace
}  // namespace vorn::gotmpl
