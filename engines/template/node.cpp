// Printing nodes back as template text, and copying them.
#include <algorithm>

#include "template/parse.h"
#include "template/quote.h"

namespace vorn::gotmpl {

// Turns parsed nodes back into template text, deep-copies them, and locates them in their source.
// writeTo appends to one output string and recurses through the children, so a tree prints in a
// single pass; the text is rebuilt from the nodes and need not keep the spacing of the source. The
// copy methods rebuild the same shape, with typed variants such as copyPipe and copyList where the
// parent holds a concrete node type. Tree adds line numbers and error contexts worked out from the
// stored text, and isEmptyTree tells the parser which definitions of a name may be replaced.
std::string_view nodeTypeName(NodeType t) {
  switch (t) {
    case NodeType::kText:
      return "text";
    case NodeType::kAction:
      return "action";
    case NodeType::kBool:
      return "bool";
    case NodeType::kChain:
      return "chain";
    case NodeType::kCommand:
      return "command";
    case NodeType::kDot:
      return "dot";
    case NodeType::kField:
      return "field";
    case NodeType::kIdentifier:
      return "identifier";
    case NodeType::kIf:
      return "if";
    case NodeType::kList:
      return "list";
    case NodeType::kNil:
      return "nil";
    case NodeType::kNumber:
      return "number";
    case NodeType::kPipe:
      return "pipe";
    case NodeType::kRange:
      return "range";
    case NodeType::kString:
      return "string";
    case NodeType::kTemplate:
      return "template";
    case NodeType::kVariable:
      return "variable";
    case NodeType::kWith:
      return "with";
    case NodeType::kComment:
      return "comment";
    case NodeType::kBreak:
      return "break";
    case NodeType::kContinue:
      return "continue";
    case NodeType::kElse:
      return "else";
    case NodeType::kEnd:
      return "end";
  }
  // A value with no case above gets this general name. The names for if, range and with double as
  // the keywords BranchNode::writeTo prints, so changing one changes printed templates.
  return "node";
}

void ListNode::writeTo(std::string& out) const {
  for (const auto& n : nodes) {
    n->writeTo(out);
  }
}

std::unique_ptr<ListNode> ListNode::copyList() const {
  auto l = std::make_unique<ListNode>(pos);
  l->nodes.reserve(nodes.size());
  for (const auto& n : nodes) {
    l->nodes.push_back(n->copy());
  }
  return l;
}

void TextNode::writeTo(std::string& out) const { out += text; }
NodePtr TextNode::copy() const { return std::make_unique<TextNode>(pos, text); }

void CommentNode::writeTo(std::string& out) const {
  out += "{{";
  out += text;
  out += "}}";
}
NodePtr CommentNode::copy() const { return std::make_unique<CommentNode>(pos, text); }

// Declarations come first, then the commands joined by pipes: two variables and two commands print
// as "$i, $e := .Items | f". Without declarations neither the names nor the operator appear.
void PipeNode::writeTo(std::string& out) const {
  if (!decl.empty()) {
    for (size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) {
        out += ", ";
      }
      decl[i]->writeTo(out);
    }
    out += isAssign ? " = " : " := ";
  }
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) {
      out += " | ";
    }
    cmds[i]->writeTo(out);
  }
}

std::unique_ptr<PipeNode> PipeNode::copyPipe() const {
  auto p = std::make_unique<PipeNode>(pos, line);
  p->isAssign = isAssign;
  for (const auto& d : decl) {
    p->decl.push_back(d->copyVariable());
  }
  for (const auto& c : cmds) {
    p->cmds.push_back(c->copyCommand());
  }
  return p;
}

void ActionNode::writeTo(std::string& out) const {
  out += "{{";
  pipe->writeTo(out);
  out += "}}";
}
NodePtr ActionNode::copy() const {
  return std::make_unique<ActionNode>(pos, line, pipe->copyPipe());
}

