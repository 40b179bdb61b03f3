// Context transitions over template text.
#include "template/transition.h"

#include <array>
#include <string>

#include "base/ascii.h"
#include "htmlent/htmlent.h"
#include "template/css_escape.h"
#include "template/escape_util.h"
#include "template/quote.h"

namespace vorn::gotmpl {
namespace {

constexpr size_t npos = std::string_view::npos;

// Go's %.32q: at most the first 32 runes, quoted.
std::string quoteTrunc32(std::string_view s) {
  // i is a byte offset that moves by whole runes, so the cut does not split a multi-byte
  // character: forty two-byte runes are cut at byte 64.
  size_t i = 0;
  for (int n = 0; n < 32 && i < s.size(); ++n) {
    i += static_cast<size_t>(escutil::decodeRune(s.substr(i)).width);
  }
  return quoteGo(s.substr(0, i));
}

// Returns the index of the first byte at or after i that is not HTML white space. The result is
// s.size() when only white space is left, which callers take as "stay in this state and wait for
// more text".
size_t eatWhiteSpace(std::string_view s, size_t i) {
  while (i < s.size() && escutil::isHTMLSpace(s[i])) {
    ++i;
  }
  return i;
}

bool asciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool asciiAlphaNum(char c) { return asciiAlpha(c) || (c >= '0' && c <= '9'); }

// The end of the attribute name starting at s[i], or an error for a quote
// or "<" inside it.
size_t eatAttrName(std::string_view s, size_t i, std::shared_ptr<EscapeError>* err) {
  // The result is i itself when s[i] already ends a name, and s.size() when the name runs to the
  // end of the text and may go on in the next one. npos comes only with err set, so callers must
  // test err before using the index.
  for (size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case '=':
      case '>':
        return j;
      case '\'':
      case '"':
      case '<':
        *err = errorContext(quoteGo(s.substr(j, 1)) + " in attribute name: " + quoteTrunc32(s)).err;
        return npos;
      default:
        break;
    }
  }
  return s.size();
}

// Only elements whose content is not ordinary markup get a value of their own. All other names
// give kNone, and their content is read as text.
Element elementByName(std::string_view name) {
  std::string n = base::AsciiLower(name);
  if (n == "script") return Element::kScript;
  if (n == "style") return Element::kStyle;
  if (n == "textarea") return Element::kTextarea;
  if (n == "title") return Element::kTitle;
  return Element::kNone;
}

// The end of the tag name starting at s[i] and the element it names.
size_t eatTagName(std::string_view s, size_t i, Element* e) {
  *e = Element::kNone;
  // Returning i unchanged tells tText that no tag starts here.
  if (i == s.size() || !asciiAlpha(s[i])) {
    return i;
  }
  size_t j = i + 1;
  while (j < s.size()) {
    char x = s[j];
    if (asciiAlphaNum(x)) {
      ++j;
      continue;
    }
    // "x-y" and "x:y", but not "x-", "-y" or "x--y".
    if ((x == ':' || x == '-') && j + 1 < s.size() && asciiAlphaNum(s[j + 1])) {
      // The character after the separator has just been checked, so both are taken: "my-tag>"
      // gives 6. Because the whole name is read before the lookup, "script-x" does not count as
      // "script".
      j += 2;
      continue;
    }
    break;
  }
  *e = elementByName(s.substr(i, j - i));
  return j;
}

// Looks for the next "<" that opens a comment or a tag and stops right after "<!--" or the tag
// name, leaving the attributes to tTag. Any other "<" is plain text. In "a < b <i" the "<" at 2 is
// followed by a space and is passed over, the one at 6 starts a tag, and 8 bytes are consumed.
Transition tText(const EscContext& c, std::string_view s) {
  size_t k = 0;
  for (;;) {
    size_t i = s.find('<', k);
    if (i == npos || i + 1 == s.size()) {
      return {c, s.size()};
    }
    if (s.substr(i, 4) == "<!--") {
      EscContext d;
      d.state = EscState::kHTMLCmt;
      return {d, i + 4};
    }
    ++i;
    bool end = false;
    if (s[i] == '/') {
      if (i + 1 == s.size()) {
        return {c, s.size()};
      }
      end = true;
      ++i;
    }
    Element e;
    size_t j = eatTagName(s, i, &e);
    if (j != i) {
      EscContext d;
      d.state = EscState::kTag;
      // An end tag must not carry its element: otherwise tTag would read what follows "</script>"
      // as JavaScript.
      d.element = end ? Element::kNone : e;
      return {d, j};
    }
    // No name followed the "<", so the search goes on behind it.
    k = j;
  }
}

// Reads one step inside a tag: its end, or the name of the next attribute. The element stays in
// the context from attribute to attribute because the closing ">" needs it to choose the state of
// the content.
Transition tTag(const EscContext& c, std::string_view s) {
  size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) {
    return {c, s.size()};
  }
  if (s[i] == '>') {
    // A fresh context drops what was known of the last attribute; only the element matters from
    // here on.
    EscContext d;
    d.state = elementContentState(c.element);
    d.element = c.element;
    return {d, i + 1};
  }
  std::shared_ptr<EscapeError> err;
  size_t j = eatAttrName(s, i, &err);
  if (err) {
    EscContext d;
    d.state = EscState::kError;
    d.err = err;
    return {d, s.size()};
  }
  // White space and ">" are handled above and quotes and "<" give an error, so the name can be
  // empty only when an "=" stands in its place, as in "<a =x".
  if (i == j) {
    return {
        errorContext("expected space, attr name, or end of tag, but got " + quoteGo(s.substr(i))),
        s.size()};
  }
  std::string name = base::AsciiLower(s.substr(i, j - i));
  AttrKind attr = AttrKind::kNone;
  // The type of a script gets its own kind so that contextAfterText can look at the value and
  // decide whether the script's content is JavaScript.
  if (c.element == Element::kScript && name == "type") {
    attr = AttrKind::kScriptType;
  } else {
    switch (attrType(name)) {
      case ContentType::kURL:
        attr = AttrKind::kURL;
        break;
      case ContentType::kCSS:
        attr = AttrKind::kStyle;
        break;
      case ContentType::kJS:
        attr = AttrKind::kScript;
        break;
      case ContentType::kSrcset:
        attr = AttrKind::kSrcset;
        break;
      // The remaining content types, kUnsafe and kHTML among them, get no kind of their own here,
      // so their values start in the plain attribute state.
      default:
        break;
    }
  }
  EscContext d;
  // A name that touches the end of the text may go on in the next one, so tAttrName reads on from
  // there, keeping the kind chosen here. Any other stop means the name is complete.
  d.state = j == s.size() ? EscState::kAttrName : EscState::kAfterName;
  d.element = c.element;
  d.attr = attr;
  return {d, j};
}

