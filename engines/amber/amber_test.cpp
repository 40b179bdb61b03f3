/*
 * Checks the template text that the Amber compiler produces, without executing it. The table tests
 * send each source through compact, which turns a failure into text, so output and errors are both
 * compared as strings. Tests that import or extend use FileTable as an in-memory reader; there a
 * Compiler first parses the page, which pulls in the other files, and then compile joins the
 * pieces into one text. The last test feeds input that grows too deep, too long or too large and
 * expects an error message for each.
 */
#include "amber/amber.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn::amber {
namespace {

// In the output tables expected is the whole compiled text; in SyntaxErrors it is only the start
// of the message, without the ERROR prefix that compact adds.
struct Case {
  const char* rule;
  const char* source;
  const char* expected;
};

// Compiles with pretty printing off, so expected strings hold no added line breaks. An error comes
// back as "ERROR " plus its message, so a source that fails unexpectedly shows its reason in the
// mismatch. No file reader is set, so sources given to it cannot import or extend.
std::string compact(const std::string& text) {
  Options o;
  o.prettyPrint = false;
  auto r = compileData("page.amber", text, o);
  if (!r.ok()) return "ERROR " + r.error().message();
  return *r;
}

// Expected strings are template source, not rendered HTML: #{.Title} becomes an action, and text
// that could open an action is itself wrapped in one that prints the braces. A single brace needs
// this too when an interpolation follows, because "{" next to "{{" would otherwise be read as part
// of the delimiter. Closing braces stay as they are.
TEST(AmberCompile, Markup) {
  // Class values from the dot form, a bracket string and an expression end up in one attribute in
  // source order, as in "a b {{$c}}". Pipe lines are joined by a newline, and a dot block loses
  // its common indent but keeps the inner one.
  const Case cases[] = {
      {"element with text", "p Hello", "<p>Hello</p>"},
      {"nesting", "ul\n  li a\n  li b\np", "<ul><li>a</li><li>b</li></ul><p></p>"},
      {"id and classes", "div#main.a.b x", "<div id=\"main\" class=\"a b\">x</div>"},
      {"bare class is a div", ".box", "<div class=\"box\"></div>"},
      {"bracket attributes", "a[href=\"/x\"][target=\"_blank\"] Go",
       "<a href=\"/x\" target=\"_blank\">Go</a>"},
      {"parenthesised attributes", "a(href='/x', title=\"T\") Go",
       "<a href=\"/x\" title=\"T\">Go</a>"},
      {"expression attribute", "a[href=$url] x", "<a href=\"{{$url}}\">x</a>"},
      {"expression attribute with operator", "a(href=.Base + \"/p\" title=\"t\")",
       "<a href=\"{{add .Base \"/p\"}}\" title=\"t\"></a>"},
      {"interpolation in attribute string", "img[src=\"/i/#{.Name}.png\"]",
       "<img src=\"/i/{{.Name}}.png\">"},
      {"boolean attribute", "input[type=\"checkbox\"][checked]",
       "<input type=\"checkbox\" checked>"},
      {"classes merge", "p.a[class=\"b\"][class=$c]", "<p class=\"a b {{$c}}\"></p>"},
      {"quote in attribute string", "p[title='say \"hi\"']", "<p title=\"say &#34;hi&#34;\"></p>"},
      {"pipe text", "p\n  | one\n  | two", "<p>one\ntwo</p>"},
      {"dot text block", "script.\n  if (a) {\n    b();\n  }",
       "<script>if (a) {\n  b();\n}</script>"},
      {"raw html line", "<b>#{.X}</b>", "<b>{{.X}}</b>"},
      {"escaped interpolation", "p #{.Title}", "<p>{{.Title}}</p>"},
      {"unescaped interpolation", "div !{.Content}", "<div>{{print .Content | safeHTML}}</div>"},
      {"interpolation escaped with backslash", "p \\#{x}", "<p>#{x}</p>"},
      {"literal braces survive", "p a {{b}} {", "<p>a {{\"{{\"}}b}} {{\"{\"}}</p>"},
      {"brace before interpolation", "p {#{.X}}", "<p>{{\"{\"}}{{.X}}}</p>"},
      {"block expansion", "ul: li: a(href=\"/\") Home", "<ul><li><a href=\"/\">Home</a></li></ul>"},
      {"void element", "br\nhr", "<br><hr>"},
      {"doctype", "doctype 5\nhtml", "<!DOCTYPE html><html></html>"},
      {"old doctype", "!!! 5", "<!DOCTYPE html>"},
      {"xml doctype", "doctype xml", "<?xml version=\"1.0\" encoding=\"utf-8\" ?>"},
      {"html comment", "// note #{x}", "<!-- note #{x} -->"},
      {"html comment block", "//\n  a\n  b", "<!--\na\nb\n-->"},
      {"silent comment drops its block", "//- hidden\n  p no\np yes", "<p>yes</p>"},
      {"crlf", "ul\r\n  li a\r\n", "<ul><li>a</li></ul>"},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact(c.source), c.expected) << c.rule;
  }
}

