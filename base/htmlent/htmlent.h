// HTML character references: the named references of HTML5 and numeric ones,
// decoded the way a browser reads text.
#pragma once

#include <string>
#include <string_view>

namespace vorn::htmlent {

// Replaces the character references of s ("&lt;", "&eacute;", "&#60;", "&#x3C;") by the
// characters they stand for: the longest name of the HTML5 table wins, the legacy names also
// match without ";", numeric references need no ";", impossible numbers give U+FFFD and the
// C1 numbers their Windows-1252 characters. Anything else stays as written.
std::string Unescape(std::string_view s);

}  // namespace vorn::htmlent
