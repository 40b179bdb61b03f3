/*
 * Exercises the template function map from two sides: through real templates, so that parameter
 * checks, error wrapping and HTML escaping take part, and by direct C++ calls for values a
 * template cannot easily build. The fixture holds a template store; its check() parses one small
 * template under a fresh name, runs it on the given data and compares the output or the error
 * text. Most tests are tables of such cases run over one shared data map. Settings, environment
 * variables and registered records outlive a single test, so SetUp sets the link settings again
 * each time, and tests that touch the working directory, PATH or another variable reset it before
 * they end.
 */
#include "tpl/funcmap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "confreg/confreg.h"
#include "notelog/capture.h"
#include "testkit/testkit.h"
#include "tpl/test_records.h"
#include "tpl/tpl.h"

namespace vorn::tpl {
namespace {

using ::testing::HasSubstr;
using value::Value;

// Ties the name list and the map together, so adding, removing or reordering a function means
// changing the counts here, the table below and, at either end of the list, the first and last
// names too.
TEST(FuncMap, HoldsTheFiftyEightNames) {
  const auto& m = funcMap();
  EXPECT_EQ(m.size(), 58u);
  EXPECT_EQ(funcMapNames().size(), 58u);
  // A repeated name would shrink this set below 58. Together with the map's size and the lookup of
  // each name, this proves that list and map hold exactly the same keys.
  EXPECT_EQ(std::set<std::string>(funcMapNames().begin(), funcMapNames().end()).size(), 58u);
  for (const auto& name : funcMapNames()) EXPECT_TRUE(m.contains(name)) << name;
  EXPECT_EQ(funcMapNames().front(), "urlize");
  EXPECT_EQ(funcMapNames().back(), "singularize");
  // Pins the order as well as the content; the checks above would still pass if two names in the
  // middle were swapped.
  const std::vector<std::string> inTableOrder = {
      "urlize",       "sanitizeURL",  "sanitizeurl", "eq",         "ne",      "gt",
      "ge",           "lt",           "le",          "dict",       "in",      "slicestr",
      "substr",       "split",        "intersect",   "isSet",      "isset",   "echoParam",
      "safeHTML",     "safeCSS",      "safeJS",      "safeURL",    "absURL",  "relURL",
      "markdownify",  "first",        "last",        "after",      "where",   "delimit",
      "sort",         "highlight",    "add",         "sub",        "div",     "mod",
      "mul",          "modBool",      "lower",       "upper",      "title",   "partial",
      "ref",          "relref",       "apply",       "chomp",      "replace", "trim",
      "dateFormat",   "getJSON",      "getCSV",      "readDir",    "seq",     "getenv",
      "base64Decode", "base64Encode", "pluralize",   "singularize"};
  EXPECT_EQ(funcMapNames(), inTableOrder);
  // Compares the stored functions themselves, not their results: both spellings must lead to one
  // function, so they cannot drift apart.
  EXPECT_EQ(m.at("isSet").funcData(), m.at("isset").funcData());
  EXPECT_EQ(m.at("sanitizeURL").funcData(), m.at("sanitizeurl").funcData());
}

// Data for the template cases: a map of the shapes the functions meet.
Value caseData() {
  Value d = Value::anyMap();
  d.set("strs", Value::stringList({"a", "b"}));
  // With no elements, its length 0 is still greater than -1, which is why isset with a negative
  // index gives true on it.
  d.set("empty", Value::anyList());
  Value ms = Value::map(value::mapOf(value::stringType(), value::stringType()));
  ms.set("k", Value::string("v"));
  d.set("ms", ms);
  // The declared value type is int, not any, so echoParam sees a plain number here and prints 3.
  Value mi = Value::map(value::mapOf(value::stringType(), value::intType()));
  mi.set("n", Value::integer(3));
  d.set("mi", mi);
  Value params = Value::anyMap();
  params.set("k", Value::string("v"));
  d.set("params", params);
  // Holds the same kind of content as a list of strings, but each element sits in a box of type
  // any. That difference alone makes echoParam give the empty text and makes apply refuse to pass
  // an element to upper.
  d.set("anys", Value::anyList({Value::string("x"), Value::string("y")}));
  // The value 1 would be a valid index into strs, so when echoParam finds nothing the reason can
  // only be the 64-bit type, not the range.
  d.set("i64", Value::int64(1));
  // Typed as a list of trusted HTML, to show that apply accepts such elements for a text parameter
  // where it refuses boxes and integers.
  d.set("htmls", Value::list(value::listOf(value::htmlType()), {Value::html("a")}));
  // This list and the next two are read with index in the templates, which yields a value that
  // came out of a box; isset and echoParam must treat it like the plain integer, string or list
  // inside.
  d.set("anyints", Value::anyList({Value::integer(1)}));
  d.set("anykeys", Value::anyList({Value::string("k")}));
  d.set("nested", Value::anyList({Value::stringList({"a", "b"})}));
  // A Wednesday at 10:00 UTC; the dateFormat case expects exactly "Wed Jan 21 10:00" from it.
  d.set("time", value::timeValue(gotime::Date(2015, 1, 21, 10, 0, 0, 0, gotime::UTC())));
  return d;
}

// One template and its expected outcome. Rows give the fields by position, so a new field belongs
// at the end and needs a default, as fails has.
struct Case {
  // Printed with failures to tell the rows apart; it has no influence on the outcome.
  const char* rule;
  const char* tpl;
  const char* want;  // output, or the text an error must hold when `fails`
  bool fails = false;
};

// Fixture for cases that run through a store. Its settings are shared state, so a test that
// changes BaseURL needs no clean-up, but one that changes a setting SetUp does not write must
// reset it itself.
class FuncCases : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::registerRecords();
    confreg::Set("BaseURL", Value::string("http://example.org/"));
    confreg::Set("canonifyURLs", Value::boolean(false));
    store_ = New();
  }
  // Runs one case. The ASSERT macros return from this helper only, not from the calling test, so
  // after a failed row the loops in the tests carry on with the next one.
  void check(const Case& c, const Value& data) {
    // Static, so the number keeps growing across calls and tests. The same template text is
    // checked several times in one store, and each time it must be added as a new template.
    static int n = 0;
    const std::string name = "case" + std::to_string(++n) + ".html";
    base::Status parsed = store_->AddTemplate(name, c.tpl);
    // Required of failing cases too: fails means an error while executing, so a template that does
    // not even parse can never satisfy such a row.
    ASSERT_TRUE(parsed.ok()) << c.rule << ": " << parsed.error().message();
    std::string out;
    gotmpl::Writer w(out);
    base::Status st = store_->ExecuteTemplate(w, name, data);
    if (c.fails) {
      ASSERT_FALSE(st.ok()) << c.rule << " gave " << out;
      // Looks for a part of the message, since the engine adds the template's name and position
      // around the function's own error.
      EXPECT_THAT(st.error().message(), HasSubstr(c.want)) << c.rule;
    } else {
      ASSERT_TRUE(st.ok()) << c.rule << ": " << st.error().message();
      // Exact comparison of the finished page, after escaping: a quote printed by a function
      // appears as &#34; and an apostrophe as &#39; in the expected texts.
      EXPECT_EQ(out, c.want) << c.rule;
    }
  }
  std::shared_ptr<GoHTMLTemplate> store_;
};

