/*
 * Runs the template engine from source text to output and checks both the exact text written and
 * the exact error message. Table tests list ExecCase rows that runCases parses under the name "t"
 * and executes, with page() supplying the data and testFuncs() the functions; the other tests
 * drive Template and Writer handles directly to check sets, limits, chunked ranges, caching,
 * threads and HTML mode. Record types are registered through function-local statics, which must
 * run before a value of such a type is made. Error texts contain a line and a column, so changing
 * a template string usually means changing the position its row expects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "template/template.h"
#include "value/record.h"
#include "value/timeval.h"

namespace vorn::gotmpl {
namespace {

using value::Value;

// A record like a site's page: fields, methods with and without arguments,
// a failing method, a nested reference and a map of any values.
struct TestPage {
  // The defaults are what the tables expect: five letters here give `len .Title` 5, and `slice
  // .Title 1 3` takes bytes 1 and 2, "el".
  std::string title = "Hello";
  // An int32_t is what templates see as int: `printf "%T" .Count` prints "int", and Count needs no
  // conversion where a function takes an int.
  int32_t count = 3;
  // The 64-bit width matters: `twice .Big` must fail because int64 is not accepted for an int
  // parameter, while `eq .Big 7` and `lt .Big 10` still compare across widths.
  int64_t big = 7;
  double ratio = 1.5;
  bool draft = false;
  std::vector<std::string> tags = {"go", "c++", "web"};
  std::map<std::string, Value> params;
  // Null unless set. page() fills in one level, so `.Parent` is usable and `.Parent.Parent` is a
  // nil reference, which the nil pointer row depends on.
  std::shared_ptr<TestPage> parent;
  // Registered by the same call as the other fields but under a lower-case name; reading it from a
  // template must fail as an unexported field.
  std::string hidden = "x";
  gotime::Time date = gotime::Date(2024, 3, 5, 10, 30);
};

// Printing a value of this type goes through its registered String method, so `{{.Stringy}}` on a
// page titled Hello gives "<Hello>".
struct Stringy {
  std::string s;
};

// The initializer of a function-local static runs once even when threads race to it, so page() can
// call this each time without registering the types twice.
void registerTypes() {
  static bool done = [] {
    // The names are declared before any builder runs, because the Parent field asks for
    // recordType<TestPage>() while that type's own members are still being added.
    value::declareRecord<TestPage>("test.Page");
    value::declareRecord<Stringy>("test.Stringy");
    // The angle brackets make it visible that the method ran and that the text was not just copied
    // from s.
    value::RecordBuilder<Stringy>().method("String",
                                           [](const Stringy& s) { return "<" + s.s + ">"; });
    // The lambdas' C++ signatures give the template-side parameter and result types: Add takes two
    // ints after the record itself, so `.Add 1` reports "want 2 got 1". Fail returns a
    // base::Result, whose error surfaces as "error calling Fail: it broke". Parent has its type
    // stated by hand, as a reference to the record being built, and its lambda turns the
    // shared_ptr into such a reference.
    value::RecordBuilder<TestPage>()
        .field("Title", &TestPage::title)
        .field("Count", &TestPage::count)
        .field("Big", &TestPage::big)
        .field("Ratio", &TestPage::ratio)
        .field("Draft", &TestPage::draft)
        .field("Tags", &TestPage::tags)
        .field("Params", &TestPage::params)
        .field("hidden", &TestPage::hidden)
        .field("Date", &TestPage::date)
        .dynamicField("Parent", value::refTo(value::recordType<TestPage>()),
                      [](const TestPage& p) { return value::refOf<TestPage>(p.parent); })
        .method("Upper",
                [](const TestPage& p) {
                  std::string s = p.title;
                  // toupper is undefined for negative values other than EOF, and char may be
                  // signed, hence the step through unsigned char.
                  for (auto& c : s)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                  return s;
                })
        .method("Add", [](const TestPage&, int32_t a, int32_t b) { return a + b; })
        .method("GetParam",
                [](const TestPage& p, std::string k) {
                  // An absent key is not an error here: the caller gets an empty Value.
                  auto it = p.params.find(k);
                  return it == p.params.end() ? Value() : it->second;
                })
        .method(
            "Fail",
            [](const TestPage&) -> base::Result<std::string> { return base::Error("it broke"); })
        .method("Stringy", [](const TestPage& p) {
          // Builds a fresh record from the page's own title, so `.Parent.Stringy` prints
          // "<Parent>" and not "<Hello>".
          return value::recordOf(std::make_shared<Stringy>(Stringy{p.title}));
        });
    return true;
  }();
  (void)done;
}

// Builds a new page on each call, so one test's data does not affect another's. Types are
// registered first because refOf needs TestPage to be known as a record.
Value page() {
  registerTypes();
  auto p = std::make_shared<TestPage>();
  // The four entries give `len .Params` 4, and ranging visits them in key order: color, list, n,
  // nested. Adding a key changes both expectations. The names none, nothere, zz and fn must stay
  // absent, since rows use them as missing keys.
  p->params["color"] = Value::string("red");
  p->params["n"] = Value::int64(42);
  // Mixing a string and an integer makes this a list of any, printed as "[a 2]".
  p->params["list"] = Value::anyList({Value::string("a"), Value::int64(2)});
  p->params["nested"] = Value::anyMap({{Value::string("k"), Value::string("v")}});
  // The parent has its own title but no parent and no params, which lets rows tell `$.Title` from
  // `.Title` inside `with .Parent`.
  p->parent = std::make_shared<TestPage>();
  p->parent->title = "Parent";
  return value::refOf<TestPage>(p);
}

// The functions the tables call. The map also holds an eq that ignores its arguments; runCases
// takes it out so that its rows reach the built-in one.
FuncMap testFuncs() {
  FuncMap m;
  m["upper"] = value::makeFunc([](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  });
  // The int32_t parameter makes this a strict int: an int64 argument is refused before the body
  // runs.
  m["twice"] = value::makeFunc([](int32_t i) { return i * 2; });
  // The error from the Result is wrapped with the function's name, giving "error calling fails: no
  // way".
  m["fails"] = value::makeFunc(
      [](std::string) -> base::Result<std::string> { return base::Error("no way"); });
  // Types are given by hand here: `true` marks the function variadic, and its last parameter type
  // is the list that collects the extra arguments. The body still receives them flat, so `"z" |
  // join "-" "y"` arrives as {"-", "y", "z"}.
  m["join"] =
      value::makeFunc({value::stringType(), value::listOf(value::stringType())}, true,
                      {value::stringType()}, [](std::span<const Value> a) -> base::Result<Value> {
                        std::string out;
                        // a[0] is the separator, so items start at 1 and a separator goes in front
                        // of each item but the first: {",", "a", "b", "c"} becomes "a,b,c". With
                        // no items the result is empty.
                        for (size_t i = 1; i < a.size(); ++i) {
                          if (i > 1) out += a[0].str();
                          out += a[i].str();
                        }
                        return Value::string(out);
                      });
  m["eq"] = value::makeFunc([](Value, Value) { return true; });  // only in the override test
  return m;
}

// One row of a table: a template, what it writes and how it ends. The members are in the order the
// brace initializers use, so reordering them would silently mix up strings of the same type.
struct ExecCase {
  const char* name;
  const char* tmpl;
  // Compared for failing rows too, where it holds what was written before the error: `x{{.Nope}}y`
  // leaves "x".
  const char* out;
  const char* err;  // "" when execution succeeds
};

// Each row gets a template of its own, so variables, definitions and functions do not leak between
// rows. An ASSERT failure returns from this function, which skips the rest of the table, while
// EXPECT failures let it go on.
void runCases(const std::vector<ExecCase>& cases, const Value& data, bool withFuncs = true) {
  for (const auto& c : cases) {
    Template t = New("t");
    if (withFuncs) {
      FuncMap f = testFuncs();
      // Without this the always-true eq would replace the built-in, and rows such as `eq 1 1`
      // beside `eq "a" "b"` would print true for both.
      f.erase("eq");
      // Functions have to be set before Parse, which rejects a name it does not know.
      t.Funcs(f);
    }
    auto st = t.Parse(c.tmpl);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.error().message();
    std::string out;
    auto r = t.Execute(out, data);
    EXPECT_EQ(out, c.out) << c.name;
    // An empty err string marks a row that must succeed.
    if (*c.err == 0) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error().message());
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message(), c.err) << c.name;
      // The message alone is not enough: the error must also be of the execution kind, so callers
      // can tell it from other failures.
      EXPECT_TRUE(r.error().is(kExecError)) << c.name;
    }
  }
}

// Columns in the expected errors count bytes from zero: in `x{{.Nope}}y` the field starts at 3. A
// chain of fields is placed at its second one, so `.Parent.Parent.Title` reports 9, not 2,
// although the failing step is Title. An absent map key is no error: it prints "<no value>", and a
// further field on it gives the same. A value stored as any is opened when an argument needs a
// concrete type, as in `upper .Params.color`.
TEST(Exec, NamesMethodsAndFields) {
  runCases(
      {
          {"field", "{{.Title}}", "Hello", ""},
          {"int field", "{{.Count}} {{.Big}} {{.Ratio}} {{.Draft}}", "3 7 1.5 false", ""},
          {"method", "{{.Upper}}", "HELLO", ""},
          {"method with args", "{{.Add 2 3}}", "5", ""},
          {"method with string arg", "{{.GetParam \"color\"}}", "red", ""},
          {"method chain", "{{.Date.UTC.Year}} {{.Date.Month}}", "2024 March", ""},
          {"time prints through String", "{{.Date}}", "2024-03-05 10:30:00 +0000 UTC", ""},
          {"time method with arg", "{{.Date.Format \"2006-01-02\"}}", "2024-03-05", ""},
          {"nested reference", "{{.Parent.Title}}", "Parent", ""},
          {"map key", "{{.Params.color}} {{.Params.n}}", "red 42", ""},
          {"nested map", "{{.Params.nested.k}}", "v", ""},
          {"missing key", "{{.Params.nothere}}", "<no value>", ""},
          {"list of any", "{{.Params.list}}", "[a 2]", ""},
          {"list", "{{.Tags}}", "[go c++ web]", ""},
          {"String method", "{{.Stringy}}", "<Hello>", ""},
          {"dollar", "{{with .Parent}}{{$.Title}}/{{.Title}}{{end}}", "Hello/Parent", ""},
          {"paren chain", "{{(.Parent).Title}}", "Parent", ""},
          {"chain on call", "{{(index .Params \"nested\").k}}", "v", ""},
          {"missing field", "x{{.Nope}}y", "x",
           "template: t:1:3: executing \"t\" at <.Nope>: can't evaluate field Nope in type "
           "*test.Page"},
          {"hidden field", "{{.hidden}}", "",
           "template: t:1:2: executing \"t\" at <.hidden>: hidden is an unexported field of struct "
           "type *test.Page"},
          {"failing method", "a{{.Fail}}", "a",
           "template: t:1:3: executing \"t\" at <.Fail>: error calling Fail: it broke"},
          {"wrong arg count", "{{.Add 1}}", "",
           "template: t:1:2: executing \"t\" at <.Add>: wrong number of args for Add: want 2 got "
           "1"},
          {"wrong arg type", "{{.Add 1 \"x\"}}", "",
           "template: t:1:9: executing \"t\" at <\"x\">: expected integer; found \"x\""},
          {"args to field", "{{.Title 1}}", "",
           "template: t:1:2: executing \"t\" at <.Title>: Title has arguments but cannot be "
           "invoked as function"},
          {"args to map key", "{{.Params.color 1}}", "",
           "template: t:1:9: executing \"t\" at <.Params.color>: color is not a method but has "
           "arguments"},
          {"field of nil pointer", "{{.Parent.Parent.Title}}", "",
           "template: t:1:9: executing \"t\" at <.Parent.Parent.Title>: nil pointer evaluating "
           "*test.Page.Title"},
          {"field of string", "{{.Title.X}}", "",
           "template: t:1:8: executing \"t\" at <.Title.X>: can't evaluate field X in type string"},
          {"field of missing is empty", "{{.Params.nothere.deeper}}", "<no value>", ""},
          {"method value through pipeline", "{{.Params.color | upper}}", "RED", ""},
          {"int64 not int", "{{twice .Big}}", "",
           "template: t:1:8: executing \"t\" at <.Big>: wrong type for value; expected int; got "
           "int64"},
          {"box opens for arg", "{{upper .Params.color}}", "RED", ""},
      },
      page());
}

// A piped value becomes the last argument, so `"a" | printf "%s-%s" "b"` prints "b-a". `:=` inside
// a branch makes a new variable that ends with the branch, giving "21", whereas `=` changes the
// outer one, giving "2". With `$i, $e =` the outer variables keep the last iteration's values,
// hence "2web". An integer constant must fit 32 bits: 3000000000 is above 2147483647 and is
// rejected.
TEST(Exec, PipelinesVariablesAndControl) {
  runCases(
      {
          {"pipeline final arg", "{{\"a\" | printf \"%s-%s\" \"b\"}}", "b-a", ""},
          {"variadic func", "{{join \",\" \"a\" \"b\" \"c\"}}", "a,b,c", ""},
          {"variadic from pipe", "{{\"z\" | join \"-\" \"y\"}}", "y-z", ""},
          {"declare and use", "{{$x := .Count}}{{$x}}", "3", ""},
          {"assign", "{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "2", ""},
          {"declare in if scope", "{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21", ""},
          {"if else", "{{if .Draft}}d{{else}}p{{end}}", "p", ""},
          {"else if", "{{if .Draft}}a{{else if .Count}}b{{else}}c{{end}}", "b", ""},
          {"with", "{{with .Params.color}}{{.}}{{end}}", "red", ""},
          {"with else", "{{with .Params.none}}{{.}}{{else}}none{{end}}", "none", ""},
          {"else with", "{{with .Params.none}}a{{else with .Title}}{{.}}{{end}}", "Hello", ""},
          {"range list", "{{range .Tags}}[{{.}}]{{end}}", "[go][c++][web]", ""},
          {"range index elem", "{{range $i, $t := .Tags}}{{$i}}={{$t}} {{end}}",
           "0=go 1=c++ 2=web ", ""},
          {"range one var", "{{range $t := .Tags}}{{$t}}{{end}}", "goc++web", ""},
          {"range map sorted", "{{range $k, $v := .Params}}{{$k}};{{end}}", "color;list;n;nested;",
           ""},
          {"range else", "{{range .Params.none}}x{{else}}empty{{end}}", "empty", ""},
          {"range int", "{{range 3}}{{.}}{{end}}", "012", ""},
          {"range break", "{{range .Tags}}{{if eq . \"c++\"}}{{break}}{{end}}{{.}}{{end}}", "go",
           ""},
          {"range continue", "{{range .Tags}}{{if eq . \"c++\"}}{{continue}}{{end}}{{.}}{{end}}",
           "goweb", ""},
          {"range assign", "{{$i := 0}}{{$e := \"\"}}{{range $i, $e = .Tags}}{{end}}{{$i}}{{$e}}",
           "2web", ""},
          {"range over string", "{{range .Title}}x{{end}}", "",
           "template: t:1:8: executing \"t\" at <.Title>: range can't iterate over Hello"},
          {"range int two vars", "{{range $a, $b := 3}}{{end}}", "",
           "template: t:1:18: executing \"t\" at <3>: can't use 3 to iterate over more than one "
           "variable"},
          {"trim", "a  {{- .Count -}}  b", "a3b", ""},
          {"parenthesized", "{{printf \"%d\" (.Add 1 2)}}", "3", ""},
          {"non-function arg", "{{.Draft 3 | .Title}}", "",
           "template: t:1:2: executing \"t\" at <.Draft>: Draft has arguments but cannot be "
           "invoked as function"},
          {"nil command", "{{nil}}", "",
           "template: t:1:2: executing \"t\" at <nil>: nil is not a command"},
          {"undefined assign", "{{$x := 1}}{{with 1}}{{$y := 2}}{{end}}{{$x}}", "1", ""},
          {"integer overflow", "{{print 3000000000}}", "",
           "template: t:1:8: executing \"t\" at <3000000000>: 3000000000 overflows int"},
          {"function error", "x{{fails \"a\"}}", "x",
           "template: t:1:3: executing \"t\" at <fails \"a\">: error calling fails: no way"},
          {"comments vanish", "a{{/* hi */}}b", "ab", ""},
      },
      page());
}

