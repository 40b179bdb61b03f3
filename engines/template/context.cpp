// Names, printing and mangling of escaper contexts.
#include "template/context.h"

#include "template/parse.h"

namespace vorn::gotmpl {

// Turns escaper contexts into text, both for error messages and for naming the copies of a
// template escaped for different start contexts. The enum name functions give the parts that
// toString and mangle join, and a value outside its enum falls through to the return after the
// switch. errorContext builds the context of a failure, and message() words it from whatever
// location the escaper has filled in by then. The escaping pass keys and installs its tree copies
// by mangled names, so a changed string here also changes template names.
std::string_view stateName(EscState s) {
  switch (s) {
    case EscState::kText:
      return "stateText";
    case EscState::kTag:
      return "stateTag";
    case EscState::kAttrName:
      return "stateAttrName";
    case EscState::kAfterName:
      return "stateAfterName";
    case EscState::kBeforeValue:
      return "stateBeforeValue";
    case EscState::kHTMLCmt:
      return "stateHTMLCmt";
    case EscState::kRCDATA:
      return "stateRCDATA";
    case EscState::kAttr:
      return "stateAttr";
    case EscState::kURL:
      return "stateURL";
    case EscState::kSrcset:
      return "stateSrcset";
    case EscState::kJS:
      return "stateJS";
    case EscState::kJSDqStr:
      return "stateJSDqStr";
    case EscState::kJSSqStr:
      return "stateJSSqStr";
    case EscState::kJSBqStr:
      return "stateJSBqStr";
    case EscState::kJSRegexp:
      return "stateJSRegexp";
    case EscState::kJSBlockCmt:
      return "stateJSBlockCmt";
    case EscState::kJSLineCmt:
      return "stateJSLineCmt";
    case EscState::kCSS:
      return "stateCSS";
    case EscState::kCSSDqStr:
      return "stateCSSDqStr";
    case EscState::kCSSSqStr:
      return "stateCSSSqStr";
    case EscState::kCSSDqURL:
      return "stateCSSDqURL";
    case EscState::kCSSSqURL:
      return "stateCSSSqURL";
    case EscState::kCSSURL:
      return "stateCSSURL";
    case EscState::kCSSBlockCmt:
      return "stateCSSBlockCmt";
    case EscState::kCSSLineCmt:
      return "stateCSSLineCmt";
    case EscState::kError:
      return "stateError";
    case EscState::kDead:
      return "stateDead";
  }
  return "stateUnknown";
}

std::string_view delimName(Delim d) {
  switch (d) {
    case Delim::kNone:
      return "delimNone";
    case Delim::kDoubleQuote:
      return "delimDoubleQuote";
    case Delim::kSingleQuote:
      return "delimSingleQuote";
    case Delim::kSpaceOrTagEnd:
      return "delimSpaceOrTagEnd";
  }
  return "delimUnknown";
}

std::string_view urlPartName(UrlPart u) {
  switch (u) {
    case UrlPart::kNone:
      return "urlPartNone";
    case UrlPart::kPreQuery:
      return "urlPartPreQuery";
    case UrlPart::kQueryOrFrag:
      return "urlPartQueryOrFrag";
    case UrlPart::kUnknown:
      return "urlPartUnknown";
  }
  // Shares its text with kUnknown, the value the escaper sets when branches end in different URL
  // parts.
  return "urlPartUnknown";
}

std::string_view jsCtxName(JsCtx j) {
  switch (j) {
    case JsCtx::kRegexp:
      return "jsCtxRegexp";
    case JsCtx::kDivOp:
      return "jsCtxDivOp";
    case JsCtx::kUnknown:
      return "jsCtxUnknown";
  }
  return "jsCtxUnknown";
}

std::string_view attrKindName(AttrKind a) {
  switch (a) {
    case AttrKind::kNone:
      return "attrNone";
    case AttrKind::kScript:
      return "attrScript";
    case AttrKind::kScriptType:
      return "attrScriptType";
    case AttrKind::kStyle:
      return "attrStyle";
    case AttrKind::kURL:
      return "attrURL";
    case AttrKind::kSrcset:
      return "attrSrcset";
  }
  return "attrUnknown";
}

std::string_view elementName(Element e) {
  switch (e) {
    case Element::kNone:
      return "elementNone";
    case Element::kScript:
      return "elementScript";
    case Element::kStyle:
      return "elementStyle";
    case Element::kTextarea:
      return "elementTextarea";
    case Element::kTitle:
      return "elementTitle";
  }
  return "elementUnknown";
}

// escapeText drops template text in these states when no attribute delimiter is set, and
// escapeAction gives their actions the comment escaper.
bool isCommentState(EscState s) {
  switch (s) {
    case EscState::kHTMLCmt:
    case EscState::kJSBlockCmt:
    case EscState::kJSLineCmt:
    case EscState::kCSSBlockCmt:
    case EscState::kCSSLineCmt:
      return true;
    default:
      return false;
  }
}

// Judges by state alone: a value read as a URL, srcset, JavaScript or CSS has a state of its own
// and yields false, even between the quotes of an attribute.
bool isInTagState(EscState s) {
  switch (s) {
    case EscState::kTag:
    case EscState::kAttrName:
    case EscState::kAfterName:
    case EscState::kBeforeValue:
    case EscState::kAttr:
      return true;
    default:
      return false;
  }
}

// Prints every field but `node`, in fixed order and defaults included, so two contexts in a
// "branches end in different contexts" message can be compared word by word.
std::string EscContext::toString() const {
  std::string s = "{";
  s += stateName(state);
  s += ' ';
  s += delimName(delim);
  s += ' ';
  s += urlPartName(urlPart);
  s += ' ';
  s += jsCtxName(jsCtx);
  s += ' ';
  s += attrKindName(attr);
  s += ' ';
  s += elementName(element);
  s += ' ';
  s += err ? err->message() : std::string("<nil>");
  s += '}';
  return s;
}

// A kURL context with kDoubleQuote and kPreQuery turns "x" into
// "x$htmltemplate_stateURL_delimDoubleQuote_urlPartPreQuery". In text the other fields are ignored
// and the name stays as it is.
std::string EscContext::mangle(std::string_view name) const {
  std::string s(name);
  if (state == EscState::kText) {
    return s;
  }
  s += "$htmltemplate_";
  s += stateName(state);
  if (delim != Delim::kNone) {
    s += '_';
    s += delimName(delim);
  }
  if (urlPart != UrlPart::kNone) {
    s += '_';
    s += urlPartName(urlPart);
  }
  // The default here is kRegexp, so kUnknown is spelled out like kDivOp.
  if (jsCtx != JsCtx::kRegexp) {
    s += '_';
    s += jsCtxName(jsCtx);
  }
  if (attr != AttrKind::kNone) {
    s += '_';
    s += attrKindName(attr);
  }
  if (element != Element::kNone) {
    s += '_';
    s += elementName(element);
  }
  return s;
}

// `tree` stays null for the caller to set. Copies of the context share one EscapeError, so a line
// or description changed through one shows in all of them.
EscContext errorContext(std::string description, const Node* node, int line) {
  EscContext c;
  c.state = EscState::kError;
  c.err = std::make_shared<EscapeError>();
  c.err->description = std::move(description);
  c.err->node = node;
  c.err->line = line;
  return c;
}

std::string EscapeError::message() const {
  std::string m = "html/template:";
  // A node is located through its tree, so without `tree` the message falls back to the line or
  // the name.
  if (node != nullptr && tree != nullptr) {
    m += tree->errorContext(*node).first;
    m += ": ";
  } else if (line != 0) {
    m += file.empty() ? name : file;
    m += ':';
    m += std::to_string(line);
    m += ": ";
  } else if (!name.empty()) {
    m += name;
    m += ": ";
  } else {
    m += ' ';
  }
  m += description;
  return m;
}

}  // namespace vorn::gotmpl