Transition tAttrName(const EscContext& c, std::string_view s) {
  std::shared_ptr<EscapeError> err;
  size_t i = eatAttrName(s, 0, &err);
  if (err) {
    EscContext d;
    d.state = EscState::kError;
    d.err = err;
    return {d, s.size()};
  }
  // Copying c keeps the element and the attribute's kind. Without a stop character the state stays
  // kAttrName.
  EscContext d = c;
  if (i != s.size()) {
    d.state = EscState::kAfterName;
  }
  return {d, i};
}

Transition tAfterName(const EscContext& c, std::string_view s) {
  size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) {
    return {c, s.size()};
  }
  EscContext d = c;
  if (s[i] != '=') {
    // A valueless attribute, or the end of the tag.
    d.state = EscState::kTag;
    // The character is not consumed, so that tTag sees it: in "checked>" the ">" still has to end
    // the tag.
    return {d, i};
  }
  d.state = EscState::kBeforeValue;
  return {d, i + 1};
}

Transition tBeforeValue(const EscContext& c, std::string_view s) {
  size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) {
    return {c, s.size()};
  }
  // Without an opening quote the value ends at white space or ">". An opening quote is consumed
  // here and decides which quote ends the value.
  Delim delim = Delim::kSpaceOrTagEnd;
  if (s[i] == '\'') {
    delim = Delim::kSingleQuote;
    ++i;
  } else if (s[i] == '"') {
    delim = Delim::kDoubleQuote;
    ++i;
  }
  EscContext d = c;
  d.state = attrStartState(c.attr);
  d.delim = delim;
  // From here contextAfterText sees a delimiter and cuts the text at the end of the value before
  // any transition reads it.
  return {d, i};
}

Transition tHTMLCmt(const EscContext& c, std::string_view s) {
  size_t i = s.find("-->");
  if (i != npos) {
    return {EscContext{}, i + 3};
  }
  return {c, s.size()};
}

