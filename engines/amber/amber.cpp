/*
 * Turns indentation-based markup into Go template text in two passes. Parsing splits a file into
 * lines and builds a tree of nodes, reads imported and extended files through the caller's reader,
 * and stores mixins in a table. When a file extends another, its top-level blocks are merged into
 * the parent's tree, and that tree becomes the result. The emitter then walks the finished tree
 * and expands mixin calls from the table, so parseFile() or parseData() has to succeed before
 * compile(). Both passes share the Impl state and use errorAt() to put file and line into their
 * messages.
 */
#include "amber/amber.h"

#include <algorithm>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "amber/expr.h"
#include "markup/markup.h"
#include "slashpath/slashpath.h"

namespace vorn::amber {
namespace {

constexpr int kMaxDepth = 256;         // element nesting
constexpr int kMaxFileDepth = 32;      // extends and imports inside each other
// A file imported twice is parsed and counted twice, so this total also stops imports that
// multiply: two imports per file over 20 levels would already mean about a million files.
constexpr size_t kMaxLines = 1000000;  // lines parsed by one compiler, imports included
constexpr size_t kMaxMixinDepth = 64;  // mixin calls inside mixin calls
constexpr int kMaxEmitDepth = 2048;    // nodes inside nodes, across files

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The dash is accepted in tags, classes, blocks and mixin names, but not in variables, which
// readVariable() scans by its own rule.
bool isNameChar(char c) { return isAlpha(c) || isDigit(c) || c == '_' || c == '-'; }

using markup::splitWord;
using markup::trimLeft;

std::string_view trim(std::string_view s) {
  s = trimLeft(s);
  while (!s.empty() && markup::isBlank(s.back())) s.remove_suffix(1);
  return s;
}

using markup::Line;
using Doc = markup::Lines;
using markup::splitLines;

std::string doctypeFor(std::string_view kind) {
  return markup::doctype(kind.empty() ? std::string_view("html") : kind);
}

using markup::isVoidElement;

// Added line breaks or indentation can change the content of these elements, so pretty printing is
// switched off for everything inside them.
bool keepsWhitespace(std::string_view tag) {
  return tag == "pre" || tag == "textarea" || tag == "script" || tag == "style";
}

// Literal text as template text the engine reads back unchanged: "{{" and a
// "{" that could meet a following action are written as string actions.
void appendLiteral(std::string_view s, bool inAttribute, std::string& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // "a{{b" comes out as a{{"{{"}}b: the engine prints the quoted braces back as text. The extra
    // step of i consumes the second brace, so it is not looked at again.
    if (c == '{' && i + 1 < s.size() && s[i + 1] == '{') {
      out += "{{\"{{\"}}";
      ++i;
    } else if (c == '{' && i + 1 == s.size()) {
      // A last "{" may be followed directly by an action. Text "{" before {{.X}} would give
      // "{{{.X}}", where the engine would open the action one brace too early.
      out += "{{\"{\"}}";
    } else if (c == '"' && inAttribute) {
      // Attribute values are written between double quotes, so a plain quote would end the value.
      out += "&#34;";
    } else {
      out += c;
    }
  }
}

// One node serves all kinds, and the kind decides what head holds and whether tag, args or
// elseBranch are used. Strings are copied into the node because the lines they come from are gone
// once the file has been parsed. Pieces in head are finished template text, so the emitter copies
// them without escaping.
struct Node {
  enum class Kind {
    kGroup,
    kElement,
    kText,
    kComment,
    kDoctype,
    kIf,
    kEach,
    kAssign,
    kBlock,
    kMixinCall
  };
  // Matters for top-level blocks of a file that extends another, where it tells how the parent's
  // block is changed. The emitter does not look at it and writes a block as its children.
  enum class BlockMode { kReplace, kAppend, kPrepend };

  Kind kind = Kind::kGroup;
  // Points into Impl::paths, so a node moved into another file's tree still reports errors under
  // the file it was written in.
  const std::string* file = nullptr;
  int line = 0;
  std::string tag;         // element tag; block, mixin name
  std::string head;        // element: the open tag; text, comment, doctype: the output;
                           // if: the condition; each: the range header; assign: the action
  std::string inlineText;  // element: text after the tag (template text)
  bool textBlock = false;  // element: its lines are text
  bool keepsElse = false;  // if and each accept an else
  BlockMode mode = BlockMode::kReplace;
  std::vector<std::string> args;  // mixin call: compiled arguments
  std::vector<std::unique_ptr<Node>> children;
  std::unique_ptr<Node> elseBranch;  // an if (else if) or a group (else)
};
using NodePtr = std::unique_ptr<Node>;

struct Mixin {
  std::vector<std::string> params;  // with "$"
  NodePtr body;
};

}  // namespace

struct Compiler::Impl {
  Options options;
  // A deque, because push_back leaves references to existing elements valid. With a vector, growth
  // would leave the file pointers in nodes and contexts dangling.
  std::deque<std::string> paths;  // every file parsed; nodes point at these
  // Shared by all files of one compiler and looked up only while emitting, so a call may stand
  // before its definition or in another file.
  std::map<std::string, Mixin> mixins;
  NodePtr root;
  std::vector<std::string> fileStack;  // files being parsed, for cycles
  size_t linesParsed = 0;

  // Gives "PATH:LINE: message" with the kSyntax identity. A null or empty file name is shown as
  // "(unnamed)".
  base::Error errorAt(const std::string* file, int line, std::string_view msg) const {
    std::string m = file == nullptr || file->empty() ? std::string("(unnamed)") : *file;
    m += ':';
    m += std::to_string(line);
    m += ": ";
    m += msg;
    return base::Error(std::move(m), kSyntax);
  }

