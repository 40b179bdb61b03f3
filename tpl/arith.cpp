/*
 * Implements the template functions for adding, subtracting, multiplying, dividing and taking
 * remainders of dynamically typed values. doArithmetic() opens boxes, sorts both operands into
 * classes and loads them into one of three pairs of variables: signed, floating or unsigned. A
 * second switch then finds the pair to use by looking for non-zero values, so the unused pairs
 * must stay zero. Mod() accepts signed integers alone, and ModBool() builds on it.
 * addArithmeticFunctions() wraps all of these for templates.
 */
#include "tpl/arith.h"

#include <cmath>
#include <limits>

#include "tpl/compare.h"

namespace tpl {

using value::Kind;
using value::Value;

namespace {

// Groups number types of all widths, since the arithmetic runs on 64-bit values whatever the
// operand's own width.
enum class Class { Signed, Unsigned, Floating, Text, Other };

// Expects an unboxed value: a box that holds a text would be classed as Other. Absent values,
// booleans and lists end there too.
Class classOf(const Value& v) {
  if (v.isInt()) return Class::Signed;
  if (v.isUint()) return Class::Unsigned;
  if (v.isFloat()) return Class::Floating;
  if (v.present() && !v.isBox() && v.kind() == Kind::String) return Class::Text;
  return Class::Other;
}

// Two's complement wrapping: the arithmetic runs on the unsigned 64-bit pattern.
int64_t wrap(uint64_t u) { return static_cast<int64_t>(u); }
uint64_t bits(int64_t i) { return static_cast<uint64_t>(i); }

// A NaN counts as not zero.
bool nonZero(double f) { return f != 0 || std::isnan(f); }

// One shared error object, built on first use.
const base::Error& cannotApply() {
  static const base::Error e("Can't apply the operator to the values");
  return e;
}

}  // namespace

// For example, int 3 and float 2.5 load af = 3 and bf = 2.5, and '+' gives the float 5.5.
base::Result<Value> doArithmetic(const Value& a0, const Value& b0, char op) {
  const Value a = a0.unbox(), b = b0.unbox();
  const Class ca = classOf(a), cb = classOf(b);
  // Texts can only be joined with another text by '+'; a text with a number is refused, not
  // converted.
  if (ca == Class::Text || cb == Class::Text) {
    if (ca == Class::Text && cb == Class::Text && op == '+') {
      std::string s;
      s.reserve(a.str().size() + b.str().size());
      s.append(a.str()).append(b.str());
      return Value::string(std::move(s));
    }
    return cannotApply();
  }
  if (ca == Class::Other || cb == Class::Other) return cannotApply();

  // Exactly one pair is loaded below. Loading a second one would mislead the choice made in the
  // operator switch.
  int64_t ai = 0, bi = 0;
  double af = 0, bf = 0;
  uint64_t au = 0, bu = 0;
  switch (ca) {
    case Class::Signed:
      // A signed operand meeting an unsigned one goes to the unsigned pair if it is not negative.
      // Otherwise both are treated as signed: -1 + 5u gives the int64 4, and an unsigned value
      // above INT64_MAX wraps to a negative one.
      if (cb == Class::Signed) {
        ai = a.intValue(), bi = b.intValue();
      } else if (cb == Class::Floating) {
        af = static_cast<double>(a.intValue()), bf = b.floatValue();
      } else if (a.intValue() >= 0) {
        au = bits(a.intValue()), bu = b.uintValue();
      } else {
        ai = a.intValue(), bi = wrap(b.uintValue());
      }
      break;
    case Class::Floating:
      af = a.floatValue();
      bf = cb == Class::Signed     ? static_cast<double>(b.intValue())
           : cb == Class::Floating ? b.floatValue()
                                   : static_cast<double>(b.uintValue());
      break;
    // The mirror image of the signed case, so swapping the operands does not change the type of
    // the result.
    default:  // unsigned
      if (cb == Class::Signed) {
        if (b.intValue() >= 0) {
          au = a.uintValue(), bu = bits(b.intValue());
        } else {
          ai = wrap(a.uintValue()), bi = b.intValue();
        }
      } else if (cb == Class::Floating) {
        af = static_cast<double>(a.uintValue()), bf = b.floatValue();
      } else {
        au = a.uintValue(), bu = b.uintValue();
      }
      break;
  }

  switch (op) {
    case '+':
    case '-':
    case '*':
      // One non-zero operand is enough to identify the pair: 5 - 5 still has ai = 5 and gives the
      // int64 0.
      if (ai != 0 || bi != 0) {
        uint64_t x = bits(ai), y = bits(bi);
        return Value::int64(wrap(op == '+' ? x + y : op == '-' ? x - y : x * y));
      }
      if (nonZero(af) || nonZero(bf)) {
        return Value::float64(op == '+' ? af + bf : op == '-' ? af - bf : af * bf);
      }
      if (au != 0 || bu != 0) {
        return Value::uint64(op == '+' ? au + bu : op == '-' ? au - bu : au * bu);
      }
      // All pairs are zero, so the operands' class can no longer be told: 0.0 + 0.0 also gives the
      // integer 0.
      return Value::integer(0);
    case '/':
      // Division looks at the divisor alone, so 0 / 4 works, while a zero divisor of any class,
      // 0.0 included, falls through to the error.
      if (bi != 0) {
        // The most negative value divided by -1 overflows back to itself.
        if (bi == -1) return Value::int64(wrap(0 - bits(ai)));
        // Integer division drops the fraction towards zero: 7 / 2 is 3 and -7 / 2 is -3.
        return Value::int64(ai / bi);
      }
      if (nonZero(bf)) return Value::float64(af / bf);
      if (bu != 0) return Value::uint64(au / bu);
      return base::Error("Can't divide the value by 0");
    default:
      return base::Error("There is no such an operation");
  }
}

// The result takes the sign of the dividend: -7 and 3 give -1.
base::Result<int64_t> Mod(const Value& a0, const Value& b0) {
  const Value a = a0.unbox(), b = b0.unbox();
  if (!a.isInt() || !b.isInt())
    return base::Error("Modulo operator can't be used with non integer value");
  int64_t x = a.intValue(), y = b.intValue();
  if (y == 0) return base::Error("The number can't be divided by zero at modulo operation");
  if (y == -1) return int64_t{0};  // also for the most negative value, which would trap
  return x % y;
}

// Whether b divides a evenly: true for 6 and 3. Errors of Mod() are passed on unchanged.
base::Result<bool> ModBool(const Value& a, const Value& b) {
  auto r = Mod(a, b);
  if (!r.ok()) return r.error();
  return r.value() == 0;
}

void addArithmeticFunctions(std::map<std::string, Value>& funcs) {
  const value::Type* any = value::anyType();
  const value::Type* err = value::errorType();
  // The outer lambda captures by reference but is used only within this call; the stored function
  // copies op, so it does not depend on these locals.
  auto arithmetic = [&](char op) {
    // Declared to return any, because the result may be an int64, a uint64, a float or a text.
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

}  // namespace tpl