// The index of "</tag" followed by a separator, case-insensitively.
size_t indexTagEnd(std::string_view s, std::string_view tag) {
  // res is the offset in the original text of what is left in s, so it grows by each prefix
  // removed. For "</scripty></script>" and "script", the first match is followed by "y", which
  // makes res 6 + 2 = 8. The next "</" is at 2 in the rest, and the result is 10.
  size_t res = 0;
  while (!s.empty()) {
    size_t i = s.find("</");
    if (i == npos) {
      return npos;
    }
    s.remove_prefix(i + 2);
    if (tag.size() <= s.size() && base::EqualFoldAscii(tag, s.substr(0, tag.size()))) {
      s.remove_prefix(tag.size());
      if (!s.empty() && std::string_view("> \t\n\f/").find(s[0]) != npos) {
        return res + i;
      }
      res += tag.size();
    }
    res += i + 2;
  }
  return npos;
}

// Finds the end tag of the element that c is in. The tag itself is not consumed: the fresh context
// returned with its index lets tText read it like any other tag. Outside the special elements, or
// when no end tag is found, all of s is consumed and c stays.
Transition tSpecialTagEnd(const EscContext& c, std::string_view s) {
  std::string_view marker;
  switch (c.element) {
    case Element::kScript:
      marker = "script";
      break;
    case Element::kStyle:
      marker = "style";
      break;
    case Element::kTextarea:
      marker = "textarea";
      break;
    case Element::kTitle:
      marker = "title";
      break;
    case Element::kNone:
      return {c, s.size()};
  }
  size_t i = indexTagEnd(s, marker);
  if (i != npos) {
    return {EscContext{}, i};
  }
  return {c, s.size()};
}

// Tracks only which part of the URL the text has reached, and only moves forward: after a "?" or
// "#" the part stays kQueryOrFrag whatever follows. So "/search" gives kPreQuery, and a later
// "?q=" gives kQueryOrFrag.
Transition tURL(const EscContext& c, std::string_view s) {
  EscContext d = c;
  if (s.find_first_of("#?") != npos) {
    d.urlPart = UrlPart::kQueryOrFrag;
  } else if (s.size() != eatWhiteSpace(s, 0) && c.urlPart == UrlPart::kNone) {
    // URL attributes may be surrounded by spaces; anything else starts the URL.
    d.urlPart = UrlPart::kPreQuery;
  }
  return {d, s.size()};
}

// Jumps to the next character that can open a string, a regexp or a comment. The code before it
// decides what a "/" means: in "x = 4 / 2" the text before the slash ends in "4", so the slash
// divides, and 7 bytes are consumed.
Transition tJS(const EscContext& c, std::string_view s) {
  EscContext d = c;
  size_t i = s.find_first_of("\"`'/");
  if (i == npos) {
    d.jsCtx = nextJSCtx(s, c.jsCtx);
    return {d, s.size()};
  }
  d.jsCtx = nextJSCtx(s.substr(0, i), c.jsCtx);
  switch (s[i]) {
    case '"':
      d.state = EscState::kJSDqStr;
      // What a slash means has no bearing inside a literal, so all three string kinds store the
      // same value. tJSDelimited sets the real one when the literal closes.
      d.jsCtx = JsCtx::kRegexp;
      break;
    case '\'':
      d.state = EscState::kJSSqStr;
      d.jsCtx = JsCtx::kRegexp;
      break;
    case '`':
      d.state = EscState::kJSBqStr;
      d.jsCtx = JsCtx::kRegexp;
      break;
    default:  // '/'
      if (i + 1 < s.size() && s[i + 1] == '/') {
        d.state = EscState::kJSLineCmt;
        ++i;
      } else if (i + 1 < s.size() && s[i + 1] == '*') {
        d.state = EscState::kJSBlockCmt;
        ++i;
      } else if (d.jsCtx == JsCtx::kRegexp) {
        d.state = EscState::kJSRegexp;
      } else if (d.jsCtx == JsCtx::kDivOp) {
        // A division needs an operand next, so another slash after it would start a regexp.
        d.jsCtx = JsCtx::kRegexp;
      } else {
        return {errorContext("'/' could start a division or regexp: " + quoteTrunc32(s.substr(i))),
                s.size()};
      }
  }
  return {d, i + 1};
}