  // ---- files ----
  std::string resolvePath(const std::string& from, std::string_view target) const;
  // `depth` is the nesting the file's lines start at: an import continues
  // the nesting of the line that names it.
  base::Result<NodePtr> loadFile(const std::string* from, int line, const std::string& path,
                                 bool allowExtends, int depth);
  base::Result<NodePtr> parseFileText(const std::string* path, std::string_view text,
                                      bool allowExtends, int depth);

  // ---- lines ----
  struct Ctx {
    const std::string* file;
    const Doc* doc;
  };
  // Parses the lines from begin up to, but not including, end as siblings and appends their nodes
  // to into. For line i, doc->end[i] is the index just past its nested lines, so the children of i
  // are i + 1 to end[i].
  base::Status parseRange(const Ctx& c, size_t begin, size_t end, int depth,
                          std::vector<NodePtr>& into);
  base::Status parseLine(const Ctx& c, size_t i, std::string_view t, int depth,
                         std::vector<NodePtr>& into);
  base::Status parseElement(const Ctx& c, size_t i, std::string_view t, int depth,
                            std::vector<NodePtr>& into);
  base::Result<std::string> interpolate(const Ctx& c, const Line& line, std::string_view s,
                                        bool inAttribute) const;
  base::Result<std::string> compileExpr(const Ctx& c, const Line& line, std::string_view s,
                                        bool nested) const;

  // ---- inheritance ----
  static Node* findBlock(Node& n, const std::string& name);
};

namespace {

// ---- emitting ----
class Emitter {
 public:
  Emitter(const Compiler::Impl& impl, bool pretty, size_t maxOutput)
      : impl_(impl), pretty_(pretty), maxOutput_(maxOutput) {}

  // Entry point for each node, the recursive ones included, so the output and depth limits are
  // tested throughout the walk. The depth is counted down again on errors too, since the status is
  // held until after the decrement.
  base::Status emit(const Node& n, int indent, bool keepSpace) {
    if (out.size() > maxOutput_) return impl_.errorAt(n.file, n.line, "template text too large");
    // Imports, blocks and mixins stack the nesting of several files.
    if (depth_ >= kMaxEmitDepth) return impl_.errorAt(n.file, n.line, "nesting too deep");
    ++depth_;
    base::Status st = emitNode(n, indent, keepSpace);
    --depth_;
    return st;
  }

  std::string out;

 private:
  base::Status emitNode(const Node& n, int indent, bool keepSpace) {
    switch (n.kind) {
      case Node::Kind::kGroup:
      case Node::Kind::kBlock:
        return emitChildren(n, indent, keepSpace);
      case Node::Kind::kText:
        // Two text lines in a row are separated by a line break, so "| a" and "| b" give "a", a
        // newline and "b". Tags and control actions clear the flag, and no break is added after
        // them.
        if (lastWasText_) out += '\n';
        out += n.head;
        lastWasText_ = true;
        return emitChildren(n, indent, keepSpace);
      case Node::Kind::kComment:
      case Node::Kind::kDoctype:
        newline(indent, keepSpace);
        out += n.head;
        lastWasText_ = false;
        return base::OkStatus();
      case Node::Kind::kAssign:
        out += n.head;
        return base::OkStatus();
      case Node::Kind::kIf:
      case Node::Kind::kEach: {
        out += n.kind == Node::Kind::kIf ? "{{if " : "{{range ";
        out += n.head;
        out += "}}";
        lastWasText_ = false;
        VORN_RETURN_IF_ERROR(emitChildren(n, indent, keepSpace));
        const Node* e = n.elseBranch.get();
        // Writes a chain of else branches in a loop. An if node becomes "else if", a group becomes
        // the plain else, and the single {{end}} after the loop closes the whole chain, because
        // "else if" opens no block of its own.
        while (e != nullptr) {
          if (e->kind == Node::Kind::kIf) {
            out += "{{else if ";
            out += e->head;
            out += "}}";
          } else {
            out += "{{else}}";
          }
          lastWasText_ = false;
          VORN_RETURN_IF_ERROR(emitChildren(*e, indent, keepSpace));
          e = e->elseBranch.get();
        }
        out += "{{end}}";
        lastWasText_ = false;
        return base::OkStatus();
      }
      case Node::Kind::kElement:
        return emitElement(n, indent, keepSpace);
      case Node::Kind::kMixinCall:
        return emitMixinCall(n, indent, keepSpace);
    }
    return base::OkStatus();
  }

  // Starts a new indented line in pretty mode. Nothing is written while the output is empty, so
  // the text does not begin with a blank line, nor where whitespace has to be kept.
  void newline(int indent, bool keepSpace) {
    if (!pretty_ || keepSpace || out.empty()) return;
    out += '\n';
    out.append(static_cast<size_t>(indent) * 2, ' ');
  }

  base::Status emitChildren(const Node& n, int indent, bool keepSpace) {
    for (const NodePtr& c : n.children) VORN_RETURN_IF_ERROR(emit(*c, indent, keepSpace));
    return base::OkStatus();
  }

  base::Status emitElement(const Node& n, int indent, bool keepSpace) {
    newline(indent, keepSpace);
    ++elements_;
    lastWasText_ = false;
    out += n.head;
    out += n.inlineText;
    bool inner = keepSpace || keepsWhitespace(n.tag);
    // Taken after this element has counted itself, so a difference later means that an element was
    // written inside it. Only then does the end tag get its own line: a list item with plain text
    // stays on one line, while a list with items closes below them.
    size_t before = elements_;
    VORN_RETURN_IF_ERROR(emitChildren(n, indent + 1, inner));
    if (elements_ != before) newline(indent, inner);
    lastWasText_ = false;
    if (!isVoidElement(n.tag)) {
      out += "</";
      out += n.tag;
      out += '>';
    }
    return base::OkStatus();
  }

