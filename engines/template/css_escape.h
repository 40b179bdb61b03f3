// CSS escaping for the HTML escaper.
#pragma once

#include <string>
#include <string_view>

#include "template/context.h"

namespace vorn::gotmpl {

// Escapes text for a CSS string or url(...): quotes, brackets, HTML specials
// and control characters become hex escapes ("\22 "), a backslash "\\".
std::string cssEscaper(std::string_view s);

// Passes a CSS value (an identifier, a number, a colour...) that cannot
// break out of the declaration; anything else becomes "ZgotmplZ". Trusted
// CSS passes unchanged. Plain values are returned with their CSS escapes
// decoded.
std::string cssValueFilter(std::string_view s, ContentType t);

// CSS escapes ("\3c", "\\") decoded.
std::string decodeCSS(std::string_view s);

// Whether `s` ends with the keyword `kw` (lower case), case-insensitively,
// and not as the tail of a longer name.
bool endsWithCSSKeyword(std::string_view s, std::string_view kw);

// Whether r may be part of a CSS name.
bool isCSSNmchar(char32_t r);

}  // namespace vorn::gotmpl