TEST_F(FuncCases, SimpleFunctions) {
  // Some rows turn on small numbers. isset compares length with index: 2 > 1 is true, 2 > 2 is
  // false. Replacing "aa" in "aaa" uses up two characters and leaves one, giving "ba". Base64
  // errors name a byte offset: the short group "YWJ" is reported at its start, 0; the bad byte in
  // "YW!j" at its own place, 2; and in "YQ==YQ==" the first byte after complete padding, 4. chomp
  // strips the whole trailing run of CR and LF but keeps the line break inside the text.
  const Case cases[] = {
      // isset / isSet
      {"negative index on an empty list", "{{ isset .empty -1 }}", "true"},
      {"index past the end", "{{ isset .strs 2 }}", "false"},
      {"index inside", "{{ isSet .strs 1 }}", "true"},
      {"present string key", "{{ isset .ms \"k\" }}", "true"},
      {"absent string key", "{{ isset .ms \"z\" }}", "false"},
      {"integer key on a string-keyed map", "{{ isset .ms 1 }}", "false"},
      {"page-parameter map", "{{ isset .params \"k\" }}", "true"},
      {"a text is never set", "{{ isset \"abc\" 1 }}", "false"},
      {"string key on a list", "{{ isset .strs \"a\" }}", "error calling isset", true},
      {"float key on a list", "{{ isset .strs 1.5 }}", "error calling isset", true},
      {"nil key on a list", "{{ isset .strs nil }}", "error calling isset", true},
      {"nil key on a map", "{{ isset .ms nil }}", "error calling isset", true},
      {"an index read from a list of any", "{{ isset .strs (index .anyints 0) }}", "true"},
      {"a list read from a list of any", "{{ isset (index .nested 0) 1 }}", "true"},
      {"a key read from a list of any", "{{ isset .ms (index .anykeys 0) }}", "true"},
      {"echoParam: an index read from a list of any", "{{ echoParam .strs (index .anyints 0) }}",
       "b"},
      {"echoParam: a key read from a list of any", "{{ echoParam .ms (index .anykeys 0) }}", "v"},
      // echoParam
      {"list element", "{{ echoParam .strs 1 }}", "b"},
      {"64-bit index finds nothing", "{{ echoParam .strs .i64 }}", ""},
      {"negative index", "{{ echoParam .strs -1 }}", ""},
      {"string map", "{{ echoParam .ms \"k\" }}", "v"},
      {"map of any gives boxes, so nothing", "{{ echoParam .params \"k\" }}", ""},
      {"list of any gives boxes, so nothing", "{{ echoParam .anys 0 }}", ""},
      {"map of integers", "{{ echoParam .mi \"n\" }}", "3"},
      {"nil", "{{ echoParam nil 1 }}", ""},
      {"nil key on a map", "{{ echoParam .ms nil }}", "error calling echoParam", true},
      // the trusted markers
      {"safeHTML in text", "{{ \"<b>x</b>\" | safeHTML }}|{{ \"<b>\" }}", "<b>x</b>|&lt;b&gt;"},
      {"safeURL in href",
       "<a href=\"{{ \"javascript:go\" | safeURL }}\">|<a href=\"{{ \"javascript:go\" }}\">",
       "<a href=\"javascript:go\">|<a href=\"#ZgotmplZ\">"},
      {"safeCSS in style", "<p style=\"{{ \"color: red\" | safeCSS }}\">",
       "<p style=\"color: red\">"},
      {"safeJS in script", "<script>var x = {{ \"1 + 1\" | safeJS }};</script>",
       "<script>var x = 1 + 1;</script>"},
      {"a trusted text is text", "{{ \"<i>\" | safeHTML | safeHTML }}", "<i>"},
      {"a number is not text", "{{ safeHTML 1 }}", "wrong type for value; expected string; got int",
       true},
      // markdownify
      {"one paragraph", "{{ markdownify \"*a* b\" }}", "<em>a</em> b"},
      {"two paragraphs keep their inner tags", "{{ markdownify \"a\\n\\nb\" }}", "a</p>\n<p>b"},
      // case mapping
      {"lower", "{{ lower \"ÀB Ç\" }}", "àb ç"},
      {"upper keeps letters without a simple mapping", "{{ upper \"straße\" }}", "STRAßE"},
      {"title raises word starts only", "{{ title \"hello wORLD o'neil is-here\" }}",
       "Hello WORLD O&#39;Neil Is-Here"},
      {"title: underscore and accented letters join words", "{{ title \"snake_case naïve élan\" }}",
       "Snake_case Naïve Élan"},
      {"title case of a digraph", "{{ title \"ǆemal\" }}", "ǅemal"},
      // chomp, trim, replace
      {"chomp CR LF LF CR", "{{ chomp \"a\\nb\\r\\n\\n\\r\" | printf \"%q\" }}", "&#34;a\\nb&#34;"},
      {"chomp converts numbers", "{{ chomp 12 }}", "12"},
      {"chomp of a list", "{{ chomp .strs }}", "error calling chomp", true},
      {"trim hyphens", "{{ trim \"--a-b--\" \"-\" }}", "a-b"},
      {"trim characters, not bytes", "{{ trim \"éaé\" \"é\" }}", "a"},
      {"trim of a list", "{{ trim .strs \"-\" }}", "error calling trim", true},
      {"replace without overlap", "{{ replace \"aaa\" \"aa\" \"b\" }}", "ba"},
      {"replace with an empty old text", "{{ replace \"aé\" \"\" \"-\" }}", "-a-é-"},
      {"replace of a list", "{{ replace .strs \"a\" \"b\" }}", "error calling replace", true},
      // dates
      {"dateFormat of text", "{{ dateFormat \"2 January 2006\" \"2015-01-21\" }}",
       "21 January 2015"},
      {"dateFormat of a time", "{{ dateFormat \"Mon Jan 2 15:04\" .time }}", "Wed Jan 21 10:00"},
      {"dateFormat of a list", "{{ dateFormat \"2006\" .strs }}", "error calling dateFormat", true},
      {"dateFormat of other text", "{{ dateFormat \"2006\" \"not a date\" }}",
       "error calling dateFormat", true},
      // base64
      {"decode across lines", "{{ base64Decode \"YWJj\\nZGVm\\r\\n\" }}", "abcdef"},
      {"decode padded", "{{ base64Decode \"YQ==\" }}", "a"},
      {"decode incomplete group", "{{ base64Decode \"YWJ\" }}",
       "illegal base64 data at input byte 0", true},
      {"decode bad byte", "{{ base64Decode \"YW!j\" }}", "illegal base64 data at input byte 2",
       true},
      {"decode bad padding", "{{ base64Decode \"YW=j\" }}", "illegal base64 data at input byte 2",
       true},
      {"decode trailing garbage", "{{ base64Decode \"YQ==YQ==\" }}",
       "illegal base64 data at input byte 4", true},
      {"encode a number", "{{ base64Encode 12 }}", "MTI="},
      {"encode", "{{ base64Encode \"abcd\" }}", "YWJjZA=="},
      {"encode a list", "{{ base64Encode .strs }}", "error calling base64Encode", true},
      // words, URLs, sequences
      {"pluralize", "{{ pluralize \"post\" }}", "posts"},
      {"singularize", "{{ singularize \"posts\" }}", "post"},
      {"pluralize of a list", "{{ pluralize .strs }}", "error calling pluralize", true},
      {"urlize", "{{ urlize \"Hello World\" }}", "hello-world"},
      {"sanitizeurl", "{{ sanitizeurl \"http://Foo.com/a/../b\" }}", "http://foo.com/b"},
      {"absURL", "{{ absURL \"/a/b\" }}", "http://example.org/a/b"},
      {"relURL", "{{ relURL \"a/b\" }}", "/a/b"},
      {"seq", "{{ seq 3 }}", "[1 2 3]"},
      {"apply looks names up in this map",
       "{{ apply (seq 3) \"add\" \".\" 1 }}|{{ apply .strs \"upper\" \".\" }}", "[2 3 4]|[A B]"},
      {"apply: a text parameter takes no box, even of a string",
       "{{ apply .anys \"upper\" \".\" }}", "called apply using interface {} as type string", true},
      {"apply: a text parameter takes no integer", "{{ apply (seq 2) \"upper\" \".\" }}",
       "called apply using int as type string", true},
      {"apply: trusted text is text", "{{ apply .htmls \"upper\" \".\" }}", "[A]"},
      {"getenv of an unset variable", "[{{ getenv \"TPLSTORE_SURELY_UNSET\" }}]", "[]"},
  };
  // Built once and passed as const to every row, so the order of the rows does not matter.
  const Value data = caseData();
  for (const auto& c : cases) check(c, data);
}