// Reads to the end of a JavaScript string, template literal or regexp. Only a regexp has "[" and
// "]" among its special characters, so inCharset stays false for the others. In "[/]/", read after
// an opening slash, the "/" at 1 is inside the brackets and is skipped, and the one at 3 closes
// the regexp.
Transition tJSDelimited(const EscContext& c, std::string_view s) {
  std::string_view specials = "\\\"";
  switch (c.state) {
    case EscState::kJSSqStr:
      specials = "\\'";
      break;
    case EscState::kJSBqStr:
      specials = "\\`";
      break;
    case EscState::kJSRegexp:
      specials = "\\/[]";
      break;
    default:
      break;
  }
  size_t k = 0;
  bool inCharset = false;
  for (;;) {
    size_t i = s.find_first_of(specials, k);
    if (i == npos) {
      break;
    }
    switch (s[i]) {
      case '\\':
        // The escaped character is stepped over, so an escaped quote or slash does not end the
        // literal. A backslash as the last byte is an error because what it escapes would come
        // from outside this text.
        ++i;
        if (i == s.size()) {
          return {errorContext("unfinished escape sequence in JS string: " + quoteGo(s)), s.size()};
        }
        break;
      case '[':
        inCharset = true;
        break;
      case ']':
        inCharset = false;
        break;
      default:  // the closing delimiter
        if (!inCharset) {
          EscContext d = c;
          d.state = EscState::kJS;
          // A finished literal is an operand, so a slash after it divides.
          d.jsCtx = JsCtx::kDivOp;
          return {d, i + 1};
        }
    }
    k = i + 1;
  }
  // A charset has to close within the same text; running out of text inside one is an error and
  // not a state to continue from.
  if (inCharset) {
    return {errorContext("unfinished JS regexp charset: " + quoteGo(s)), s.size()};
  }
  return {c, s.size()};
}

Transition tBlockCmt(const EscContext& c, std::string_view s) {
  size_t i = s.find("*/");
  if (i == npos) {
    return {c, s.size()};
  }
  EscContext d = c;
  d.state = c.state == EscState::kJSBlockCmt ? EscState::kJS : EscState::kCSS;
  return {d, i + 2};
}

Transition tLineCmt(const EscContext& c, std::string_view s) {
  size_t i = npos;
  EscContext d = c;
  if (c.state == EscState::kJSLineCmt) {
    // JavaScript line terminators: LF, CR, U+2028 and U+2029.
    for (size_t j = 0; j < s.size(); ++j) {
      // U+2028 and U+2029 are three bytes in UTF-8, E2 80 followed by A8 or A9, so the third byte
      // is read only when it exists.
      if (s[j] == '\n' || s[j] == '\r' ||
          (s.substr(j, 2) == "\xE2\x80" && j + 2 < s.size() &&
           (s[j + 2] == '\xA8' || s[j + 2] == '\xA9'))) {
        i = j;
        break;
      }
    }
    d.state = EscState::kJS;
  } else {
    i = s.find_first_of("\n\f\r");
    d.state = EscState::kCSS;
  }
  if (i == npos) {
    // Without a terminator the comment goes on, so c is returned and not d, whose state has
    // already left the comment.
    return {c, s.size()};
  }
  // The line terminator is not part of the comment.
  return {d, i};
}

// Looks for the next string, comment or url( and passes over other parentheses and lone slashes,
// so that "rgb(" or "a/b" leave the state alone.
Transition tCSS(const EscContext& c, std::string_view s) {
  size_t k = 0;
  for (;;) {
    size_t i = s.find_first_of("(\"'/", k);
    if (i == npos) {
      return {c, s.size()};
    }
    EscContext d = c;
    switch (s[i]) {
      case '(': {
        // White space before the parenthesis is dropped before the keyword test. In x:url( "a the
        // parenthesis is at 5 and the quote at 7, so the quoted-URL state starts at 8.
        std::string_view p = s.substr(0, i);
        size_t e = p.find_last_not_of("\t\n\f\r ");
        p = e == npos ? std::string_view() : p.substr(0, e + 1);
        if (endsWithCSSKeyword(p, "url")) {
          size_t j = s.find_first_not_of("\t\n\f\r ", i + 1);
          if (j == npos) {
            j = s.size();
          }
          if (j != s.size() && s[j] == '"') {
            d.state = EscState::kCSSDqURL;
            ++j;
          } else if (j != s.size() && s[j] == '\'') {
            d.state = EscState::kCSSSqURL;
            ++j;
          } else {
            // An unquoted URL starts at j, which is not consumed, so that tCSSStr reads its first
            // character.
            d.state = EscState::kCSSURL;
          }
          return {d, j};
        }
        break;
      }
      case '/':
        if (i + 1 < s.size()) {
          if (s[i + 1] == '/') {
            d.state = EscState::kCSSLineCmt;
            return {d, i + 2};
          }
          if (s[i + 1] == '*') {
            d.state = EscState::kCSSBlockCmt;
            return {d, i + 2};
          }
        }
        break;
      case '"':
        d.state = EscState::kCSSDqStr;
        return {d, i + 1};
      default:
        d.state = EscState::kCSSSqStr;
        return {d, i + 1};  // '\''
    }
    k = i + 1;
  }
}