// `and` and `or` return the operand that decides and leave the rest unevaluated, which is why `and
// false .Fail` succeeds. eq compares its first argument with each later one, so `eq 2 1 2` is
// true. print puts a space between two operands only if neither is a string: 1 2 "a" "b" 3 becomes
// "1 2ab3". `%6.1f` of 2.25 is 2.2, since 2.25 is exact in binary and the tie goes to the even
// digit. Integer widths mix in comparisons, but integers and floats do not.
TEST(Exec, Builtins) {
  runCases(
      {
          {"and", "{{and 1 0 2}} {{and 1 2}}", "0 2", ""},
          {"or", "{{or 0 \"\" 3}} {{or 0 false}}", "3 false", ""},
          {"and short-circuits", "{{and false .Fail}}", "false", ""},
          {"or short-circuits", "{{or .Title .Fail}}", "Hello", ""},
          {"not", "{{not 0}} {{not .Tags}}", "true false", ""},
          {"len", "{{len .Tags}} {{len .Title}} {{len .Params}}", "3 5 4", ""},
          {"len of int", "{{len 3}}", "",
           "template: t:1:2: executing \"t\" at <len 3>: error calling len: len of type int"},
          {"index list", "{{index .Tags 1}}", "c++", ""},
          {"index map", "{{index .Params \"color\"}}", "red", ""},
          {"index nested", "{{index .Params \"list\" 0}}", "a", ""},
          {"index missing key", "{{index .Params \"zz\"}}", "<no value>", ""},
          {"index out of range", "{{index .Tags 5}}", "",
           "template: t:1:2: executing \"t\" at <index .Tags 5>: error calling index: index out of "
           "range: 5"},
          {"slice", "{{slice .Tags 1}} {{slice .Tags 1 2}} {{slice .Title 1 3}}",
           "[c++ web] [c++] el", ""},
          {"slice bad", "{{slice .Tags 2 1}}", "",
           "template: t:1:2: executing \"t\" at <slice .Tags 2 1>: error calling slice: invalid "
           "slice index: 2 > 1"},
          {"print", "{{print 1 2 \"a\" \"b\" 3}}", "1 2ab3", ""},
          {"println", "{{println 1 \"a\"}}", "1 a\n", ""},
          {"printf forms",
           "{{printf \"%d|%5d|%-4d|%04d|%x|%X|%o|%b|%c|%q|%U\" 42 42 42 42 255 255 8 5 65 65 65}}",
           "42|   42|42  |0042|ff|FF|10|101|A|'A'|U+0041", ""},
          {"printf strings",
           "{{printf \"%s|%q|%8s|%-8s|%.2s|%x\" \"hi\" \"hi\" \"hi\" \"hi\" \"hello\" \"hi\"}}",
           "hi|\"hi\"|      hi|hi      |he|6869", ""},
          {"printf floats",
           "{{printf \"%v %.2f %e %g %6.1f\" 1.5 3.14159 1234.5678 0.000012 2.25}}",
           "1.5 3.14 1.234568e+03 1.2e-05    2.2", ""},
          {"printf values", "{{printf \"%v %v %t %T %T\" .Tags .Params.nested true .Count .Title}}",
           "[go c++ web] map[k:v] true int string", ""},
          {"printf bad verb", "{{printf \"%d\" \"x\"}}", "%!d(string=x)", ""},
          {"printf missing", "{{printf \"%d %d\" 1}}", "1 %!d(MISSING)", ""},
          {"printf extra", "{{printf \"%d\" 1 2}}", "1%!(EXTRA int=2)", ""},
          {"printf %%", "{{printf \"100%%\"}}", "100%", ""},
          {"printf plus v", "{{printf \"%+v\" .Parent.Stringy}}", "<Parent>", ""},
          {"printf needs string", "{{printf 1}}", "",
           "template: t:1:9: executing \"t\" at <1>: expected string; found 1"},
          {"html", "{{html \"<a href='x'>&\\\"\"}}", "&lt;a href=&#39;x&#39;&gt;&amp;&#34;", ""},
          {"js", "{{js \"a'b\\\"<c>=&\\n\"}}", "a\\'b\\\"\\u003Cc\\u003E\\u003D\\u0026\\u000A", ""},
          {"urlquery", "{{urlquery \"a b&c=d/é\"}}", "a+b%26c%3Dd%2F%C3%A9", ""},
          {"html of several", "{{html 1 \"<\"}}", "1&lt;", ""},
          {"call", "{{call .Params.fn 3}}", "",
           "template: t:1:2: executing \"t\" at <call .Params.fn 3>: error calling call: call of "
           "nil"},
          {"eq basic", "{{eq 1 1}} {{eq \"a\" \"b\"}} {{eq .Title \"Hello\"}} {{eq 2 1 2}}",
           "true false true true", ""},
          {"eq across widths", "{{eq .Big 7}} {{eq .Count 3}} {{eq .Ratio 1.5}}", "true true true",
           ""},
          {"eq incompatible", "{{eq 1 \"1\"}}", "",
           "template: t:1:2: executing \"t\" at <eq 1 \"1\">: error calling eq: incompatible types "
           "for comparison"},
          {"eq missing is false", "{{eq .Params.none \"x\"}} {{eq .Params.none nil}}", "false true",
           ""},
          {"ne", "{{ne 1 2}} {{ne \"a\" \"a\"}}", "true false", ""},
          {"lt family",
           "{{lt 1 2}} {{le 2 2}} {{gt 3 2}} {{ge 1 2}} {{lt \"a\" \"b\"}} {{lt 1.5 2.5}}",
           "true true true false true true", ""},
          {"lt int64 and int", "{{lt .Big 10}}", "true", ""},
          {"lt incompatible", "{{lt 1 1.5}}", "",
           "template: t:1:2: executing \"t\" at <lt 1 1.5>: error calling lt: incompatible types "
           "for comparison"},
          {"lt bool", "{{lt true false}}", "",
           "template: t:1:2: executing \"t\" at <lt true false>: error calling lt: invalid type "
           "for comparison"},
          {"lt list", "{{lt .Tags 1}}", "",
           "template: t:1:2: executing \"t\" at <lt .Tags 1>: error calling lt: invalid type for "
           "comparison"},
          {"undefined function at exec", "{{.Title | upper}}", "HELLO", ""},
      },
      page());
}

