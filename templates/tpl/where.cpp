/*
 * Implements the "where" template function, which keeps the elements of a list whose value under a
 * key passes a comparison. Where sorts out the arguments, then for each element follows the key,
 * one dotted name at a time through evaluateSubElem, and hands the value reached to
 * checkCondition. Comparison works on integer or text readings, with times read as Unix seconds,
 * and the two sides must have the same type unless the match value is a list of that type. Errors
 * are returned as results, and the first one ends the filtering.
 */
#include "tpl/where.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <utf8proc.h>

#include "tpl/compare.h"
#include "utf8/utf8.h"
#include "value/timeval.h"

namespace vorn::tpl {

using value::Kind;
using value::Type;
using value::Value;

namespace {

// Both placeholders are located before anything is inserted, so a "%s" inside a or b is copied as
// it stands.
std::string fmt2(const char* pattern, std::string_view a, std::string_view b) {
  // pattern holds exactly two "%s".
  std::string out;
  std::string_view p(pattern);
  size_t first = p.find("%s");
  size_t second = p.find("%s", first + 2);
  out.append(p.substr(0, first)).append(a);
  out.append(p.substr(first + 2, second - first - 2)).append(b);
  out.append(p.substr(second + 2));
  return out;
}

bool isListKind(Kind k) { return k == Kind::List || k == Kind::Array; }

// Accepts a method that can run without arguments and gives a value: one result that is not an
// error, or two of which the second is an error. A lone error result is refused, as it would leave
// nothing to compare.
bool qualifies(const value::Method& m) {
  if (!m.params.empty() || m.variadic) return false;
  if (m.results.size() == 1) return !m.results[0]->isErrorType();
  if (m.results.size() == 2) return m.results[1]->isErrorType();
  return false;
}

// The readings of one value: a signed integer (or a time's Unix seconds) or a text.
struct Readings {
  // At most one of the two is set. Both stay empty for other kinds, such as booleans, and
  // checkCondition then answers false, even for "!=".
  std::optional<int64_t> integer;
  // Only a view: the Value it was read from must outlive it.
  std::optional<std::string_view> text;
};

Readings readingOf(const Value& v) {
  Readings r;
  if (v.isInt()) {
    r.integer = v.intValue();
  } else if (!v.isBox() && v.kind() == Kind::String) {
    r.text = v.str();
  } else if (v.type() == value::timeType()) {
    r.integer = timeUnix(v);
  }
  return r;
}

enum class Op { Equal, NotEqual, GreaterEqual, Greater, LessEqual, Less, In, NotIn, Unknown };

// Expects the form normaliseOperator gives, in lower case and trimmed. An empty text means
// equality, which serves the call without an operator. "not in" needs exactly one plain space,
// since inner white space is not folded.
Op operatorOf(std::string_view op) {
  if (op.empty() || op == "=" || op == "==" || op == "eq") return Op::Equal;
  if (op == "!=" || op == "<>" || op == "ne") return Op::NotEqual;
  if (op == ">=" || op == "ge") return Op::GreaterEqual;
  if (op == ">" || op == "gt") return Op::Greater;
  if (op == "<=" || op == "le") return Op::LessEqual;
  if (op == "<" || op == "lt") return Op::Less;
  if (op == "in") return Op::In;
  if (op == "not in") return Op::NotIn;
  return Op::Unknown;
}

// Texts are ordered byte by byte, so "Z" sorts before "a". The membership operators are handled in
// checkCondition and do not come here.
template <typename T>
bool compare(Op op, const T& a, const T& b) {
  switch (op) {
    case Op::Equal:
      return a == b;
    case Op::NotEqual:
      return a != b;
    case Op::GreaterEqual:
      return a >= b;
    case Op::Greater:
      return a > b;
    case Op::LessEqual:
      return a <= b;
    case Op::Less:
      return a < b;
    default:
      return false;
  }
}

// The operator as written, lower-cased and without surrounding white space
// (Unicode white space and case mapping: a no-break space around "eq" is
// blank too). Bytes that are not UTF-8 are kept as they are.
std::string normaliseOperator(std::string_view op) {
  std::string out;
  out.reserve(op.size());
  size_t keep = 0;  // out's length up to its last character that is not white space
  bool leading = true;
  for (size_t i = 0; i < op.size();) {
    char32_t cp;
    size_t n = utf8::decodeRune(op, i, cp);
    // A replacement character that is really in the text takes three bytes, so a length of 1 is
    // what tells a broken byte from it.
    const bool invalid = cp == 0xFFFD && n == 1;
    const bool space = !invalid && utf8::isSpace(cp);
    if (!(leading && space)) {
      leading = false;
      if (invalid) {
        out.push_back(op[i]);
      } else {
        utf8::appendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<int32_t>(cp))));
      }
      if (!space) keep = out.size();
    }
    i += n;
  }
  // Cuts the trailing white space. For " NOT IN " the loop builds "not in " with 7 bytes, keep
  // stands at 6, and "not in" is left with its inner space.
  out.resize(keep);
  return out;
}

}  // namespace

