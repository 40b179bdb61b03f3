/*
 * Exercises the coerce conversions through tables: a row gives an input value, the expected
 * result, whether the conversion succeeds, and a rule name that is printed on a mismatch. The E
 * forms are checked for value and error together, because a failed conversion still returns a
 * value, and the plain forms for the value that remains once the error is dropped. List and map
 * results are compared either as Go-style literals, which show element types too, or by identity
 * where the input must come back as the same object. The trace test temporarily redirects the
 * logger shared by the process, so it has to put its settings back before it ends.
 */
#include "coerce/coerce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "gofmt/gofmt.h"
#include "notelog/notelog.h"

#include "value/record.h"
#include "value/timeval.h"

namespace vorn::coerce {
namespace {

using value::Value;

Value str(const char* s) { return Value::string(s); }

// Renders a dynamic value with its type and contents, so one string comparison covers both, as in
// []int{4, 5}. Map keys come out in sorted order: the row that sets k before j expects j first.
// The same text appears inside the coercion errors, which lets tests rebuild the expected message
// from the input.
std::string literal(const Value& v) {
  Value args[] = {v};
  return gofmt::Sprintf("%#v", args);
}

// A record whose only text is the one its Error method gives, used to reach the error branch of
// the string conversion.
struct Problem {
  std::string what;
};

// Must run before a Problem is wrapped in a value. The static initializer runs once however often
// this is called, so the record type is declared a single time in the process.
void registerProblem() {
  static const bool done = [] {
    value::declareRecord<Problem>("coerce_test.Problem");
    value::RecordBuilder<Problem>().method("Error",
                                           [](const Problem& p) { return "problem: " + p.what; });
    return true;
  }();
  (void)done;
}

TEST(ToInt, Cases) {
  struct Row {
    const char* rule;
    Value in;
    int32_t out;
    bool ok;
  };
  // Texts go through base detection: 0x1F is 1*16+15 = 31 and 010 is 8, while 08 fails because a
  // leading zero selects octal and 8 is no octal digit. Range is treated differently by kind: the
  // text 2147483648 is one past the int32 maximum and fails, but a native int64 of 2^32+5 succeeds
  // and keeps its low 32 bits, 5. Floats are cut toward zero, so -3.99 gives -3.
  std::vector<Row> rows = {
      {"hex", str("0x1F"), 31, true},
      {"octal", str("010"), 8, true},
      {"negative", str("-42"), -42, true},
      {"bad octal", str("08"), 0, false},
      {"leading blank", str(" 1"), 0, false},
      {"beyond int32", str("2147483648"), 0, false},
      {"float truncates", Value::float64(3.99), 3, true},
      {"negative float truncates", Value::float64(-3.99), -3, true},
      {"true", Value::boolean(true), 1, true},
      {"unsigned refused", Value::uint64(1), 0, false},
      {"absent", Value(), 0, true},
      {"boxed int64", Value::box(value::anyType(), Value::int64(9)), 9, true},
      {"reference followed", Value::referenceToValue(Value::integer(4)), 4, true},
      {"signed hex", str("+0x1F"), 31, true},
      {"negative octal", str("-010"), -8, true},
      {"upper-case hex prefix", str("0X1f"), 31, true},
      {"bare hex prefix", str("0x"), 0, false},
      {"empty text", str(""), 0, false},
      {"int32 minimum", str("-2147483648"), INT32_MIN, true},
      {"no digit separators", str("1_000"), 0, false},
      {"int64 keeps low bits", Value::int64((int64_t{1} << 32) + 5), 5, true},
      {"int8", Value::signedOf(value::int8Type(), -3), -3, true},
      {"float32 refused", Value::floatOf(value::float32Type(), 2), 0, false},
      {"list refused", Value::stringList({"1"}), 0, false},
  };
  for (const auto& r : rows) {
    auto c = ToIntE(r.in);
    EXPECT_EQ(c.value, r.out) << r.rule;
    EXPECT_EQ(c.ok(), r.ok) << r.rule;
    // The error is read only when the conversion did fail, so a row that wrongly succeeds is
    // reported by the checks above instead of by reading an error that is absent.
    if (!r.ok && c.value == 0 && !c.ok()) {
      EXPECT_NE(c.status.error().message().find("Unable to Coerce"), std::string::npos) << r.rule;
    }
  }
}

TEST(ToBool, Cases) {
  struct Row {
    const char* rule;
    Value in;
    bool out, ok;
  };
  // Only the native int counts as a number here, with a nonzero value meaning true; an int64 of 1
  // is refused although ToIntE accepts it. An absent value is false without an error.
  std::vector<Row> rows = {
      {"native int 2", Value::integer(2), true, true},
      {"int64 refused", Value::int64(1), false, false},
      {"yes is a syntax error", str("yes"), false, false},
      {"True", str("True"), true, true},
      {"absent", Value(), false, true},
  };
  for (const auto& r : rows) {
    auto c = ToBoolE(r.in);
    EXPECT_EQ(c.value, r.out) << r.rule;
    EXPECT_EQ(c.ok(), r.ok) << r.rule;
  }
  // Two kinds of failure have different messages: a text that does not parse passes the parser's
  // own error through, while an unsupported kind gets the general coercion message.
  EXPECT_EQ(ToBoolE(str("yes")).status.error().message(),
            "strconv.ParseBool: parsing \"yes\": invalid syntax");
  EXPECT_EQ(ToBoolE(Value::int64(1)).status.error().message(), "Unable to Coerce 1 to bool");
  EXPECT_TRUE(ToBool(Value::referenceToValue(str("t"))));
  EXPECT_FALSE(ToBoolE(Value::float64(1)).ok());
}

TEST(ToString, Cases) {
  struct Row {
    const char* rule;
    Value in;
    std::string out;
    bool ok;
  };
  // Numbers are accepted only as native int or float64; int64, float32 and bool fail with an empty
  // text. Floats use the shortest digits that read back as the same double, so 0.1 + 0.2 shows its
  // rounding as 0.30000000000000004 while 100 has no decimal point. Of the named texts, html and
  // url convert, but css and a user-defined one do not. References are followed through several
  // levels, and one that ends in null fails, unlike an absent value, which gives an empty text.
  std::vector<Row> rows = {
      {"int64 refused", Value::int64(1), "", false},
      {"float32 refused", Value::floatOf(value::float32Type(), 1.5), "", false},
      {"bool refused", Value::boolean(true), "", false},
      {"float 100", Value::float64(100), "100", true},
      {"float sum", Value::float64(0.1 + 0.2), "0.30000000000000004", true},
      {"1e21 positional", Value::float64(1e21), "1000000000000000000000", true},
      {"small", Value::float64(0.000001), "0.000001", true},
      {"native int", Value::integer(-7), "-7", true},
      {"html text", Value::html("<b>"), "<b>", true},
      {"reference to reference", Value::referenceToValue(Value::referenceToValue(str("t"))), "t",
       true},
      {"duration text form", Value::duration(5400'000'000'000), "1h30m0s", true},
      // A reference to a value with a text form: the form of the value it refers to.
      {"reference to duration", Value::referenceToValue(Value::duration(1'000'000'000)), "1s",
       true},
      {"reference to reference to duration",
       Value::referenceToValue(Value::referenceToValue(Value::duration(2'000'000'000))), "2s",
       true},
      {"empty reference", Value::reference(value::refTo(value::stringType()), nullptr), "", false},
      {"time text form",
       value::timeValue(gotime::Date(2015, 3, 7, 9, 5, 1, 0, gotime::FixedZone("CET", 3600))),
       "2015-03-07 09:05:01 +0100 CET", true},
      {"byte list",
       Value::list(value::listOf(value::uint8Type()), {Value::unsignedOf(value::uint8Type(), 'h'),
                                                       Value::unsignedOf(value::uint8Type(), 'i')}),
       "hi", true},
      {"url text", Value::stringOf(value::urlType(), "/a?b"), "/a?b", true},
      {"css text refused", Value::stringOf(value::cssType(), "a"), "", false},
      {"named text refused",
       Value::retyped(value::namedType("coerce_test.Name", value::Kind::String), str("n")), "",
       false},
      {"not a number", Value::float64(NAN), "NaN", true},
      {"infinity", Value::float64(-INFINITY), "-Inf", true},
      {"absent", Value(), "", true},
  };
  for (const auto& r : rows) {
    auto c = ToStringE(r.in);
    EXPECT_EQ(c.value, r.out) << r.rule;
    EXPECT_EQ(c.ok(), r.ok) << r.rule;
  }
  EXPECT_EQ(ToStringE(Value::int64(1)).status.error().message(), "Unable to Coerce 1 to string");

  // Registration comes first because the Error method has to be known when the conversion looks
  // for a text form.
  registerProblem();
  EXPECT_EQ(ToString(value::refOf(std::make_shared<Problem>(Problem{"x"}))), "problem: x");
}

TEST(Trace, OneDebugLinePerCallNamingTheValuesType) {
  // Output is captured in memory at debug level. The checks in the loop are non-fatal, so a
  // mismatch cannot leave the test before the threshold and handle are reset below.
  auto lines = std::make_shared<notelog::MemoryHandle>();
  int saved = notelog::StdoutThreshold();
  notelog::SetOutHandle(lines);
  notelog::SetStdoutThreshold(notelog::LevelDebug);
  struct Row {
    const char* rule;
    std::function<void()> call;
    const char* line;
  };
  // Scalar conversions log the type they see after unboxing and following references, so a
  // reference to a float64 is logged as float64. The list form logs the unboxed type as well, and
  // an absent value is logged as <nil>.
  std::vector<Row> rows = {
      {"boxed input", [] { ToIntE(Value::box(value::anyType(), Value::int64(1))); },
       "ToIntE called on type: int64"},
      {"after dereferencing", [] { ToFloat64E(Value::referenceToValue(Value::float64(1))); },
       "ToFloat64E called on type: float64"},
      {"absent", [] { ToStringE(Value()); }, "ToStringE called on type: <nil>"},
      {"boxed list, no dereferencing",
       [] { ToStringSliceE(Value::box(value::anyType(), Value::stringList({"a"}))); },
       "ToStringSliceE called on type: []string"},
      {"map form", [] { ToStringMapStringSliceE(Value()); },
       "ToStringMapStringSliceE called on type: <nil>"},
  };
  for (const auto& r : rows) {
    // Clearing per row keeps the newline count below tied to a single call.
    lines->clear();
    r.call();
    std::string text = lines->text();
    // The appended newline makes the type name match up to the end of the line, so a longer name
    // that merely starts the same way does not pass.
    EXPECT_NE(text.find(std::string(r.line) + "\n"), std::string::npos) << r.rule << ": " << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << r.rule << ": " << text;
  }
  notelog::SetStdoutThreshold(saved);
  notelog::SetOutHandle(nullptr);
}

// Absence is an error for floats, whereas ToIntE, ToBoolE and ToStringE accept it and return their
// zero value. A caller that treats missing settings as zero has to allow for this difference.
TEST(ToFloat64, AbsentFailsWithNil) {
  auto c = ToFloat64E(Value());
  EXPECT_EQ(c.value, 0);
  EXPECT_EQ(c.status.error().message(), "Unable to Coerce <nil> to float");
  EXPECT_EQ(ToFloat64(str("1.5e2")), 150);
  EXPECT_EQ(ToFloat64(Value::integer(3)), 3);
}

TEST(ToFloat64, Cases) {
  struct Row {
    const char* rule;
    Value in;
    double out;
    bool ok;
  };
  // Decimal notation may omit the digits on one side of the point, so .5 and 5. both parse. Range
  // is lopsided: 1e-400 lies below the smallest double and quietly becomes 0, but 1e400 is above
  // the largest and fails with 0. Hexadecimal is refused here although ToIntE reads it.
  std::vector<Row> rows = {
      {"float32 widened", Value::floatOf(value::float32Type(), 0.5), 0.5, true},
      {"int8", Value::signedOf(value::int8Type(), -4), -4, true},
      {"int64", Value::int64(1), 1, true},
      {"unsigned refused", Value::uint64(1), 0, false},
      {"bool refused", Value::boolean(true), 0, false},
      {"fraction only", str(".5"), 0.5, true},
      {"trailing point", str("5."), 5, true},
      {"signed exponent", str("+2.5e-1"), 0.25, true},
      {"too small reads as zero", str("1e-400"), 0, true},
      {"too large", str("1e400"), 0, false},
      {"infinity word", str("-Infinity"), -INFINITY, true},
      {"inf any case", str("INF"), INFINITY, true},
      {"leading blank", str(" 1"), 0, false},
      {"hex refused", str("0x1p3"), 0, false},
      {"exponent without digits", str("1e"), 0, false},
  };
  for (const auto& r : rows) {
    auto c = ToFloat64E(r.in);
    EXPECT_EQ(c.value, r.out) << r.rule;
    EXPECT_EQ(c.ok(), r.ok) << r.rule;
    if (!r.ok) {
      // Text inputs appear quoted in the message, since the input is rendered as a literal and not
      // as plain text.
      EXPECT_EQ(c.status.error().message(), "Unable to Coerce " + literal(r.in) + " to float")
          << r.rule;
    }
  }
  // NaN is checked apart from the table because it compares unequal even to itself, so EXPECT_EQ
  // could never pass.
  EXPECT_TRUE(std::isnan(ToFloat64(str("nan"))));
}

TEST(Slices, Cases) {
  // A text becomes a list by splitting at runs of blanks, so the tab and two spaces act as one
  // separator and no empty word appears between a and b.
  auto words = ToStrings(str("a\t  b"));
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b"}));
  // An integer is turned into a one-item list, but a bool is refused; the plain form then shows
  // that only as an empty list.
  EXPECT_EQ(ToStrings(Value::integer(5)), (std::vector<std::string>{"5"}));
  EXPECT_TRUE(ToStrings(Value::boolean(true)).empty());
  EXPECT_FALSE(ToStringSliceE(Value::boolean(true)).ok());
  Value same = Value::stringList({"x"});
  // A list already of the result type is returned as the same object, not a copy, so changing the
  // result also changes the caller's list.
  EXPECT_EQ(ToStringSlice(same).identity(), same.identity());

  auto ints = ToIntSliceE(Value::stringList({"1", "2", "3"}));
  ASSERT_TRUE(ints.ok());
  EXPECT_EQ(ints.value.len(), 3u);
  EXPECT_EQ(ints.value.index(2).intValue(), 3);
  // One bad element fails the whole integer list and nothing is kept: 1 converts, x does not, and
  // the result has length 0. Text lists behave differently, as the mixed list further down shows.
  auto bad = ToIntSliceE(Value::stringList({"1", "x"}));
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.value.len(), 0u);

  EXPECT_FALSE(ToSliceE(Value()).ok());
  EXPECT_EQ(ToSliceE(Value::anyList({str("a")})).value.len(), 1u);

  // Elements that do not convert give empty texts.
  EXPECT_EQ(ToStrings(Value::anyList({str("a"), Value::int64(3), Value::integer(4)})),
            (std::vector<std::string>{"a", "", "4"}));
  // Nothing but blanks yields no words at all, not one empty word.
  EXPECT_TRUE(ToStrings(str(" \t ")).empty());
  EXPECT_EQ(ToStringSliceE(Value()).status.error().message(), "Unable to Coerce <nil> to []string");

  // Fixed-size arrays are accepted like lists, and elements follow the ToInt rules, so 0x5 is read
  // as hexadecimal.
  Value array = Value::list(value::arrayOf(value::stringType(), 2), {str("4"), str("0x5")});
  EXPECT_EQ(literal(ToIntSlice(array)), "[]int{4, 5}");
  // Elements may be of mixed kinds: 2.5 is cut to 2 and true counts as 1.
  EXPECT_EQ(literal(ToIntSlice(Value::anyList({Value::float64(2.5), Value::boolean(true)}))),
            "[]int{2, 1}");
  EXPECT_EQ(ToIntSliceE(Value()).status.error().message(), "Unable to Coerce <nil> to []int");
  // A lone text is not split or wrapped for integer lists, even when it holds a valid number;
  // ToStringSlice would accept it.
  EXPECT_EQ(ToIntSliceE(str("1")).status.error().message(), "Unable to Coerce \"1\" to []int");
  Value ownInts = Value::list(value::listOf(value::intType()), {Value::integer(1)});
  EXPECT_EQ(ToIntSlice(ownInts).identity(), ownInts.identity());

  Value maps = Value::list(value::listOf(value::mapOf(value::stringType(), value::anyType())),
                           {Value::anyMap(), Value::anyMap()});
  // The maps are carried over as elements of a new list whose element type is any, which the type
  // check below confirms.
  auto fromMaps = ToSliceE(maps);
  ASSERT_TRUE(fromMaps.ok());
  EXPECT_EQ(fromMaps.value.type(), value::listOf(value::anyType()));
  EXPECT_EQ(fromMaps.value.len(), 2u);
  // This message also names the input's type, unlike those of the text and integer list forms.
  EXPECT_EQ(ToSliceE(Value::integer(1)).status.error().message(),
            "Unable to Coerce 1 of type int to []interface{}");
  EXPECT_EQ(ToSliceE(Value()).status.error().message(),
            "Unable to Coerce <nil> of type <nil> to []interface{}");
}

TEST(Maps, Cases) {
  // With keys of type any, the integer 1 and the text "1" are two separate entries. Both become
  // the text "1" on conversion, leaving one; the test does not say which value survives, so
  // callers should not rely on it.
  Value m = Value::map(value::mapOf(value::anyType(), value::anyType()));
  m.set(Value::integer(1), str("int key"));
  m.set(str("1"), str("text key"));
  Value sm = ToStringMap(m);
  EXPECT_EQ(sm.len(), 1u);  // keys that convert to the same text collapse

  Value own = Value::anyMap();
  own.set("a", Value::int64(1));
  Value got = ToStringMap(own);
  // Writing through the result raises the length of the original to 2, which shows that a map
  // already of the result type is shared and not copied.
  got.set("b", Value::int64(2));
  EXPECT_EQ(own.len(), 2u);  // the caller's own object comes back

  auto strs = ToStringMapStringStd(own);
  // A value that does not convert leaves its key in place with an empty text instead of dropping
  // the entry.
  EXPECT_EQ(strs.at("a"), "");  // int64 does not convert to text
  EXPECT_FALSE(ToStringMapE(Value()).ok());

  Value anyText = Value::map(value::mapOf(value::anyType(), value::stringType()));
  anyText.set(str("k"), str("a b"));
  // With keys of type any, a text value is split at blanks, so "a b" gives two items. A map typed
  // text to text keeps it as one.
  Value split = ToStringMapStringSlice(anyText);
  EXPECT_EQ(split.lookup("k").len(), 2u);
}

// Builds a map with exactly the given key and value types. The conversions choose their path by
// the map's declared type, so the same entries under another type can give a different result.
Value mapOf(const value::Type* k, const value::Type* v, std::vector<std::pair<Value, Value>> kv) {
  Value m = Value::map(value::mapOf(k, v));
  for (auto& [key, x] : kv) m.set(key, x);
  return m;
}

TEST(Maps, StringMapStringSliceByInputType) {
  const value::Type* S = value::stringType();
  const value::Type* A = value::anyType();
  const value::Type* SL = value::listOf(S);
  const value::Type* AL = value::listOf(A);
  struct Row {
    const char* rule;
    Value in;
    std::string out;  // the result as a literal
    bool ok;
  };
  // How values are treated depends on the input's declared types. Text to any puts ToString of the
  // value in a one-item list, so the list x, y becomes one empty text and the call still succeeds.
  // Any to any converts values as lists and can fail: the pair under 1 is visited first and kept
  // as a, b, then the bool under z ends the conversion with an error. That row therefore depends
  // on 1 being visited before z.
  std::vector<Row> rows = {
      {"text to list of any",
       mapOf(S, AL, {{str("k"), Value::anyList({str("a b"), Value::integer(1)})}}),
       "map[string][]string{\"k\":[]string{\"a b\", \"1\"}}", true},
      {"text to text: one item", mapOf(S, S, {{str("k"), str("a b")}}),
       "map[string][]string{\"k\":[]string{\"a b\"}}", true},
      {"text to any: ToString in one item",
       mapOf(S, A, {{str("k"), Value::integer(7)}, {str("j"), Value::stringList({"x", "y"})}}),
       "map[string][]string{\"j\":[]string{\"\"}, \"k\":[]string{\"7\"}}", true},
      {"any to text list", mapOf(A, SL, {{Value::integer(1), Value::stringList({"p"})}}),
       "map[string][]string{\"1\":[]string{\"p\"}}", true},
      {"any to text: split at blanks", mapOf(A, S, {{Value::integer(1), str("a b")}}),
       "map[string][]string{\"1\":[]string{\"a\", \"b\"}}", true},
      {"any to list of any", mapOf(A, AL, {{Value::integer(1), Value::anyList({str("q")})}}),
       "map[string][]string{\"1\":[]string{\"q\"}}", true},
      {"any to any: stops at the first failure, keeps what came before",
       mapOf(A, A, {{Value::integer(1), str("a b")}, {str("z"), Value::boolean(true)}}),
       "map[string][]string{\"1\":[]string{\"a\", \"b\"}}", false},
      {"null map", Value::nullMap(value::mapOf(A, A)), "map[string][]string{}", true},
      {"text", str("a"), "map[string][]string{}", false},
  };
  for (const auto& r : rows) {
    auto c = ToStringMapStringSliceE(r.in);
    EXPECT_EQ(literal(c.value), r.out) << r.rule;
    EXPECT_EQ(c.ok(), r.ok) << r.rule;
    if (!r.ok) {
      // The message shows the whole input map, not just the entry that failed.
      EXPECT_EQ(c.status.error().message(),
                "Unable to Coerce " + literal(r.in) + " to map[string][]string")
          << r.rule;
    }
  }
  Value own = mapOf(S, SL, {{str("k"), Value::stringList({"v"})}});
  EXPECT_EQ(ToStringMapStringSlice(own).identity(), own.identity());
}

TEST(Maps, NullMapsConvertToEmptyMaps) {
  const value::Type* S = value::stringType();
  const value::Type* A = value::anyType();
  // The plain forms are called, so the claim is only that the result is an empty map whose length
  // can be read. Whether a given map type is accepted by each conversion is not checked here.
  for (const value::Type* t : {value::mapOf(A, A), value::mapOf(S, A), value::mapOf(A, S),
                               value::mapOf(S, value::listOf(A)), value::mapOf(A, value::listOf(S)),
                               value::mapOf(A, value::listOf(A))}) {
    Value null = Value::nullMap(t);
    EXPECT_EQ(ToStringMap(null).len(), 0u) << t->displayName();
    EXPECT_EQ(ToStringMapString(null).len(), 0u) << t->displayName();
    EXPECT_EQ(ToStringMapStringSlice(null).len(), 0u) << t->displayName();
  }
}

TEST(Maps, StringMapStringByInputType) {
  const value::Type* S = value::stringType();
  const value::Type* A = value::anyType();
  struct Row {
    const char* rule;
    Value in;
    std::string out;
    bool ok;
  };
  // Keys and values both go through the text rules, so 3 becomes "3" and 1.5 becomes "1.5". An
  // absent input fails but still returns an empty map of the result type, which callers can use
  // without a check.
  std::vector<Row> rows = {
      {"text to any", mapOf(S, A, {{str("a"), Value::integer(1)}}),
       "map[string]string{\"a\":\"1\"}", true},
      {"any to text", mapOf(A, S, {{Value::integer(2), str("b")}}),
       "map[string]string{\"2\":\"b\"}", true},
      {"any to any", mapOf(A, A, {{Value::integer(3), Value::float64(1.5)}}),
       "map[string]string{\"3\":\"1.5\"}", true},
      {"absent", Value(), "map[string]string{}", false},
  };
  for (const auto& r : rows) {
    auto c = ToStringMapStringE(r.in);
    EXPECT_EQ(literal(c.value), r.out) << r.rule;
    EXPECT_EQ(c.ok(), r.ok) << r.rule;
  }
  EXPECT_EQ(ToStringMapStringE(Value()).status.error().message(),
            "Unable to Coerce <nil> to map[string]string");
  EXPECT_EQ(ToStringMapE(Value()).status.error().message(),
            "Unable to Coerce <nil> to map[string]interface{}");
  Value own = mapOf(S, S, {{str("k"), str("v")}});
  EXPECT_EQ(ToStringMapString(own).identity(), own.identity());
}

TEST(Times, DatesAndDurations) {
  auto d = ToTimeE(str("2015-03-07"));
  ASSERT_TRUE(d.ok());
  // Midnight UTC, 16501 days of 86400 seconds after the epoch; a date without a zone is taken as
  // UTC.
  EXPECT_EQ(d.value.Unix(), 1425686400);
  // Only the hour is checked, because the offset given to CET depends on the machine's local zone.
  auto cet = ToTimeE(str("07 Mar 15 09:05 CET"));
  ASSERT_TRUE(cet.ok());
  EXPECT_EQ(cet.value.Hour(), 9);
  // The date layouts need two-digit months and days. On failure the returned time is the zero
  // time, and the message ends in a newline that callers showing it will see.
  auto bad = ToTimeE(str("2015-3-7"));
  EXPECT_TRUE(bad.value.IsZero());
  EXPECT_EQ(bad.status.error().message(),
            "Could not parse Date/Time format: Unable to parse date: 2015-3-7\n");
  EXPECT_EQ(ToTimeE(Value::integer(1)).status.error().message(), "Unable to Coerce 1 to Time\n");
  gotime::Time t = gotime::Date(2015, 1, 2, 3, 4, 5, 0, gotime::UTC());
  EXPECT_TRUE(ToTime(value::timeValue(t)).Equal(t));

  // Neither the integer 5 nor the text 5 says which unit is meant, so both fail. Zero is the one
  // text accepted without a unit.
  EXPECT_FALSE(ToDurationE(Value::integer(5)).ok());
  EXPECT_FALSE(ToDurationE(str("5")).ok());
  EXPECT_EQ(ToDuration(str("0")).count(), 0);
  // Counts are in nanoseconds: 1h30m is 90 minutes, or 5400 seconds, times 10^9.
  EXPECT_EQ(ToDuration(str("1h30m")).count(), 90LL * 60 * 1000000000);
  EXPECT_EQ(ToDurationE(Value::integer(5)).status.error().message(),
            "Unable to Coerce 5 to Duration\n");
  EXPECT_EQ(ToDuration(str("-1.5h")).count(), -90LL * 60 * 1000000000);
  // The two escaped bytes are the UTF-8 form of the micro sign, so this is 2 microseconds, or 2000
  // ns.
  EXPECT_EQ(ToDuration(str("2\xc2\xb5s")).count(), 2000);
  EXPECT_EQ(ToDuration(Value::referenceToValue(Value::duration(7))).count(), 7);
  EXPECT_EQ(ToTimeE(Value()).status.error().message(), "Unable to Coerce <nil> to Time\n");
}

TEST(Times, EveryLayoutAndFieldRule) {
  // Midnight of that day, 1425686400, plus 9*3600 + 5*60 + 1 = 32701 seconds. The same wall clock
  // at +01:00 is an hour earlier in UTC, hence plus1.
  const int64_t at0905 = 1425719101;  // 2015-03-07 09:05:01 UTC
  const int64_t plus1 = at0905 - 3600;
  struct Row {
    const char* rule;
    const char* in;
    int64_t unix;
    int offset;
  };
  // Expected instants are derived from the two constants. Row 5 has no seconds field, so it falls
  // one second short of plus1. 30 February runs on to 2 March, five days before the 7th. The 1969
  // row lies before the epoch and is negative: 300 days back, less 9 hours 5 minutes.
  std::vector<Row> rows = {
      {"1 with offset", "2015-03-07T09:05:01+01:00", plus1, 3600},
      {"1 with Z", "2015-03-07T09:05:01Z", at0905, 0},
      {"2", "2015-03-07T09:05:01", at0905, 0},
      {"3", "Sat, 07 Mar 2015 09:05:01 +0100", plus1, 3600},
      {"5", "07 Mar 15 09:05 +0100", plus1 - 1, 3600},
      {"7 padded day", "Sat Mar  7 09:05:01 2015", at0905, 0},
      {"7 one-digit day", "Sat Mar 7 09:05:01 2015", at0905, 0},
      {"9", "Sat Mar 07 09:05:01 +0100 2015", plus1, 3600},
      {"10", "2015-03-07 09:05:01+01:00", plus1, 3600},
      {"11", "2015-03-07", 1425686400, 0},
      {"12", "07 Mar 2015", 1425686400, 0},
      {"13", "2015-03-07 09:05:01 +01:00", plus1, 3600},
      {"14", "2015-03-07 09:05:01 -0700", at0905 + 7 * 3600, -7 * 3600},
      {"day beyond the month rolls over", "2015-02-30", 1425686400 - 5 * 86400, 0},
      {"one-digit hour", "2015-03-07T9:05:01", at0905, 0},
      {"two-digit year 69 is 1969", "07 Mar 69 09:05 UTC", -25887300, 0},
      {"names in any case, weekday need not agree", "mon, 07 MAR 2015 09:05:01 UTC", at0905, 0},
      {"GMT with hours", "Sat, 07 Mar 2015 09:05:01 GMT+3", at0905 - 3 * 3600, 3 * 3600},
  };
  for (const auto& r : rows) {
    auto c = ToTimeE(str(r.in));
    // A fatal check, so the first text that does not parse ends the whole test and later rows are
    // not tried.
    ASSERT_TRUE(c.ok()) << r.rule << ": " << c.status.error().message();
    EXPECT_EQ(c.value.Unix(), r.unix) << r.rule;
    // The offset is checked besides the instant, because two times can be the same instant and
    // still carry different zones.
    EXPECT_EQ(c.value.Zone().offset, r.offset) << r.rule;
  }
  auto frac = ToTimeE(str("2015-03-07T09:05:01.25Z"));
  ASSERT_TRUE(frac.ok());
  EXPECT_EQ(frac.value.Nanosecond(), 250000000);

  // A zone abbreviation that the local zone does not use: that name at offset 0.
  int localOffset = 0;
  // The expectation holds only where the local zone does not know CET. On a machine that does, the
  // name would take its real offset, so the block is skipped.
  if (!gotime::Local()->LookupName("CET", at0905, &localOffset)) {
    for (const char* in : {"Sat, 07 Mar 2015 09:05:01 CET", "Sat Mar  7 09:05:01 CET 2015"}) {
      auto c = ToTimeE(str(in));
      ASSERT_TRUE(c.ok()) << in;
      EXPECT_EQ(c.value.String(), "2015-03-07 09:05:01 +0000 CET") << in;
    }
  }
  // Fields outside their own range are refused: day 32, month 13, minute 60. This differs from 30
  // February above, where the day is within 31 and merely too large for its month.
  for (const char* bad : {"2015-03-32", "2015-13-01", "07 Mar 2015 25:00", "2015-03-07T09:60:00"}) {
    auto c = ToTimeE(str(bad));
    EXPECT_FALSE(c.ok()) << bad;
    EXPECT_TRUE(c.value.IsZero()) << bad;
  }
}

}  // namespace
}  // namespace vorn::coerce