  // Expands the mixin's body in place, once per call, instead of defining a named template. The
  // number of arguments must match the parameters exactly. The calling_ list holds the mixins open
  // at this point and serves both the depth limit and the check for recursion.
  base::Status emitMixinCall(const Node& n, int indent, bool keepSpace) {
    auto it = impl_.mixins.find(n.tag);
    if (it == impl_.mixins.end()) {
      return impl_.errorAt(n.file, n.line, "unknown mixin '" + n.tag + "'");
    }
    const Mixin& m = it->second;
    if (m.params.size() != n.args.size()) {
      return impl_.errorAt(n.file, n.line,
                           "mixin '" + n.tag + "' takes " + std::to_string(m.params.size()) +
                               " arguments, not " + std::to_string(n.args.size()));
    }
    if (calling_.size() >= kMaxMixinDepth) {
      return impl_.errorAt(n.file, n.line, "mixins nested too deeply");
    }
    // Since calls are expanded in place, a recursive mixin would never come to an end, whatever
    // condition stands around the inner call. Indirect recursion is found as well, as the whole
    // list is searched.
    if (std::find(calling_.begin(), calling_.end(), n.tag) != calling_.end()) {
      return impl_.errorAt(n.file, n.line, "mixin '" + n.tag + "' calls itself");
    }
    calling_.push_back(n.tag);
    // The parameters live in a scope of their own. Arguments are evaluated
    // before any parameter is bound, since they may name the caller's variables
    // of the same names.
    if (!m.params.empty()) out += "{{if true}}";
    // For parameters $a, $b called with ($b, $a), the text first sets $amberArg1_0 to $b and
    // $amberArg1_1 to $a, then $a and $b from those. Binding directly would make $b read the new
    // $a. A single parameter has no such order problem and is bound at once. The number after
    // amberArg is the call depth, 1 for the outermost call.
    bool viaTemps = m.params.size() > 1;
    std::string prefix = "$amberArg" + std::to_string(calling_.size()) + "_";
    for (size_t k = 0; viaTemps && k < m.params.size(); ++k) {
      out += "{{" + prefix + std::to_string(k) + " := " + n.args[k] + "}}";
    }
    for (size_t k = 0; k < m.params.size(); ++k) {
      out += "{{" + m.params[k] + " := ";
      out += viaTemps ? prefix + std::to_string(k) : n.args[k];
      out += "}}";
    }
    base::Status st = emit(*m.body, indent, keepSpace);
    if (!m.params.empty()) out += "{{end}}";
    calling_.pop_back();
    return st;
  }

  const Compiler::Impl& impl_;
  bool pretty_;
  size_t maxOutput_;
  int depth_ = 0;
  size_t elements_ = 0;
  bool lastWasText_ = false;
  std::vector<std::string> calling_;  // mixins being expanded
};

}  // namespace

// A target starting with "/" stands by itself, and others are relative to the directory of the
// naming file. From "pages/home.amber", "../base" becomes "pages/../base", then "base", then
// "base.amber". The extension is added when the last path element has no dot, so "v1.2/nav" gets
// one and "nav.html" does not.
std::string Compiler::Impl::resolvePath(const std::string& from, std::string_view target) const {
  std::string path;
  if (!target.empty() && target[0] == '/') {
    path = target;
  } else {
    size_t slash = from.rfind('/');
    if (slash != std::string::npos) path = from.substr(0, slash + 1);
    path += target;
  }
  path = slashpath::Clean(path);
  size_t base = path.rfind('/');
  base = base == std::string::npos ? 0 : base + 1;
  if (path.find('.', base) == std::string::npos) path += ".amber";
  return path;
}

base::Result<NodePtr> Compiler::Impl::loadFile(const std::string* from, int line,
                                               const std::string& path, bool allowExtends,
                                               int depth) {
  // Only files still being parsed are on the stack, so importing the same file twice side by side
  // is allowed, while a file that reaches itself through imports or extends is refused.
  if (std::find(fileStack.begin(), fileStack.end(), path) != fileStack.end()) {
    return errorAt(from, line, "'" + path + "' is already being read (a cycle)");
  }
  if (fileStack.size() >= static_cast<size_t>(kMaxFileDepth)) {
    return errorAt(from, line, "files nested too deeply");
  }
  if (!options.readFile) return errorAt(from, line, "cannot read '" + path + "': no file reader");
  auto text = options.readFile(path);
  if (!text.ok())
    return errorAt(from, line, "cannot read '" + path + "': " + text.error().message());
  paths.push_back(path);
  return parseFileText(&paths.back(), *text, allowExtends, depth);
}

