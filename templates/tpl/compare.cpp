/*
 * Implements the comparison, text and sequence functions of the template language and wraps them
 * as callable values. A call enters through the closure built by makeTemplateFunc, where Opening
 * unpacks boxed arguments, and then reaches a plain function that reads its operands: orderings
 * reduce both to an OrderKey, counts and positions pass a range check before coercion, and
 * sequences are looked through with indirect. No state is kept between calls apart from the text
 * parameter type, which is created once and compared by address.
 */
#include "tpl/compare.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "coerce/coerce.h"
#include "template/template.h"
#include "utf8/utf8.h"
#include "value/timeval.h"

namespace vorn::tpl {

using value::Kind;
using value::Type;

namespace {

bool isListKind(Kind k) { return k == Kind::List || k == Kind::Array; }

// The list type a selection of a list or array is made of.
const Type* resultListType(const Value& seq) {
  const Type* t = seq.type();
  // Intersect appends to a value of this type, so an array type gives way to a list of the same
  // elements.
  return t->kind() == Kind::Array ? value::listOf(t->elem()) : t;
}

// ---- Characters -------------------------------------------------------------------------------

std::vector<char32_t> toRunes(std::string_view s) {
  std::vector<char32_t> out;
  // A character takes at least one byte, so the byte count is enough room.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = utf8::decodeRune(s, i, cp);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Encodes the half-open range [from, to). Callers must ensure from <= to <= rs.size(), since the
// subtraction is unsigned and the indexing unchecked.
std::string fromRunes(const std::vector<char32_t>& rs, size_t from, size_t to) {
  std::string out;
  out.reserve(to - from);
  for (size_t i = from; i < to; ++i) utf8::appendRune(out, rs[i]);
  return out;
}

// ---- Numbers in text --------------------------------------------------------------------------

struct TextNumber {
  double value = 0;
  bool numeric = false;
};

// A decimal floating-point text (optional sign, digits with an optional
// fraction and exponent, or inf/infinity/nan in any case). A text that does
// not parse reads as 0, or as an infinity of its sign when it is a number too
// large for 64 bits; either way it is not numeric.
TextNumber parseTextNumber(std::string_view s0) {
  std::string_view s = s0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string low;
  // "infinity", the longest word accepted here, has eight letters, so longer texts skip the
  // lowercase copy.
  if (s.size() <= 8) {
    for (char c : s) low.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (low == "inf" || low == "infinity") return {neg ? -INFINITY : INFINITY, true};
    if (low == "nan") return {NAN, true};
  }
  size_t i = 0;
  bool digits = false;
  auto isDigit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  while (isDigit(i)) ++i, digits = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (isDigit(i)) ++i, digits = true;
  }
  // At least one digit is needed on either side of the point: "5." and ".5" go on, while "", "-"
  // and "." stop here as non-numeric.
  if (!digits) return {};
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // An exponent mark needs digits after it, so "1e" and "1e+" are not numbers.
    if (!isDigit(i)) return {};
    while (isDigit(i)) ++i;
  }
  // The whole text must be consumed. strtod alone would accept the leading part of "12px" and read
  // "0x10" as hexadecimal.
  if (i != s.size()) return {};
  // strtod needs a terminated string, which a view does not promise. The copy is of s0, so the
  // sign is included.
  std::string text(s0);
  errno = 0;
  double f = std::strtod(text.c_str(), nullptr);
  // ERANGE can also report a result too small for a double, so the infinity test singles out
  // overflow: "1e400" is not numeric, but "1e-400" is.
  if (errno == ERANGE && std::isinf(f)) return {f, false};
  return {f, true};
}

// Converts the outermost value only; numbers inside a list or map reach deepEqual with their own
// types.
Value normalise(const Value& v) {
  if (v.isInt()) return Value::int64(v.intValue());
  if (v.isUint()) return Value::uint64(v.uintValue());
  if (v.isFloat()) return Value::float64(v.floatValue());
  return v;
}

// The match rule shared by `in` and `intersect`: signed integers and floats
// by value, texts of exactly the same type by bytes.
bool sameScalar(const Value& element, const Value& v) {
  // The element's family selects the rule and v must belong to it, so integer 2 does not match
  // float 2.0. Unsigned integers have no branch and match nothing.
  if (element.isInt()) return v.isInt() && v.intValue() == element.intValue();
  if (element.isFloat()) return v.isFloat() && v.floatValue() == element.floatValue();
  if (!element.isBox() && element.kind() == Kind::String) {
    return v.type() == element.type() && v.str() == element.str();
  }
  return false;
}

// A 64-bit integer outside the platform word: refused, where the conversion to the
// platform word would keep only its low bits.
base::Status inPlatformWord(const Value& v0) {
  bool isNil = false;
  const Value v = tpl::indirect(v0, isNil);
  // Values that are not signed integers pass, leaving the verdict to ToIntE. Without this check
  // 4294967297, which is 2^32 + 1, would be cut down to 1.
  if (!v.isInt() || (v.intValue() >= INT32_MIN && v.intValue() <= INT32_MAX)) return {};
  return base::Error("integer " + std::to_string(v.intValue()) + " is out of the range of int");
}

base::Result<int32_t> readInt(const Value& v, const char* message) {
  // Runs before the conversion so that an out-of-range integer keeps its own error; the caller's
  // message replaces conversion failures only.
  VORN_RETURN_IF_ERROR(inPlatformWord(v));
  auto n = coerce::ToIntE(v);
  if (!n.ok()) return base::Error(message);
  return n.value;
}

// The shared prelude of first, last and after: the count and the looked-through sequence.
struct Selection {
  // At least 1 once selectionPrelude has succeeded.
  int64_t count = 0;
  Value seq;
};

// On success the count is positive and seq is a list, an array or a text, so callers can use len
// and slice without further checks. A bad count is reported before a bad sequence.
base::Result<Selection> selectionPrelude(const Value& limit, const Value& seq) {
  if (limit.absent() || seq.absent()) return base::Error("both limit and seq must be provided");
  VORN_RETURN_IF_ERROR(inPlatformWord(limit));
  auto n = coerce::ToIntE(limit);
  if (!n.ok()) return n.status.error();
  if (n.value < 1) return base::Error("can't return negative/empty count of items from sequence");
  bool isNil = false;
  Value v = tpl::indirect(seq, isNil);
  if (isNil) return base::Error("can't iterate over a nil value");
  Kind k = v.kind();
  if (!isListKind(k) && k != Kind::String)
    return base::Error("can't iterate over " + seq.typeName());
  return Selection{n.value, v};
}

}  // namespace