// Infix operators become nested prefix calls, so the parentheses in each expected string show how
// the operands were grouped. Statements become if, range and variable actions that close with end,
// and else if stays in one chain with a single end.
TEST(AmberCompile, ControlAndExpressions) {
  // For 1 + 2 * 3 - 4 / 2 % 3, the product and the quotient bind first, equal levels group from
  // the left, and the result is sub (add 1 (mul 2 3)) (mod (div 4 2) 3). A minus before a digit
  // joins the literal, as in -1.5, while -$x has to become sub 0 $x.
  const Case cases[] = {
      {"if", "if .Draft\n  p draft", "{{if .Draft}}<p>draft</p>{{end}}"},
      {"if else", "if $a\n  p a\nelse\n  p b", "{{if $a}}<p>a</p>{{else}}<p>b</p>{{end}}"},
      {"else if chain", "if $a\n  | a\nelse if $b\n  | b\nelse\n  | c",
       "{{if $a}}a{{else if $b}}b{{else}}c{{end}}"},
      {"unless", "unless $a == 1\n  | x", "{{if not (eq $a 1)}}x{{end}}"},
      {"each", "each $p in .Pages\n  li #{$p.Title}",
       "{{range $p := .Pages}}<li>{{$p.Title}}</li>{{end}}"},
      {"each with index", "each $i, $p in .Pages\n  | #{$i}",
       "{{range $i, $p := .Pages}}{{$i}}{{end}}"},
      {"each else", "each $p in .Pages\n  | x\nelse\n  | none",
       "{{range $p := .Pages}}x{{else}}none{{end}}"},
      {"assignment", "$n = len(.Pages) + 1\np #{$n}", "{{$n := add (len .Pages) 1}}<p>{{$n}}</p>"},
      {"arithmetic precedence", "p #{1 + 2 * 3 - 4 / 2 % 3}",
       "<p>{{sub (add 1 (mul 2 3)) (mod (div 4 2) 3)}}</p>"},
      {"parentheses", "p #{(1 + 2) * 3}", "<p>{{mul (add 1 2) 3}}</p>"},
      {"comparisons", "if $a < 1 || $a >= 10 && $b != \"x\"\n  | y",
       "{{if or (lt $a 1) (and (ge $a 10) (ne $b \"x\"))}}y{{end}}"},
      {"le gt", "if $a <= $b && $a > 0\n  | y", "{{if and (le $a $b) (gt $a 0)}}y{{end}}"},
      {"not", "if !$a && !($b == 2)\n  | y", "{{if and (not $a) (not (eq $b 2))}}y{{end}}"},
      {"negative numbers", "p #{-2 - -1.5 + -$x}", "<p>{{add (sub -2 -1.5) (sub 0 $x)}}</p>"},
      {"function call", "p #{upper(.Title)} #{now()}", "<p>{{upper .Title}} {{now}}</p>"},
      {"nested calls", "p #{add(len(.A), 1)}", "<p>{{add (len .A) 1}}</p>"},
      {"method call with arguments", "a[href=.Page.Ref(\"x.md\")]",
       "<a href=\"{{.Page.Ref \"x.md\"}}\"></a>"},
      {"method call on dot", "p #{.Ref(\"a\")} #{$.Site.Ref(1)}",
       "<p>{{.Ref \"a\"}} {{$.Site.Ref 1}}</p>"},
      {"field of a number", "p #{.5.X}", "<p>{{(.5).X}}</p>"},
      {"field of a call", "p #{first(1, .Pages).Title}", "<p>{{(first 1 .Pages).Title}}</p>"},
      {"index", "p #{.List[0] + 1}", "<p>{{add (index .List 0) 1}}</p>"},
      {"single-quoted string", "p #{'it\\'s'}", "<p>{{\"it's\"}}</p>"},
      {"literals", "p #{true} #{nil} #{0x1F} #{2.5e3}",
       "<p>{{true}} {{nil}} {{0x1F}} {{2.5e3}}</p>"},
      {"dot", "p #{.}", "<p>{{.}}</p>"},
      {"negated field", "p #{-.Count}", "<p>{{sub 0 .Count}}</p>"},
      {"root variable field", "p #{$.Site.Title}", "<p>{{$.Site.Title}}</p>"},
      {"in and function map names", "if in(.Tags, \"go\")\n  | y",
       "{{if in .Tags \"go\"}}y{{end}}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact(c.source), c.expected) << c.rule;
  }
}

// A call with parameters is expanded in place inside {{if true}}, whose end closes the scope of
// the parameter variables. With two parameters, the arguments go to temporaries first: for
// +card($u, $t), assigning $t directly would change what the second argument reads. A single
// parameter has no such clash, and a mixin without parameters needs no scope.
TEST(AmberCompile, Mixins) {
  // The last case calls x above its definition, so a mixin must not be required to exist when its
  // call line is read.
  const Case cases[] = {
      {"mixin with parameters", "mixin card($t, $u)\n  a[href=$u] #{$t}\n+card(.Title, .URL)",
       "{{if true}}{{$amberArg1_0 := .Title}}{{$amberArg1_1 := .URL}}{{$t := $amberArg1_0}}"
       "{{$u := $amberArg1_1}}<a href=\"{{$u}}\">{{$t}}</a>{{end}}"},
      {"one parameter binds directly", "mixin b($x)\n  b #{$x}\n+b(1 + 1)",
       "{{if true}}{{$x := add 1 1}}<b>{{$x}}</b>{{end}}"},
      {"no parameters", "mixin hr\n  hr\n+hr\n+hr()", "<hr><hr>"},
      {"defined after use", "+x\nmixin x\n  | x", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact(c.source), c.expected) << c.rule;
  }
}

// The line break before a conditional element goes inside the if action, so a false condition
// leaves no empty line. The if adds no indent of its own, which puts its p at the same four spaces
// as the pre. Inside pre nothing is added, since whitespace there is shown to the reader.
TEST(AmberCompile, PrettyPrint) {
  auto r =
      compileData("p.amber",
                  "doctype html\nhtml\n  body\n    if .A\n      p #{.A}\n    pre\n      span x\n"
                  "      span y\n    p text");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r,
            "<!DOCTYPE html>\n<html>\n  <body>{{if .A}}\n    <p>{{.A}}</p>{{end}}\n    "
            "<pre><span>x</span><span>y</span></pre>\n    <p>text</p>\n  </body>\n</html>");
}