// Reads a CSS string or url() value up to its end character. The decoded content goes through tURL
// for plain strings too, so the context knows which part of a URL it has reached when the text
// runs out.
Transition tCSSStr(const EscContext& c, std::string_view s) {
  std::string_view endAndEsc;
  switch (c.state) {
    case EscState::kCSSDqStr:
    case EscState::kCSSDqURL:
      endAndEsc = "\\\"";
      break;
    case EscState::kCSSSqStr:
    case EscState::kCSSSqURL:
      endAndEsc = "\\'";
      break;
    default:
      endAndEsc = "\\\t\n\f\r )";
      break;  // unquoted url(...)
  }
  EscContext cur = c;
  size_t k = 0;
  for (;;) {
    size_t i = s.find_first_of(endAndEsc, k);
    if (i == npos) {
      std::string decoded = decodeCSS(s.substr(k));
      return {tURL(cur, decoded).context, s.size()};
    }
    if (s[i] == '\\') {
      // The character after a backslash is skipped and cannot end the string.
      ++i;
      if (i == s.size()) {
        return {errorContext("unfinished escape sequence in CSS string: " + quoteGo(s)), s.size()};
      }
    } else {
      cur.state = EscState::kCSS;
      return {cur, i + 1};
    }
    // Decoding starts again from the beginning of s at each escape. Reading the same prefix twice
    // does no harm because tURL only ever moves the URL part forward.
    std::string decoded = decodeCSS(s.substr(0, i + 1));
    cur = tURL(cur, decoded).context;
    k = i + 1;
  }
}

}  // namespace

// The state in which an element's content starts once its tag is closed. For textarea and title it
// is kRCDATA, where transitionOf looks for nothing but the end tag.
EscState elementContentState(Element e) {
  switch (e) {
    case Element::kScript:
      return EscState::kJS;
    case Element::kStyle:
      return EscState::kCSS;
    case Element::kTextarea:
    case Element::kTitle:
      return EscState::kRCDATA;
    case Element::kNone:
      break;
  }
  return EscState::kText;
}

// The state in which a value of this attribute kind starts. A script's type is read as plain text;
// its kind matters only when the value ends.
EscState attrStartState(AttrKind a) {
  switch (a) {
    case AttrKind::kScript:
      return EscState::kJS;
    case AttrKind::kStyle:
      return EscState::kCSS;
    case AttrKind::kURL:
      return EscState::kURL;
    case AttrKind::kSrcset:
      return EscState::kSrcset;
    case AttrKind::kNone:
    case AttrKind::kScriptType:
      break;
  }
  return EscState::kAttr;
}

// Picks the reader for the current state. It does not look for the end of an attribute value or of
// a script element: contextAfterText cuts s there first, and calling this directly on uncut text
// would read past them.
Transition transitionOf(const EscContext& c, std::string_view s) {
  switch (c.state) {
    case EscState::kText:
      return tText(c, s);
    case EscState::kTag:
      return tTag(c, s);
    case EscState::kAttrName:
      return tAttrName(c, s);
    case EscState::kAfterName:
      return tAfterName(c, s);
    case EscState::kBeforeValue:
      return tBeforeValue(c, s);
    case EscState::kHTMLCmt:
      return tHTMLCmt(c, s);
    case EscState::kRCDATA:
      return tSpecialTagEnd(c, s);
    case EscState::kAttr:
      // A plain value has no inner structure, so all of it is consumed.
      return {c, s.size()};
    case EscState::kURL:
    case EscState::kSrcset:
      return tURL(c, s);
    case EscState::kJS:
      return tJS(c, s);
    case EscState::kJSDqStr:
    case EscState::kJSSqStr:
    case EscState::kJSBqStr:
    case EscState::kJSRegexp:
      return tJSDelimited(c, s);
    case EscState::kJSBlockCmt:
    case EscState::kCSSBlockCmt:
      return tBlockCmt(c, s);
    case EscState::kJSLineCmt:
    case EscState::kCSSLineCmt:
      return tLineCmt(c, s);
    case EscState::kCSS:
      return tCSS(c, s);
    case EscState::kCSSDqStr:
    case EscState::kCSSSqStr:
    case EscState::kCSSDqURL:
    case EscState::kCSSSqURL:
    case EscState::kCSSURL:
      return tCSSStr(c, s);
    case EscState::kError:
    // After an error the context stays as it is and the rest of the text is consumed, so a
    // caller's loop ends.
    case EscState::kDead:
      break;
  }
  return {c, s.size()};
}

