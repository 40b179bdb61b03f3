/*
 * Checks the value conversions, partly with tables and partly with single expectations. Each table
 * row goes through one of the forms ending in E, and both the value and the success flag are
 * compared, so a failing row also fixes the value handed back with the error. The row's `rule`
 * text is printed on a mismatch to show which case broke. The tests share only the `str` helper
 * and no state, so they can run in any order.
 */
#include "coerce/coerce.h"

#include <gtest/gtest.h>

#include "value/record.h"
#include "value/timeval.h"

namespace coerce {
namespace {

using value::Value;

Value str(const char* s) { return Value::string(s); }

TEST(ToInt, Cases) {
  struct Row {
    const char* rule;
    Value in;
    int32_t out;
    bool ok;
  };
  // The text rows follow the prefix: "0x1F" is 16 + 15 = 31 and "010" is 8, while "08" fails
  // because 8 is no octal digit. 2147483648 is 2^31, one more than an int32 can hold.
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
  };
  for (const auto& r : rows) {
    auto c = ToIntE(r.in);
    EXPECT_EQ(c.value, r.out) << r.rule;
    EXPECT_EQ(c.ok(), r.ok) << r.rule;
    // Only failing rows have a message to look at; the shared head of the text is enough here.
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
  // The parser's own message is expected unchanged, without the "Unable to Coerce" head.
  EXPECT_EQ(ToBoolE(str("yes")).status.error().message(),
            "strconv.ParseBool: parsing \"yes\": invalid syntax");
}

TEST(ToString, Cases) {
  struct Row {
    const char* rule;
    Value in;
    std::string out;
    bool ok;
  };
  // The float rows want the shortest digits that read back to the same double, never in exponent
  // form. The duration is in nanoseconds: 5400 seconds are 1h30m0s.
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
  };
  for (const auto& r : rows) {
    auto c = ToStringE(r.in);
    EXPECT_EQ(c.value, r.out) << r.rule;
    EXPECT_EQ(c.ok(), r.ok) << r.rule;
  }
  EXPECT_EQ(ToStringE(Value::int64(1)).status.error().message(), "Unable to Coerce 1 to string");
}

// An absent value is an error here, unlike in the int and bool tables, where it converts to 0 and
// false.
TEST(ToFloat64, AbsentFailsWithNil) {
  auto c = ToFloat64E(Value());
  EXPECT_EQ(c.value, 0);
  EXPECT_EQ(c.status.error().message(), "Unable to Coerce <nil> to float");
  EXPECT_EQ(ToFloat64(str("1.5e2")), 150);
  EXPECT_EQ(ToFloat64(Value::integer(3)), 3);
}

TEST(Slices, Cases) {
  // A tab followed by two blanks counts as one separator, so no empty words appear.
  auto words = ToStrings(str("a\t  b"));
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ToStrings(Value::integer(5)), (std::vector<std::string>{"5"}));
  EXPECT_TRUE(ToStrings(Value::boolean(true)).empty());
  EXPECT_FALSE(ToStringSliceE(Value::boolean(true)).ok());
  Value same = Value::stringList({"x"});
  // A list that already has the right type comes back as the same object, so changes made through
  // the result reach the caller's list.
  EXPECT_EQ(ToStringSlice(same).identity(), same.identity());

  auto ints = ToIntSliceE(Value::stringList({"1", "2", "3"}));
  ASSERT_TRUE(ints.ok());
  EXPECT_EQ(ints.value.len(), 3u);
  EXPECT_EQ(ints.value.index(2).intValue(), 3);
  // One bad element empties the whole result; the "1" that converted before it is not kept.
  auto bad = ToIntSliceE(Value::stringList({"1", "x"}));
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.value.len(), 0u);

  EXPECT_FALSE(ToSliceE(Value()).ok());
  EXPECT_EQ(ToSliceE(Value::anyList({str("a")})).value.len(), 1u);
}

TEST(Maps, Cases) {
  // The integer 1 and the text "1" are different keys here, but both become "1". Which of the two
  // values survives is not checked.
  Value m = Value::map(value::mapOf(value::anyType(), value::anyType()));
  m.set(Value::integer(1), str("int key"));
  m.set(str("1"), str("text key"));
  Value sm = ToStringMap(m);
  EXPECT_EQ(sm.len(), 1u);  // keys that convert to the same text collapse

  Value own = Value::anyMap();
  own.set("a", Value::int64(1));
  Value got = ToStringMap(own);
  got.set("b", Value::int64(2));
  EXPECT_EQ(own.len(), 2u);  // the caller's own object comes back

  auto strs = ToStringMapStringStd(own);
  EXPECT_EQ(strs.at("a"), "");  // int64 does not convert to text
  EXPECT_FALSE(ToStringMapE(Value()).ok());

  // With keys of any type, a text value is split at blanks, so "a b" gives two elements.
  Value anyText = Value::map(value::mapOf(value::anyType(), value::stringType()));
  anyText.set(str("k"), str("a b"));
  Value split = ToStringMapStringSlice(anyText);
  EXPECT_EQ(split.lookup("k").len(), 2u);
}

TEST(Times, DatesAndDurations) {
  auto d = ToTimeE(str("2015-03-07"));
  ASSERT_TRUE(d.ok());
  // Midnight UTC: 16501 days after the epoch, times 86400 seconds.
  EXPECT_EQ(d.value.Unix(), 1425686400);
  auto cet = ToTimeE(str("07 Mar 15 09:05 CET"));
  ASSERT_TRUE(cet.ok());
  // The hour stays as written; the zone name does not shift it.
  EXPECT_EQ(cet.value.Hour(), 9);
  // The month and day need two digits, so this text fits no layout. The message ends in a newline.
  auto bad = ToTimeE(str("2015-3-7"));
  EXPECT_TRUE(bad.value.IsZero());
  EXPECT_EQ(bad.status.error().message(),
            "Could not parse Date/Time format: Unable to parse date: 2015-3-7\n");
  EXPECT_EQ(ToTimeE(Value::integer(1)).status.error().message(), "Unable to Coerce 1 to Time\n");
  gotime::Time t = gotime::Date(2015, 1, 2, 3, 4, 5, 0, gotime::UTC());
  EXPECT_TRUE(ToTime(value::timeValue(t)).Equal(t));

  // A number without a unit is refused, both as an integer and as text; "0" is the one exception
  // tested.
  EXPECT_FALSE(ToDurationE(Value::integer(5)).ok());
  EXPECT_FALSE(ToDurationE(str("5")).ok());
  EXPECT_EQ(ToDuration(str("0")).count(), 0);
  EXPECT_EQ(ToDuration(str("1h30m")).count(), 90LL * 60 * 1000000000);
}

}  // namespace
}  // namespace coerce