// Serves files from a map and records the paths the compiler requests. The reader made by
// options() holds a pointer to this object, so the table must stay in place and outlive the
// compilers that use it.
class FileTable {
 public:
  explicit FileTable(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  Options options() {
    Options o;
    o.prettyPrint = false;
    o.readFile = [this](std::string_view path) -> base::Result<std::string> {
      // The path is recorded before the lookup, so a request that fails is in the list as well.
      asked.emplace_back(path);
      auto it = files_.find(std::string(path));
      if (it == files_.end()) return base::Error("no such file");
      return it->second;
    };
    return o;
  }
  // Paths in the order they were requested, in the resolved form the compiler passes to the
  // reader.
  std::vector<std::string> asked;

 private:
  std::map<std::string, std::string> files_;
};

// Follows two levels of extends. The mid layout replaces content and opens a new block, article,
// which the page then fills. For footer the base gives foot, mid appends mid and the page prepends
// first, so the order is first, foot, mid. Markup of an extending page that stands outside a block
// is dropped, as "p ignored" shows.
TEST(AmberCompile, ExtendsAndBlocks) {
  FileTable files({
      {"layouts/base.amber",
       "doctype html\nhtml\n  head\n    block head\n      title Site\n  body\n    block content\n"
       "    block footer\n      p foot"},
      {"layouts/post/mid.amber",
       "extends ../base\nblock content\n  main\n    block article\n      p none\nappend footer\n  "
       "p mid"},
  });
  Compiler c(files.options());
  // The comment line above extends is allowed; only other content before it counts against the
  // rule that extends comes first.
  ASSERT_TRUE(c.parseData("layouts/post/single.amber",
                          "// child\nextends mid\nblock article\n  p #{.Title}\nprepend footer\n  "
                          "p first\nblock head\n  title #{.Title}\np ignored")
                  .ok());
  auto r = c.compile();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r,
            "<!DOCTYPE html><html><head><title>{{.Title}}</title></head><body><main>"
            "<p>{{.Title}}</p></main><p>first</p><p>foot</p><p>mid</p></body></html>");
  // The page is passed as text, so it is not requested itself. Names resolve against the directory
  // of the file that holds them: mid is found in layouts/post, and ../base from there leads to
  // layouts/base.amber.
  EXPECT_EQ(files.asked,
            (std::vector<std::string>{"layouts/post/mid.amber", "layouts/base.amber"}));
}