struct Inner {
  std::string name = "in";
};
struct Outer {
  // Held by value, so the embed accessor has to lend out a pointer into the Outer and cannot share
  // ownership of the Inner.
  Inner inner;
};

// A name promoted from an embedded record has to be resolved without an instance when the
// reference is nil: the accessor takes an Outer by reference, and there is none to bind. A name
// the type has fails as a nil pointer, while an unknown one fails as a field that cannot be
// evaluated.
TEST(Exec, NilReferenceToARecordWithAnEmbeddedField) {
  static bool done = [] {
    value::declareRecord<Inner>("test.Inner");
    value::declareRecord<Outer>("test.Outer");
    value::RecordBuilder<Inner>().field("Name", &Inner::name);
    // The aliasing constructor is given an empty owner, so the result points at o.inner but keeps
    // nothing alive; it is valid only as long as the Outer is. The const_cast is needed because o
    // is const and the pointer type is not.
    value::RecordBuilder<Outer>().embed<Inner>("Inner", [](const Outer& o) {
      return std::shared_ptr<Inner>(std::shared_ptr<Inner>(), const_cast<Inner*>(&o.inner));
    });
    return true;
  }();
  (void)done;
  Value map = Value::anyMap();
  map.set("O", value::refOf(std::make_shared<Outer>()));
  // This differs from an empty Value: the pointer is null, but the reference still carries its
  // target type, so member names can be looked up.
  map.set("Nil", Value::reference(value::refTo(value::recordType<Outer>()), nullptr));
  runCases(
      {
          {"promoted field", "{{.O.Name}}", "in", ""},
          {"promoted field of a nil reference", "{{.Nil.Name}}", "",
           "template: t:1:6: executing \"t\" at <.Nil.Name>: nil pointer evaluating "
           "interface {}.Name"},
          {"missing field of a nil reference", "{{.Nil.Nothing}}", "",
           "template: t:1:6: executing \"t\" at <.Nil.Nothing>: can't evaluate field Nothing in "
           "type interface {}"},
      },
      map);
}

