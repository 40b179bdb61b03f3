/*
 * Turns HTML character references into UTF-8 text, and plain text into escaped HTML. Unescape
 * copies everything up to the next "&" and passes the remainder to DecodeReference, which appends
 * the decoded text and reports the bytes it used, or 0 so that the caller writes the "&" itself.
 * Names are looked up in a sorted constant table, while numbers are computed and then mapped to a
 * code point. Escape is AppendEscaped in the numeric style on a fresh string. No state is kept
 * between calls.
 */
#include "htmlent/htmlent.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "utf8/utf8.h"

namespace vorn::htmlent {

namespace {

struct NamedReference {
  std::string_view name;  // without the "&", with the ";" where the form has one
  std::string_view text;  // UTF-8
};

constexpr NamedReference kNamedReferences[] = {
#include "htmlent/entities.inc"
};
// An entry out of byte order stops the build; otherwise findNamedReference could miss names that
// are in the table.
static_assert(std::is_sorted(std::begin(kNamedReferences), std::end(kNamedReferences),
                             [](const NamedReference& a, const NamedReference& b) {
                               return a.name < b.name;
                             }),
              "the lookup below is a binary search");

// The longest name among the references; no name holds anything but ASCII
// letters and digits before its optional ";".
constexpr size_t kLongestReferenceName = 32;

const NamedReference* findNamedReference(std::string_view name) {
  const auto* end = std::end(kNamedReferences);
  const auto* it =
      std::lower_bound(std::begin(kNamedReferences), end, name,
                       [](const NamedReference& r, std::string_view n) { return r.name < n; });
  // lower_bound gives the first name not less than the one sought, which may be another name or
  // the end, so both are checked.
  return it != end && it->name == name ? it : nullptr;
}

bool isAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What the C1 control numbers stand for in a numeric reference: the
// characters of the Windows-1252 code page that documents mean by them.
char32_t numericReferenceRune(uint32_t n) {
  static constexpr char16_t kC1[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  if (n == 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return 0xFFFD;
  // 0x80 reads entry 0 and gives U+20AC, the euro sign. Slots such as 0x81 hold their own number
  // because Windows-1252 assigns them no character.
  if (n >= 0x80 && n <= 0x9F) return kC1[n - 0x80];
  return n;
}

}  // namespace

size_t DecodeReference(std::string_view s, std::string& out, Ending ending) {
  if (s.size() < 2 || s[0] != '&') return 0;
  const bool needSemicolon = ending == Ending::Semicolon;
  size_t i = 1;
  if (s[i] == '#') {
    size_t j = i + 1;
    const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    const size_t digitsAt = j;
    uint32_t n = 0;
    for (; j < s.size(); ++j) {
      const char c = s[j];
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<uint32_t>(c - '0');
      } else if (hex && c >= 'a' && c <= 'f') {
        d = static_cast<uint32_t>(c - 'a' + 10);
      } else if (hex && c >= 'A' && c <= 'F') {
        d = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
      // Once past 0x10FFFF the value stops growing, so a long run of digits cannot wrap round to a
      // valid number. The largest result, 0x10FFFF * 16 + 15 = 0x10FFFFFF, still fits in 32 bits.
      n = n > 0x10FFFF ? n : n * (hex ? 16 : 10) + d;
    }
    if (j == digitsAt) return 0;  // "&#" or "&#x" without digits is no reference
    // Leading zeros count as digits here, so eight decimal digits are refused even when their
    // value is small.
    if (needSemicolon && (j - digitsAt > (hex ? 6u : 7u) || j >= s.size() || s[j] != ';')) {
      return 0;
    }
    if (j < s.size() && s[j] == ';') ++j;
    utf8::appendRune(out, numericReferenceRune(n));
    return j;
  }
  size_t j = i;
  while (j < s.size() && j - i < kLongestReferenceName && isAsciiAlnum(s[j])) ++j;
  const NamedReference* found = nullptr;
  size_t used = 0;
  if (j > i && j < s.size() && s[j] == ';') {
    found = findNamedReference(s.substr(i, j + 1 - i));
    used = j + 1 - i;
  }
  // Without a match that includes the ";", ever shorter prefixes are tried, so the longest legacy
  // name wins: "&ampx" tries "ampx", then finds "amp" with used = 3 and returns 4.
  for (size_t len = j - i; !needSemicolon && found == nullptr && len > 0; --len) {
    found = findNamedReference(s.substr(i, len));
    used = len;
  }
  if (found == nullptr) return 0;
  out += found->text;
  return i + used;
}

std::string Unescape(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(s, i, amp - i);
    // The decoded text goes straight to out and is not scanned again, so "&amp;amp;" becomes
    // "&amp;" and not "&".
    const size_t used = DecodeReference(s.substr(amp), out);
    if (used == 0) {
      out.push_back('&');
      i = amp + 1;
    } else {
      i = amp + used;
    }
  }
  out.append(s, i, std::string_view::npos);
  return out;
}

std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  AppendEscaped(out, s, Style::Numeric);
  return out;
}

void AppendEscaped(std::string& out, std::string_view s, Style style) {
  const bool numeric = style == Style::Numeric;
  // start marks the first byte not yet copied: unchanged runs are appended in one piece when a
  // replacement comes up, and the last run after the loop.
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* repl = nullptr;
    switch (s[i]) {
      case '&':
        repl = "&amp;";
        break;
      case '<':
        repl = "&lt;";
        break;
      case '>':
        repl = "&gt;";
        break;
      case '"':
        repl = numeric ? "&#34;" : "&quot;";
        break;
      case '\'':
        if (numeric) repl = "&#39;";
        break;
      case '\0':
        if (numeric) repl = "\xEF\xBF\xBD";
        break;
      default:
        break;
    }
    if (repl == nullptr) continue;
    out.append(s.data() + start, i - start);
    out += repl;
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
}

}  // namespace vorn::htmlent