TEST(AmberCompile, ImportBringsMarkupAndMixins) {
  FileTable files({
      {"l/mixins.amber", "mixin nav($x)\n  nav #{$x}"},
      {"l/partials/head.amber", "meta[charset=\"utf-8\"]"},
  });
  Compiler c(files.options());
  ASSERT_TRUE(
      c.parseData("l/index.amber", "import mixins\nhead\n  import partials/head.amber\n+nav(.T)")
          .ok());
  auto r = c.compile();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r,
            "<head><meta charset=\"utf-8\"></head>{{if true}}{{$x := .T}}<nav>{{$x}}</nav>{{end}}");
}

TEST(AmberCompile, ParseFileReadsThroughTheReader) {
  FileTable files(std::map<std::string, std::string>{{"a/b.amber", "p b"}});
  Compiler c(files.options());
  // The "./" must be removed before the reader is asked, because the table knows the file only as
  // a/b.amber.
  ASSERT_TRUE(c.parseFile("a/./b.amber").ok());
  auto r = c.compile();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "<p>b</p>");
}

// Each error names the file and line where the statement stands, which for a nested import is the
// imported file and not the page. The path ../../etc/x from d/ keeps the one step that climbs
// above the start, giving ../etc/x.amber, and it is then up to the reader to refuse it.
TEST(AmberCompile, FileErrors) {
  struct ErrorCase {
    const char* rule;
    const char* text;
    const char* message;
  };
  FileTable files({
      {"d/self.amber", "import self"},
      {"d/ext.amber", "extends other"},
      {"d/other.amber", "p"},
  });
  const ErrorCase cases[] = {
      {"import cycle", "import self", "d/self.amber:1: 'd/self.amber' is already being read"},
      {"missing import", "p\nimport nope",
       "d/page.amber:2: cannot read 'd/nope.amber': no such file"},
      {"reader refuses", "extends ../../etc/x", "d/page.amber:1: cannot read '../etc/x.amber'"},
      {"imported file extends", "import ext", "d/ext.amber:1: an imported file cannot extend"},
  };
  for (const ErrorCase& c : cases) {
    // A new Compiler for each case keeps files and errors from one case out of the next.
    Compiler comp(files.options());
    auto st = comp.parseData("d/page.amber", c.text);
    ASSERT_FALSE(st.ok()) << c.rule;
    EXPECT_TRUE(st.error().is(kSyntax)) << c.rule;
    // rfind with position 0 can match only at the start, so this is a prefix test and text after
    // the listed message is allowed.
    EXPECT_EQ(st.error().message().rfind(c.message, 0), 0u)
        << c.rule << ": " << st.error().message();
  }
  // A Compiler made without options has no reader, so an import must give an error instead of
  // calling an empty function.
  Compiler none;
  auto st = none.parseData("x.amber", "import y");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "x.amber:1: cannot read 'y.amber': no file reader");
}