void CommandNode::writeTo(std::string& out) const {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) {
      out += ' ';
    }
    // A pipeline used as an argument came from parentheses; without them its words would read as
    // further arguments of this command.
    if (args[i]->type == NodeType::kPipe) {
      out += '(';
      args[i]->writeTo(out);
      out += ')';
    } else {
      args[i]->writeTo(out);
    }
  }
}

std::unique_ptr<CommandNode> CommandNode::copyCommand() const {
  auto c = std::make_unique<CommandNode>(pos);
  c->args.reserve(args.size());
  for (const auto& a : args) {
    c->args.push_back(a->copy());
  }
  return c;
}

void IdentifierNode::writeTo(std::string& out) const { out += ident; }
NodePtr IdentifierNode::copy() const { return std::make_unique<IdentifierNode>(pos, ident); }

// The first element already carries its "$", so only the names after it get a dot: {"$x", "A"}
// prints as "$x.A".
void VariableNode::writeTo(std::string& out) const {
  for (size_t i = 0; i < ident.size(); ++i) {
    if (i > 0) {
      out += '.';
    }
    out += ident[i];
  }
}
std::unique_ptr<VariableNode> VariableNode::copyVariable() const {
  return std::make_unique<VariableNode>(pos, ident);
}

void DotNode::writeTo(std::string& out) const { out += '.'; }
NodePtr DotNode::copy() const { return std::make_unique<DotNode>(pos); }

void NilNode::writeTo(std::string& out) const { out += "nil"; }
NodePtr NilNode::copy() const { return std::make_unique<NilNode>(pos); }

// Every name gets a leading dot here, unlike in a variable: {"A", "B"} prints as ".A.B".
void FieldNode::writeTo(std::string& out) const {
  for (const auto& id : ident) {
    out += '.';
    out += id;
  }
}
NodePtr FieldNode::copy() const { return std::make_unique<FieldNode>(pos, ident); }

// node must be set by now; the parser builds the chain with a null node and fills it in once the
// fields are read. A pipeline keeps its parentheses, as in "(f .X).A".
void ChainNode::writeTo(std::string& out) const {
  if (node->type == NodeType::kPipe) {
    out += '(';
    node->writeTo(out);
    out += ')';
  } else {
    node->writeTo(out);
  }
  for (const auto& f : field) {
    out += '.';
    out += f;
  }
}
NodePtr ChainNode::copy() const {
  auto c = std::make_unique<ChainNode>(pos, node->copy());
  c->field = field;
  return c;
}

void BoolNode::writeTo(std::string& out) const { out += val ? "true" : "false"; }
NodePtr BoolNode::copy() const { return std::make_unique<BoolNode>(pos, val); }

// Prints the literal as written, so 0x1F stays 0x1F and does not become 31.
void NumberNode::writeTo(std::string& out) const { out += text; }
NodePtr NumberNode::copy() const {
  // The constructor takes only position and text, so the parsed flags and values are carried over
  // one by one. A field added to the node must be added here too, or copies lose it.
  auto n = std::make_unique<NumberNode>(pos, text);
  n->isInt = isInt;
  n->isUint = isUint;
  n->isFloat = isFloat;
  n->isComplex = isComplex;
  n->isChar = isChar;
  n->intVal = intVal;
  n->uintVal = uintVal;
  n->floatVal = floatVal;
  n->realVal = realVal;
  n->imagVal = imagVal;
  return n;
}

// quoted is the literal with its quotes as in the source; text is the unquoted value, which
// printing does not use.
void StringNode::writeTo(std::string& out) const { out += quoted; }
NodePtr StringNode::copy() const { return std::make_unique<StringNode>(pos, quoted, text); }

void BranchNode::writeTo(std::string& out) const {
  out += "{{";
  out += nodeTypeName(type);
  out += ' ';
  pipe->writeTo(out);
  out += "}}";
  list->writeTo(out);
  // A null elseList means there was no else. An empty list still prints {{else}}, which keeps the
  // two cases apart.
  if (elseList) {
    out += "{{else}}";
    elseList->writeTo(out);
  }
  out += "{{end}}";
}

