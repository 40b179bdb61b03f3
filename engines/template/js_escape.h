// JavaScript escaping for the HTML escaper.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "template/context.h"
#include "value/value.h"

namespace vorn::gotmpl {

// The inside of a JavaScript string literal: quotes, backslashes, HTML
// specials, "+", "/" and control characters escaped ("\u0027", "\/", "\n").
// A trusted JavaScript string (kJSStr) keeps its backslash escapes.
std::string jsStrEscaper(std::string_view s, ContentType t);

// The inside of a JavaScript regexp literal: as jsStrEscaper, and the regexp
// operators too; an empty value becomes "(?:)" so "//" cannot start a comment.
std::string jsRegexpEscaper(std::string_view s, ContentType t);

// A value as a JavaScript expression: JSON text made safe to stand between
// code (padded with spaces where it could run into a keyword, U+2028 and
// U+2029 escaped, empty text as " null ").
std::string jsValFromJSON(std::string_view json);

// What stands in the script for a value that cannot be written as JSON:
// the error in a comment, then null.
std::string jsValErrorComment(std::string_view err);

// A value as JSON, the way Go's encoder writes it (map keys sorted, "<", ">"
// and "&" escaped in strings, byte lists as base64, records by their
// visible fields). Fails for functions, queues, complex numbers, NaN and
// infinities, and nesting deeper than 1000 levels.
base::Result<std::string> marshalJSON(const value::Value& v);

// The escaper of JavaScript values over template arguments: trusted
// JavaScript passes unchanged, a trusted JavaScript string is quoted, any
// other value is written as JSON (several arguments are first printed
// together as one string).
std::string jsValEscaper(std::span<const value::Value> args);

}  // namespace vorn::gotmpl