// Splits at dots after trimming them from both ends: ".Params.a." gives "Params" and "a". An empty
// key still gives one empty name, and "a..b" has an empty name in the middle. The parts view the
// caller's text.
std::vector<std::string_view> keyPath(std::string_view key) {
  while (!key.empty() && key.front() == '.') key.remove_prefix(1);
  while (!key.empty() && key.back() == '.') key.remove_suffix(1);
  std::vector<std::string_view> names;
  for (;;) {
    size_t dot = key.find('.');
    names.push_back(key.substr(0, dot));
    if (dot == std::string_view::npos) break;
    key.remove_prefix(dot + 1);
  }
  return names;
}

// Resolves one name on one value. Methods are tried first, so a method hides a field or map key of
// the same name. The type name is taken before pointers are followed, so messages show the type as
// it was passed in.
base::Result<Value> evaluateSubElem(const Value& obj0, std::string_view name) {
  if (obj0.absent()) return base::Error("can't evaluate an invalid value");
  const std::string& typeName = obj0.type()->displayName();
  bool isNil = false;
  Value obj = tpl::indirect(obj0, isNil);

  if (const value::Method* m = obj.method(name)) {
    if (!m->visible())
      return base::Error(fmt2("%s is an unexported method of type %s", name, typeName));
    if (!qualifies(*m)) {
      return base::Error(
          fmt2("%s is a method of type %s but doesn't satisfy requirements", name, typeName));
    }
    // The method is found by type; without a receiver it cannot run.
    if (!isNil) {
      auto r = obj.callMethod(*m, {});
      if (!r.ok()) {
        return base::Error(fmt2("error at calling a method %s of type %s: ", name, typeName) +
                           r.error().message());
      }
      return r;
    }
  }
  if (isNil) {
    return base::Error(
        fmt2("can't evaluate a nil pointer of type %s by a struct field or map key name %s",
             typeName, name));
  }
  switch (obj.kind()) {
    case Kind::Record: {
      value::FieldLookup f = obj.field(name);
      // An ambiguous name is treated as no field at all and ends in the "isn't a field" error
      // below, unless a nil embedded pointer explains the miss.
      if (f.found && !f.ambiguous) {
        if (f.hidden)
          return base::Error(fmt2("%s is an unexported field of struct type %s", name, typeName));
        return f.value;
      }
      if (f.nilEmbedded) {
        return base::Error(
            fmt2("can't evaluate a nil pointer of type %s by a struct field or map key name %s",
                 typeName, name));
      }
      return base::Error(fmt2("%s isn't a field of struct type %s", name, typeName));
    }
    case Kind::Map:
      // The result of lookup is passed on without a check for a missing key, so that case raises
      // no error here.
      if (obj.keyFits(value::stringType())) return obj.lookup(name);
      return base::Error(fmt2("%s isn't a key of map type %s", name, typeName));
    default:
      return base::Error(fmt2("%s is neither a struct field, a method nor a map element of type %s",
                              name, typeName));
  }
}

