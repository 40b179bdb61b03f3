// The Mmark dialect of Markdown, rendered to HTML of the same shape as
// standard Markdown (engines/markdown), on the same single parse.
//
// Differences from standard Markdown:
//   - its own extension bits (below) and defaults;
//   - HTML void elements ("<br>", "<hr>", "<img ...>"), never XHTML;
//   - no typographic substitution, no table of contents, no header-id suffix;
//   - citations "[@id]", cross references "(#id)", a title block of
//     "% key = value" lines, header ids made unique by a sequence number,
//     and "{{path}}" file inclusion.
//
// File inclusion: a line holding only "{{path}}" (outside fenced code) is
// replaced by the file's text, when Options::includeRoot names a directory.
// The path must be relative, without ".." segments, and must resolve (symbolic
// links followed) to a regular file inside that directory; anything else, or
// no includeRoot at all, leaves the line as it is. Included files may include
// others, up to kMaxIncludeDepth levels; an inclusion that would bring the
// included text of one render past kMaxIncludeBytes is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn::mmark {

enum Extension : uint32_t {
  kExtAutoHeaderIds = 0x4,
  kExtAutolink = 0x8,
  kExtCitation = 0x10,
  kExtFencedCode = 0x40,
  kExtFootnotes = 0x80,
  kExtHardLineBreak = 0x100,
  kExtHeaderIds = 0x200,
  kExtIncludes = 0x400,
  kExtLaxHtmlBlocks = 0x1000,
  kExtNoEmptyLineBeforeBlock = 0x8000,
  kExtCrossReferences = 0x40000,  // "(#id)"
  kExtSpaceHeaders = 0x80000,
  kExtTables = 0x100000,
  kExtTitleblockToml = 0x200000,
  kExtUniqueHeaderIds = 0x400000,
};

// tables, fencedCode, autolink, spaceHeaders, headerIds, autoHeaderIds,
// footnotes, noEmptyLineBeforeBlock, citations, includes, cross references,
// title block, unique header ids.
inline constexpr uint32_t kDefaultExtensions = 0x7C86DC;

struct ExtensionName {
  std::string_view name;
  uint32_t bit;
};

// The ten named extensions ("tables", "fencedCode", "autolink",
// "laxHtmlBlocks", "spaceHeaders", "hardLineBreak", "footnotes",
// "noEmptyLineBeforeBlock", "headerIds", "autoHeaderIds"). Case-sensitive.
std::span<const ExtensionName> ExtensionNames();
std::optional<uint32_t> ExtensionBit(std::string_view name);

enum HtmlFlag : uint32_t {
  kHtmlFootnoteReturnLinks = 0x200,
};

inline constexpr size_t kMaxIncludeDepth = 8;
inline constexpr size_t kMaxIncludeBytes = 4 << 20;

// The code-block operation: code as written, the fence's language, and the
// block's caption, subfigure and callouts arguments (empty/false: this layer
// has no figure syntax). A returned text replaces the block.
using CodeBlockHook = std::function<std::optional<std::string>(
    std::string_view code, std::string_view lang, std::string_view caption, bool subfigure,
    bool callouts)>;

struct Options {
  uint32_t extensions = kDefaultExtensions;
  uint32_t htmlFlags = kHtmlFootnoteReturnLinks;
  std::string absolutePrefix;
  std::string footnoteAnchorPrefix;
  std::string footnoteReturnLinkContents;  // empty: "<sup>[return]</sup>"
  std::string includeRoot;                 // empty: no file inclusion
  CodeBlockHook codeBlock;
};

// Renders Mmark text as HTML. Never fails.
std::string Render(std::string_view text, const Options& options);

}  // namespace vorn::mmark