// ---- Shared readings ------------------------------------------------------------------------

Value indirect(const Value& v, bool& isNil) {
  isNil = false;
  Value cur = v;
  // Boxes and references may be nested in either order, so the loop peels one layer per turn until
  // a value of another kind, a nil or a box with operations is left.
  for (;;) {
    if (cur.isBox()) {
      if (cur.boxEmpty()) {
        isNil = true;
        return cur;
      }
      // Callers can therefore receive a box that is not empty and must not assume a bare value.
      if (cur.type()->declaresOps()) return cur;
      cur = cur.unbox();
      continue;
    }
    if (cur.kind() == Kind::Reference) {
      if (cur.isNull()) {
        isNil = true;
        return cur;
      }
      cur = cur.deref();
      continue;
    }
    return cur;
  }
}

namespace {
// Leaves text false, which makes orderLess and compareGetFloat use the number.
OrderKey numberKey(double d) {
  OrderKey k;
  k.number = d;
  return k;
}
}  // namespace

OrderKey orderKey(const Value& v) {
  // Integers are ordered as doubles, so beyond 2^53 neighbours can tie: 9007199254740993 becomes
  // 9007199254740992.
  if (v.isInt()) return numberKey(static_cast<double>(v.intValue()));
  if (v.isUint()) return numberKey(static_cast<double>(v.uintValue()));
  if (v.isFloat()) return numberKey(v.floatValue());
  switch (v.kind()) {
    case Kind::Array:
    case Kind::List:
    case Kind::Map:
    case Kind::Queue:
      // A list of three items therefore counts as greater than 2 and ties with any other
      // collection of three.
      return numberKey(static_cast<double>(v.len()));
    case Kind::String: {
      TextNumber n = parseTextNumber(v.str());
      // Number and bytes are both kept because the other operand decides which one counts: "abc"
      // is compared by bytes with "abd", but as 0 with the number 5.
      return OrderKey{n.value, !n.numeric, v.str()};
    }
    case Kind::Record:
      if (v.type() == value::timeType()) return numberKey(static_cast<double>(timeUnix(v)));
      return OrderKey{};
    default:
      // Values without an order of their own all read as 0, so Ge and Le hold between two of them.
      return OrderKey{};
  }
}