// Parses one file and returns its tree, or the merged tree of its parent when it extends one. The
// path must point into Impl::paths, because nodes keep the pointer. The text only has to last for
// the call.
base::Result<NodePtr> Compiler::Impl::parseFileText(const std::string* path, std::string_view text,
                                                    bool allowExtends, int depth) {
  Doc doc = splitLines(text);
  linesParsed += doc.lines.size();
  if (linesParsed > kMaxLines) return errorAt(path, 1, "too many lines");
  Ctx c{path, &doc};
  fileStack.push_back(*path);
  // Takes the file off the stack on every return, including the early ones for errors. It also
  // keeps the file there while its parent is loaded, which lets loadFile() see a cycle of extends.
  struct Pop {
    std::vector<std::string>& s;
    ~Pop() { s.pop_back(); }
  } pop{fileStack};

  // extends: the first line that is not blank or a comment.
  size_t first = 0;
  while (first < doc.lines.size()) {
    std::string_view t = doc.lines[first].text;
    if (t.empty()) {
      ++first;
    } else if (t.substr(0, 2) == "//") {
      // Jumps over the comment together with the lines nested under it.
      first = doc.end[first];
    } else {
      break;
    }
  }
  std::string parent;
  auto root = std::make_unique<Node>();
  root->file = path;
  root->line = 1;
  if (first < doc.lines.size() && splitWord(doc.lines[first].text).first == "extends") {
    const Line& ext = doc.lines[first];
    if (!allowExtends) return errorAt(path, ext.number, "an imported file cannot extend");
    std::string_view target = splitWord(ext.text).second;
    if (target.empty()) return errorAt(path, ext.number, "extends needs a file");
    for (size_t j = first + 1; j < doc.end[first]; ++j) {
      if (!doc.lines[j].text.empty()) {
        return errorAt(path, doc.lines[j].number, "lines under extends belong to no element");
      }
    }
    parent = resolvePath(*path, target);
    // The lines before extends can only be blanks and comments, and those after it start at first
    // + 1, because the check above has made sure that nothing is nested under it.
    VORN_RETURN_IF_ERROR(parseRange(c, 0, first, depth, root->children));
    VORN_RETURN_IF_ERROR(parseRange(c, first + 1, doc.lines.size(), depth, root->children));
  } else {
    VORN_RETURN_IF_ERROR(parseRange(c, 0, doc.lines.size(), depth, root->children));
  }
  if (parent.empty()) return root;

  // The parent is loaded after this file's own lines, starts again at depth 0 and may itself
  // extend a file. With a chain of three, the middle file is already merged into the top one when
  // it comes back, so this file changes the combined result.
  VORN_ASSIGN_OR_RETURN(NodePtr base, loadFile(path, doc.lines[first].number, parent, true, 0));
  // The blocks at the top level of this file fill, extend or replace the
  // parent's blocks of the same names; everything else at the top level of an
  // extending file is ignored (mixins were registered while parsing).
  for (NodePtr& n : root->children) {
    if (n->kind != Node::Kind::kBlock) continue;
    Node* target = findBlock(*base, n->tag);
    // A block the parent does not have is dropped, since there is no place to put it.
    if (target == nullptr) continue;
    switch (n->mode) {
      case Node::BlockMode::kReplace:
        // Blocks nested in the new content move along with it, so a file further down the chain
        // can still find and change them.
        target->children = std::move(n->children);
        break;
      case Node::BlockMode::kAppend:
        for (NodePtr& k : n->children) target->children.push_back(std::move(k));
        break;
      case Node::BlockMode::kPrepend: {
        // The new children go first and the parent's follow in their old order.
        std::vector<NodePtr> merged = std::move(n->children);
        for (NodePtr& k : target->children) merged.push_back(std::move(k));
        target->children = std::move(merged);
        break;
      }
    }
  }
  return base;
}

// Returns the first block of that name in source order, or null. Children are pushed last and in
// reverse, so they are popped first to last, before the else branch. Mixin bodies are not
// searched, as they live in the table and not in the tree.
Node* Compiler::Impl::findBlock(Node& n, const std::string& name) {
  // Iterative, so a deep tree cannot exhaust the stack.
  std::vector<Node*> work{&n};
  while (!work.empty()) {
    Node* cur = work.back();
    work.pop_back();
    if (cur->kind == Node::Kind::kBlock && cur->tag == name) return cur;
    if (cur->elseBranch) work.push_back(cur->elseBranch.get());
    for (auto it = cur->children.rbegin(); it != cur->children.rend(); ++it)
      work.push_back(it->get());
  }
  return nullptr;
}

// Requires the whole of s to be one expression; the error quotes at most ten characters of what is
// left over. The nested form is for a result that becomes an argument of another function, as with
// "not".
base::Result<std::string> Compiler::Impl::compileExpr(const Ctx& c, const Line& line,
                                                      std::string_view s, bool nested) const {
  size_t pos = 0;
  std::string err;
  ExprPtr e = parseExpr(s, pos, err);
  if (!e) return errorAt(c.file, line.number, err);
  if (pos < s.size()) {
    std::string msg = "unexpected '";
    msg += s.substr(pos, std::min<size_t>(s.size() - pos, 10));
    msg += "' after expression";
    return errorAt(c.file, line.number, msg);
  }
  std::string out;
  printExpr(*e, nested, out);
  return out;
}

// Text with #{expr} (escaped by the engine) and !{expr} (inserted as HTML)
// interpolations; "\#{" and "\!{" stand for themselves.
base::Result<std::string> Compiler::Impl::interpolate(const Ctx& c, const Line& line,
                                                      std::string_view s, bool inAttribute) const {
  std::string out;
  size_t lit = 0;
  size_t i = 0;
  while (i < s.size()) {
    char ch = s[i];
    if (ch == '\\' && i + 2 < s.size() && (s[i + 1] == '#' || s[i + 1] == '!') && s[i + 2] == '{') {
      appendLiteral(s.substr(lit, i - lit), inAttribute, out);
      // Starts the next literal after the backslash, which drops it, and the step of 3 passes over
      // "#{" so that it is not read as an interpolation. For "a\#{b}", i is 1: "a" is written, lit
      // becomes 2, i becomes 4, and the end adds "#{b}".
      lit = i + 1;
      i += 3;
      continue;
    }
    if ((ch == '#' || ch == '!') && i + 1 < s.size() && s[i + 1] == '{') {
      appendLiteral(s.substr(lit, i - lit), inAttribute, out);
      size_t pos = i + 2;
      std::string err;
      ExprPtr e = parseExpr(s, pos, err);
      if (!e) return errorAt(c.file, line.number, err);
      if (pos >= s.size() || s[pos] != '}') {
        return errorAt(c.file, line.number, "expected '}' to close the interpolation");
      }
      if (ch == '#') {
        out += "{{";
        printExpr(*e, false, out);
        out += "}}";
      } else {
        // print turns the value into a string, and safeHTML marks that string as HTML so the
        // engine does not escape it. The expression is an argument of print here, hence the nested
        // form.
        out += "{{print ";
        printExpr(*e, true, out);
        out += " | safeHTML}}";
      }
      i = pos + 1;
      lit = i;
      continue;
    }
    ++i;
  }
  appendLiteral(s.substr(lit), inAttribute, out);
  return out;
}