// Takes one step through s and returns the new context with the number of bytes read, so a caller
// repeats it on the rest. A step may consume nothing and change only the context, as it does in
// front of an end tag.
Transition contextAfterText(const EscContext& c, std::string_view s) {
  if (c.delim == Delim::kNone) {
    // The end tag is looked for before the state's own rules, since HTML ends a script at
    // "</script>" even inside a string. With a</script> in a JavaScript string, the first step
    // reads only the "a" and the next one returns to text without consuming anything.
    Transition end = tSpecialTagEnd(c, s);
    if (end.consumed == 0) {
      // An end tag (</script>) is next; everything before it was consumed.
      return end;
    }
    // Read only up to any end tag.
    return transitionOf(c, s.substr(0, end.consumed));
  }

  // Inside an attribute value.
  std::string_view ends;
  switch (c.delim) {
    case Delim::kDoubleQuote:
      ends = "\"";
      break;
    case Delim::kSingleQuote:
      ends = "'";
      break;
    default:
      ends = " \t\n\f\r>";
      break;
  }
  size_t i = s.find_first_of(ends);
  if (i == npos) {
    i = s.size();
  }
  // Only unquoted values are checked; between quotes these characters are ordinary content.
  if (c.delim == Delim::kSpaceOrTagEnd) {
    // Characters that HTML parsers treat differently in unquoted values:
    // "<a id= onclick=f(" could end inside id's value or onclick's.
    size_t j = s.substr(0, i).find_first_of("\"'<=`");
    if (j != npos) {
      return {
          errorContext(quoteGo(s.substr(j, 1)) + " in unquoted attr: " + quoteGo(s.substr(0, i))),
          s.size()};
    }
  }
  if (i == s.size()) {
    // The value goes on: read its decoded content, so the other
    // transitions need not know about character references.
    std::string u = htmlent::Unescape(s);
    EscContext cur = c;
    std::string_view rest = u;
    size_t guard = 0;
    // One text can pass through several states. The value alert(&quot; decodes to seven
    // characters, and tJS leaves the context inside a double-quoted string. A step that reads
    // nothing but changes the state counts as progress: tLineCmt does this at a line end.
    while (!rest.empty()) {
      Transition t = transitionOf(cur, rest);
      if (t.consumed == 0 && t.context.state == cur.state) {
        if (++guard > 4) {
          break;  // no progress; cannot happen with the transitions above
        }
      } else {
        guard = 0;
      }
      cur = t.context;
      rest.remove_prefix(t.consumed);
    }
    // The count is that of the raw text. The decoded text may be shorter, so its length must not
    // be returned.
    return {cur, s.size()};
  }

  Element element = c.element;
  // The content of a script whose type is not JavaScript is not JavaScript.
  if (c.state == EscState::kAttr && c.element == Element::kScript &&
      c.attr == AttrKind::kScriptType && !isJSType(s.substr(0, i))) {
    // With type="text/template" the element is dropped, so the ">" that follows leads to the text
    // state and not to JavaScript.
    element = Element::kNone;
  }
  if (c.delim != Delim::kSpaceOrTagEnd) {
    // An unquoted value ends at white space or ">", which is left for tTag: a ">" still has to
    // close the tag.
    ++i;  // the closing quote
  }
  // Leaving the attribute keeps only the state and the element.
  EscContext d;
  d.state = EscState::kTag;
  d.element = element;
  return {d, i};
}

// Covers ASCII only. nextJSCtx passes single bytes, so the bytes of a non-ASCII character stop its
// scan for a word.
bool isJSIdentPart(char32_t r) {
  return r == '$' || r == '_' || (r >= '0' && r <= '9') || (r >= 'A' && r <= 'Z') ||
         (r >= 'a' && r <= 'z');
}