// Layouts written for the language as it was in 2015 run unchanged.
TEST(Exec, LayoutsOfTheLanguageOf2015) {
  // In the first row the variable and the dot both hold the element, so "go" prints as "[gogo]".
  // In the later rows `.Params.none` stands for an absent value, used as an index key, in the
  // middle of a chain and as a `with` condition, where it counts as false.
  runCases(
      {
          {"range with one variable and a comma declares the element",
           "{{range $t, .Tags}}[{{$t}}{{.}}]{{end}}", "[gogo][c++c++][webweb]", ""},
          {"range with one variable and a comma over a map's values",
           "{{range $v, .Params.nested}}{{$v}}{{end}}", "v", ""},
          {"index with an absent key gives the zero element", "[{{index .Params .Params.none}}]",
           "[<no value>]", ""},
          {"index with an absent key in a chain", "{{index .Params.nested .Params.none}}",
           "<no value>", ""},
          {"field of an absent value", "[{{.Params.none.deeper}}]", "[<no value>]", ""},
          {"with over a field of an absent value", "{{with .Params.none.deeper}}x{{else}}y{{end}}",
           "y", ""},
      },
      page());
}

TEST(Exec, FuncMapOverridesBuiltins) {
  Template t = New("t");
  t.Funcs(testFuncs());  // includes an eq that always says true
  // The built-in eq would print false for 1 and 2, so the "true" below can come only from the
  // replacement.
  ASSERT_TRUE(t.Parse("{{eq 1 2}}").ok());
  std::string out;
  ASSERT_TRUE(t.Execute(out, Value()).ok());
  EXPECT_EQ(out, "true");
}

// The name is rejected before anything runs, and the message gives a line but no column, unlike
// execution errors.
TEST(Exec, UndefinedFunctionIsAParseError) {
  Template t = New("t");
  auto st = t.Parse("{{nosuch 1}}");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "template: t:1: function \"nosuch\" not defined");
}

TEST(Exec, MissingKeyOptions) {
  // The map has only the key "a", so `.b` below is a lookup that misses.
  Value data = Value::anyMap({{Value::string("a"), Value::int64(1)}});
  const struct {
    const char* opt;
    const char* out;
    const char* err;
  } cases[] = {
      {"missingkey=default", "<no value>", ""},
      {"missingkey=zero", "<no value>", ""},  // the zero value of any prints as <no value>
      {"missingkey=error", "",
       "template: t:1:2: executing \"t\" at <.b>: map has no entry for key \"b\""},
  };
  for (const auto& c : cases) {
    Template t = New("t");
    ASSERT_TRUE(t.Option(c.opt).ok());
    ASSERT_TRUE(t.Parse("{{.b}}").ok());
    std::string out;
    auto st = t.Execute(out, data);
    EXPECT_EQ(out, c.out) << c.opt;
    // Success is mapped to an empty string so that one comparison covers rows with and without an
    // error.
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.err) << c.opt;
  }
  Template t = New("t");
  // An unknown setting is reported through the returned status and does not need a Parse or an
  // Execute to show.
  EXPECT_FALSE(t.Option("missingkey=bogus").ok());
}

TEST(Exec, StreamsIntoASinkAndKeepsOutputBeforeAnError) {
  Template t = New("t");
  ASSERT_TRUE(t.Parse("one {{.Title}} two {{.Nope}} three").ok());
  std::vector<std::string> chunks;
  // The sink copies each view into a string of its own, which keeps the boundaries between writes
  // visible to the comparison below.
  Writer w([&](std::string_view s) { chunks.emplace_back(s); });
  auto st = t.Execute(w, page());
  EXPECT_FALSE(st.ok());
  // One chunk per piece of the template: text, printed value, text. " two " arrives although the
  // next action fails, and " three" does not.
  EXPECT_EQ(chunks, (std::vector<std::string>{"one ", "Hello", " two "}));
}

// An execution that would write more than its writer's limit fails there, with the output up to
// the limit kept; text, printed values and a sink are all held to it.
TEST(Exec, OutputPastTheLimitFails) {
  // One hundred one-digit items make sizes easy to work out. Two nested ranges run their body 100
  // * 100 = 10000 times, so "x" or "7" gives 10000 bytes and "ab" gives 20000. Four levels would
  // give 100,000,000 bytes, far past 1 MiB.
  std::vector<Value> items(100, Value::integer(7));
  // The inner ranges go over `$`, the whole list, because the dot inside the outer range is
  // already a single number.
  const Value data = Value::anyList(items);
  struct Case {
    const char* body;
    // The limit is inclusive: 10000 bytes under a limit of 10000 succeed, and the same output
    // under 9999 fails.
    size_t limit;
    bool fails;
  } cases[] = {
      {"{{ range . }}{{ range $ }}x{{ end }}{{ end }}", 10000, false},
      {"{{ range . }}{{ range $ }}x{{ end }}{{ end }}", 9999, true},
      {"{{ range . }}{{ range $ }}{{ . }}{{ end }}{{ end }}", 5000, true},
      {"{{ range . }}{{ range $ }}{{ \"ab\" }}{{ end }}{{ end }}", 20000, false},
      {"{{ range . }}{{ range $ }}{{ range $ }}{{ range $ }}x{{ end }}{{ end }}{{ end }}{{ end }}",
       size_t{1} << 20, true},
  };
  for (const auto& c : cases) {
    for (Mode mode : {Mode::kText, Mode::kHTML}) {
      SCOPED_TRACE(std::string(c.body) + (mode == Mode::kHTML ? " (html)" : ""));
      Template t = New("t", mode);
      ASSERT_TRUE(t.Parse(c.body).ok());
      // A sink hands its output away as it goes, so the limit has to be counted by the writer and
      // not read off a buffer's size.
      for (bool sink : {false, true}) {
        std::string out;
        size_t streamed = 0;
        Writer w = sink ? Writer([&](std::string_view s) { streamed += s.size(); }, c.limit)
                        : Writer(out, c.limit);
        auto st = t.Execute(w, data);
        ASSERT_EQ(st.ok(), !c.fails) << (sink ? "sink" : "buffer");
        // One of the two terms is zero, depending on which kind of writer is in use, so the sum is
        // the total output in both cases.
        EXPECT_LE(out.size() + streamed, c.limit);
        if (!c.fails) continue;
        // The message states a limit of exactly 1 << 20 in MiB and the other limits of this table
        // in bytes, such as "9999 bytes".
        const std::string want =
            c.limit == size_t{1} << 20
                ? "output exceeds the limit of 1 MiB"
                : "output exceeds the limit of " + std::to_string(c.limit) + " bytes";
        // The wording and the position are searched for separately, since the column and the
        // quoted node between them differ from row to row.
        EXPECT_NE(st.error().message().find(want), std::string::npos) << st.error().message();
        EXPECT_NE(st.error().message().find("template: t:1:"), std::string::npos)
            << st.error().message();
      }
    }
  }
  std::string unlimited;
  // A writer given no limit still has one: 256 MiB, which is 268435456 bytes.
  EXPECT_EQ(Writer(unlimited).limit(), size_t{256} << 20);
}