// While the settings are held still, link functions keep their answers per thread; a change of
// a setting they read must still show at once, and so must the end of the scope.
TEST_F(FuncCases, KeptLinksFollowTheSettings) {
  // The template uses literals only, so an absent value is enough as data.
  const Value data;
  const char* tpl = "{{ absURL \"a/b\" }} {{ relURL \"c\" }} {{ urlize \"Hi There\" }}";
  {
    // Holds the settings still until the closing brace; the last check stands outside the block
    // because it needs this object destroyed.
    confreg::ReadsFrozen frozen;
    // The first pass computes the links, the second can be answered from what was kept; both must
    // print the same.
    for (int i = 0; i < 2; ++i) {
      check({"kept", tpl, "http://example.org/a/b /c hi-there"}, data);
    }
    // Changes the host and adds a path, so both link functions must react: relURL of "c" goes from
    // "/c" to "/sub/c". urlize does not depend on the base and stays the same.
    confreg::Set("BaseURL", Value::string("http://other.org/sub/"));
    check({"base changed", tpl, "http://other.org/sub/a/b /sub/c hi-there"}, data);
    // Repeats the check so that the answer kept after the change is tested too, not just the first
    // one computed.
    check({"base changed, kept", tpl, "http://other.org/sub/a/b /sub/c hi-there"}, data);
  }
  confreg::Set("BaseURL", Value::string("http://example.org/"));
  check({"outside the scope", tpl, "http://example.org/a/b /c hi-there"}, data);
}

