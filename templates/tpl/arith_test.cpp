/*
 * Checks the template arithmetic with tables of operands and the text expected for each result.
 * describe turns a value or an error into one string such as "int64:3" or "error: ...", so a row
 * pins the kind of the result as well as its number. One table feeds two tests, first against the
 * written expectations and then against the helpers operation. Modulo has its own table, and the
 * last test goes through the function map as a template call would.
 */
#include "tpl/arith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gofmt/gofmt.h"
#include "helpers/helpers.h"
#include "tpl/test_values.h"

namespace vorn::tpl {
namespace {

using value::Value;
using namespace testvalues;

// The two ends of the int64 range, where one more step wraps: kMax + 1 gives kMin, and kMin - 1
// gives kMax.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// One case: doArithmetic(a, b, op), once described, must equal want. The rule text is printed when
// the row fails, so it should tell the row apart from its neighbours.
struct ArithRow {
  const char* rule;
  Value a, b;
  char op;
  std::string want;
};

std::vector<ArithRow> arithmeticRows() {
  const char* cannot = "error: Can't apply the operator to the values";
  const char* byZero = "error: Can't divide the value by 0";
  // Zero results differ by their operands: 0 + 0 gives the platform int, but 5 - 5 and 0 / 5 stay
  // int64 because an operand is non-zero. Unsigned 3 - 5 wraps to 2^64 - 2, while unsigned 1 plus
  // -2 is computed signed and gives -1. kMax * 2 is 2^64 - 2 as well, which reads as -2 in an
  // int64.
  return {
      {"signed sum is int64", I(1), I(2), '+', "int64:3"},
      {"zero and zero is the platform int", I(0), I(0), '+', "int:0"},
      {"equal difference is int64 0", I(5), I(5), '-', "int64:0"},
      {"signed zero and float zero", I(0), F(0.0), '+', "int:0"},
      {"zero times float is float 0", I(0), F(2.5), '*', "float64:0"},
      {"floats cancelling", F(1.5), F(-1.5), '+', "float64:0"},
      {"truncating division", I(7), I(2), '/', "int64:3"},
      {"toward zero", I(-7), I(2), '/', "int64:-3"},
      {"float divisor", I(7), F(2.0), '/', "float64:3.5"},
      {"zero dividend", I(0), I(5), '/', "int64:0"},
      {"division by int 0", I(1), I(0), '/', byZero},
      {"float by int 0", F(1.0), I(0), '/', byZero},
      {"zero by float 0", I(0), F(0.0), '/', byZero},
      {"unsigned by 0", U(1), U(0), '/', byZero},
      {"overflow wraps", I64(kMax), I(1), '+', "int64:-9223372036854775808"},
      {"multiplication wraps", I64(kMax), I(2), '*', "int64:-2"},
      {"subtraction wraps", I64(kMin), I(1), '-', "int64:9223372036854775807"},
      {"most negative by -1", I64(kMin), I(-1), '/', "int64:-9223372036854775808"},
      {"texts join", S("ab"), S("cd"), '+', "string:abcd"},
      {"trusted texts join as plain text", Value::html("<b>"), S("x"), '+', "string:<b>x"},
      {"texts do not subtract", S("a"), S("b"), '-', cannot},
      {"texts do not multiply", S("a"), S("b"), '*', cannot},
      {"text and number", S("1"), I(1), '+', cannot},
      {"number and text", I(1), S("1"), '+', cannot},
      {"number and absent", I(1), Value(), '+', cannot},
      {"boolean", Value::boolean(true), I(1), '+', cannot},
      {"reference to a number is not followed", Value::referenceToValue(I(1)), I(1), '+', cannot},
      {"unsigned wraps below zero", U(3), U(5), '-', "uint64:18446744073709551614"},
      {"unsigned and positive signed", U(5), I(1), '+', "uint64:6"},
      {"unsigned and negative signed", U(1), I(-2), '+', "int64:-1"},
      {"negative signed and unsigned", I(-2), U(1), '+', "int64:-1"},
      {"positive signed and unsigned", I(2), U(1), '-', "uint64:1"},
      {"unsigned and float", U(3), F(0.5), '*', "float64:1.5"},
      {"float32 widens", Value::floatOf(value::float32Type(), 0.5), F(0.25), '+', "float64:0.75"},
      {"int8 widens", Value::signedOf(value::int8Type(), 100),
       Value::signedOf(value::int8Type(), 100), '+', "int64:200"},
      {"NaN counts as non-zero", F(NAN), I(0), '+', "float64:NaN"},
      {"NaN divisor", I(1), F(NAN), '/', "float64:NaN"},
      {"unknown operator", I(1), I(2), '%', "error: There is no such an operation"},
  };
}

TEST(Arithmetic, MixedKindsWrapAndErrors) {
  for (const auto& r : arithmeticRows()) {
    EXPECT_EQ(describe(doArithmetic(r.a, r.b, r.op)), r.want) << r.rule;
  }
}

// The helpers module carries the same operation for the scratchpad; both must agree.
TEST(Arithmetic, AgreesWithTheHelpersOperation) {
  // Compares descriptions, so that error rows are checked by their message too. A rule added to
  // doArithmetic alone would fail here on any row whose result it changes.
  for (const auto& r : arithmeticRows()) {
    EXPECT_EQ(describe(doArithmetic(r.a, r.b, r.op)),
              describe(helpers::DoArithmetic(r.a, r.b, r.op)))
        << r.rule;
  }
}

// The kMin by -1 row covers the early return in Mod. kMin by kMax gives -1, since kMin is -kMax -
// 1.
TEST(Modulo, SignedIntegersOnly) {
  const char* nonInteger = "error: Modulo operator can't be used with non integer value";
  const char* byZero = "error: The number can't be divided by zero at modulo operation";
  // Error rows hold the same text twice, because ModBool passes on the error of Mod unchanged.
  struct Row {
    Value a, b;
    std::string mod, modBool;
  };
  std::vector<Row> rows = {
      {I(-7), I(2), "int64:-1", "bool:false"},
      {I(7), I(-2), "int64:1", "bool:false"},
      {I(6), I(3), "int64:0", "bool:true"},
      {I(7), I(3), "int64:1", "bool:false"},
      {I(7), I(0), byZero, byZero},
      {F(7.0), I(2), nonInteger, nonInteger},
      {I(7), F(2.0), nonInteger, nonInteger},
      {U(7), I(2), nonInteger, nonInteger},
      {S("7"), I(2), nonInteger, nonInteger},
      {Value(), I(2), nonInteger, nonInteger},
      {I64(kMin), I(-1), "int64:0", "bool:true"},
      {I64(kMin), I64(kMax), "int64:-1", "bool:false"},
  };
  for (const auto& r : rows) {
    auto m = Mod(r.a, r.b);
    // Mod gives a bare int64, so the number or the error is wrapped again as a Result<Value> for
    // describe, which adds the kind to the text.
    EXPECT_EQ(describe(m.ok() ? base::Result<Value>(Value::int64(m.value()))
                              : base::Result<Value>(m.error())),
              r.mod)
        << gofmt::Sprint(r.a, " ", r.b);
    auto mb = ModBool(r.a, r.b);
    EXPECT_EQ(describe(mb.ok() ? base::Result<Value>(Value::boolean(mb.value()))
                               : base::Result<Value>(mb.error())),
              r.modBool)
        << gofmt::Sprint(r.a, " ", r.b);
  }
}

// The operands 6 and 3 give a different result for each name, so a name bound to the wrong
// operator shows up: add gives 9 where sub gives 3, for example.
TEST(Arithmetic, FunctionValuesBindTheOperators) {
  std::map<std::string, Value> funcs;
  addArithmeticFunctions(funcs);
  struct Row {
    const char* name;
    std::string want;
  };
  for (const Row& r : std::vector<Row>{{"add", "int64:9"},
                                       {"sub", "int64:3"},
                                       {"mul", "int64:18"},
                                       {"div", "int64:2"},
                                       {"mod", "int64:0"},
                                       {"modBool", "bool:true"}}) {
    // Stops the test on a missing name, since funcs[r.name] below would otherwise insert an empty
    // Value and call through it.
    ASSERT_TRUE(funcs.count(r.name)) << r.name;
    // A boxed operand (as apply passes an element of a list of any) is opened.
    Value args[] = {Value::anyList({I(6)}).index(0), I(3)};
    EXPECT_EQ(describe(funcs[r.name].funcData()->call(args)), r.want) << r.name;
  }
}

}  // namespace
}  // namespace vorn::tpl
