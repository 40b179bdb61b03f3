/*
 * Pins the exact text that the formatting functions produce. The table tests build Case rows, and
 * runCases sends each through Sprintf and compares whole strings, so one blank or sign out of
 * place fails. Sprint, Sprintln, Appendf, FormatFloat and the quoting helpers are checked by
 * direct expectations. The record types below must be registered with the value model before use:
 * point and pointRef do that themselves, and a test that builds records directly calls
 * registerTypes first.
 */
#include "gofmt/gofmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "value/timeval.h"

namespace vorn::gofmt {
namespace {

using value::Value;
using value::valueOf;

// A record without methods, so it prints through its fields. Having both numbers and a string
// makes a numeric verb succeed on some fields and fail on another.
struct Point {
  int32_t x = 0, y = 0;
  std::string name;
};
// Its String method succeeds, which separates the verbs that print through methods from those that
// print the fields.
struct Named {
  int32_t n = 0;
};
// Its String method returns an error, to show how a failed call appears in the output.
struct Failing {
  int32_t n = 0;
};
// Has an Error method in place of String, and is printed through a reference and through an error
// box.
struct Problem {
  std::string what;
};
// Has one field of dynamic type and one reference, which the test leaves null.
struct Holder {
  Value any;
  std::shared_ptr<Point> point;
};

void registerTypes() {
  // The static initialiser runs a single time however many tests call in, so no type is declared
  // twice.
  static const bool done = [] {
    value::declareRecord<Point>("test.Point");
    value::RecordBuilder<Point>()
        .field("X", &Point::x)
        .field("Y", &Point::y)
        .field("name", &Point::name);
    value::declareRecord<Named>("test.Named");
    value::RecordBuilder<Named>().field("N", &Named::n).method("String", [](const Named& v) {
      return "N(" + std::to_string(v.n) + ")";
    });
    value::declareRecord<Failing>("test.Failing");
    value::RecordBuilder<Failing>()
        .field("N", &Failing::n)
        .method("String",
                [](const Failing&) -> base::Result<std::string> { return base::Error("boom"); });
    value::declareRecord<Problem>("test.Problem");
    value::RecordBuilder<Problem>()
        .field("What", &Problem::what)
        .method("Error", [](const Problem& p) { return "problem: " + p.what; });
    value::declareRecord<Holder>("test.Holder");
    value::RecordBuilder<Holder>()
        .dynamicField("Any", value::anyType(), [](const Holder& h) { return h.any; })
        .dynamicField("Point", value::refTo(value::recordType<Point>()),
                      [](const Holder& h) { return value::refOf(h.point); });
    return true;
  }();
  (void)done;
}

// Gives the record itself, printed as {1 2 p}. pointRef holds the same data behind a reference,
// which prints as &{1 2 p} at the top level.
Value point(int32_t x, int32_t y, std::string name) {
  registerTypes();
  return value::recordOf(std::make_shared<Point>(Point{x, y, std::move(name)}));
}
Value pointRef(int32_t x, int32_t y, std::string name) {
  registerTypes();
  return value::refOf(std::make_shared<Point>(Point{x, y, std::move(name)}));
}
Value list(std::vector<Value> items) { return Value::anyList(std::move(items)); }
Value anyMap(std::vector<std::pair<std::string, Value>> kv) {
  value::MapEntries e;
  for (auto& [k, v] : kv) e.emplace(Value::string(k), v);
  return Value::anyMap(std::move(e));
}
// Builds a list of uint8 values. The cast through unsigned char keeps bytes from 0x80 up from
// being sign extended into huge numbers.
Value bytes(std::string_view s) {
  std::vector<Value> items;
  for (char c : s)
    items.push_back(Value::unsignedOf(value::uint8Type(), static_cast<unsigned char>(c)));
  return Value::list(value::listOf(value::uint8Type()), std::move(items));
}

struct Case {
  const char* format;
  std::vector<Value> args;
  const char* want;
};

// EXPECT_EQ lets the remaining rows run after a mismatch, and the printed format tells which row
// failed.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(Sprintf(c.format, std::span<const Value>(c.args)), c.want) << "format " << c.format;
  }
}