base::Result<bool> checkCondition(const Value& v0, const Value& mv0, std::string_view opText) {
  bool vNil = false, mvNil = false;
  Value v = tpl::indirect(v0, vNil);
  Value mv = tpl::indirect(mv0, mvNil);
  // An absent value counts as nil, which covers a key that led nowhere and a missing match value.
  vNil = vNil || v.absent();
  mvNil = mvNil || mv.absent();
  const Op op = operatorOf(opText);

  // Nil equals only nil: two nils pass "=", one nil passes "!=". Any other operator gives false
  // here, before its spelling is checked.
  if (vNil || mvNil) {
    switch (op) {
      case Op::Equal:
        return vNil == mvNil;
      case Op::NotEqual:
        return vNil != mvNil;
      default:
        return false;
    }
  }

  Readings left, right;
  std::vector<int64_t> integers;
  std::vector<std::string_view> texts;
  std::vector<Value> elems;  // the elements the texts view into, kept until the comparison
  if (v.type() == mv.type()) {
    left = readingOf(v);
    right = readingOf(mv);
  } else {
    // With differing types only a list whose element type is exactly v's type can be compared;
    // everything else is no match rather than an error.
    if (!isListKind(mv.kind()) || mv.type()->elem() != v.type()) return false;
    left = readingOf(v);
    // Reserved in full because the texts may view into these elements: growing the vector would
    // move them and could leave earlier views dangling.
    elems.reserve(mv.len());
    for (size_t i = 0, n = mv.len(); i < n; ++i) {
      Readings r = readingOf(elems.emplace_back(mv.index(i)));
      if (left.integer && r.integer) integers.push_back(*r.integer);
      if (left.text && r.text) texts.push_back(*r.text);
    }
  }

  switch (op) {
    case Op::Equal:
    case Op::NotEqual:
    case Op::GreaterEqual:
    case Op::Greater:
    case Op::LessEqual:
    case Op::Less:
      // Against a list, right stays empty, so the equality and ordering operators give false and
      // only "in" and "not in" can succeed.
      if (left.integer && right.integer) return compare(op, *left.integer, *right.integer);
      if (left.text && right.text) return compare(op, *left.text, *right.text);
      return false;
    case Op::In:
    case Op::NotIn: {
      bool r = false;
      if (left.integer && !integers.empty()) {
        r = std::find(integers.begin(), integers.end(), *left.integer) != integers.end();
      } else if (!left.text) {
        return false;
      } else if (!texts.empty()) {
        r = std::find(texts.begin(), texts.end(), *left.text) != texts.end();
      } else if (right.text) {
        // Reached when both sides are strings, where "in" means substring: "ell" is in "hello".
        r = right.text->find(*left.text) != std::string_view::npos;
      }
      return op == Op::In ? r : !r;
    }
    // An unknown operator is reported only once two comparable values have been met, so filtering
    // an empty list with one gives no error.
    default:
      return base::Error("no such an operator");
  }
}

base::Result<Value> Where(const Value& seq, const Value& key, std::span<const Value> args) {
  Value mv;
  std::string op;
  // One argument is the match value alone and op stays empty, meaning equality; two are the
  // operator and then the match value.
  if (args.size() == 1) {
    mv = args[0];
  } else if (args.size() == 2) {
    if (!args[0].isPlainString()) return base::Error("operator argument must be string type");
    op = normaliseOperator(args[0].str());
    mv = args[1];
  } else {
    return base::Error(
        "can't evaluate the array by no match argument or more than or equal to two arguments");
  }

  bool isNil = false;
  Value seqv = tpl::indirect(seq, isNil);
  if (isNil) return base::Error("can't iterate over a nil value of type " + seq.typeName());
  // A string key is read as a dotted path, even on maps. A key of another type is looked up whole.
  const bool byPath = !key.isBox() && key.kind() == Kind::String;
  std::vector<std::string_view> path;
  if (byPath) path = keyPath(key.str());
  if (!isListKind(seqv.kind())) return base::Error("can't iterate over " + seq.typeName());

  // An array source yields a list of the same element type, because the result grows by append.
  const Type* listType =
      seqv.kind() == Kind::Array ? value::listOf(seqv.type()->elem()) : seqv.type();
  Value result = Value::list(listType);
  for (size_t i = 0, n = seqv.len(); i < n; ++i) {
    Value element = seqv.index(i);
    Value at;
    if (byPath) {
      at = element;
      for (std::string_view name : path) {
        // A step that fails returns at once, and the elements matched so far are dropped.
        VORN_ASSIGN_OR_RETURN(at, evaluateSubElem(at, name));
      }
    } else {
      bool elemNil = false;
      Value m = tpl::indirect(element, elemNil);
      // If the element is no map or the key does not fit it, at stays absent and is compared as
      // nil instead of raising an error.
      if (m.kind() == Kind::Map && key.present() && m.keyFits(key.type())) at = m.lookup(key);
    }
    auto match = checkCondition(at, mv, op);
    if (!match.ok()) return match.error();
    // The element goes in as it stood in the source, not the value found under the key, and source
    // order is kept.
    if (match.value()) result.append(element);
  }
  return result;
}

void addWhereFunctions(std::map<std::string, Value>& funcs) {
  const Type* any = value::anyType();
  // Two fixed arguments and a variadic rest. subspan(2) passes on whatever follows the key, and
  // Where itself refuses any count but one or two.
  funcs["where"] =
      makeTemplateFunc({any, any, value::listOf(any)}, true, {any, value::errorType()},
                       [](std::span<const Value> a) { return Where(a[0], a[1], a.subspan(2)); });
}

}  // namespace vorn::tpl