bool orderLess(const OrderKey& a, const OrderKey& b) {
  // Bytes count only when neither text is a number. "10" against "9" is ordered as 10 and 9, and
  // "abc" against "9" as 0 and 9.
  if (a.text && b.text) return a.bytes < b.bytes;
  return a.number < b.number;
}

// Turns a byte comparison into a pair of numbers, so that the four ordering functions need a
// single numeric test. "abc" and "abd" give (0, 1), which Lt reads as 0 < 1.
std::pair<double, double> compareGetFloat(const Value& a, const Value& b) {
  OrderKey left = orderKey(a), right = orderKey(b);
  if (left.text && right.text) {
    int c = left.bytes.compare(right.bytes);
    if (c < 0) return {0, 1};
    if (c > 0) return {1, 0};
    return {0, 0};
  }
  return {left.number, right.number};
}

int64_t timeUnix(const Value& t) {
  const value::Method* m = t.method("Unix");
  if (!m) return 0;
  auto r = t.callMethod(*m, {});
  // A failed call reads as 0, the same as a missing method, since the comparisons have no way to
  // report an error.
  if (!r.ok()) return 0;
  Value u = r.value().unbox();
  // The result is read as signed if it is, otherwise as unsigned and then converted.
  return u.isInt() ? u.intValue() : static_cast<int64_t>(u.uintValue());
}

// ---- Comparisons ------------------------------------------------------------------------------

bool Eq(const Value& a, const Value& b) { return value::deepEqual(normalise(a), normalise(b)); }
bool Ne(const Value& a, const Value& b) { return !Eq(a, b); }

bool Gt(const Value& a, const Value& b) {
  auto [l, r] = compareGetFloat(a, b);
  return l > r;
}
// Not the same as !Lt: with a NaN operand, such as the text "nan", all four orderings are false.
bool Ge(const Value& a, const Value& b) {
  auto [l, r] = compareGetFloat(a, b);
  return l >= r;
}
bool Lt(const Value& a, const Value& b) {
  auto [l, r] = compareGetFloat(a, b);
  return l < r;
}
bool Le(const Value& a, const Value& b) {
  auto [l, r] = compareGetFloat(a, b);
  return l <= r;
}

// ---- dict and in ------------------------------------------------------------------------------

base::Result<Value> Dictionary(std::span<const Value> values) {
  // Checked up front so that values[i + 1] exists for every key. No arguments at all pass and give
  // an empty map.
  if (values.size() % 2 != 0) return base::Error("invalid dict call");
  Value m = Value::anyMap();
  for (size_t i = 0; i < values.size(); i += 2) {
    // One bad key fails the whole call and the partly filled map is dropped.
    if (!values[i].isPlainString()) return base::Error("dict keys must be strings");
    m.set(values[i], values[i + 1]);
  }
  return m;
}

