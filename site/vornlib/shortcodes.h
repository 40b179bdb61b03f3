// Shortcodes: extraction from a page's raw body, rendering through their templates, and the
// placeholders that carry the rendered HTML past the markup renderer.
//
//   auto r = extractAndRenderShortcodes(body, page, store);   // text with placeholders
//   ... render r.text as the page's markup ...
//   auto html = replaceShortcodeTokens(rendered, kShortcodePlaceholderPrefix, r.rendered);
//
// A shortcode's template is "shortcodes/<name>.html", else "theme/shortcodes/<name>.html",
// else "_internal/shortcodes/<name>.html". Whether it takes inner text (and so needs a
// closing tag) is read from its printed parse tree once per process.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "template/template.h"
#include "value/value.h"
#include "vornlib/shortcode_lexer.h"

namespace vorn::tpl {
class Template;
}

namespace vorn::vornlib {

inline constexpr std::string_view kShortcodePlaceholderPrefix = "VORNSHORTCODE";

// What extraction and rendering need of the page a shortcode stands in.
struct ShortcodePage {
  std::string baseFileName;  // for messages
  std::string fullFilePath;  // for messages
  int lineNumRawContentStart = 1;
  std::string markupType;  // the page's markup kind ("markdown", "unknown", ...)
  value::Value page;       // the page as templates see it (`.Page`)
  // Renders inner text of a "{{%" shortcode as the page's markup.
  std::function<std::string(std::string_view)> renderMarkup;
};

struct Shortcode;
// One element of a shortcode's inner content: a text, or a nested shortcode.
struct ShortcodeInner {
  std::string text;
  std::shared_ptr<Shortcode> nested;
};

struct Shortcode {
  enum class ParamKind { None, Positional, Named };
  std::string name;
  std::vector<ShortcodeInner> inner;
  ParamKind paramKind = ParamKind::None;
  std::vector<std::string> positional;
  std::map<std::string, std::string> named;
  std::optional<base::Error> err;
  bool doMarkup = false;

  // The parameters as templates see them: a list of texts or a map of texts.
  value::Value params() const;
  // "name(params, doMarkup){inner}", for diagnostics.
  std::string String() const;
};

// The data a shortcode template runs with.
struct ShortcodeWithPage {
  value::Value Params;
  std::string Inner;  // trusted HTML
  value::Value Page;
  bool IsNamedParams = false;
  std::string pageFullFilePath;  // for the message of an out-of-range position

  // A parameter by position (an integer) or by name (a text); errors come back as texts.
  value::Value Get(const value::Value& key) const;
};
// Registers ShortcodeWithPage with the value model (idempotent; before concurrent use).
void registerShortcodeRecords();

// "{@{@VORNSHORTCODE-<n>@}@}".
std::string createShortcodePlaceholder(int n);

// The first existing template of the lookup order, or an invalid handle.
gotmpl::Template getShortcodeTemplate(std::string_view name, const tpl::Template& store);
// Whether the template mentions .Inner in one of its actions (cached per name for the process).
base::Result<bool> isInnerShortcode(const gotmpl::Template& t);

struct ExtractedShortcodes {
  std::string text;  // the body with placeholders
  std::map<std::string, Shortcode> shortcodes;
  std::optional<base::Error> err;
};
ExtractedShortcodes extractShortcodes(std::string_view text, const ShortcodePage& page,
                                      const tpl::Template& store);

struct RenderedShortcodes {
  std::string text;                             // the body with placeholders
  std::map<std::string, std::string> rendered;  // placeholder -> HTML
  std::optional<base::Error> err;
};
// Extracts and renders; an extraction error is logged at ERROR and returned with what was
// extracted before it.
RenderedShortcodes extractAndRenderShortcodes(std::string_view text, const ShortcodePage& page,
                                              const tpl::Template& store);

std::string renderShortcode(const Shortcode& sc, const ShortcodePage& page,
                            const tpl::Template& store);

// Puts the rendered HTML in place of each placeholder; a paragraph that wraps nothing but a
// placeholder goes with it. The search resumes after each inserted value, so output that
// holds a placeholder is never expanded again.
base::Result<std::string> replaceShortcodeTokens(std::string_view source, std::string_view prefix,
                                                 const std::map<std::string, std::string>& repl);

}  // namespace vorn::vornlib