TEST_F(FuncCases, Getenv) {
  ::setenv("TPLSTORE_VAR", "set here", 1);
  // A failure in here returns from check() only, so the variable is still removed afterwards.
  check({"set variable", "{{ getenv \"TPLSTORE_VAR\" }}", "set here"}, Value());
  ::unsetenv("TPLSTORE_VAR");
}

// Walks ref and relref through their outcomes: a found link, the fallbacks that print the
// reference and log an error, and the absent page, which alone stops the template.
TEST_F(FuncCases, References) {
  // Shared with each value made by refOf, so assigning a new p->ref below changes what the next
  // template run gets from the same page.
  auto p = std::make_shared<testing::TPage>();
  // Collects messages for the rest of the test. It is cleared before a stage whose message
  // matters, as a text left from an earlier stage could satisfy the search.
  notelog::LogCapture log(notelog::LevelError);
  check({"a found link", "{{ ref . \"a.md\" }}|{{ relref . \"a.md\" }}", "/ref/a.md|/ref/rel:a.md"},
        value::refOf(p));
  // A link that is found must leave no trace in the log.
  EXPECT_EQ(log.text(), "");

  // Succeeds with an empty link: no error to report, yet nothing to print, so the function itself
  // must supply both the log message and the fallback.
  p->ref = [](const std::string&) { return base::Result<std::string>(std::string()); };
  check({"an empty link gives the reference", "{{ ref . \"a.md\" }}", "a.md"}, value::refOf(p));
  EXPECT_THAT(log.text(), HasSubstr("ERROR: "));
  EXPECT_THAT(log.text(), HasSubstr("ref a.md could not be found\n"));

  log.clear();
  // Now the method itself fails; the page still renders with the reference, and the method's own
  // message has to reach the log.
  p->ref = [](const std::string&) {
    return base::Result<std::string>(
        base::Error("No page found with path or logical name \"a.md\".\n"));
  };
  check(
      {"an error gives the reference, the message goes to the log", "{{ ref . \"a.md\" }}", "a.md"},
      value::refOf(p));
  EXPECT_THAT(log.text(), HasSubstr("No page found with path or logical name \"a.md\"."));

  log.clear();
  // A plain string has no methods at all, yet this is a logged fallback and not a template error.
  check({"no Ref method", "{{ ref . \"a.md\" }}", "a.md"}, Value::string("not a page"));
  EXPECT_THAT(log.text(), HasSubstr("Can only create references from Page and Node objects."));

  log.clear();
  // The site does have methods of these names, but they take two arguments; they must count as
  // missing and lead to the same message as a value that is no page.
  check({"the site's two-argument methods are not used",
         "{{ ref .Site \"a.md\" }}|{{ relref .Site \"b.md\" }}", "a.md|b.md"},
        value::refOf(p));
  EXPECT_THAT(log.text(), HasSubstr("Can only create references from Page and Node objects."));

  // A node has its own link methods, so the answers carry its /node/ prefix and not the page's.
  check({"a list node", "{{ ref . \"a.md\" }}|{{ relref . \"b.md\" }}", "/node/a.md|/node/b.md"},
        value::refOf(std::make_shared<testing::TNode>()));

  // An untyped nil gives no value to look for methods on, so execution fails here instead of
  // falling back.
  check({"nil page", "{{ ref nil \"a.md\" }}", "error calling ref", true}, Value());
  // A null page reference reaches the method, whose failure is the error branch.
  log.clear();
  // Differs from the nil above: the type is known and only the pointer is null, so the method is
  // found and called.
  check({"null page reference", "{{ ref . \"a.md\" }}", "a.md"},
        Value::reference(value::refTo(value::recordType<testing::TPage>()), nullptr));
  EXPECT_THAT(log.text(), HasSubstr("method called on a nil value\n"));
}

