// The HTML escaper: contextual autoescaping of HTML-mode templates.
//
// Before an HTML-mode template first executes, the engine calls
// escapeTemplate (declared in template.h) with a session onto its set. The
// escaper walks the template's tree with a context (context.h) flowing
// through the text (transition.h) and appends to the pipeline of every
// action the escaping functions its context needs, so
//
//   <a href="/search?q={{.Q}}" title="{{.T}}">{{.Body}}</a>
//
// prints .Q query-escaped, .T attribute-escaped and .Body HTML-escaped.
// HTML comments in the template text are removed, as are JavaScript and CSS
// comments inside script and style. Branches ({{if}}, {{with}}, {{range}}
// and its loop back) must end in the same context; a template called with
// {{template}} is escaped for the context of the call, as a derived copy
// named "name$htmltemplate_<context>" when that context is not HTML text.
// Errors read "html/template:name:line:col: description".
//
// The escaping functions are installed in every HTML-mode set by
// addEscaperFuncs (template.h) under the names "_html_template_*"; their
// string forms are declared in html_escape.h, js_escape.h, css_escape.h and
// url_escape.h. Values of the trusted types of value/type.h (htmlType(),
// cssType(), jsType(), jsStrType(), urlType(), htmlAttrType()) pass the
// function of their own context unchanged and are treated as text elsewhere.
#pragma once

#include <span>
#include <string>
#include <utility>

#include "base/result.h"
#include "template/context.h"
#include "template/template.h"
#include "value/value.h"

namespace vorn::gotmpl {

inline constexpr base::ErrorKind kEscapeError{"html template escape error"};

// The trusted kind of a value (references and boxes followed), kPlain for
// every other value.
ContentType contentTypeOf(const value::Value& v);

// The text an escaping function works on and its content type: a single
// string argument as it is (trusted or not), otherwise the arguments printed
// together as by print, absent arguments skipped.
std::pair<std::string, ContentType> stringifyArgs(std::span<const value::Value> args);

// The trusted srcset type (a value of it passes the srcset escaper unchanged).
const value::Type* srcsetType();

}  // namespace vorn::gotmpl
