// The recursive-descent parser: items from the lexer to trees of nodes.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "template/lex.h"
#include "template/parse.h"
#include "template/quote.h"

namespace vorn::gotmpl {

namespace {

// Markers for {{else}} and {{end}}; they end item lists and never reach a tree.
class ElseNode final : public Node {
 public:
  ElseNode(Pos pos, int line) : Node(NodeType::kElse, pos), line(line) {}
  // The markers' text shows up in error messages, such as "unexpected {{end}}".
  void writeTo(std::string& out) const override { out += "{{else}}"; }
  NodePtr copy() const override { return std::make_unique<ElseNode>(pos, line); }
  int line;
};

class EndNode final : public Node {
 public:
  explicit EndNode(Pos pos) : Node(NodeType::kEnd, pos) {}
  void writeTo(std::string& out) const override { out += "{{end}}"; }
  NodePtr copy() const override { return std::make_unique<EndNode>(pos); }
};

// 2 << 20 is 2,097,152 bytes of stack, measured from the frame of Parser::run. The thread that
// calls parse needs more than that left, or it overflows before checkStack can object.
constexpr uintptr_t kParseStackBudget = uintptr_t{2} << 20;

// Thrown by Parser::errorf to unwind the whole recursion, and caught in parse, which turns it into
// an error result.
struct ParseFailure {
  std::string message;
};

// ---- Numbers -----------------------------------------------------------------------------

// Go's rule for underscores in number literals: only between digits, or
// between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  // saw holds the kind of the previous character: '^' at the start, '0' for a digit or base
  // prefix, '_' for an underscore, '!' for anything else.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    s.remove_prefix(1);
  }
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char c = static_cast<char>(s[1] | 0x20);
    if (c == 'x' || c == 'o' || c == 'b') {
      i = 2;
      // The prefix counts as a digit, so "0x_1F" passes while "_1" does not.
      saw = '0';
      hex = c == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    char lc = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && lc >= 'a' && lc <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // An underscore needs a digit right before it, which rejects "1__2" at its second
      // underscore.
      if (saw != '0') {
        return false;
      }
      saw = '_';
      continue;
    }
    // A character that is not a digit may not follow an underscore, so "1_.5" fails at the dot.
    if (saw == '_') {
      return false;
    }
    saw = '!';
  }
  // A trailing underscore has no digit after it.
  return saw != '_';
}

std::string withoutUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '_') {
      out += c;
    }
  }
  return out;
}

// strconv.ParseUint(s, 0, 64).
bool parseUint0(std::string_view s, uint64_t* out) {
  if (s.empty()) {
    return false;
  }
  std::string_view orig = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // The size test asks for at least one character after the prefix. A bare "0x" falls to the
    // octal branch below and fails there, since 'x' is no octal digit.
    if (s.size() >= 3 && (s[1] | 0x20) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && (s[1] | 0x20) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && (s[1] | 0x20) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 2) {
      // A leading zero alone means octal: "017" gives 15. A single "0" keeps base 10, so its digit
      // is not stripped.
      base = 8;
      s.remove_prefix(1);
    }
  }
  bool underscores = false;
  uint64_t v = 0;
  bool any = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      // Letters count from 10 up in either case; the check against base below rejects those too
      // large, such as the 'e' of "1e3" (14) in base 10.
      d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return false;
    }
    if (d >= base) {
      return false;
    }
    // Tests v * base + d against the maximum without overflowing. In base 10 with v =
    // 1844674407370955161, a last digit 5 gives exactly 18446744073709551615 and passes; a 6 is
    // refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / base) {
      return false;  // out of range
    }
    v = v * base + d;
    any = true;
  }
  // Rejects a prefix followed only by underscores, such as "0x_".
  if (!any && !(base == 8 && orig.size() >= 2 && (orig[1] | 0x20) != 'o')) {
    return false;
  }
  // The loop skipped underscores wherever they stood. Their placement is checked on orig because s
  // has lost its prefix, and an underscore right after the prefix is allowed.
  if (underscores && !underscoreOK(orig)) {
    return false;
  }
  *out = v;
  return true;
}

// strconv.ParseInt(s, 0, 64).
bool parseInt0(std::string_view s, int64_t* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t u = 0;
  if (!parseUint0(s, &u)) {
    return false;
  }
  constexpr uint64_t cutoff = uint64_t{1} << 63;
  // The positive range ends at 2^63 - 1, while the negative one reaches 2^63, so the two signs
  // have different limits.
  if (!neg && u >= cutoff) {
    return false;
  }
  if (neg && u > cutoff) {
    return false;
  }
  *out = neg ? static_cast<int64_t>(~u + 1) : static_cast<int64_t>(u);
  return true;
}

