/*
 * Converts dynamic values to times, durations, numbers, texts, lists and maps, choosing the case
 * mostly by exact type. The scalar forms first follow references, then test types in order, pass
 * plain strings to the text parsers and end in an error that shows the value. The list and map
 * forms only unbox their input and use the scalar forms for elements that need converting. A
 * failed conversion still carries a value, usually zero or empty, and the plain forms return just
 * that and drop the status.
 */
#include "coerce/coerce.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "gofmt/gofmt.h"
#include "notelog/notelog.h"
#include "utf8/utf8.h"
#include "value/record.h"
#include "value/timeval.h"

namespace vorn::coerce {

using value::Kind;

namespace {

const value::Type* anyT() { return value::anyType(); }
const value::Type* strT() { return value::stringType(); }

// The method must take nothing and return exactly one plain string. A String method of another
// shape is ignored, so callText is not asked to call something it has no arguments for.
bool hasTextForm(const Value& v) {
  const value::Method* m = v.method("String");
  return m && m->params.empty() && m->results.size() == 1 && m->results[0] == strT();
}

bool isErrorValue(const Value& v) {
  const value::Method* m = v.method("Error");
  return m && m->params.empty() && m->results.size() == 1 && m->results[0] == strT();
}

std::string callText(const Value& v, const char* name) {
  // A reference to a plain value (a duration, say) offers the value's own methods; they read the
  // value, so they are called on it rather than on the reference.
  Value self = v;
  // References to records are left alone, so their methods are looked up on the reference itself.
  if (v.kind() == Kind::Reference && !v.isNull() && v.type()->elem()->kind() != Kind::Record) {
    Value target = v.deref().unbox();
    if (target.method(name)) self = target;
  }
  // A missing method and a failed call both give empty text, so the caller cannot tell them from a
  // method that really returned nothing.
  const value::Method* m = self.method(name);
  if (!m) return std::string();
  auto r = self.callMethod(*m, {});
  return r.ok() ? std::string(r.value().unbox().str()) : std::string();
}

// The trace names the type of the value itself, so a boxed value shows the type it holds.
void trace(const char* form, const Value& v) {
  // Leaves early so that no text is built while debug output is off; every conversion passes
  // through here.
  if (!notelog::DEBUG.active()) return;
  notelog::DEBUG.Println(std::string(form) + " called on type:", v.unbox().typeName());
}

// The entries of a map, or none for a null map.
const value::MapEntries& entriesOf(const Value& m) {
  // Static because a reference to it is returned; a local would be gone by the time the caller
  // loops over it.
  static const value::MapEntries none;
  const value::MapEntries* e = m.entries();
  return e ? *e : none;
}

std::string gosharp(const Value& v) {
  Value args[] = {v};
  return gofmt::Sprintf("%#v", args);
}

// Builds the common error text with the value in its %#v form. The tail supplies the target type
// and, for some callers, a closing newline.
base::Error unable(const char* fmtHead, const Value& v, const char* tail) {
  return base::Error(std::string(fmtHead) + gosharp(v) + tail);
}

// The zero travels with the error because the plain forms return it without looking at the status.
template <typename T>
Converted<T> fail(T zero, base::Error e) {
  return Converted<T>{std::move(zero), std::move(e)};
}

template <typename T>
Converted<T> okv(T v) {
  return Converted<T>{std::move(v), {}};
}

// Types are compared by pointer throughout, so the tests below rely on listOf and mapOf giving the
// same pointer for the same element types.
const value::Type* listT(const value::Type* e) { return value::listOf(e); }
const value::Type* mapT(const value::Type* k, const value::Type* v) { return value::mapOf(k, v); }

// Makes a new map on each call, since callers fill the result.
Value emptyStringMapString() { return Value::map(mapT(strT(), strT())); }
Value emptyStringMapSlice() { return Value::map(mapT(strT(), listT(strT()))); }

}  // namespace

// ---- Text parsers -----------------------------------------------------------------------------

std::string formatFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  // Without a precision, to_chars writes the shortest digits that read back to the same double.
  // Even the tiniest negative numbers need fewer than 350 characters in fixed form, so the buffer
  // cannot run out and the error code needs no check.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Parses a signed integer whose prefix selects the base: "0x1F" is 31, "010" is 8, "10" is 10.
// `bits` sets the allowed range; s0 is kept whole so that errors quote the input with its sign and
// prefix.
base::Result<int64_t> parseInt(std::string_view s0, int bits) {
  auto syntax = [&] {
    return base::Error("strconv.ParseInt: parsing \"" + std::string(s0) + "\": invalid syntax");
  };
  std::string_view s = s0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax();
  int base = 10;
  // The size test keeps a lone "0" decimal. For "0x" nothing is left after the prefix, which the
  // next empty check turns into a syntax error.
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax();
  // The magnitude is read unsigned, so the lowest negative number fits before its sign is applied.
  // It also means a second sign, as in "--5", is refused by from_chars.
  uint64_t u = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u, base);
  // This must come before the range test. On overflow from_chars still moves past all the digits,
  // so a long number followed by "x" is reported as bad syntax and a long number alone as out of
  // range.
  if (p != s.data() + s.size()) return syntax();
  // For 32 bits the limit is 2147483648: a positive number must stay below it, a negative one may
  // reach it.
  uint64_t limit = bits >= 64 ? (1ULL << 63) : (1ULL << (bits - 1));
  if (ec == std::errc::result_out_of_range || (!neg && u >= limit) || (neg && u > limit)) {
    return base::Error("strconv.ParseInt: parsing \"" + std::string(s0) + "\": value out of range");
  }
  if (ec != std::errc()) return syntax();
  // The subtraction is done unsigned, where wrapping is defined; negating 2^63 as a signed number
  // would overflow.
  return neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
}

