// Text writers shared by the renderer passes: HTML escaping, address
// escaping and the typographic substitutions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::markdown {
namespace text {

// & < > " become character references.
void EscapeHtml(std::string& out, std::string_view s);

// Text of the document: as EscapeHtml, but an "&" that starts a character
// reference ("&amp;", "&#38;", "&#x26;") is kept, so references are
// escaped once.
void EscapeText(std::string& out, std::string_view s);

// The length of the character reference at s[0] ("&name;", "&#N;", "&#xH;"),
// or 0.
size_t EntityLength(std::string_view s);

// An address for an href or src attribute: & (unless it starts a reference)
// and " become references,
// spaces, controls, < and > are percent-encoded; everything else is kept.
void EscapeHref(std::string& out, std::string_view s);

// Typographic substitution of one run of text (quotes, dashes, ellipses,
// (c)/(r)/(tm), fractions), escaping the rest as EscapeText does. prev is
// the last character of the text before this run (0 at the start of a block,
// '>' right after a tag) and is updated;
// next is the first character after it (0 at the end of the block).
// flags are the kHtmlSmartypants* bits.
void Smartypants(std::string& out, std::string_view s, char& prev, char next, uint32_t flags);

}  // namespace text
}  // namespace vorn::markdown
