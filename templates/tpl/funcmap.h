// The template function map: the 58 functions every layout, built-in
// template, shortcode template and Ace or Amber layout can call, and the
// simple functions that belong to no other family of this module.
//
// The map is built once, on first use (every template store asks for it
// before it parses anything), and is only read afterwards, from any number
// of threads. `apply` looks names up in the same map.
//
// Parameters described as "text" below accept any text: plain strings and
// the four trusted string types (safeHTML, safeCSS, safeJS, safeURL) alike;
// anything else fails the calling template with "wrong type for value;
// expected string; got T".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "template/template.h"
#include "value/value.h"

namespace vorn::tpl {

// The process-wide function map, in the engine's form.
const gotmpl::FuncMap& funcMap();
// The 58 names in the order the map is built (for documentation and tests).
const std::vector<std::string>& funcMapNames();

// ---- Simple functions -------------------------------------------------------------------------

// `isset` / `isSet`: whether a list (or queue) is longer than an integer
// key, or a map holds the key (the key's type must be exactly the map's key
// type). Anything else is false. A key that is not a signed integer on a
// list, or an absent key on a list or map, is an error.
base::Result<bool> IsSet(const value::Value& a, const value::Value& key);

// `echoParam`: the element of a list (at a platform-word integer position)
// or of a map (under a key assignable to its key type) as a number or plain
// text; the empty text for anything else, boxes included. An absent key on a
// map is an error.
base::Result<value::Value> ReturnWhenSet(const value::Value& a, const value::Value& k);

// The text marked with a trusted kind; the content is not examined.
value::Value SafeHTML(std::string_view text);
value::Value SafeCSS(std::string_view text);
value::Value SafeJS(std::string_view text);
value::Value SafeURL(std::string_view text);

// Markdown rendered with the site-wide settings, minus one leading "<p>" and
// one trailing "</p>\n", as trusted HTML.
value::Value Markdownify(std::string_view text);

// The code (a text; anything else counts as empty) with its HTML character
// references decoded (every named reference of HTML5, decimal and
// hexadecimal ones), highlighted by the external highlighter; trusted HTML.
value::Value Highlight(const value::Value& in, std::string_view lang, std::string_view opts);

// `ref` / `relref`: the link that the page's Ref / RelRef method gives for
// the reference, as trusted HTML. Failures are logged at ERROR and give a
// fallback text (the error's text, or the reference itself); only an absent
// page is an error.
base::Result<value::Value> Ref(const value::Value& page, std::string_view ref);
base::Result<value::Value> RelRef(const value::Value& page, std::string_view ref);

// Unicode simple case mappings of every character.
std::string Lower(std::string_view s);
std::string Upper(std::string_view s);
// Every letter that starts a word in title case; nothing is lowered.
std::string Title(std::string_view s);

// Trailing CR and LF removed.
base::Result<std::string> Chomp(const value::Value& text);
// Every character of `cutset` removed from both ends.
base::Result<std::string> Trim(const value::Value& a, std::string_view cutset);
// Every occurrence of b in a replaced by c (an empty b inserts c around every character).
base::Result<std::string> Replace(const value::Value& a, const value::Value& b,
                                  const value::Value& c);
// The value as a date (see coerce::ToTimeE) formatted with the layout.
base::Result<std::string> DateFormat(std::string_view layout, const value::Value& v);
// The environment variable's value; "" when unset.
std::string Getenv(std::string_view varName);
// Standard Base64 (RFC 4648, padded); decoding skips CR and LF and fails with
// "illegal base64 data at input byte N".
base::Result<std::string> Base64Decode(const value::Value& content);
base::Result<std::string> Base64Encode(const value::Value& content);
// English plural / singular of the (last) word.
base::Result<std::string> Pluralize(const value::Value& v);
base::Result<std::string> Singularize(const value::Value& v);

}  // namespace vorn::tpl