// The collection itself is not looked through, so a reference to a list gives false.
bool In(const Value& collection, const Value& v) {
  Kind k = collection.kind();
  if (isListKind(k)) {
    for (size_t i = 0, n = collection.len(); i < n; ++i) {
      bool isNil = false;
      Value element = tpl::indirect(collection.index(i), isNil);
      // A nil element matches nothing, not even a nil v.
      if (isNil) continue;
      if (sameScalar(element, v)) return true;
    }
    return false;
  }
  if (k == Kind::String) {
    // The type test comes first, so v.str() is reached only for a text. An empty v is found in any
    // text of its type.
    return v.type() == collection.type() &&
           collection.str().find(v.str()) != std::string_view::npos;
  }
  return false;
}

// ---- Texts ------------------------------------------------------------------------------------

base::Result<Value> Slicestr(const Value& v, std::span<const Value> args) {
  auto text = coerce::ToStringE(v);
  if (!text.ok()) return text.status.error();
  int64_t start = 0, end = 0;
  if (!args.empty()) {
    VORN_ASSIGN_OR_RETURN(start, readInt(args[0], "start argument must be integer"));
  }
  if (args.size() >= 2) {
    VORN_ASSIGN_OR_RETURN(end, readInt(args[1], "end argument must be integer"));
  }
  // Tested after the first two arguments are read, so a bad start or end is reported ahead of a
  // surplus argument.
  if (args.size() > 2) return base::Error("too many arguments");
  std::vector<char32_t> runes = toRunes(text.value);
  auto n = static_cast<int64_t>(runes.size());
  // Even the whole text comes back re-encoded: a byte that is not UTF-8 reads as U+FFFD.
  if (args.empty()) return Value::string(fromRunes(runes, 0, runes.size()));
  // A start equal to the length is refused, so an empty text fails for any start that is given.
  if (start < 0 || start >= n) return base::Error("slice bounds out of range");
  if (args.size() == 1) end = n;
  // Equal bounds are allowed and give an empty text. For "hello", start 1 and end 3 give "el".
  if (end < start || end > n) return base::Error("slice bounds out of range");
  return Value::string(fromRunes(runes, static_cast<size_t>(start), static_cast<size_t>(end)));
}

base::Result<Value> Substr(const Value& v, std::span<const Value> args) {
  auto text = coerce::ToStringE(v);
  if (!text.ok()) return text.status.error();
  std::vector<char32_t> runes = toRunes(text.value);
  auto n = static_cast<int64_t>(runes.size());
  // With a single argument the length is the whole text, and the window is cut to fit further
  // down.
  int64_t start = 0, length = n;
  switch (args.size()) {
    case 0:
      return base::Error("too less arguments");
    case 1: {
      VORN_ASSIGN_OR_RETURN(start, readInt(args[0], "start argument must be integer"));
      break;
    }
    case 2: {
      VORN_ASSIGN_OR_RETURN(start, readInt(args[0], "start argument must be integer"));
      VORN_ASSIGN_OR_RETURN(length, readInt(args[1], "length argument must be integer"));
      break;
    }
    default:
      return base::Error("too many arguments");
  }
  // A start before the first character becomes 0 and then follows the branches for a non-negative
  // start: -9 on a text of five acts like 0.
  if (start < -n) start = 0;
  // A start equal to n passes and, with a length of 0 or more, gives an empty text.
  if (start > n) {
    return base::Error("start position out of bounds for " + std::to_string(text.value.size()) +
                       "-byte string");
  }
  int64_t s = 0, e = 0;
  if (start >= 0 && length >= 0) {
    // Both operands come from 32-bit values or the text's size, so the 64-bit sum has ample room.
    s = start, e = start + length;
  } else if (start < 0 && length >= 0) {
    // A negative start names the last character of the window, not its first. For "hello", start
    // -2 and length 2 give s = 5 - 2 - 2 + 1 = 2 and e = 4, which is "ll".
    s = n + start - length + 1, e = n + start + 1;
  } else if (start >= 0 && length < 0) {
    // A negative length leaves characters off the end: start 1 and length -1 on "hello" give [1,
    // 4), which is "ell".
    s = start, e = n + length;
  } else {
    // Both ends count from the end of the text: start -4 and length -1 on "hello" also give [1,
    // 4).
    s = n + start, e = n + length;
  }
  // Start 4 and length -3 on "hello" give 4 > 2 and fail here. Without this test fromRunes would
  // get a reversed range.
  if (s > e) {
    return base::Error("calculated start position greater than end position: " + std::to_string(s) +
                       " > " + std::to_string(e));
  }
  // s is at most n in all four branches, so lowering e keeps s <= e: start 3 and length 10 on
  // "hello" turn e from 13 into 5.
  if (e > n) e = n;
  // A window that reaches back before the first character starts at it.
  if (s < 0) s = 0;
  return Value::string(fromRunes(runes, static_cast<size_t>(s), static_cast<size_t>(e)));
}

