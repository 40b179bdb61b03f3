/*
 * Calls a named function once per element, joins elements into one text, and sorts lists and map
 * values. Apply looks the name up once and passes each element to applyFnToThis, which checks the
 * arguments against the parameter types before calling. Delimit walks a list directly but sends a
 * map through Sort, which gives it the values in key order. Sort keeps the values apart from their
 * comparison keys, orders positions, and then picks the values by position. Calls share the
 * installed function map, which is reached through an atomic pointer and not owned here.
 */
#include "tpl/apply.h"

#include <atomic>
#include <vector>

#include "coerce/coerce.h"
#include "tpl/compare.h"
#include "tpl/where.h"

namespace vorn::tpl {

using value::Kind;
using value::Type;
using value::Value;

namespace {

std::atomic<const FuncMap*> installedFuncs{nullptr};

bool isListKind(Kind k) { return k == Kind::List || k == Kind::Array; }

// Sorts the positions 0..n-1 by `less` with a bottom-up merge. Whatever the
// comparator answers (it need not be a strict weak ordering: NaN, numbers
// mixed with texts), every access stays in range.
template <typename Less>
std::vector<size_t> mergeSortedOrder(size_t n, Less less) {
  std::vector<size_t> order(n), scratch(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  // Runs of `width` sorted positions are merged in pairs. With n = 5 the widths are 1, 2 and 4;
  // with n of 0 or 1 no pass runs and the identity order is returned.
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      // Clamping to n handles a short tail: for n = 5, width = 2, lo = 4 both mid and hi are 5, so
      // the right run is empty and the left one is just copied.
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      // The right run goes first only when it is strictly less, so equal elements keep their
      // original order.
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) scratch[k++] = less(order[j], order[i]) ? order[j++] : order[i++];
      while (i < mid) scratch[k++] = order[i++];
      while (j < hi) scratch[k++] = order[j++];
    }
    // The pass has written every position of scratch, so swapping makes it the input of the next
    // pass without a copy.
    order.swap(scratch);
  }
  return order;
}

}  // namespace

// The release store pairs with the acquire loads below: a thread that sees the pointer also sees
// the entries put into the map before this call.
void setFuncMapForApply(const FuncMap* funcs) {
  installedFuncs.store(funcs, std::memory_order_release);
}

// The pointer leads into the installed map itself, so it is valid only while that entry exists.
const Value* funcMapLookup(std::string_view name) {
  const FuncMap* funcs = installedFuncs.load(std::memory_order_acquire);
  if (!funcs) return nullptr;
  auto it = funcs->find(std::string(name));
  return it == funcs->end() ? nullptr : &it->second;
}

// ---- apply ------------------------------------------------------------------------------------

base::Result<Value> applyFnToThis(const Value& fnv, const Value& self,
                                  std::span<const Value> args) {
  const value::Func* fn = fnv.funcData();
  if (!fn || !fn->call) return base::Error("can't apply a nil function");
  std::vector<Value> argv;
  argv.reserve(args.size());
  // Only a plain string "." stands for the element; other text types, such as HTML holding ".",
  // are passed on as they are.
  for (const Value& a : args) argv.push_back(a.isPlainString() && a.str() == "." ? self : a);

  const size_t numParams = fn->params.size();
  // The last parameter of a variadic function is the list of extra arguments and need not be
  // filled: three parameters mean two required arguments.
  const size_t numFixed = fn->variadic && numParams > 0 ? numParams - 1 : numParams;
  if (argv.size() < numFixed) {
    return base::Error("wrong number of args for apply: want at least " + std::to_string(numFixed) +
                       " got " + std::to_string(argv.size()));
  }
  if (!fn->variadic && argv.size() > numParams) {
    return base::Error("wrong number of args for apply: want " + std::to_string(numParams) +
                       " got " + std::to_string(argv.size()));
  }
  for (size_t i = 0; i < argv.size(); ++i) {
    // Arguments past the fixed ones are checked against the element type of the variadic list.
    // With two fixed parameters, arguments 2 and 3 both use the element type of params[2].
    const Type* param = i < numFixed ? fn->params[i] : fn->params.back()->elem();
    if (!param) param = value::anyType();
    Value& arg = argv[i];
    // Text parameters are recognised by the identity of their type object, and error messages call
    // them "string".
    const bool text = param == textParamType();
    const std::string paramName = text ? "string" : param->displayName();
    if (arg.absent()) return base::Error("called apply using a nil value as type " + paramName);
    // A text parameter takes text only: not a box, even one holding a string.
    if (text ? arg.kind() != Kind::String : !value::assignable(arg.type(), param)) {
      return base::Error("called apply using " + arg.typeName() + " as type " + paramName);
    }
    // An interface parameter receives the value a box holds.
    if (param == value::anyType()) arg = arg.unbox();
  }
  return fn->call(argv);
}