namespace {

// The power of ten of the leading non-zero digit of a well-formed decimal text (digits, an
// optional fraction, an optional exponent): "123" gives 2, "0.05" gives -2, "5e-400" gives -400.
// All zeros give 0.
int64_t decimalExponent(std::string_view s) {
  size_t e = s.find_first_of("eE");
  std::string_view mant = s.substr(0, e);
  int64_t exp = 0;
  if (e != std::string_view::npos) {
    std::string_view x = s.substr(e + 1);
    bool negExp = !x.empty() && x[0] == '-';
    if (!x.empty() && (x[0] == '-' || x[0] == '+')) x.remove_prefix(1);
    // The cap keeps a very long exponent from overflowing; a billion is already far beyond the
    // range of a double.
    for (char c : x) exp = std::min<int64_t>(exp * 10 + (c - '0'), 1'000'000'000);
    if (negExp) exp = -exp;
  }
  size_t dot = mant.find('.');
  if (dot == std::string_view::npos) dot = mant.size();
  for (size_t k = 0; k < mant.size(); ++k) {
    if (mant[k] == '.' || mant[k] == '0') continue;
    // For "123" the point counts as position 3, so the digit at 0 gives 2. For "0.05" the point is
    // at 1 and the digit 5 at 3, which gives -2.
    int64_t pos = k < dot ? static_cast<int64_t>(dot - k) - 1 : -static_cast<int64_t>(k - dot);
    return pos + exp;
  }
  return 0;
}

}  // namespace

// Checks the grammar by hand and leaves only the numeric value to from_chars. The sign is taken
// off first because from_chars refuses a leading plus.
base::Result<double> parseFloat(std::string_view s0) {
  auto syntax = [&] {
    return base::Error("strconv.ParseFloat: parsing \"" + std::string(s0) + "\": invalid syntax");
  };
  std::string_view s = s0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string low;
  // The cast to unsigned char is needed: tolower is undefined for negative char values.
  for (char c : s) low.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // These words are accepted in any letter case and must be caught before the digit scan, which
  // would refuse them. A sign in front of "nan" has no effect.
  if (low == "inf" || low == "infinity") return neg ? -INFINITY : INFINITY;
  if (low == "nan") return NAN;
  // digits [. digits] [e [sign] digits]
  size_t i = 0;
  bool digits = false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, digits = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, digits = true;
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, "." alone does not.
  if (!digits) return syntax();
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool exp = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, exp = true;
    if (!exp) return syntax();
  }
  if (i != s.size()) return syntax();
  double f = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), f);
  // from_chars reports this both for too large and too small numbers and leaves f unset. The
  // decimal exponent tells them apart: "1e400" gives 400 and is an error, "5e-400" gives -400 and
  // reads as zero.
  if (ec == std::errc::result_out_of_range) {
    // A number too small for a double reads as zero; only one too large is out of range.
    if (decimalExponent(s) < 0) return neg ? -0.0 : 0.0;
    return base::Error("strconv.ParseFloat: parsing \"" + std::string(s0) +
                       "\": value out of range");
  }
  if (ec != std::errc() || p != s.data() + s.size()) return syntax();
  // Negating at the end keeps the sign of zero, so "-0" gives negative zero.
  return neg ? -f : f;
}