// A long range at the top of a template may run in chunks on an offered runner; whatever the
// runner's order or threads, the output, the error and the output kept before the error are
// those of one pass, and a body that shares state between iterations runs in one pass.
TEST(Exec, RangeInChunksWritesWhatOnePassWrites) {
  // The items are the numbers 0 to 1499, so a chunk that is lost, repeated or joined out of order
  // changes the output text.
  std::vector<Value> items;
  for (int32_t i = 0; i < 1500; ++i) items.push_back(Value::integer(i));
  const Value data = Value::anyList(items);
  // Runs the chunks last to first on this thread: a join in the runner's order shows.
  const ParallelFor backwards = [](size_t n, const std::function<void(size_t)>& body) {
    for (size_t i = n; i-- > 0;) body(i);
  };
  // Starts one thread per chunk. Holding body by reference is fine because every thread is joined
  // before this returns, while i has to be copied because the loop goes on changing it.
  const ParallelFor threads = [](size_t n, const std::function<void(size_t)>& body) {
    std::vector<std::thread> ts;
    for (size_t i = 0; i < n; ++i) ts.emplace_back([&body, i] { body(i); });
    for (auto& t : ts) t.join();
  };
  struct Case {
    const char* name;
    const char* tmpl;
    // For "passes the limit", "head" and the numbers below 1000 with their dots take 4 + 20 + 270
    // + 3600 = 3894 bytes, and later items take 5 each. The limit of 6000 is therefore crossed
    // inside item 1421, well into the range. "just fits" writes 1500 bytes under a limit of 1500
    // and must not fail, however the chunks are counted.
    size_t limit;
  } cases[] = {
      {"index and element", "a{{ range $i, $e := . }}[{{ $i }}={{ $e }}]{{ end }}z", 1 << 20},
      {"dot, nested branches, outer variable",
       "{{ $n := 7 }}{{ range . }}{{ if ge . 700 }}{{ with $n }}{{ . }}{{ end }}{{ else }}"
       "-{{ end }}{{ range $ }}{{ break }}{{ end }}{{ end }}",
       1 << 20},
      {"assigns a variable of the template",
       "{{ $s := 0 }}{{ range . }}{{ $s = . }}{{ $s }},{{ end }}", 1 << 20},
      {"assigns in a parenthesized pipe",
       "{{ $s := 0 }}{{ range . }}{{ ($s = .) }}{{ $s }}{{ end }}", 1 << 20},
      {"breaks", "{{ range . }}{{ if eq . 900 }}{{ break }}{{ end }}{{ . }}{{ end }}", 1 << 20},
      {"continues", "{{ range . }}{{ if lt . 900 }}{{ continue }}{{ end }}{{ . }}{{ end }}",
       1 << 20},
      {"fails late, keeps what came before",
       "{{ range . }}{{ . }}{{ if eq . 1400 }}{{ .X }}{{ end }}{{ end }}", 1 << 20},
      {"passes the limit", "head{{ range . }}{{ . }}.{{ end }}", 6000},
      {"just fits the limit", "{{ range . }}x{{ end }}", 1500},
      {"too short to chunk", "{{ range slice . 0 10 }}{{ . }}{{ end }}", 1 << 20},
      {"else of an empty range", "{{ range slice . 0 0 }}x{{ else }}none{{ end }}", 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Template t = New("t");
    ASSERT_TRUE(t.Parse(c.tmpl).ok());
    std::string want;
    Writer ww(want, c.limit);
    // This run has no runner on offer, so it is the one-pass result the others are held to, in
    // output as well as in error text.
    const auto wantSt = t.Execute(ww, data);
    for (const ParallelFor* run : {&backwards, &threads}) {
      std::string got;
      Writer gw(got, c.limit);
      // Declared outside the block so that the offer has ended before the status is examined.
      base::Status st;
      {
        ParallelRangeScope scope(run);
        st = t.Execute(gw, data);
      }
      EXPECT_EQ(got, want);
      ASSERT_EQ(st.ok(), wantSt.ok());
      if (!st.ok()) {
        EXPECT_EQ(st.error().message(), wantSt.error().message());
      }
    }
  }
}

// The offer goes to the next execution only, not to the templates it calls, and ends with
// its scope.
TEST(Exec, RangeInChunksOnlyForTheExecutionOffered) {
  std::vector<Value> items(1000, Value::integer(1));
  const Value data = Value::anyList(items);
  // A plain int is enough, since the counting runner calls its chunks on the calling thread.
  int runs = 0;
  const ParallelFor counting = [&runs](size_t n, const std::function<void(size_t)>& body) {
    ++runs;
    for (size_t i = 0; i < n; ++i) body(i);
  };
  Template t = New("t");
  ASSERT_TRUE(t.Parse("{{ define \"inner\" }}{{ range . }}{{ . }}{{ end }}{{ end }}"
                      "{{ template \"inner\" . }}{{ range . }}{{ . }}{{ end }}")
                  .ok());
  std::string out;
  {
    ParallelRangeScope scope(&counting);
    ASSERT_TRUE(t.Execute(out, data).ok());
  }
  // Both ranges write 1000 digits, one in "inner" and one at the top. The single run counted below
  // shows that only one of them was given to the runner, although they are equally long.
  EXPECT_EQ(out, std::string(2000, '1'));
  EXPECT_EQ(runs, 1);
  out.clear();
  ASSERT_TRUE(t.Execute(out, data).ok());
  // The count has not moved: with the scope gone, the same template and data run without the
  // runner.
  EXPECT_EQ(runs, 1);
}

// `block` both defines "footer" and runs it in place with `.Title`, so the name appears in the
// list of defined templates next to "item" and the template parsed into.
TEST(Sets, DefineTemplateAndBlock) {
  Template t = New("page");
  ASSERT_TRUE(
      t.Parse(
           R"({{define "item"}}<{{.}}>{{end}})"
           R"({{range .Tags}}{{template "item" .}}{{end}}|{{block "footer" .Title}}F:{{.}}{{end}})")
          .ok());
  std::string out;
  ASSERT_TRUE(t.Execute(out, page()).ok());
  EXPECT_EQ(out, "<go><c++><web>|F:Hello");
  out.clear();
  ASSERT_TRUE(t.ExecuteTemplate(out, "item", Value::string("x")).ok());
  EXPECT_EQ(out, "<x>");
  // The names come sorted, not in the order of definition: "item" was defined before "footer".
  EXPECT_EQ(t.DefinedTemplates(), "; defined templates are: \"footer\", \"item\", \"page\"");
  auto err = t.ExecuteTemplate(out, "nope", Value());
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message(),
            "template: no template \"nope\" associated with template \"page\"");
}

// In a called template `$` starts out as the value passed to it, here 2, and not the caller's data
// "top". The caller's `$v` is declared to show that it does not take that place.
TEST(Sets, TemplateCallsSeeOnlyTheirOwnVariables) {
  Template t = New("t");
  auto st = t.Parse(R"({{define "x"}}{{$}}{{end}}{{$v := 1}}{{template "x" 2}})");
  ASSERT_TRUE(st.ok()) << st.error().message();
  std::string out;
  ASSERT_TRUE(t.Execute(out, Value::string("top")).ok());
  EXPECT_EQ(out, "2");
}

TEST(Sets, MissingAndIncompleteTemplates) {
  Template t = New("t");
  // Parse accepts a call to a name that has no definition yet; the failure comes when the call is
  // executed, after "a" has been written.
  ASSERT_TRUE(t.Parse(R"(a{{template "missing"}})").ok());
  std::string out;
  auto st = t.Execute(out, Value());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "template: t:1:12: executing \"t\" at <{{template \"missing\"...>: template "
            "\"missing\" not defined");
  EXPECT_EQ(out, "a");

  // New puts the name into the set at once, so Lookup finds it, but it has no tree until something
  // is parsed, and executing it is an error.
  Template empty = t.New("empty");
  EXPECT_FALSE(empty.hasTree());
  EXPECT_TRUE(t.Lookup("empty"));
  st = empty.Execute(out, Value());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "template: empty: \"empty\" is an incomplete or empty template");
  // A failed parse leaves the name without a tree.
  Template bad = t.New("bad");
  // An `if` without a condition does not parse.
  EXPECT_FALSE(bad.Parse("{{if}}").ok());
  EXPECT_TRUE(t.Lookup("bad"));
  EXPECT_FALSE(t.Lookup("bad").hasTree());
}

// The handles made by New share one set, so definitions parsed through "u" or "v" are seen through
// t, and a clash is detected across separate Parse calls.
TEST(Sets, RedefinitionRules) {
  Template t = New("t");
  // "e" holds nothing but spaces, which counts as empty for the rules checked below.
  ASSERT_TRUE(t.Parse(R"({{define "a"}}A{{end}}{{define "e"}}  {{end}})").ok());
  // An empty definition never replaces; an empty one is replaced.
  ASSERT_TRUE(t.New("u").Parse(R"({{define "a"}} {{end}}{{define "e"}}E{{end}})").ok());
  EXPECT_EQ(t.Lookup("a").tree()->String(), "A");
  EXPECT_EQ(t.Lookup("e").tree()->String(), "E");
  // A second non-empty definition is refused and changes nothing.
  auto st = t.New("v").Parse(R"({{define "z"}}Z{{end}}{{define "a"}}B{{end}})");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "template: redefinition of template \"a\"");
  EXPECT_EQ(t.Lookup("a").tree()->String(), "A");
  // "z" came before the clash in the same text and on its own would be valid. Its absence shows
  // that a refused parse adds none of its definitions.
  EXPECT_FALSE(t.Lookup("z"));
  // Parsing a file whose name is already defined is a redefinition too.
  st = t.New("a").Parse("again");
  ASSERT_FALSE(st.ok());
  // Unless redefinition is allowed.
  t.allowRedefinition(true);
  ASSERT_TRUE(t.New("a").Parse("again").ok());
  EXPECT_EQ(t.Lookup("a").tree()->String(), "again");
  // Parsing only definitions keeps the body of the template parsed into.
  ASSERT_TRUE(t.Parse("body").ok());
  ASSERT_TRUE(t.Parse(R"({{define "q"}}Q{{end}})").ok());
  EXPECT_EQ(t.tree()->String(), "body");
}

