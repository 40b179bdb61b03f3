/*
 * Turns spans of Markdown text into HTML output, appending to a string the caller owns. Plain
 * escaping, escaping that leaves written entities alone, and link escaping each walk the bytes
 * once. The typographic pass also replaces quotes, dashes, dots and fractions, judging each by its
 * neighbours in the source, so a text split over several calls must be passed in order with the
 * same prev variable. Entity recognition is shared by all but the plain escaper.
 */
#include "markdown/text.h"

#include <array>

#include "markdown/markdown.h"

namespace vorn::markdown {
namespace text {
namespace {

// NUL counts as blank, so a prev or next of 0 makes a quote at the edge of the text behave as if
// beside a space.
bool isSpace(char c) { return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnumAscii(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Bytes from 0x80 up count as word characters, so a quote or digit beside a UTF-8 letter is
// treated as inside a word.
bool isAlnum(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         static_cast<unsigned char>(c) >= 0x80;
}
// Characters after which a quote opens rather than closes.
bool opensAfter(char c) {
  return isSpace(c) || c == '(' || c == '[' || c == '{' || c == '<' || c == '-' || c == '/';
}

// Characters the typographic pass looks at (or escapes).
constexpr auto kSmartChars = [] {
  // Must hold every character that has a case in Smartypants or needs escaping: anything absent is
  // copied raw in bulk and never reaches the switch. Digits are here for fractions.
  std::array<bool, 256> t{};
  for (char c : std::string_view("\"'-.(&<>0123456789")) t[static_cast<uint8_t>(c)] = true;
  return t;
}();

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void escapeChar(std::string& out, char c) {
  switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
  }
}

}  // namespace

// Escapes every ampersand, even one that starts an entity: "&amp;" becomes "&amp;amp;". Unchanged
// stretches are copied whole, with start marking the first byte not yet written.
void EscapeHtml(std::string& out, std::string_view s) {
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '&' || c == '<' || c == '>' || c == '"') {
      out.append(s.data() + start, i - start);
      escapeChar(out, c);
      start = i + 1;
    }
  }
  out.append(s.data() + start, s.size() - start);
}

// Returns the length including "&" and ";", or 0 if s does not start with a well-formed entity.
// Only the form is checked, not whether the name exists: "&amp;" gives 5, "&#x;" and "&1a;" give
// 0. Names run to 32 characters, numbers to 8 digits.
size_t EntityLength(std::string_view s) {
  if (s.size() < 3 || s[0] != '&') return 0;
  size_t i = 1;
  if (s[1] == '#') {
    i = 2;
    bool hexDigits = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hexDigits) ++i;
    size_t start = i;
    while (i < s.size() && i - start < 8 &&
           (isDigit(s[i]) ||
            (hexDigits && ((s[i] >= 'a' && s[i] <= 'f') || (s[i] >= 'A' && s[i] <= 'F')))))
      ++i;
    if (i == start) return 0;
  } else {
    while (i < s.size() && i < 33 && isAlnumAscii(s[i])) ++i;
    if (i == 1 || !((s[1] >= 'a' && s[1] <= 'z') || (s[1] >= 'A' && s[1] <= 'Z'))) return 0;
  }
  return i < s.size() && s[i] == ';' ? i + 1 : 0;
}

void EscapeText(std::string& out, std::string_view s) {
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '&' || c == '<' || c == '>' || c == '"') {
      if (c == '&') {
        if (size_t n = EntityLength(s.substr(i))) {
          // start stays put, so the entity goes out unchanged with the pending run.
          i += n - 1;
          continue;
        }
      }
      out.append(s.data() + start, i - start);
      escapeChar(out, c);
      start = i + 1;
    }
  }
  out.append(s.data() + start, s.size() - start);
}

void EscapeHref(std::string& out, std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  for (size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    // Unsigned, because a negative char would pass the control character test below and index hex
    // out of bounds.
    auto c = static_cast<unsigned char>(ch);
    if (c == '&') {
      if (size_t n = EntityLength(s.substr(i))) {
        out.append(s.substr(i, n));
        i += n - 1;
        continue;
      }
      out += "&amp;";
    } else if (c == '"') {
      out += "%22";
    } else if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '\\' || c == '`') {
      // A space (0x20) becomes "%20". A "%" already in the link passes through, so existing
      // escapes are not encoded twice.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xf];
    } else {
      out += ch;
    }
  }
}