// strconv.ParseFloat(s, 64), decimal and hexadecimal forms.
bool parseFloatGo(std::string_view s, double* out) {
  if (s.empty()) {
    return false;
  }
  // Underscores are checked first and then removed, since strtod would stop at one.
  if (s.find('_') != std::string_view::npos && !underscoreOK(s)) {
    return false;
  }
  std::string clean = withoutUnderscores(s);
  std::string_view body = clean;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    body.remove_prefix(1);
  }
  bool hex = body.size() >= 2 && body[0] == '0' && (body[1] | 0x20) == 'x';
  // Limits the characters before strtod sees them; strtod alone would also take leading spaces,
  // "inf" and "nan". A sign or dot in the wrong place passes here and is caught by the end check
  // below.
  for (char c : body.substr(hex ? 2 : 0)) {
    bool ok =
        (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' ||
        (hex ? ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') || (c | 0x20) == 'p' : (c | 0x20) == 'e');
    if (!ok) {
      return false;
    }
  }
  if (hex && body.find_first_of("pP") == std::string_view::npos) {
    return false;  // a hexadecimal mantissa needs a 'p' exponent
  }
  errno = 0;
  char* end = nullptr;
  double f = std::strtod(clean.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1.2.3" ends early and is refused.
  if (end != clean.c_str() + clean.size()) {
    return false;
  }
  // Only overflow fails, as with "1e400". strtod may also set ERANGE for a tiny result, and that
  // value is kept.
  if (errno == ERANGE && std::isinf(f)) {
    return false;
  }
  *out = f;
  return true;
}

// The upper bounds are exclusive because 2^63 and 2^64 are doubles just beyond the integer ranges.
// These checks must come before the casts: converting a double out of range is undefined
// behaviour. NaN fails both comparisons.
bool fitsInt64(double f) { return f >= -9223372036854775808.0 && f < 9223372036854775808.0; }
bool fitsUint64(double f) { return f >= 0 && f < 18446744073709551616.0; }

// Gives a complex number with no imaginary part its simpler forms as well. "1+0i" becomes float 1,
// int 1 and uint 1, "1.5+0i" only float 1.5, and "1+2i" stays complex only.
void simplifyComplex(NumberNode& n) {
  n.isFloat = n.imagVal == 0;
  if (n.isFloat) {
    n.floatVal = n.realVal;
    // The round trip through the integer type shows whether there is a fraction: 1.5 becomes 1 and
    // no longer matches.
    n.isInt = fitsInt64(n.floatVal) &&
              static_cast<double>(static_cast<int64_t>(n.floatVal)) == n.floatVal;
    if (n.isInt) {
      n.intVal = static_cast<int64_t>(n.floatVal);
    }
    n.isUint = fitsUint64(n.floatVal) &&
               static_cast<double>(static_cast<uint64_t>(n.floatVal)) == n.floatVal;
    if (n.isUint) {
      n.uintVal = static_cast<uint64_t>(n.floatVal);
    }
  }
}

// Fills a number node from its text; returns an error message or "".
std::string parseNumber(NumberNode& n, ItemType typ) {
  const std::string& text = n.text;
  if (typ == ItemType::kCharConstant) {
    auto r = unquoteCharLiteral(text);
    if (!r) {
      return "malformed character constant: " + text;
    }
    // A character constant is usable as any real number type: 'a' gives 97 as int, uint and float.
    n.isChar = true;
    n.intVal = *r;
    n.isInt = true;
    n.uintVal = static_cast<uint64_t>(*r);
    n.isUint = true;
    n.floatVal = static_cast<double>(*r);
    n.isFloat = true;
    return "";
  }
  if (typ == ItemType::kComplex) {
    // real part, then a signed imaginary part ending in 'i'
    size_t split = std::string::npos;
    // Starts at 1 to pass over a leading sign, skips exponent signs, and keeps the last sign
    // found. In "1e+2-3i" the '+' follows 'e', so the split is at 4: the real part is "1e+2" (100)
    // and the imaginary part "-3".
    for (size_t i = 1; i < text.size(); ++i) {
      char c = text[i];
      char prev = static_cast<char>(text[i - 1] | 0x20);
      if ((c == '+' || c == '-') && prev != 'e' && prev != 'p') {
        split = i;
      }
    }
    double re = 0, im = 0;
    if (split == std::string::npos || text.back() != 'i' ||
        !parseFloatGo(std::string_view(text).substr(0, split), &re) ||
        !parseFloatGo(std::string_view(text).substr(split, text.size() - split - 1), &im)) {
      return "expected integer";
    }
    n.isComplex = true;
    n.realVal = re;
    n.imagVal = im;
    simplifyComplex(n);
    return "";
  }
  // Imaginary constants can only be complex unless they are zero.
  if (!text.empty() && text.back() == 'i') {
    double f = 0;
    // If the part before 'i' is no number, control falls through to the integer and float
    // attempts, which cannot accept the 'i' and so end in the syntax error.
    if (parseFloatGo(std::string_view(text).substr(0, text.size() - 1), &f)) {
      n.isComplex = true;
      n.realVal = 0;
      n.imagVal = f;
      simplifyComplex(n);
      return "";
    }
  }
  uint64_t u = 0;
  // Both integer forms are tried, as a literal may fit one and not the other: "-5" is only int,
  // "18446744073709551615" only uint, and "7" both.
  if (parseUint0(text, &u)) {
    n.isUint = true;
    n.uintVal = u;
  }
  int64_t i = 0;
  if (parseInt0(text, &i)) {
    n.isInt = true;
    n.intVal = i;
    if (i == 0) {
      n.isUint = true;  // in case of -0
      n.uintVal = 0;
    }
  }
  // A literal that is any kind of integer is a float too, with the nearest double as its value.
  if (n.isInt) {
    n.isFloat = true;
    n.floatVal = static_cast<double>(n.intVal);
  } else if (n.isUint) {
    n.isFloat = true;
    n.floatVal = static_cast<double>(n.uintVal);
  } else {
    double f = 0;
    if (parseFloatGo(text, &f)) {
      // Parsed as a float but written like an integer: too large for one.
      if (text.find_first_of(".eEpP") == std::string::npos) {
        return "integer overflow: " + quoteGo(text);
      }
      n.isFloat = true;
      n.floatVal = f;
      // A float with a whole value also serves as an integer: "1e3" gets int and uint 1000, "1.5"
      // neither.
      if (fitsInt64(f) && static_cast<double>(static_cast<int64_t>(f)) == f) {
        n.isInt = true;
        n.intVal = static_cast<int64_t>(f);
      }
      if (fitsUint64(f) && static_cast<double>(static_cast<uint64_t>(f)) == f) {
        n.isUint = true;
        n.uintVal = static_cast<uint64_t>(f);
      }
    }
  }
  if (!n.isInt && !n.isUint && !n.isFloat) {
    return "illegal number syntax: " + quoteGo(text);
  }
  return "";
}

// Returns at least one element, even for empty input, so callers may read element 0. "$x.A" gives
// {"$x", "A"}.
std::vector<std::string> splitDots(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// ---- The parser --------------------------------------------------------------------------

class Parser {
 public:
  // lex_ is declared before text_ and so is built first, while text can still be dereferenced. The
  // lexer keeps views into that string, which text_ then holds alive. opts is kept by reference
  // and must outlive the parser.
  Parser(std::string_view name, std::shared_ptr<const std::string> text, const ParseOptions& opts)
      : lex_(*text, opts.leftDelim, opts.rightDelim),
        parseName_(name),
        text_(std::move(text)),
        opts_(opts) {}

  // Reads the top-level text and returns the trees found. Definitions and blocks are entered as
  // they finish and the main tree last. Each construct has its own method, which recurses through
  // itemList or pipeline and reports trouble by throwing from errorf.
  TreeSet run() {
    // checkStack measures from this frame, so it must be set before any parsing starts.
    stackBase_ = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    auto top = newTree(parseName_);
    TreeState saved = enterTree();
    top->root = std::make_unique<ListNode>(peek().pos);
    while (peek().type != ItemType::kEOF) {
      if (peek().type == ItemType::kLeftDelim) {
        Item delim = next();
        // {{define}} is recognised only here, at the top level; inside a control or another
        // definition the keyword reaches pipeline and is refused as unexpected.
        if (nextNonSpace().type == ItemType::kDefine) {
          parseDefinition();
          continue;
        }
        // Puts both items back, delimiter first, so that textOrAction sees the action from its
        // start. Spaces between the two are gone, which does no harm because action skips them.
        backup2(delim);
      }
      NodePtr n = textOrAction();
      if (!n) {
        continue;
      }
      // An end or else that reaches this level has no open control to close.
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse) {
        errorf("unexpected " + n->String());
      }
      top->root->nodes.push_back(std::move(n));
    }
    leaveTree(saved);
    // The main tree goes through the same rules as a {{define}} of its own name: one that holds
    // only spaces or comments does not displace the definition.
    add(std::move(top));
    // The trees own their nodes, so the set has to be moved out; the parser is finished
    // afterwards.
    return std::move(set_);
  }

 private:
  struct TreeState {
    std::vector<std::string> vars;
    int rangeDepth = 0;
  };

  std::unique_ptr<Tree> newTree(std::string name) {
    auto t = std::make_unique<Tree>();
    t->name = std::move(name);
    t->parseName = parseName_;
    t->text = text_;
    return t;
  }

  TreeState enterTree() {
    // A definition sees none of the variables or ranges around it: it starts with "$" alone and a
    // range depth of 0. The caller must hand the saved state to leaveTree once the body is parsed.
    TreeState saved{std::move(vars_), rangeDepth_};
    vars_ = {"$"};
    rangeDepth_ = 0;
    return saved;
  }
  void leaveTree(TreeState& saved) {
    vars_ = std::move(saved.vars);
    rangeDepth_ = saved.rangeDepth;
  }

  [[noreturn]] void errorf(const std::string& msg) {
    // The line is that of the item last read from the lexer, which may lie after the construct at
    // fault when items have been put back.
    throw ParseFailure{"template: " + parseName_ + ":" + std::to_string(token_[0].line) + ": " +
                       msg};
  }

  // Enters a finished tree into the set, by the rules for several
  // definitions of one name within one text.
  void add(std::unique_ptr<Tree> t) {
    for (auto& [name, existing] : set_) {
      if (name == t->name) {
        // An empty definition gives way to a later one, and an empty later one is dropped below.
        // Only two definitions with content clash.
        if (isEmptyTree(existing->root.get())) {
          existing = std::move(t);
          return;
        }
        if (!isEmptyTree(t->root.get())) {
          errorf("template: multiple definition of template " + quoteGo(t->name));
        }
        return;
      }
    }
    // The name is copied first because t is moved in the next call.
    std::string name = t->name;
    set_.emplace_back(std::move(name), std::move(t));
  }

  // ---- token buffer (three-token look-ahead)
  Item next() {
    // token_ works as a stack: pending items are returned from index peekCount_ - 1 down to 0, and
    // a new item is read into slot 0 only when none are pending.
    if (peekCount_ > 0) {
      --peekCount_;
    } else {
      token_[0] = lex_.next();
    }
    return token_[peekCount_];
  }
  // Valid only right after next or nextNonSpace: the item just returned still sits in its slot, so
  // raising the count makes it pending again.
  void backup() { ++peekCount_; }
  // Expects the item after t1 to be in slot 0 already. t1 goes above it and is returned first.
  void backup2(Item t1) {
    token_[1] = std::move(t1);
    peekCount_ = 2;
  }
  // Arguments are in reading order: t2 comes back first, then t1, then the item in slot 0.
  void backup3(Item t2, Item t1) {
    token_[1] = std::move(t1);
    token_[2] = std::move(t2);
    peekCount_ = 3;
  }
  // The reference points into the buffer and a later read may overwrite it, so callers that need
  // the item longer copy it.
  const Item& peek() {
    if (peekCount_ > 0) {
      return token_[peekCount_ - 1];
    }
    peekCount_ = 1;
    token_[0] = lex_.next();
    return token_[0];
  }
  Item nextNonSpace() {
    for (;;) {
      Item t = next();
      if (t.type != ItemType::kSpace) {
        return t;
      }
    }
  }
  // Any spaces before the item are consumed for good; only the item itself is put back.
  Item peekNonSpace() {
    Item t = nextNonSpace();
    backup();
    return t;
  }
  Item expect(ItemType expected, std::string_view context) {
    Item t = nextNonSpace();
    if (t.type != expected) {
      unexpected(t, context);
    }
    return t;
  }

  [[noreturn]] void unexpected(const Item& t, std::string_view context) {
    if (t.type == ItemType::kError) {
      std::string extra;
      // A lexer error on a later line than the action's start also names that start, since the
      // cause may be far above.
      if (actionLine_ != 0 && actionLine_ != t.line) {
        extra = " in action started at " + parseName_ + ":" + std::to_string(actionLine_);
        // A message already ending in " action" would read "action in action started at", so " in
        // action" is cut and " started at" follows directly.
        if (t.message.ends_with(" action")) {
          extra = extra.substr(std::string_view(" in action").size());
        }
      }
      errorf(t.message + extra);
    }
    errorf("unexpected " + t.describe() + " in " + std::string(context));
  }

  // ---- structure
  void parseDefinition() {
    constexpr std::string_view context = "define clause";
    Item nameItem = nextNonSpace();
    if (nameItem.type != ItemType::kString && nameItem.type != ItemType::kRawString) {
      unexpected(nameItem, context);
    }
    auto name = unquoteGo(nameItem.val);
    if (!name) {
      errorf("invalid syntax");
    }
    expect(ItemType::kRightDelim, context);
    auto t = newTree(*name);
    TreeState saved = enterTree();
    auto [list, end] = itemList();
    // The list may also stop at an else, which a definition has no use for.
    if (end->type != NodeType::kEnd) {
      errorf("unexpected " + end->String() + " in " + std::string(context));
    }
    t->root = std::move(list);
    leaveTree(saved);
    add(std::move(t));
  }

  // Collects nodes up to the first {{end}} or {{else}} at this nesting level and returns that
  // marker with the list, so the caller decides whether it fits. Inner controls consume their own
  // markers. Reaching the end of the text is an error.
  std::pair<std::unique_ptr<ListNode>, NodePtr> itemList() {
    auto list = std::make_unique<ListNode>(peekNonSpace().pos);
    while (peekNonSpace().type != ItemType::kEOF) {
      NodePtr n = textOrAction();
      // Null stands for a comment that is not kept.
      if (!n) {
        continue;
      }
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse) {
        return {std::move(list), std::move(n)};
      }
      list->nodes.push_back(std::move(n));
    }
    errorf("unexpected EOF");
  }

  NodePtr textOrAction() {
    Item t = nextNonSpace();
    switch (t.type) {
      case ItemType::kText:
        return std::make_unique<TextNode>(t.pos, std::string(t.val));
      case ItemType::kLeftDelim: {
        // Remembered so that unexpected can say where an unclosed action began; cleared once the
        // action is complete.
        actionLine_ = t.line;
        NodePtr n = action();
        actionLine_ = 0;
        return n;
      }
      case ItemType::kComment:
        if (opts_.keepComments) {
          return std::make_unique<CommentNode>(t.pos, std::string(t.val));
        }
        return nullptr;
      default:
        unexpected(t, "input");
    }
  }

  NodePtr action() {
    Item t = nextNonSpace();
    switch (t.type) {
      case ItemType::kBlock:
        return blockControl();
      case ItemType::kBreak:
        return breakControl(t.pos, t.line, true);
      case ItemType::kContinue:
        return breakControl(t.pos, t.line, false);
      case ItemType::kElse:
        return elseControl();
      case ItemType::kEnd:
        return std::make_unique<EndNode>(expect(ItemType::kRightDelim, "end").pos);
      case ItemType::kIf:
        // The zeros are placeholders; control sets position and line from the pipeline.
        return control(std::make_unique<IfNode>(0, 0), "if");
      case ItemType::kRange:
        return control(std::make_unique<RangeNode>(0, 0), "range");
      case ItemType::kTemplate:
        return templateControl();
      case ItemType::kWith:
        return control(std::make_unique<WithNode>(0, 0), "with");
      default:
        break;
    }
    // The item begins a plain pipeline, so it goes back, and peek copies it for the node's
    // position before pipeline consumes it.
    backup();
    Item first = peek();
    auto pipe = pipeline("command", ItemType::kRightDelim);
    return std::make_unique<ActionNode>(first.pos, first.line, std::move(pipe));
  }

  NodePtr breakControl(Pos pos, int line, bool isBreak) {
    Item t = nextNonSpace();
    if (t.type != ItemType::kRightDelim) {
      unexpected(t, isBreak ? "{{break}}" : "{{continue}}");
    }
    // Depth is raised only while the body of a range is parsed, so an if inside a range may hold
    // {{break}}, but the range's own else may not unless another range encloses it.
    if (rangeDepth_ == 0) {
      errorf(isBreak ? "{{break}} outside {{range}}" : "{{continue}} outside {{range}}");
    }
    if (isBreak) {
      return std::make_unique<BreakNode>(pos, line);
    }
    return std::make_unique<ContinueNode>(pos, line);
  }

  NodePtr elseControl() {
    Item p = peekNonSpace();
    // "{{else if ...}}" and "{{else with ...}}" read as "{{else}}{{if ...}}";
    // the if or with token stays pending for the enclosing control.
    if (p.type == ItemType::kIf || p.type == ItemType::kWith) {
      return std::make_unique<ElseNode>(p.pos, p.line);
    }
    Item t = expect(ItemType::kRightDelim, "else");
    return std::make_unique<ElseNode>(t.pos, t.line);
  }

  // Parses the rest of an if, range or with up to its {{end}}. "{{if .A}}1{{else if .B}}2{{end}}"
  // becomes an if whose else list holds one nested if, and prints back as "{{if .A}}1{{else}}{{if
  // .B}}2{{end}}{{end}}".
  NodePtr control(std::unique_ptr<BranchNode> node, std::string_view context) {
    size_t varCount = vars_.size();
    auto pipe = pipeline(context, ItemType::kRightDelim);
    bool isRange = context == "range";
    if (isRange) {
      ++rangeDepth_;
    }
    auto [list, stop] = itemList();
    if (isRange) {
      --rangeDepth_;
    }
    std::unique_ptr<ListNode> elseList;
    if (stop->type == NodeType::kElse) {
      // elseControl left the if token pending. The nested control consumes the single {{end}}, so
      // none is expected for the outer one.
      if (context == "if" && peek().type == ItemType::kIf) {
        next();
        elseList = std::make_unique<ListNode>(stop->pos);
        elseList->nodes.push_back(control(std::make_unique<IfNode>(0, 0), "if"));
      } else if (context == "with" && peek().type == ItemType::kWith) {
        next();
        elseList = std::make_unique<ListNode>(stop->pos);
        elseList->nodes.push_back(control(std::make_unique<WithNode>(0, 0), "with"));
      } else {
        // A mismatched pair such as "{{with .A}}…{{else if .B}}" also comes here, and the pending
        // token fails in textOrAction as unexpected input.
        auto [l, end] = itemList();
        if (end->type != NodeType::kEnd) {
          errorf("expected end; found " + end->String());
        }
        elseList = std::move(l);
      }
    }
    // Variables of the control's pipeline stay visible in both branches and go out of scope here,
    // after the else list. Earlier ones keep their places.
    vars_.resize(varCount);
    node->pos = pipe->pos;
    node->line = pipe->line;
    node->pipe = std::move(pipe);
    node->list = std::move(list);
    node->elseList = std::move(elseList);
    return node;
  }

  std::string parseTemplateName(const Item& t, std::string_view context) {
    if (t.type != ItemType::kString && t.type != ItemType::kRawString) {
      unexpected(t, context);
    }
    auto s = unquoteGo(t.val);
    if (!s) {
      errorf("invalid syntax");
    }
    return *s;
  }

  NodePtr templateControl() {
    constexpr std::string_view context = "template clause";
    Item t = nextNonSpace();
    std::string name = parseTemplateName(t, context);
    auto node = std::make_unique<TemplateNode>(t.pos, t.line, std::move(name));
    // With no argument the pipe stays null, and printing then leaves it out.
    if (nextNonSpace().type != ItemType::kRightDelim) {
      backup();
      node->pipe = pipeline(context, ItemType::kRightDelim);
    }
    return node;
  }

  // A block is a definition and a call in one: the body becomes a tree of its own and a template
  // node takes its place. The pipeline is parsed before enterTree because it belongs to the
  // surrounding scope and may use its variables.
  NodePtr blockControl() {
    constexpr std::string_view context = "block clause";
    Item t = nextNonSpace();
    std::string name = parseTemplateName(t, context);
    auto pipe = pipeline(context, ItemType::kRightDelim);
    auto block = newTree(name);
    TreeState saved = enterTree();
    int savedActionLine = actionLine_;
    auto [list, end] = itemList();
    if (end->type != NodeType::kEnd) {
      errorf("unexpected " + end->String() + " in " + std::string(context));
    }
    block->root = std::move(list);
    leaveTree(saved);
    actionLine_ = savedActionLine;
    add(std::move(block));
    auto node = std::make_unique<TemplateNode>(t.pos, t.line, std::move(name));
    node->pipe = std::move(pipe);
    return node;
  }

  // Deep nesting (parentheses, control actions) recurses; stop well before
  // the thread's stack runs out.
  void checkStack() {
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // Takes the distance in either direction, so it does not matter which way the stack grows.
    uintptr_t used = stackBase_ > here ? stackBase_ - here : here - stackBase_;
    if (used > kParseStackBudget) {
      errorf("template nesting too deep");
    }
  }

  std::unique_ptr<PipeNode> pipeline(std::string_view context, ItemType end) {
    // if, range, with, block and parentheses all pass through here as they nest, so this one check
    // covers that recursion.
    checkStack();
    Item first = peekNonSpace();
    auto pipe = std::make_unique<PipeNode>(first.pos, first.line);
  decls:
    if (Item v = peekNonSpace(); v.type == ItemType::kVariable) {
      next();
      // "$x foo" needs three tokens of look-ahead to tell an argument
      // variable from a declaration.
      Item afterVariable = peek();
      // This read may skip a space and overwrite its slot, which is why afterVariable is a copy.
      Item n = peekNonSpace();
      if (n.type == ItemType::kAssign || n.type == ItemType::kDeclare) {
        pipe->isAssign = n.type == ItemType::kAssign;
        nextNonSpace();
        pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, splitDots(v.val)));
        // Registering the name here is what lets later uses pass the check in term.
        vars_.emplace_back(v.val);
      } else if (n.type == ItemType::kChar && n.val == ",") {
        nextNonSpace();
        pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, splitDots(v.val)));
        vars_.emplace_back(v.val);
        // "range $x, pipeline" (one variable, a comma, no second variable) declares $x as
        // the element, as layouts written for the language of 2015 do.
        if (context == "range" && pipe->decl.size() < 2) {
          // For "$i, $e := .Items" the first pass stores $i and comes back for $e, which :=
          // completes. A second comma finds two declarations and is an error.
          goto decls;
        }
        errorf("too many declarations in " + std::string(context));
      } else if (afterVariable.type == ItemType::kSpace) {
        // In "$x foo" the space goes back as well, since command relies on it to separate the
        // arguments; without it foo would be refused as an unexpected operand.
        backup3(v, afterVariable);
      } else {
        backup2(v);
      }
    }
    for (;;) {
      Item t = nextNonSpace();
      if (t.type == end) {
        checkPipeline(*pipe, context);
        return pipe;
      }
      switch (t.type) {
        case ItemType::kBool:
        case ItemType::kCharConstant:
        case ItemType::kComplex:
        case ItemType::kDot:
        case ItemType::kField:
        case ItemType::kIdentifier:
        case ItemType::kNumber:
        case ItemType::kNil:
        case ItemType::kRawString:
        case ItemType::kString:
        case ItemType::kVariable:
        case ItemType::kLeftParen:
          // command reads its operands from the start, so the first item goes back.
          backup();
          pipe->cmds.push_back(command());
          break;
        default:
          unexpected(t, context);
      }
    }
  }

  void checkPipeline(const PipeNode& pipe, std::string_view context) {
    if (pipe.cmds.empty()) {
      errorf("missing value for " + std::string(context));
    }
    for (size_t i = 1; i < pipe.cmds.size(); ++i) {
      // args[0] exists because command refuses an empty command. Later stages receive the previous
      // result and so cannot begin with a plain value: ".X | 3" fails as stage 2, counted from 1.
      switch (pipe.cmds[i]->args[0]->type) {
        case NodeType::kBool:
        case NodeType::kDot:
        case NodeType::kNil:
        case NodeType::kNumber:
        case NodeType::kString:
          errorf("non executable command in pipeline stage " + std::to_string(i + 1));
        default:
          break;
      }
    }
  }

  std::unique_ptr<CommandNode> command() {
    auto cmd = std::make_unique<CommandNode>(peekNonSpace().pos);
    for (;;) {
      peekNonSpace();  // skip leading spaces
      // Null means that the next item starts no operand; it is still pending, and the code below
      // decides what it is.
      if (NodePtr operand = this->operand()) {
        cmd->args.push_back(std::move(operand));
      }
      Item t = next();
      if (t.type == ItemType::kSpace) {
        continue;
      }
      // The closing item is left for pipeline, which knows which of the two it waits for. A pipe
      // sign is consumed and just ends this command.
      if (t.type == ItemType::kRightDelim || t.type == ItemType::kRightParen) {
        backup();
      } else if (t.type != ItemType::kPipe) {
        unexpected(t, "operand");
      }
      break;
    }
    if (cmd->args.empty()) {
      errorf("empty command");
    }
    return cmd;
  }

  NodePtr operand() {
    NodePtr node = term();
    if (!node) {
      return nullptr;
    }
    // Uses peek rather than peekNonSpace, so only fields written directly against the term join
    // it: "$x.A" is one operand, "$x .A" two.
    if (peek().type == ItemType::kField) {
      auto chain = std::make_unique<ChainNode>(peek().pos, nullptr);
      while (peek().type == ItemType::kField) {
        Item f = next();
        // Drops the leading dot.
        std::string_view name = f.val.substr(1);
        if (name.empty()) {
          errorf("empty field");
        }
        chain->field.emplace_back(name);
      }
      // Fields after a field or variable extend it; after a literal they
      // are an error; otherwise the chain stays a chain.
      switch (node->type) {
        case NodeType::kField: {
          auto* f = static_cast<FieldNode*>(node.get());
          for (auto& s : chain->field) {
            f->ident.push_back(std::move(s));
          }
          f->pos = chain->pos;
          return node;
        }
        case NodeType::kVariable: {
          auto* v = static_cast<VariableNode*>(node.get());
          for (auto& s : chain->field) {
            v->ident.push_back(std::move(s));
          }
          v->pos = chain->pos;
          return node;
        }
        case NodeType::kBool:
        case NodeType::kString:
        case NodeType::kNumber:
        case NodeType::kNil:
        case NodeType::kDot:
          errorf("unexpected . after term " + quoteGo(node->String()));
        default:
          // A function name or parenthesized pipeline keeps its own node: "(f).A.B" becomes a
          // chain with fields A and B.
          chain->node = std::move(node);
          return chain;
      }
    }
    return node;
  }

  NodePtr term() {
    Item t = nextNonSpace();
    switch (t.type) {
      case ItemType::kIdentifier:
        // Without an isFunction callback, names are accepted unchecked.
        if (opts_.isFunction && !opts_.isFunction(t.val)) {
          errorf("function " + quoteGo(t.val) + " not defined");
        }
        return std::make_unique<IdentifierNode>(t.pos, std::string(t.val));
      case ItemType::kDot:
        return std::make_unique<DotNode>(t.pos);
      case ItemType::kNil:
        return std::make_unique<NilNode>(t.pos);
      case ItemType::kVariable: {
        // Only the first part is looked up in vars_; the names after it are fields, which cannot
        // be checked until the template runs.
        auto v = std::make_unique<VariableNode>(t.pos, splitDots(t.val));
        for (const auto& name : vars_) {
          if (name == v->ident[0]) {
            return v;
          }
        }
        errorf("undefined variable " + quoteGo(v->ident[0]));
      }
      case ItemType::kField:
        return std::make_unique<FieldNode>(t.pos, splitDots(t.val.substr(1)));
      case ItemType::kBool:
        return std::make_unique<BoolNode>(t.pos, t.val == "true");
      case ItemType::kCharConstant:
      case ItemType::kComplex:
      case ItemType::kNumber: {
        auto n = std::make_unique<NumberNode>(t.pos, std::string(t.val));
        std::string err = parseNumber(*n, t.type);
        if (!err.empty()) {
          errorf(err);
        }
        return n;
      }
      case ItemType::kLeftParen:
        // The pipeline node itself is the operand; CommandNode and ChainNode put the parentheses
        // back when printing.
        return pipeline("parenthesized pipeline", ItemType::kRightParen);
      case ItemType::kString:
      case ItemType::kRawString: {
        auto s = unquoteGo(t.val);
        if (!s) {
          errorf("invalid syntax");
        }
        return std::make_unique<StringNode>(t.pos, std::string(t.val), std::move(*s));
      }
      default:
        break;
    }
    // Not the start of a term, so the item is put back and null tells the caller to look at it.
    backup();
    return nullptr;
  }

  // Holds views into the string kept by text_ and into the option delimiters, so neither may
  // change during the parse.
  Lexer lex_;
  std::string parseName_;
  std::shared_ptr<const std::string> text_;
  const ParseOptions& opts_;
  TreeSet set_;
  Item token_[3];
  int peekCount_ = 0;
  // Variables in scope, innermost last. A name can occur twice; term only asks whether it is
  // present.
  std::vector<std::string> vars_;
  int rangeDepth_ = 0;
  // Zero means that no action is open.
  int actionLine_ = 0;
  uintptr_t stackBase_ = 0;
};

}  // namespace

base::Result<TreeSet> parse(std::string_view name, std::string_view text,
                            const ParseOptions& opts) {
  // Copied once and shared by the trees, so the caller's text may go away after the call while
  // positions can still be resolved.
  auto owned = std::make_shared<const std::string>(text);
  Parser p(name, owned, opts);
  try {
    return p.run();
  } catch (const ParseFailure& f) {
    // Trees finished before the failure are dropped with the parser; the caller gets a full set or
    // an error, not a part.
    return base::Error(f.message, kParseError);
  }
}

}  // namespace vorn::gotmpl
