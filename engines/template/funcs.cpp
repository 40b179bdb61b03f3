// The built-in functions of the language. and, or and call get special
// treatment from the executor (short-circuit evaluation, calling a function
// value); the rest are plain function values.
#include <string>

#include "gofmt/gofmt.h"
#include "htmlent/htmlent.h"
#include "template/funcs.h"
#include "template/internal.h"

namespace vorn::gotmpl {

using value::Kind;
using value::Type;
using value::Value;

namespace {

// Every failure built through this helper carries the kExecError code, so callers can tell them
// apart only by the message text.
base::Error err(std::string msg) { return base::Error(std::move(msg), kExecError); }

// Opens boxes only (not references).
Value indirectInterface(const Value& v) {
  // Boxes may be nested, so the loop runs until a non-box is reached. An empty box at any depth
  // becomes an absent Value, which lets callers test absent() alone for a missing operand.
  Value u = v;
  while (u.isBox()) {
    if (u.boxEmpty()) {
      return Value();
    }
    u = u.unbox();
  }
  return u;
}

// Groups kinds by how they compare, ignoring width, so two signed integers of different sizes
// compare by number. kInvalid covers both an absent value and one of a non-basic kind such as a
// list, so code that sees it must still tell the two apart.
enum class BasicKind { kInvalid, kBool, kComplex, kInt, kFloat, kString, kUint };

// Expects boxes to be opened already, which is why the comparison functions call indirectInterface
// first.
BasicKind basicKind(const Value& v) {
  if (v.absent()) {
    return BasicKind::kInvalid;
  }
  Kind k = v.kind();
  if (k == Kind::Bool) return BasicKind::kBool;
  if (value::isSignedKind(k)) return BasicKind::kInt;
  if (value::isUnsignedKind(k)) return BasicKind::kUint;
  if (value::isFloatKind(k)) return BasicKind::kFloat;
  if (value::isComplexKind(k)) return BasicKind::kComplex;
  if (k == Kind::String) return BasicKind::kString;
  return BasicKind::kInvalid;
}

const char* const kBadComparisonType = "invalid type for comparison";
const char* const kBadComparison = "incompatible types for comparison";
const char* const kNoComparison = "missing argument for comparison";

// Treats an absent value and a typed null alike; eqPair relies on this to let nil equal a null
// list or reference.
bool isNilValue(const Value& v) { return v.absent() || v.isNull(); }

std::string describe(const Value& v) {
  std::string s;
  appendValue(s, v);
  return s;
}

// Yields true or false when the operands can be compared and an error when they cannot. Basic
// values are compared by number or content first; the rest go through nil, type and kind checks in
// that order.
base::Result<bool> eqPair(const Value& a1, const Value& a2) {
  Value arg1 = indirectInterface(a1);
  Value arg = indirectInterface(a2);
  BasicKind k1 = basicKind(arg1);
  BasicKind k2 = basicKind(arg);
  if (k1 != k2) {
    // Integers compare across signedness.
    if (k1 == BasicKind::kInt && k2 == BasicKind::kUint) {
      // The sign test must come before the cast: -1 converted to uint64_t becomes
      // 18446744073709551615 and would equal that unsigned number.
      return arg1.intValue() >= 0 && static_cast<uint64_t>(arg1.intValue()) == arg.uintValue();
    }
    if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) {
      return arg.intValue() >= 0 && arg1.uintValue() == static_cast<uint64_t>(arg.intValue());
    }
    // Two present operands of different groups, such as 1 and "1", are an error. If one is absent,
    // the other must be a basic value here, so the answer is plainly false.
    if (arg1.present() && arg.present()) {
      return err(kBadComparison);
    }
    return false;
  }
  switch (k1) {
    case BasicKind::kBool:
      return arg1.boolValue() == arg.boolValue();
    case BasicKind::kFloat:
      return arg1.floatValue() == arg.floatValue();
    case BasicKind::kInt:
      return arg1.intValue() == arg.intValue();
    case BasicKind::kString:
      return arg1.str() == arg.str();
    case BasicKind::kUint:
      return arg1.uintValue() == arg.uintValue();
    case BasicKind::kComplex:
      return err(kBadComparisonType);
    case BasicKind::kInvalid:
      break;
  }
  // Neither is a basic value.
  if (arg1.absent() || arg.absent()) {
    // The first half holds when both are absent. The second lets an absent operand equal a typed
    // null, while absent against a non-null value stays false.
    return arg1.absent() == arg.absent() || isNilValue(arg1) == isNilValue(arg);
  }
  // This check precedes the null test, so two nulls of different types give an error rather than
  // true.
  if (arg1.type() != arg.type()) {
    return err("non-comparable types " + describe(arg1) + ": " + arg1.typeName() + ", " +
               describe(arg) + ": " + arg.typeName());
  }
  // Nulls are settled before the switch, so a list, map or function can still be compared with a
  // null of its own type even though two non-null ones are rejected below.
  if (isNilValue(arg1) || isNilValue(arg)) {
    return isNilValue(arg1) == isNilValue(arg);
  }
  switch (arg1.kind()) {
    case Kind::List:
    case Kind::Map:
    case Kind::Func:
      return err("non-comparable type " + describe(arg) + ": " + arg.typeName());
    // These two kinds are equal only when they are the same object; equal contents are not enough.
    case Kind::Reference:
    case Kind::Queue:
      return arg1.identity() == arg.identity();
    default:
      return value::deepEqual(arg1, arg);
  }
}

// Strict ordering for basic values only. Unlike eqPair, an absent operand is an error here, since
// nil has no place in an order.
base::Result<bool> ltPair(const Value& a1, const Value& a2) {
  Value arg1 = indirectInterface(a1);
  BasicKind k1 = basicKind(arg1);
  if (k1 == BasicKind::kInvalid) {
    return err(kBadComparisonType);
  }
  Value arg2 = indirectInterface(a2);
  BasicKind k2 = basicKind(arg2);
  if (k2 == BasicKind::kInvalid) {
    return err(kBadComparisonType);
  }
  if (k1 != k2) {
    if (k1 == BasicKind::kInt && k2 == BasicKind::kUint) {
      // A negative number is below every unsigned one, so the answer is settled before the cast
      // could turn it into a huge value: -1 against 0 is true.
      return arg1.intValue() < 0 || static_cast<uint64_t>(arg1.intValue()) < arg2.uintValue();
    }
    if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) {
      // The mirror case: nothing unsigned is below a negative number, so 5 against -1 stops at the
      // sign test with false.
      return arg2.intValue() >= 0 && arg1.uintValue() < static_cast<uint64_t>(arg2.intValue());
    }
    return err(kBadComparison);
  }
  switch (k1) {
    case BasicKind::kBool:
    case BasicKind::kComplex:
      return err(kBadComparisonType);
    case BasicKind::kFloat:
      return arg1.floatValue() < arg2.floatValue();
    case BasicKind::kInt:
      return arg1.intValue() < arg2.intValue();
    case BasicKind::kString:
      return arg1.str() < arg2.str();
    case BasicKind::kUint:
      return arg1.uintValue() < arg2.uintValue();
    case BasicKind::kInvalid:
      break;
  }
  return err(kBadComparisonType);
}