// The table fixes the kind of every text parameter: a number is refused
// before the function runs.
TEST_F(FuncCases, TextParametersRefuseOtherKinds) {
  // Each row puts the number 1 into one text parameter and keeps the other arguments acceptable,
  // so the refusal can come from that parameter alone. The ref rows show that the check comes
  // first: the data map is no page, and if the function ran it would fall back to the reference
  // and succeed.
  const Case cases[] = {
      {"urlize", "{{ urlize 1 }}", "expected string", true},
      {"sanitizeURL", "{{ sanitizeURL 1 }}", "expected string", true},
      {"sanitizeurl", "{{ sanitizeurl 1 }}", "expected string", true},
      {"split", "{{ split \"a,b\" 1 }}", "expected string", true},
      {"safeCSS", "{{ safeCSS 1 }}", "expected string", true},
      {"safeJS", "{{ safeJS 1 }}", "expected string", true},
      {"safeURL", "{{ safeURL 1 }}", "expected string", true},
      {"absURL", "{{ absURL 1 }}", "expected string", true},
      {"relURL", "{{ relURL 1 }}", "expected string", true},
      {"markdownify", "{{ markdownify 1 }}", "expected string", true},
      {"highlight language", "{{ highlight \"x\" 1 \"\" }}", "expected string", true},
      {"highlight options", "{{ highlight \"x\" \"go\" 1 }}", "expected string", true},
      {"lower", "{{ lower 1 }}", "expected string", true},
      {"upper", "{{ upper 1 }}", "expected string", true},
      {"title", "{{ title 1 }}", "expected string", true},
      {"partial", "{{ partial 1 }}", "expected string", true},
      {"ref", "{{ ref . 1 }}", "expected string", true},
      {"relref", "{{ relref . 1 }}", "expected string", true},
      {"apply", "{{ apply .strs 1 \".\" }}", "expected string", true},
      {"trim cutset", "{{ trim \"a\" 1 }}", "expected string", true},
      {"dateFormat layout", "{{ dateFormat 1 \"2015-01-21\" }}", "expected string", true},
      {"getJSON", "{{ getJSON 1 }}", "expected string", true},
      {"getCSV", "{{ getCSV \",\" 1 }}", "expected string", true},
      {"readDir", "{{ readDir 1 }}", "expected string", true},
      {"getenv", "{{ getenv 1 }}", "expected string", true},
  };
  const Value data = caseData();
  for (const auto& c : cases) check(c, data);
}