// Nested lines are not visited by this loop: parseLine() handles a line with its children, and the
// index then jumps to the end of that block. An empty range is accepted at any depth, so a
// childless element at the deepest level is no error.
base::Status Compiler::Impl::parseRange(const Ctx& c, size_t begin, size_t end, int depth,
                                        std::vector<NodePtr>& into) {
  if (depth > kMaxDepth && begin < end) {
    return errorAt(c.file, c.doc->lines[begin].number, "nesting too deep");
  }
  size_t i = begin;
  while (i < end) {
    const Line& line = c.doc->lines[i];
    if (line.text.empty()) {
      ++i;
      continue;
    }
    VORN_RETURN_IF_ERROR(parseLine(c, i, line.text, depth, into));
    i = c.doc->end[i];
  }
  return base::OkStatus();
}

namespace {

// Reads "$" and a name that starts with a letter or underscore. The name is returned with its "$",
// and on failure neither pos nor name is changed, so a caller can try something else.
bool readVariable(std::string_view s, size_t& pos, std::string& name) {
  if (pos >= s.size() || s[pos] != '$') return false;
  size_t q = pos + 1;
  if (q >= s.size() || !(isAlpha(s[q]) || s[q] == '_')) return false;
  while (q < s.size() && (isAlpha(s[q]) || isDigit(s[q]) || s[q] == '_')) ++q;
  name = s.substr(pos, q - pos);
  pos = q;
  return true;
}

void skipBlanks(std::string_view s, size_t& pos) {
  while (pos < s.size() && markup::isBlank(s[pos])) ++pos;
}

}  // namespace

