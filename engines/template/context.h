// The HTML escaper's context: where in an HTML document the output of a
// template stands at some point (in text, inside a tag, in a quoted
// attribute value holding a URL, in a JavaScript string inside a script
// element, ...). The escaper flows a context through the text of a template
// and picks for every action the escaping functions its context needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorn::gotmpl {

class Node;
class Tree;

// What an escaped stretch of output is syntactically.
enum class EscState : uint8_t {
  kText,         // HTML text outside tags
  kTag,          // inside a tag, before an attribute name
  kAttrName,     // inside an attribute name
  kAfterName,    // after an attribute name, before any "="
  kBeforeValue,  // after the "=" of an attribute, before its value
  kHTMLCmt,      // inside an HTML comment <!-- ... -->
  kRCDATA,       // inside the text of a title or textarea element
  kAttr,         // inside a plain attribute value
  kURL,          // inside a URL attribute value
  kSrcset,       // inside a srcset attribute value
  kJS,           // inside JavaScript code
  kJSDqStr,      // inside a JavaScript "string"
  kJSSqStr,      // inside a JavaScript 'string'
  kJSBqStr,      // inside a JavaScript `template literal`
  kJSRegexp,     // inside a JavaScript /regexp/
  kJSBlockCmt,   // inside a JavaScript /* comment */
  kJSLineCmt,    // inside a JavaScript // comment
  kCSS,          // inside CSS
  kCSSDqStr,     // inside a CSS "string"
  kCSSSqStr,     // inside a CSS 'string'
  kCSSDqURL,     // inside a CSS url("...")
  kCSSSqURL,     // inside a CSS url('...')
  kCSSURL,       // inside an unquoted CSS url(...)
  kCSSBlockCmt,  // inside a CSS /* comment */
  kCSSLineCmt,   // inside a CSS // comment
  kError,        // an error was found; the context carries it
  kDead,         // after a {{break}} or {{continue}}: no output reaches here
};

// How the attribute value being written ends.
enum class Delim : uint8_t {
  kNone,           // not in an attribute value
  kDoubleQuote,    // ends at "
  kSingleQuote,    // ends at '
  kSpaceOrTagEnd,  // unquoted: ends at white space or ">"
};

// Which part of a URL the output is in.
enum class UrlPart : uint8_t {
  kNone,         // not in a URL, or at its very start (a scheme may follow)
  kPreQuery,     // in the scheme, authority or path
  kQueryOrFrag,  // in the query or fragment
  kUnknown,      // branches disagree about the part
};

// Whether a "/" in JavaScript would start a regular expression or divide.
enum class JsCtx : uint8_t {
  kRegexp,   // a "/" starts a regexp
  kDivOp,    // a "/" is a division operator
  kUnknown,  // branches disagree
};

// The kind of the attribute whose name or value the output is in.
enum class AttrKind : uint8_t {
  kNone,
  kScript,      // an event handler: its value is JavaScript
  kScriptType,  // the type attribute of a script element
  kStyle,       // a style attribute: its value is CSS
  kURL,         // its value is a URL
  kSrcset,      // its value is a srcset list
};

// Elements whose content is not parsed as HTML.
enum class Element : uint8_t {
  kNone,
  kScript,
  kStyle,
  kTextarea,
  kTitle,
};

// What a trusted text (or a plain string) is declared to be.
enum class ContentType : uint8_t {
  kPlain,
  kCSS,
  kHTML,
  kHTMLAttr,
  kJS,
  kJSStr,
  kURL,
  kSrcset,
  // Attributes whose values carry meaning the escaper cannot check (for
  // example the "content" of a meta element); only attribute-name filtering uses it.
  kUnsafe,
};

// An escaping error: what went wrong and, where known, at which node.
struct EscapeError {
  std::string description;
  const Node* node = nullptr;  // null for errors found in template text
  const Tree* tree = nullptr;  // the tree `node` (or the text) belongs to
  int line = 0;                // 0 when unknown
  std::string file;            // where `line` counts, when not in `name`
  std::string name;            // the template being escaped
  // The message: "html/template:name:line:col: description" and shorter forms.
  std::string message() const;
};

struct EscContext {
  EscState state = EscState::kText;
  Delim delim = Delim::kNone;
  UrlPart urlPart = UrlPart::kNone;
  JsCtx jsCtx = JsCtx::kRegexp;
  AttrKind attr = AttrKind::kNone;
  Element element = Element::kNone;
  // The {{break}} or {{continue}} this context was recorded at.
  const Node* node = nullptr;
  std::shared_ptr<EscapeError> err;

  // Equality of everything but `node`; errors compare by identity.
  bool eq(const EscContext& o) const {
    return state == o.state && delim == o.delim && urlPart == o.urlPart && jsCtx == o.jsCtx &&
           attr == o.attr && element == o.element && err == o.err;
  }
  // "{stateRCDATA delimNone urlPartNone jsCtxRegexp attrNone elementTitle <nil>}".
  std::string toString() const;
  // The name of the copy of template `name` escaped to start in this
  // context: the name itself in text, otherwise the name followed by
  // "$htmltemplate_" and the parts that differ from the default.
  std::string mangle(std::string_view name) const;
};

// An error context.
EscContext errorContext(std::string description, const Node* node = nullptr, int line = 0);

std::string_view stateName(EscState s);
std::string_view delimName(Delim d);
std::string_view urlPartName(UrlPart u);
std::string_view jsCtxName(JsCtx j);
std::string_view attrKindName(AttrKind a);
std::string_view elementName(Element e);

// Comment states, whose text is dropped from the output.
bool isCommentState(EscState s);
// States inside a start tag.
bool isInTagState(EscState s);

}  // namespace vorn::gotmpl
