/*
 * Renders Mmark by translating its options into those of the standard Markdown engine and handing
 * that engine one prepared text. File inclusions are expanded before parsing, so headings and
 * footnotes of included files belong to the same document as the rest. The bits with a counterpart
 * in the engine go through a mapping table, while the dialect's own syntax is switched on through
 * a separate feature struct. Each render has its own includer, and with it a fresh byte budget.
 */
#include "mmark/mmark.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "markdown/engine.h"
#include "markdown/markdown.h"
#include "osfile/osfile.h"

namespace vorn::mmark {

namespace {

namespace fs = std::filesystem;

constexpr std::array<ExtensionName, 10> kExtensionNames{{
    {"tables", kExtTables},
    {"fencedCode", kExtFencedCode},
    {"autolink", kExtAutolink},
    {"laxHtmlBlocks", kExtLaxHtmlBlocks},
    {"spaceHeaders", kExtSpaceHeaders},
    {"hardLineBreak", kExtHardLineBreak},
    {"footnotes", kExtFootnotes},
    {"noEmptyLineBeforeBlock", kExtNoEmptyLineBeforeBlock},
    {"headerIds", kExtHeaderIds},
    {"autoHeaderIds", kExtAutoHeaderIds},
}};

// Our bits onto the standard engine's.
constexpr std::array<std::pair<uint32_t, uint32_t>, 10> kToStandard{{
    {kExtTables, markdown::kExtTables},
    {kExtFencedCode, markdown::kExtFencedCode},
    {kExtAutolink, markdown::kExtAutolink},
    {kExtLaxHtmlBlocks, markdown::kExtLaxHtmlBlocks},
    {kExtSpaceHeaders, markdown::kExtSpaceHeaders},
    {kExtHardLineBreak, markdown::kExtHardLineBreak},
    {kExtFootnotes, markdown::kExtFootnotes},
    {kExtNoEmptyLineBeforeBlock, markdown::kExtNoEmptyLineBeforeBlock},
    {kExtHeaderIds, markdown::kExtHeaderIds},
    {kExtAutoHeaderIds, markdown::kExtAutoHeaderIds},
}};

// A line break is not stripped, which is why expand removes it between two calls: the second one
// then reaches the blanks and "\r" before it.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Replaces inclusion lines recursively. An empty root_ means inclusion is off, and the recursion
// runs on one object so that all levels draw on the same budget.
class Includer {
 public:
  explicit Includer(const std::string& root) {
    if (root.empty()) return;
    std::error_code ec;
    // The root is resolved through symbolic links because include compares it by path components
    // with resolved file paths. A root that is missing or no directory turns inclusion off without
    // an error.
    root_ = fs::canonical(root, ec);
    if (ec || !fs::is_directory(root_, ec)) root_.clear();
  }

  bool enabled() const { return !root_.empty(); }

  void expand(std::string& out, std::string_view text, size_t depth) {
    char fence = 0;
    size_t fenceLen = 0;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      size_t next = end == std::string_view::npos ? text.size() : end + 1;
      std::string_view line = text.substr(pos, next - pos);
      std::string_view t = trimmed(line);
      if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
      t = trimmed(t);
      // updateFence must run first, since it changes fence. Its result is needed too: on a closing
      // line fence is already 0, yet the line still has to be copied as it stands.
      if (updateFence(t, fence, fenceLen) || fence) {
        out += line;
      } else if (std::string body; depth < kMaxIncludeDepth && include(t, body)) {
        std::string nested;
        expand(nested, body, depth + 1);
        out += nested;
        // The inclusion line's own break was dropped with it, so a file without a final one gets
        // it here. Otherwise the next line would be joined to the file's last.
        if (!nested.empty() && nested.back() != '\n') out += '\n';
      } else {
        out += line;
      }
      pos = next;
    }
  }

 private:
  // Tracks fenced code so that "{{x}}" inside it stays text; true on a fence line.
  static bool updateFence(std::string_view t, char& fence, size_t& fenceLen) {
    if (t.size() < 3 || (t[0] != '`' && t[0] != '~')) return false;
    size_t run = 0;
    while (run < t.size() && t[run] == t[0]) ++run;
    if (run < 3) return false;
    if (!fence) {
      fence = t[0];
      fenceLen = run;
      return true;
    }
    // Closing takes the same character, at least the opening length and nothing after it: "````"
    // closes "```", but "~~~" and "```c" don't.
    if (t[0] == fence && run >= fenceLen && run == t.size()) {
      fence = 0;
      return true;
    }
    return false;
  }