// prev is the source character before s on entry and the last one of s on return; an empty s
// leaves it alone. next is the character following s. Dashes and fractions depend on flags, while
// quotes, ellipses and the bracketed symbols are always replaced.
void Smartypants(std::string& out, std::string_view s, char& prev, char next, uint32_t flags) {
  const bool angled = flags & kHtmlSmartypantsAngledQuotes;
  const bool dashes = flags & kHtmlSmartypantsDashes;
  const bool latex = flags & kHtmlSmartypantsLatexDashes;
  const bool fractions = flags & kHtmlSmartypantsFractions;
  const size_t n = s.size();
  auto at = [&](size_t i) -> char { return i < n ? s[i] : next; };

  for (size_t i = 0; i < n; ++i) {
    if (!kSmartChars[static_cast<uint8_t>(s[i])]) {
      // a run with nothing to substitute or escape goes out at once
      size_t j = i + 1;
      while (j < n && !kSmartChars[static_cast<uint8_t>(s[j])]) ++j;
      out.append(s.data() + i, j - i);
      prev = s[j - 1];
      i = j - 1;
      continue;
    }
    char c = s[i];
    char after = at(i + 1);
    switch (c) {
      case '"': {
        if (prev == '>') {
          // right after a tag: opens before a word, closes otherwise
          out +=
              isAlnum(after) ? (angled ? "&laquo;" : "&ldquo;") : (angled ? "&raquo;" : "&rdquo;");
          break;
        }
        // In 'say "hi"' the first quote follows a space and precedes a letter, so it opens; the
        // second follows "i" and closes. With blanks on both sides it stays straight.
        bool open = opensAfter(prev) && !isSpace(after);
        bool close = !open && !isSpace(prev);
        if (!open && !close && !isSpace(after)) open = true;
        if (open) {
          out += angled ? "&laquo;" : "&ldquo;";
        } else if (close) {
          out += angled ? "&raquo;" : "&rdquo;";
        } else {
          out += "&quot;";
        }
        break;
      }
      case '\'': {
        // Tested first so that the apostrophe in "don't" is never taken for an opening quote.
        if (isAlnum(prev) && isAlnum(after)) {
          out += "&rsquo;";
        } else if (opensAfter(prev) && !isSpace(after)) {
          out += "&lsquo;";
        } else if (!isSpace(prev)) {
          out += "&rsquo;";
        } else {
          out += '\'';
        }
        break;
      }
      case '-': {
        if (!dashes) {
          out += '-';
          break;
        }
        size_t run = 1;
        while (i + run < n && s[i + run] == '-') ++run;
        size_t left = run;
        // Longest dash first: "----" is an em dash and a hyphen.
        while (left >= 3) {
          out += "&mdash;";
          left -= 3;
        }
        // Two hyphens left over, as from "--" or "-----", make an en dash in the LaTeX style and
        // an em dash otherwise.
        if (left == 2) {
          out += latex ? "&ndash;" : "&mdash;";
        } else if (left == 1) {
          // A lone hyphen between spaces is a dash; inside words it stays.
          if (run == 1 && !latex && prev == ' ' && after == ' ') {
            out += "&ndash;";
          } else {
            out += '-';
          }
        }
        i += run - 1;
        break;
      }
      case '.': {
        // at() repeats next for any index past the end, so the bound on i + 2 makes sure all three
        // dots lie in s before they are skipped.
        if (at(i + 1) == '.' && at(i + 2) == '.' && i + 2 < n) {
          out += "&hellip;";
          i += 2;
        } else if (i + 4 < n && s[i + 1] == ' ' && s[i + 2] == '.' && s[i + 3] == ' ' &&
                   s[i + 4] == '.') {
          out += "&hellip;";
          i += 4;
        } else {
          out += '.';
        }
        break;
      }
      case '(': {
        if (i + 2 < n && s[i + 2] == ')' && lower(s[i + 1]) == 'c') {
          out += "&copy;";
          i += 2;
        } else if (i + 2 < n && s[i + 2] == ')' && lower(s[i + 1]) == 'r') {
          out += "&reg;";
          i += 2;
        } else if (i + 3 < n && s[i + 3] == ')' && lower(s[i + 1]) == 't' &&
                   lower(s[i + 2]) == 'm') {
          out += "&trade;";
          i += 3;
        } else {
          out += '(';
        }
        break;
      }
      case '&':
        if (size_t len = EntityLength(s.substr(i))) {
          out.append(s.substr(i, len));
          i += len - 1;
          break;
        }
        out += "&amp;";
        break;
      default: {
        // The check on prev keeps "x1/2" and the tail of "1/2/2020" from starting a fraction. It
        // also stops a retry inside a longer number: "12345/2" fails at its first digit, and the
        // later ones then follow a digit.
        if (fractions && isDigit(c) && !isAlnum(prev) && prev != '/') {
          size_t j = i;
          while (j < n && isDigit(s[j]) && j - i < 4) ++j;
          size_t numEnd = j;
          if (j < n && s[j] == '/' && j + 1 < n && isDigit(s[j + 1])) {
            size_t k = j + 1;
            while (k < n && isDigit(s[k]) && k - j - 1 < 4) ++k;
            // Looks past the end of s through next, so "1/2" directly followed by a letter, digit
            // or slash stays as written.
            char follow = at(k);
            if (!isAlnum(follow) && follow != '/') {
              std::string_view num = s.substr(i, numEnd - i);
              std::string_view den = s.substr(j + 1, k - j - 1);
              out += "<sup>";
              out += num;
              out += "</sup>&frasl;<sub>";
              out += den;
              out += "</sub>";
              // The continue skips the update at the loop's end, so prev is set here to the last
              // digit of the denominator.
              prev = s[k - 1];
              i = k - 1;
              continue;
            }
          }
        }
        escapeChar(out, c);
      }
    }
    // Takes the last source character consumed, not the output: after "(c)" prev is ")", so a
    // quote that follows closes.
    prev = s[i];
  }
}

}  // namespace text
}  // namespace vorn::markdown