// Null parts stay null, so a partly filled branch can be copied, although writeTo needs both pipe
// and list. The caller creates b with its own concrete type, position and line.
void BranchNode::copyInto(BranchNode& b) const {
  b.pipe = pipe ? pipe->copyPipe() : nullptr;
  b.list = list ? list->copyList() : nullptr;
  b.elseList = elseList ? elseList->copyList() : nullptr;
}

NodePtr IfNode::copy() const {
  auto n = std::make_unique<IfNode>(pos, line);
  copyInto(*n);
  return n;
}
NodePtr RangeNode::copy() const {
  auto n = std::make_unique<RangeNode>(pos, line);
  copyInto(*n);
  return n;
}
NodePtr WithNode::copy() const {
  auto n = std::make_unique<WithNode>(pos, line);
  copyInto(*n);
  return n;
}

void TemplateNode::writeTo(std::string& out) const {
  out += "{{template ";
  // name is held unquoted, so it is quoted again to form a valid string literal.
  out += quoteGo(name);
  if (pipe) {
    out += ' ';
    pipe->writeTo(out);
  }
  out += "}}";
}
NodePtr TemplateNode::copy() const {
  auto n = std::make_unique<TemplateNode>(pos, line, name);
  n->pipe = pipe ? pipe->copyPipe() : nullptr;
  return n;
}

void BreakNode::writeTo(std::string& out) const { out += "{{break}}"; }
NodePtr BreakNode::copy() const { return std::make_unique<BreakNode>(pos, line); }
void ContinueNode::writeTo(std::string& out) const { out += "{{continue}}"; }
NodePtr ContinueNode::copy() const { return std::make_unique<ContinueNode>(pos, line); }

std::unique_ptr<Tree> Tree::copy() const {
  auto t = std::make_unique<Tree>();
  t->name = name;
  t->parseName = parseName;
  // The nodes are copied deeply, while the source text below is shared through its pointer, so
  // positions in the copy still refer to the same bytes.
  t->root = root ? root->copyList() : nullptr;
  t->text = text;
  return t;
}

std::string Tree::String() const { return root ? root->String() : std::string(); }

int Tree::lineOf(Pos pos) const {
  if (!text) {
    return 1;
  }
  size_t end = std::min(static_cast<size_t>(pos < 0 ? 0 : pos), text->size());
  return 1 + static_cast<int>(
                 std::count(text->begin(), text->begin() + static_cast<ptrdiff_t>(end), '\n'));
}

std::pair<std::string, std::string> Tree::errorContext(const Node& n) const {
  size_t pos = static_cast<size_t>(n.pos < 0 ? 0 : n.pos);
  std::string_view before;
  if (text) {
    before = std::string_view(*text).substr(0, std::min(pos, text->size()));
  }
  size_t nl = before.rfind('\n');
  size_t col = nl == std::string_view::npos ? before.size() : before.size() - (nl + 1);
  int line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
  std::string context = n.String();
  // Shortened to 20 runes.
  size_t cut = 0;
  int runes = 0;
  while (cut < context.size() && runes < 20) {
    // Each round takes one lead byte and then its UTF-8 continuation bytes (10xxxxxx), so the cut
    // does not split a character.
    ++cut;
    while (cut < context.size() && (static_cast<unsigned char>(context[cut]) & 0xC0) == 0x80) {
      ++cut;
    }
    ++runes;
  }
  if (cut < context.size()) {
    context.resize(cut);
    context += "...";
  }
  return {parseName + ":" + std::to_string(line) + ":" + std::to_string(col), context};
}

bool isEmptyTree(const Node* n) {
  if (n == nullptr) {
    return true;
  }
  switch (n->type) {
    case NodeType::kComment:
      return true;
    case NodeType::kText: {
      const auto& t = static_cast<const TextNode*>(n)->text;
      return std::all_of(t.begin(), t.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
      });
    }
    case NodeType::kList:
      for (const auto& c : static_cast<const ListNode*>(n)->nodes) {
        if (!isEmptyTree(c.get())) {
          return false;
        }
      }
      return true;
    // An action or control node counts as content even if it would print nothing when run.
    default:
      return false;
  }
}

}  // namespace vorn::gotmpl