// Precision sets digits and width sets the field: %08.3d of 7 gives 007 padded with five blanks,
// since a precision turns zero padding off. Without one, %06d of -12 keeps a place for the sign
// and gives -00012. Value 0 under precision 0 leaves just the padding.
TEST(Sprintf, Integers) {
  // Two rows depend on conversion: %c of -1 is outside the rune range and gives U+FFFD, and 300
  // stored as int8 wraps to 44, printed as 2c.
  runCases({
      {"%d", {valueOf(12345)}, "12345"},
      {"%v", {valueOf(-12345)}, "-12345"},
      {"%+d", {valueOf(12345)}, "+12345"},
      {"% d", {valueOf(5)}, " 5"},
      {"%x %X %#x %#X",
       {valueOf(255), valueOf(255), valueOf(255), valueOf(255)},
       "ff FF 0xff 0XFF"},
      {"%x", {valueOf(-255)}, "-ff"},
      {"%o %#o %O", {valueOf(8), valueOf(8), valueOf(8)}, "10 010 0o10"},
      {"%b %#b", {valueOf(5), valueOf(5)}, "101 0b101"},
      {"%6d|%-6d|", {valueOf(12), valueOf(12)}, "    12|12    |"},
      {"%06d", {valueOf(-12)}, "-00012"},
      {"%+06d", {valueOf(12)}, "+00012"},
      {"%-06d|", {valueOf(12)}, "12    |"},
      {"%.3d", {valueOf(7)}, "007"},
      {"%+.3d", {valueOf(7)}, "+007"},
      {"%08.3d", {valueOf(7)}, "     007"},
      {"%.0d|%5.0d|", {valueOf(0), valueOf(0)}, "|     |"},
      {"%#8x", {valueOf(255)}, "    0xff"},
      {"%c%c", {valueOf(65), valueOf(0x263A)}, "A☺"},
      {"%c", {valueOf(-1)}, "\xEF\xBF\xBD"},
      {"%q %+q", {valueOf(0x263A), valueOf(0x263A)}, "'☺' '\\u263a'"},
      {"%q", {valueOf(10)}, "'\\n'"},
      {"%U %#U %U", {valueOf(0x1F600), valueOf(0x263A), valueOf(65)}, "U+1F600 U+263A '☺' U+0041"},
      {"%.6U", {valueOf(65)}, "U+000041"},
      {"%d", {valueOf(std::numeric_limits<int64_t>::min())}, "-9223372036854775808"},
      {"%d", {valueOf(std::numeric_limits<uint64_t>::max())}, "18446744073709551615"},
      {"%v", {Value::unsignedOf(value::uint8Type(), 200)}, "200"},
      {"%#v %#v", {valueOf(7u), valueOf(-7)}, "0x7 -7"},
      {"%v %x",
       {Value::signedOf(value::int16Type(), -3), Value::signedOf(value::int8Type(), 300)},
       "-3 2c"},
  });
}

// Precision counts characters for %s and %q but bytes for %x: %.2s of héllo keeps three bytes, hé,
// while %.1x of hi keeps one, 68. Width counts characters too, so héé in %5s gets two blanks
// although it has five bytes.
TEST(Sprintf, Strings) {
  // %#q uses backquotes unless the text contains one, then falls back to double quotes. %# x puts
  // 0x before each byte, %#x just before the first.
  runCases({
      {"%s|%v", {valueOf("hello"), valueOf("hello")}, "hello|hello"},
      {"%q", {valueOf("hello")}, "\"hello\""},
      {"%#q", {valueOf("hello")}, "`hello`"},
      {"%#q", {valueOf("a`b")}, "\"a`b\""},
      {"%q", {valueOf("\n\x01é\xff")}, "\"\\n\\x01é\\xff\""},
      {"%+q", {valueOf("é☺")}, "\"\\u00e9\\u263a\""},
      {"%x|% x|%# x|%#x|%X",
       {valueOf("hi"), valueOf("hi"), valueOf("hi"), valueOf("hi"), valueOf("hi")},
       "6869|68 69|0x68 0x69|0x6869|6869"},
      {"%.1x|%6x|%-6x|", {valueOf("hi"), valueOf("hi"), valueOf("hi")}, "68|  6869|6869  |"},
      {"%.2s", {valueOf("héllo")}, "hé"},
      {"%5s|%-5s|", {valueOf("ab"), valueOf("ab")}, "   ab|ab   |"},
      {"%05s", {valueOf("ab")}, "000ab"},
      {"%5s", {valueOf("héé")}, "  héé"},
      {"%.3q", {valueOf("abcdef")}, "\"abc\""},
      {"%v %s", {Value::html("<b>"), Value::html("<i>")}, "<b> <i>"},
      {"%#v", {valueOf("te\"xt")}, "\"te\\\"xt\""},
      {"%t %v", {valueOf(true), valueOf(false)}, "true false"},
      {"%6t|", {valueOf(true)}, "  true|"},
  });
}

