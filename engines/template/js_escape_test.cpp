// JavaScript string, regexp and value escaping.
#include "template/js_escape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "value/record.h"
#include "value/timeval.h"

namespace vorn::gotmpl {
namespace {

using value::Value;

// Both escapers have the same signature, so one table can drive them through a function pointer.
// The same quote character appears with kPlain, kJSStr and kJS input, to show that only the
// backslash treatment depends on the content type.
TEST(JsEscapers, StringAndRegexp) {
  const struct {
    const char* rule;
    std::string (*fn)(std::string_view, ContentType);
    std::string in;
    ContentType type;
    std::string want;
  } cases[] = {
      {"str: quotes, HTML specials, slash", jsStrEscaper, "\"'\\<>/&+`", ContentType::kPlain,
       R"(\u0022\u0027\\\u003c\u003e\/\u0026\u002b\u0060)"},
      {"str: control characters", jsStrEscaper, "\n\t\r\f\v\b\x01", ContentType::kPlain,
       R"(\n\t\r\f\u000b\u0008\u0001)"},
      {"str: line separators", jsStrEscaper,
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       ContentType::kPlain, R"(a\u2028b\u2029)"},
      {"str: plain text kept", jsStrEscaper, "caf\xC3\xA9 1", ContentType::kPlain, "caf\xC3\xA9 1"},
      {"str: trusted JS string keeps escapes", jsStrEscaper, R"(a\nb")", ContentType::kJSStr,
       R"(a\nb\u0022)"},
      {"str: trusted JS is escaped", jsStrEscaper, "a'b", ContentType::kJS, R"(a\u0027b)"},
      {"regexp: operators", jsRegexpEscaper, "a.b*c(d)[x]{1}|y^$?-/", ContentType::kPlain,
       R"(a\.b\*c\(d\)\[x\]\{1\}\|y\^\$\?\-\/)"},
      {"regexp: empty", jsRegexpEscaper, "", ContentType::kPlain, "(?:)"},
      {"regexp: HTML specials", jsRegexpEscaper, "<'&", ContentType::kPlain,
       R"(\u003c\u0027\u0026)"},
  };
  for (const auto& c : cases) {
    // The rule text is printed on failure and tells which row broke, as the loop runs on after a
    // mismatch.
    EXPECT_EQ(c.fn(c.in, c.type), c.want) << c.rule;
  }
}

// Covers the padding decision and the separator escapes together. Quoted and bracketed text gets
// no spaces, a bare number gets one on each side, and "x" followed by U+2029 is padded because of
// its first rune alone.
TEST(JsEscapers, ValueFraming) {
  EXPECT_EQ(jsValFromJSON(""), " null ");
  EXPECT_EQ(jsValFromJSON("\"a\""), "\"a\"");
  EXPECT_EQ(jsValFromJSON("1"), " 1 ");
  EXPECT_EQ(jsValFromJSON("[1]"), "[1]");
  EXPECT_EQ(jsValFromJSON("\"a\xE2\x80\xA8\""), R"("a\u2028")");
  EXPECT_EQ(jsValFromJSON("x\xE2\x80\xA9"), R"( x\u2029 )");
  EXPECT_EQ(jsValErrorComment("a */ </script <!--"), R"( /* a * / \x3C/script \x3C!-- */null )");
}

// Takes the vector by value so that the arguments outlive the span which jsValEscaper reads from.
std::string jsVal(std::vector<Value> args) { return jsValEscaper(args); }

TEST(JsEscapers, Values) {
  // "b" goes in before "a", yet the expected text has "a" first, as the writer sorts keys. The
  // empty list under "a" must come out as [] and not as null.
  value::MapEntries m;
  m.emplace(Value::string("b"), Value::integer(1));
  m.emplace(Value::string("a"), Value::anyList());
  const value::Type* bytes = value::listOf(value::uint8Type());
  // Some rows sit on the limits of the float format: 1e21 is the first value in exponent form, and
  // 0.000001 is the smallest still written in fixed form. Numbers, booleans and null are expected
  // with padding, strings, lists and maps without.
  const struct {
    const char* rule;
    std::vector<Value> args;
    std::string want;
  } cases[] = {
      {"integer padded", {Value::integer(42)}, " 42 "},
      {"negative", {Value::int64(-7)}, " -7 "},
      {"boolean", {Value::boolean(true)}, " true "},
      {"absent", {Value()}, " null "},
      {"string quoted, HTML specials escaped",
       {Value::string("x</script>&")},
       R"("x\u003c/script\u003e\u0026")"},
      {"string controls", {Value::string("a\"\\\n\x01")}, R"("a\"\\\n\u0001")"},
      {"string line separator", {Value::string("\xE2\x80\xA8")}, R"("\u2028")"},
      {"invalid UTF-8", {Value::string("a\xFF")}, R"("a\ufffd")"},
      {"trusted HTML is a string", {Value::html("<b>")}, R"("\u003cb\u003e")"},
      {"list", {Value::anyList({Value::integer(1), Value::string("a")})}, R"([1,"a"])"},
      {"null list", {Value::nullList(value::listOf(value::anyType()))}, " null "},
      {"map sorted", {Value::anyMap(m)}, R"({"a":[],"b":1})"},
      {"bytes as base64",
       {Value::list(bytes, {Value::unsignedOf(value::uint8Type(), 1),
                            Value::unsignedOf(value::uint8Type(), 2),
                            Value::unsignedOf(value::uint8Type(), 3)})},
       R"("AQID")"},
      {"float", {Value::float64(1.5)}, " 1.5 "},
      {"large float", {Value::float64(1e21)}, " 1e+21 "},
      {"small float", {Value::float64(1e-7)}, " 1e-7 "},
      {"float fixed", {Value::float64(0.000001)}, " 0.000001 "},
      {"NaN", {Value::float64(std::nan(""))}, " /* json: unsupported value: NaN */null "},
      {"trusted JS raw", {Value::stringOf(value::jsType(), "alert(1)")}, "alert(1)"},
      {"trusted JS string quoted", {Value::stringOf(value::jsStrType(), R"(a\"b)")}, R"("a\"b")"},
      {"several arguments printed together", {Value::string("a"), Value::integer(1)}, R"("a1")"},
      {"boxed", {Value::box(value::anyType(), Value::integer(3))}, " 3 "},
      {"time as RFC 3339",
       {value::timeValue(gotime::Date(2024, 3, 5, 10, 30, 0, 500000000, gotime::UTC()))},
       R"("2024-03-05T10:30:00.5Z")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsVal(c.args), c.want) << c.rule;
  }
}

// The label holds HTML specials to show that strings inside a record are escaped too. The field
// registered as "secret" must be missing from the output.
struct JsonPoint {
  int32_t x = 1;
  std::string label = "<p>";
  std::string secret = "hidden";
};

TEST(JsEscapers, RecordsAsObjects) {
  // A static initializer runs once per process, so the record type is not registered again when
  // the test is repeated in the same run.
  static bool registered = [] {
    value::declareRecord<JsonPoint>("test.JsonPoint");
    value::RecordBuilder<JsonPoint>()
        .field("X", &JsonPoint::x)
        .field("Label", &JsonPoint::label)
        .field("secret", &JsonPoint::secret);
    return true;
  }();
  ASSERT_TRUE(registered);
  auto p = std::make_shared<JsonPoint>();
  // Visible fields only, in declaration order; a reference is followed.
  EXPECT_EQ(jsVal({value::refOf<JsonPoint>(p)}), R"({"X":1,"Label":"\u003cp\u003e"})");
  // A null reference is written as null, and since that is a word it gets the padding.
  EXPECT_EQ(jsVal({value::refOf<JsonPoint>(nullptr)}), " null ");
}

}  // namespace
}  // namespace vorn::gotmpl