TEST(Sets, EmptinessAndPrintingBack) {
  Template t = New("t");
  ASSERT_TRUE(t.Parse(" {{/* only a comment */}}\n").ok());
  EXPECT_TRUE(t.hasTree());
  // Having a tree and being empty are separate things: a comment between white space parses into a
  // tree that has nothing to print.
  EXPECT_TRUE(t.isEmpty());
  Template u = t.New("u");
  ASSERT_TRUE(u.Parse("{{ if .A -}} x {{- end }}{{ .B | printf \"%s\" }}").ok());
  EXPECT_FALSE(u.isEmpty());
  // Printing works from the tree, not the source. The trim markers are gone because their effect
  // is already in the text, " x " having become "x", and the spacing inside actions is normalized.
  EXPECT_EQ(u.tree()->String(), "{{if .A}}x{{end}}{{.B | printf \"%s\"}}");
}

TEST(Sets, CloneAndAddParseTree) {
  Template t = New("t");
  ASSERT_TRUE(t.Parse(R"({{define "x"}}X{{end}}[{{template "x"}}])").ok());
  Template c = t.Clone();
  ASSERT_TRUE(c.New("y").Parse("Y").ok());
  EXPECT_TRUE(c.Lookup("y"));
  EXPECT_FALSE(t.Lookup("y"));
  // The clone shares trees but has its own table.
  EXPECT_EQ(c.Lookup("x").tree(), t.Lookup("x").tree());
  // Registers an existing tree under a second name, so "z" runs the body that "x" has.
  auto added = c.AddParseTree("z", t.Lookup("x").tree());
  ASSERT_TRUE(added.ok());
  std::string out;
  ASSERT_TRUE(c.ExecuteTemplate(out, "z", Value()).ok());
  EXPECT_EQ(out, "X");
  out.clear();
  ASSERT_TRUE(c.Execute(out, Value()).ok());
  EXPECT_EQ(out, "[X]");
  // t still has "t" and "x". The clone began with those two and gained "y" and "z", which makes
  // four.
  EXPECT_EQ(t.Templates().size(), 2u);
  EXPECT_EQ(c.Templates().size(), 4u);
}

// ExecuteTemplate and Has remember per thread what a name runs; every kind of change to the
// set after a run must show in the next one.
TEST(Sets, RunsByNameSeeEveryChangeToTheSet) {
  for (Mode mode : {Mode::kText, Mode::kHTML}) {
    Template t = New("t", mode);
    // The steps define "a" several times over, which would otherwise be refused as a redefinition.
    t.allowRedefinition(true);
    value::MapEntries data;
    data.emplace(Value::string("A"), Value::string("a"));
    const Value dot = Value::anyMap(std::move(data));
    // Folds success and failure into one string, so a step can expect either of them with a single
    // comparison.
    auto run = [&](std::string_view name) {
      std::string out;
      auto st = t.ExecuteTemplate(out, name, dot);
      return st.ok() ? out : "ERROR: " + st.error().message();
    };
    struct Step {
      const char* what;
      std::function<void()> change;
      const char* name;
      std::string want;
    };
    FuncMap first{{"f", value::makeFunc([] { return std::string("1"); })}};
    FuncMap second{{"f", value::makeFunc([] { return std::string("2"); })}};
    // The two modes word this error differently. The string also serves as a marker further down:
    // a step that expects it is a step where Has must be false.
    const std::string undefinedB = mode == Mode::kHTML
                                       ? "ERROR: html/template: \"b\" is undefined"
                                       : "ERROR: template: no template \"b\" associated with "
                                         "template \"t\"";
    // The steps build on each other and must keep their order: "c" is made from the tree of "b"
    // defined earlier, and the missing-key option stays on once set. Replacing the function is
    // done without a new Parse, so the "2" shows that the body parsed with the old function picks
    // up the new one.
    const std::vector<Step> steps = {
        {"first definition", [&] { ASSERT_TRUE(t.New("a").Parse("A{{.A}}").ok()); }, "a", "Aa"},
        {"redefined", [&] { ASSERT_TRUE(t.New("a").Parse("B{{.A}}").ok()); }, "a", "Ba"},
        {"a missing name", [] {}, "b", undefinedB},
        {"the name defined later", [&] { ASSERT_TRUE(t.New("b").Parse("b").ok()); }, "b", "b"},
        {"a function",
         [&] {
           t.Funcs(first);
           ASSERT_TRUE(t.New("a").Parse("{{f}}").ok());
         },
         "a", "1"},
        {"the function replaced", [&] { t.Funcs(second); }, "a", "2"},
        {"the missing-key option",
         [&] {
           ASSERT_TRUE(t.New("a").Parse("{{.B}}").ok());
           ASSERT_TRUE(t.Option("missingkey=error").ok());
         },
         "a",
         std::string("ERROR: template: a:1:2: executing \"a\" at <.B>: map has no entry for key "
                     "\"B\"")},
        {"added by tree", [&] { ASSERT_TRUE(t.AddParseTree("c", t.Lookup("b").tree()).ok()); }, "c",
         "b"},
    };
    for (const Step& step : steps) {
      step.change();
      // Twice: once worked out, once remembered.
      EXPECT_EQ(run(step.name), step.want) << step.what;
      EXPECT_EQ(run(step.name), step.want) << step.what;
      // Has tells whether the name can be run, not whether the run succeeds: it must be true for
      // the step that ends in a missing-key error.
      EXPECT_EQ(t.Has(step.name), step.want != undefinedB) << step.what;
    }
    // A clone has its own names: what one set remembers does not answer for the other.
    Template c = t.Clone();
    // "b" already exists in the clone, so this succeeds only because the permission to redefine
    // was cloned with the set.
    ASSERT_TRUE(c.New("b").Parse("clone").ok());
    std::string out;
    ASSERT_TRUE(c.ExecuteTemplate(out, "b", dot).ok());
    EXPECT_EQ(out, "clone");
    EXPECT_EQ(run("b"), "b");
    EXPECT_NE(c.version(), t.version());
  }
}

// Method and function look-ups are remembered per thread; a method a type gains later, and a
// function a set gains later, must be found by the next execution of the same tree.
TEST(Exec, MembersAddedLaterAreFound) {
  // namedType hands back a const type, and the test has to add a method to it after it has been
  // used.
  auto* late = const_cast<value::Type*>(value::namedType("exectest.Late", value::Kind::String));
  const Value v = Value::stringOf(late, "x");
  const Value ref = Value::referenceToValue(v);
  Template t = New("t");
  ASSERT_TRUE(t.Parse("{{.Shout}}").ok());
  // Runs the lookup as a plain value and as a reference, so that the failure has been seen in both
  // forms before the method exists.
  for (const Value& dot : {v, ref}) {
    std::string out;
    auto st = t.Execute(out, dot);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().message().find("can't evaluate field Shout"), std::string::npos)
        << st.error().message();
  }
  value::Method m;
  m.name = "Shout";
  m.results = {value::stringType()};
  m.call = [](const Value& self, std::span<const Value>) -> base::Result<Value> {
    return Value::string(std::string(self.str()) + "!");
  };
  late->addMethod(std::move(m));
  // The same tree is executed without parsing again, and in the opposite order from before. A
  // remembered "no such field" for either form would make this fail.
  for (const Value& dot : {ref, v}) {
    std::string out;
    auto st = t.Execute(out, dot);
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(out, "x!");
  }
}

TEST(Sets, CustomDelimiters) {
  Template t = New("t");
  // Must come before Parse. With the new pair in force, `{{.}}` is ordinary text and is copied to
  // the output.
  t.Delims("[[", "]]");
  ASSERT_TRUE(t.Parse("{{.}} [[.]]").ok());
  std::string out;
  ASSERT_TRUE(t.Execute(out, Value::string("v")).ok());
  EXPECT_EQ(out, "{{.}} v");
}

// "r" calls itself unconditionally, so the depth limit of 1000 is what stops it, as an ordinary
// error in place of an exhausted stack.
TEST(Sets, RunawayRecursionEndsInAnError) {
  Template t = New("t");
  ASSERT_TRUE(t.Parse(R"({{define "r"}}{{template "r" .}}{{end}}{{template "r" .}})").ok());
  std::string out;
  auto st = t.Execute(out, Value());
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("exceeded maximum template depth (1000)"), std::string::npos)
      << st.error().message();
}