TEST(AmberCompile, SyntaxErrors) {
  const Case cases[] = {
      {"unclosed interpolation", "p #{.X", "page.amber:1: expected '}' to close the interpolation"},
      {"bad expression", "p\n  p #{1 +}", "page.amber:2: unexpected '}' in expression"},
      {"missing operand at end", "if 1 +\n  p", "page.amber:1: expected a value"},
      {"unterminated string", "p #{\"x}", "page.amber:1: unterminated string"},
      {"trailing tokens in condition", "if .A .B\n  p",
       "page.amber:1: unexpected '.B' after expression"},
      {"unclosed attributes", "a[href=\"x\"", "page.amber:1: unterminated attribute list"},
      {"missing parenthesis", "p #{(1 + 2}", "page.amber:1: expected ')'"},
      {"else without if", "p\nelse\n  p", "page.amber:2: else without a preceding if"},
      {"else after else", "if .A\n  p\nelse\n  p\nelse\n  p", "page.amber:5: else after else"},
      {"else if after each", "each $x in .L\n  p\nelse if .A\n  p",
       "page.amber:3: each takes a plain"},
      {"each without in", "each $x .List", "page.amber:1: each needs 'in'"},
      {"each without variable", "each x in .List", "page.amber:1: each needs a variable"},
      {"unknown mixin", "+nope", "page.amber:1: unknown mixin 'nope'"},
      {"mixin argument count", "mixin m($a)\n  p\n+m(1, 2)",
       "page.amber:3: mixin 'm' takes 1 arguments, not 2"},
      {"recursive mixin", "mixin m\n  +m\n+m", "page.amber:2: mixin 'm' calls itself"},
      {"extends not first", "p\nextends base", "page.amber:2: extends must be the first line"},
      {"not an element", "\"x\"", "page.amber:1: cannot read '\"x\"' as an element"},
      {"junk after element", "p#a%", "page.amber:1: unexpected '%' after the element name"},
      {"empty class", "p..x", "page.amber:1: empty class name"},
      {"bad assignment", "$x == 1", "page.amber:1: expected '$name = expression'"},
      {"block without name", "block", "page.amber:1: a block needs one name"},
      {"number then letters", "p #{12ab}", "page.amber:1: malformed number"},
      {"hex number too large", "p #{0x1ffffffffffffffff}", "page.amber:1: number out of range"},
      {"two dots", "p #{..T}", "page.amber:1: unexpected '.' after '.'"},
  };
  for (const Case& c : cases) {
    std::string got = compact(c.source);
    std::string want = std::string("ERROR ") + c.expected;
    // Only the start is compared, so the table can list "each takes a plain" without the rest of
    // the message.
    EXPECT_EQ(got.rfind(want, 0), 0u) << c.rule << ": " << got;
  }
}