base::Result<Value> Apply(const FuncMap& funcs, const Value& seq, std::string_view fname,
                          std::span<const Value> args) {
  // Comes before the checks of the name, so an absent collection gives an empty list even for
  // "apply" or an unknown function.
  if (seq.absent()) return Value::anyList();
  if (fname == "apply") return base::Error("can't apply myself (no turtles allowed)");
  bool isNil = false;
  Value seqv = tpl::indirect(seq, isNil);
  if (isNil) return base::Error("can't iterate over a nil value");
  auto it = funcs.find(std::string(fname));
  if (it == funcs.end()) return base::Error("can't find function " + std::string(fname));
  if (!isListKind(seqv.kind())) return base::Error("can't apply over " + seq.typeName());
  std::vector<Value> results;
  results.reserve(seqv.len());
  for (size_t i = 0, n = seqv.len(); i < n; ++i) {
    // The first failing call ends the whole apply; results gathered so far are dropped.
    VORN_ASSIGN_OR_RETURN(Value r, applyFnToThis(it->second, seqv.index(i), args));
    results.push_back(r.unbox());
  }
  return Value::anyList(std::move(results));
}

base::Result<Value> Apply(const Value& seq, std::string_view fname, std::span<const Value> args) {
  // Stands in while no map is installed, so that case takes the same path and ends in the usual
  // "can't find function" error.
  static const FuncMap empty;
  const FuncMap* funcs = installedFuncs.load(std::memory_order_acquire);
  return Apply(funcs ? *funcs : empty, seq, fname, args);
}

// ---- delimit ----------------------------------------------------------------------------------

base::Result<Value> Delimit(const Value& seq, const Value& delimiter, std::span<const Value> last) {
  auto d = coerce::ToStringE(delimiter);
  if (!d.ok()) return d.status.error();
  bool hasLast = false;
  std::string dLast;
  if (!last.empty()) {
    // Set even if the conversion below fails: the last separator is then empty rather than the
    // normal delimiter.
    hasLast = true;
    auto l = coerce::ToStringE(last[0]);
    if (l.ok()) dLast = std::move(l.value);
  }
  bool isNil = false;
  Value seqv = tpl::indirect(seq, isNil);
  if (isNil) return base::Error("can't iterate over a nil value");
  Value walked;
  switch (seqv.kind()) {
    case Kind::Map: {
      // Without arguments Sort orders a map by key and returns its values as a list, which the
      // loop below can index.
      VORN_ASSIGN_OR_RETURN(walked, Sort(seq, {}));
      break;
    }
    case Kind::List:
    case Kind::Array:
    case Kind::String:
      walked = seqv;
      break;
    default:
      return base::Error("can't iterate over " + seq.typeName());
  }
  std::string out;
  const size_t n = walked.len();
  for (size_t i = 0; i < n; ++i) {
    auto text = coerce::ToStringE(walked.index(i).unbox());
    // Skips the separator along with the element. One already written before a skipped last
    // element stays: "a", "b", true with "," gives "a,b,".
    if (!text.ok()) continue;
    out.append(text.value);
    // Written as i + 2 == n because n - 2 would wrap around for a single element.
    if (i + 2 == n && hasLast) {
      out.append(dLast);
    } else if (i + 1 != n) {
      out.append(d.value);
    }
  }
  return Value::html(std::move(out));
}

// ---- sort -------------------------------------------------------------------------------------