// Only the listed spellings count. Blanks are not trimmed, and mixed case such as "tRUE" is a
// syntax error.
base::Result<bool> parseBool(std::string_view s) {
  static const char* trues[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* falses[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : trues) {
    if (s == t) return true;
  }
  for (const char* f : falses) {
    if (s == f) return false;
  }
  return base::Error("strconv.ParseBool: parsing \"" + std::string(s) + "\": invalid syntax");
}

// ---- Dereferencing ------------------------------------------------------------------------------

Value indirect(const Value& a) {
  Value v = a.unbox();
  // The bound ends the walk when references form a cycle. The result can then still be a
  // reference, as it is for a null reference. Each step unboxes, since a reference may lead to a
  // boxed value.
  for (int guard = 0; guard < 64 && v.kind() == Kind::Reference && !v.isNull(); ++guard) {
    v = v.deref().unbox();
  }
  return v;
}

Value indirectToStringerOrError(const Value& a) {
  Value v = a.unbox();
  for (int guard = 0; guard < 64; ++guard) {
    // Stops at the first value that can describe itself, before following it further; otherwise a
    // String or Error method that belongs to the reference would be passed over.
    if (v.absent() || hasTextForm(v) || isErrorValue(v)) return v;
    if (v.kind() != Kind::Reference || v.isNull()) return v;
    v = v.deref().unbox();
  }
  return v;
}

// ---- Conversions --------------------------------------------------------------------------------

Converted<gotime::Time> ToTimeE(const Value& i0) {
  Value i = coerce::indirect(i0);
  trace("ToTimeE", i);
  if (value::isTime(i)) return okv(value::timeOf(i));
  if (i.isPlainString()) {
    auto d = StringToDate(i.str());
    if (d.ok()) return okv(d.value());
    // The message wraps two others, so "2015-3-7" gives "Could not parse Date/Time format: Unable
    // to parse date: 2015-3-7" and a newline.
    return fail(gotime::Time(),
                base::Error("Could not parse Date/Time format: " + d.error().message() + "\n"));
  }
  return fail(gotime::Time(), unable("Unable to Coerce ", i, " to Time\n"));
}

Converted<gotime::Duration> ToDurationE(const Value& i0) {
  Value i = coerce::indirect(i0);
  trace("ToDurationE", i);
  // Only the duration type itself is taken as a raw count; a plain integer has no unit and falls
  // through to the error.
  if (i.type() == value::durationType()) return okv(gotime::Duration(i.intValue()));
  if (i.isPlainString()) {
    auto d = gotime::ParseDuration(i.str());
    if (d.ok()) return okv(d.value());
    return fail(gotime::Duration(), d.error());
  }
  return fail(gotime::Duration(), unable("Unable to Coerce ", i, " to Duration\n"));
}

Converted<bool> ToBoolE(const Value& i0) {
  Value i = coerce::indirect(i0);
  trace("ToBoolE", i);
  // Absent counts as false and is a success, not an error.
  if (i.absent()) return okv(false);
  if (i.type() == value::boolType()) return okv(i.boolValue());
  if (i.isPlainString()) {
    auto b = parseBool(i.str());
    if (b.ok()) return okv(b.value());
    return fail(false, b.error());
  }
  // Only the native int is tested against zero; integers of other widths fall through to the
  // error.
  if (i.type() == value::intType()) return okv(i.intValue() != 0);
  return fail(false, unable("Unable to Coerce ", i, " to bool"));
}

// Has no case for absent, bool or unsigned values, so they end in the error, whereas ToIntE
// accepts absent and bool.
Converted<double> ToFloat64E(const Value& i0) {
  Value i = coerce::indirect(i0);
  trace("ToFloat64E", i);
  const value::Type* t = i.type();
  if (t == value::float64Type() || t == value::float32Type()) return okv(i.floatValue());
  if (t == value::int64Type() || t == value::int32Type() || t == value::int16Type() ||
      t == value::int8Type() || t == value::intType()) {
    // Integers beyond 2^53 may be rounded, as a double cannot hold them all exactly.
    return okv(static_cast<double>(i.intValue()));
  }
  if (i.isPlainString()) {
    auto f = parseFloat(i.str());
    // A parse failure falls through to the general message below, so the parser's own reason is
    // not reported, unlike in ToBoolE.
    if (f.ok()) return okv(f.value());
  }
  return fail(0.0, unable("Unable to Coerce ", i, " to float"));
}

Converted<int32_t> ToIntE(const Value& i0) {
  Value i = coerce::indirect(i0);
  trace("ToIntE", i);
  if (i.absent()) return okv(int32_t{0});
  const value::Type* t = i.type();
  // For example, the int64 4294967301, which is 2^32 + 5, gives 5 with a success status.
  if (t == value::intType() || t == value::int64Type() || t == value::int32Type() ||
      t == value::int16Type() || t == value::int8Type()) {
    // A 64-bit integer keeps its low bits in the 32-bit platform int.
    return okv(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(i.intValue()))));
  }
  if (i.isPlainString()) {
    // Text is held to 32 bits, so "2147483648" is an error, although an int64 of that value is
    // accepted and wraps.
    auto n = parseInt(i.str(), 32);
    if (n.ok()) return okv(static_cast<int32_t>(n.value()));
    return fail(int32_t{0}, unable("Unable to Coerce ", i, " to int"));
  }
  if (t == value::float64Type()) {
    double f = i.floatValue();
    // Outside the range of int (or not a number) saturates rather than being undefined.
    if (std::isnan(f)) return okv(int32_t{0});
    // NaN has to be handled before these tests, since it compares false with everything and would
    // reach the cast.
    if (f >= 2147483647.0) return okv(INT32_MAX);
    if (f <= -2147483648.0) return okv(INT32_MIN);
    // Drops the fraction towards zero: 3.99 gives 3 and -3.99 gives -3.
    return okv(static_cast<int32_t>(std::trunc(f)));
  }
  if (t == value::boolType()) return okv(static_cast<int32_t>(i.boolValue() ? 1 : 0));
  return fail(int32_t{0}, unable("Unable to Coerce ", i, " to int"));
}