base::Result<Value> Split(const Value& v, std::string_view separator) {
  auto text = coerce::ToStringE(v);
  if (!text.ok()) return text.status.error();
  std::string_view s = text.value;
  std::vector<Value> parts;
  // Needs its own path, because find matches an empty separator at once and the loop below would
  // not advance. An empty text gives an empty list here.
  if (separator.empty()) {
    for (size_t i = 0; i < s.size();) {
      char32_t cp;
      size_t len = utf8::decodeRune(s, i, cp);
      std::string one;
      // A length of one marks an invalid byte, which is replaced by an encoded U+FFFD. A genuine
      // U+FFFD takes three bytes and is copied as it stands.
      if (cp == 0xFFFD && len == 1) {
        utf8::appendRune(one, cp);
      } else {
        one.assign(s.substr(i, len));
      }
      parts.push_back(Value::string(std::move(one)));
      i += len;
    }
  } else {
    size_t from = 0;
    for (;;) {
      size_t at = s.find(separator, from);
      if (at == std::string_view::npos) break;
      parts.push_back(Value::string(std::string(s.substr(from, at - from))));
      from = at + separator.size();
    }
    // The rest after the last separator is added even when empty: "a,b," cut at "," gives "a", "b"
    // and "", and an empty text gives one empty part.
    parts.push_back(Value::string(std::string(s.substr(from))));
  }
  return Value::list(value::listOf(value::stringType()), std::move(parts));
}

// ---- Collections ------------------------------------------------------------------------------

base::Result<Value> Intersect(const Value& l1, const Value& l2) {
  // A missing list counts as empty, not as an error, and is tested before either kind is looked
  // at.
  if (l1.absent() || l2.absent()) return Value::anyList();
  if (!isListKind(l1.kind())) return base::Error("can't iterate over " + l1.typeName());
  if (!isListKind(l2.kind())) return base::Error("can't iterate over " + l2.typeName());
  const Type* listType = resultListType(l1);
  const Type* elemType = listType->elem();
  Value result = Value::list(listType);
  for (size_t i = 0, n1 = l1.len(); i < n1; ++i) {
    Value a = l1.index(i);
    for (size_t j = 0, n2 = l2.len(); j < n2; ++j) {
      Value b = l2.index(j);
      // Searching the result drops duplicates from either list. That search runs only for a
      // matching pair, so a pair that differs costs one comparison.
      if (!sameScalar(a, b) || In(result, b)) continue;
      // A number of another width joins the list as a value of the list's element type.
      if (b.type() != elemType) {
        // Only numbers get converted, because sameScalar accepts texts of equal type alone. The
        // value equals a, so it fits: an int64 3 joins an []int as int 3.
        b = b.isInt() ? Value::signedOf(elemType, b.intValue())
                      : Value::floatOf(elemType, b.floatValue());
      }
      result.append(b);
    }
  }
  return result;
}

