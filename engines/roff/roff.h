// Markdown to roff with the man macros, for generated manual pages.
//
// The Markdown understood is what command documentation holds:
//   - a title block at the very start: up to three lines beginning with "%":
//     "% title(section)date", "% source", "% manual". It becomes the page
//     header .TH "TITLE" "section" "date" "source" "manual" (the title upper-
//     cased), followed by .nh and .ad l (no hyphenation, ragged right);
//   - ATX and setext headings: level 1 gives .SH, deeper levels .SS;
//   - paragraphs (.PP); a paragraph whose lines after the first are indented
//     by a tab is a tagged paragraph (.TP: first line as the tag, the rest as
//     its text), the shape of an option and its description;
//   - fenced and indented code blocks, as literal blocks (.RS, .nf ... .fi, .RE);
//   - bullet and ordered lists (.IP), nested lists and block quotes (.RS/.RE);
//   - strong (\fB), emphasis (\fI), both (\f(BI) and code spans (\fB), with
//     the font restored after each; links and images as their text, an
//     absolute link target added in parentheses when it differs from the text;
//     hard line breaks (.br); backslash escapes and the common entities.
// Thematic breaks are dropped; HTML and tables pass through as text.
//
// Text is escaped for roff: "\" becomes "\e", "-" becomes "\-" (so option
// names copy and search as typed), and a line starting with "." or "'" gets
// a leading "\&". Any input renders; nothing is an error.
#pragma once

#include <string>
#include <string_view>

namespace vorn::roff {

// The man page for the Markdown text `markdown`.
std::string Render(std::string_view markdown);

// Appends the man page for `markdown` to `out`.
void RenderTo(std::string_view markdown, std::string& out);

}  // namespace vorn::roff
