/*
 * Tests apply, delimit and sort mostly through tables: each row gives a rule, the inputs and the
 * expected text, and describe turns a result or an error into that text for comparison. testFuncs
 * supplies the function map, passed explicitly in most apply cases and installed process-wide in
 * one test, which uninstalls it again at its end. books supplies records for sorting by field. The
 * last test feeds the sort values without a consistent order and checks that no element is lost.
 */
#include "tpl/apply.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gofmt/gofmt.h"
#include "tpl/arith.h"
#include "tpl/compare.h"
#include "tpl/test_values.h"
#include "value/record.h"

namespace vorn::tpl {
namespace {

using value::Value;
using namespace testvalues;

// A small function map: the families of this module plus a text function.
const FuncMap& testFuncs() {
  // Built on the first call and never deleted, so a pointer to it, such as the one given to
  // setFuncMapForApply, stays valid until the process ends.
  static const FuncMap* funcs = [] {
    auto* m = new FuncMap();
    addArithmeticFunctions(*m);
    addComparisonFunctions(*m);
    addApplyFunctions(*m);
    (*m)["upper"] = value::makeFunc([](std::string s) {
      // The cast to unsigned char is needed because std::toupper is undefined for negative values
      // other than EOF, which a plain char can hold.
      for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return s;
    });
    (*m)["fails"] =
        value::makeFunc([](Value) -> base::Result<std::string> { return base::Error("no luck"); });
    return m;
  }();
  return *funcs;
}

struct Book {
  std::string title;
  int64_t year = 0;
};

// Returns references to three new records on every call. Both fields give the same ascending order
// (Emma 1815, Moby 1851, Ulysses 1922), which differs from the list order.
Value books() {
  // A static initialiser runs once, so the record type is registered a single time however often
  // books() is called.
  static bool done = [] {
    value::RecordBuilder<Book>("applytest.Book")
        .field("Title", &Book::title)
        .field("Year", &Book::year);
    return true;
  }();
  (void)done;
  auto book = [](std::string t, int64_t y) {
    auto b = std::make_shared<Book>();
    b->title = std::move(t);
    b->year = y;
    return value::refOf<Book>(b);
  };
  return Value::list(value::listOf(value::refTo(value::recordType<Book>())),
                     {book("Moby", 1851), book("Emma", 1815), book("Ulysses", 1922)});
}

// Covers the argument rules and also the order of the checks, since several rows break more than
// one rule and expect the error that is found first.
TEST(Apply, CallsTheNamedFunctionPerElement) {
  const FuncMap& funcs = testFuncs();
  struct Row {
    const char* rule;
    Value seq;
    std::string fname;
    std::vector<Value> args;
    std::string want;
  };
  // The absent collection wins over a forbidden or unknown name. The null reference row passes no
  // arguments to add, yet reports the nil value, because the collection is checked before any
  // call. The row with a map finds add first and only then fails on the kind. In the row without a
  // dot, 2 + 3 is computed once per element, giving 5 twice.
  std::vector<Row> rows = {
      {"add with the element and 1",
       ints({1, 2, 3}),
       "add",
       {S("."), I(1)},
       "[]interface {}:[2 3 4]"},
      {"upper over a list of strings",
       Value::stringList({"a", "b"}),
       "upper",
       {S(".")},
       "[]interface {}:[A B]"},
      {"upper over a list of any",
       Value::anyList({S("a")}),
       "upper",
       {S(".")},
       "error: called apply using interface {} as type string"},
      {"any parameters take boxes",
       Value::anyList({I(1), I(2)}),
       "add",
       {S("."), I(10)},
       "[]interface {}:[11 12]"},
      {"no dot: the same arguments every time",
       ints({1, 2}),
       "add",
       {I(2), I(3)},
       "[]interface {}:[5 5]"},
      {"variadic function",
       Value::stringList({"k"}),
       "dict",
       {S("."), I(1)},
       "[]interface {}:[map[k:1]]"},
      {"absent collection", Value(), "apply", {}, "[]interface {}:[]"},
      {"absent collection with an unknown name", Value(), "nothing", {}, "[]interface {}:[]"},
      {"apply itself",
       ints({1}),
       "apply",
       {S(".")},
       "error: can't apply myself (no turtles allowed)"},
      {"not in the map", ints({1}), "len", {S(".")}, "error: can't find function len"},
      {"a map",
       Value::anyMap(),
       "add",
       {S("."), I(1)},
       "error: can't apply over map[string]interface {}"},
      {"null reference",
       Value::reference(value::refTo(value::listOf(value::intType())), nullptr),
       "add",
       {},
       "error: can't iterate over a nil value"},
      {"reference to a list is followed",
       Value::referenceToValue(ints({4})),
       "add",
       {S("."), I(1)},
       "[]interface {}:[5]"},
      {"the function's error", ints({1, 2}), "fails", {S(".")}, "error: no luck"},
      {"the arithmetic error",
       Value::stringList({"a"}),
       "add",
       {S("."), I(1)},
       "error: Can't apply the operator to the values"},
      {"too few arguments",
       ints({1}),
       "add",
       {S(".")},
       "error: wrong number of args for apply: want at least 2 got 1"},
      {"too many arguments",
       ints({1}),
       "upper",
       {S("."), S(".")},
       "error: wrong number of args for apply: want 1 got 2"},
      {"absent argument",
       ints({1}),
       "add",
       {S("."), Value()},
       "error: called apply using a nil value as type interface {}"},
      {"trusted dot is not the dot",
       Value::stringList({"a"}),
       "upper",
       {Value::html(".")},
       "error: called apply using template.HTML as type string"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(describe(Apply(funcs, r.seq, r.fname, r.args)), r.want) << r.rule;

  // The results are the 64-bit integers add gives, unboxed in a list of any.
  auto added = Apply(funcs, ints({1}), "add", std::vector<Value>{S("."), I(1)});
  ASSERT_TRUE(added.ok());
  // The printed form shows only the list's type, so the type of the element inside is checked on
  // its own.
  EXPECT_EQ(added.value().items()->at(0).type(), value::int64Type());
}

// Starts from a null map to show that it acts like an empty one: the name is not found and nothing
// is dereferenced.
TEST(Apply, UsesTheInstalledMap) {
  setFuncMapForApply(nullptr);
  EXPECT_EQ(describe(Apply(ints({1}), "add", std::vector<Value>{S("."), I(1)})),
            "error: can't find function add");
  EXPECT_EQ(funcMapLookup("add"), nullptr);
  setFuncMapForApply(&testFuncs());
  EXPECT_EQ(describe(Apply(ints({1}), "add", std::vector<Value>{S("."), I(1)})),
            "[]interface {}:[2]");
  ASSERT_NE(funcMapLookup("upper"), nullptr);
  // Through the function value, as a template calls it.
  Value args[] = {Value::stringList({"x"}), S("upper"), S(".")};
  // The arguments go in flat, with the variadic "." as a third value and not wrapped in a list.
  // The wrapper must therefore split off the first two itself.
  EXPECT_EQ(describe(funcMapLookup("apply")->funcData()->call(args)), "[]interface {}:[X]");
  // The pointer is process-wide, so it is cleared to keep later tests from seeing this map.
  setFuncMapForApply(nullptr);
}

// Checks where each separator goes and what happens to values that do not convert to text.
// Successful results must have the HTML type, which the expected texts show as a prefix.
TEST(Delimit, JoinsWithDelimiterAndLast) {
  Value abc = Value::stringList({"a", "b", "c"});
  const value::Type* byText = value::mapOf(value::stringType(), value::intType());
  struct Row {
    const char* rule;
    Value seq, delimiter;
    std::vector<Value> last;
    std::string want;
  };
  // With a, b, c the last delimiter follows index 1, as 1 + 2 == 3, giving aDbLc; a single element
  // gets no separator. The map is stored as b, a, c but joined as 1-2-3 through its keys. The
  // number delimiter 0 between 1 and 2 reads 102. A last delimiter that does not convert leaves b
  // and c joined directly, while a main delimiter that does not convert is an error.
  std::vector<Row> rows = {
      {"delimiter", abc, S("D"), {}, "template.HTML:aDbDc"},
      {"last delimiter", abc, S("D"), {S("L")}, "template.HTML:aDbLc"},
      {"two with last", Value::stringList({"a", "b"}), S("D"), {S("L")}, "template.HTML:aLb"},
      {"one element", Value::stringList({"a"}), S("D"), {S("L")}, "template.HTML:a"},
      {"further last arguments are ignored",
       abc,
       S(", "),
       {S(" and "), S("x")},
       "template.HTML:a, b and c"},
      {"map values in key order",
       Value::map(byText, {{S("b"), I(2)}, {S("a"), I(1)}, {S("c"), I(3)}}),
       S("-"),
       {},
       "template.HTML:1-2-3"},
      {"a last boolean leaves the delimiter",
       Value::anyList({S("a"), S("b"), Value::boolean(true)}),
       S(","),
       {},
       "template.HTML:a,b,"},
      {"64-bit integers do not convert",
       Value::anyList({S("a"), I64(5), S("b")}),
       S(","),
       {},
       "template.HTML:a,b"},
      {"text collection gives the empty text", S("abc"), S(","), {}, "template.HTML:"},
      {"unconvertible last delimiter is empty",
       abc,
       S(","),
       {Value::boolean(true)},
       "template.HTML:a,bc"},
      {"number delimiter", ints({1, 2}), I(0), {}, "template.HTML:102"},
      {"unconvertible delimiter",
       abc,
       Value::boolean(true),
       {},
       "error: Unable to Coerce true to string"},
      {"number collection", I(5), S(","), {}, "error: can't iterate over int"},
      {"null reference",
       Value::reference(value::refTo(value::intType()), nullptr),
       S(","),
       {},
       "error: can't iterate over a nil value"},
      {"absent collection", Value(), S(","), {}, "error: can't iterate over <nil>"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(describe(Delimit(r.seq, r.delimiter, r.last)), r.want) << r.rule;
}

TEST(Sort, ByElementKeyValueAndPath) {
  const value::Type* byText = value::mapOf(value::stringType(), value::intType());
  // Key order and value order are opposite here (a holds 2, b holds 1), so sorting by key gives 2
  // 1 and by value 1 2, and a mix-up of the two would show.
  Value twoKeys = Value::map(byText, {{S("b"), I(1)}, {S("a"), I(2)}});
  Value records = Value::anyList({Value::anyMap({{S("w"), I(3)}, {S("n"), S("c")}}),
                                  Value::anyMap({{S("w"), I(1)}, {S("n"), S("a")}}),
                                  Value::anyMap({{S("w"), I(2)}, {S("n"), S("b")}})});
  struct Row {
    const char* rule;
    Value seq;
    std::vector<Value> args;
    std::string want;
  };
  // The first argument is taken as a path even when it reads "desc", hence the error about a
  // missing field. In the mixed row x counts as 0 and so lands between -1 and 2. Numeric texts
  // compare as numbers, so 9 precedes 10, while other texts compare by bytes, so B precedes a. The
  // expected type prefixes show that the element type survives, also for an empty list and for an
  // array turned into a list.
  std::vector<Row> rows = {
      {"ints ascending", ints({3, 1, 2}), {}, "[]int:[1 2 3]"},
      {"value desc", ints({3, 1, 2}), {S("value"), S("desc")}, "[]int:[3 2 1]"},
      {"map by key", twoKeys, {}, "[]int:[2 1]"},
      {"map by value", twoKeys, {S("value")}, "[]int:[1 2]"},
      {"map entries by path",
       Value::anyMap(
           {{S("x"), Value::anyMap({{S("w"), I(2)}})}, {S("y"), Value::anyMap({{S("w"), I(1)}})}}),
       {S("w")},
       "[]interface {}:[map[w:1] map[w:2]]"},
      {"list of maps by path",
       records,
       {S(".n")},
       "[]interface {}:[map[n:a w:1] map[n:b w:2] map[n:c w:3]]"},
      {"desc alone is a field name",
       ints({2, 1}),
       {S("desc")},
       "error: desc is neither a struct field, a method nor a map element of type int"},
      {"mixed numbers and texts: texts count as 0",
       Value::anyList({I(2), S("x"), I(-1)}),
       {},
       "[]interface {}:[-1 x 2]"},
      {"numeric texts by number", Value::stringList({"10", "9", "100"}), {}, "[]string:[9 10 100]"},
      {"texts by bytes", Value::stringList({"b", "B", "a"}), {}, "[]string:[B a b]"},
      {"empty list keeps its element type",
       Value::list(value::listOf(value::stringType())),
       {},
       "[]string:[]"},
      {"array gives a list",
       Value::list(value::arrayOf(value::intType(), 2), {I(2), I(1)}),
       {},
       "[]int:[1 2]"},
      {"not a collection", S("abc"), {}, "error: can't sort string"},
      {"null reference",
       Value::reference(value::refTo(value::listOf(value::intType())), nullptr),
       {},
       "error: can't iterate over a nil value"},
      {"absent", Value(), {}, "error: sequence must be provided"},
      {"reference followed", Value::referenceToValue(ints({2, 1})), {}, "[]int:[1 2]"},
  };
  for (const auto& r : rows) EXPECT_EQ(describe(Sort(r.seq, r.args)), r.want) << r.rule;
}

TEST(Sort, RecordsByFieldAndDescending) {
  // Reduces a result to its titles joined by commas, following each reference to its record, or to
  // the error text.
  auto titles = [](const base::Result<Value>& r) {
    if (!r.ok()) return "error: " + r.error().message();
    std::string out;
    for (size_t i = 0; i < r.value().len(); ++i) {
      out += i ? "," : "";
      out += r.value().items()->at(i).deref().field("Title").value.str();
    }
    return out;
  };
  Value bs = books();
  EXPECT_EQ(titles(Sort(bs, std::vector<Value>{S("Title")})), "Emma,Moby,Ulysses");
  // A dot before or after the field name is ignored, so ".Year" and "Year." both mean Year.
  EXPECT_EQ(titles(Sort(bs, std::vector<Value>{S(".Year"), S("desc")})), "Ulysses,Moby,Emma");
  // "asc" has no meaning of its own: whatever is not "desc" sorts ascending.
  EXPECT_EQ(titles(Sort(bs, std::vector<Value>{S("Year."), S("asc")})), "Emma,Moby,Ulysses");
  EXPECT_EQ(titles(Sort(bs, std::vector<Value>{S("Pages")})),
            "error: Pages isn't a field of struct type *applytest.Book");
  // The result holds the same references, in a list of the collection's element type.
  auto sorted = Sort(bs, std::vector<Value>{S("Title")});
  // Equal types mean that the result is still a list of references to Book, not a list of any.
  EXPECT_EQ(sorted.value().type(), bs.type());
}

TEST(Sort, InconsistentOrderingsStayInBounds) {
  // NaN and texts facing numbers make no strict ordering; the sort must still
  // return every element exactly once.
  std::vector<Value> items;
  // The kinds repeat every three items: 67 NaN values, 67 texts and 66 integers, enough for
  // several merge passes over mixed runs.
  for (int i = 0; i < 200; ++i) {
    items.push_back(i % 3 == 0   ? Value::float64(NAN)
                    : i % 3 == 1 ? S("t" + std::to_string(i))
                                 : I(i));
  }
  auto r = Sort(Value::anyList(items), {});
  ASSERT_TRUE(r.ok());
  // No particular order is expected, only that the number of elements is unchanged.
  EXPECT_EQ(r.value().len(), items.size());
  // Descending order swaps the operands of the comparison, so this run takes other merge decisions
  // over the same items.
  auto d = Sort(Value::anyList(items), std::vector<Value>{S(""), S("desc")});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.value().len(), items.size());
}

}  // namespace
}  // namespace vorn::tpl
