// The escaping functions as template functions ("_html_template_*").
#include <array>
#include <iterator>
#include <optional>
#include <vector>

#include "gofmt/gofmt.h"
#include "template/css_escape.h"
#include "template/escape.h"
#include "template/html_escape.h"
#include "template/internal.h"
#include "template/js_escape.h"
#include "template/url_escape.h"
#include "value/record.h"

namespace vorn::gotmpl {

using value::Kind;
using value::Value;

// The lookup runs once and later calls return the same pointer, which contentTypeOf relies on
// because it compares types by address.
const value::Type* srcsetType() {
  static const value::Type* t = value::namedType("template.Srcset", Kind::String);
  return t;
}

// Returns v itself when it is neither a box nor a reference, so nothing is copied. Otherwise the
// result lives in held, and the caller must keep both v and held alive while using the returned
// reference.
const Value& indirectInPlace(const Value& v, std::optional<Value>& held, bool* isNil) {
  if (isNil != nullptr) *isNil = false;
  if (!v.isBox() && v.kind() != Kind::Reference) return v;
  // One reference to an ordinary value needs a single deref. Null references, boxes and longer
  // chains go to value::indirect, which starts again from v and replaces whatever held contains.
  if (!v.isBox() && !v.isNull()) {
    const Value& d = held.emplace(v.deref());
    if (!d.isBox() && d.kind() != Kind::Reference) return d;
  }
  return held.emplace(value::indirect(v, isNil));
}

ContentType contentTypeOf(const Value& v) {
  std::optional<Value> held;
  const value::Type* t = indirectInPlace(v, held).type();
  // The types compared below are all named strings, so a number or an unnamed string leaves here
  // as kPlain.
  if (t == nullptr || t->kind() != Kind::String || !t->named()) {
    return ContentType::kPlain;
  }
  if (t == value::htmlType()) return ContentType::kHTML;
  if (t == value::cssType()) return ContentType::kCSS;
  if (t == value::jsType()) return ContentType::kJS;
  if (t == value::jsStrType()) return ContentType::kJSStr;
  if (t == value::urlType()) return ContentType::kURL;
  if (t == value::htmlAttrType()) return ContentType::kHTMLAttr;
  if (t == srcsetType()) return ContentType::kSrcset;
  return ContentType::kPlain;
}

namespace {

// Either method is enough, but one that is hidden or takes parameters does not count.
bool hasStringer(const Value& v) {
  for (const char* name : {"Error", "String"}) {
    const value::Method* m = v.method(name);
    if (m != nullptr && m->visible() && m->params.empty()) {
      return true;
    }
  }
  return false;
}

// Follows references (and opens boxes) until a value that prints itself
// through String or Error, or that is no reference.
Value indirectToStringer(const Value& v) {
  Value cur = v.isBox() ? v.unbox() : v;
  // The bound ends a chain of references that loops back on itself; after 1000 steps the value
  // reached is returned as it is.
  for (int i = 0; i < 1000; ++i) {
    // The methods are looked up before each deref, so a String or Error found on the reference
    // itself is not lost by following it.
    if (cur.kind() != Kind::Reference || cur.isNull() || hasStringer(cur)) {
      break;
    }
    cur = cur.deref();
    if (cur.isBox()) {
      cur = cur.unbox();
    }
  }
  return cur;
}

// Readies arguments for gofmt::Sprint. With skipAbsent, absent values and empty boxes are dropped;
// without it they stay in the list and are printed too.
std::vector<Value> printable(std::span<const Value> args, bool skipAbsent) {
  std::vector<Value> out;
  out.reserve(args.size());
  for (const Value& a : args) {
    if (skipAbsent && (a.absent() || a.boxEmpty())) {
      continue;
    }
    out.push_back(indirectToStringer(a));
  }
  return out;
}

// Wraps f as a template function that takes any arguments and returns a plain string. f has no way
// to report an error, so the call succeeds whenever f returns.
value::Value escaperFunc(std::function<std::string(std::span<const Value>)> f) {
  return value::makeFunc({value::listOf(value::anyType())}, true, {value::stringType()},
                         [f = std::move(f)](std::span<const Value> args) -> base::Result<Value> {
                           return Value::string(f(args));
                         });
}

// Runs the same escapeArgsOnto as a direct append would, into a fresh string, so both routes give
// the same text.
value::Value ontoEscaperFunc(EscapeOnto esc) {
  return escaperFunc([esc](std::span<const Value> args) {
    std::string out;
    escapeArgsOnto(esc, args, out);
    return out;
  });
}

// E is a template argument, so each instance is a plain function that fits EscapeOnto and can
// stand in the constexpr table.
template <std::string (*E)(std::string_view, ContentType)>
void appendEscaped(std::string_view s, ContentType t, std::string& out) {
  out += E(s, t);
}

// cssEscaper takes no content type, so trusted CSS is escaped here like any other text.
std::string cssEscaperOf(std::string_view s, ContentType) { return cssEscaper(s); }

struct StringEscaperEntry {
  const char* name;
  EscapeOnto onto;
};

// An entry's index also locates its function value in stringEscaperValues, so the two arrays must
// stay parallel.
constexpr StringEscaperEntry kStringEscapers[] = {
    {"_html_template_attrescaper", attrEscaperOnto},
    {"_html_template_commentescaper", appendEscaped<commentEscaper>},
    {"_html_template_cssescaper", appendEscaped<cssEscaperOf>},
    {"_html_template_cssvaluefilter", appendEscaped<cssValueFilter>},
    {"_html_template_htmlnamefilter", appendEscaped<htmlNameFilter>},
    {"_html_template_htmlescaper", htmlEscaperOnto},
    {"_html_template_jsregexpescaper", appendEscaped<jsRegexpEscaper>},
    {"_html_template_jsstrescaper", appendEscaped<jsStrEscaper>},
    {"_html_template_nospaceescaper", appendEscaped<htmlNospaceEscaper>},
    {"_html_template_rcdataescaper", rcdataEscaperOnto},
    {"_html_template_srcsetescaper", appendEscaped<srcsetFilterAndEscaper>},
    {"_html_template_urlescaper", urlEscaperOnto},
    {"_html_template_urlfilter", urlFilterOnto},
    {"_html_template_urlnormalizer", urlNormalizerOnto},
};
constexpr size_t kStringEscaperCount = std::size(kStringEscapers);

// The function values of the string escapers, made once and shared by every set, so that an
// execution can tell them by address.
const std::array<Value, kStringEscaperCount>& stringEscaperValues() {
  // Built on first use and never deleted, so the function addresses stay valid until the process
  // ends.
  static const std::array<Value, kStringEscaperCount>* values = [] {
    auto* v = new std::array<Value, kStringEscaperCount>();
    for (size_t i = 0; i < kStringEscaperCount; ++i) {
      (*v)[i] = ontoEscaperFunc(kStringEscapers[i].onto);
    }
    return v;
  }();
  return *values;
}

}  // namespace

// Trust survives only for a single argument: an htmlType() "<b>" alone returns kHTML, but "<b>"
// together with "x" is printed as kPlain and will be escaped.
std::pair<std::string, ContentType> stringifyArgs(std::span<const Value> args) {
  if (args.size() == 1) {
    Value v = value::indirect(args[0]);
    if (v.isPlainString()) {
      return {std::string(v.str()), ContentType::kPlain};
    }
    ContentType t = contentTypeOf(v);
    if (t != ContentType::kPlain) {
      return {std::string(v.str()), t};
    }
  }
  // Prints from args, not from the dereferenced v, so a String or Error method on a reference can
  // still supply the text.
  std::vector<Value> p = printable(args, true);
  return {gofmt::Sprint(p), ContentType::kPlain};
}

// Finds the appending form of a function by its address. Functions outside the table, such as
// _html_template_jsvalescaper, give nullptr and have to be called the ordinary way.
EscapeOnto ontoEscaperOf(const value::Func* fn) {
  if (fn == nullptr) return nullptr;
  const auto& values = stringEscaperValues();
  for (size_t i = 0; i < kStringEscaperCount; ++i) {
    if (values[i].funcData() == fn) return kStringEscapers[i].onto;
  }
  return nullptr;
}

void escapeArgsOnto(EscapeOnto esc, std::span<const Value> args, std::string& out) {
  if (args.size() == 1) {
    // One text, as stringifyArgs would give it, escaped where it lies instead of copied first.
    std::optional<Value> held;
    // v may refer into held, and v.str() is read in place, so held must outlive the esc call.
    const Value& v = indirectInPlace(args[0], held);
    if (v.isPlainString()) return esc(v.str(), ContentType::kPlain, out);
    if (const ContentType t = contentTypeOf(v); t != ContentType::kPlain) {
      return esc(v.str(), t, out);
    }
  }
  // Reached by zero or several arguments, or by one that is neither a plain string nor trusted,
  // such as the integer 7.
  auto [s, t] = stringifyArgs(args);
  esc(s, t, out);
}

void addEscaperFuncs(FuncMap& funcs) {
  const auto& values = stringEscaperValues();
  for (size_t i = 0; i < kStringEscaperCount; ++i) funcs[kStringEscapers[i].name] = values[i];
  // jsValEscaper receives the values themselves rather than their joined text, so it has no place
  // in the string table.
  funcs["_html_template_jsvalescaper"] =
      escaperFunc([](std::span<const Value> args) { return jsValEscaper(args); });
  // Stands in for a predefined escaper's arguments when {{html .X .Y}} gets
  // more escapers appended: {{_eval_args_ .X .Y | html | ...}}.
  funcs["_eval_args_"] = escaperFunc([](std::span<const Value> args) {
    // The result is a plain string even for trusted arguments, so escapers later in the pipeline
    // treat it as kPlain.
    if (args.size() == 1 && args[0].isPlainString()) {
      return std::string(args[0].str());
    }
    std::vector<Value> p = printable(args, false);
    return gofmt::Sprint(p);
  });
}

}  // namespace vorn::gotmpl