base::Result<Value> boolResult(base::Result<bool> r) {
  if (!r.ok()) {
    return r.error();
  }
  return Value::boolean(*r);
}

// True if the first argument equals any later one. Arguments are tried left to right and the first
// match or error ends the search, so 1, 1, "a" gives true while 1, "a", 1 gives an error.
base::Result<Value> builtinEq(std::span<const Value> args) {
  if (args.size() < 2) {
    return err(kNoComparison);
  }
  for (size_t i = 1; i < args.size(); ++i) {
    auto r = eqPair(args[0], args[i]);
    if (!r.ok()) {
      return r.error();
    }
    if (*r) {
      return Value::boolean(true);
    }
  }
  return Value::boolean(false);
}

base::Result<Value> builtinNe(std::span<const Value> a) {
  // Reads two arguments without a size check, relying on the two fixed parameters declared in
  // makeBuiltins. The same goes for lt, le, gt and ge.
  auto r = eqPair(a[0], a[1]);
  if (!r.ok()) return r.error();
  return Value::boolean(!*r);
}
base::Result<Value> builtinLt(std::span<const Value> a) { return boolResult(ltPair(a[0], a[1])); }
base::Result<Value> builtinLe(std::span<const Value> a) {
  auto lt = ltPair(a[0], a[1]);
  // An error or a true result is final. Equality is tried only after ltPair has accepted both
  // operands and said false.
  if (!lt.ok() || *lt) return boolResult(std::move(lt));
  return boolResult(eqPair(a[0], a[1]));
}
base::Result<Value> builtinGt(std::span<const Value> a) {
  // Greater is the negation of less-or-equal: for 3 and 3, builtinLe gives true and so this gives
  // false. An error is passed on before the value is read.
  auto le = builtinLe(a);
  if (!le.ok()) return le;
  return Value::boolean(!le->boolValue());
}
base::Result<Value> builtinGe(std::span<const Value> a) {
  auto lt = ltPair(a[0], a[1]);
  if (!lt.ok()) return lt.error();
  return Value::boolean(!*lt);
}

