/*
 * Checks the exact template text that compile() produces and the start or content of its error
 * messages. Tables cover the single-file notation and the syntax errors, while separate tests
 * cover base and inner pairs, block naming, includes and the two size limits. Nothing is executed
 * here: an expected string is the text before the template engine reads it, so actions such as
 * {{.Title}} appear unchanged. Includes come either from the source itself or from a reader lambda
 * that stands in for the template store.
 */
#include "ace/ace.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace vorn::ace {
namespace {

// One row of the table: the rule names the behaviour and is printed on a mismatch, so a failing
// row can be found without counting.
struct Case {
  const char* rule;
  const char* source;
  const char* expected;
};

// A file compiled alone (no inner file), as a layout without "= content".
std::string compileAlone(const std::string& text) {
  Source s;
  s.base = {"page.ace", text};
  auto r = compile(s);
  // A failure is turned into text so that it shows up in the comparison with the expected output.
  // No expected string starts with "ERROR", so an error cannot pass as a match.
  if (!r.ok()) return "ERROR " + r.error().message();
  return *r;
}

// Each row is compiled as a base without an inner file. That is why the yield row expects the
// default paragraph in place of a template call: no content block exists to fill the hole.
TEST(AceCompile, Alone) {
  const Case cases[] = {
      {"element with text", "p Hello", "<p>Hello</p>"},
      {"children nest by indentation", "ul\n  li a\n  li b\np c",
       "<ul><li>a</li><li>b</li></ul><p>c</p>"},
      {"id and classes", "div#main.wide.dark x", "<div id=\"main\" class=\"wide dark\">x</div>"},
      {"bare id or class is a div", "#a\n.b", "<div id=\"a\"></div><div class=\"b\"></div>"},
      {"attributes quoted and bare", "a href=\"/x y\" target=_blank Go",
       "<a href=\"/x y\" target=\"_blank\">Go</a>"},
      {"class attribute merges with .class", "p.a class=b", "<p class=\"a b\"></p>"},
      {"actions stay inside attribute values", "a href={{.URL}} title=\"{{.T | upper}}\" {{.T}}",
       "<a href=\"{{.URL}}\" title=\"{{.T | upper}}\">{{.T}}</a>"},
      {"action with spaces in a bare value", "a href={{ printf \"%s\" .U }} x",
       "<a href=\"{{ printf \"%s\" .U }}\">x</a>"},
      {"void element has no end tag", "br\nimg src=a.png", "<br><img src=\"a.png\">"},
      {"pipe text line", "p\n  | Hello {{.Name}}", "<p>Hello {{.Name}}</p>"},
      {"pipe text block keeps relative indentation", "p\n  |\n    one\n      two\n",
       "<p>one\n  two</p>"},
      {"dot text block", "script.\n  var a = 1;\n\n  f(a);\np",
       "<script>var a = 1;\n\nf(a);</script><p></p>"},
      {"double dot text block", "p..\n  a\n  b", "<p>a\nb</p>"},
      {"template comment drops its block", "/ note\n  p hidden\np shown", "<p>shown</p>"},
      {"html comment line", "/! note", "<!-- note -->"},
      {"html comment block", "/!\n  a\n  b", "<!--\na\nb\n-->"},
      {"doctype", "doctype html\nhtml", "<!DOCTYPE html><html></html>"},
      {"doctype helper", "= doctype xml", "<?xml version=\"1.0\" encoding=\"utf-8\" ?>"},
      {"unknown doctype kept", "doctype foo", "<!DOCTYPE foo>"},
      {"action lines with nested body", "{{if .A}}\n  p a\n{{else}}\n  p b\n{{end}}",
       "{{if .A}}<p>a</p>{{else}}<p>b</p>{{end}}"},
      {"range by indentation", "ul\n  {{range .Items}}\n    li {{.}}\n  {{end}}",
       "<ul>{{range .Items}}<li>{{.}}</li>{{end}}</ul>"},
      {"plain html line", "<b>x</b>\n  p", "<b>x</b><p></p>"},
      {"css block", "= css\n  h1 { color: red; }",
       "<style type=\"text/css\">h1 { color: red; }</style>"},
      {"javascript block", "= javascript\n  alert(1);",
       "<script type=\"text/javascript\">alert(1);</script>"},
      {"crlf line ends", "ul\r\n  li a\r\n", "<ul><li>a</li></ul>"},
      {"tabs indent", "ul\n\tli a", "<ul><li>a</li></ul>"},
      {"yield without content uses its default", "div\n  = yield main\n    p default",
       "<div><p>default</p></div>"},
      {"quote in bare value is escaped", "a title=x\"y", "<a title=\"x&#34;y\"></a>"},
      {"empty input", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compileAlone(c.source), c.expected) << c.rule;
  }
}

// Covers the three outcomes for a yield: "head" has a default that the inner file overrides,
// "main" has no default and is filled, and "footer" is not defined by the inner file, so its
// default is written straight into the body.
TEST(AceCompile, BaseAndInner) {
  Source s;
  s.base = {
      "_default/baseof.ace",
      "= doctype html\nhtml\n  head\n    = yield head\n      title default\n  body\n    = yield "
      "main\n    = yield footer\n      p foot"};
  // The blocks stand in the opposite order to the yields in the base. The definitions are expected
  // in this file's order, main before head. The comment between them is allowed at the top level,
  // where a stray element would be an error.
  s.inner = {"post/single.ace",
             "= content main\n  h1 {{.Title}}\n/ a comment\n= content head\n  "
             "title {{.Title}}\n"};
  auto r = compile(s);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r,
            "<!DOCTYPE html><html><head>{{template \"post/single.ace:head\" .}}</head><body>"
            "{{template \"post/single.ace:main\" .}}<p>foot</p></body></html>"
            "{{define \"post/single.ace:main\"}}<h1>{{.Title}}</h1>{{end}}"
            "{{define \"post/single.ace:head\"}}<title>{{.Title}}</title>{{end}}");
  EXPECT_EQ(contentTemplateName("post/single.ace", "main"), "post/single.ace:main");
}