// %v gives the shortest digits that read back as the same value, for the operand's own width: the
// float32 0.1 prints as 0.1, while the double 0.1 + 0.2 needs 0.30000000000000004. 123456 stays
// plain but 1e6 turns to the exponent form.
TEST(Sprintf, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  // Zeros go between sign and digits: -3.142 has six characters, so %08.3f adds two zeros and
  // gives -003.142. Infinities and NaN are padded with blanks even under the 0 flag. %+v leaves
  // NaN unsigned where %+f writes +NaN, because %v takes the plus as its own flag.
  runCases({
      {"%v %v %v", {valueOf(1.0), valueOf(2.5), valueOf(-0.5)}, "1 2.5 -0.5"},
      {"%v %v", {valueOf(123456.0), valueOf(1e6)}, "123456 1e+06"},
      {"%v %v", {valueOf(0.0001), valueOf(0.00001)}, "0.0001 1e-05"},
      {"%v %v", {valueOf(1e21), valueOf(0.1 + 0.2)}, "1e+21 0.30000000000000004"},
      {"%v", {valueOf(std::pow(2.0, 64))}, "1.8446744073709552e+19"},
      {"%v", {Value::floatOf(value::float32Type(), 0.1f)}, "0.1"},
      {"%v", {Value::floatOf(value::float32Type(), 16777216.0f)}, "1.6777216e+07"},
      {"%f|%.2f|%8.3f|%-8.3f|",
       {valueOf(3.14159), valueOf(3.14159), valueOf(3.14159), valueOf(3.14159)},
       "3.141590|3.14|   3.142|3.142   |"},
      {"%08.3f", {valueOf(-3.14159)}, "-003.142"},
      {"%+.1f|% .1f|%F", {valueOf(2.0), valueOf(2.0), valueOf(2.0)}, "+2.0| 2.0|2.000000"},
      {"%e|%E|%.2e",
       {valueOf(1234.5678), valueOf(1234.5678), valueOf(0.0)},
       "1.234568e+03|1.234568E+03|0.00e+00"},
      {"%g|%.3g|%G",
       {valueOf(1234.5678), valueOf(1234.5678), valueOf(1e-10)},
       "1234.5678|1.23e+03|1E-10"},
      {"%.2g|%.3v", {valueOf(0.15), valueOf(3.14159)}, "0.15|3.14"},
      {"%#g|%#.0f|%#.3g|%#v",
       {valueOf(1.0), valueOf(1.0), valueOf(1.0), valueOf(1.0)},
       "1.00000|1.|1.00|1"},
      {"%#.4g", {valueOf(123456.0)}, "1.235e+05"},
      {"%v|%+v|%v", {valueOf(std::nan("")), valueOf(inf), valueOf(-inf)}, "NaN|+Inf|-Inf"},
      {"%05v|%6.2f|%+v|%+f",
       {valueOf(inf), valueOf(std::nan("")), valueOf(std::nan("")), valueOf(std::nan(""))},
       " +Inf|   NaN|NaN|+NaN"},
      {"%x|%X|%.1x", {valueOf(1.0), valueOf(3.0), valueOf(3.0)}, "0x1p+00|0X1.8P+01|0x1.8p+01"},
      {"%b", {valueOf(1.0)}, "4503599627370496p-52"},
      {"%d", {valueOf(1.5)}, "%!d(float64=1.5)"},
  });
}

