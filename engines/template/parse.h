// Parse trees of the Go template language.
//
// A template text parses into one Tree per template it defines: the top-level
// text itself, plus one per {{define}} and {{block}}. A Tree is a ListNode of
// nodes; every node knows its kind, its byte offset in the source text and how
// to print itself back as template text (String / writeTo). The canonical
// printed form uses "{{" and "}}" whatever delimiters the text was written with.
//
// Trees are immutable once parsed and shared between threads. A pass that needs
// a changed tree (the HTML escaper appends calls to its functions to the
// pipelines of actions) copies the tree with Tree::copy() and edits the copy;
// all node fields are public for that purpose.
//
// Nodes own their children through unique_ptr. To reach a node's concrete
// type, test `type` and static_cast (or use nodeAs<T>()).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vorn::gotmpl {

// The kind of every error that parse() returns.
inline constexpr base::ErrorKind kParseError{"template parse error"};

// Byte offset of a node in the text its tree was parsed from.
using Pos = int32_t;

enum class NodeType : uint8_t {
  kText,        // plain text
  kAction,      // a non-control action such as a field evaluation
  kBool,        // a boolean constant
  kChain,       // a sequence of field accesses on an operand: (pipeline).F.G
  kCommand,     // an element of a pipeline
  kDot,         // the cursor, dot
  kField,       // a field or method name: .F.G
  kIdentifier,  // a function name
  kIf,          // an if action
  kList,        // a list of nodes
  kNil,         // an untyped nil constant
  kNumber,      // a numerical constant
  kPipe,        // a pipeline of commands
  kRange,       // a range action
  kString,      // a string constant
  kTemplate,    // a template invocation action
  kVariable,    // a $ variable
  kWith,        // a with action
  kComment,     // a comment (kept only when ParseOptions::keepComments)
  kBreak,       // a break action
  kContinue,    // a continue action
  // Used only while parsing; never found in a finished tree.
  kElse,
  kEnd,
};

// Name of a node type, for diagnostics ("if", "range", "command", ...).
std::string_view nodeTypeName(NodeType t);

class Node {
 public:
  Node(NodeType type, Pos pos) : type(type), pos(pos) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // The node printed back as template text.
  std::string String() const {
    std::string s;
    writeTo(s);
    return s;
  }
  // Appends the printed form to `out`.
  virtual void writeTo(std::string& out) const = 0;
  // A deep copy.
  virtual std::unique_ptr<Node> copy() const = 0;

  const NodeType type;
  Pos pos;
};

// Downcast after checking the type; nullptr when the node is of another type.
template <typename T>
const T* nodeAs(const Node* n) {
  return n != nullptr && n->type == T::kType ? static_cast<const T*>(n) : nullptr;
}
template <typename T>
T* nodeAs(Node* n) {
  return n != nullptr && n->type == T::kType ? static_cast<T*>(n) : nullptr;
}

using NodePtr = std::unique_ptr<Node>;

class ListNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kList;
  explicit ListNode(Pos pos) : Node(kType, pos) {}
  void writeTo(std::string& out) const override;
  NodePtr copy() const override { return copyList(); }
  std::unique_ptr<ListNode> copyList() const;

  std::vector<NodePtr> nodes;
};

class TextNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kText;
  TextNode(Pos pos, std::string text) : Node(kType, pos), text(std::move(text)) {}
  void writeTo(std::string& out) const override;  // the text as written
  NodePtr copy() const override;

  std::string text;
};

class CommentNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kComment;
  CommentNode(Pos pos, std::string text) : Node(kType, pos), text(std::move(text)) {}
  void writeTo(std::string& out) const override;  // {{/* ... */}}
  NodePtr copy() const override;

  std::string text;  // including the /* and */ markers
};

class CommandNode;
class VariableNode;

// A pipeline: optional declarations ($x := or $x, $y := or $x =) and commands
// separated by "|". The value of each command is passed as the last argument
// of the next.
class PipeNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kPipe;
  PipeNode(Pos pos, int line) : Node(kType, pos), line(line) {}
  void writeTo(std::string& out) const override;
  NodePtr copy() const override { return copyPipe(); }
  std::unique_ptr<PipeNode> copyPipe() const;

  int line;               // 1-based line of the action
  bool isAssign = false;  // "=" rather than ":="
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

