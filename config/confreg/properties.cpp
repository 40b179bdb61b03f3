// Java-style properties files.
#include <algorithm>
#include <cstdint>

#include "confreg/confreg.h"
#include "utf8/utf8.h"

namespace vorn::confreg {

namespace {

// Turns properties text into key and value pairs in two passes. The first joins physical lines
// into LogicalLine entries, removing the continuation backslashes but leaving the escapes alone.
// The second finds the separator in the still escaped text, and only then runs unescape on the key
// and the value, so an escaped separator cannot split a line. The starting line number travels
// with the text so that a malformed escape can be reported by its place.
struct LogicalLine {
  std::string text;
  size_t line = 0;  // the physical line it starts on, from 1
};

// The -1 for a character that is not a hexadecimal digit is what fourHex passes on as its own
// failure.
int hexValue(char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

// The four hexadecimal digits after "\u" at s[at], or -1 when they are not all there.
int32_t fourHex(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  // Four digits reach at most 0xFFFF, so a valid result cannot be mistaken for -1: "00e9" gives
  // 233.
  int32_t cp = 0;
  for (size_t d = 0; d < 4; ++d) {
    const int v = hexValue(s[at + d]);
    if (v < 0) return -1;
    cp = cp * 16 + v;
  }
  return cp;
}

// The escapes of a key or value resolved. "\uXXXX" takes exactly four hexadecimal digits; an
// escaped surrogate pair is one character, and a lone surrogate becomes U+FFFD.
base::Result<std::string> unescape(std::string_view s, size_t line) {
  std::string r;
  r.reserve(s.size());
  for (size_t k = 0; k < s.size(); ++k) {
    // A backslash with nothing after it is kept as text.
    if (s[k] != '\\' || k + 1 >= s.size()) {
      r.push_back(s[k]);
      continue;
    }
    const char c = s[++k];
    switch (c) {
      case 't':
        r.push_back('\t');
        break;
      case 'n':
        r.push_back('\n');
        break;
      case 'r':
        r.push_back('\r');
        break;
      case 'f':
        r.push_back('\f');
        break;
      case 'u': {
        int32_t cp = fourHex(s, k + 1);
        if (cp < 0) {
          // k stands on the 'u', so k - 1 is the backslash; the message shows up to six
          // characters, the length of a full escape.
          const size_t shown = std::min<size_t>(6, s.size() - (k - 1));
          return base::Error("properties: line " + std::to_string(line) +
                             ": malformed \\uXXXX escape \"" + std::string(s.substr(k - 1, shown)) +
                             "\"");
        }
        // Moves to the last digit; the loop's own ++k then steps past it.
        k += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && k + 2 < s.size() && s[k + 1] == '\\' &&
            s[k + 2] == 'u') {
          // If this is no low surrogate, k stays put and the next round reads the second escape by
          // itself, reporting it if it is malformed.
          const int32_t low = fourHex(s, k + 3);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            k += 6;
          }
        }
        // A surrogate left alone is written as U+FFFD.
        utf8::appendRune(r, static_cast<char32_t>(cp));
        break;
      }
      default:
        // The backslash is dropped before any other character, which is how "\=" and "\:" put a
        // separator into a key.
        r.push_back(c);
    }
  }
  return r;
}

}  // namespace

// Pairs come back in file order with duplicate keys kept. The first malformed escape fails the
// whole read.
base::Result<std::vector<std::pair<std::string, std::string>>> readProperties(
    std::string_view content) {
  // Join continuation lines, then split each logical line at the first unescaped separator.
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<LogicalLine> logical;
  LogicalLine cur;
  bool continuing = false;
  size_t lineNo = 0;
  size_t i = 0;
  // The bound includes content.size() so that a backslash before the last newline still gets its
  // (empty) next line, which closes the logical line.
  while (i <= content.size()) {
    size_t e = content.find_first_of("\r\n", i);
    if (e == std::string_view::npos) e = content.size();
    std::string_view line = content.substr(i, e - i);
    ++lineNo;
    i = e + 1;
    // "\r\n" is one line end; taken as two it would throw off the line numbers and end a
    // continuation early.
    if (e < content.size() && content[e] == '\r' && e + 1 < content.size() &&
        content[e + 1] == '\n')
      ++i;
    size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t' || line[lead] == '\f'))
      ++lead;
    line.remove_prefix(lead);
    // Blank and comment lines are skipped only between logical lines; after a continuation, a line
    // starting with '#' is part of the value.
    if (!continuing && (line.empty() || line[0] == '#' || line[0] == '!')) {
      if (e >= content.size()) break;
      continue;
    }
    if (!continuing) cur.line = lineNo;
    size_t backslashes = 0;
    while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') ++backslashes;
    // Pairs of backslashes are escaped backslashes, so only an odd count leaves one over to
    // continue the line: two at the end do not, three do.
    bool cont = backslashes % 2 == 1;
    cur.text.append(line.substr(0, cont ? line.size() - 1 : line.size()));
    continuing = cont && e < content.size();
    if (!continuing) {
      logical.push_back(std::move(cur));
      cur = LogicalLine{};
    }
    if (e >= content.size()) break;
  }
  if (!cur.text.empty()) logical.push_back(std::move(cur));

  for (const auto& [l, line] : logical) {
    size_t sep = std::string::npos;
    for (size_t k = 0; k < l.size(); ++k) {
      // Steps over the escaped character too, so the '=' in "a\=b=c" at index 2 is passed and the
      // one at 4 separates.
      if (l[k] == '\\') {
        ++k;
        continue;
      }
      if (l[k] == '=' || l[k] == ':' || l[k] == ' ' || l[k] == '\t' || l[k] == '\f') {
        sep = k;
        break;
      }
    }
    VORN_ASSIGN_OR_RETURN(std::string key, unescape(std::string_view(l).substr(0, sep), line));
    // rest still starts with the separator. For "a = b" it is " = b", and the skips below leave
    // "b"; for "a==b" just one '=' is taken and the value is "=b".
    std::string rest = sep == std::string::npos ? "" : l.substr(sep);
    // Skip blanks, then at most one '=' or ':', then blanks.
    size_t k = 0;
    while (k < rest.size() && (rest[k] == ' ' || rest[k] == '\t' || rest[k] == '\f')) ++k;
    if (k < rest.size() && (rest[k] == '=' || rest[k] == ':')) ++k;
    while (k < rest.size() && (rest[k] == ' ' || rest[k] == '\t' || rest[k] == '\f')) ++k;
    VORN_ASSIGN_OR_RETURN(std::string value, unescape(std::string_view(rest).substr(k), line));
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

}  // namespace vorn::confreg
