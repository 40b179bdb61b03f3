// HTML escaping and attribute-name filtering.
#include "template/html_escape.h"

#include <cstdio>

#include "base/ascii.h"
#include "template/escape_util.h"
#include "template/transition.h"

namespace vorn::gotmpl {
namespace {

enum class Table { kHTML, kHTMLNorm, kNospace, kNospaceNorm };

// The replacement of an ASCII character, or null. The "Norm" tables leave
// "&" alone, so the character references of trusted HTML survive.
const char* replacement(Table t, char32_t r) {
  bool nospace = t == Table::kNospace || t == Table::kNospaceNorm;
  bool norm = t == Table::kHTMLNorm || t == Table::kNospaceNorm;
  switch (r) {
    case 0:
      return nospace ? "&#xfffd;" : "\xEF\xBF\xBD";
    case '"':
      return "&#34;";
    case '&':
      return norm ? nullptr : "&amp;";
    case '\'':
      return "&#39;";
    case '+':
      return "&#43;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      break;
  }
  if (!nospace) {
    return nullptr;
  }
  switch (r) {
    case '\t':
      return "&#9;";
    case '\n':
      return "&#10;";
    case '\v':
      return "&#11;";
    case '\f':
      return "&#12;";
    case '\r':
      return "&#13;";
    case ' ':
      return "&#32;";
    case '=':
      return "&#61;";
    case '`':
      return "&#96;";  // a quoting character for some browsers
    default:
      return nullptr;
  }
}

// The replacements of the ASCII characters, one row per table.
struct AsciiReplacements {
  const char* of[4][128];
  AsciiReplacements() {
    for (int t = 0; t < 4; ++t) {
      for (int c = 0; c < 128; ++c) of[t][c] = replacement(static_cast<Table>(t), char32_t(c));
    }
  }
};

void htmlReplacerOnto(std::string_view s, Table table, bool badRunes, std::string& out) {
  static const AsciiReplacements ascii;
  const char* const* row = ascii.of[static_cast<int>(table)];
  size_t written = 0;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const char* repl = nullptr;
    size_t w = 1;
    char buf[16];
    if (c < 0x80) {
      repl = row[c];
    } else if (!badRunes) {
      // Noncharacters (and invalid bytes, decoded as U+FFFD) are not allowed
      // in unquoted values. With bad runes allowed no byte of a multi-byte
      // sequence is replaced, so those are passed over a byte at a time.
      auto [r, rw] = escutil::decodeRune(s.substr(i));
      w = static_cast<size_t>(rw);
      if ((r >= 0xFDD0 && r <= 0xFDEF) || (r >= 0xFFF0 && r <= 0xFFFF)) {
        std::snprintf(buf, sizeof buf, "&#x%x;", static_cast<unsigned>(r));
        repl = buf;
      }
    }
    if (repl != nullptr) {
      if (written == 0) out.reserve(out.size() + s.size() + 16);
      out.append(s.substr(written, i - written));
      out += repl;
      written = i + w;
    }
    i += w;
  }
  out.append(s.substr(written));
}

std::string htmlReplacer(std::string_view s, Table table, bool badRunes) {
  std::string b;
  htmlReplacerOnto(s, table, badRunes, b);
  return b;
}

}  // namespace

void htmlEscaperOnto(std::string_view s, ContentType t, std::string& out) {
  if (t == ContentType::kHTML) {
    out.append(s);
    return;
  }
  htmlReplacerOnto(s, Table::kHTML, true, out);
}

void rcdataEscaperOnto(std::string_view s, ContentType t, std::string& out) {
  htmlReplacerOnto(s, t == ContentType::kHTML ? Table::kHTMLNorm : Table::kHTML, true, out);
}

void attrEscaperOnto(std::string_view s, ContentType t, std::string& out) {
  if (t == ContentType::kHTML) {
    htmlReplacerOnto(stripTags(s), Table::kHTMLNorm, true, out);
    return;
  }
  htmlReplacerOnto(s, Table::kHTML, true, out);
}

std::string htmlEscaper(std::string_view s, ContentType t) {
  std::string out;
  htmlEscaperOnto(s, t, out);
  return out;
}

std::string rcdataEscaper(std::string_view s, ContentType t) {
  std::string out;
  rcdataEscaperOnto(s, t, out);
  return out;
}

std::string attrEscaper(std::string_view s, ContentType t) {
  std::string out;
  attrEscaperOnto(s, t, out);
  return out;
}

std::string htmlNospaceEscaper(std::string_view s, ContentType t) {
  if (s.empty()) {
    return std::string(kFilterFailsafe);
  }
  if (t == ContentType::kHTML) {
    return htmlReplacer(stripTags(s), Table::kNospaceNorm, false);
  }
  return htmlReplacer(s, Table::kNospace, false);
}

std::string htmlNameFilter(std::string_view s, ContentType t) {
  if (t == ContentType::kHTMLAttr) {
    return std::string(s);
  }
  if (s.empty()) {
    // In `<input checked {{.K}}={{.V}}>` an empty name would make .V the
    // value of "checked".
    return std::string(kFilterFailsafe);
  }
  std::string name = base::AsciiLower(s);
  if (attrType(name) != ContentType::kPlain) {
    return std::string(kFilterFailsafe);
  }
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
      return std::string(kFilterFailsafe);
    }
  }
  return name;
}

std::string commentEscaper(std::string_view, ContentType) { return std::string(); }

std::string stripTags(std::string_view html) {
  std::string b;
  EscContext c;
  size_t i = 0;
  bool allText = true;
  int stuck = 0;
  while (i != html.size()) {
    std::string_view s = html.substr(i);
    if (c.delim == Delim::kNone) {
      EscContext st = c;
      // Element content is read as RCDATA, not parsed as script or style.
      if (c.element != Element::kNone && !isInTagState(c.state)) {
        st.state = EscState::kRCDATA;
      }
      Transition t = transitionOf(st, s);
      if (st.state == EscState::kRCDATA && t.context.state == EscState::kRCDATA) {
        t.context.state = c.state;  // still inside the element's content
      }
      size_t i1 = i + t.consumed;
      if (c.state == EscState::kText || c.state == EscState::kRCDATA) {
        // The text up to the start of the tag or comment.
        size_t j = i1;
        // An element's end tag is found at its "<"; a start tag or comment
        // is found past its name, so back up to its "<".
        if (t.context.state != c.state && st.state != EscState::kRCDATA) {
          for (size_t j1 = j; j1 > i; --j1) {
            if (html[j1 - 1] == '<') {
              j = j1 - 1;
              break;
            }
          }
        }
        b.append(html.substr(i, j - i));
      } else {
        allText = false;
      }
      if (t.consumed == 0 && t.context.state == c.state) {
        if (++stuck > 4) {
          break;
        }
      } else {
        stuck = 0;
      }
      c = t.context;
      i = i1;
      continue;
    }
    size_t end = s.find_first_of(c.delim == Delim::kDoubleQuote   ? "\""
                                 : c.delim == Delim::kSingleQuote ? "'"
                                                                  : " \t\n\f\r>");
    if (end == std::string_view::npos) {
      break;
    }
    size_t i1 = i + end;
    if (c.delim != Delim::kSpaceOrTagEnd) {
      ++i1;  // the closing quote
    }
    EscContext d;
    d.state = EscState::kTag;
    d.element = c.element;
    c = d;
    i = i1;
  }
  if (allText) {
    return std::string(html);
  }
  if (c.state == EscState::kText || c.state == EscState::kRCDATA) {
    b.append(html.substr(i));
  }
  return b;
}

}  // namespace vorn::gotmpl