// Text parameters take the trusted kinds as text, as the other functions' results come.
TEST_F(FuncCases, TextParametersTakeTrustedText) {
  testkit::TempDir tmp;
  // Stops the whole test before files are written or WorkingDir is set when no directory could be
  // made.
  ASSERT_FALSE(tmp.path().empty());
  const std::string dir = tmp.path();
  // Placed in a folder of its own, so that readDir finds this one entry and not the data files
  // beside it.
  tmp.write("img/a.png", "x");
  tmp.write("d.json", R"({"a": "from json"})");
  tmp.write("d.csv", "k,v\n");
  // The file functions resolve their paths below this directory: relURL turns "d.json" into
  // "/d.json", which is then found as the file written above.
  confreg::Set("WorkingDir", Value::string(dir));
  // Each row passes the result of a marking or link function where a text is expected. The getJSON
  // row with two parts also mixes kinds: a trusted "d" and a plain ".json" are joined into one
  // name.
  const Case cases[] = {
      {"split's separator", "{{ split \"a,b\" (safeHTML \",\") }}", "[a b]"},
      {"getJSON", "{{ (getJSON (relURL \"d.json\")).a }}", "from json"},
      {"getJSON parts", "{{ (getJSON (safeURL \"d\") \".json\").a }}", "from json"},
      {"getCSV", "{{ getCSV (safeHTML \",\") (relURL \"d.csv\") }}", "[[k v]]"},
      {"readDir", "{{ range readDir (relURL \"img\") }}{{ .Name }}{{ end }}", "a.png"},
      {"apply's function name", "{{ apply .strs (safeHTML \"upper\") \".\" }}", "[A B]"},
      {"trim's cutset", "{{ trim \"-a-\" (safeJS \"-\") }}", "a"},
  };
  const Value data = caseData();
  for (const auto& c : cases) check(c, data);
  // SetUp does not write this setting, so without the reset later tests would still point at the
  // temporary directory.
  confreg::Set("WorkingDir", Value::string(""));
}