// Verb, width and flags apply to each element, not to the container: %03d of 1, 2, 3 gives [001
// 002 003]. An empty interface inside a container prints <nil> under %d, where an absent operand
// at the top gives %!d(<nil>).
TEST(Sprintf, Containers) {
  // Byte lists are text to %s, %x and %q but a list of numbers to %v. Null containers look empty
  // under %v, and %#v tells them apart with (nil).
  runCases({
      {"%v", {list({valueOf("a"), valueOf(1)})}, "[a 1]"},
      {"%#v", {list({valueOf("a"), valueOf(1)})}, "[]interface {}{\"a\", 1}"},
      {"%q", {Value::stringList({"a", "b"})}, "[\"a\" \"b\"]"},
      {"%#v", {Value::stringList({"a"})}, "[]string{\"a\"}"},
      {"%d", {Value::stringList({"a"})}, "[%!d(string=a)]"},
      {"%03d", {value::valueOf(std::vector<int32_t>{1, 2, 3})}, "[001 002 003]"},
      {"%v", {anyMap({{"b", valueOf(2)}, {"a", valueOf(1)}})}, "map[a:1 b:2]"},
      {"%#v",
       {anyMap({{"a", valueOf(1)}, {"b", valueOf("x")}})},
       "map[string]interface {}{\"a\":1, \"b\":\"x\"}"},
      {"%v", {anyMap({{"k", list({valueOf(1), valueOf(2)})}})}, "map[k:[1 2]]"},
      {"%v|%#v",
       {Value::nullMap(value::mapOf(value::stringType(), value::anyType())),
        Value::nullMap(value::mapOf(value::stringType(), value::anyType()))},
       "map[]|map[string]interface {}(nil)"},
      {"%v|%#v",
       {Value::nullList(value::listOf(value::stringType())),
        Value::nullList(value::listOf(value::stringType()))},
       "[]|[]string(nil)"},
      {"%v|%#v", {list({Value()}), list({Value()})}, "[<nil>]|[]interface {}{interface {}(nil)}"},
      {"%d|%s|%x|%7q",
       {list({Value()}), list({Value(), valueOf("a")}), list({Value()}), list({Value()})},
       "[<nil>]|[<nil> a]|[<nil>]|[  <nil>]"},
      {"%v|%s|%x|%q|%#v",
       {bytes("hi"), bytes("hi"), bytes("hi"), bytes("hi"), bytes("hi")},
       "[104 105]|hi|6869|\"hi\"|[]uint8{0x68, 0x69}"},
      {"%v", {list({list({list({})})})}, "[[[]]]"},
      {"%5v|%-3d|", {list({valueOf(1), valueOf("a")}), Value::stringList({})}, "[    1     a]|[]|"},
      {"%v",
       {[] {
         // Keys go in as 10, 2, -1 and are expected as -1, 2, 10, so int keys must be ordered by
         // number. Ordering as text would put 10 before 2.
         value::MapEntries e;
         e.emplace(Value::integer(10), Value::string("a"));
         e.emplace(Value::integer(2), Value::string("b"));
         e.emplace(Value::integer(-1), Value::string("c"));
         return Value::map(value::mapOf(value::intType(), value::anyType()), std::move(e));
       }()},
       "map[-1:c 2:b 10:a]"},
  });
}

// A verb that does not fit is reported at the field it fails on: %d of a Point gives {1 2
// %!d(string=p)}, with both numbers still printed.
TEST(Sprintf, Records) {
  runCases({
      {"%v", {point(1, 2, "p")}, "{1 2 p}"},
      {"%+v", {point(1, 2, "p")}, "{X:1 Y:2 name:p}"},
      {"%#v", {point(1, 2, "p")}, "test.Point{X:1, Y:2, name:\"p\"}"},
      {"%v|%+v", {pointRef(1, 2, "p"), pointRef(3, 4, "q")}, "&{1 2 p}|&{X:3 Y:4 name:q}"},
      {"%#v", {pointRef(1, 2, "p")}, "&test.Point{X:1, Y:2, name:\"p\"}"},
      {"%d", {point(1, 2, "p")}, "{1 2 %!d(string=p)}"},
      {"%v|%#v",
       {Value::reference(value::refTo(value::recordType<Point>()), nullptr),
        Value::reference(value::refTo(value::recordType<Point>()), nullptr)},
       "<nil>|(*test.Point)(nil)"},
  });
  // Nested references print as addresses, as the runtime does.
  const std::string nested = Sprintf("%v", list({pointRef(1, 2, "p")}));
  // The address differs from run to run, so the comparison stops after its prefix.
  EXPECT_EQ(nested.substr(0, 3), "[0x") << nested;
  const std::string p = Sprintf("%p", pointRef(1, 2, "p"));
  EXPECT_EQ(p.substr(0, 2), "0x") << p;
  // An int has no address to show, so %p reports a bad verb with the type and value.
  EXPECT_EQ(Sprintf("%p", 1), "%!p(int=1)");
}

