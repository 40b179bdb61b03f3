// Template functions over whole collections: `apply` (call a function of the
// function map once per element), `delimit` (join a list or a map's values
// into one text) and `sort` (a sorted copy of a list or of a map's values).
//
//   {{ apply (seq 3) "add" "." 1 }}          → [2 3 4]
//   {{ delimit .Params.tags ", " " and " }}  → a, b and c
//   {{ sort .Site.Pages "Params.weight" "desc" }}
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "value/value.h"

namespace vorn::tpl {

using FuncMap = std::map<std::string, value::Value>;

// The function map `apply` looks names up in. The template store installs the
// process-wide map once at start-up, before any template runs; the map must
// outlive every call. Until then no name is found.
void setFuncMapForApply(const FuncMap* funcs);
// The function of that name in the installed map; null when there is none.
const value::Value* funcMapLookup(std::string_view name);

// `apply`: a []interface {} holding fname's result for each element of seq.
// An argument that is the text "." stands for the element.
base::Result<value::Value> Apply(const value::Value& seq, std::string_view fname,
                                 std::span<const value::Value> args);
// The same over an explicit function map.
base::Result<value::Value> Apply(const FuncMap& funcs, const value::Value& seq,
                                 std::string_view fname, std::span<const value::Value> args);
// One call of fn for one element `self`.
base::Result<value::Value> applyFnToThis(const value::Value& fn, const value::Value& self,
                                         std::span<const value::Value> args);

// `delimit`: the elements as texts joined by the delimiter, with `last` (its
// first element, when given) between the last two. A map contributes its
// values in key order; elements that do not convert to text are skipped.
base::Result<value::Value> Delimit(const value::Value& seq, const value::Value& delimiter,
                                   std::span<const value::Value> last);

// `sort`: the elements of a list, or a map's values, ordered by themselves
// (lists), by key (maps), by "value", or by a dotted key path; a second
// argument "desc" reverses the order.
base::Result<value::Value> Sort(const value::Value& seq, std::span<const value::Value> args);

// Installs apply delimit sort.
void addApplyFunctions(FuncMap& funcs);

}  // namespace vorn::tpl