base::Result<Value> builtinNot(std::span<const Value> a) { return Value::boolean(!isTrue(a[0])); }

base::Result<Value> builtinLen(std::span<const Value> a) {
  bool isNil = false;
  Value item = value::indirect(a[0], &isNil);
  // Looks at the original argument, not the followed one, and before isNil, so an untyped nil gets
  // its own message.
  if (a[0].absent()) {
    return err("len of untyped nil");
  }
  if (isNil) {
    return err("len of nil pointer");
  }
  switch (item.kind()) {
    case Kind::Array:
    case Kind::List:
    case Kind::Map:
    case Kind::Queue:
    case Kind::String:
      return Value::integer(static_cast<int32_t>(item.len()));
    default:
      return err("len of type " + item.typeName());
  }
}

// Turns an index argument into a number from 0 to cap inclusive. cap itself passes because a slice
// bound may equal the length: with cap 3, 3 is accepted and 4 is not. A caller that reads an
// element must reject cap itself.
base::Result<int64_t> indexArg(const Value& index, size_t cap) {
  Value ix = indirectInterface(index);
  int64_t x = 0;
  if (ix.isInt()) {
    x = ix.intValue();
  } else if (ix.isUint()) {
    // An unsigned value too large for int64_t is mapped to -1 so that the range check below
    // refuses it; the message then shows -1.
    x = ix.uintValue() > static_cast<uint64_t>(INT64_MAX) ? -1
                                                          : static_cast<int64_t>(ix.uintValue());
  } else if (ix.absent()) {
    return err("cannot index slice/array with nil");
  } else {
    return err("cannot index slice/array with type " + ix.typeName());
  }
  // The test for a negative x comes first, so the cast to uint64_t only sees values it keeps
  // unchanged.
  if (x < 0 || x > static_cast<int64_t>(INT32_MAX) || static_cast<uint64_t>(x) > cap) {
    return err("index out of range: " + std::to_string(x));
  }
  return x;
}

bool intLike(Kind k) { return value::isSignedKind(k) || value::isUnsignedKind(k); }

// Fits a key to the map's key type before lookup. An assignable key passes unchanged, an integer
// is rebuilt as the key type, and any other mismatch is an error.
base::Result<Value> prepareMapKey(const Value& key, const Type* keyType) {
  Value k = indirectInterface(key);
  if (k.absent()) {
    // An absent key looks up the key type's zero value ("index .Site.Data.authors
    // .Params.author" on a page without an author gives the zero element).
    return keyType->kind() == Kind::Box ? Value() : zeroValue(keyType);
  }
  if (value::assignable(k.type(), keyType)) {
    return k;
  }
  // Integer keys may differ from the key type in width or signedness: an unsigned 7 used on a map
  // with signed keys is looked up as a signed 7.
  if (intLike(k.kind()) && intLike(keyType->kind())) {
    if (value::isSignedKind(keyType->kind())) {
      return Value::signedOf(keyType,
                             k.isInt() ? k.intValue() : static_cast<int64_t>(k.uintValue()));
    }
    return Value::unsignedOf(keyType,
                             k.isUint() ? k.uintValue() : static_cast<uint64_t>(k.intValue()));
  }
  return err("value has type " + k.typeName() + "; should be " + keyType->displayName());
}