base::Result<Value> Sort(const Value& seq, std::span<const Value> args) {
  if (seq.absent()) return base::Error("sequence must be provided");
  bool isNil = false;
  Value seqv = tpl::indirect(seq, isNil);
  if (isNil) return base::Error("can't iterate over a nil value");
  const Kind kind = seqv.kind();
  if (!isListKind(kind) && kind != Kind::Map) return base::Error("can't sort " + seq.typeName());

  std::string sortByField;
  bool ascending = true;
  if (!args.empty()) sortByField = coerce::ToString(args[0]);
  if (args.size() > 1) {
    auto order = coerce::ToStringE(args[1]);
    // Only the exact text "desc" reverses; another text or an unconvertible value sorts ascending.
    ascending = !(order.ok() && order.value == "desc");
  }
  const bool byValue = sortByField == "value";
  const std::vector<std::string_view> path = keyPath(sortByField);

  // The values in walk order, and what each is compared by.
  std::vector<Value> values, sortBy;
  // Follows the key path one name at a time; an empty path yields the value itself. A name that
  // cannot be resolved fails the whole sort.
  auto evaluate = [&](const Value& v) -> base::Result<Value> {
    Value at = v;
    for (std::string_view name : path) {
      VORN_ASSIGN_OR_RETURN(at, evaluateSubElem(at, name));
    }
    return at;
  };
  if (kind == Kind::Map) {
    for (const auto& [key, stored] : *seqv.entries()) {
      Value v = seqv.asElement(stored);
      if (sortByField.empty()) {
        sortBy.push_back(key);
      } else if (byValue) {
        sortBy.push_back(v);
      } else {
        VORN_ASSIGN_OR_RETURN(Value at, evaluate(v));
        sortBy.push_back(at);
      }
      values.push_back(std::move(v));
    }
  } else {
    for (size_t i = 0, n = seqv.len(); i < n; ++i) {
      Value v = seqv.index(i);
      if (sortByField.empty() || byValue) {
        sortBy.push_back(v);
      } else {
        VORN_ASSIGN_OR_RETURN(Value at, evaluate(v));
        sortBy.push_back(at);
      }
      values.push_back(std::move(v));
    }
  }

  // Only the comparison copies are unboxed; `values` keeps the elements as the collection gave
  // them.
  for (Value& v : sortBy) v = v.unbox();
  std::vector<OrderKey> keys;
  keys.reserve(sortBy.size());
  for (const Value& v : sortBy) keys.push_back(orderKey(v));
  // Descending order swaps the operands instead of reversing the result, so equal elements keep
  // their walk order in both directions.
  std::vector<size_t> order = mergeSortedOrder(keys.size(), [&](size_t i, size_t j) {
    return ascending ? orderLess(keys[i], keys[j]) : orderLess(keys[j], keys[i]);
  });

  std::vector<Value> sorted;
  sorted.reserve(order.size());
  for (size_t i : order) sorted.push_back(values[i]);
  // An array or a map also comes back as a list, with the collection's own element type.
  return Value::list(value::listOf(seqv.type()->elem()), std::move(sorted));
}

// Each subspan starts after the fixed parameters, so only the variadic arguments are passed on.
// `apply` resolves names in the installed map at call time, not in `funcs`.
void addApplyFunctions(FuncMap& funcs) {
  const Type* any = value::anyType();
  const Type* anyList = value::listOf(any);
  const Type* err = value::errorType();
  funcs["apply"] = makeTemplateFunc({any, textParamType(), anyList}, true, {any, err},
                                    [](std::span<const Value> a) -> base::Result<Value> {
                                      VORN_ASSIGN_OR_RETURN(std::string fname, textArg(a[1]));
                                      return Apply(a[0], fname, a.subspan(2));
                                    });
  funcs["delimit"] =
      makeTemplateFunc({any, any, anyList}, true, {value::htmlType(), err},
                       [](std::span<const Value> a) { return Delimit(a[0], a[1], a.subspan(2)); });
  funcs["sort"] = makeTemplateFunc({any, anyList}, true, {any, err}, [](std::span<const Value> a) {
    return Sort(a[0], a.subspan(1));
  });
}

}  // namespace vorn::tpl
