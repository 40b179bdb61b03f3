// Markdown to HTML.
//
// Our own parser reads the dialect site authors write (see tree.h): one pass
// for blocks, one for inlines, into a node arena; tree passes give header
// ids, and the HTML writer writes the tree. Time and output grow linearly
// with the input: nesting of lists, quotes and emphasis is bounded (deeper
// markers are text), and a table row writes only the cells it has.
//
// Markup this renderer guarantees (other modules rely on it):
//   - a paragraph is "<p>", the text, "</p>\n"; blocks are not separated by
//     blank lines;
//   - with kHtmlUseXhtml, void elements close with " />" ("<br />", "<hr />",
//     "<img ... />"), without it they are plain HTML ("<br>");
//   - a footnote reference is
//       <sup class="footnote-ref" id="fnref:P+name"><a href="#fn:P+name">N</a></sup>
//     and its item <li id="fn:P+name">, where P is HtmlParams::footnoteAnchorPrefix
//     and N the footnote's number in order of first reference; only the first
//     reference to a footnote carries the id; with kHtmlFootnoteReturnLinks each
//     item ends with
//       <a class="footnote-return" href="#fnref:P+name">CONTENTS</a>
//     (CONTENTS "<sup>[return]</sup>" when footnoteReturnLinkContents is empty);
//   - a header's id is headerIdPrefix + id + headerIdSuffix, where id is the
//     explicit "{#id}" (kExtHeaderIds) or one made from the header's source
//     text (kExtAutoHeaderIds: letters and digits lower-cased, every other run
//     of characters one "-"); a header without letters or digits gets none
//     ("toc_N" with kHtmlToc); repeated ids get "-1", "-2", ... counted per
//     id; when the numbered form is taken, counting goes on with that form
//     ("a", "a-1", "a", "a" give "a", "a-1", "a-1-1", "a-1-2");
//   - with kHtmlToc the output starts with the table of contents:
//       "<nav>\n<ul>\n<li><a href=\"#ID\">TEXT</a></li>\n...</ul>\n</nav>\n\n"
//     deeper headers nest in the item of the header above; when the first
//     header is deeper than level 1, every level above it opens "<li>\n<ul>\n";
//     a text without headers gives "<nav>\n</nav>\n\n". TEXT is the header's
//     markup without its links and footnote references.
//   - text such as "{@{@VORNSHORTCODE-1@}@}" (shortcode placeholders) comes out
//     unchanged under every option.
//
// Rendering is re-entrant: concurrent calls share no mutable state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn::markdown {

// Extension bits: what the parser recognises.
enum Extension : uint32_t {
  kExtNoIntraEmphasis = 0x1,
  kExtTables = 0x2,
  kExtFencedCode = 0x4,
  kExtAutolink = 0x8,
  kExtStrikethrough = 0x10,
  kExtLaxHtmlBlocks = 0x20,
  kExtSpaceHeaders = 0x40,
  kExtHardLineBreak = 0x80,
  kExtTabSizeEight = 0x100,
  kExtFootnotes = 0x200,
  kExtNoEmptyLineBeforeBlock = 0x400,
  kExtHeaderIds = 0x800,
  kExtTitleblock = 0x1000,
  kExtAutoHeaderIds = 0x2000,
  kExtDefinitionLists = 0x8000,
};

// noIntraEmphasis, tables, fencedCode, autolink, strikethrough, spaceHeaders,
// footnotes, headerIds, autoHeaderIds, definitionLists.
inline constexpr uint32_t kDefaultExtensions = 0xAA5F;

struct ExtensionName {
  std::string_view name;
  uint32_t bit;
};

// The 15 extension names ("noIntraEmphasis", "tables", ...) and their bits, in
// bit order. Names are case-sensitive.
std::span<const ExtensionName> ExtensionNames();

// The bit of an extension name, or nothing for an unknown name.
std::optional<uint32_t> ExtensionBit(std::string_view name);

// HTML flag bits: how the tree is written.
enum HtmlFlag : uint32_t {
  kHtmlHrefTargetBlank = 0x80,  // links to absolute addresses get target="_blank"
  kHtmlToc = 0x100,             // table of contents in front of the document
  kHtmlUseXhtml = 0x800,        // void elements closed with " />"
  kHtmlUseSmartypants = 0x1000,
  kHtmlSmartypantsFractions = 0x2000,
  kHtmlSmartypantsDashes = 0x4000,
  kHtmlSmartypantsLatexDashes = 0x8000,
  kHtmlSmartypantsAngledQuotes = 0x10000,
  kHtmlFootnoteReturnLinks = 0x20000,
};

// XHTML, footnote return links, smartypants with fractions, dashes and LaTeX
// dashes: what a site gets with the built-in rendering defaults.
inline constexpr uint32_t kDefaultHtmlFlags = kHtmlUseXhtml | kHtmlFootnoteReturnLinks |
                                              kHtmlUseSmartypants | kHtmlSmartypantsFractions |
                                              kHtmlSmartypantsDashes | kHtmlSmartypantsLatexDashes;

inline constexpr std::string_view kDefaultFootnoteReturnLink = "<sup>[return]</sup>";

struct HtmlParams {
  std::string absolutePrefix;              // put in front of link and image addresses starting "/"
  std::string footnoteAnchorPrefix;        // after "fn:" / "fnref:"
  std::string footnoteReturnLinkContents;  // empty: kDefaultFootnoteReturnLink
  std::string headerIdPrefix;
  std::string headerIdSuffix;
};

// The replaceable code-block operation: called for every code block with the
// code exactly as written (no entity decoding) and the language (the first
// word of a fence's info string, "{.go}" written as "go"; empty for an
// indented block). A returned text is written in place of the block; nothing
// means "render it as <pre><code>".
using CodeBlockHook =
    std::function<std::optional<std::string>(std::string_view code, std::string_view lang)>;

struct Options {
  uint32_t extensions = kDefaultExtensions;
  uint32_t htmlFlags = kDefaultHtmlFlags;
  HtmlParams params;
  CodeBlockHook codeBlock;
};

// Renders text as HTML. Never fails; invalid UTF-8 becomes U+FFFD.
std::string Render(std::string_view text, const Options& options);

// The same, appending to out.
void RenderTo(std::string& out, std::string_view text, const Options& options);

// The id made from a header's text by kExtAutoHeaderIds ("Hello, World!" gives
// "hello-world"); empty when the text holds no letter or digit.
std::string SanitizedAnchorName(std::string_view text);

}  // namespace vorn::markdown
