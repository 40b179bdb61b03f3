// What the indentation-based layout compilers (Ace, Amber) share: doctype
// declarations by their short names, the void elements that take no end tag,
// the split of a source into indented lines and blocks, and the quoting of
// texts as template-language strings.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::markup {

// The declaration for a doctype name: "html" and "5" give "<!DOCTYPE html>", "xml" the XML
// declaration, "transitional", "strict", "frameset", "1.1", "basic" and "mobile" their XHTML
// doctypes; any other name N gives "<!DOCTYPE N>".
std::string doctype(std::string_view kind);

// Whether an element is void (written without an end tag).
bool isVoidElement(std::string_view tag);

struct Line {
  int number = 0;         // 1-based
  int indent = 0;         // leading blanks and tabs
  std::string_view raw;   // the whole line without its line break ("\r\n" or "\n")
  std::string_view text;  // the line without its indentation and trailing blanks
};

// A source split into lines, with the extent of every line's block: the lines
// after `i` up to end[i] are indented deeper than line i (blank lines inside
// included). The views point into the source.
struct Lines {
  std::vector<Line> lines;
  std::vector<size_t> end;
};
Lines splitLines(std::string_view source);

// The lines [begin, end) of a split source as written, without the indentation
// their non-blank lines share, trailing blanks and trailing blank lines: a
// block of verbatim text, its lines joined by "\n".
std::string rawBlock(const Lines& doc, size_t begin, size_t end);

// A blank or a tab, the characters of indentation.
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// s without leading blanks and tabs.
std::string_view trimLeft(std::string_view s);
// The first blank-separated word of s and the rest after it (without its leading blanks).
std::pair<std::string_view, std::string_view> splitWord(std::string_view s);

// A text as a double-quoted template-language string: quote and backslash
// escaped, "\n" and "\t" as such, other control bytes as "\xHH".
std::string quote(std::string_view s);

}  // namespace vorn::markup
