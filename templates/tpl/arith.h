// Template arithmetic: add, sub, mul and div over mixed numeric kinds (and
// "+" on two texts), and mod / modBool on signed integers.
//
// Integer computation wraps around in two's complement; the kind of the result
// follows the operands' values (see doArithmetic). Failures are error results:
// "Can't apply the operator to the values", "Can't divide the value by 0",
// "There is no such an operation", "Modulo operator can't be used with non
// integer value", "The number can't be divided by zero at modulo operation".
#pragma once

#include <map>
#include <string>

#include "base/result.h"
#include "value/value.h"

namespace vorn::tpl {

// a op b for op '+', '-', '*' or '/'. Signed operands give an int64, floats a
// float64, unsigned ones a uint64; a signed and an unsigned operand compute
// unsigned unless the signed one is negative. When every working value is zero
// the result is the platform int 0. Two texts joined with '+' give a plain text.
base::Result<value::Value> doArithmetic(const value::Value& a, const value::Value& b, char op);

// The remainder of a / b (truncated division) as an int64; both must be signed integers.
base::Result<int64_t> Mod(const value::Value& a, const value::Value& b);
// Whether Mod(a, b) is 0 (false with Mod's error when it fails).
base::Result<bool> ModBool(const value::Value& a, const value::Value& b);

// Installs add sub div mod mul modBool.
void addArithmeticFunctions(std::map<std::string, value::Value>& funcs);

}  // namespace vorn::tpl
