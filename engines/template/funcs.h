// The built-in functions of the language and the value rules they share
// with the executor. Internal to the module.
#pragma once

#include "template/template.h"

namespace vorn::gotmpl {

// and, or, not, len, index, slice, print, printf, println, html, js,
// urlquery, call, eq, ne, lt, le, gt, ge as function values.
const FuncMap& builtins();

// Truth as if, with, and, or and not see it: false, 0, nil, empty strings,
// lists and maps are false; records are true.
bool isTrue(const value::Value& v);

// The zero value of a type (absent for types without one).
value::Value zeroValue(const value::Type* t);

}  // namespace vorn::gotmpl