// Calls the two functions directly for references, unusual key types and result types, which
// printed template output would hide.
TEST(SimpleFunctions, IsSetAndEchoParamOnUnusualValues) {
  // Not a fixture test, so the record types must be registered here before recordType is used
  // below.
  testing::registerRecords();
  Value ms = Value::map(value::mapOf(value::stringType(), value::stringType()));
  ms.set("k", Value::string("v"));
  // A reference to a map is not looked through by isset.
  EXPECT_FALSE(*IsSet(Value::referenceToValue(ms), Value::string("k")));
  // A map keyed by any needs a key of type any, which a string is not.
  Value anyKeyed = Value::map(value::mapOf(value::anyType(), value::anyType()));
  anyKeyed.set(Value::string("k"), Value::string("v"));
  // The map does hold an entry under "k"; the answer is false, and not an error, because only the
  // key's type differs from the declared one.
  EXPECT_FALSE(*IsSet(anyKeyed, Value::string("k")));
  // echoParam looks through references, and every key fits a map keyed by any.
  EXPECT_EQ(ReturnWhenSet(Value::referenceToValue(ms), Value::string("k"))->str(), "v");
  Value mi = Value::map(value::mapOf(value::stringType(), value::intType()));
  mi.set("n", Value::integer(3));
  Value n = *ReturnWhenSet(mi, Value::string("n"));
  // Signed integers come back widened: an int element becomes int64. Printed output would show 3
  // either way, so the type is checked here.
  EXPECT_EQ(n.type(), value::int64Type());
  EXPECT_EQ(n.intValue(), 3);
  Value mu = Value::map(value::mapOf(value::stringType(), value::uint8Type()));
  mu.set("u", Value::unsignedOf(value::uint8Type(), 7));
  // Unsigned values widen on their own side, from uint8 to uint64, and are not turned into signed
  // ones.
  EXPECT_EQ(ReturnWhenSet(mu, Value::string("u"))->type(), value::uint64Type());
  Value mb = Value::map(value::mapOf(value::stringType(), value::boolType()));
  mb.set("b", Value::boolean(true));
  // A boolean is neither number nor text, so a key that is present still gives the empty text.
  EXPECT_EQ(ReturnWhenSet(mb, Value::string("b"))->str(), "");
  // Looking through a null reference must end in the empty text, without touching the record or
  // reporting an error.
  EXPECT_EQ(
      ReturnWhenSet(Value::reference(value::refTo(value::recordType<testing::TPage>()), nullptr),
                    Value::integer(0))
          ->str(),
      "");
}

