// Compiled Amber layouts parsed and executed by the template engine, with the
// few function-map entries the operators need.
#include <string>

#include <gtest/gtest.h>

#include "amber/amber.h"
#include "template/template.h"
#include "value/record.h"
#include "value/value.h"

namespace vorn::amber {
namespace {

using value::Value;

// The compiler writes +, - and * as calls to add, sub and mul, and !{...} as a pipe into safeHTML,
// so a template that uses them needs these names. len, index and the comparisons are not
// registered here; the tests take them from the template engine.
gotmpl::FuncMap testFuncs() {
  gotmpl::FuncMap f;
  auto arith = [](char op) {
    return value::makeFunc({value::anyType(), value::anyType()}, false, {value::anyType()},
                           [op](std::span<const Value> a) -> base::Result<Value> {
                             int64_t x = a[0].unbox().intValue(), y = a[1].unbox().intValue();
                             // Both operands are read as integers, and an op other than '+' or '-'
                             // multiplies, so a further operator needs its own branch here.
                             return Value::int64(op == '+' ? x + y : op == '-' ? x - y : x * y);
                           });
  };
  f["add"] = arith('+');
  f["sub"] = arith('-');
  f["mul"] = arith('*');
  f["safeHTML"] = value::makeFunc({value::stringType()}, false, {value::htmlType()},
                                  [](std::span<const Value> a) -> base::Result<Value> {
                                    // The result is typed as HTML, which lets the em element in
                                    // Body reach the page as markup while the plain string Title
                                    // comes out escaped.
                                    return Value::html(std::string(a[0].str()));
                                  });
  return f;
}

// Runs a child page through its layout. Tags has two entries, so $i is 0 and then 1 and the labels
// read 1 and 2; len(.Tags) * 2 is 4 and Title is not empty, so the if branch prints two. The
// double braces in the layout must come out as text instead of running as an action.
TEST(AmberExecute, OperatorsMixinsAndEscaping) {
  Options o;
  o.prettyPrint = false;
  o.readFile = [](std::string_view path) -> base::Result<std::string> {
    // The page is layouts/index.amber, so "extends base" resolves beside it with .amber added, and
    // this is the one path the reader must know.
    if (path == "layouts/base.amber") {
      return std::string("doctype 5\nhtml\n  body\n    block main\n    p {{literal}}");
    }
    return base::Error("no such file");
  };
  Compiler c(o);
  auto st = c.parseData("layouts/index.amber",
                        "extends base\n"
                        "mixin item($i, $name)\n"
                        "  li[class=\"n#{$i}\"] #{$i + 1}: #{$name}\n"
                        "block main\n"
                        "  h1 #{.Title}\n"
                        "  div !{.Body}\n"
                        "  ul\n"
                        "    each $i, $t in .Tags\n"
                        "      +item($i, $t)\n"
                        "  if len(.Tags) * 2 == 4 && !(.Title == \"\")\n"
                        "    p two\n"
                        "  else\n"
                        "    p other\n"
                        "  unless .Missing\n"
                        "    p none");
  ASSERT_TRUE(st.ok()) << st.error().message();
  auto text = c.compile();
  ASSERT_TRUE(text.ok()) << text.error().message();

  gotmpl::Template t = gotmpl::New("index.html", gotmpl::Mode::kHTML);
  t.Funcs(testFuncs());
  auto parsed = t.Parse(*text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message() << "\n" << *text;

  // Missing is left unset, which the template treats as false, so the unless branch prints none.
  Value data = Value::anyMap();
  data.set("Title", Value::string("A<B"));
  data.set("Body", Value::string("<em>hi</em>"));
  data.set("Tags", Value::stringList({"x", "y&z"}));
  std::string out;
  auto run = t.Execute(out, data);
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_EQ(out,
            "<!DOCTYPE html><html><body><h1>A&lt;B</h1><div><em>hi</em></div><ul>"
            "<li class=\"n0\">1: x</li><li class=\"n1\">2: y&amp;z</li></ul><p>two</p>"
            "<p>none</p><p>{{literal}}</p></body></html>");
}

TEST(AmberExecute, Table) {
  struct Case {
    const char* rule;
    const char* source;
    const char* expected;
  };
  // With N = 7, .N * 2 - 4 gives 10 and -.N + 10 gives 3. In href a space becomes %20 and <
  // becomes %3c, while in title < becomes an HTML entity.
  const Case cases[] = {
      {"literal braces and quotes read back as text", "p[title='a\"{{b'] {{x}} {#{.N}}",
       "<p title=\"a&#34;{{b\">{{x}} {7}</p>"},
      {"else if chain", "if .N < 5\n  | small\nelse if .N == 7\n  | seven\nelse\n  | big", "seven"},
      {"arithmetic", "| #{.N * 2 - 4} #{-.N + 10}", "10 3"},
      {"each over an empty list takes else", "each $x in .Empty\n  | #{$x}\nelse\n  | none",
       "none"},
      {"attribute values are escaped for their context", "a[href=.URL][title=.Title] x",
       "<a href=\"/a%20b?q=1&amp;r=%3c\" title=\"&lt;T&gt;\">x</a>"},
      {"variables and index", "$first = .List[0]\n| #{$first}-#{len(.List)}", "p-2"},
  };
  Value data = Value::anyMap();
  data.set("N", Value::integer(7));
  data.set("Empty", Value::anyList());
  data.set("URL", Value::string("/a b?q=1&r=<"));
  data.set("Title", Value::string("<T>"));
  data.set("List", Value::stringList({"p", "q"}));
  Options o;
  o.prettyPrint = false;
  for (const Case& c : cases) {
    auto text = compileData("t.amber", c.source, o);
    ASSERT_TRUE(text.ok()) << c.rule << ": " << text.error().message();
    gotmpl::Template t = gotmpl::New("t.html", gotmpl::Mode::kHTML);
    t.Funcs(testFuncs());
    auto parsed = t.Parse(*text);
    ASSERT_TRUE(parsed.ok()) << c.rule << ": " << parsed.error().message();
    std::string out;
    auto run = t.Execute(out, data);
    ASSERT_TRUE(run.ok()) << c.rule << ": " << run.error().message();
    // The compiled text is printed with a mismatch, which helps tell a compile difference from an
    // execution one.
    EXPECT_EQ(out, c.expected) << c.rule << "\n" << *text;
  }
}

}  // namespace
}  // namespace vorn::amber
