// Helpers shared by the registry's source files; not part of the module's surface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "optset/optset.h"
#include "value/value.h"

namespace vorn::confreg::detail {

// A key as the registry stores and compares it: the top-level segment (up to the first ".")
// case-folded the full Unicode way, so "Größe", "GRÖSSE" and "grösse" are one key; the later
// segments lower-cased character by character, as nested keys stored in lower case are matched.
// Bytes that are not UTF-8 stay as they are.
std::string keyOf(std::string_view key);
std::string upper(std::string_view s);
std::vector<std::string> split(std::string_view s, std::string_view delim);
inline bool isMap(const value::Value& v) { return v.unbox().kind() == value::Kind::Map; }
// Go-style double-quoted text, as error messages show names.
std::string quote(std::string_view s);
// "[a b c]", as a list prints in messages.
std::string bracketList(const std::vector<std::string>& xs);
// A bound option's current value, typed after the option's type.
value::Value optionValue(const optset::Flag& f);

}  // namespace vorn::confreg::detail
