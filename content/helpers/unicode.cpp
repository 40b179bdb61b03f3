/*
 * Classifies single code points and rewrites UTF-8 text using utf8proc's tables. Loops that walk a
 * string forward decode the character at i, act on it, then advance by the byte length decode
 * reported, so malformed input still moves on one byte at a time. Nothing here keeps state, so the
 * functions can be called in any order.
 */
#include "helpers/unicode.h"

#include <utf8proc.h>

#include <cstdlib>

namespace vorn::helpers::uni {

static utf8proc_category_t category(char32_t r) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}

bool isLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  switch (category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool isDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return category(r) == UTF8PROC_CATEGORY_ND;
}

bool isMark(char32_t r) {
  switch (category(r)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
      return true;
    default:
      return false;
  }
}

// Unlike isMark, this leaves out spacing and enclosing marks, so removeAccents keeps them.
bool isMn(char32_t r) { return category(r) == UTF8PROC_CATEGORY_MN; }

char32_t toUpper(char32_t r) {
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}
char32_t toLower(char32_t r) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

std::string toLowerString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++i;
      continue;
    }
    size_t len = 0;
    const char32_t r = decode(s, i, len);
    // The byte length can change here: U+023A takes two bytes and its lower-case form U+2C65 takes
    // three, so the reserved size is only a starting guess.
    append(out, toLower(r));
    i += len;
  }
  return out;
}

std::string_view trimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t len = 0;
    const char32_t r = decode(s, b, len);
    if (!isSpace(r)) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    char32_t r;
    // Decoding only the part from b on keeps the backward scan out of the space already skipped.
    // All-space input reaches here with e == b and gives an empty view.
    const size_t len = utf8::decodeLastRune(s.substr(b, e - b), r);
    if (!isSpace(r)) break;
    e -= len;
  }
  return s.substr(b, e - b);
}

// utf8proc_map allocates its result with malloc, so it is freed here on both paths. A negative n
// means failure, such as invalid UTF-8, and the input comes back as it was.
static std::string mapWith(std::string_view s, int options) {
  utf8proc_uint8_t* out = nullptr;
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                              static_cast<utf8proc_ssize_t>(s.size()), &out,
                              static_cast<utf8proc_option_t>(options));
  if (n < 0 || !out) {
    std::free(out);
    return std::string(s);
  }
  std::string r(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  std::free(out);
  return r;
}

std::string removeAccents(std::string_view s) {
  const std::string nfd = mapWith(s, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
  std::string stripped;
  stripped.reserve(nfd.size());
  for (size_t i = 0; i < nfd.size();) {
    size_t len = 0;
    const char32_t r = decode(nfd, i, len);
    // Copies the original bytes, not the decoded character, so an invalid byte survives this loop
    // instead of turning into U+FFFD.
    if (!isMn(r)) stripped.append(nfd, i, len);
    i += len;
  }
  return mapWith(stripped, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    size_t len = 0;
    decode(s, i, len);
    i += len;
  }
  return n;
}

}  // namespace vorn::helpers::uni