// {{pipeline}}
class ActionNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kAction;
  ActionNode(Pos pos, int line, std::unique_ptr<PipeNode> pipe)
      : Node(kType, pos), line(line), pipe(std::move(pipe)) {}
  void writeTo(std::string& out) const override;
  NodePtr copy() const override;

  int line;
  std::unique_ptr<PipeNode> pipe;
};

// One command of a pipeline: a function or method call with its arguments,
// or a single operand. Arguments are nodes of the operand kinds (identifier,
// field, chain, variable, dot, nil, bool, number, string, pipe).
class CommandNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kCommand;
  explicit CommandNode(Pos pos) : Node(kType, pos) {}
  void writeTo(std::string& out) const override;
  NodePtr copy() const override { return copyCommand(); }
  std::unique_ptr<CommandNode> copyCommand() const;

  std::vector<NodePtr> args;
};

// A function name, such as printf.
class IdentifierNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kIdentifier;
  IdentifierNode(Pos pos, std::string ident) : Node(kType, pos), ident(std::move(ident)) {}
  void writeTo(std::string& out) const override;
  NodePtr copy() const override;

  std::string ident;
};

// A variable with optional field accesses: $x.A.B is {"$x", "A", "B"}.
class VariableNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kVariable;
  VariableNode(Pos pos, std::vector<std::string> ident)
      : Node(kType, pos), ident(std::move(ident)) {}
  void writeTo(std::string& out) const override;
  NodePtr copy() const override { return copyVariable(); }
  std::unique_ptr<VariableNode> copyVariable() const;

  std::vector<std::string> ident;
};

class DotNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kDot;
  explicit DotNode(Pos pos) : Node(kType, pos) {}
  void writeTo(std::string& out) const override;
  NodePtr copy() const override;
};

class NilNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kNil;
  explicit NilNode(Pos pos) : Node(kType, pos) {}
  void writeTo(std::string& out) const override;
  NodePtr copy() const override;
};

// A field or method chain on dot: .A.B is {"A", "B"}.
class FieldNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kField;
  FieldNode(Pos pos, std::vector<std::string> ident) : Node(kType, pos), ident(std::move(ident)) {}
  void writeTo(std::string& out) const override;
  NodePtr copy() const override;

  std::vector<std::string> ident;
};

// Field accesses on a non-dot operand: (pipeline).A.B or $x.A written as a
// chain after a parenthesised pipeline.
class ChainNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kChain;
  ChainNode(Pos pos, NodePtr node) : Node(kType, pos), node(std::move(node)) {}
  void writeTo(std::string& out) const override;
  NodePtr copy() const override;

  NodePtr node;
  std::vector<std::string> field;  // names without the leading "."
};

class BoolNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kBool;
  BoolNode(Pos pos, bool val) : Node(kType, pos), val(val) {}
  void writeTo(std::string& out) const override;
  NodePtr copy() const override;

  bool val;
};

// A numeric constant. It may be representable as several of the kinds below
// at once (1 is an int, a uint and a float); the evaluator picks one by
// context, the way untyped constants adapt.
class NumberNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kNumber;
  NumberNode(Pos pos, std::string text) : Node(kType, pos), text(std::move(text)) {}
  void writeTo(std::string& out) const override;  // the text as written
  NodePtr copy() const override;

  bool isInt = false;      // representable as int64
  bool isUint = false;     // representable as uint64
  bool isFloat = false;    // representable as double
  bool isComplex = false;  // an imaginary constant such as 1i
  bool isChar = false;     // written as a character constant 'a'
  int64_t intVal = 0;
  uint64_t uintVal = 0;
  double floatVal = 0;
  double realVal = 0, imagVal = 0;  // complex parts
  std::string text;
};

class StringNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kString;
  StringNode(Pos pos, std::string quoted, std::string text)
      : Node(kType, pos), quoted(std::move(quoted)), text(std::move(text)) {}
  void writeTo(std::string& out) const override;  // the quoted form
  NodePtr copy() const override;

  std::string quoted;  // as written, with quotes
  std::string text;    // the value after unquoting
};

// Shared shape of if, range and with.
class BranchNode : public Node {
 public:
  BranchNode(NodeType type, Pos pos, int line) : Node(type, pos), line(line) {}
  void writeTo(std::string& out) const override;

  int line;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;      // what runs when the pipeline is true / non-empty
  std::unique_ptr<ListNode> elseList;  // may be null

 protected:
  void copyInto(BranchNode& b) const;
};

class IfNode final : public BranchNode {
 public:
  static constexpr NodeType kType = NodeType::kIf;
  IfNode(Pos pos, int line) : BranchNode(kType, pos, line) {}
  NodePtr copy() const override;
};

class RangeNode final : public BranchNode {
 public:
  static constexpr NodeType kType = NodeType::kRange;
  RangeNode(Pos pos, int line) : BranchNode(kType, pos, line) {}
  NodePtr copy() const override;
};

class WithNode final : public BranchNode {
 public:
  static constexpr NodeType kType = NodeType::kWith;
  WithNode(Pos pos, int line) : BranchNode(kType, pos, line) {}
  NodePtr copy() const override;
};

// {{template "name" pipeline}}; pipe may be null.
class TemplateNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kTemplate;
  TemplateNode(Pos pos, int line, std::string name)
      : Node(kType, pos), line(line), name(std::move(name)) {}
  void writeTo(std::string& out) const override;
  NodePtr copy() const override;

  int line;
  std::string name;
  std::unique_ptr<PipeNode> pipe;
};

class BreakNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kBreak;
  BreakNode(Pos pos, int line) : Node(kType, pos), line(line) {}
  void writeTo(std::string& out) const override;
  NodePtr copy() const override;

  int line;
};

class ContinueNode final : public Node {
 public:
  static constexpr NodeType kType = NodeType::kContinue;
  ContinueNode(Pos pos, int line) : Node(kType, pos), line(line) {}
  void writeTo(std::string& out) const override;
  NodePtr copy() const override;

  int line;
};

// The parsed form of one template.
class Tree {
 public:
  std::string name;       // the template this tree defines
  std::string parseName;  // the top-level template being parsed, for messages
  std::unique_ptr<ListNode> root;
  // The whole text the tree was parsed from (shared by every tree of one
  // parse); node positions are offsets into it.
  std::shared_ptr<const std::string> text;

  // Deep copy; the text is shared.
  std::unique_ptr<Tree> copy() const;
  // The tree printed back as template text ("" for a tree without a root).
  std::string String() const;

  // Where a node is and what it is, for error messages: location is
  // "parseName:line:col" (line 1-based; col the byte offset within the line,
  // from 0), context the node printed back, shortened to 20 bytes plus "...".
  std::pair<std::string, std::string> errorContext(const Node& n) const;
  // 1-based line of a byte offset.
  int lineOf(Pos pos) const;
};

// Whether a tree holds nothing but white space (and comments): such a tree
// does not count as a definition.
bool isEmptyTree(const Node* n);

struct ParseOptions {
  std::string leftDelim = "{{";   // empty means "{{"
  std::string rightDelim = "}}";  // empty means "}}"
  // Keep comments as CommentNodes (otherwise they are dropped).
  bool keepComments = false;
  // Names callable as functions. When unset, every function name is accepted
  // (the check is left to execution).
  std::function<bool(std::string_view)> isFunction;
};

// The trees of one parse, by template name, in the order their definitions
// were completed (so the top-level template, which ends last, comes last).
using TreeSet = std::vector<std::pair<std::string, std::unique_ptr<Tree>>>;

// Parses `text` as template `name`. A parse error reads
// "template: name:line: message".
base::Result<TreeSet> parse(std::string_view name, std::string_view text,
                            const ParseOptions& opts = {});

}  // namespace vorn::gotmpl
