// CSS escaping and filtering.
#include "template/css_escape.h"

#include "base/ascii.h"
#include "template/escape_util.h"

namespace vorn::gotmpl {

using escutil::decodeRune;
using escutil::isHex;

bool isCSSNmchar(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '-' ||
         r == '_' || (r >= 0x80 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

bool endsWithCSSKeyword(std::string_view s, std::string_view kw) {
  if (s.size() < kw.size()) {
    return false;
  }
  size_t i = s.size() - kw.size();
  if (i != 0 && isCSSNmchar(escutil::decodeLastRune(s.substr(0, i)).rune)) {
    return false;  // the keyword is the tail of a longer name
  }
  return base::EqualFoldAscii(s.substr(i), kw);
}

namespace {

bool isCSSSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Skips the one optional white-space character after a hex escape (CR LF counts as one).
std::string_view skipCSSSpace(std::string_view s) {
  if (s.empty()) {
    return s;
  }
  switch (s[0]) {
    case '\t':
    case '\n':
    case '\f':
    case ' ':
      return s.substr(1);
    case '\r':
      if (s.size() >= 2 && s[1] == '\n') {
        return s.substr(2);
      }
      return s.substr(1);
    default:
      return s;
  }
}

const char* cssReplacement(char32_t r) {
  switch (r) {
    case 0:
      return "\\0";
    case '\t':
      return "\\9";
    case '\n':
      return "\\a";
    case '\f':
      return "\\c";
    case '\r':
      return "\\d";
    case '"':
      return "\\22";
    case '&':
      return "\\26";
    case '\'':
      return "\\27";
    case '(':
      return "\\28";
    case ')':
      return "\\29";
    case '+':
      return "\\2b";
    case '/':
      return "\\2f";
    case ':':
      return "\\3a";
    case ';':
      return "\\3b";
    case '<':
      return "\\3c";
    case '>':
      return "\\3e";
    case '\\':
      return "\\\\";
    case '{':
      return "\\7b";
    case '}':
      return "\\7d";
    default:
      return nullptr;
  }
}

}  // namespace

std::string decodeCSS(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) {
    return std::string(s);
  }
  std::string b;
  b.reserve(s.size());
  while (!s.empty()) {
    size_t i = s.find('\\');
    if (i == std::string_view::npos) {
      i = s.size();
    }
    b.append(s.substr(0, i));
    s.remove_prefix(i);
    if (s.size() < 2) {
      break;  // a lone trailing backslash is dropped
    }
    if (isHex(s[1])) {
      size_t j = 2;
      while (j < s.size() && j < 7 && isHex(s[j])) {
        ++j;
      }
      char32_t r = 0;
      for (size_t k = 1; k < j; ++k) {
        r = r * 16 + static_cast<char32_t>(escutil::hexValue(s[k]));
      }
      if (r > escutil::kMaxRune) {
        r /= 16;
        --j;
      }
      escutil::appendRune(b, r);
      s = skipCSSSpace(s.substr(j));
    } else {
      // "\\" decodes to "\" and "\"" to """.
      int n = decodeRune(s.substr(1)).width;
      b.append(s.substr(1, n));
      s.remove_prefix(1 + n);
    }
  }
  return b;
}

std::string cssEscaper(std::string_view s) {
  std::string b;
  size_t written = 0;
  for (size_t i = 0; i < s.size();) {
    auto [r, w] = decodeRune(s.substr(i));
    const char* repl = cssReplacement(r);
    if (repl == nullptr) {
      i += w;
      continue;
    }
    if (written == 0) {
      b.reserve(s.size() + 8);
    }
    b.append(s.substr(written, i - written));
    b += repl;
    written = i + w;
    // A hex escape swallows one following space and is ended by a non-hex
    // character, so pad it when a hex digit or a space follows.
    if (r != '\\' && (written == s.size() || isHex(s[written]) || isCSSSpace(s[written]))) {
      b += ' ';
    }
    i += w;
  }
  if (written == 0) {
    return std::string(s);
  }
  b.append(s.substr(written));
  return b;
}

std::string cssValueFilter(std::string_view s, ContentType t) {
  if (t == ContentType::kCSS) {
    return std::string(s);
  }
  std::string b = decodeCSS(s);
  std::string id;
  // Values must not hold brackets, quotes or comment markers: CSS error
  // recovery honours string and bracket boundaries, so a stray one could
  // restart parsing inside attacker-chosen text.
  for (size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    switch (c) {
      case 0:
      case '"':
      case '\'':
      case '(':
      case ')':
      case '/':
      case ';':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '`':
      case '{':
      case '}':
      case '<':
      case '>':
        return "ZgotmplZ";
      case '-':
        if (i != 0 && b[i - 1] == '-') {
          return "ZgotmplZ";  // "--" as in "<!--" or "-->"
        }
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x80 && isCSSNmchar(static_cast<unsigned char>(c))) {
          id += base::AsciiLower(c);
        }
    }
  }
  if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos) {
    return "ZgotmplZ";
  }
  return b;
}

}  // namespace vorn::gotmpl