// Uses the walk that stops at String or Error methods, then tries the built-in types before those
// methods. A new type test placed after hasTextForm would not be reached by values that have a
// String method.
Converted<std::string> ToStringE(const Value& i0) {
  Value i = indirectToStringerOrError(i0);
  trace("ToStringE", i);
  if (i.absent()) return okv(std::string());
  const value::Type* t = i.type();
  if (t == strT() || t == value::htmlType() || t == value::urlType())
    return okv(std::string(i.str()));
  if (t == value::intType()) return okv(std::to_string(i.intValue()));
  if (t == value::float64Type()) return okv(formatFloat(i.floatValue()));
  // The elements are taken as raw bytes, with no check that they form valid UTF-8.
  if (t == listT(value::uint8Type())) {
    std::string s;
    for (size_t k = 0; k < i.len(); ++k) s.push_back(static_cast<char>(i.index(k).uintValue()));
    return okv(s);
  }
  // A value with both methods is shown through String; Error is the fallback.
  if (hasTextForm(i)) return okv(callText(i, "String"));
  if (isErrorValue(i)) return okv(callText(i, "Error"));
  return fail(std::string(), unable("Unable to Coerce ", i, " to string"));
}

Converted<Value> ToStringSliceE(const Value& i) {
  trace("ToStringSliceE", i);
  Value v = i.unbox();
  const value::Type* sl = listT(strT());
  if (v.type() == sl) return okv(v);
  if (v.type() == listT(anyT())) {
    std::vector<Value> out;
    // An element that does not convert becomes an empty string, so the list keeps its length and
    // positions. ToIntSliceE fails as a whole instead.
    for (size_t k = 0; k < v.len(); ++k) out.push_back(Value::string(ToString(v.index(k))));
    return okv(Value::list(sl, std::move(out)));
  }
  if (v.isPlainString()) {
    std::vector<Value> out;
    for (auto& f : utf8::fields(v.str())) out.push_back(Value::string(std::move(f)));
    return okv(Value::list(sl, std::move(out)));
  }
  // Must come before the ToStringE call, which treats absent as a successful empty text and would
  // produce a list with one empty string.
  if (v.absent()) return fail(Value::list(sl), unable("Unable to Coerce ", v, " to []string"));
  auto s = ToStringE(v);
  if (s.ok()) return okv(Value::list(sl, {Value::string(s.value)}));
  return fail(Value::list(sl), unable("Unable to Coerce ", v, " to []string"));
}