// Input that grows without bound must end in an error, whether the growth is in one line, in one
// file, across files or only during expansion.
TEST(AmberCompile, LimitsAreErrorsNotCrashes) {
  std::string deep;
  // Line i is indented by i spaces, so each div is the child of the one before and the tree gets
  // 400 levels deep.
  for (int i = 0; i < 400; ++i) deep += std::string(static_cast<size_t>(i), ' ') + "div\n";
  EXPECT_NE(compact(deep).find("nesting too deep"), std::string::npos);

  std::string parens = "p #{" + std::string(1000, '(') + "1" + std::string(1000, ')') + "}";
  EXPECT_NE(compact(parens).find("nested too deeply"), std::string::npos);

  // A flat sum does not nest in the source, but each + wraps the tree built so far, so 5000 of
  // them need a limit on length besides the one on depth.
  std::string sum = "p #{1";
  for (int i = 0; i < 5000; ++i) sum += "+1";
  EXPECT_NE(compact(sum + "}").find("expression too long"), std::string::npos);

  // Nesting that no single file exceeds, stacked by imports...
  auto nested = [](int levels, int from, const std::string& innermost) {
    // Builds a staircase of divs, each one space deeper than the last, with innermost below them.
    // nested(2, 0, "p") gives a div at column 0, a div at column 1 and the p at column 2.
    std::string text;
    for (int i = 0; i < levels; ++i) {
      text += std::string(static_cast<size_t>(from + i), ' ') + "div\n";
    }
    return text + std::string(static_cast<size_t>(from + levels), ' ') + innermost + "\n";
  };
  std::map<std::string, std::string> imports;
  // Twenty files of 200 levels, each importing the next at its deepest point, add up to 4000
  // levels. The depth must therefore carry over from the importing file, and the error already
  // comes while parsing.
  for (int f = 0; f < 20; ++f) {
    imports["f" + std::to_string(f) + ".amber"] =
        nested(200, 0, "import f" + std::to_string(f + 1));
  }
  imports["f20.amber"] = "p end";
  FileTable importFiles(imports);
  Compiler byImports(importFiles.options());
  auto st = byImports.parseFile("f0.amber");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("nesting too deep"), std::string::npos);

  // ... and by blocks filled through a chain of extends.
  std::map<std::string, std::string> chain;
  chain["e15.amber"] = nested(200, 0, "block b15");
  // Each file e(f) fills block b(f+1) of its parent with 200 divs and opens b(f) inside them, so
  // e15 to e0 stack 16 times 200 levels. The body starts at column 2 to sit below its block line.
  for (int f = 14; f >= 0; --f) {
    std::string k = std::to_string(f);
    chain["e" + k + ".amber"] = "extends e" + std::to_string(f + 1) + "\nblock b" +
                                std::to_string(f + 1) + "\n" +
                                nested(200, 2, f == 0 ? "p end" : "block b" + k);
  }
  FileTable chainFiles(chain);
  Compiler byBlocks(chainFiles.options());
  // Parsing succeeds because each file alone is within the limit; the levels add up only when
  // compile puts the blocks into one another.
  ASSERT_TRUE(byBlocks.parseFile("e0.amber").ok());
  auto deepOut = byBlocks.compile();
  ASSERT_FALSE(deepOut.ok());
  EXPECT_NE(deepOut.error().message().find("nesting too deep"), std::string::npos);

  // Each mixin calls the next twice: the expansion doubles 30 times.
  std::string doubling;
  for (int i = 0; i < 30; ++i) {
    doubling += "mixin m" + std::to_string(i) + "\n  +m" + std::to_string(i + 1) + "\n  +m" +
                std::to_string(i + 1) + "\n";
  }
  doubling += "mixin m30\n  p xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n+m0";
  Options small;
  // 30 doublings would give 2^30 copies of the paragraph, over a billion, so the 64 KiB limit has
  // to be enforced while the text grows and not once it is finished.
  small.maxOutputBytes = 64u << 10;
  auto r = compileData("page.amber", doubling, small);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("template text too large"), std::string::npos);
}

}  // namespace
}  // namespace vorn::amber