// Checks the decoding step alone. PATH is pointed at a directory without programs so the
// highlighter cannot be found, and is restored at the end because other tests share the process.
TEST(SimpleFunctions, HighlightDecodesCharacterReferences) {
  // Without the external highlighter the code comes back HTML-escaped, which
  // shows what reached it.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent-tplstore", 1);
  // Decoded first and escaped afterwards: the input becomes "a < b &A", and escaping turns < and &
  // back into references while the decoded A stays plain.
  EXPECT_EQ(Highlight(Value::string("a &lt; b &amp;&#x41;"), "", "").str(), "a &lt; b &amp;A");
  // Expected texts are again decoded and then escaped. In "&notit;" the known name is "not", which
  // leaves "it;" as text. In "&#65x" the decimal digits end at x, giving "Ax". Number 150 maps to
  // an en dash, while 0x81 has no Windows-1252 character and stays U+0081.
  struct {
    const char* rule;
    const char* code;
    const char* want;
  } const references[] = {
      {"names of the whole HTML5 table", "&eacute;&notin;&hearts;&NotNestedGreaterGreater;",
       "\u00e9\u2209\u2665\u2aa2\u0338"},
      {"the longest name wins; legacy names need no semicolon", "&notit; &amp &ltx &copy2",
       "\u00acit; &amp; &lt;x \u00a92"},
      {"unknown names and bare ampersands stay", "&bogus; & &; &#; &#x;",
       "&amp;bogus; &amp; &amp;; &amp;#; &amp;#x;"},
      {"numeric references, semicolon optional", "&#233;&#xE9;&#X41&#65x", "\u00e9\u00e9AAx"},
      {"C1 numbers name Windows-1252 characters", "&#x80;&#150;&#x81;", "\u20ac\u2013\u0081"},
      {"impossible numbers give the replacement character", "&#0;&#xD800;&#x110000;&#99999999999;",
       "\ufffd\ufffd\ufffd\ufffd"},
  };
  for (const auto& r : references) {
    // EXPECT lets the loop go on after a mismatch, so the line that restores PATH is still
    // reached.
    EXPECT_EQ(Highlight(Value::string(r.code), "", "").str(), r.want) << r.rule;
  }
  // Code that is not text counts as empty, but the result must still be trusted HTML, not an
  // absent value.
  EXPECT_EQ(Highlight(Value::integer(12), "", "").type(), value::htmlType());
  EXPECT_EQ(Highlight(Value::integer(12), "", "").str(), "");
  ::setenv("PATH", path.c_str(), 1);
}

// Shows that the functions differ on bytes that are not valid UTF-8: trimming and replacing work
// with them as they are, case mapping substitutes them.
TEST(SimpleFunctions, TrimAndReplaceOnInvalidUTF8) {
  // The literal is split because a hexadecimal escape takes in all hex digits that follow, and the
  // letter a is one; joined, it would no longer be the byte 0xff followed by "a".
  EXPECT_EQ(*Trim(Value::string("\xff"
                                "a\xff"),
                  "\xff"),
            "a");
  // The stray byte counts as one character, so the hyphen goes before, between and after the two,
  // and the byte itself is copied unchanged.
  EXPECT_EQ(*Replace(Value::string("a\xff"), Value::string(""), Value::string("-")), "-a-\xff-");
  // Here the stray byte does not survive: it comes out as U+FFFD, the three bytes ef bf bd.
  EXPECT_EQ(Lower("A\xff"), "a\xef\xbf\xbd");
}

}  // namespace
}  // namespace vorn::tpl