// Methods are used for string verbs and %v, %+v included. %d skips them and prints the fields,
// {3}, and %#v prints Go syntax. The text of the method is then formatted like any string: N(3)
// under %x is 4e 28 33 29.
TEST(Sprintf, Methods) {
  registerTypes();
  const Value named = value::recordOf(std::make_shared<Named>(Named{3}));
  const Value failing = value::recordOf(std::make_shared<Failing>(Failing{1}));
  const Value problem = value::refOf(std::make_shared<Problem>(Problem{"disk"}));
  // Wraps the reference in an error box, which has to print the same text as the bare reference.
  const Value errBox = Value::box(value::errorType(), problem);
  auto holder = std::make_shared<Holder>();
  holder->any = Value::string("inside");
  // A null reference to a type without methods has to print as <nil> inside the record.
  holder->point = nullptr;
  runCases({
      {"%v|%s|%q", {named, named, named}, "N(3)|N(3)|\"N(3)\""},
      {"%x", {named}, "4e283329"},
      {"%d|%+v", {named, named}, "{3}|N(3)"},
      {"%#v", {named}, "test.Named{N:3}"},
      {"%v", {list({named, named})}, "[N(3) N(3)]"},
      {"%v", {failing}, "%!v(PANIC=String method: boom)"},
      {"%v|%s", {problem, errBox}, "problem: disk|problem: disk"},
      {"%v|%+v",
       {value::recordOf(holder), value::recordOf(holder)},
       "{inside <nil>}|{Any:inside Point:<nil>}"},
  });
  // The zone is 3600 seconds ahead, so 09:05:01 here is 08:05:01 in UTC, the hour the %#v row
  // expects.
  const gotime::Time t =
      gotime::Date(2015, gotime::March, 7, 9, 5, 1, 0, gotime::FixedZone("CET", 3600));
  runCases({
      {"%v|%s",
       {value::timeValue(t), value::timeValue(t)},
       "2015-03-07 09:05:01 +0100 CET|2015-03-07 09:05:01 +0100 CET"},
      {"%#v", {value::timeValue(t.UTC())}, "time.Date(2015, time.March, 7, 8, 5, 1, 0, time.UTC)"},
      {"%v|%d",
       {Value::duration(5400000000000), Value::duration(5400000000000)},
       "1h30m0s|5400000000000"},
      {"%v", {list({value::timeValue(gotime::Time())})}, "[0001-01-01 00:00:00 +0000 UTC]"},
  });
}

// %T prints the type name as a string, so width applies: %10T of an int puts seven blanks before
// it. An absent value has no type and gives <nil>, and a box around an absent value behaves like
// the absent value itself.
TEST(Sprintf, TypesAndMissingValues) {
  runCases({
      {"%T %T %T %T",
       {valueOf(1), valueOf("s"), valueOf(int64_t(2)), Value::html("x")},
       "int string int64 template.HTML"},
      {"%T|%T|%10T|", {list({}), Value(), valueOf(1)}, "[]interface {}|<nil>|       int|"},
      {"%T", {pointRef(1, 2, "")}, "*test.Point"},
      {"%v|%d|%s",
       {Value(), Value(), Value::box(value::anyType(), Value())},
       "<nil>|%!d(<nil>)|%!s(<nil>)"},
  });
}

// Mistakes show up in the text and formatting goes on. The flags stay in force inside a report, so
// %6d of hi pads the string to six. After %- there is no verb, the operand stays unused and is
// listed as EXTRA.
TEST(Sprintf, OperandErrors) {
  runCases({
      {"%d", {}, "%!d(MISSING)"},
      {"%d %d", {valueOf(1)}, "1 %!d(MISSING)"},
      {"%d", {valueOf(1), valueOf(2)}, "1%!(EXTRA int=2)"},
      {"%d", {valueOf(1), valueOf("a"), Value()}, "1%!(EXTRA string=a, <nil>)"},
      {"%s", {valueOf(1), valueOf(2.5)}, "%!s(int=1)%!(EXTRA float64=2.5)"},
      {"x%", {}, "x%!(NOVERB)"},
      {"%-", {valueOf(1)}, "%!(NOVERB)%!(EXTRA int=1)"},
      {"%z", {valueOf(1)}, "%!z(int=1)"},
      {"%é", {valueOf(1)}, "%!é(int=1)"},
      {"%d", {valueOf("hi")}, "%!d(string=hi)"},
      {"%6d", {valueOf("hi")}, "%!d(string=    hi)"},
      {"%d", {valueOf(true)}, "%!d(bool=true)"},
      {"%t", {valueOf(1)}, "%!t(int=1)"},
      {"%%|%5%|%d%%", {valueOf(50)}, "%|%|50%"},
  });
}

