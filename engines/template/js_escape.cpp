// JavaScript string and regexp escaping, and the framing of JSON values.
#include "template/js_escape.h"

#include <cstdio>

#include "template/escape_util.h"
#include "template/transition.h"

namespace vorn::gotmpl {
namespace {

// The tables share most replacements. kStr doubles a backslash, kStrNorm leaves it alone, and
// kRegexp doubles it and adds the regexp operators.
enum class JsTable { kStr, kStrNorm, kRegexp };

// Returns nullptr when the character is to be copied as it stands. jsReplace calls this for runes
// from 0x20 up to 0x7f only, so control characters and non-ASCII runes need no case here.
const char* jsReplacement(JsTable t, char32_t r) {
  switch (r) {
    // HTML specials become hex escapes, so the output can stand in an
    // attribute without further encoding.
    case '"':
      return "\\u0022";
    case '&':
      return "\\u0026";
    case '\'':
      return "\\u0027";
    case '+':
      return "\\u002b";
    case '/':
      return "\\/";
    case '<':
      return "\\u003c";
    case '>':
      return "\\u003e";
    case '`':
      return "\\u0060";
    case '\\':
      // Text of the kJSStr type already holds escapes: doubling the backslash in `a\nb` would turn
      // the line break into a visible backslash and an "n".
      return t == JsTable::kStrNorm ? nullptr : "\\\\";
    default:
      break;
  }
  if (t != JsTable::kRegexp) {
    return nullptr;
  }
  switch (r) {
    case '$':
      return "\\$";
    case '(':
      return "\\(";
    case ')':
      return "\\)";
    case '*':
      return "\\*";
    case '-':
      return "\\-";
    case '.':
      return "\\.";
    case '?':
      return "\\?";
    case '[':
      return "\\[";
    case ']':
      return "\\]";
    case '^':
      return "\\^";
    case '{':
      return "\\{";
    case '|':
      return "\\|";
    case '}':
      return "\\}";
    default:
      return nullptr;
  }
}

void appendLowControl(std::string& b, char32_t r) {
  switch (r) {
    case '\t':
      b += "\\t";
      return;
    case '\n':
      b += "\\n";
      return;
    case '\f':
      b += "\\f";
      return;
    case '\r':
      b += "\\r";
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      b += "\\u00";
      b += kHex[(r >> 4) & 15];
      b += kHex[r & 15];
    }
  }
}

std::string jsReplace(std::string_view s, JsTable table) {
  std::string b;
  size_t written = 0;
  for (size_t i = 0; i < s.size();) {
    auto [r, w] = escutil::decodeRune(s.substr(i));
    const char* repl = nullptr;
    bool control = r < 0x20;
    if (!control) {
      if (r < 0x80) {
        repl = jsReplacement(table, r);
      } else if (r == 0x2028) {
        repl = "\\u2028";
      } else if (r == 0x2029) {
        repl = "\\u2029";
      }
    }
    if (control || repl != nullptr) {
      if (written == 0) {
        b.reserve(s.size() + 16);
      }
      b.append(s.substr(written, i - written));
      if (control) {
        appendLowControl(b, r);
      } else {
        b += repl;
      }
      // Points past the replaced rune, so it is above 0 after the first replacement even when that
      // was at index 0. That lets written == 0 mean "nothing replaced" below.
      written = i + static_cast<size_t>(w);
    }
    i += static_cast<size_t>(w);
  }
  if (written == 0) {
    return std::string(s);
  }
  b.append(s.substr(written));
  return b;
}

// The search resumes behind the inserted text, so a replacement is not scanned again. `from` must
// not be empty, because find would then match at every position.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

std::string jsStrEscaper(std::string_view s, ContentType t) {
  // Only kJSStr keeps its backslashes; kJS text is escaped like plain text.
  return jsReplace(s, t == ContentType::kJSStr ? JsTable::kStrNorm : JsTable::kStr);
}

std::string jsRegexpEscaper(std::string_view s, ContentType) {
  std::string out = jsReplace(s, JsTable::kRegexp);
  if (out.empty()) {
    return "(?:)";  // "//" would start a line comment
  }
  return out;
}

std::string jsValErrorComment(std::string_view err) {
  // The message must not end the comment or the script, and a space in
  // front keeps "x/{{.}}" from becoming a line comment.
  std::string e(err);
  replaceAll(e, "*/", "* /");
  replaceAll(e, "</script", "\\x3C/script");
  replaceAll(e, "<!--", "\\x3C!--");
  return " /* " + e + " */null ";
}

std::string jsValFromJSON(std::string_view json) {
  if (json.empty()) {
    // In `x=y/{{.}}*z` an empty value must not make a comment.
    return " null ";
  }
  // One flag covers both ends: if either end rune can belong to an identifier, a space goes on
  // both sides. So 1 becomes " 1 ", while [1] stays unchanged.
  char32_t first = escutil::decodeRune(json).rune;
  char32_t last = escutil::decodeLastRune(json).rune;
  // Identifiers and numbers must not run into keywords such as "in".
  bool pad = isJSIdentPart(first) || isJSIdentPart(last);
  std::string b;
  size_t written = 0;
  for (size_t i = 0; i < json.size();) {
    auto [r, w] = escutil::decodeRune(json.substr(i));
    if (r == 0x2028 || r == 0x2029) {
      // b is empty only before the first replacement, so the leading space is added once and ahead
      // of any copied text.
      if (b.empty() && pad) {
        b += ' ';
      }
      b.append(json.substr(written, i - written));
      b += r == 0x2028 ? "\\u2028" : "\\u2029";
      written = i + static_cast<size_t>(w);
    }
    i += static_cast<size_t>(w);
  }
  // No separator was found, so nothing has been written to b, and the padding has to be added
  // here.
  if (written == 0) {
    if (pad) {
      std::string out = " ";
      out.append(json);
      out += ' ';
      return out;
    }
    return std::string(json);
  }
  b.append(json.substr(written));
  if (pad) {
    b += ' ';
  }
  return b;
}

}  // namespace vorn::gotmpl