// Handles one line by its leading characters or first word and falls back to parseElement(). The
// text t is passed separately from the line because "li: a" calls this again with the rest of the
// same line; i then still supplies the line number and the children. t must not be empty, since
// its first character is read without a check.
base::Status Compiler::Impl::parseLine(const Ctx& c, size_t i, std::string_view t, int depth,
                                       std::vector<NodePtr>& into) {
  const Line& line = c.doc->lines[i];
  size_t childEnd = c.doc->end[i];
  auto node = [&](Node::Kind kind) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->file = c.file;
    n->line = line.number;
    return n;
  };
  auto children = [&](Node& n) { return parseRange(c, i + 1, childEnd, depth + 1, n.children); };

  // Has to come before the test for "//". No node is added, so such a comment between an if and
  // its else does not separate them.
  if (t.substr(0, 3) == "//-") return base::OkStatus();
  // The comment text and the lines below it are written literally: interpolations in them are not
  // evaluated, and braces are protected from the engine.
  if (t.substr(0, 2) == "//") {
    auto n = node(Node::Kind::kComment);
    std::string_view text = trim(t.substr(2));
    std::string block = markup::rawBlock(*c.doc, i + 1, childEnd);
    n->head = "<!--";
    if (!text.empty()) {
      n->head += ' ';
      appendLiteral(text, false, n->head);
    }
    if (!block.empty()) {
      n->head += '\n';
      appendLiteral(block, false, n->head);
      n->head += "\n-->";
    } else {
      n->head += " -->";
    }
    into.push_back(std::move(n));
    return base::OkStatus();
  }
  // Lines starting with "#{" must be caught here, because parseElement() would take the "#" for
  // the start of an id.
  if (t[0] == '|' || t[0] == '<' || t.substr(0, 2) == "#{" || t.substr(0, 2) == "!{") {
    std::string_view text = t;
    if (t[0] == '|') {
      text = t.substr(1);
      // Removes one blank after the bar; further blanks belong to the text.
      if (!text.empty() && text[0] == ' ') text.remove_prefix(1);
    }
    auto n = node(Node::Kind::kText);
    VORN_ASSIGN_OR_RETURN(n->head, interpolate(c, line, text, false));
    into.push_back(std::move(n));
    return children(*into.back());
  }
  if (t.substr(0, 3) == "!!!") {
    auto n = node(Node::Kind::kDoctype);
    n->head = doctypeFor(trim(t.substr(3)));
    into.push_back(std::move(n));
    return base::OkStatus();
  }
  if (t[0] == '+') {
    size_t pos = 1;
    while (pos < t.size() && isNameChar(t[pos])) ++pos;
    if (pos == 1) return errorAt(c.file, line.number, "'+' needs a mixin name");
    auto n = node(Node::Kind::kMixinCall);
    n->tag = t.substr(1, pos - 1);
    skipBlanks(t, pos);
    if (pos < t.size() && t[pos] == '(') {
      ++pos;
      skipBlanks(t, pos);
      if (pos < t.size() && t[pos] == ')') {
        ++pos;
      } else {
        // A comma must be followed by another expression, so "+card(.A,)" fails in parseExpr(),
        // while empty parentheses were accepted above.
        while (true) {
          std::string err;
          ExprPtr e = parseExpr(t, pos, err);
          if (!e) return errorAt(c.file, line.number, err);
          std::string arg;
          printExpr(*e, false, arg);
          n->args.push_back(std::move(arg));
          if (pos < t.size() && t[pos] == ',') {
            ++pos;
            continue;
          }
          if (pos < t.size() && t[pos] == ')') {
            ++pos;
            break;
          }
          return errorAt(c.file, line.number, "expected ',' or ')' in mixin arguments");
        }
      }
    }
    skipBlanks(t, pos);
    if (pos < t.size()) return errorAt(c.file, line.number, "unexpected text after mixin call");
    into.push_back(std::move(n));
    return base::OkStatus();
  }
  if (t[0] == '$') {
    size_t pos = 0;
    std::string var;
    if (readVariable(t, pos, var)) {
      skipBlanks(t, pos);
      // A second "=" would make this a comparison, which is not a statement, so "$a == 1" ends in
      // the error below.
      if (pos < t.size() && t[pos] == '=' && (pos + 1 >= t.size() || t[pos + 1] != '=')) {
        auto n = node(Node::Kind::kAssign);
        VORN_ASSIGN_OR_RETURN(std::string e, compileExpr(c, line, trim(t.substr(pos + 1)), false));
        n->head = "{{" + var + " := " + e + "}}";
        into.push_back(std::move(n));
        return base::OkStatus();
      }
    }
    return errorAt(c.file, line.number, "expected '$name = expression'");
  }

  auto [word, rest] = splitWord(t);
  if (word == "doctype") {
    auto n = node(Node::Kind::kDoctype);
    n->head = doctypeFor(rest);
    into.push_back(std::move(n));
    return base::OkStatus();
  }
  if (word == "extends") {
    return errorAt(c.file, line.number, "extends must be the first line of a file");
  }
  if (word == "block" || word == "append" || word == "prepend") {
    auto n = node(Node::Kind::kBlock);
    std::string_view name = rest;
    if (word == "append") n->mode = Node::BlockMode::kAppend;
    if (word == "prepend") n->mode = Node::BlockMode::kPrepend;
    if (word == "block") {
      auto [mode, after] = splitWord(rest);
      // "block append x" means the same as "append x". As a consequence no block can be named
      // append or prepend: the word is taken as the mode and the name is then missing.
      if (mode == "append" || mode == "prepend") {
        n->mode = mode == "append" ? Node::BlockMode::kAppend : Node::BlockMode::kPrepend;
        name = after;
      }
    }
    // A blank is not a name character, so two names fail here as well.
    if (name.empty() || !std::all_of(name.begin(), name.end(), isNameChar)) {
      return errorAt(c.file, line.number, "a block needs one name (letters, digits, '_', '-')");
    }
    n->tag = name;
    VORN_RETURN_IF_ERROR(children(*n));
    into.push_back(std::move(n));
    return base::OkStatus();
  }
  if (word == "import" || word == "include") {
    if (rest.empty()) return errorAt(c.file, line.number, "import needs a file");
    std::string path = resolvePath(*c.file, rest);
    // The imported lines take the place of this one, so they start at its depth and not one
    // deeper. They come back as a group node. Passing false forbids extends in the imported file.
    VORN_ASSIGN_OR_RETURN(NodePtr imported, loadFile(c.file, line.number, path, false, depth));
    into.push_back(std::move(imported));
    return base::OkStatus();
  }
  if (word == "mixin") {
    size_t pos = 0;
    while (pos < rest.size() && isNameChar(rest[pos])) ++pos;
    if (pos == 0) return errorAt(c.file, line.number, "mixin needs a name");
    std::string name(rest.substr(0, pos));
    Mixin m;
    skipBlanks(rest, pos);
    if (pos < rest.size() && rest[pos] == '(') {
      ++pos;
      while (true) {
        skipBlanks(rest, pos);
        if (pos < rest.size() && rest[pos] == ')') {
          ++pos;
          break;
        }
        if (pos < rest.size() && rest[pos] != '$' && (isAlpha(rest[pos]) || rest[pos] == '_')) {
          // A parameter written without its "$".
          std::string bare;
          while (pos < rest.size() &&
                 (isAlpha(rest[pos]) || isDigit(rest[pos]) || rest[pos] == '_')) {
            bare += rest[pos++];
          }
          m.params.push_back("$" + bare);
        } else {
          std::string var;
          // This also ends the loop when the closing parenthesis is missing, because reading a
          // variable at the end of the text fails.
          if (!readVariable(rest, pos, var)) {
            return errorAt(c.file, line.number, "mixin parameters are names such as $title");
          }
          m.params.push_back(std::move(var));
        }
        skipBlanks(rest, pos);
        if (pos < rest.size() && rest[pos] == ',') ++pos;
      }
    }
    skipBlanks(rest, pos);
    if (pos < rest.size()) return errorAt(c.file, line.number, "unexpected text after mixin");
    m.body = node(Node::Kind::kGroup);
    VORN_RETURN_IF_ERROR(children(*m.body));
    // Nothing is added to the tree. A later definition of the same name replaces an earlier one,
    // and since calls are resolved while emitting, all of them use the last one stored.
    mixins[name] = std::move(m);
    return base::OkStatus();
  }
  if (word == "if" || word == "unless") {
    if (rest.empty()) return errorAt(c.file, line.number, "if needs a condition");
    auto n = node(Node::Kind::kIf);
    VORN_ASSIGN_OR_RETURN(std::string cond, compileExpr(c, line, rest, word == "unless"));
    // The condition was compiled in nested form for unless, so "not" applies to the whole of it
    // and not just to its first part.
    n->head = word == "unless" ? "not " + cond : cond;
    n->keepsElse = true;
    VORN_RETURN_IF_ERROR(children(*n));
    into.push_back(std::move(n));
    return base::OkStatus();
  }
  if (word == "else") {
    // The else attaches to the sibling parsed just before it. An element, text line or "//"
    // comment in between leaves a different last node, and the else is refused.
    Node* owner = into.empty() ? nullptr : into.back().get();
    if (owner == nullptr || !owner->keepsElse) {
      return errorAt(c.file, line.number, "else without a preceding if, unless or each");
    }
    // Finds the end of the chain. With if, else if, else, the second if hangs on the first and the
    // group on the second, in the order in which the emitter writes them.
    Node* last = owner;
    while (last->elseBranch) last = last->elseBranch.get();
    // A group is a plain else, and nothing may follow that in a chain, neither another else nor an
    // else if.
    if (last->kind == Node::Kind::kGroup) return errorAt(c.file, line.number, "else after else");
    NodePtr branch;
    auto [second, cond] = splitWord(rest);
    if (second == "if") {
      if (owner->kind != Node::Kind::kIf) {
        return errorAt(c.file, line.number, "each takes a plain else, not else if");
      }
      if (cond.empty()) return errorAt(c.file, line.number, "if needs a condition");
      branch = node(Node::Kind::kIf);
      VORN_ASSIGN_OR_RETURN(branch->head, compileExpr(c, line, cond, false));
    } else if (rest.empty()) {
      branch = node(Node::Kind::kGroup);
    } else {
      return errorAt(c.file, line.number, "unexpected text after else");
    }
    VORN_RETURN_IF_ERROR(children(*branch));
    last->elseBranch = std::move(branch);
    return base::OkStatus();
  }
  if (word == "each") {
    size_t pos = 0;
    std::string first, second;
    if (!readVariable(rest, pos, first)) {
      return errorAt(c.file, line.number, "each needs a variable, as in 'each $x in .List'");
    }
    skipBlanks(rest, pos);
    if (pos < rest.size() && rest[pos] == ',') {
      ++pos;
      skipBlanks(rest, pos);
      if (!readVariable(rest, pos, second)) {
        return errorAt(c.file, line.number, "each needs a second variable after ','");
      }
    }
    skipBlanks(rest, pos);
    auto [in, list] = splitWord(rest.substr(pos));
    if (in != "in" || list.empty()) {
      return errorAt(c.file, line.number, "each needs 'in' and a list, as in 'each $x in .List'");
    }
    auto n = node(Node::Kind::kEach);
    VORN_ASSIGN_OR_RETURN(std::string e, compileExpr(c, line, list, false));
    // With one variable the engine's range sets it to the element; with two, the first gets the
    // index or key and the second the element.
    n->head = second.empty() ? first + " := " + e : first + ", " + second + " := " + e;
    n->keepsElse = true;
    VORN_RETURN_IF_ERROR(children(*n));
    into.push_back(std::move(n));
    return base::OkStatus();
  }
  return parseElement(c, i, t, depth, into);
}

