/*
 * Turns Markdown text into HTML and maps extension names to their option bits. The public render
 * calls narrow down to one internal routine, which cleans the input, takes off a title block where
 * the options or dialect ask for one, and then runs the block, inline, header id and output passes
 * over one document tree. Nodes hold views rather than copies, so the cleaned text must live until
 * the output is written. The tree is kept per thread and reset before each use. Anchor names are
 * made separately, from plain text alone.
 */
#include "markdown/markdown.h"

#include <utf8proc.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "markdown/engine.h"
#include "markdown/tree.h"
#include "utf8/utf8.h"

namespace vorn::markdown {

namespace {

// The array size must match the rows: a larger number would add empty entries that the lookup and
// the public list would expose.
constexpr std::array<ExtensionName, 15> kExtensionNames{{
    {"noIntraEmphasis", kExtNoIntraEmphasis},
    {"tables", kExtTables},
    {"fencedCode", kExtFencedCode},
    {"autolink", kExtAutolink},
    {"strikethrough", kExtStrikethrough},
    {"laxHtmlBlocks", kExtLaxHtmlBlocks},
    {"spaceHeaders", kExtSpaceHeaders},
    {"hardLineBreak", kExtHardLineBreak},
    {"tabSizeEight", kExtTabSizeEight},
    {"footnotes", kExtFootnotes},
    {"noEmptyLineBeforeBlock", kExtNoEmptyLineBeforeBlock},
    {"headerIds", kExtHeaderIds},
    {"titleblock", kExtTitleblock},
    {"autoHeaderIds", kExtAutoHeaderIds},
    {"definitionLists", kExtDefinitionLists},
}};

// The text the parser reads: invalid UTF-8 and NUL as U+FFFD, line ends as
// "\n". Valid text without carriage returns is used as it is.
std::string_view cleanInput(std::string_view in, std::string& buf) {
  // First pass looks for the first byte that needs a change, so clean input costs no copy and buf
  // stays empty.
  size_t i = 0;
  while (i < in.size()) {
    i = utf8::plainAsciiEnd<'\r', '\0'>(in, i);
    if (i == in.size()) break;
    auto c = static_cast<unsigned char>(in[i]);
    if (c == '\r' || c == 0) break;
    char32_t cp;
    size_t n = utf8::decodeRune(in, i, cp);
    // A length of 1 marks a bad byte. A real U+FFFD in the input takes three bytes and passes as
    // valid text.
    if (cp == utf8::kRuneError && n == 1) break;
    i += n;
  }
  // The result views either the input or buf, so both must outlive it.
  if (i == in.size()) return in;
  buf.reserve(in.size() + 16);
  buf.append(in.substr(0, i));
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c == '\r') {
      buf += '\n';
      // "\r\n" counts as one line end and a lone "\r" as another: "a\r\n\rb" becomes "a\n\nb".
      i += (i + 1 < in.size() && in[i + 1] == '\n') ? 2 : 1;
    } else if (c == 0) {
      utf8::appendRune(buf, utf8::kRuneError);
      ++i;
    } else if (c < 0x80) {
      buf += static_cast<char>(c);
      ++i;
    } else {
      char32_t cp;
      size_t n = utf8::decodeRune(in, i, cp);
      if (cp == utf8::kRuneError && n == 1) {
        utf8::appendRune(buf, utf8::kRuneError);
      } else {
        buf.append(in.substr(i, n));
      }
      i += n;
    }
  }
  return buf;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct TitleBlock {
  const DialectFeatures& dialect;
  // Consumes the leading "%" lines. The standard form joins them into the
  // title; the key-value form takes the value of a "title" key.
  bool take(std::string_view& body, std::string& title) {
    if (body.empty() || body[0] != '%') return false;
    size_t pos = 0;
    std::vector<std::string_view> lines;
    while (pos < body.size() && body[pos] == '%') {
      size_t end = body.find('\n', pos);
      if (end == std::string_view::npos) end = body.size();
      std::string_view line = body.substr(pos + 1, end - pos - 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      lines.push_back(line);
      // The last line may lack a newline; pos then stops at the end of body.
      pos = end < body.size() ? end + 1 : end;
    }
    if (dialect.keyValueTitleBlock) {
      // Only a block of "key = value" lines is a title block; other "%"
      // lines are ordinary text and must not vanish.
      for (std::string_view line : lines) {
        if (line.find('=') == std::string_view::npos) return false;
      }
      // From here the lines are gone from body even if the result is false, as for a block with no
      // "title" key.
      body.remove_prefix(pos);
      for (std::string_view line : lines) {
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        if (key != "title") continue;
        // The size test keeps a lone quote from counting as both ends. The line "% title = "My
        // doc"" gives My doc.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
          value = value.substr(1, value.size() - 2);
        }
        title = value;
        return !title.empty();
      }
      return false;
    }
    body.remove_prefix(pos);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) title += '\n';
      title += trim(lines[i]);
    }
    return true;
  }
};