// An index is 1-based and moves the position for what follows, so %[1]d %d prints operands 1 and
// 2. In %[3]*.[2]*[1]f the width is 6, the precision 2 and the value 12, giving a blank and 12.00.
TEST(Sprintf, IndexesAndStars) {
  // Once an index is used, leftover operands are not reported. A negative width operand means left
  // alignment, but a negative precision is refused.
  runCases({
      {"%[2]d %[1]d", {valueOf(1), valueOf(2)}, "2 1"},
      {"%[1]d %d", {valueOf(5), valueOf(6)}, "5 6"},
      {"%[1]d", {valueOf(1), valueOf(2)}, "1"},
      {"%[3]d", {valueOf(1)}, "%!d(BADINDEX)"},
      {"%[0]d|%[x]d|%[1", {valueOf(1)}, "%!d(BADINDEX)|%!d(BADINDEX)|%!(NOVERB)"},
      {"%[1]2d", {valueOf(1)}, "%!d(BADINDEX)"},
      {"%*d|%-*d|", {valueOf(5), valueOf(42), valueOf(5), valueOf(42)}, "   42|42   |"},
      {"%*d|", {valueOf(-5), valueOf(42)}, "42   |"},
      {"%.*f", {valueOf(2), valueOf(3.14159)}, "3.14"},
      {"%*d", {valueOf("x"), valueOf(42)}, "%!(BADWIDTH)42"},
      {"%.*d", {valueOf("x"), valueOf(42)}, "%!(BADPREC)42"},
      {"%.*d", {valueOf(-1), valueOf(42)}, "%!(BADPREC)42"},
      {"%[2]*[1]d", {valueOf(12), valueOf(5)}, "   12"},
      {"%[3]*.[2]*[1]f", {valueOf(12.0), valueOf(2), valueOf(6)}, " 12.00"},
      {"%*d", {valueOf(10000000), valueOf(1)}, "%!(BADWIDTH)1"},
  });
}

TEST(Print, Spacing) {
  // Sprint puts a blank between neighbours when neither is a string: here that holds just for 1
  // and 2.
  EXPECT_EQ(Sprint("a", 1, 2, "b", 3.5), "a1 2b3.5");
  EXPECT_EQ(Sprint("a", "b"), "ab");
  EXPECT_EQ(Sprint(Value(), Value()), "<nil> <nil>");
  EXPECT_EQ(Sprint(Value::html("<b>"), 1), "<b>1");
  EXPECT_EQ(Sprint(), "");
  EXPECT_EQ(Sprintln("a", 1, "b"), "a 1 b\n");
  EXPECT_EQ(Sprintln(), "\n");
  EXPECT_EQ(Sprint(list({valueOf(1)}), 2), "[1] 2");
}

TEST(Wrappers, CxxValues) {
  // 2.25 is exact in binary and lies halfway, so one decimal rounds to the even digit, 2.2.
  EXPECT_EQ(Sprintf("%s=%d (%v, %t, %.1f)", std::string("k"), 5L, 7u, true, 2.25),
            "k=5 (7, true, 2.2)");
  EXPECT_EQ(Sprintf("%T %T %T", 1, int64_t(1), 1.5f == 1.5f), "int int64 bool");
  const std::vector<Value> ops{valueOf("a"), valueOf(2)};
  EXPECT_EQ(Sprintf("%s-%d", ops), "a-2");
  EXPECT_EQ(Sprint(std::span<const Value>(ops)), "a2");
  std::string out = "x:";
  // subspan(1) leaves 2 as the sole operand, and its text must follow the x: already in the
  // buffer.
  Appendf(out, "%03d", std::span<const Value>(ops).subspan(1));
  EXPECT_EQ(out, "x:002");
}

// One direct call of FormatFloat. prec -1 asks for the shortest digits, and bits says whether they
// must identify a float or a double.
struct FloatCase {
  double v;
  char fmt;
  int prec;
  int bits;
  const char* want;
};