// Applies the arguments one level at a time, each to the result of the one before, so item, 1, "a"
// reads element 1 and then its key "a". With no indexes the item comes back with its boxes opened.
base::Result<Value> builtinIndex(std::span<const Value> a) {
  Value item = indirectInterface(a[0]);
  if (item.absent()) {
    return err("index of untyped nil");
  }
  for (size_t i = 1; i < a.size(); ++i) {
    bool isNil = false;
    // Repeated on every pass because an element just fetched may itself need following before it
    // can be indexed.
    item = value::indirect(item, &isNil);
    if (isNil) {
      return err("index of nil pointer");
    }
    switch (item.kind()) {
      case Kind::Array:
      case Kind::List:
      case Kind::String: {
        auto x = indexArg(a[i], item.len());
        if (!x.ok()) {
          return x.error();
        }
        // indexArg lets the length itself through, which is a valid slice bound but not an
        // element.
        if (static_cast<size_t>(*x) >= item.len()) {
          return err("index out of range: " + std::to_string(*x));
        }
        item = item.index(static_cast<size_t>(*x));
        break;
      }
      case Kind::Map: {
        auto key = prepareMapKey(a[i], item.type()->key());
        if (!key.ok()) {
          return key.error();
        }
        Value found = item.lookup(*key);
        // A missing key is not an error: it gives the zero value of the element type, for example
        // 0 in a map of integers. item still holds the map while its type is read.
        item = found.present() ? found : zeroValue(item.type()->elem());
        break;
      }
      default:
        return err("can't index item of type " + item.typeName());
    }
  }
  return item;
}