base::Result<Value> First(const Value& count, const Value& seq) {
  VORN_ASSIGN_OR_RETURN(Selection sel, selectionPrelude(count, seq));
  auto len = static_cast<int64_t>(sel.seq.len());
  // A count beyond the end gives the whole sequence, and an empty sequence gives an empty one.
  return sel.seq.slice(0, static_cast<size_t>(std::min(sel.count, len)));
}

base::Result<Value> Last(const Value& count, const Value& seq) {
  VORN_ASSIGN_OR_RETURN(Selection sel, selectionPrelude(count, seq));
  auto len = static_cast<int64_t>(sel.seq.len());
  // Five items and a count of 2 give [3, 5); a count of 9 is capped at 5 and gives [0, 5), which
  // keeps the start from going negative.
  return sel.seq.slice(static_cast<size_t>(len - std::min(sel.count, len)),
                       static_cast<size_t>(len));
}

base::Result<Value> After(const Value& count, const Value& seq) {
  VORN_ASSIGN_OR_RETURN(Selection sel, selectionPrelude(count, seq));
  auto len = static_cast<int64_t>(sel.seq.len());
  // Differs from First and Last: a count that reaches the end is an error, so a successful result
  // holds at least one item.
  if (sel.count >= len) return base::Error("no items left");
  return sel.seq.slice(static_cast<size_t>(sel.count), static_cast<size_t>(len));
}

// ---- Function values --------------------------------------------------------------------------

const Type* textParamType() {
  // An abstract type without operations: the engine passes every value to it unchanged.
  static const Type* t = value::abstractType("tpl.text", {});
  // Every call returns the same pointer, which Opening relies on when it compares types by
  // address.
  return t;
}

base::Result<std::string> textArg(const Value& v) {
  if (v.kind() == Kind::String) return std::string(v.str());
  // One reference is followed, no more: a reference to another reference is refused.
  if (v.kind() == Kind::Reference) {
    Value d = v.deref();
    if (d.kind() == Kind::String) return std::string(d.str());
  }
  return base::Error("wrong type for value; expected string; got " + v.typeName());
}

namespace {

// Which arguments of a call reach a body with their box opened.
class Opening {
 public:
  // Settles once, when the function value is made, which positions are opened, so a call needs no
  // type tests. For slicestr, with any and a variadic []any, this gives one fixed position that
  // opens and a tail that opens.
  Opening(const std::vector<const Type*>& params, bool variadic) {
    auto opens = [](const Type* t) { return t == value::anyType() || t == textParamType(); };
    for (size_t i = 0; i < params.size(); ++i) {
      bool tail = variadic && i + 1 == params.size();
      openFixed_.push_back(!tail && opens(params[i]));
    }
    // A variadic parameter is declared as a list, so its element type decides for the tail. The
    // last parameter must therefore be a list type.
    openTail_ = variadic && !params.empty() && opens(params.back()->elem());
    numFixed_ = variadic && !params.empty() ? params.size() - 1 : params.size();
  }

  // What fn gives for the arguments, opened.
  template <typename Fn>
  auto operator()(std::span<const Value> args, Fn&& fn) const {
    bool needsOpening = false;
    for (const auto& a : args) needsOpening = needsOpening || a.isBox();
    // Without a box among the arguments the body gets the caller's span directly and nothing is
    // copied.
    if (!needsOpening) return fn(args);
    // Opening works on a copy because the caller's arguments must stay unchanged.
    std::vector<Value> opened(args.begin(), args.end());
    for (size_t i = 0; i < opened.size(); ++i) {
      bool open = i < numFixed_ ? (i < openFixed_.size() && openFixed_[i]) : openTail_;
      if (open) opened[i] = opened[i].unbox();
    }
    // The span points into a local vector, so fn must not keep it after returning.
    return fn(std::span<const Value>(opened));
  }