Converted<Value> ToIntSliceE(const Value& i) {
  trace("ToIntSliceE", i);
  Value v = i.unbox();
  const value::Type* il = listT(value::intType());
  if (v.absent()) return fail(Value::list(il), unable("Unable to Coerce ", v, " to []int"));
  if (v.type() == il) return okv(v);
  // Tested by kind rather than exact type, so lists and arrays of any element type are tried one
  // element at a time.
  if (v.kind() == Kind::List || v.kind() == Kind::Array) {
    std::vector<Value> out;
    for (size_t k = 0; k < v.len(); ++k) {
      auto n = ToIntE(v.index(k));
      // The first bad element ends the conversion with an empty list, and the error shows the
      // whole input rather than that element.
      if (!n.ok()) return fail(Value::list(il), unable("Unable to Coerce ", v, " to []int"));
      out.push_back(Value::integer(n.value));
    }
    return okv(Value::list(il, std::move(out)));
  }
  return fail(Value::list(il), unable("Unable to Coerce ", v, " to []int"));
}

Converted<Value> ToSliceE(const Value& i) {
  trace("ToSliceE", i);
  Value v = i.unbox();
  // Only these two list types are accepted. The elements are taken over unconverted, and a list
  // without items gives an empty result.
  if (v.type() == listT(anyT()) || v.type() == listT(mapT(strT(), anyT()))) {
    std::vector<Value> out;
    if (const auto* items = v.items()) out = *items;
    return okv(Value::list(listT(anyT()), std::move(out)));
  }
  Value args[] = {v, Value::string(v.typeName())};
  return fail(Value::anyList(), base::Error(gofmt::Sprintf(
                                    "Unable to Coerce %#v of type %v to []interface{}", args)));
}

Converted<Value> ToStringMapE(const Value& i) {
  trace("ToStringMapE", i);
  Value v = i.unbox();
  if (v.type() == mapT(strT(), anyT())) return okv(v);
  if (v.type() == mapT(anyT(), anyT())) {
    Value out = Value::anyMap();
    // Only the keys are converted. Keys with the same text, such as 1 and "1", end up as one
    // entry, and a key that does not convert becomes the empty string.
    for (const auto& [k, x] : entriesOf(v)) out.set(Value::string(ToString(k)), x);
    return okv(out);
  }
  return fail(Value::anyMap(), unable("Unable to Coerce ", v, " to map[string]interface{}"));
}

Converted<Value> ToStringMapStringE(const Value& i) {
  trace("ToStringMapStringE", i);
  Value v = i.unbox();
  const value::Type* t = v.type();
  if (t == mapT(strT(), strT())) return okv(v);
  // The two flags cover the three map types with `any` on at least one side. A side that is
  // already text is read directly; the other goes through ToString, where a failure gives empty
  // text instead of an error.
  bool keysAny = t == mapT(anyT(), strT()) || t == mapT(anyT(), anyT());
  bool valsAny = t == mapT(strT(), anyT()) || t == mapT(anyT(), anyT());
  if (keysAny || valsAny) {
    Value out = emptyStringMapString();
    for (const auto& [k, x] : entriesOf(v)) {
      std::string key = keysAny ? ToString(k) : std::string(k.str());
      std::string val = valsAny ? ToString(x) : std::string(x.str());
      out.set(Value::string(key), Value::string(val));
    }
    return okv(out);
  }
  return fail(emptyStringMapString(), unable("Unable to Coerce ", v, " to map[string]string"));
}

