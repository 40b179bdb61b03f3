// HTML character references: the named references of HTML5 and numeric ones,
// decoded the way a browser reads text, and the escaping of plain text as HTML.
#pragma once

#include <string>
#include <string_view>

namespace vorn::htmlent {

// Replaces the character references of s ("&lt;", "&eacute;", "&#60;", "&#x3C;") by the
// characters they stand for: the longest name of the HTML5 table wins, the legacy names also
// match without ";", numeric references need no ";", impossible numbers give U+FFFD and the
// C1 numbers their Windows-1252 characters. Anything else stays as written.
std::string Unescape(std::string_view s);

// The text with "&", "<", ">", '"' and "'" written as "&amp;", "&lt;", "&gt;", "&#34;" and
// "&#39;", and NUL as U+FFFD: safe in element content and in quoted attribute values.
std::string Escape(std::string_view s);

// How the escaping writes what it replaces: Numeric as Escape does; Markdown as Markdown
// output has it, only "&", "<", ">" and '"' replaced, the quote by "&quot;", "'" and NUL
// kept as they are.
enum class Style { Numeric, Markdown };

// Appends s to out escaped in the given style.
void AppendEscaped(std::string& out, std::string_view s, Style style = Style::Numeric);

// How a reference must end: as a browser reads text, or closed by ";" as
// Markdown reads it (there numbers also have at most 7 decimal or 6 hex digits).
enum class Ending { Browser, Semicolon };

// Decodes the one reference at the start of s (s[0] == '&') onto out and gives
// the number of bytes it took; 0, with nothing appended, when s does not start
// with a reference.
size_t DecodeReference(std::string_view s, std::string& out, Ending ending = Ending::Browser);

}  // namespace vorn::htmlent