// Reads the tag, then any mix of "#id", ".class" and attribute lists, and then one of three
// endings: ":" with a child element on the same line, inline text after a blank, or a final "."
// for a text block. A line starting with "#" or "." gets the tag div.
base::Status Compiler::Impl::parseElement(const Ctx& c, size_t i, std::string_view t, int depth,
                                          std::vector<NodePtr>& into) {
  const Line& line = c.doc->lines[i];
  if (depth > kMaxDepth) return errorAt(c.file, line.number, "nesting too deep");
  size_t pos = 0;
  // A colon belongs to the name unless a blank or the end of the text follows. "svg:rect" is
  // therefore one tag, while "li: a" stops after "li" with pos on the colon.
  while (pos < t.size() && (isNameChar(t[pos]) || t[pos] == ':') &&
         !(t[pos] == ':' && (pos + 1 >= t.size() || markup::isBlank(t[pos + 1])))) {
    ++pos;
  }
  std::string tag(t.substr(0, pos));
  if (tag.empty() && (pos >= t.size() || (t[pos] != '#' && t[pos] != '.'))) {
    return errorAt(c.file, line.number,
                   "cannot read '" + std::string(t.substr(0, std::min<size_t>(t.size(), 20))) +
                       "' as an element");
  }
  if (!tag.empty() && !isAlpha(tag[0])) {
    return errorAt(c.file, line.number, "an element name starts with a letter");
  }
  if (tag.empty()) tag = "div";

  std::string id;
  std::vector<std::string> classes;  // template text
  std::string attrs;
  bool textBlock = false;
  while (pos < t.size()) {
    char ch = t[pos];
    if (ch == '#' || ch == '.') {
      size_t q = pos + 1;
      while (q < t.size() && isNameChar(t[q])) ++q;
      if (q == pos + 1) {
        // A dot as the last character opens a text block. Anywhere else a dot without a name is an
        // error, so "p. text" is refused.
        if (ch == '.' && q == t.size()) {
          textBlock = true;
          pos = q;
          break;
        }
        return errorAt(c.file, line.number, ch == '#' ? "empty id" : "empty class name");
      }
      if (ch == '#') {
        // A later id replaces an earlier one, whereas classes add up, both here and in attribute
        // lists.
        id = t.substr(pos + 1, q - pos - 1);
      } else {
        classes.emplace_back(t.substr(pos + 1, q - pos - 1));
      }
      pos = q;
      continue;
    }
    if (ch == '[' || ch == '(') {
      char close = ch == '[' ? ']' : ')';
      ++pos;
      while (true) {
        while (pos < t.size() && (markup::isBlank(t[pos]) || t[pos] == ',')) ++pos;
        if (pos >= t.size()) return errorAt(c.file, line.number, "unterminated attribute list");
        if (t[pos] == close) {
          ++pos;
          break;
        }
        size_t q = pos;
        while (q < t.size() && (isNameChar(t[q]) || t[q] == ':' || t[q] == '@' || t[q] == '.')) ++q;
        if (q == pos) return errorAt(c.file, line.number, "expected an attribute name");
        std::string name(t.substr(pos, q - pos));
        pos = q;
        skipBlanks(t, pos);
        // An attribute without "=" is written as a bare name. Blanks around the sign are skipped
        // while looking for it, and class and id are refused because they are useless without a
        // value.
        if (pos >= t.size() || t[pos] != '=') {
          if (name == "class" || name == "id") {
            return errorAt(c.file, line.number, "attribute '" + name + "' needs a value");
          }
          attrs += ' ';
          attrs += name;
          continue;
        }
        ++pos;
        std::string err;
        ExprPtr e = parseExpr(t, pos, err);
        if (!e) return errorAt(c.file, line.number, err);
        std::string value;
        // A quoted string is literal text that may contain interpolations, with its double quotes
        // escaped. Other expressions become a single action, which the engine evaluates and
        // escapes in place.
        if (e->isString) {
          VORN_ASSIGN_OR_RETURN(value, interpolate(c, line, e->value, true));
        } else {
          value = "{{";
          printExpr(*e, false, value);
          value += "}}";
        }
        if (name == "class") {
          classes.push_back(std::move(value));
        } else if (name == "id") {
          id = std::move(value);
        } else {
          attrs += ' ';
          attrs += name;
          attrs += "=\"";
          attrs += value;
          attrs += '"';
        }
      }
      continue;
    }
    break;
  }

  auto n = std::make_unique<Node>();
  n->kind = Node::Kind::kElement;
  n->file = c.file;
  n->line = line.number;
  n->tag = tag;
  n->textBlock = textBlock;
  // The order is fixed: id, then classes, then the other attributes as written. For
  // a.big[href="/y" class="x"], classes holds "big" and "x", so the tag gets class="big x"
  // followed by href="/y".
  n->head = "<" + tag;
  if (!id.empty()) n->head += " id=\"" + id + "\"";
  if (!classes.empty()) {
    n->head += " class=\"";
    for (size_t k = 0; k < classes.size(); ++k) {
      if (k > 0) n->head += ' ';
      n->head += classes[k];
    }
    n->head += '"';
  }
  n->head += attrs;
  n->head += '>';

  size_t childEnd = c.doc->end[i];
  // The node lives on the heap, so this pointer stays valid after its owner has moved into the
  // vector.
  Node* self = n.get();
  into.push_back(std::move(n));
  if (pos < t.size() && t[pos] == ':') {
    // "li: a(href='/') Home": the rest of the line is the only child, and the
    // lines below belong to it.
    std::string_view rest = trimLeft(t.substr(pos + 1));
    if (rest.empty()) return errorAt(c.file, line.number, "expected an element after ':'");
    // The same index i is passed on, so the lines below become children of the innermost element.
    // A long chain such as "a: b: c" goes one level deeper with each colon and is stopped by the
    // depth check at the top of parseElement().
    return parseLine(c, i, rest, depth + 1, self->children);
  }
  if (pos < t.size()) {
    if (!markup::isBlank(t[pos])) {
      return errorAt(c.file, line.number,
                     std::string("unexpected '") + t[pos] + "' after the element name");
    }
    // The one blank that separates the text is dropped; a second blank is kept as part of it.
    VORN_ASSIGN_OR_RETURN(self->inlineText, interpolate(c, line, t.substr(pos + 1), false));
  }
  if (textBlock) {
    // The nested lines are taken as one raw string instead of being parsed, so words such as "if"
    // have no meaning there. Interpolations still work, and their errors carry the line of the
    // element.
    std::string block = markup::rawBlock(*c.doc, i + 1, childEnd);
    VORN_ASSIGN_OR_RETURN(std::string text, interpolate(c, line, block, false));
    auto tn = std::make_unique<Node>();
    tn->kind = Node::Kind::kText;
    tn->file = c.file;
    tn->line = line.number + 1;
    tn->head = std::move(text);
    self->children.push_back(std::move(tn));
    return base::OkStatus();
  }
  return parseRange(c, i + 1, childEnd, depth + 1, self->children);
}