// Tells from the last token of s whether a slash after it would start a regexp or divide. When s
// holds only white space, the answer from before it still stands.
JsCtx nextJSCtx(std::string_view s, JsCtx preceding) {
  // Trim JavaScript white space, U+2028 and U+2029 included.
  for (;;) {
    if (!s.empty() && (s.back() == '\t' || s.back() == '\n' || s.back() == '\f' ||
                       s.back() == '\r' || s.back() == ' ')) {
      s.remove_suffix(1);
    } else if (s.size() >= 3 && s.substr(s.size() - 3, 2) == "\xE2\x80" &&
               (s.back() == '\xA8' || s.back() == '\xA9')) {
      s.remove_suffix(3);
    } else {
      break;
    }
  }
  if (s.empty()) {
    return preceding;
  }
  char c = s.back();
  size_t n = s.size();
  switch (c) {
    case '+':
    case '-': {
      // "++" and "--" end an operand; "+" and "-" start one.
      size_t start = n - 1;
      while (start > 0 && s[start - 1] == c) {
        --start;
      }
      // An odd run leaves a single operator at the end and an even one only pairs: "x+" gives
      // kRegexp, "x++" kDivOp and "x+++" kRegexp again.
      return ((n - start) & 1) == 1 ? JsCtx::kRegexp : JsCtx::kDivOp;
    }
    case '.':
      // "42." is a number.
      if (n != 1 && s[n - 2] >= '0' && s[n - 2] <= '9') {
        return JsCtx::kDivOp;
      }
      return JsCtx::kRegexp;
    case ',':
    case '<':
    case '>':
    case '=':
    case '*':
    case '%':
    case '&':
    case '|':
    case '^':
    case '?':
    case '!':
    case '~':
    case '(':
    case '[':
    case ':':
    case ';':
    case '{':
    // A "}" usually ends a block after which an expression starts.
    case '}':
      return JsCtx::kRegexp;
    // Takes the whole word at the end, so "return" matches the list and "myreturn" does not. ")"
    // and "]" come here with an empty word, match nothing and so count as the end of an operand.
    default: {
      size_t j = n;
      while (j > 0 && isJSIdentPart(static_cast<unsigned char>(s[j - 1]))) {
        --j;
      }
      static constexpr std::array<std::string_view, 14> kRegexpPrecederKeywords = {
          "break", "case",       "continue", "delete", "do",  "else",   "finally",
          "in",    "instanceof", "return",   "throw",  "try", "typeof", "void"};
      std::string_view word = s.substr(j);
      for (std::string_view kw : kRegexpPrecederKeywords) {
        if (word == kw) {
          return JsCtx::kRegexp;
        }
      }
    }
  }
  return JsCtx::kDivOp;
}

// Compares the type without its parameters, letter case and outer white space: " Text/JavaScript;
// charset=utf-8" becomes "text/javascript" and matches. An empty type gives false.
bool isJSType(std::string_view mimeType) {
  size_t semi = mimeType.find(';');
  if (semi != npos) {
    mimeType = mimeType.substr(0, semi);
  }
  std::string m = base::AsciiLower(mimeType);
  size_t b = m.find_first_not_of(" \t\n\f\r\v");
  if (b == std::string::npos) {
    return false;
  }
  size_t e = m.find_last_not_of(" \t\n\f\r\v");
  m = m.substr(b, e - b + 1);
  static constexpr std::array<std::string_view, 19> kJSTypes = {"application/ecmascript",
                                                                "application/javascript",
                                                                "application/json",
                                                                "application/ld+json",
                                                                "application/x-ecmascript",
                                                                "application/x-javascript",
                                                                "module",
                                                                "text/ecmascript",
                                                                "text/javascript",
                                                                "text/javascript1.0",
                                                                "text/javascript1.1",
                                                                "text/javascript1.2",
                                                                "text/javascript1.3",
                                                                "text/javascript1.4",
                                                                "text/javascript1.5",
                                                                "text/jscript",
                                                                "text/livescript",
                                                                "text/x-ecmascript",
                                                                "text/x-javascript"};
  for (std::string_view t : kJSTypes) {
    if (m == t) {
      return true;
    }
  }
  return false;
}

