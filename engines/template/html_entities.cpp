// Decoding of HTML character references inside attribute values, so that the
// context transitions see "alert(&quot;x&quot;)" as the browser does.
//
// The escaper needs the references that decode to characters with meaning
// in JavaScript, CSS and URLs (all of them ASCII), so the table holds the
// ASCII ones and a few common others; any other named reference stays as
// written, which only matters for text that the transitions treat alike.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "template/escape_util.h"

namespace vorn::gotmpl::escutil {
namespace {

struct NamedRef {
  std::string_view name;
  char32_t rune;
  bool legacy;  // recognised without the closing ";"
};

// Sorted by name (byte order) for binary search.
constexpr std::array<NamedRef, 63> kNamedRefs = {{
    {"AMP", '&', true},        {"Hat", '^', false},      {"LT", '<', true},
    {"NewLine", '\n', false},  {"QUOT", '"', true},      {"Tab", '\t', false},
    {"amp", '&', true},        {"apos", '\'', false},    {"ast", '*', false},
    {"bsol", '\\', false},     {"colon", ':', false},    {"comma", ',', false},
    {"commat", '@', false},    {"copy", 0xA9, true},     {"dollar", '$', false},
    {"equals", '=', false},    {"excl", '!', false},     {"fjlig", 'f', false},
    {"grave", '`', false},     {"gt", '>', true},        {"half", 0xBD, true},
    {"hellip", 0x2026, false}, {"iexcl", 0xA1, true},    {"laquo", 0xAB, true},
    {"lbrace", '{', false},    {"lbrack", '[', false},   {"lcub", '{', false},
    {"ldquo", 0x201C, false},  {"lowbar", '_', false},   {"lpar", '(', false},
    {"lsqb", '[', false},      {"lsquo", 0x2018, false}, {"lt", '<', true},
    {"mdash", 0x2014, false},  {"midast", '*', false},   {"nbsp", 0xA0, true},
    {"ndash", 0x2013, false},  {"num", '#', false},      {"percnt", '%', false},
    {"period", '.', false},    {"plus", '+', false},     {"quest", '?', false},
    {"quot", '"', true},       {"raquo", 0xBB, true},    {"rbrace", '}', false},
    {"rbrack", ']', false},    {"rcub", '}', false},     {"rdquo", 0x201D, false},
    {"reg", 0xAE, true},       {"rpar", ')', false},     {"rsqb", ']', false},
    {"rsquo", 0x2019, false},  {"semi", ';', false},     {"sol", '/', false},
    {"space", ' ', false},     {"sup1", 0xB9, true},     {"sup2", 0xB2, true},
    {"sup3", 0xB3, true},      {"times", 0xD7, true},    {"verbar", '|', false},
    {"vert", '|', false},      {"zwj", 0x200D, false},   {"zwnj", 0x200C, false},
}};

constexpr bool namedRefsSorted() {
  for (size_t i = 1; i < kNamedRefs.size(); ++i) {
    if (!(kNamedRefs[i - 1].name < kNamedRefs[i].name)) return false;
  }
  return true;
}
static_assert(namedRefsSorted(), "kNamedRefs must be sorted for binary search");

// Code points 0x80-0x9F in numeric references stand for Windows-1252 characters.
constexpr std::array<char32_t, 32> kWindows1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

const NamedRef* findNamed(std::string_view name) {
  auto it = std::lower_bound(kNamedRefs.begin(), kNamedRefs.end(), name,
                             [](const NamedRef& r, std::string_view n) { return r.name < n; });
  if (it != kNamedRefs.end() && it->name == name) {
    return &*it;
  }
  return nullptr;
}

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Decodes the reference at s[i] == '&'; returns the bytes consumed (0 when
// there is no reference there).
size_t decodeOne(std::string_view s, size_t i, std::string& out) {
  size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    bool hex = false;
    if (j < s.size() && (s[j] == 'x' || s[j] == 'X')) {
      hex = true;
      ++j;
    }
    size_t start = j;
    uint32_t v = 0;
    bool overflow = false;
    while (j < s.size() && (hex ? isHex(s[j]) : (s[j] >= '0' && s[j] <= '9'))) {
      v = v * (hex ? 16 : 10) + static_cast<uint32_t>(hexValue(s[j]));
      if (v > 0x10FFFF) {
        overflow = true;
        v = 0x110000;
      }
      ++j;
    }
    if (j == start) {
      return 0;
    }
    if (j < s.size() && s[j] == ';') {
      ++j;
    }
    char32_t r = v;
    if (overflow || r == 0 || r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) {
      r = kRuneError;
    } else if (r >= 0x80 && r <= 0x9F) {
      r = kWindows1252[r - 0x80];
    }
    appendRune(out, r);
    return j - i;
  }
  size_t end = j;
  while (end < s.size() && isAsciiAlnum(s[end]) && end - j < 32) {
    ++end;
  }
  if (end == j) {
    return 0;
  }
  if (end < s.size() && s[end] == ';') {
    if (const NamedRef* r = findNamed(s.substr(j, end - j))) {
      appendRune(out, r->rune);
      return end + 1 - i;
    }
  }
  // Without the ";", the longest legacy name that prefixes the run counts.
  for (size_t k = end; k > j; --k) {
    const NamedRef* r = findNamed(s.substr(j, k - j));
    if (r != nullptr && r->legacy) {
      appendRune(out, r->rune);
      return k - i;
    }
  }
  return 0;
}

}  // namespace

std::string unescapeEntities(std::string_view s) {
  size_t amp = s.find('&');
  if (amp == std::string_view::npos) {
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size());
  out.append(s.substr(0, amp));
  for (size_t i = amp; i < s.size();) {
    if (s[i] == '&') {
      size_t n = decodeOne(s, i, out);
      if (n != 0) {
        i += n;
        continue;
      }
    }
    out += s[i];
    ++i;
  }
  return out;
}

}  // namespace vorn::gotmpl::escutil