base::Result<Value> builtinSlice(std::span<const Value> a) {
  Value item = indirectInterface(a[0]);
  if (item.absent()) {
    return err("slice of untyped nil");
  }
  // The first argument is the item itself; up to three bounds may follow.
  size_t nIdx = a.size() - 1;
  if (nIdx > 3) {
    return err("too many slice indexes: " + std::to_string(nIdx));
  }
  switch (item.kind()) {
    case Kind::String:
      if (nIdx == 3) {
        return err("cannot 3-index slice a string");
      }
      break;
    case Kind::Array:
    case Kind::List:
      break;
    default:
      return err("can't slice item of type " + item.typeName());
  }
  size_t cap = item.len();
  // Defaults for omitted bounds are the start and the full length. For a length of 5, a single
  // bound 2 leaves 2, 5, 5, and bounds 1 and 3 leave 1, 3, 5.
  int64_t idx[3] = {0, static_cast<int64_t>(item.len()), static_cast<int64_t>(cap)};
  for (size_t i = 0; i < nIdx; ++i) {
    auto x = indexArg(a[i + 1], cap);
    if (!x.ok()) {
      return x.error();
    }
    idx[i] = *x;
  }
  if (idx[0] > idx[1]) {
    return err("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  }
  // The third bound only limits the second; the slice call below receives just the first two.
  if (nIdx == 3 && idx[1] > idx[2]) {
    return err("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  }
  // A null list stays null instead of going through slice.
  if (item.kind() == Kind::List && item.isNull()) {
    return item;
  }
  return item.slice(static_cast<size_t>(idx[0]), static_cast<size_t>(idx[1]));
}

// The one string of a lone string operand, else the operands printed as by print.
std::string evalArgs(std::span<const Value> args) {
  if (args.size() == 1) {
    Value u = indirectInterface(args[0]);
    if (u.isPlainString()) {
      return std::string(u.str());
    }
  }
  return gofmt::Sprint(args);
}

base::Result<Value> builtinHTML(std::span<const Value> a) {
  return Value::string(htmlent::Escape(evalArgs(a)));
}
base::Result<Value> builtinJS(std::span<const Value> a) {
  return Value::string(jsEscapeString(evalArgs(a)));
}
base::Result<Value> builtinURLQuery(std::span<const Value> a) {
  return Value::string(urlQueryEscape(evalArgs(a)));
}
base::Result<Value> builtinPrint(std::span<const Value> a) {
  return Value::string(gofmt::Sprint(a));
}
base::Result<Value> builtinPrintln(std::span<const Value> a) {
  return Value::string(gofmt::Sprintln(a));
}
base::Result<Value> builtinPrintf(std::span<const Value> a) {
  // The format is read directly as a string, which depends on the declared first parameter; the
  // remaining arguments are what it formats.
  return Value::string(gofmt::Sprintf(a[0].str(), a.subspan(1)));
}

// and, or and call are evaluated by the executor; these bodies only serve
// when they are called as function values (through call, say).
base::Result<Value> builtinAnd(std::span<const Value> a) {
  // Returns the deciding argument itself, not a boolean: 1, 0, "x" gives 0, and when all are true
  // the last one is returned. The fallback to back() needs at least one argument, which the
  // declared first parameter demands.
  for (const auto& v : a) {
    if (!isTrue(v)) return v;
  }
  return a.back();
}
base::Result<Value> builtinOr(std::span<const Value> a) {
  // The counterpart of builtinAnd: 0, "x" gives "x", and when nothing is true the last argument is
  // returned.
  for (const auto& v : a) {
    if (isTrue(v)) return v;
  }
  return a.back();
}
base::Result<Value> builtinCall(std::span<const Value>) { return err("call of call"); }

FuncMap makeBuiltins() {
  const Type* any = value::anyType();
  const Type* anyList = value::listOf(any);
  const Type* str = value::stringType();
  const Type* boolean = value::boolType();
  const Type* error = value::errorType();
  FuncMap m;
  // For a variadic entry the last parameter is the list type that gathers the remaining arguments,
  // so {any, anyList} means one or more. Since most bodies index their arguments unchecked, a
  // parameter list and its body must be changed together.
  auto add = [&](const char* name, std::vector<const Type*> params, bool variadic,
                 std::vector<const Type*> results,
                 base::Result<Value> (*fn)(std::span<const Value>)) {
    m.emplace(name, value::makeFunc(std::move(params), variadic, std::move(results), fn));
  };
  add("and", {any, anyList}, true, {any}, builtinAnd);
  add("or", {any, anyList}, true, {any}, builtinOr);
  add("not", {any}, false, {boolean}, builtinNot);
  add("call", {any, anyList}, true, {any, error}, builtinCall);
  add("html", {anyList}, true, {str}, builtinHTML);
  add("js", {anyList}, true, {str}, builtinJS);
  add("urlquery", {anyList}, true, {str}, builtinURLQuery);
  add("print", {anyList}, true, {str}, builtinPrint);
  add("println", {anyList}, true, {str}, builtinPrintln);
  add("printf", {str, anyList}, true, {str}, builtinPrintf);
  add("len", {any}, false, {value::intType(), error}, builtinLen);
  add("index", {any, anyList}, true, {any, error}, builtinIndex);
  add("slice", {any, anyList}, true, {any, error}, builtinSlice);
  // The signature admits a single argument, so builtinEq checks the count itself.
  add("eq", {any, anyList}, true, {boolean, error}, builtinEq);
  add("ne", {any, any}, false, {boolean, error}, builtinNe);
  add("lt", {any, any}, false, {boolean, error}, builtinLt);
  add("le", {any, any}, false, {boolean, error}, builtinLe);
  add("gt", {any, any}, false, {boolean, error}, builtinGt);
  add("ge", {any, any}, false, {boolean, error}, builtinGe);
  return m;
}

}  // namespace

const FuncMap& builtins() {
  // Built once on the first call and shared afterwards, so the returned reference stays valid and
  // lookups do not rebuild the table.
  static const FuncMap m = makeBuiltins();
  return m;
}

bool isBuiltinName(std::string_view name) { return builtins().count(name) > 0; }

// Decides truth for not, and and or. An absent value or empty box is false.
bool isTrue(const Value& vIn) {
  Value v = indirectInterface(vIn);
  if (v.absent()) {
    return false;
  }
  switch (v.kind()) {
    // A record is true whatever its fields hold.
    case Kind::Record:
      return true;
    case Kind::Reference:
    case Kind::Func:
      // Only null matters here: a non-null reference to 0 is still true.
      return !v.isNull();
    case Kind::Complex64:
    case Kind::Complex128:
      return v.floatValue() != 0;
    default:
      return value::truthy(v);
  }
}

Value zeroValue(const Type* t) {
  if (t == nullptr) {
    return Value();
  }
  Kind k = t->kind();
  if (k == Kind::Bool) return Value::boolean(false);
  if (value::isSignedKind(k)) return Value::signedOf(t, 0);
  if (value::isUnsignedKind(k)) return Value::unsignedOf(t, 0);
  if (value::isFloatKind(k)) return Value::floatOf(t, 0);
  switch (k) {
    case Kind::String:
      return Value::stringOf(t, "");
    case Kind::List:
      // Lists and maps start as typed nulls rather than empty containers, so eqPair treats them as
      // equal to nil.
      return Value::nullList(t);
    case Kind::Map:
      return Value::nullMap(t);
    case Kind::Reference:
      return Value::reference(t, nullptr);
    case Kind::Box:
      return Value::box(t, Value());
    default:
      // Kinds without a case above, such as Array and Record, give an absent Value, so callers
      // must be ready for one even when the type is known.
      return Value();
  }
}

}  // namespace vorn::gotmpl