Compiler::Compiler(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}
// Defined here because Impl is complete in this file, which deleting it requires.
Compiler::~Compiler() = default;

// The cleaned path is what imports are resolved against and what the check for cycles compares. A
// failure to read this first file has no line to point to, unlike one in loadFile().
base::Status Compiler::parseFile(std::string_view path) {
  std::string p = slashpath::Clean(path);
  impl_->paths.push_back(p);
  if (!impl_->options.readFile)
    return base::Error("cannot read '" + p + "': no file reader", kSyntax);
  auto text = impl_->options.readFile(p);
  if (!text.ok()) return base::Error("cannot read '" + p + "': " + text.error().message(), kSyntax);
  VORN_ASSIGN_OR_RETURN(impl_->root, impl_->parseFileText(&impl_->paths.back(), *text, true, 0));
  return base::OkStatus();
}

// The text comes from the caller, and the path serves for messages and for finding relative
// imports, which still go through the reader.
base::Status Compiler::parseData(std::string_view path, std::string_view text) {
  impl_->paths.emplace_back(path);
  VORN_ASSIGN_OR_RETURN(impl_->root, impl_->parseFileText(&impl_->paths.back(), text, true, 0));
  return base::OkStatus();
}

// Uses a fresh emitter and leaves the tree untouched, so it can be called again with the same
// result.
base::Result<std::string> Compiler::compile() const {
  if (!impl_->root) return base::Error("nothing parsed to compile", kSyntax);
  Emitter em(*impl_, impl_->options.prettyPrint, impl_->options.maxOutputBytes);
  VORN_RETURN_IF_ERROR(em.emit(*impl_->root, 0, false));
  return std::move(em.out);
}

base::Result<std::string> compileData(std::string_view path, std::string_view text,
                                      const Options& options) {
  Compiler c(options);
  VORN_RETURN_IF_ERROR(c.parseData(path, text));
  return c.compile();
}

}  // namespace vorn::amber