Converted<Value> ToStringMapStringSliceE(const Value& i) {
  trace("ToStringMapStringSliceE", i);
  Value v = i.unbox();
  const value::Type* t = v.type();
  const value::Type* sl = listT(strT());
  if (t == mapT(strT(), sl)) return okv(v);
  Value out = emptyStringMapSlice();
  // Adds to `out` by reference, so the branches below fill the map that they then return.
  auto one = [&](const std::string& k, const Value& list) { out.set(Value::string(k), list); };
  auto single = [&](const std::string& s) { return Value::list(sl, {Value::string(s)}); };
  if (t == mapT(strT(), listT(anyT()))) {
    for (const auto& [k, x] : entriesOf(v)) one(std::string(k.str()), ToStringSlice(x));
    return okv(out);
  }
  // Under string keys a text stays whole, so "a b" becomes one element. Under keys of any type it
  // goes through ToStringSlice further down and is split into "a" and "b".
  if (t == mapT(strT(), strT())) {
    for (const auto& [k, x] : entriesOf(v)) one(std::string(k.str()), single(std::string(x.str())));
    return okv(out);
  }
  if (t == mapT(strT(), anyT())) {
    // Each value becomes a single text, and one that does not convert gives a list holding an
    // empty string.
    for (const auto& [k, x] : entriesOf(v)) one(std::string(k.str()), single(ToString(x)));
    return okv(out);
  }
  if (t == mapT(anyT(), sl)) {
    for (const auto& [k, x] : entriesOf(v)) one(ToString(k), x);
    return okv(out);
  }
  if (t == mapT(anyT(), strT()) || t == mapT(anyT(), listT(anyT()))) {
    for (const auto& [k, x] : entriesOf(v)) one(ToString(k), ToStringSlice(x));
    return okv(out);
  }
  // The strict case: the first key or value that does not convert ends it with an error. The map
  // returned then holds the entries converted so far, not an empty one.
  if (t == mapT(anyT(), anyT())) {
    for (const auto& [k, x] : entriesOf(v)) {
      auto key = ToStringE(k);
      if (!key.ok()) return fail(out, unable("Unable to Coerce ", v, " to map[string][]string"));
      auto val = ToStringSliceE(x);
      if (!val.ok()) return fail(out, unable("Unable to Coerce ", v, " to map[string][]string"));
      one(key.value, val.value);
    }
    return okv(out);
  }
  return fail(emptyStringMapSlice(), unable("Unable to Coerce ", v, " to map[string][]string"));
}

// ---- Plain forms --------------------------------------------------------------------------------

gotime::Time ToTime(const Value& i) { return ToTimeE(i).value; }
// The plain forms make failure look like a zero or empty result; callers that must tell the two
// apart need the E form.
gotime::Duration ToDuration(const Value& i) { return ToDurationE(i).value; }
bool ToBool(const Value& i) { return ToBoolE(i).value; }
double ToFloat64(const Value& i) { return ToFloat64E(i).value; }
int32_t ToInt(const Value& i) { return ToIntE(i).value; }
std::string ToString(const Value& i) { return ToStringE(i).value; }
Value ToStringMapString(const Value& i) { return ToStringMapStringE(i).value; }
Value ToStringMapStringSlice(const Value& i) { return ToStringMapStringSliceE(i).value; }
Value ToStringMap(const Value& i) { return ToStringMapE(i).value; }
Value ToStringSlice(const Value& i) { return ToStringSliceE(i).value; }
Value ToIntSlice(const Value& i) { return ToIntSliceE(i).value; }

std::vector<std::string> ToStrings(const Value& i) {
  std::vector<std::string> out;
  Value l = ToStringSlice(i);
  for (size_t k = 0; k < l.len(); ++k) out.emplace_back(l.index(k).str());
  return out;
}

// Goes through ToStringMapString, so values that do not convert appear as empty text. The std::map
// also puts the keys in sorted order.
std::map<std::string, std::string> ToStringMapStringStd(const Value& i) {
  std::map<std::string, std::string> out;
  Value m = ToStringMapString(i);
  if (const auto* e = m.entries()) {
    for (const auto& [k, v] : *e) out.emplace(std::string(k.str()), std::string(v.str()));
  }
  return out;
}

// ---- Dates --------------------------------------------------------------------------------------

base::Result<gotime::Time> StringToDate(std::string_view s) {
  // Layouts are tried from the top and the first that parses wins, so a new one belongs behind any
  // layout whose texts it could also accept. "2015-03-07" fails the layouts that want a time and
  // matches "2006-01-02".
  static const std::string_view layouts[] = {
      gotime::RFC3339,
      "2006-01-02T15:04:05",
      gotime::RFC1123Z,
      gotime::RFC1123,
      gotime::RFC822Z,
      gotime::RFC822,
      gotime::ANSIC,
      gotime::UnixDate,
      gotime::RubyDate,
      "2006-01-02 15:04:05Z07:00",
      "2006-01-02",
      "02 Jan 2006",
      "2006-01-02 15:04:05 -07:00",
      "2006-01-02 15:04:05 -0700",
  };
  for (auto layout : layouts) {
    auto t = gotime::Parse(layout, s);
    if (t.ok()) return t;
  }
  // The reasons given by the separate layouts are dropped; the error quotes only the input.
  return base::Error("Unable to parse date: " + std::string(s));
}

}  // namespace vorn::coerce
