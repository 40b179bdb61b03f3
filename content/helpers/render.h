// Content rendering: the Markdown option record (Blackfriday), the
// per-call request (RenderingContext), and the dispatch by markup name to
// standard Markdown (engines/markdown), the Mmark dialect (engines/mmark)
// and the external AsciiDoc and reStructuredText converters.
//
// Settings read at each call: "blackfriday" (the site's option table),
// "FootnoteAnchorPrefix", "FootnoteReturnLinkContents",
// "PygmentsCodeFences", "PygmentsOptions", "WorkingDir" (the root Mmark
// file inclusion is confined to).
//
// What callers rely on:
//   - a paragraph is "<p>", the text, "</p>\n";
//   - with a document id and PlainIDAnchors off, Markdown header ids end in
//     ":" + id and footnote ids are "fn:" + id + ":" + prefix + name
//     (Mmark: footnotes only);
//   - RenderBytesWithTOC on Markdown starts with the "<nav>" block that
//     ExtractTOC (helpers/content.h) cuts out;
//   - shortcode placeholders ("{@{@VORNSHORTCODE-1@}@}") come out unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include "base/once.h"

#include "base/result.h"
#include "markdown/markdown.h"
#include "mmark/mmark.h"
#include "value/value.h"

namespace vorn::helpers {

// The Markdown option record.
struct Blackfriday {
  bool Smartypants = false;
  bool AngledQuotes = false;
  bool Fractions = false;
  bool HrefTargetBlank = false;
  bool SmartDashes = false;
  bool LatexDashes = false;
  bool PlainIDAnchors = false;
  std::vector<std::string> Extensions;
  std::vector<std::string> ExtensionsMask;
};

// A new record: the built-in defaults (Smartypants, Fractions, SmartDashes,
// LatexDashes on) overlaid by the site's "blackfriday" table. A value that
// fails to decode is logged at FATAL ("Failed to get site rendering
// config") and leaves its field false or empty; the process goes on.
std::shared_ptr<Blackfriday> NewBlackfriday();
// The same record, never changed by its readers: while the settings are frozen
// (confreg::ReadsFrozen) it is made once per thread for as long as they stay the same.
std::shared_ptr<const Blackfriday> SiteBlackfriday();

// Decodes a table (a map from option name to value) onto a record: names
// match the fields without regard to case, booleans must be booleans and
// the lists lists of texts, unknown names are ignored. Fields that fail
// keep their value; the error lists every failure.
base::Status DecodeBlackfriday(const value::Value& table, Blackfriday& into);

// The record as a dynamic value (a record, not a table), for the
// configuration default of "Blackfriday".
value::Value BlackfridayValue(std::shared_ptr<Blackfriday> config);

// One render request, filled by the caller, who owns it and the bytes of
// Content for the duration of the call.
struct RenderingContext {
  std::string_view Content{};
  std::string PageFmt{};                        // markup name as GuessType gives it
  std::string_view DocumentID{};                // empty when the text is not a page's
  std::shared_ptr<const Blackfriday> Config{};  // empty: the site-wide options

  // Config, made from NewBlackfriday() on first use when empty.
  const Blackfriday& getConfig();

  // Guards the filling of Config (kept public so the record stays an
  // aggregate that callers fill with designated initializers).
  base::Once configInit{};
};

// The HTML of Content by PageFmt (case-sensitive): "asciidoc" and "rst"
// through the external converters, "mmark" with Mmark, anything else with
// standard Markdown. No table of contents.
std::string RenderBytes(RenderingContext& ctx);
// The same; Markdown output starts with the table of contents.
std::string RenderBytesWithTOC(RenderingContext& ctx);

// ---- The renderers' set-up ------------------------------------------------------------------

// Markdown renderer options for a context, with defaultFlags added (0, or
// markdown::kHtmlToc) and the code-block hook that highlights code when
// "PygmentsCodeFences" is on.
markdown::Options GetHTMLRenderer(uint32_t defaultFlags, RenderingContext& ctx);
// 0xAA5F, plus Extensions, minus ExtensionsMask (unknown names ignored).
uint32_t getMarkdownExtensions(RenderingContext& ctx);
std::string markdownRender(RenderingContext& ctx);
std::string markdownRenderWithTOC(RenderingContext& ctx);

mmark::Options GetMmarkHtmlRenderer(uint32_t defaultFlags, RenderingContext& ctx);
// 0x7C86DC plus Extensions (the mask is not applied to Mmark).
uint32_t GetMmarkExtensions(RenderingContext& ctx);
std::string MmarkRender(RenderingContext& ctx);
// Mmark gets no table of contents: the same as MmarkRender.
std::string MmarkRenderWithTOC(RenderingContext& ctx);

}  // namespace vorn::helpers
