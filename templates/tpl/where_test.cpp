/*
 * Checks list filtering by condition, from a single comparison up to the registered template
 * function. registerPage() describes the Page record to the value layer; page() and pageList()
 * call it before they use that record, and pages() builds the three-page list most key-path rows
 * share. Filter results pass through titles(), which folds the list type, the kept elements in
 * order, or the error text into one string. The comparison table folds its outcomes in the same
 * way, so a new case in either table is one more row.
 */
#include "tpl/where.h"

#include <gtest/gtest.h>

#include "gofmt/gofmt.h"
#include "tpl/test_values.h"
#include "value/timeval.h"

namespace vorn::tpl {
namespace {

using value::Value;
using namespace testvalues;

// The element type is string rather than any, and that decides `in`: "A" is found in a list of
// strings holding it but not in a list of any holding it.
Value strings(std::vector<std::string> xs) { return Value::stringList(xs); }

// The element record of the filter tests. It is registered by hand below, so a member added here
// stays unknown to key paths until the builder names it too.
struct Page {
  std::string section;
  std::string title;
  // page() leaves this empty: the row that names it expects an error about the name, so the value
  // plays no part.
  std::string secret;
  // Held as a plain Value, so the map type that key paths see comes from the dynamic field
  // registration.
  Value params;
  gotime::Time date;
};

// Can be called any number of times. It has to run before the record type is used, which is why
// the helpers below start with it.
void registerPage() {
  // A local static is initialised once per process, so the builder runs a single time however many
  // tests ask for the record.
  static bool done = [] {
    // Asks for the time type ahead of the builder, which takes a field of that type; the result
    // itself is not needed.
    value::Traits<gotime::Time>::type();
    // The names are part of the tests. "secret" and "hidden" start with a lower-case letter and
    // are refused as unexported, "Count" is refused because it takes an argument, and "Fail"
    // supplies an error of its own to be wrapped.
    value::RecordBuilder<Page>("wheretest.Page")
        .field("Section", &Page::section)
        .field("Title", &Page::title)
        .field("secret", &Page::secret)
        .dynamicField("Params", value::mapOf(value::stringType(), value::anyType()),
                      [](const Page& p) { return p.params; })
        .field("Date", &Page::date)
        .method("Permalink", [](const Page& p) { return "/" + p.section + "/" + p.title + "/"; })
        .method("Fail",
                [](const Page&) -> base::Result<std::string> { return base::Error("boom"); })
        .method("Count", [](const Page&, int32_t n) { return n; })
        .method("hidden", [](const Page&) { return true; });
    return true;
  }();
  (void)done;
}

Value page(std::string section, std::string title, Value params, int64_t unix = 0) {
  registerPage();
  auto p = std::make_shared<Page>();
  p->section = std::move(section);
  p->title = std::move(title);
  p->params = std::move(params);
  p->date = gotime::Unix(unix, 0);
  return value::refOf<Page>(p);
}

// The type shown as []*wheretest.Page in expected strings. It also types empty lists, which have
// no element to take a type from.
const value::Type* pageList() {
  registerPage();
  return value::listOf(value::refTo(value::recordType<Page>()));
}

// The rows depend on these exact values. Page C has no parameters, so Params.color is absent there
// and exercises the nil rules. Ratings are int64, so the int literal 1 matches none of them, while
// an int64 3 with ">=" keeps A (4) and drops B (2) and C (absent). Dates are 100, 200 and 300
// seconds, so "later than 150" keeps B and C.
Value pages() {
  return Value::list(
      pageList(),
      {page("posts", "A",
            Value::anyMap({{S("color"), S("red")},
                           {S("rating"), I64(4)},
                           {S("tags"), Value::anyList({S("go"), S("c")})}}),
            100),
       page("news", "B", Value::anyMap({{S("color"), S("blue")}, {S("rating"), I64(2)}}), 200),
       page("posts", "C", Value::anyMap(), 300)});
}

// The titles of the kept pages, or "error: text".
std::string titles(const base::Result<Value>& r) {
  // Failures return early with a prefix that no list type name has, so a row expecting an error
  // cannot pass on a list.
  if (!r.ok()) return "error: " + r.error().message();
  // The type name goes first so that each row also checks the type of the result. A filter that
  // keeps nothing leaves just the type and the colon.
  std::string out = r.value().typeName() + ":";
  for (size_t i = 0; i < r.value().len(); ++i) {
    Value e = r.value().index(i);
    // The step function under test also reads the titles. Elements without a Title, such as plain
    // strings, give an error here and are printed instead, which is how the array row comes to
    // read "[]string:a,b".
    auto t = evaluateSubElem(e, "Title");
    out += t.ok() ? std::string(t.value().str()) : gofmt::Sprint(e);
    out += i + 1 < r.value().len() ? "," : "";
  }
  return out;
}

// Each row is one whole filter call: collection, key, the remaining arguments, and the text
// titles() must give. Rows with one argument leave the operator out; rows with two put it before
// the match value.
TEST(Where, KeyPathsOperatorsAndShapes) {
  Value ps = pages();
  struct Row {
    // Printed when the row fails, so it should state the rule rather than the data.
    const char* rule;
    Value seq;
    Value key;
    std::vector<Value> args;
    std::string want;
  };
  // Some rows need care. U+0130 must lower-case to the single letter i to give "in"; the full
  // Unicode mapping adds a combining dot and would not. The 1 passed with Count is the match
  // value, not an argument for the method. The empty key yields one empty name, hence the two
  // blanks in its message. In the array row the key 0 is not a text and finds nothing in a string,
  // so each element reads as nil, matches the nil argument and is kept, and the result is a list,
  // not an array.
  std::vector<Row> rows = {
      {"one argument is equality", ps, S("Section"), {S("posts")}, "[]*wheretest.Page:A,C"},
      {"operator is trimmed and lower-cased",
       ps,
       S("Section"),
       {S("  EQ "), S("posts")},
       "[]*wheretest.Page:A,C"},
      {"Unicode blanks around the operator are trimmed",
       ps,
       S("Section"),
       {S("\u00a0\u3000Not In\u2003"), S("posts")},
       "[]*wheretest.Page:B"},
      {"operator lower-cased by Unicode case mapping",
       ps,
       S("Section"),
       {S("\u0130N"), S("posts,news")},
       "[]*wheretest.Page:A,B,C"},
      {"blank operator acts as none",
       ps,
       S("Section"),
       {S("  "), S("news")},
       "[]*wheretest.Page:B"},
      {"not equal", ps, S("Section"), {S("<>"), S("posts")}, "[]*wheretest.Page:B"},
      {"leading dot", ps, S(".Section"), {S("news")}, "[]*wheretest.Page:B"},
      {"trailing dot", ps, S("Section."), {S("news")}, "[]*wheretest.Page:B"},
      {"field that is a map", ps, S("Params.color"), {S("red")}, "[]*wheretest.Page:A"},
      {"method", ps, S("Permalink"), {S("/news/B/")}, "[]*wheretest.Page:B"},
      {"missing entry is nil", ps, S("Params.color"), {Value()}, "[]*wheretest.Page:C"},
      {"missing entry against a value with !=",
       ps,
       S("Params.color"),
       {S("!="), S("red")},
       "[]*wheretest.Page:B,C"},
      {"missing entry never greater",
       ps,
       S("Params.color"),
       {S(">"), S("")},
       "[]*wheretest.Page:A,B"},
      {"unknown operator on a nil side only does not match",
       ps,
       S("Params.color"),
       {S("like"), Value()},
       "[]*wheretest.Page:"},
      {"int64 from data against an int literal never matches",
       ps,
       S("Params.rating"),
       {S(">="), I(1)},
       "[]*wheretest.Page:"},
      {"int64 against int64", ps, S("Params.rating"), {S(">="), I64(3)}, "[]*wheretest.Page:A"},
      {"time by Unix seconds",
       ps,
       S("Date"),
       {S(">"), value::timeValue(gotime::Unix(150, 0))},
       "[]*wheretest.Page:B,C"},
      {"in a string of the same type",
       ps,
       S("Section"),
       {S("in"), S("posts,news")},
       "[]*wheretest.Page:A,B,C"},
      {"in a list of strings",
       ps,
       S("Title"),
       {S("in"), strings({"C", "A"})},
       "[]*wheretest.Page:A,C"},
      {"in a list of any is false",
       ps,
       S("Title"),
       {S("in"), Value::anyList({S("A")})},
       "[]*wheretest.Page:"},
      {"not in an empty list of strings",
       ps,
       S("Title"),
       {S("not in"), strings({})},
       "[]*wheretest.Page:A,B,C"},
      {"unknown operator when comparable",
       ps,
       S("Section"),
       {S("like"), S("posts")},
       "error: no such an operator"},
      {"operator given as a number",
       ps,
       S("Section"),
       {I(1), S("posts")},
       "error: operator argument must be string type"},
      {"trusted text as operator",
       ps,
       S("Section"),
       {Value::html("="), S("posts")},
       "error: operator argument must be string type"},
      {"no match argument",
       ps,
       S("Section"),
       {},
       "error: can't evaluate the array by no match argument or more than or equal to two "
       "arguments"},
      {"three arguments",
       ps,
       S("Section"),
       {S("="), S("a"), S("b")},
       "error: can't evaluate the array by no match argument or more than or equal to two "
       "arguments"},
      {"missing entry before the last name",
       ps,
       S("Params.missing.deeper"),
       {S("x")},
       "error: can't evaluate an invalid value"},
      {"method with an argument",
       ps,
       S("Count"),
       {I(1)},
       "error: Count is a method of type *wheretest.Page but doesn't satisfy requirements"},
      {"method failing",
       ps,
       S("Fail"),
       {S("x")},
       "error: error at calling a method Fail of type *wheretest.Page: boom"},
      {"hidden method",
       ps,
       S("hidden"),
       {S("x")},
       "error: hidden is an unexported method of type *wheretest.Page"},
      {"hidden field",
       ps,
       S("secret"),
       {S("x")},
       "error: secret is an unexported field of struct type *wheretest.Page"},
      {"no such field",
       ps,
       S("Nope"),
       {S("x")},
       "error: Nope isn't a field of struct type *wheretest.Page"},
      {"empty key", ps, S(""), {S("x")}, "error:  isn't a field of struct type *wheretest.Page"},
      {"map collection",
       Value::anyMap(),
       S("a"),
       {S("x")},
       "error: can't iterate over map[string]interface {}"},
      {"null reference collection",
       Value::reference(value::refTo(pageList()), nullptr),
       S("a"),
       {S("x")},
       "error: can't iterate over a nil value of type *[]*wheretest.Page"},
      {"absent collection", Value(), S("a"), {S("x")}, "error: can't iterate over <nil>"},
      {"reference to a list is followed",
       Value::referenceToValue(ps),
       S("Section"),
       {S("news")},
       "[]*wheretest.Page:B"},
      {"empty collection",
       Value::list(pageList()),
       S("Section"),
       {S("news")},
       "[]*wheretest.Page:"},
      {"array collection gives a list",
       Value::list(value::arrayOf(value::stringType(), 2), {S("a"), S("b")}),
       I(0),
       {Value()},
       "[]string:a,b"},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
  for (const auto& r : rows) EXPECT_EQ(titles(Where(r.seq, r.key, r.args)), r.want) << r.rule;
}

// Covers elements other than pages: maps keyed by text and by int, plain strings, and null
// references, where the error messages depend on the element's type.
TEST(Where, MapsNilPointersAndOtherElements) {
  // The values of n are 1, 2 and absent. With ">=" and 2 the first is too small and the last is
  // nil against a value, so just the middle map stays.
  Value maps = Value::anyList(
      {Value::anyMap({{S("n"), I(1)}}), Value::anyMap({{S("n"), I(2)}}), Value::anyMap()});
  auto kept = Where(maps, S("n"), std::vector<Value>{S(">="), I(2)});
  // The lines below read value(), so the test has to stop here if the call failed.
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept.value().len(), 1u);
  EXPECT_EQ(kept.value().type(), Value::anyList().type());
  EXPECT_EQ(gofmt::Sprint(kept.value()), "[map[n:2]]");

  // A key that is not a text looks the map up directly.
  const value::Type* byInt = value::mapOf(value::intType(), value::stringType());
  // One map holds key 1 and the other is empty, so a single lookup gives a hit and a miss:
  // matching "one" keeps the first map, matching nil keeps the second.
  Value intMaps = Value::list(value::listOf(byInt),
                              {Value::map(byInt, {{I(1), S("one")}}), Value::map(byInt, {})});
  EXPECT_EQ(Where(intMaps, I(1), std::vector<Value>{S("one")}).value().len(), 1u);
  EXPECT_EQ(Where(intMaps, I(1), std::vector<Value>{Value()}).value().len(),
            1u);  // the missing entry is nil
  // A text key is a name to resolve, so on a map keyed by int it is an error, even though the text
  // reads as 1. A key of another wrong type, such as the list used below, merely finds nothing.
  EXPECT_EQ(Where(intMaps, S("1"), std::vector<Value>{S("one")}).error().message(),
            "1 isn't a key of map type map[int]string");
  // An absent key or one of a type the map does not take finds nothing, and matches nil.
  EXPECT_EQ(Where(intMaps, Value(), std::vector<Value>{Value()}).value().len(), 2u);
  EXPECT_EQ(Where(intMaps, ints({1}), std::vector<Value>{Value()}).value().len(), 2u);

  Value texts = strings({"a"});
  // The name is looked up on the element, a string, and not on the list around it.
  EXPECT_EQ(Where(texts, S("Len"), std::vector<Value>{I(1)}).error().message(),
            "Len is neither a struct field, a method nor a map element of type string");

  registerPage();
  // The first page would match, yet the call as a whole fails on the second element: one element
  // that cannot be evaluated turns the result into an error instead of being skipped.
  Value withNil =
      Value::list(pageList(), {page("posts", "A", Value::anyMap()),
                               Value::reference(value::refTo(value::recordType<Page>()), nullptr)});
  EXPECT_EQ(Where(withNil, S("Title"), std::vector<Value>{S("A")}).error().message(),
            "can't evaluate a nil pointer of type *wheretest.Page by a struct field or map key "
            "name Title");
  // A method is found on a nil pointer by its type, but there is nothing to call it on.
  EXPECT_EQ(Where(withNil, S("Permalink"), std::vector<Value>{S("x")}).error().message(),
            "can't evaluate a nil pointer of type *wheretest.Page by a struct field or map key "
            "name Permalink");

  // The kept elements are the stored references themselves.
  Value ps = pages();
  auto first = Where(ps, S("Title"), std::vector<Value>{S("A")});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().index(0).identity(), ps.index(0).identity());
}

// Tests the comparison alone, without key paths, so both sides can be given exact types.
TEST(CheckCondition, ReadingsByTypeIdentity) {
  // t1 and t1late lie in the same second, 1000, and differ only in nanoseconds (100 and 999).
  // Since times compare by whole seconds they must be equal and neither less; t2, at 1001, is
  // later than both.
  Value t1 = value::timeValue(gotime::Unix(1000, 100));
  Value t1late = value::timeValue(gotime::Unix(1000, 999));
  Value t2 = value::timeValue(gotime::Unix(1001, 0));
  // Used on both sides of one row to show that even equal unsigned values of one type do not
  // match.
  Value u5 = Value::uint64(5);
  // A box of type any with nothing inside. It must count as nil once opened, so it equals an
  // absent value.
  Value emptyBox = Value::box(value::anyType(), Value());
  struct Row {
    const char* rule;
    Value v, mv;
    // Given already trimmed and in lower case, since that work is done before checkCondition is
    // called.
    const char* op;
    std::string want;
  };
  // Values that cannot be compared answer false to both an operator and its opposite: int64 3 is
  // neither "=" to int 3 nor "!=" to int 4. One nil side is different, as "ne" is then true. An
  // unknown operator is an error for two booleans but plain false for a text against an int. Empty
  // lists differ by element type: "not in" is true for an empty list of strings and false for an
  // empty list of ints.
  std::vector<Row> rows = {
      {"same-type ints", I(3), I(3), "", "true"},
      {"ints of different widths", I64(3), I(3), "=", "false"},
      {"ints of different widths not equal either", I64(3), I(4), "!=", "false"},
      {"texts bytewise B < a", S("B"), S("a"), "<", "true"},
      {"prefix is the lesser", S("apple"), S("apples"), "lt", "true"},
      {"texts ge", S("b"), S("a"), "ge", "true"},
      {"times in the same second are equal", t1, t1late, "==", "true"},
      {"times in the same second are not less", t1, t1late, "<", "false"},
      {"times ordered", t1, t2, "le", "true"},
      {"booleans never match", Value::boolean(true), Value::boolean(true), "=", "false"},
      {"unsigned never match", u5, u5, "eq", "false"},
      {"floats never match", Value::float64(1), Value::float64(1), "=", "false"},
      {"unknown operator on booleans", Value::boolean(true), Value::boolean(true), "like",
       "error: no such an operator"},
      {"unknown operator, types not fitting", S("a"), I(1), "like", "false"},
      {"both nil", Value(), emptyBox, "", "true"},
      {"one nil, equal", Value(), S("a"), "eq", "false"},
      {"one nil, not equal", S("a"), Value(), "ne", "true"},
      {"one nil, greater", Value(), S("a"), ">", "false"},
      {"one nil, in", Value(), strings({"a"}), "in", "false"},
      {"boxes are opened", Value::anyList({S("x")}).index(0), S("x"), "", "true"},
      {"string in list of strings", S("b"), strings({"a", "b"}), "in", "true"},
      {"string not in list of strings", S("z"), strings({"a", "b"}), "not in", "true"},
      {"string in empty list of strings", S("z"), strings({}), "in", "false"},
      {"string not in empty list of strings", S("z"), strings({}), "not in", "true"},
      {"string in list of any", S("a"), Value::anyList({S("a")}), "in", "false"},
      {"string not in list of any", S("a"), Value::anyList({S("a")}), "not in", "false"},
      {"substring", S("posts"), S("posts,news"), "in", "true"},
      {"not a substring", S("blog"), S("posts,news"), "not in", "true"},
      {"trusted text in strings", Value::html("a"), strings({"a"}), "in", "false"},
      {"int in ints", I(2), ints({1, 2}), "in", "true"},
      {"int not in ints", I(3), ints({1, 2}), "not in", "true"},
      {"int in empty ints", I(3), ints({}), "in", "false"},
      {"int not in empty ints", I(3), ints({}), "not in", "false"},
      {"int against a single int", I(3), I(3), "in", "false"},
      {"int not in a single int", I(3), I(4), "not in", "false"},
      {"int64 in ints", I64(2), ints({2}), "in", "false"},
      {"comparison against a list", I(2), ints({2}), "=", "false"},
      {"unknown operator against a list of v's type", I(2), ints({2}), "like",
       "error: no such an operator"},
      {"time in times", t1, Value::list(value::listOf(value::timeType()), {t2, t1late}), "in",
       "true"},
  };
  for (const auto& r : rows) {
    auto got = checkCondition(r.v, r.mv, r.op);
    // Folds true, false and error into one text, so a row can tell a plain non-match from a
    // refused operator.
    std::string s = got.ok() ? (got.value() ? "true" : "false") : "error: " + got.error().message();
    EXPECT_EQ(s, r.want) << r.rule;
  }
}

// Takes the steps of a dotted path by hand: page to Params, then Params to k, each step starting
// from the value the previous one returned.
TEST(EvaluateSubElem, OneStep) {
  Value p = page("posts", "A", Value::anyMap({{S("k"), S("v")}}));
  EXPECT_EQ(evaluateSubElem(p, "Title").value().str(), "A");
  Value params = evaluateSubElem(p, "Params").value();
  Value entry = evaluateSubElem(params, "k").value();
  EXPECT_TRUE(entry.isBox());  // an element of a map of any
  EXPECT_EQ(entry.unbox().str(), "v");
  // A missing entry is a success with an absent value, but a step taken from an absent value is an
  // error. That is why Params.color may be missing while Params.missing.deeper fails.
  EXPECT_TRUE(evaluateSubElem(params, "missing").value().absent());
  EXPECT_EQ(evaluateSubElem(Value(), "x").error().message(), "can't evaluate an invalid value");
  EXPECT_EQ(keyPath("..a.b.."), (std::vector<std::string_view>{"a", "b"}));
  // An empty key still gives one name, the empty one, so it is looked up and refused like an
  // unknown field.
  EXPECT_EQ(keyPath(""), (std::vector<std::string_view>{""}));

  std::map<std::string, Value> funcs;
  addWhereFunctions(funcs);
  // operator[] below would insert an empty Value for a missing name, so the test stops here if the
  // function was not installed.
  ASSERT_TRUE(funcs.count("where"));
  // The registered function takes one flat argument list: collection, key, then what Where()
  // receives as its args.
  Value args[] = {pages(), S("Section"), S("news")};
  auto r = funcs["where"].funcData()->call(args);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().len(), 1u);
}

}  // namespace
}  // namespace vorn::tpl
