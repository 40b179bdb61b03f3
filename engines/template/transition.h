// Context transitions of the HTML escaper over template text.
//
// Each transition reads a prefix of the text in one context and says where
// the next context begins: `<a href="` moves from text through tag and
// attribute name into a double-quoted URL value. The text of a template is
// walked by repeated calls of contextAfterText; the escaper then picks the
// escaping functions of every action by the context the text before it
// ends in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "template/context.h"

namespace vorn::gotmpl {

struct Transition {
  EscContext context;  // the context after the consumed bytes
  size_t consumed;     // bytes of the input read in the previous context
};

// The context after a prefix of `s` read in context `c`, and that prefix's
// length. Attribute values are entity-decoded before their content is read,
// and end tags of script, style, title and textarea are found first.
Transition contextAfterText(const EscContext& c, std::string_view s);

// The transition function of c.state alone (no attribute-value handling).
Transition transitionOf(const EscContext& c, std::string_view s);

// The content type an attribute's value has, by its lower-case name
// ("href" is a URL, "onclick" JavaScript, "style" CSS, "srcset" a srcset,
// "content" unsafe, "title" plain ...).
ContentType attrType(std::string_view name);

// Whether a script element's type attribute names JavaScript (or JSON).
bool isJSType(std::string_view mimeType);

// Whether a "/" after JavaScript text `s` starts a regexp or divides.
JsCtx nextJSCtx(std::string_view s, JsCtx preceding);

// Whether r can be part of a JavaScript identifier (the ASCII subset).
bool isJSIdentPart(char32_t r);

// The state of the content of an element that was just opened.
EscState elementContentState(Element e);

// The state an attribute value of kind `a` starts in.
EscState attrStartState(AttrKind a);

}  // namespace vorn::gotmpl
