/*
 * Checks the template functions for comparing, searching, slicing and combining values against
 * fixed expectations. Several tests walk a table of rows in one loop and print the row's rule or
 * input on failure, so a new case needs a row and no new code. Where a result goes through
 * describe, it becomes text made of its type and contents, or "error: " and the message, which
 * pins down result types and error wording too. The last test reaches the functions through the
 * map filled by addComparisonFunctions and passes boxed arguments. Tests share no state, so their
 * order does not matter.
 */
#include "tpl/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gofmt/gofmt.h"
#include "tpl/test_values.h"
#include "value/timeval.h"

namespace vorn::tpl {
namespace {

using value::Value;
using namespace testvalues;

// Holds the same characters as a plain string but has another type, which is what the rows mixing
// S and H depend on.
Value H(std::string s) { return Value::html(std::move(s)); }
// Elements come back from index as boxes, so this helper is also the way to get a boxed value in
// these tests.
Value anyOf(std::vector<Value> items) { return Value::anyList(std::move(items)); }
// A box of any with nothing inside differs from an absent Value(): indirect reports nil for the
// box but not for the absent value.
Value emptyBox() { return Value::box(value::anyType(), Value()); }
Value at(gotime::Time t) { return value::timeValue(t); }

// One isNil flag is reused for all calls here, so each check has to follow its own call before the
// next one overwrites the flag.
TEST(Indirect, FollowsReferencesAndOpensAnyBoxes) {
  // Starts as true so that the first EXPECT_FALSE proves that indirect clears the flag itself.
  bool isNil = true;
  Value boxed = anyOf({S("x")}).index(0);
  EXPECT_TRUE(boxed.isBox());
  EXPECT_TRUE(tpl::indirect(boxed, isNil).isPlainString());
  EXPECT_FALSE(isNil);

  Value ref = Value::referenceToValue(I(7));
  EXPECT_EQ(tpl::indirect(ref, isNil).intValue(), 7);

  tpl::indirect(emptyBox(), isNil);
  EXPECT_TRUE(isNil);
  // This reference has a known target type, int, but no target. The type alone does not keep it
  // from counting as nil.
  tpl::indirect(Value::reference(value::refTo(value::intType()), nullptr), isNil);
  EXPECT_TRUE(isNil);

  // A box of an abstract type with operations stays closed.
  const value::Type* stringer = value::abstractType("fmt.Stringer", {"String"});
  Value closed = tpl::indirect(Value::box(stringer, Value::duration(5)), isNil);
  EXPECT_TRUE(closed.isBox());
  EXPECT_FALSE(isNil);

  // An absent value comes back absent and is not reported as nil, so callers have to test for the
  // two states separately.
  Value absent = tpl::indirect(Value(), isNil);
  EXPECT_TRUE(absent.absent());
  EXPECT_FALSE(isNil);
}

// Width is ignored within one kind of number, so int8 5 equals int 5, but kinds are not mixed: 1
// as int differs from 1.0 and from unsigned 1. Text types are kept apart in the same way.
TEST(Comparison, EqualityNormalisesNumbersButKeepsTypes) {
  struct Row {
    const char* rule;
    Value a, b;
    bool eq;
  };
  std::vector<Row> rows = {
      {"int and int64 by value", I(1), I64(1), true},
      {"int8 and int by value", Value::signedOf(value::int8Type(), 5), I(5), true},
      {"signed never equals float", I(1), F(1.0), false},
      {"signed never equals unsigned", I(1), U(1), false},
      {"float32 and float64 by value", Value::floatOf(value::float32Type(), 0.5), F(0.5), true},
      {"two absent values", Value(), Value(), true},
      {"absent and empty string", Value(), S(""), false},
      {"string and trusted html", S("<b>"), H("<b>"), false},
      {"same strings", S("a"), S("a"), true},
      {"string and number", S("1"), I(1), false},
      {"lists of any with the same texts", anyOf({S("a"), S("b")}), anyOf({S("a"), S("b")}), true},
      {"NaN equals nothing", F(NAN), F(NAN), false},
      {"booleans", Value::boolean(true), Value::boolean(true), true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Eq(r.a, r.b), r.eq) << r.rule;
    // Ne must be the exact opposite of Eq on each row. For NaN against NaN that means Eq is false
    // and Ne is true.
    EXPECT_EQ(Ne(r.a, r.b), !r.eq) << r.rule;
  }
}

// Unlike equality, ordering crosses types, because compareGetFloat turns both operands into
// numbers first. A list of four against 3 becomes 4 against 3, and kinds without a number of their
// own, such as booleans and references, become 0.
TEST(Comparison, OrderingReadsNumbersLengthsTextsAndTimes) {
  // t0 and t0late differ only in nanoseconds within second 1000, while t1 is one full second
  // later. The pair shows that fractions of a second are dropped.
  gotime::Time t0 = gotime::Unix(1000, 100);
  gotime::Time t0late = gotime::Unix(1000, 900000000);
  gotime::Time t1 = gotime::Unix(1001, 0);
  // Both flags false means that the operands rank as equal or that one of them is NaN.
  struct Row {
    const char* rule;
    Value a, b;
    bool lt, gt;
  };
  // Two texts compare as numbers only if both can be read as such: "10" is above "9", although by
  // bytes it would be below. In the last row "a" is no number, so bytes decide and '1' sorts
  // before 'a'.
  std::vector<Row> rows = {
      {"unsigned 5 > 3", U(5), I(3), false, true},
      {"absent counts as 0", Value(), I(1), true, false},
      {"boolean counts as 0", Value::boolean(true), I(1), true, false},
      {"numeric texts by number", S("10"), S("9"), false, true},
      {"texts by bytes", S("apple"), S("banana"), true, false},
      {"non-numeric text against number is 0", S("apple"), I(5), true, false},
      {"list length", ints({1, 2, 3, 4}), I(3), false, true},
      {"map length", Value::anyMap(), I(1), true, false},
      {"time by Unix seconds", at(t0), at(t1), true, false},
      {"same second is neither", at(t0), at(t0late), false, false},
      {"NaN compares false", F(NAN), I(1), false, false},
      {"reference counts as 0", Value::referenceToValue(I(9)), I(1), true, false},
      {"float and int", F(2.5), I(2), false, true},
      {"infinity text", S("-inf"), I(0), true, false},
      {"huge text reads as infinity but is text", S("1e400"), S("a"), true, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Lt(r.a, r.b), r.lt) << r.rule;
    EXPECT_EQ(Gt(r.a, r.b), r.gt) << r.rule;
    // NaN has to be split off here, since Lt and Gt are both false for it and the rule that Le is
    // the opposite of Gt would wrongly expect true.
    auto [left, right] = compareGetFloat(r.a, r.b);
    if (std::isnan(left) || std::isnan(right)) {
      EXPECT_FALSE(Le(r.a, r.b) || Ge(r.a, r.b)) << r.rule;
      continue;
    }
    EXPECT_EQ(Le(r.a, r.b), !r.gt) << r.rule << " (le)";
    EXPECT_EQ(Ge(r.a, r.b), !r.lt) << r.rule << " (ge)";
  }
  EXPECT_TRUE(Ge(S("same"), S("same")));
  // Texts ordered by bytes are handed back as a made-up pair in which the greater side gets 1 and
  // the lesser 0, so the numeric comparison that follows needs no case for text.
  EXPECT_EQ(compareGetFloat(S("b"), S("a")), std::make_pair(1.0, 0.0));
}

// Arguments alternate between key and value. No arguments give an empty map, a repeated key keeps
// its last value (a:1 then a:2 leaves a:2), and a key must be a plain string, so even html text is
// refused.
TEST(Dictionary, PairsKeysAndErrors) {
  Value none[] = {};
  EXPECT_EQ(describe(Dictionary(std::span<const Value>(none, 0))), "map[string]interface {}:map[]");
  Value twice[] = {S("a"), I(1), S("a"), I(2)};
  EXPECT_EQ(describe(Dictionary(twice)), "map[string]interface {}:map[a:2]");
  Value odd[] = {S("a"), I(1), S("b")};
  EXPECT_EQ(describe(Dictionary(odd)), "error: invalid dict call");
  Value trusted[] = {H("a"), I(1)};
  EXPECT_EQ(describe(Dictionary(trusted)), "error: dict keys must be strings");
  Value numberKey[] = {I(1), I(1)};
  EXPECT_EQ(describe(Dictionary(numberKey)), "error: dict keys must be strings");
  // Values are kept as they are, absent ones included.
  Value absentValue[] = {S("k"), Value()};
  auto m = Dictionary(absentValue);
  ASSERT_TRUE(m.ok());
  // The absent value is stored under its key and read back as an empty box.
  EXPECT_TRUE(m.value().lookup("k").boxEmpty());
}

// In opens the boxes of a list of any but does not follow a reference to the collection. An
// unsigned 3 is not found even in a list of unsigned 3, which differs from the way Eq treats equal
// types.
TEST(In, MembershipFollowsTypeIdentity) {
  // Placed ahead of the matching 4 in its row, to show that the search passes over nil elements
  // and goes on.
  Value nullRef = Value::reference(value::refTo(value::intType()), nullptr);
  struct Row {
    const char* rule;
    Value collection, v;
    bool in;
  };
  std::vector<Row> rows = {
      {"boxes of any are opened", anyOf({I(1), I(2), I(3)}), I(2), true},
      {"int64 from data against an int literal", anyOf({I64(2)}), I(2), true},
      {"floats by value", anyOf({F(1.5)}), F(1.5), true},
      {"float against int", anyOf({F(2)}), I(2), false},
      {"trusted html against strings", Value::stringList({"a"}), H("a"), false},
      {"plain string against strings", Value::stringList({"a", "b"}), S("b"), true},
      {"empty boxes and null references are skipped", anyOf({Value(), nullRef, I(4)}), I(4), true},
      {"absent matches nothing", anyOf({Value(), I(4)}), Value(), false},
      {"unsigned never matches", Value::list(value::listOf(value::uint64Type()), {U(3)}), U(3),
       false},
      {"substring", S("hello world"), S("wor"), true},
      {"empty string is in every text", S("abc"), S(""), true},
      {"text and integer", S("a1"), I(1), false},
      {"text of another type", H("abc"), S("b"), false},
      {"a map is no collection", Value::anyMap({{S("a"), I(1)}}), S("a"), false},
      {"a reference to a list is not followed", Value::referenceToValue(ints({1})), I(1), false},
      {"absent collection", Value(), I(1), false},
  };
  for (const auto& r : rows) EXPECT_EQ(In(r.collection, r.v), r.in) << r.rule;
}

// The arguments are a start and an end position, counted in characters: 1 and 2 on "äöü" give "ö".
// A start equal to the length is an error, so even 0 fails on an empty text.
TEST(Slicestr, CharactersAndBounds) {
  struct Row {
    Value text;
    std::vector<Value> args;
    std::string want;
  };
  // An invalid byte comes out as U+FFFD, the bytes EF BF BD, with or without bounds. The literals
  // are split after \xff because a hex escape takes in all hex digits that follow, and 'b' is one.
  std::vector<Row> rows = {
      {S("abcdef"), {I(3)}, "string:def"},
      {S("abcdef"), {I(0), I(3)}, "string:abc"},
      {S("abcdef"), {}, "string:abcdef"},
      {S("abcdef"), {I(6)}, "error: slice bounds out of range"},
      {S("abcdef"), {I(0), I(7)}, "error: slice bounds out of range"},
      {S("abcdef"), {I(3), I(1)}, "error: slice bounds out of range"},
      {S("abcdef"), {I(-1)}, "error: slice bounds out of range"},
      {S("abcdef"), {I(1), I(2), I(3)}, "error: too many arguments"},
      {S("abcdef"), {S("x")}, "error: start argument must be integer"},
      {S("abcdef"), {I(1), S("x")}, "error: end argument must be integer"},
      {S(""), {I(0)}, "error: slice bounds out of range"},
      {S("äöü"), {I(1), I(2)}, "string:ö"},
      {H("<b>x"), {I(1)}, "string:b>x"},
      {I(12345), {I(2)}, "string:345"},
      {S("a\xff"
         "b"),
       {I(1), I(2)},
       "string:\xEF\xBF\xBD"},
      {S("a\xff"
         "b"),
       {},
       "string:a\xEF\xBF\xBD"
       "b"},
      {Value::boolean(true), {I(0)}, "error: Unable to Coerce true to string"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(describe(Slicestr(r.text, r.args)), r.want) << gofmt::Sprint(r.text);
  }
}

// Arguments are a start and a length. A negative start with a positive length names the last
// character of the window: in "abcdef" -3 is 'd', so length 2 gives "cd". A negative length
// instead cuts characters off the end, so 1 and -2 give "bcd".
TEST(Substr, WindowsFromEitherEnd) {
  struct Row {
    Value text;
    std::vector<Value> args;
    std::string want;
  };
  // A start equal to the length gives an empty string here, where Slicestr fails. Positions count
  // characters but the bounds message counts bytes: "äöü" has three characters, refuses start 4
  // and reports 6 bytes.
  std::vector<Row> rows = {
      {S("abcdef"), {I(1), I(3)}, "string:bcd"},
      {S("abcdef"), {I(2)}, "string:cdef"},
      {S("abcdef"), {I(-1)}, "string:abcdef"},
      {S("abcdef"), {I(-3), I(2)}, "string:cd"},
      {S("abcdef"), {I(1), I(-2)}, "string:bcd"},
      {S("abcdef"), {I(-3), I(-1)}, "string:de"},
      {S("abcdef"), {I(-10)}, "string:abcdef"},
      {S("abcdef"), {I(-3)}, "string:abcd"},  // clamped to the first character
      {S("abcdef"), {I(0), I(100)}, "string:abcdef"},
      {S("abcdef"), {I(6)}, "string:"},
      {S("abcdef"), {I(7)}, "error: start position out of bounds for 6-byte string"},
      {S("abcdef"),
       {I(4), I(-3)},
       "error: calculated start position greater than end position: 4 > 3"},
      {S("abcdef"), {}, "error: too less arguments"},
      {S("abcdef"), {I(1), I(2), I(3)}, "error: too many arguments"},
      {S("abcdef"), {S("x")}, "error: start argument must be integer"},
      {S("abcdef"), {I(1), S("x")}, "error: length argument must be integer"},
      {S("abcdef"),
       {Value::int64(4294967297LL)},
       "error: integer 4294967297 is out of the range of int"},
      {S("äöü"), {I(1), I(1)}, "string:ö"},
      {S("äöü"), {I(4)}, "error: start position out of bounds for 6-byte string"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(describe(Substr(r.text, r.args)), r.want)
        << gofmt::Sprint(r.text) << " " << r.args.size();
  }
}

// describe prints a list holding one empty string and an empty list both as [], so the lengths are
// checked separately.
TEST(Split, SeparatorsAndCharacters) {
  EXPECT_EQ(describe(Split(S("a,b,,c"), ",")), "[]string:[a b  c]");
  EXPECT_EQ(Split(S("a,b,,c"), ",").value().len(), 4u);
  EXPECT_EQ(describe(Split(S(""), ",")), "[]string:[]");
  EXPECT_EQ(Split(S(""), ",").value().len(), 1u);
  EXPECT_EQ(describe(Split(S("abc"), "")), "[]string:[a b c]");
  // An empty separator splits into characters and an empty text has none, which leaves zero items.
  // With "," the same text gives one empty item.
  EXPECT_EQ(Split(S(""), "").value().len(), 0u);
  EXPECT_EQ(describe(Split(S("xéy"), "")), "[]string:[x é y]");
  EXPECT_EQ(Split(S("a\xff"), "").value().index(1).str(), "\xEF\xBF\xBD");
  EXPECT_EQ(describe(Split(S("a::b"), "::")), "[]string:[a b]");
  EXPECT_EQ(describe(Split(Value::boolean(false), ",")), "error: Unable to Coerce false to string");
}

// The first list sets the order and the element type, and duplicates are dropped: a b a c against
// c a a gives a c. If either side is absent the result is an empty list of any, not an error.
TEST(Intersect, CommonValuesOnceInFirstListOrder) {
  struct Row {
    const char* rule;
    Value l1, l2;
    std::string want;
  };
  std::vector<Row> rows = {
      {"strings", Value::stringList({"a", "b", "a", "c"}), Value::stringList({"c", "a", "a"}),
       "[]string:[a c]"},
      {"absent second", ints({1}), Value(), "[]interface {}:[]"},
      {"absent first", Value(), ints({1}), "[]interface {}:[]"},
      {"lists of any hold boxes, which match nothing", anyOf({I(1)}), anyOf({I(1)}),
       "[]interface {}:[]"},
      {"ints", ints({3, 1, 2}), ints({2, 3}), "[]int:[3 2]"},
      {"int64 candidates join as int", ints({1, 2}),
       Value::list(value::listOf(value::int64Type()), {I64(2)}), "[]int:[2]"},
      {"trusted texts do not match strings", Value::stringList({"a"}),
       Value::list(value::listOf(value::htmlType()), {H("a")}), "[]string:[]"},
      {"map second", ints({1}), Value::anyMap(),
       "error: can't iterate over map[string]interface {}"},
      {"text first", S("abc"), ints({1}), "error: can't iterate over string"},
      {"reference is not followed", Value::referenceToValue(ints({1})), ints({1}),
       "error: can't iterate over *[]int"},
  };
  for (const auto& r : rows) EXPECT_EQ(describe(Intersect(r.l1, r.l2)), r.want) << r.rule;
  // describe shows the list type only, so this looks at the element itself: the match with an
  // int64 must still be an int.
  EXPECT_EQ(Intersect(ints({1, 2}), Value::list(value::listOf(value::int64Type()), {I64(2)}))
                .value()
                .index(0)
                .type(),
            value::intType());
}

// First and Last accept a count above the length and return what there is, as 10 of 3 shows for
// First. After skips that many items and reports an error when nothing remains.
TEST(FirstLastAfter, SelectionsAndErrors) {
  Value list = ints({1, 2, 3});
  // An array input must come back as a list, since the length is part of an array's type and a
  // selection can be shorter.
  Value array = Value::list(value::arrayOf(value::intType(), 3), {I(1), I(2), I(3)});
  using Op = base::Result<Value> (*)(const Value&, const Value&);
  // Holding the function as a pointer lets one table and one loop serve First, Last and After.
  struct Row {
    const char* rule;
    Op op;
    Value count, seq;
    std::string want;
  };
  // Text is cut by bytes here: two bytes of "héllo" are 'h' and the first half of 'é'. The counts
  // 4294967297 and -4294967295 would both become 1 if cut to 32 bits and then pass as valid, so
  // they must give a range error.
  std::vector<Row> rows = {
      {"first more than there are", First, I(10), list, "[]int:[1 2 3]"},
      {"last two", Last, I(2), list, "[]int:[2 3]"},
      {"after one", After, I(1), list, "[]int:[2 3]"},
      {"after the length", After, I(3), list, "error: no items left"},
      {"count 0", First, I(0), list,
       "error: can't return negative/empty count of items from sequence"},
      {"count 0 for after", After, I(0), list,
       "error: can't return negative/empty count of items from sequence"},
      {"count not an integer", First, S("x"), list, "error: Unable to Coerce \"x\" to int"},
      {"count as text", First, S("2"), list, "[]int:[1 2]"},
      {"absent sequence", Last, I(1), Value(), "error: both limit and seq must be provided"},
      {"absent count", After, Value(), list, "error: both limit and seq must be provided"},
      {"reference followed", First, I(1), Value::referenceToValue(list), "[]int:[1]"},
      {"null reference", First, I(1), Value::reference(value::refTo(value::intType()), nullptr),
       "error: can't iterate over a nil value"},
      {"map", First, I(1), Value::anyMap(), "error: can't iterate over map[string]interface {}"},
      {"array gives a list", Last, I(1), array, "[]int:[3]"},
      {"text by bytes", First, I(2), S("héllo"), "string:h\xC3"},
      {"trusted text keeps its type", Last, I(2), H("<br>"), "template.HTML:r>"},
      {"list of any keeps its type", First, I(1), anyOf({S("a"), I(1)}), "[]interface {}:[a]"},
      {"empty box", First, I(1), emptyBox(), "error: can't iterate over a nil value"},
      {"a 64-bit count is not cut to 32 bits", First, Value::int64(4294967297LL), list,
       "error: integer 4294967297 is out of the range of int"},
      {"nor a negative one", Last, Value::int64(-4294967295LL), list,
       "error: integer -4294967295 is out of the range of int"},
      {"a 64-bit count in range", After, Value::int64(2), list, "[]int:[3]"},
  };
  for (const auto& r : rows) EXPECT_EQ(describe(r.op(r.count, r.seq)), r.want) << r.rule;
}

// Calls through the map go by way of funcData()->call, so this covers the registered names and the
// handling of boxed arguments, which direct calls to In or Dictionary leave out.
TEST(FunctionValues, BoxesOpenForAnyParameters) {
  std::map<std::string, Value> funcs;
  addComparisonFunctions(funcs);
  for (const char* name : {"eq", "ne", "gt", "ge", "lt", "le", "dict", "in", "slicestr", "substr",
                           "split", "intersect", "first", "last", "after"}) {
    EXPECT_TRUE(funcs.count(name)) << name;
  }
  // An element of a list of any arrives boxed when apply passes it on.
  Value boxed = anyOf({I(2)}).index(0);
  Value args[] = {ints({1, 2}), boxed};
  auto r = funcs["in"].funcData()->call(args);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().boolValue());
  // The key is a boxed string. Dict keys must be strings, so the call succeeds only if the box is
  // opened on the way.
  Value dictArgs[] = {anyOf({S("k")}).index(0), I(1)};
  EXPECT_EQ(describe(funcs["dict"].funcData()->call(dictArgs)), "map[string]interface {}:map[k:1]");
}

}  // namespace
}  // namespace vorn::tpl
