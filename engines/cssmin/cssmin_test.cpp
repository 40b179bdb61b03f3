/*
 * Checks the minifier against a table of inputs and expected outputs, then runs the same inputs
 * again to check that a second pass changes nothing. A new row in the table is therefore picked up
 * by both loops. A separate test covers appending to a buffer that already holds text, which the
 * table cannot show because its rows go through the form that returns a new string.
 */
#include "cssmin/cssmin.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::cssmin {
namespace {

// The rule text is only a label, printed when a row fails. Inputs are plain C strings, so a row
// cannot hold a NUL byte.
struct Case {
  const char* rule;
  const char* in;
  const char* out;
};

// Several rows pin opposite sides of one rule: "a > b" loses its blanks in a selector, while
// "(width > 600px)" in a media prelude and "& > .b" inside a style rule keep them. In "b{y:2; ;}"
// two semicolons are counted with no blank written between them, and the brace removes both.
// "color : red" becomes "color :red", since only the blank after a colon goes.
const Case kCases[] = {
    // White space and punctuation.
    {"collapse blanks", "a  b\n\t c{x:1}", "a b c{x:1}"},
    {"blanks around braces and semicolons", "a {\n  color : red ;\n  margin: 0 auto;\n}\n",
     "a{color :red;margin:0 auto}"},
    {"blank before colon kept", "a :hover{x:1}", "a :hover{x:1}"},
    {"commas", "h1 , h2,\nh3 { font-family: a , b }", "h1,h2,h3{font-family:a,b}"},
    {"combinators in selectors", "a > b + c ~ d { x: 1 }", "a>b+c~d{x:1}"},
    {"descendant kept", "ul li a{x:1}", "ul li a{x:1}"},
    {"attribute selector after blank", "a [href] { x: 1 }", "a [href]{x:1}"},
    {"inside brackets", "a[ href = \"x\" ]{x:1}", "a[href = \"x\"]{x:1}"},
    {"last semicolons", "a{x:1;;}b{y:2; ;}", "a{x:1}b{y:2}"},
    {"important", "a{color:red !important}", "a{color:red!important}"},
    {"leading and trailing blanks", "  \n a{x:1}  \n", "a{x:1}"},
    {"function arguments", "a{color: rgba( 0 , 0, 0, .5 )}", "a{color:rgba(0,0,0,.5)}"},
    {"blank after paren kept", "a{background:url(x.png) no-repeat}",
     "a{background:url(x.png) no-repeat}"},
    // Values where blanks matter.
    {"calc keeps operator blanks", "a{width: calc( 100% - 2px + 1em )}",
     "a{width:calc(100% - 2px + 1em)}"},
    {"plus in a value keeps blanks", "a{margin: 0 +1px}", "a{margin:0 +1px}"},
    {"nested calc", "a{w:calc(1px + (2px * 3))}", "a{w:calc(1px + (2px * 3))}"},
    {"slash untouched", "a{font: 12px / 1.5 serif}", "a{font:12px / 1.5 serif}"},
    // Comments.
    {"comment removed", "a{/* c */x:1}/* end */", "a{x:1}"},
    {"comment separates", "a/* c */b{x:1}", "a b{x:1}"},
    {"bang comment kept", "/*! licence */\na{x:1}", "/*! licence */ a{x:1}"},
    {"unterminated comment", "a{x:1}/* open", "a{x:1}"},
    // Strings, urls and escapes are copied as written.
    {"string kept", "a:after{content: \"  a  ;  } \"}", "a:after{content:\"  a  ;  } \"}"},
    {"single quotes and escapes", "a{content:'it\\'s  {'}", "a{content:'it\\'s  {'}"},
    {"comment inside string", "a{content:\"/* x */\"}", "a{content:\"/* x */\"}"},
    {"unquoted url", "a{b:url( a/b;c{d}.png )}", "a{b:url(a/b;c{d}.png)}"},
    {"url with comment marks", "a{b:url(//x/*y*/z)}", "a{b:url(//x/*y*/z)}"},
    {"quoted url", "a{b:url( \"a b.png\" )}", "a{b:url(\"a b.png\")}"},
    {"upper-case url", "a{b:URL( x )}", "a{b:URL(x)}"},
    {"not a url function", "a{b:myurl( x )}", "a{b:myurl(x)}"},
    {"escaped punctuation is not punctuation", ".a\\, .b{x:1}", ".a\\, .b{x:1}"},
    {"escaped semicolon before brace stays", "a{b:c\\;}", "a{b:c\\;}"},
    {"hex escape keeps its blank", ".\\31 0{x:1}", ".\\31 0{x:1}"},
    {"hex escape blank then combinator blank", ".\\31  b{x:1}", ".\\31  b{x:1}"},
    {"escaped blank", ".a\\ b {x:1}", ".a\\ b{x:1}"},
    // At-rules.
    {"media query", "@media screen and (max-width: 600px) {\n  a > b { x: 1; }\n}",
     "@media screen and (max-width:600px){a>b{x:1}}"},
    {"media prelude keeps and-paren blank", "@media (a) and (b){a{x:1}}",
     "@media (a) and (b){a{x:1}}"},
    {"media prelude operators untouched", "@media (width > 600px){a{x:1}}",
     "@media (width > 600px){a{x:1}}"},
    {"import", "@import url(\"a.css\") screen ;\na{x:1}", "@import url(\"a.css\") screen;a{x:1}"},
    {"font-face holds declarations", "@font-face { font-family : x ; src : url(a.woff) }",
     "@font-face{font-family :x;src :url(a.woff)}"},
    {"keyframes", "@keyframes spin { from { a: 1 } 50% { a: 2 } }",
     "@keyframes spin{from{a:1}50%{a:2}}"},
    {"nested rule keeps combinator blanks", ".a { color: red; & > .b { x: 1 } }",
     ".a{color:red;& > .b{x:1}}"},
    // Broken input is passed on as far as it goes.
    {"unterminated string", "a{content:\"abc\n}", "a{content:\"abc\n}"},
    {"unbalanced close", "}}a{x:1}", "}}a{x:1}"},
    {"unclosed block", "a{x:1;", "a{x:1;"},
    {"empty", "", ""},
    {"only blanks", " \n\t ", ""},
};

TEST(Minify, Cases) {
  for (const auto& c : kCases) {
    // A mismatch does not stop the loop, so one run reports every failing row by its label.
    EXPECT_EQ(Minify(c.in), c.out) << c.rule;
  }
}

TEST(Minify, OutputIsStable) {
  for (const auto& c : kCases) {
    // The second pass is compared with the first pass's own output, not with the table's text, so
    // this check still means something when a row fails in the test above.
    std::string once = Minify(c.in);
    EXPECT_EQ(Minify(once), once) << c.rule;
  }
}

// The two leading blanks vanish although the buffer is not empty, because they are judged against
// where this call began writing. The comment already in the buffer survives, since earlier text is
// never read again.
TEST(Minify, AppendsToBuffer) {
  std::string out = "/* head */";
  MinifyTo("  a { x : 1 ; }", out);
  EXPECT_EQ(out, "/* head */a{x :1}");
}

}  // namespace
}  // namespace vorn::cssmin
