// The document tree shared by the block parser, the inline parser, the tree
// passes and the HTML writer. Nodes live in one arena (a vector, linked by
// indices); their texts are views into the source or into buffers the
// document owns, so no node allocates on its own.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/engine.h"
#include "markdown/markdown.h"

namespace vorn::markdown::tree {

enum class Kind : uint8_t {
  // blocks
  kDocument,
  kParagraph,  // Node::flag kTight: written without <p>
  kHeading,    // level; text: source of the heading's inlines; id: index into Doc::ids
  kQuote,
  kList,  // flag kOrdered
  kItem,
  kCodeBlock,  // text: code; info: fence info string
  kHtmlBlock,  // text
  kRule,
  kTable,
  kTableRow,     // flag kHeader
  kTableCell,    // num: alignment (1 left, 2 right, 3 center)
  kFootnoteDef,  // num: footnote number (0 while unreferenced); info: label
  kDefList,      // flag kLoose: a definition was loose, and so are the ones after it
  kTerm,
  kDefinition,
  kTitle,  // text: the title block's text
  // inlines
  kText,  // text; flag kRaw: escaped character, no typographic pass
  kCode,  // text
  kHtml,  // text, written as is
  kEmph,
  kStrong,
  kDel,
  kLink,   // text: address; info: title
  kImage,  // text: address; info: title; alt: raw source text
  kSoftBreak,
  kHardBreak,
  kFootnoteRef,  // num: footnote number
  kCrossRef,     // text: the header id referred to
};

enum Flag : uint8_t {
  kTight = 1,
  kOrdered = 2,
  kHeader = 4,
  kRaw = 8,
  kAutolink = 16,  // a link found in bare text
  kLoose = 32,
};

constexpr int32_t kNone = -1;

struct Node {
  Kind kind = Kind::kText;
  uint8_t flags = 0;
  uint8_t level = 0;
  int32_t first = kNone;  // first child
  int32_t last = kNone;   // last child
  int32_t next = kNone;   // next sibling
  int32_t num = 0;
  std::string_view text;
  std::string_view info;
  std::string_view alt;
};

struct LinkRef {
  std::string label;  // lower-cased
  std::string_view url;
  std::string_view title;
};

struct Footnote {
  std::string label;  // lower-cased, for lookup
  int32_t node;       // the kFootnoteDef
};

struct Doc {
  const Options* opt = nullptr;
  const DialectFeatures* dialect = nullptr;
  uint32_t ext = 0;
  std::vector<Node> nodes;
  std::deque<std::string> buffers;  // texts made by the parser (a deque keeps them in place)
  std::vector<LinkRef> refs;
  std::vector<Footnote> footnotes;
  std::vector<int32_t> noteOrder;  // kFootnoteDef nodes in order of first reference
  std::vector<int32_t> headings;   // kHeading nodes in document order
  std::vector<std::string> ids;    // header ids (without prefix and suffix)
  std::vector<std::pair<std::string, std::string>> headerTexts;  // id, plain text

  int32_t add(Kind k) {
    Node& n = nodes.emplace_back();
    n.kind = k;
    return static_cast<int32_t>(nodes.size() - 1);
  }
  int32_t addChild(int32_t parent, Kind k) {
    int32_t n = add(k);
    append(parent, n);
    return n;
  }
  void append(int32_t parent, int32_t child) {
    Node& p = nodes[static_cast<size_t>(parent)];
    if (p.last == kNone) {
      p.first = child;
    } else {
      nodes[static_cast<size_t>(p.last)].next = child;
    }
    p.last = child;
  }
  Node& at(int32_t i) { return nodes[static_cast<size_t>(i)]; }
  const Node& at(int32_t i) const { return nodes[static_cast<size_t>(i)]; }
  std::string& buffer() { return buffers.emplace_back(); }

  // Scratch room of the inline parser (kept here so that a reused Doc keeps its capacity).
  std::vector<std::pair<int32_t, int32_t>> bracketPairs;  // ("[", "]") positions
  std::vector<int32_t> bracketStack;
  std::vector<std::pair<size_t, size_t>> deciderWalk;

  // Empties the document for the next text, keeping the room its containers have.
  void reset() {
    opt = nullptr;
    dialect = nullptr;
    ext = 0;
    nodes.clear();
    buffers.clear();
    refs.clear();
    footnotes.clear();
    noteOrder.clear();
    headings.clear();
    ids.clear();
    headerTexts.clear();
    bracketPairs.clear();
    bracketStack.clear();
    deciderWalk.clear();
  }
};

// Nesting limit of block containers and of emphasis; deeper text is written
// as it stands.
inline constexpr int kMaxDepth = 32;

// Block structure of the text under the document node (node 0). Inline
// texts are left in the blocks for ParseInlines; footnote definitions are
// kept out of the tree (Doc::footnotes) and written after it.
void ParseBlocks(Doc& doc, std::string_view text);

// Inlines of every block the block parser left text in.
void ParseInlines(Doc& doc);

// Header ids (and, for cross references, the header texts).
void AssignHeaderIds(Doc& doc);

// A link or footnote label for lookup: lower-cased, white space runs as one
// space.
std::string NormalLabel(std::string_view s);

// Appends the plain text of a subtree (texts and code).
void PlainText(const Doc& doc, int32_t node, std::string& out);

// HTML of the document; with kHtmlToc the contents come first.
void WriteHtml(const Doc& doc, std::string& out);

// ASCII helpers.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAlnum(char c) { return IsDigit(c) || IsAlpha(c); }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace vorn::markdown::tree