// Rounding can carry into the exponent: 9.9996 with three decimals becomes 1.000e+01. In the g
// form the precision decides the layout, so 100 is 1e+02 with two digits but 100 with three. Ties
// go to even: 0.5 gives 0 and 1.5 gives 2.
TEST(FormatFloat, Forms) {
  const FloatCase cases[] = {
      {1e21, 'f', -1, 64, "1000000000000000000000"},
      {0.000001, 'f', -1, 64, "0.000001"},
      {2.5, 'f', -1, 64, "2.5"},
      {3.0, 'f', -1, 64, "3"},
      {-0.0, 'f', -1, 64, "-0"},
      {1e6, 'g', -1, 32, "1e+06"},
      {100000, 'g', -1, 32, "100000"},
      {1.5e-5, 'g', -1, 32, "1.5e-05"},
      {0.1, 'g', -1, 32, "0.1"},
      {1234.5, 'e', -1, 64, "1.2345e+03"},
      {9.9996, 'e', 3, 64, "1.000e+01"},
      {1e100, 'e', 0, 64, "1e+100"},
      {0.15, 'g', 2, 64, "0.15"},
      {100, 'g', 2, 64, "1e+02"},
      {100, 'g', 3, 64, "100"},
      {0, 'g', 3, 64, "0"},
      {5e-324, 'g', -1, 64, "5e-324"},
      {1.7976931348623157e308, 'g', -1, 64, "1.7976931348623157e+308"},
      {3.0, 'x', -1, 64, "0x1.8p+01"},
      {1.0, 'b', -1, 32, "8388608p-23"},
      {0.5, 'f', 0, 64, "0"},
      {1.5, 'f', 0, 64, "2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.v, c.fmt, c.prec, c.bits), c.want) << c.v << " " << c.fmt << c.prec;
  }
}

TEST(Quote, Escapes) {
  EXPECT_EQ(Quote("\a\b\f\r\t\v\\\"x"), "\"\\a\\b\\f\\r\\t\\v\\\\\\\"x\"");
  EXPECT_EQ(Quote("\x7f\xc2\xad"), "\"\\x7f\\u00ad\"");  // DEL and the soft hyphen
  EXPECT_EQ(Quote("\xF0\x9F\x98\x80"), "\"\xF0\x9F\x98\x80\"");
  EXPECT_EQ(QuoteToASCII("☺\xF0\x9F\x98\x80"), "\"\\u263a\\U0001f600\"");
  EXPECT_EQ(Quote("\xed\xa0\x80"), "\"\\xed\\xa0\\x80\"");  // an encoded surrogate is not UTF-8
  // QuoteRune escapes the single quote because it is the delimiter, and leaves the double quote as
  // it is.
  EXPECT_EQ(QuoteRune('\''), "'\\''");
  EXPECT_EQ(QuoteRune('"'), "'\"'");
  // A surrogate is no valid rune by itself and comes out as U+FFFD.
  EXPECT_EQ(QuoteRune(0xD800), "'\xEF\xBF\xBD'");
  EXPECT_TRUE(CanBackquote("a\tb ☺"));
  EXPECT_FALSE(CanBackquote("a\nb"));
  EXPECT_FALSE(CanBackquote("`"));
  EXPECT_FALSE(CanBackquote("\xff"));
  EXPECT_TRUE(IsPrint(' '));
  EXPECT_FALSE(IsPrint(0xA0));  // no-break space
  EXPECT_TRUE(IsPrint(0x263A));
}

// A list or map that holds itself must end in "..." instead of recursing for ever.
TEST(Sprintf, SelfContainingContainersEnd) {
  Value l = Value::anyList({valueOf(1)});
  // Appending the list to itself twice makes elements 1 and 2 lead back to the list being printed,
  // hence two "..." after the 1.
  l.append(l);
  l.append(l);
  EXPECT_EQ(Sprintf("%v", l), "[1 ... ...]");
  // A value shared twice (not a cycle) prints both times.
  const Value shared = Value::stringList({"s"});
  EXPECT_EQ(Sprint(list({shared, shared})), "[[s] [s]]");
  Value m = Value::anyMap();
  m.set("self", m);
  EXPECT_EQ(Sprintf("%v", m), "map[self:...]");
  l.mutableItems()->clear();  // break the cycles
  m.mutableEntries()->clear();
}

}  // namespace
}  // namespace vorn::gofmt