TEST(AceCompile, TwoInnerFilesGetDistinctNames) {
  Source a;
  a.base = {"baseof.ace", "body\n  = yield main"};
  a.inner = {"a.ace", "= content main\n  p a"};
  // Copying the source keeps the same base, so the inner file is the one difference between the
  // two compilations.
  Source b = a;
  b.inner = {"b.ace", "= content main\n  p b"};
  auto ra = compile(a);
  auto rb = compile(b);
  ASSERT_TRUE(ra.ok() && rb.ok());
  EXPECT_NE(ra->find("{{define \"a.ace:main\"}}"), std::string::npos);
  EXPECT_NE(rb->find("{{define \"b.ace:main\"}}"), std::string::npos);
  // The other inner file's name must not appear in the calls either, not just in the definitions.
  EXPECT_EQ(rb->find("a.ace:main"), std::string::npos);
}

// With an owner set, neither the inner path nor the base path may reach the template text. Both
// kinds of names are checked, content blocks and includes, and then the absence of the directory
// prefix as a whole.
TEST(AceCompile, OwnerOptionNamesTheBlocks) {
  Source s;
  s.base = {"/site/layouts/_default/baseof.ace", "body\n  = yield main\n  = include inc ."};
  s.inner = {"/site/layouts/post/single.ace", "= content main\n  p a"};
  s.includes = {{"inc", "p inc"}};
  Options o;
  o.owner = "post/single.ace";
  auto r = compile(s, o);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_NE(r->find("{{define \"post/single.ace:main\"}}"), std::string::npos) << *r;
  EXPECT_NE(r->find("{{define \"post/single.ace:include:inc\"}}"), std::string::npos) << *r;
  EXPECT_EQ(r->find("/site/"), std::string::npos) << *r;
  // Errors still name the file by its path.
  s.inner.content = "= content main\n  p(\n";
  auto bad = compile(s, o);
  ASSERT_FALSE(bad.ok());
  // Calling rfind with position 0 can match at the very start and nowhere else, so this is a test
  // for the prefix.
  EXPECT_EQ(bad.error().message().rfind("/site/layouts/post/single.ace:", 0), 0u)
      << bad.error().message();
}

TEST(AceCompile, OwnerNameIsQuoted) {
  Source s;
  // This base holds both the yield and its content block, and without an inner file its own path
  // becomes the owner. The path contains a double quote and a backslash, and both need escaping
  // inside the quoted names.
  s.base = {"dir\"x\\y.ace", "= yield main\n= content main\n  p"};
  auto r = compile(s);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The call and the definition must be escaped in the same way, or the engine would look up a
  // name that was never defined.
  EXPECT_EQ(*r,
            "{{template \"dir\\\"x\\\\y.ace:main\" .}}{{define "
            "\"dir\\\"x\\\\y.ace:main\"}}<p></p>{{end}}");
}

// Follows includes inside includes. The base names the header twice, which gives two calls but one
// definition, and the definitions come in the order in which the names are first met: header,
// logo, nav.
TEST(AceCompile, Includes) {
  std::map<std::string, std::string> files = {
      {"partials/header", "header\n  = include partials/logo .Site\n  = include partials/nav ."},
      {"partials/nav", "nav {{.Title}}"},
  };
  // Records the names passed to the reader, in order, so that repeated or needless fetches become
  // visible.
  std::vector<std::string> asked;
  Options opts;
  opts.readInclude = [&](std::string_view name) -> base::Result<std::string> {
    asked.emplace_back(name);
    auto it = files.find(std::string(name));
    // The logo is not in the map, so the test would fail here if the compiler asked the reader for
    // it before looking in the source.
    if (it == files.end()) return base::Error("not found");
    return it->second;
  };
  Source s;
  s.base = {"index.ace", "body\n  = include partials/header .\n  = include partials/header ."};
  // Carried with its ".ace" extension although the header asks for "partials/logo", so the lookup
  // has to match the name with the extension added.
  s.includes.push_back({"partials/logo.ace", "img src=/logo.png"});
  auto r = compile(s, opts);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r,
            "<body>{{template \"index.ace:include:partials/header\" .}}"
            "{{template \"index.ace:include:partials/header\" .}}</body>"
            "{{define \"index.ace:include:partials/header\"}}<header>"
            "{{template \"index.ace:include:partials/logo\" .Site}}"
            "{{template \"index.ace:include:partials/nav\" .}}</header>{{end}}"
            "{{define \"index.ace:include:partials/logo\"}}<img src=\"/logo.png\">{{end}}"
            "{{define \"index.ace:include:partials/nav\"}}<nav>{{.Title}}</nav>{{end}}");
  // Each include is fetched once, and the ones carried by the source not at all.
  EXPECT_EQ(asked, (std::vector<std::string>{"partials/header", "partials/nav"}));
}

