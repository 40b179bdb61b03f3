// HTML escaping for the HTML escaper: text, RCDATA, attribute values and
// attribute names. Each takes the text of a value and the content type it
// was declared with (kPlain for ordinary values).
#pragma once

#include <string>
#include <string_view>

#include "template/context.h"

namespace vorn::gotmpl {

// What a filter writes in place of a value it refuses.
inline constexpr std::string_view kFilterFailsafe = "ZgotmplZ";

// HTML text: escapes & < > " ' + and turns NUL into U+FFFD. Trusted HTML
// passes unchanged.
std::string htmlEscaper(std::string_view s, ContentType t);

// The text of title and textarea elements: as htmlEscaper, but trusted HTML
// is escaped too, keeping its character references ("&amp;" stays).
std::string rcdataEscaper(std::string_view s, ContentType t);

// Quoted attribute values: as htmlEscaper; trusted HTML loses its tags and
// keeps its character references.
std::string attrEscaper(std::string_view s, ContentType t);

// Unquoted attribute values: also escapes white space, "=" and "`", and
// writes "ZgotmplZ" for an empty value (which would let the next attribute
// become the value).
std::string htmlNospaceEscaper(std::string_view s, ContentType t);

// Dynamic attribute names: lower-case letters and digits only, and no name
// whose value would be script, style or a URL; otherwise "ZgotmplZ".
// Trusted attributes (kHTMLAttr) pass unchanged.
std::string htmlNameFilter(std::string_view s, ContentType t);

// Inside comments nothing is written.
std::string commentEscaper(std::string_view s, ContentType t);

// The text of an HTML fragment without its tags and comments (the content
// of script and style elements is dropped with them).
std::string stripTags(std::string_view html);

// The escapers above that printing calls most, appending what they return to `out`.
void htmlEscaperOnto(std::string_view s, ContentType t, std::string& out);
void rcdataEscaperOnto(std::string_view s, ContentType t, std::string& out);
void attrEscaperOnto(std::string_view s, ContentType t, std::string& out);

}  // namespace vorn::gotmpl
