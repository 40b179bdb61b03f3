/*
 * Converts between UTF-8 bytes and code points, and splits text at white space on top of that. Bad
 * input does not stop anything: decoding reports the replacement character with a length of one
 * byte, so a caller that advances by the returned length keeps moving and can pick up the next
 * valid character. The three splitting functions share one loop, in appendFieldViews.
 */
#include "utf8/utf8.h"

namespace vorn::utf8 {

// Precondition: i is less than s.size(), as the first byte is read without a check.
size_t decodeRune(std::string_view s, size_t i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // The lead byte gives the length. Zero marks bytes that cannot start a character: continuation
  // bytes 0x80 to 0xBF, 0xC0 and 0xC1, which could only begin overlong forms, and 0xF8 upward.
  size_t n = c >= 0xF8 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || i + n > s.size()) {
    cp = kRuneError;
    return 1;
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
  // 4. For C3 A9, v starts as 3 and becomes (3 << 6) | 0x29, which is 0xE9.
  char32_t v = c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      cp = kRuneError;
      return 1;
    }
    v = (v << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and values beyond the Unicode range are invalid.
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
      (v >= 0xD800 && v <= 0xDFFF)) {
    cp = kRuneError;
    return 1;
  }
  cp = v;
  return n;
}

size_t decodeLastRune(std::string_view s, char32_t& cp) {
  // A character is at most four bytes long: back up over at most three continuation bytes.
  size_t start = s.size() - 1;
  const size_t lim = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  size_t n = decodeRune(s, start, cp);
  // The character found must end exactly at the end of s. In C3 A9 A9 the scan backs up to C3,
  // which decodes to two bytes of three, so the last byte is a stray.
  if (start + n != s.size()) {
    cp = kRuneError;
    return 1;
  }
  return n;
}

void appendRune(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so such a value is written as the three bytes EF BF BD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kRuneError;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+2028 takes this branch and becomes E2 80 A8.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::vector<std::string> fields(std::string_view s) {
  // The views point into s, so copying them into strings makes the result independent of the
  // caller's text.
  const std::vector<std::string_view> views = fieldViews(s);
  return std::vector<std::string>(views.begin(), views.end());
}

std::vector<std::string_view> fieldViews(std::string_view s) {
  std::vector<std::string_view> out;
  // Prose runs about six bytes a word: one allocation in the common case.
  out.reserve(s.size() / 6 + 1);
  appendFieldViews(s, out);
  return out;
}

void appendFieldViews(std::string_view s, std::vector<std::string_view>& out) {
  // Whether the character at i is white space; its length goes to n. Plain text is mostly
  // ASCII: no decoding needed there.
  auto spaceAt = [&s](size_t i, size_t& n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      n = 1;
      return c == ' ' || (c >= '\t' && c <= '\r');
    }
    char32_t cp;
    n = decodeRune(s, i, cp);
    return isSpace(cp);
  };
  size_t i = 0;
  // When spaceAt finds a character that is not white space, n is left holding its length, and the
  // word loop below relies on that.
  size_t n = 1;
  for (;;) {
    while (i < s.size() && spaceAt(i, n)) i += n;
    // Leaving here, before a word is started, keeps trailing white space from adding an empty
    // view.
    if (i >= s.size()) return;
    const size_t start = i;
    // The body runs first because the character at start is already known to belong to the word; n
    // is its length, so it isn't decoded again.
    do {
      i += n;
    } while (i < s.size() && !spaceAt(i, n));
    out.emplace_back(s.substr(start, i - start));
  }
}

}  // namespace vorn::utf8
