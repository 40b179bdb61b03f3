// Filtering by condition: the template function `where`, which keeps the
// elements of a list whose value at a key path satisfies a condition against
// a match value, and the two steps behind it.
//
//   {{ where .Site.Pages "Section" "posts" }}
//   {{ where .Data.Pages "Params.rating" ">=" 4 }}
//   {{ where $items "Tags" "in" $wanted }}
//
// Operators (lower-cased and trimmed first): none, "=", "==", "eq"; "!=",
// "<>", "ne"; ">=", "ge"; ">", "gt"; "<=", "le"; "<", "lt"; "in"; "not in".
// Only values of the same type are compared: signed integers of one width,
// texts of one type, and times by their Unix seconds.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "value/value.h"

namespace vorn::tpl {

// `where`: seq, the key (a dotted key path when it is a text, else a map key),
// then the match value alone or an operator and the match value. Returns a
// list of the collection's type holding the kept elements as stored.
base::Result<value::Value> Where(const value::Value& seq, const value::Value& key,
                                 std::span<const value::Value> args);

// One key-path step: the method (without arguments), record field or map
// entry called `name` of `obj`. A missing map entry is an absent value.
base::Result<value::Value> evaluateSubElem(const value::Value& obj, std::string_view name);

// Whether one element's value `v` satisfies the operator `op` (already
// lower-cased and trimmed; empty for none) against `mv`. An unknown operator
// is the error "no such an operator" when both values are present and comparable.
base::Result<bool> checkCondition(const value::Value& v, const value::Value& mv,
                                  std::string_view op);

// The names of a dotted key path: leading and trailing dots removed, split at each dot.
std::vector<std::string_view> keyPath(std::string_view key);

// Installs where.
void addWhereFunctions(std::map<std::string, value::Value>& funcs);

}  // namespace vorn::tpl
