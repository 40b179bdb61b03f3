// Fuzzes the HTML escaper: arbitrary bytes parsed as an HTML-mode template,
// escaped and executed with data full of markup, and fed to the escaping
// functions directly. Nothing may crash, hang or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "template/css_escape.h"
#include "template/escape.h"
#include "template/html_escape.h"
#include "template/js_escape.h"
#include "template/template.h"
#include "template/transition.h"
#include "template/url_escape.h"

using namespace vorn;

namespace {

using value::Value;

// S repeats the first 64 bytes of the input, so the same bytes shape both template and data. The
// trusted values carry text that would end their own context, such as "</script>" in J, and L
// mixes markup, a number and an empty Value.
Value fuzzData(std::string_view input) {
  value::MapEntries m;
  auto set = [&](const char* k, Value v) { m.emplace(Value::string(k), std::move(v)); };
  set("S", Value::string(std::string(input.substr(0, 64))));
  set("H", Value::html("<b onclick=\"x\">a&amp;b</b>"));
  set("U", Value::stringOf(value::urlType(), "javascript:x()"));
  set("J", Value::stringOf(value::jsType(), "a</script>"));
  set("C", Value::stringOf(value::cssType(), "x;}</style>"));
  set("N", Value::integer(7));
  set("L", Value::anyList({Value::string("<a>"), Value::float64(0.5), Value()}));
  return Value::anyMap(std::move(m));
}

// Results are discarded, since only a crash, a hang or a sanitizer report counts.
void exerciseEscapers(std::string_view s) {
  using gotmpl::ContentType;
  // kPlain takes the untrusted path in every function, while kHTML and kURL also reach the paths
  // for trusted text.
  for (ContentType t : {ContentType::kPlain, ContentType::kHTML, ContentType::kURL}) {
    (void)gotmpl::htmlEscaper(s, t);
    (void)gotmpl::rcdataEscaper(s, t);
    (void)gotmpl::attrEscaper(s, t);
    (void)gotmpl::htmlNospaceEscaper(s, t);
    (void)gotmpl::htmlNameFilter(s, t);
    (void)gotmpl::urlFilter(s, t);
    (void)gotmpl::urlEscaper(s, t);
    (void)gotmpl::urlNormalizer(s, t);
    (void)gotmpl::srcsetFilterAndEscaper(s, t);
    (void)gotmpl::jsStrEscaper(s, t);
    (void)gotmpl::jsRegexpEscaper(s, t);
    (void)gotmpl::cssValueFilter(s, t);
  }
  (void)gotmpl::cssEscaper(s);
  (void)gotmpl::decodeCSS(s);
  (void)gotmpl::stripTags(s);
  (void)gotmpl::jsValFromJSON(s);
  (void)gotmpl::nextJSCtx(s, gotmpl::JsCtx::kRegexp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The cap keeps a single run short.
  if (size > 4096) {
    return 0;
  }
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Runs before parsing, so input that is no valid template still reaches the escaping functions.
  exerciseEscapers(input);

  gotmpl::Template t = gotmpl::New("fuzz", gotmpl::Mode::kHTML);
  // A parse error is an ordinary outcome for arbitrary bytes and ends the run.
  if (!t.Parse(input).ok()) {
    return 0;
  }
  Value d = fuzzData(input);
  // Templates defined inside the input are executed as well, each into its own output. Execution
  // errors are ignored, as escaping may rightly reject a template.
  for (const gotmpl::Template& each : t.Templates()) {
    if (!each.hasTree()) {
      continue;
    }
    std::string out;
    (void)each.Execute(out, d);
  }
  return 0;
}