TEST(Sets, DeepNestingInOneTemplate) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "{{if 1}}";
  text += "x";
  for (int i = 0; i < 3000; ++i) text += "{{end}}";
  Template t = New("t");
  auto st = t.Parse(text);
  // Several outcomes are accepted for 3000 nested branches: Parse may refuse them, or execution
  // may succeed or report the depth. The point is that the process survives.
  if (st.ok()) {
    std::string out;
    auto r = t.Execute(out, Value());
    EXPECT_TRUE(r.ok() || r.error().message().find("depth") != std::string::npos);
  }
  // Here a refusal is required: 100000 open parentheses must end in a parse error.
  std::string parens = "{{" + std::string(100000, '(') + "1" + std::string(100000, ')') + "}}";
  EXPECT_FALSE(t.New("p").Parse(parens).ok());
}

// Six threads execute one template while a seventh keeps adding names to the same set, so readers
// look up names and escaped bodies while the table is changing.
TEST(Sets, ConcurrentExecutionWhileTemplatesAreAdded) {
  Template t = New("base", Mode::kHTML);
  t.Funcs(testFuncs());
  ASSERT_TRUE(
      t.Parse(
           R"({{define "item"}}<li>{{.}}</li>{{end}}<ul>{{range .Tags}}{{template "item" .}}{{end}}</ul>{{.Title | upper}})")
          .ok());
  Value data = page();
  std::string want;
  // Executed once before the threads start, to get the output that each concurrent run must repeat
  // exactly.
  ASSERT_TRUE(t.Execute(want, data).ok());
  // The threads report through this flag, as a failing ASSERT inside a lambda would return from
  // that lambda only. It is atomic because several threads may set it at once.
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 200; ++n) {
        std::string out;
        auto st = t.ExecuteTemplate(out, "base", data);
        if (!st.ok() || out != want) failed = true;
      }
    });
  }
  threads.emplace_back([&] {
    for (int n = 0; n < 200; ++n) {
      std::string name = "__page" + std::to_string(n);
      Template p = t.New(name);
      // Resolves "item" from the shared set while other threads are executing it.
      if (!p.Parse("{{template \"item\" .Title}}").ok()) failed = true;
      std::string out;
      if (!p.Execute(out, data).ok() || out != "<li>Hello</li>") failed = true;
      if (!t.Lookup(name)) failed = true;
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(failed.load());
  // "base" and "item" plus the 200 added pages.
  EXPECT_EQ(t.Templates().size(), 202u);
}

}  // namespace
}  // namespace vorn::gotmpl

namespace vorn::gotmpl {
namespace {

TEST(HtmlMode, EscapesOnceAndCachesTheOutcome) {
  Template t = New("page", Mode::kHTML);
  ASSERT_TRUE(t.Parse("<!-- note --><p title=\"{{.}}\">{{.}}</p>").ok());
  EXPECT_EQ(t.mode(), Mode::kHTML);
  // The second round would show double escaping, with "&amp;lt;" in place of "&lt;", if the
  // escaped form were escaped again.
  for (int i = 0; i < 2; ++i) {
    std::string out;
    ASSERT_TRUE(t.Execute(out, Value::string("a<b")).ok());
    EXPECT_EQ(out, "<p title=\"a&lt;b\">a&lt;b</p>");
  }
  // The parsed tree itself is unchanged by escaping.
  EXPECT_EQ(t.tree()->String(), "<!-- note --><p title=\"{{.}}\">{{.}}</p>");

  Template bad = t.New("bad");
  // The attribute's quote is left open. That is valid template syntax, so Parse accepts it, and
  // the error appears when the template is executed. A second execution must report the same
  // message, and nothing is written either time.
  ASSERT_TRUE(bad.Parse("<a href=\"{{.}}").ok());
  std::string out;
  auto first = bad.Execute(out, Value::string("x"));
  auto second = bad.Execute(out, Value::string("x"));
  ASSERT_FALSE(first.ok());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(first.error().message(), second.error().message());
  EXPECT_EQ(out, "");

  // The same text in text mode runs as written.
  Template text = New("page");
  ASSERT_TRUE(text.Parse("<!-- note --><p>{{.}}</p>").ok());
  out.clear();
  ASSERT_TRUE(text.Execute(out, Value::string("a<b")).ok());
  EXPECT_EQ(out, "<!-- note --><p>a<b</p>");
}

// A function of trusted HTML with a writing form prints the same through the form as through
// its value, wherever the form is taken and wherever it is not.
TEST(HtmlMode, WritingFormsPrintWhatTheValueWouldPrint) {
  // Shared by both functions below, so they can differ in nothing but the writing form.
  auto body = [](std::span<const Value> a) -> base::Result<Value> {
    if (a[0].str() == "bad") return base::Error("bad input");
    return Value::html("<b>" + std::string(a[0].str()) + "</b>");
  };
  const std::vector<const value::Type*> params = {value::stringType()};
  const std::vector<const value::Type*> results = {value::htmlType(), value::errorType()};
  // The form stays given after the test, so what it counts outlives it.
  static std::atomic<int> written{0};
  const Value withForm = value::makeFunc(params, false, results, body);
  // Attaches a second way to run the function, one that appends straight to the output and does
  // not build a Value. It has to match body byte for byte on success and in its error text on
  // failure.
  setWritingForm(withForm, [](std::span<const Value> a, std::string& out) -> base::Status {
    // Counted before the input is checked, so a form that goes on to fail still counts as taken.
    ++written;
    out += "<b>";  // cut back when the form fails
    if (a[0].str() == "bad") return base::Error("bad input");
    out += a[0].str();
    out += "</b>";
    return base::OkStatus();
  });
  const Value plain = value::makeFunc(params, false, results, body);

  struct Case {
    const char* body;
    // The input "x<y" makes the function's output "<b>x<y</b>", 10 bytes after the 3 of "<p>". A
    // limit of 10 is therefore passed within the function's output, and a limit of 3 right at its
    // start.
    size_t limit;
    // True when the result goes straight into HTML text. It is false when the value is needed for
    // something else, such as printf, a variable or an attribute, and when the arguments are wrong
    // in number or type, so that the function is not called.
    bool usesForm;
  } cases[] = {
      {"<p>{{ wrap . }}</p>", 1000, true},
      {"<p>{{ . | wrap }}</p>", 1000, true},
      {"<p>{{ wrap . | printf \"[%s]\" }}</p>", 1000, false},
      {"{{ $v := wrap . }}<p>{{ $v }}</p>", 1000, false},
      {"<a title=\"{{ wrap . }}\">x</a>", 1000, false},
      {"<p>{{ wrap \"bad\" }}</p>", 1000, true},
      {"<p>{{ wrap . . }}</p>", 1000, false},
      {"<p>{{ wrap 3 }}</p>", 1000, false},
      {"<p>{{ wrap . }}</p>", 10, true},
      {"<p>{{ wrap . }}</p>", 3, true},
  };
  for (const auto& c : cases) {
    for (bool sink : {false, true}) {
      SCOPED_TRACE(std::string(c.body) + " limit " + std::to_string(c.limit) +
                   (sink ? " (sink)" : ""));
      // Parses a new template for each function, so the two runs share no remembered lookups. The
      // status is turned into text to make error messages comparable too.
      auto run = [&](const Value& fn, std::string& out) {
        Template t = New("t", Mode::kHTML);
        t.Funcs(FuncMap{{"wrap", fn}});
        auto parsed = t.Parse(c.body);
        EXPECT_TRUE(parsed.ok());
        Writer w =
            sink ? Writer([&](std::string_view s) { out += s; }, c.limit) : Writer(out, c.limit);
        auto st = t.Execute(w, Value::string("x<y"));
        return st.ok() ? std::string("ok") : st.error().message();
      };
      std::string want, got;
      const std::string wantStatus = run(plain, want);
      // Reset after the plain run, so the count belongs to the run that follows.
      written = 0;
      const std::string gotStatus = run(withForm, got);
      EXPECT_EQ(gotStatus, wantStatus);
      EXPECT_EQ(got, want);
      EXPECT_EQ(written > 0, c.usesForm);
    }
  }
  // Another value under the same name is called as itself.
  Template t = New("t", Mode::kHTML);
  t.Funcs(FuncMap{{"wrap", withForm}});
  // The later Funcs call replaces the earlier value under the same name. The writing form belongs
  // to the function value and not to the name, so it must not be used here.
  t.Funcs(FuncMap{{"wrap", plain}});
  ASSERT_TRUE(t.Parse("<p>{{ wrap . }}</p>").ok());
  std::string out;
  written = 0;
  ASSERT_TRUE(t.Execute(out, Value::string("z")).ok());
  EXPECT_EQ(out, "<p><b>z</b></p>");
  EXPECT_EQ(written, 0);
}

// A default-constructed handle belongs to no set. Each operation on it has to answer with an
// error, an empty result or another invalid handle, and the chained setters have to do nothing.
TEST(Sets, InvalidHandlesFailCleanly) {
  Template none;
  EXPECT_FALSE(none);
  EXPECT_FALSE(none.Parse("x").ok());
  EXPECT_FALSE(none.New("y"));
  EXPECT_FALSE(none.Lookup("y"));
  EXPECT_FALSE(none.hasTree());
  EXPECT_TRUE(none.Templates().empty());
  std::string out;
  EXPECT_FALSE(none.Execute(out, Value()).ok());
  EXPECT_FALSE(none.ExecuteTemplate(out, "y", Value()).ok());
  EXPECT_FALSE(none.AddParseTree("y", nullptr).ok());
  none.Funcs({}).Delims("", "").allowRedefinition(true);
  EXPECT_FALSE(none.Clone());
}

TEST(HtmlMode, UndefinedNamesAndIncompleteTemplates) {
  Template t = New("page", Mode::kHTML);
  std::string out;
  auto st = t.ExecuteTemplate(out, "nope", Value());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "html/template: \"nope\" is undefined");
  st = t.Execute(out, Value());
  ASSERT_FALSE(st.ok());
  // This differs from text mode, where the message repeats the name after "template:", as the test
  // of missing templates shows.
  EXPECT_EQ(st.error().message(), "template: \"page\" is an incomplete or empty template");
}

}  // namespace
}  // namespace vorn::gotmpl

