/*
 * Cuts a source into lines with their indentation, works out from the indentation where each
 * line's block ends, and turns a range of those lines back into verbatim text. The block data
 * comes from splitLines and is what rawBlock reads, so the source buffer has to stay alive and
 * unchanged as long as the Lines are in use. The other functions are independent helpers on single
 * names, words and strings, and no state is kept between calls.
 */
#include "markup/markup.h"

#include <algorithm>
#include <iterator>

namespace vorn::markup {

// Names are compared with case, so "HTML" misses the first test and falls through to "<!DOCTYPE
// HTML>".
std::string doctype(std::string_view kind) {
  if (kind == "html" || kind == "5") return "<!DOCTYPE html>";
  if (kind == "xml") return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
  if (kind == "transitional")
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">";
  if (kind == "strict")
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">";
  if (kind == "frameset")
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Frameset//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-frameset.dtd\">";
  if (kind == "1.1")
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
           "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">";
  if (kind == "basic")
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML Basic 1.1//EN\" "
           "\"http://www.w3.org/TR/xhtml-basic/xhtml-basic11.dtd\">";
  if (kind == "mobile")
    return "<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD XHTML Mobile 1.2//EN\" "
           "\"http://www.openmobilealliance.org/tech/DTD/xhtml-mobile12.dtd\">";
  std::string out = "<!DOCTYPE ";
  out += kind;
  out += '>';
  return out;
}

bool isVoidElement(std::string_view tag) {
  static const char* const kVoid[] = {"area",  "base",   "br",    "col",  "embed",
                                      "hr",    "img",    "input", "link", "meta",
                                      "param", "source", "track", "wbr",  "keygen"};
  return std::any_of(std::begin(kVoid), std::end(kVoid), [&](const char* v) { return tag == v; });
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return s;
}

// The word is empty only when s holds nothing but blanks, because leading ones go first. A line
// break is no blank here and stays part of a word.
std::pair<std::string_view, std::string_view> splitWord(std::string_view s) {
  s = trimLeft(s);
  size_t i = 0;
  while (i < s.size() && !isBlank(s[i])) ++i;
  return {s.substr(0, i), trimLeft(s.substr(i))};
}

// A final line break opens no further line: "a\n" gives one line, "a\n\n" gives two.
Lines splitLines(std::string_view s) {
  Lines doc;
  size_t pos = 0;
  int number = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    size_t stop = nl == std::string_view::npos ? s.size() : nl;
    std::string_view raw = s.substr(pos, stop - pos);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    Line line;
    line.number = ++number;
    line.raw = raw;
    size_t i = 0;
    while (i < raw.size() && isBlank(raw[i])) ++i;
    line.indent = static_cast<int>(i);
    std::string_view text = raw.substr(i);
    while (!text.empty() && (isBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    line.text = text;
    doc.lines.push_back(line);
    pos = nl == std::string_view::npos ? s.size() : nl + 1;
  }
  size_t n = doc.lines.size();
  // Blocks run to the end of the source unless a later line closes them. Blank lines are never
  // opened below, so they keep n.
  doc.end.assign(n, n);
  std::vector<size_t> open;  // lines whose block is still running
  for (size_t j = 0; j < n; ++j) {
    if (doc.lines[j].text.empty()) continue;
    while (!open.empty() && doc.lines[open.back()].indent >= doc.lines[j].indent) {
      doc.end[open.back()] = j;
      open.pop_back();
    }
    open.push_back(j);
  }
  return doc;
}

std::string quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (char c : s) {
    // Without the unsigned value, bytes from 0x80 up could be negative, pass the < 0x20 test and
    // index hex out of range. As it is, UTF-8 goes through unchanged.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string rawBlock(const Lines& doc, size_t begin, size_t end) {
  int common = -1;
  size_t last = begin;  // one past the last non-blank line
  for (size_t j = begin; j < end; ++j) {
    const Line& l = doc.lines[j];
    // Blank lines don't count towards the shared indentation, or an empty line would bring it down
    // to 0. If all are blank, last stays at begin and the -1 in common is never used.
    if (l.text.empty()) continue;
    if (common < 0 || l.indent < common) common = l.indent;
    last = j + 1;
  }
  std::string out;
  for (size_t j = begin; j < last; ++j) {
    // The break comes before the blank check, so a blank line inside the block still leaves an
    // empty line.
    if (j > begin) out += '\n';
    const Line& l = doc.lines[j];
    if (l.text.empty()) continue;
    std::string_view raw = l.raw.substr(static_cast<size_t>(common));
    while (!raw.empty() && isBlank(raw.back())) raw.remove_suffix(1);
    out += raw;
  }
  return out;
}

}  // namespace vorn::markup
