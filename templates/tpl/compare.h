// Comparison, sequence and collection functions of the template language:
// eq ne gt ge lt le, dict, in, slicestr, substr, split, intersect, first, last
// and after, and the shared readings the other template functions use
// (`indirect`, `compareGetFloat`, `timeUnix`).
//
// Every function here works on dynamic values exactly as the template engine
// hands them over and never changes an argument. The comparisons and `in`
// cannot fail; the others return an error result with a fixed text.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "value/value.h"

namespace vorn::tpl {

using value::Value;

// ---- Shared readings ------------------------------------------------------------------------

// Follows references and opens boxes. Stops, with `isNil` set, at a null
// reference or an empty box; stops without opening at a box whose abstract
// type declares operations. Any other value (an absent one included) comes
// back unchanged with `isNil` false.
Value indirect(const Value& v, bool& isNil);

// The two numbers `gt`, `ge`, `lt` and `le` (and `sort`) order: integers and
// floats by value, arrays/lists/maps/queues by length, numeric text by the
// number it spells, time values by their Unix seconds, anything else as 0.
// Two texts that are not numbers are compared byte by byte instead, giving
// (0, 1), (1, 0) or (0, 0).
std::pair<double, double> compareGetFloat(const Value& a, const Value& b);

// The reading of one operand of compareGetFloat, for orderings that compare
// many pairs (sort): `number`, and for a text that is not a number its bytes.
struct OrderKey {
  double number = 0;
  bool text = false;  // a text that is not a number
  std::string_view bytes;
};
// The key of v; it refers to v's bytes, so v must outlive it.
OrderKey orderKey(const Value& v);
// Lt over two keys: bytes when both are non-numeric texts, else numbers.
bool orderLess(const OrderKey& a, const OrderKey& b);

// The Unix seconds of a time value, through its method `Unix` (0 when the value has none).
int64_t timeUnix(const Value& t);

// ---- Template functions -----------------------------------------------------------------------

// Deep equality after normalising numbers to their 64-bit family (so int and int64
// compare by value, while signed, unsigned and float never equal each other).
bool Eq(const Value& a, const Value& b);
bool Ne(const Value& a, const Value& b);
bool Gt(const Value& a, const Value& b);
bool Ge(const Value& a, const Value& b);
bool Lt(const Value& a, const Value& b);
bool Le(const Value& a, const Value& b);

// A map[string]interface {} from key, value, key, value, ...
// Errors: "invalid dict call", "dict keys must be strings".
base::Result<Value> Dictionary(std::span<const Value> values);

// Whether a list holds v (signed integers and floats by value, texts of exactly the
// element's type by bytes), or a text of v's own type contains v. Never fails.
bool In(const Value& collection, const Value& v);

// Characters [start, end) of the text (positions count Unicode characters).
base::Result<Value> Slicestr(const Value& v, std::span<const Value> args);
// `length` characters of the text from `start` (negative positions count from the end).
base::Result<Value> Substr(const Value& v, std::span<const Value> args);
// The text cut around every occurrence of the separator: a []string.
base::Result<Value> Split(const Value& v, std::string_view separator);
// The values both lists hold, each once, in the first list's order.
base::Result<Value> Intersect(const Value& l1, const Value& l2);
// The first, the last, or all but the first `count` items of a list or text.
base::Result<Value> First(const Value& count, const Value& seq);
base::Result<Value> Last(const Value& count, const Value& seq);
base::Result<Value> After(const Value& count, const Value& seq);

// ---- Function values --------------------------------------------------------------------------

using FuncBody = std::function<base::Result<Value>(std::span<const Value>)>;

// The type of a text parameter: plain strings and the four trusted string
// types alike. The engine hands such a parameter any value (its own string
// parameters would refuse trusted text), the body reads it with textArg, and
// `apply` lets only text through to it ("called apply using int as type string").
const value::Type* textParamType();
// A text argument: a value of any string kind, also behind a reference.
// Anything else is "wrong type for value; expected string; got T".
base::Result<std::string> textArg(const Value& v);

// A function value for the function map. Arguments bound to parameters of the
// any type or the text type (fixed or in the variadic tail) reach `body` with
// their box opened, as an interface parameter receives the held value; an
// empty box arrives absent.
Value makeTemplateFunc(std::vector<const value::Type*> params, bool variadic,
                       std::vector<const value::Type*> results, FuncBody body);

// The body of a function whose result is trusted HTML, appending that text to `out`.
using WriteBody = std::function<base::Status(std::span<const Value>, std::string& out)>;

// As makeTemplateFunc, for a function whose result is trusted HTML, with `write` as its writing
// form (gotmpl::setWritingForm): write must append exactly the text of the value body returns,
// and fail where body fails. Its arguments are opened as body's are.
Value makeWritingTemplateFunc(std::vector<const value::Type*> params, bool variadic,
                              std::vector<const value::Type*> results, FuncBody body,
                              WriteBody write);

// Installs eq ne gt ge lt le dict in slicestr substr split intersect first last after.
void addComparisonFunctions(std::map<std::string, Value>& funcs);

}  // namespace vorn::tpl