// Each thread renders into one document it keeps, so that the room of its containers is made
// once rather than for every text. A render that starts while the kept one is in use (a code
// block's highlighter rendering Markdown) gets a document of its own.
class KeptDoc {
 public:
  // Reads busy before the body sets it. own_ has to be declared ahead of doc_, since emplace()
  // needs it already constructed.
  KeptDoc() : doc_(kept_.busy ? own_.emplace() : kept_.doc), mine_(!kept_.busy) {
    kept_.busy = true;
    doc_.reset();
  }
  ~KeptDoc() {
    // A nested render leaves busy set, because the outer one still holds the kept document.
    if (!mine_) return;
    kept_.busy = false;
    // A very long text's room is given back rather than kept for the thread's life.
    if (doc_.nodes.capacity() > kKeepNodes) doc_ = tree::Doc();
  }
  KeptDoc(const KeptDoc&) = delete;
  KeptDoc& operator=(const KeptDoc&) = delete;
  tree::Doc& doc() { return doc_; }

 private:
  // Counted in nodes of capacity. With the reserve made in render(), an input of 64528 bytes asks
  // for 64 + 4033 = 4097 and so passes the limit.
  static constexpr size_t kKeepNodes = 4096;
  struct Kept {
    tree::Doc doc;
    bool busy = false;
  };
  static thread_local Kept kept_;
  std::optional<tree::Doc> own_;
  tree::Doc& doc_;
  bool mine_;
};

thread_local KeptDoc::Kept KeptDoc::kept_;

void render(std::string& out, std::string_view input, const Options& options,
            const DialectFeatures& dialect) {
  KeptDoc kept;
  tree::Doc& doc = kept.doc();
  doc.opt = &options;
  doc.dialect = &dialect;
  doc.ext = options.extensions;
  doc.nodes.reserve(64 + input.size() / 16);
  // Holds the cleaned text that nodes point into, so it stays in scope through WriteHtml.
  std::string clean;
  std::string_view body = cleanInput(input, clean);
  // Must be the first node added: the title is attached to index 0.
  doc.add(tree::Kind::kDocument);
  if ((options.extensions & kExtTitleblock) || dialect.keyValueTitleBlock) {
    // The title is built in a buffer owned by the document, as the node keeps only a view of it.
    std::string& title = doc.buffer();
    if (TitleBlock{dialect}.take(body, title)) {
      doc.at(doc.addChild(0, tree::Kind::kTitle)).text = title;
    }
  }
  tree::ParseBlocks(doc, body);
  // Needs the finished block pass, since it walks the existing nodes and looks up the collected
  // link references and footnotes.
  tree::ParseInlines(doc);
  tree::AssignHeaderIds(doc);
  tree::WriteHtml(doc, out);
}

}  // namespace

std::span<const ExtensionName> ExtensionNames() { return kExtensionNames; }

// Names match exactly, case included; an unknown one gives nullopt, not a zero bit.
std::optional<uint32_t> ExtensionBit(std::string_view name) {
  for (const auto& e : kExtensionNames) {
    if (e.name == name) return e.bit;
  }
  return std::nullopt;
}

// Keeps letters and numbers in lower case and turns each run of other characters between them into
// one dash: "Hello, World!" gives "hello-world". Text with neither gives an empty string.
std::string SanitizedAnchorName(std::string_view text) {
  std::string out;
  bool dash = false;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(p, left, &cp);
    // A bad byte is skipped alone and acts as a separator; without the forced length of 1 the loop
    // would not advance.
    if (len <= 0) {
      len = 1;
      cp = -1;
    }
    p += len;
    left -= len;
    bool keep = false;
    if (cp >= 0) {
      auto cat = utf8proc_category(cp);
      // Relies on the order of the library's category values. Combining marks lie between the two
      // ranges, so they separate: "e" plus a combining accent plus "s" gives "e-s".
      keep = (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
             (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
    }
    if (!keep) {
      dash = true;
      continue;
    }
    // The dash is written only once a kept character follows, so none leads or trails.
    if (dash && !out.empty()) out += '-';
    dash = false;
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

void RenderDialect(std::string& out, std::string_view text, const Options& options,
                   const DialectFeatures& dialect) {
  render(out, text, options, dialect);
}

void RenderTo(std::string& out, std::string_view text, const Options& options) {
  // Static because the thread's kept document still holds a pointer to the dialect after the call
  // returns.
  static const DialectFeatures kStandard{};
  RenderDialect(out, text, options, kStandard);
}

std::string Render(std::string_view text, const Options& options) {
  std::string out;
  // A guess at the room for added tags: 1000 bytes of text reserve 1314.
  out.reserve(text.size() + text.size() / 4 + 64);
  RenderTo(out, text, options);
  return out;
}

}  // namespace vorn::markdown