 private:
  // The entry for a variadic tail is false and goes unread, since numFixed_ leaves it out.
  std::vector<bool> openFixed_;
  bool openTail_ = false;
  size_t numFixed_ = 0;
};

}  // namespace

Value makeTemplateFunc(std::vector<const Type*> params, bool variadic,
                       std::vector<const Type*> results, FuncBody body) {
  // Opening must read params here, before they are moved into makeFunc below.
  auto call = [opening = Opening(params, variadic),
               body = std::move(body)](std::span<const Value> args) -> base::Result<Value> {
    return opening(args, body);
  };
  return value::makeFunc(std::move(params), variadic, std::move(results), std::move(call));
}

Value makeWritingTemplateFunc(std::vector<const Type*> params, bool variadic,
                              std::vector<const Type*> results, FuncBody body, WriteBody write) {
  gotmpl::WritingForm form = [opening = Opening(params, variadic), write = std::move(write)](
                                 std::span<const Value> args, std::string& out) -> base::Status {
    // Passes the opened arguments on with out, so that text goes straight into the caller's
    // buffer.
    return opening(args, [&](std::span<const Value> a) { return write(a, out); });
  };
  // Comes after the writing form is built, because this call moves params and results away.
  Value fn = makeTemplateFunc(std::move(params), variadic, std::move(results), std::move(body));
  gotmpl::setWritingForm(fn, std::move(form));
  return fn;
}

void addComparisonFunctions(std::map<std::string, Value>& funcs) {
  const Type* any = value::anyType();
  const Type* anyList = value::listOf(any);
  const Type* err = value::errorType();
  // The returned closures hold op by value; the reference capture serves only while the functions
  // are being installed.
  auto comparison = [&](bool (*op)(const Value&, const Value&)) {
    return makeTemplateFunc({any, any}, false, {value::boolType()},
                            [op](std::span<const Value> a) -> base::Result<Value> {
                              // Indexes both arguments unchecked, relying on the two fixed
                              // parameters declared above.
                              return Value::boolean(op(a[0], a[1]));
                            });
  };
  funcs["eq"] = comparison(Eq);
  funcs["ne"] = comparison(Ne);
  funcs["gt"] = comparison(Gt);
  funcs["ge"] = comparison(Ge);
  funcs["lt"] = comparison(Lt);
  funcs["le"] = comparison(Le);
  funcs["in"] = comparison(In);
  funcs["dict"] = makeTemplateFunc({anyList}, true, {value::mapOf(value::stringType(), any), err},
                                   [](std::span<const Value> a) { return Dictionary(a); });
  // Positions go in the variadic tail, which lets Slicestr count them and report too many itself.
  funcs["slicestr"] =
      makeTemplateFunc({any, anyList}, true, {value::stringType(), err},
                       [](std::span<const Value> a) { return Slicestr(a[0], a.subspan(1)); });
  funcs["substr"] =
      makeTemplateFunc({any, anyList}, true, {value::stringType(), err},
                       [](std::span<const Value> a) { return Substr(a[0], a.subspan(1)); });
  funcs["split"] =
      makeTemplateFunc({any, textParamType()}, false, {value::listOf(value::stringType()), err},
                       [](std::span<const Value> a) -> base::Result<Value> {
                         // The separator is read first, so its type error wins over a failed
                         // conversion of the value.
                         VORN_ASSIGN_OR_RETURN(std::string sep, textArg(a[1]));
                         return Split(a[0], sep);
                       });
  auto pair = [&](base::Result<Value> (*op)(const Value&, const Value&)) {
    // The result is declared as any because its type follows the input: a list or a text.
    return makeTemplateFunc({any, any}, false, {any, err},
                            [op](std::span<const Value> a) { return op(a[0], a[1]); });
  };
  funcs["intersect"] = pair(Intersect);
  funcs["first"] = pair(First);
  funcs["last"] = pair(Last);
  funcs["after"] = pair(After);
}

}  // namespace vorn::tpl