  // "{{path}}": the file's text, when the path stays inside the root.
  bool include(std::string_view t, std::string& body) {
    // Five characters is the shortest form, "{{x}}".
    if (t.size() < 5 || t.substr(0, 2) != "{{" || t.substr(t.size() - 2) != "}}") return false;
    std::string_view rel = trimmed(t.substr(2, t.size() - 4));
    // A NUL would end the path early in system calls. The brace checks keep a line such as "{{a}}
    // and {{b}}" from being read as one path.
    if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string_view::npos ||
        rel.find("{{") != std::string_view::npos || rel.find("}}") != std::string_view::npos) {
      return false;
    }
    fs::path relPath(rel);
    if (relPath.is_absolute()) return false;
    for (const auto& part : relPath) {
      if (part == "..") return false;
    }
    std::error_code ec;
    // Paths in included files are also taken from the root, not from the including file's
    // directory. A missing file fails here.
    fs::path real = fs::canonical(root_ / relPath, ec);
    if (ec) return false;
    fs::path inside = real.lexically_relative(root_);
    if (inside.empty() || *inside.begin() == "..") return false;
    // A file over the budget is not read at all; one that grew since is refused too.
    auto size = fs::file_size(real, ec);
    if (ec || size > budget_) return false;
    auto text = osfile::ReadFile(real.string());
    if (!text.ok() || text->size() > budget_) return false;
    body = std::move(*text);
    // Only a successful inclusion is charged, and a file included twice is charged twice. The size
    // check above keeps the subtraction from wrapping.
    budget_ -= body.size();
    return true;
  }

  fs::path root_;
  size_t budget_ = kMaxIncludeBytes;  // for all inclusions of one render together
};

}  // namespace

std::span<const ExtensionName> ExtensionNames() { return kExtensionNames; }

// Bits outside the table, such as citations or includes, have no name here and give nullopt.
std::optional<uint32_t> ExtensionBit(std::string_view name) {
  for (const auto& e : kExtensionNames) {
    if (e.name == name) return e.bit;
  }
  return std::nullopt;
}

std::string Render(std::string_view text, const Options& options) {
  markdown::Options engine;
  // Cleared so that the engine's own defaults can't switch on something the caller left out.
  engine.extensions = 0;
  for (auto [ours, theirs] : kToStandard) {
    if (options.extensions & ours) engine.extensions |= theirs;
  }
  engine.htmlFlags = 0;
  if (options.htmlFlags & kHtmlFootnoteReturnLinks)
    engine.htmlFlags |= markdown::kHtmlFootnoteReturnLinks;
  engine.params.absolutePrefix = options.absolutePrefix;
  engine.params.footnoteAnchorPrefix = options.footnoteAnchorPrefix;
  engine.params.footnoteReturnLinkContents = options.footnoteReturnLinkContents;
  if (options.codeBlock) {
    // The lambda holds a reference into options, which is enough because engine doesn't outlive
    // this call.
    const CodeBlockHook& hook = options.codeBlock;
    engine.codeBlock = [&hook](std::string_view code, std::string_view lang) {
      return hook(code, lang, std::string_view(), false, false);
    };
  }

  markdown::DialectFeatures dialect;
  dialect.citations = options.extensions & kExtCitation;
  dialect.crossReferences = options.extensions & kExtCrossReferences;
  dialect.keyValueTitleBlock = options.extensions & kExtTitleblockToml;
  dialect.uniqueHeaderIds = options.extensions & kExtUniqueHeaderIds;

  std::string expanded;
  if (options.extensions & kExtIncludes) {
    Includer includer(options.includeRoot);
    if (includer.enabled()) {
      includer.expand(expanded, text, 0);
      // text now views expanded, which is declared outside the if so that it is still alive when
      // the engine reads it.
      text = expanded;
    }
  }
  std::string out;
  out.reserve(text.size() + text.size() / 4 + 64);
  markdown::RenderDialect(out, text, engine, dialect);
  return out;
}

}  // namespace vorn::mmark