namespace {

// Names are stored in lower case and without a prefix, the form attrType compares them in.
struct AttrEntry {
  std::string_view name;
  ContentType type;
};

using CT = ContentType;

// Attributes with a known content type (others are plain unless the
// heuristics of attrType say otherwise). Sorted by name.
constexpr AttrEntry kAttrTypes[] = {
    {"accept", CT::kPlain},       {"accept-charset", CT::kUnsafe},
    {"action", CT::kURL},         {"alt", CT::kPlain},
    {"archive", CT::kURL},        {"async", CT::kUnsafe},
    {"autocomplete", CT::kPlain}, {"autofocus", CT::kPlain},
    {"autoplay", CT::kPlain},     {"background", CT::kURL},
    {"border", CT::kPlain},       {"challenge", CT::kUnsafe},
    {"charset", CT::kUnsafe},     {"checked", CT::kPlain},
    {"cite", CT::kURL},           {"class", CT::kPlain},
    {"classid", CT::kURL},        {"codebase", CT::kURL},
    {"cols", CT::kPlain},         {"colspan", CT::kPlain},
    {"content", CT::kUnsafe},     {"contenteditable", CT::kPlain},
    {"contextmenu", CT::kPlain},  {"controls", CT::kPlain},
    {"coords", CT::kPlain},       {"crossorigin", CT::kUnsafe},
    {"data", CT::kURL},           {"datetime", CT::kPlain},
    {"default", CT::kPlain},      {"defer", CT::kUnsafe},
    {"dir", CT::kPlain},          {"dirname", CT::kPlain},
    {"disabled", CT::kPlain},     {"draggable", CT::kPlain},
    {"dropzone", CT::kPlain},     {"enctype", CT::kUnsafe},
    {"for", CT::kPlain},          {"form", CT::kUnsafe},
    {"formaction", CT::kURL},     {"formenctype", CT::kUnsafe},
    {"formmethod", CT::kUnsafe},  {"formnovalidate", CT::kUnsafe},
    {"formtarget", CT::kPlain},   {"headers", CT::kPlain},
    {"height", CT::kPlain},       {"hidden", CT::kPlain},
    {"high", CT::kPlain},         {"href", CT::kURL},
    {"hreflang", CT::kPlain},     {"http-equiv", CT::kUnsafe},
    {"icon", CT::kURL},           {"id", CT::kPlain},
    {"ismap", CT::kPlain},        {"keytype", CT::kUnsafe},
    {"kind", CT::kPlain},         {"label", CT::kPlain},
    {"lang", CT::kPlain},         {"language", CT::kUnsafe},
    {"list", CT::kPlain},         {"longdesc", CT::kURL},
    {"loop", CT::kPlain},         {"low", CT::kPlain},
    {"manifest", CT::kURL},       {"max", CT::kPlain},
    {"maxlength", CT::kPlain},    {"media", CT::kPlain},
    {"mediagroup", CT::kPlain},   {"method", CT::kUnsafe},
    {"min", CT::kPlain},          {"multiple", CT::kPlain},
    {"name", CT::kPlain},         {"novalidate", CT::kUnsafe},
    {"open", CT::kPlain},         {"optimum", CT::kPlain},
    {"pattern", CT::kUnsafe},     {"placeholder", CT::kPlain},
    {"poster", CT::kURL},         {"preload", CT::kPlain},
    {"profile", CT::kURL},        {"pubdate", CT::kPlain},
    {"radiogroup", CT::kPlain},   {"readonly", CT::kPlain},
    {"rel", CT::kUnsafe},         {"required", CT::kPlain},
    {"reversed", CT::kPlain},     {"rows", CT::kPlain},
    {"rowspan", CT::kPlain},      {"sandbox", CT::kUnsafe},
    {"scope", CT::kPlain},        {"scoped", CT::kPlain},
    {"seamless", CT::kPlain},     {"selected", CT::kPlain},
    {"shape", CT::kPlain},        {"size", CT::kPlain},
    {"sizes", CT::kPlain},        {"span", CT::kPlain},
    {"spellcheck", CT::kPlain},   {"src", CT::kURL},
    {"srcdoc", CT::kHTML},        {"srclang", CT::kPlain},
    {"srcset", CT::kSrcset},      {"start", CT::kPlain},
    {"step", CT::kPlain},         {"style", CT::kCSS},
    {"tabindex", CT::kPlain},     {"target", CT::kPlain},
    {"title", CT::kPlain},        {"type", CT::kUnsafe},
    {"usemap", CT::kURL},         {"value", CT::kUnsafe},
    {"width", CT::kPlain},        {"wrap", CT::kPlain},
    {"xmlns", CT::kURL},
};

}  // namespace

// Strips a prefix, then tries the table, then guesses from the name. The comparisons are
// case-sensitive, so the name must come in lower case, as tTag passes it.
ContentType attrType(std::string_view name) {
  if (name.substr(0, 5) == "data-") {
    // Custom data attributes get the heuristics below ("data-action" counts as "action").
    name.remove_prefix(5);
  } else if (size_t colon = name.find(':'); colon != npos) {
    if (name.substr(0, colon) == "xmlns") {
      return ContentType::kURL;
    }
    // "svg:href" and "xlink:href" count as "href".
    name.remove_prefix(colon + 1);
  }
  // The table goes before the guesses because some known names would mislead them: "srclang"
  // contains "src" but is plain. The search is linear, so the result does not depend on the
  // table's order.
  for (const AttrEntry& e : kAttrTypes) {
    if (e.name == name) {
      return e.type;
    }
  }
  // Partial event handler names are script.
  if (name.substr(0, 2) == "on") {
    return ContentType::kJS;
  }
  // Custom attributes that hold URLs usually say so in their names.
  if (name.find("src") != npos || name.find("uri") != npos || name.find("url") != npos) {
    return ContentType::kURL;
  }
  return ContentType::kPlain;
}

}  // namespace vorn::gotmpl