// An include that names itself becomes a definition that calls itself. The compiler must not
// expand it again for each call. At run time the recursion ends when .Children is empty.
TEST(AceCompile, SelfIncludeCompilesOnce) {
  Options opts;
  opts.readInclude = [](std::string_view) -> base::Result<std::string> {
    return std::string("{{if .Children}}\n  = include tree .Children\n{{end}}");
  };
  Source s;
  s.base = {"t.ace", "= include tree ."};
  auto r = compile(s, opts);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r,
            "{{template \"t.ace:include:tree\" .}}{{define \"t.ace:include:tree\"}}{{if .Children}}"
            "{{template \"t.ace:include:tree\" .Children}}{{end}}{{end}}");
}

TEST(AceCompile, Errors) {
  struct ErrorCase {
    const char* rule;
    const char* base;
    const char* inner;
    const char* message;
  };
  const ErrorCase cases[] = {
      {"unknown helper", "p\n  = frobnicate", "", "base.ace:2: unknown helper '= frobnicate'"},
      {"yield without name", "= yield", "", "base.ace:1: '= yield' needs one block name"},
      {"content name with blanks", "", "= content a b", "inner.ace:1: '= content' needs one block"},
      {"content defined twice", "", "= content a\n= content a",
       "inner.ace:2: content block 'a' is "
       "defined twice"},
      {"nested content", "div\n  = content a", "", "base.ace:2: '= content' is only allowed"},
      {"stray element in inner file", "", "= content a\np x", "inner.ace:2: an inner file holds"},
      {"unterminated attribute", "a href=\"x", "", "base.ace:1: unterminated attribute value"},
      {"not an element", "p\n  \"quoted", "", "base.ace:2: cannot read '\"quoted' as an element"},
      {"empty class", "p..x", "", "base.ace:1: empty class name"},
      {"missing include", "\n= include nowhere .", "", "base.ace:2: include 'nowhere' not found"},
      {"doctype without kind", "doctype", "", "base.ace:1: doctype needs a kind"},
  };
  for (const ErrorCase& c : cases) {
    Source s;
    s.base = {"base.ace", c.base};
    // An empty inner text leaves the source without an inner file, so the row's base is compiled
    // alone. Otherwise the error is expected to name inner.ace.
    if (*c.inner != '\0') s.inner = {"inner.ace", c.inner};
    auto r = compile(s);
    ASSERT_FALSE(r.ok()) << c.rule;
    EXPECT_TRUE(r.error().is(kSyntax)) << c.rule;
    // Only the beginning is compared, so the table can leave out the end of a longer message.
    EXPECT_EQ(r.error().message().rfind(c.message, 0), 0u) << c.rule << ": " << r.error().message();
  }
}

// The reader's own message is kept, with the place of the include line and the name as written put
// before it. The name reaches the message unresolved, since deciding where it may point is the
// reader's task.
TEST(AceCompile, IncludeReaderErrorCarriesLocation) {
  Options opts;
  opts.readInclude = [](std::string_view) -> base::Result<std::string> {
    return base::Error("outside the layout directory");
  };
  Source s;
  s.base = {"x.ace", "p\n  = include ../../etc/passwd"};
  auto r = compile(s, opts);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "x.ace:2: include '../../etc/passwd': outside the layout directory");
}

TEST(AceCompile, IncludesNamingManyIncludesHitTheOutputLimit) {
  // Every include names all 300 includes: the text grows with the square.
  std::string many;
  // One call such as {{template "x.ace:include:n0" .}} takes 33 to 35 characters, so each body is
  // about 10 KB and all 301 bodies together about 3 MB. The 64 KB limit is passed after about six
  // of them.
  for (int i = 0; i < 300; ++i) many += "= include n" + std::to_string(i) + " .\n";
  Options opts;
  opts.maxOutputBytes = 64u << 10;
  opts.readInclude = [&many](std::string_view) -> base::Result<std::string> { return many; };
  auto r = compile(Source{{"x.ace", many}, {}, {}}, opts);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("template text too large"), std::string::npos);
}

TEST(AceCompile, DeepNestingIsRefused) {
  std::string text;
  // Line i is indented by i spaces, so each div is the child of the one above and the last has 399
  // ancestors.
  for (int i = 0; i < 400; ++i) text += std::string(static_cast<size_t>(i), ' ') + "div\n";
  auto r = compile(Source{{"deep.ace", text}, {}, {}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("nesting too deep"), std::string::npos);
}

}  // namespace
}  // namespace vorn::ace