namespace vorn::gotmpl {
namespace {

// The shape of a command's help and usage screens: methods without
// arguments, nested records, function-map replacements of gt.
struct TestFlags {
  std::string usages;
};
struct TestCommand {
  std::string name;
  std::string shortText;
  std::string example;
  std::vector<std::string> aliases;
  std::vector<std::shared_ptr<TestCommand>> children;
  // Created by default and assumed non-null: the HasFlags and HasLocalFlags methods dereference it
  // without a check.
  std::shared_ptr<TestFlags> flags = std::make_shared<TestFlags>();
};

// Runs once per process, like registerTypes, and has to be called before a TestCommand is turned
// into a reference.
void registerCommandTypes() {
  static bool done = [] {
    value::declareRecord<TestFlags>("test.FlagSet");
    value::declareRecord<TestCommand>("test.Command");
    value::RecordBuilder<TestFlags>().method("FlagUsages",
                                             [](const TestFlags& f) { return f.usages; });
    // Needs the declaration above, since it names the record type. It is used both as the declared
    // type of Children and as the type of the list its lambda returns, so the two agree.
    const value::Type* cmdList = value::listOf(value::refTo(value::recordType<TestCommand>()));
    // Methods without arguments read like fields in a template. LocalFlags returns the flags
    // record itself, which lets a chain go on to `.LocalFlags.FlagUsages`, and NamePadding returns
    // an int32_t to match the width parameter of rpad.
    value::RecordBuilder<TestCommand>()
        .field("Short", &TestCommand::shortText)
        .field("Example", &TestCommand::example)
        .field("Aliases", &TestCommand::aliases)
        .method("Name", [](const TestCommand& c) { return c.name; })
        .method("Runnable", [](const TestCommand&) { return true; })
        .method("UseLine", [](const TestCommand& c) { return "vorn " + c.name; })
        .method("HasFlags", [](const TestCommand& c) { return !c.flags->usages.empty(); })
        .method("HasSubCommands", [](const TestCommand& c) { return !c.children.empty(); })
        .method("HasAvailableSubCommands", [](const TestCommand& c) { return !c.children.empty(); })
        .method("IsAvailableCommand", [](const TestCommand&) { return true; })
        .method("CommandPath", [](const TestCommand& c) { return "vorn " + c.name; })
        .method("NameAndAliases",
                [](const TestCommand& c) {
                  std::string s = c.name;
                  // The name comes first and each alias adds its own separator, giving "server,
                  // serve, s", or just the name if there are no aliases.
                  for (const auto& a : c.aliases) s += ", " + a;
                  return s;
                })
        .method("HasExample", [](const TestCommand& c) { return !c.example.empty(); })
        .method("NamePadding", [](const TestCommand&) { return int32_t{11}; })
        .method("HasLocalFlags", [](const TestCommand& c) { return !c.flags->usages.empty(); })
        .method("LocalFlags", [](const TestCommand& c) { return c.flags; })
        .dynamicField("Children", cmdList, [cmdList](const TestCommand& c) {
          std::vector<Value> items;
          for (const auto& ch : c.children) items.push_back(value::refOf<TestCommand>(ch));
          return Value::list(cmdList, std::move(items));
        });
    return true;
  }();
  (void)done;
}

TEST(Exec, UsageScreenShape) {
  registerCommandTypes();
  auto root = std::make_shared<TestCommand>();
  root->name = "server";
  root->aliases = {"serve", "s"};
  // The trailing spaces and newline are there to be removed by trimRightSpace; without it the last
  // line of the expected output would not match.
  root->flags->usages = "  -p, --port int   port   \n";
  for (const char* n : {"alpha", "beta"}) {
    auto ch = std::make_shared<TestCommand>();
    ch->name = n;
    ch->shortText = std::string("Does ") + n;
    root->children.push_back(ch);
  }
  FuncMap funcs;
  // Replaces the built-in gt, which has no ordering for lists, with one that also takes a list:
  // `gt .Aliases 0` compares its length, here 2 > 0.
  funcs["gt"] = value::makeFunc({value::anyType(), value::anyType()}, false, {value::boolType()},
                                [](std::span<const Value> a) -> base::Result<Value> {
                                  auto n = [](const Value& v) {
                                    // The parameters are declared as any, so the value may arrive
                                    // boxed and has to be opened before its kind is tested.
                                    // Whatever is not an integer is measured by its length.
                                    Value u = v.unbox();
                                    return u.isInt() ? u.intValue() : static_cast<int64_t>(u.len());
                                  };
                                  return Value::boolean(n(a[0]) > n(a[1]));
                                });
  funcs["rpad"] = value::makeFunc([](std::string s, int32_t w) {
    // The signed comparison leaves long names and negative widths alone and keeps the subtraction
    // from wrapping. "alpha" is padded from 5 to 11, and the space in the template brings the gap
    // to 7.
    if (static_cast<int32_t>(s.size()) < w) s.append(static_cast<size_t>(w) - s.size(), ' ');
    return s;
  });
  funcs["trimRightSpace"] = value::makeFunc([](std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
    return s;
  });
  const char* usage =
      "Usage:{{if .Runnable}}\n  {{.UseLine}}{{if .HasFlags}} [flags]{{end}}{{end}}"
      "{{if .HasSubCommands}}\n  {{ .CommandPath}} [command]{{end}}"
      "{{if gt .Aliases 0}}\n\nAliases:\n  {{.NameAndAliases}}\n{{end}}"
      "{{if .HasExample}}\n\nExamples:\n{{ .Example }}{{end}}"
      "{{ if .HasAvailableSubCommands}}\n\nAvailable Commands:{{range .Children}}{{if "
      ".IsAvailableCommand}}\n  "
      "{{rpad .Name .NamePadding }} {{.Short}}{{end}}{{end}}{{end}}"
      "{{ if .HasLocalFlags}}\n\nFlags:\n{{.LocalFlags.FlagUsages | trimRightSpace}}{{end}}\n";
  Template t = New("top");
  // Set before Parse, since rpad and trimRightSpace would otherwise be unknown names.
  t.Funcs(funcs);
  auto st = t.Parse(usage);
  ASSERT_TRUE(st.ok()) << st.error().message();
  std::string out;
  st = t.Execute(out, value::refOf<TestCommand>(root));
  ASSERT_TRUE(st.ok()) << st.error().message();
  // The three newlines before "Available Commands" come from two places: one ends the Aliases
  // section and two open the next. The Examples section leaves nothing behind, as the command has
  // no example.
  EXPECT_EQ(
      out,
      "Usage:\n  vorn server [flags]\n  vorn server [command]\n\nAliases:\n  server, serve, s\n\n\n"
      "Available Commands:\n  alpha       Does alpha\n  beta        Does beta\n\nFlags:\n"
      "  -p, --port int   port\n");
}

}  // namespace
}  // namespace vorn::gotmpl
