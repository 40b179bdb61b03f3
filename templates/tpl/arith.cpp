/*
 * Adds, subtracts, multiplies and divides template values by handing them to the helpers module,
 * and works out the signed remainder itself. ModBool builds on Mod, and addArithmeticFunctions
 * wraps the operations as two-argument function values in the caller's map, so a template call
 * gives the same results and errors as a direct call.
 */
#include "tpl/arith.h"

#include "helpers/helpers.h"
#include "tpl/compare.h"

namespace vorn::tpl {

using value::Value;

// The template arithmetic is the helpers' rule for mixed numeric kinds: one implementation
// serves the scratchpad and the layouts.
base::Result<Value> doArithmetic(const Value& a, const Value& b, char op) {
  return helpers::DoArithmetic(a, b, op);
}

base::Result<int64_t> Mod(const Value& a0, const Value& b0) {
  // Opens boxed operands first, so that the kind test below sees the inner value.
  const Value a = a0.unbox(), b = b0.unbox();
  if (!a.isInt() || !b.isInt())
    return base::Error("Modulo operator can't be used with non integer value");
  int64_t x = a.intValue(), y = b.intValue();
  if (y == 0) return base::Error("The number can't be divided by zero at modulo operation");
  if (y == -1) return int64_t{0};  // also for the most negative value, which would trap
  // The remainder takes the sign of the dividend: -7 % 2 is -1, while 7 % -2 is 1.
  return x % y;
}

base::Result<bool> ModBool(const Value& a, const Value& b) {
  auto r = Mod(a, b);
  if (!r.ok()) return r.error();
  return r.value() == 0;
}

void addArithmeticFunctions(std::map<std::string, Value>& funcs) {
  const value::Type* any = value::anyType();
  const value::Type* err = value::errorType();
  auto arithmetic = [&](char op) {
    // The inner lambda copies op, because the function value stays in the map after this helper
    // has returned.
    return makeTemplateFunc({any, any}, false, {any, err}, [op](std::span<const Value> a) {
      return doArithmetic(a[0], a[1], op);
    });
  };
  funcs["add"] = arithmetic('+');
  funcs["sub"] = arithmetic('-');
  funcs["div"] = arithmetic('/');
  funcs["mul"] = arithmetic('*');
  funcs["mod"] = makeTemplateFunc({any, any}, false, {value::int64Type(), err},
                                  [](std::span<const Value> a) -> base::Result<Value> {
                                    VORN_ASSIGN_OR_RETURN(int64_t r, Mod(a[0], a[1]));
                                    return Value::int64(r);
                                  });
  funcs["modBool"] = makeTemplateFunc({any, any}, false, {value::boolType(), err},
                                      [](std::span<const Value> a) -> base::Result<Value> {
                                        VORN_ASSIGN_OR_RETURN(bool r, ModBool(a[0], a[1]));
                                        return Value::boolean(r);
                                      });
}

}  // namespace vorn::tpl
