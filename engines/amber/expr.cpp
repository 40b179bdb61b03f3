/*
 * Parses one infix expression into a tree of Expr nodes and prints the tree as the prefix calls of
 * a Go-style template. parseExpr runs a recursive descent parser that goes from binary operators
 * through unary and postfix forms to single values, and it advances the caller's position as it
 * reads. A null result means failure, with the reason in the caller's error string. printExpr then
 * walks the tree and adds parentheses where an argument is itself a call with arguments.
 */
#include "amber/expr.h"

#include <utility>

#include "markup/markup.h"

namespace vorn::amber {
namespace {

// Counts unary parses that are open at once. Parentheses, arguments, indexes and prefix operators
// all pass through parseUnary, so this bounds the parser's recursion.
constexpr int kMaxExprDepth = 200;
// Operators and postfix steps per expression; a longer one is refused, which
// also bounds the depth of the printed (and destroyed) tree.
constexpr int kMaxExprSteps = 1000;

bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c); }
// A leading dot needs a digit after it: .5 is a number, while .A and a lone dot are not.
bool isNumber(const std::string& t) {
  return !t.empty() && (isDigit(t[0]) || (t[0] == '.' && t.size() > 1 && isDigit(t[1])));
}

// A field path on dot or on a variable (.A.B, $x.A, $), which further
// fields extend in place.
bool isPath(const Expr& e) {
  // Number leaves can start with a dot too, so they are excluded here; otherwise .5.X would print
  // as one path instead of (.5).X.
  return e.kind == Expr::Kind::kLeaf && !e.isString && !e.text.empty() &&
         (e.text[0] == '$' || (e.text[0] == '.' && !isNumber(e.text)));
}

ExprPtr leaf(std::string text) {
  auto e = std::make_unique<Expr>();
  e->text = std::move(text);
  return e;
}

// Leaving b null makes a call with one argument, as "not" needs.
ExprPtr call(std::string fn, ExprPtr a, ExprPtr b = nullptr) {
  auto e = std::make_unique<Expr>();
  e->kind = Expr::Kind::kCall;
  e->text = std::move(fn);
  e->args.push_back(std::move(a));
  if (b) e->args.push_back(std::move(b));
  return e;
}

// Recursive descent over s_, sharing the position and error string with the caller. A null ExprPtr
// means failure and is passed straight up, so after the first error no more input is read.
class Parser {
 public:
  Parser(std::string_view src, size_t& pos, std::string& error)
      : s_(src), pos_(pos), error_(error) {}

  // Does not demand the end of the input: with "1 + 2}" it stops at the brace, and the caller
  // decides whether what follows is allowed.
  ExprPtr parse() {
    ExprPtr e = parseBinary(0);
    skipBlanks();
    return e;
  }

 private:
  void skipBlanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  // substr shortens the piece near the end, so a token cut off by the end does not match. It
  // throws if pos_ is past the end, so pos_ must never exceed s_.size().
  bool at(std::string_view tok) const { return s_.substr(pos_, tok.size()) == tok; }
  bool step() {
    if (++steps_ <= kMaxExprSteps) return true;
    fail("expression too long");
    return false;
  }
  // Keeps the first message, which is the one nearest the cause, and returns null so a caller can
  // fail in one statement.
  ExprPtr fail(std::string msg) {
    if (error_.empty()) error_ = std::move(msg);
    return nullptr;
  }

  // Binary operators by level, lowest first; each maps to a function.
  struct Op {
    std::string_view tok;
    const char* fn;
  };
  // The operator at pos_ that belongs to `level`, or nullptr.
  const Op* opAt(int level) const {
    static const Op kOr[] = {{"||", "or"}};
    static const Op kAnd[] = {{"&&", "and"}};
    static const Op kEq[] = {{"==", "eq"}, {"!=", "ne"}};
    // The two-character operators must come first: with "<" ahead of "<=", the input a <= b would
    // match "<" and leave "= b" as the operand.
    static const Op kRel[] = {{"<=", "le"}, {">=", "ge"}, {"<", "lt"}, {">", "gt"}};
    static const Op kAdd[] = {{"+", "add"}, {"-", "sub"}};
    static const Op kMul[] = {{"*", "mul"}, {"/", "div"}, {"%", "mod"}};
    struct Level {
      const Op* ops;
      size_t n;
    };
    // Indexed by level, so the order is the precedence. Each count must match its array, and the
    // number of rows must match kLevelCount.
    static const Level kLevels[] = {{kOr, 1}, {kAnd, 1}, {kEq, 2}, {kRel, 4}, {kAdd, 2}, {kMul, 3}};
    const Level& l = kLevels[level];
    for (size_t k = 0; k < l.n; ++k) {
      if (at(l.ops[k].tok)) return &l.ops[k];
    }
    return nullptr;
  }
  static constexpr int kLevelCount = 6;

  // Reads operands from the next tighter level and joins them in a loop, which groups from the
  // left: 1 - 2 - 3 becomes sub (sub 1 2) 3. The right side also starts one level tighter, so it
  // cannot take in a second operator of this level.
  ExprPtr parseBinary(int level) {
    if (level == kLevelCount) return parseUnary();
    ExprPtr left = parseBinary(level + 1);
    if (!left) return nullptr;
    while (true) {
      skipBlanks();
      const Op* op = opAt(level);
      if (op == nullptr) return left;
      pos_ += op->tok.size();
      // Each turn of the loop deepens the tree without deepening the recursion, so depth_ does not
      // notice a long chain and the steps must be counted.
      if (!step()) return nullptr;
      ExprPtr right = parseBinary(level + 1);
      if (!right) return nullptr;
      left = call(op->fn, std::move(left), std::move(right));
    }
  }

  ExprPtr parseUnary() {
    if (++depth_ > kMaxExprDepth) return fail("expression nested too deeply");
    skipBlanks();
    ExprPtr e;
    // "!=" is left out so that a stray one in operand position is reported as unexpected instead
    // of being read as a negation.
    if (pos_ < s_.size() && s_[pos_] == '!' && !at("!=")) {
      ++pos_;
      ExprPtr x = parseUnary();
      if (x) e = call("not", std::move(x));
    } else if (pos_ < s_.size() && s_[pos_] == '-') {
      ++pos_;
      // Postfix forms are read before the sign is applied, because only then is it known whether
      // the operand is a plain number. -1.5 becomes one literal, while -.Count becomes sub 0
      // .Count.
      if (pos_ < s_.size() && (isDigit(s_[pos_]) || s_[pos_] == '.')) {
        e = parsePostfix();
        if (e && e->kind == Expr::Kind::kLeaf && !e->isString && isNumber(e->text)) {
          e->text.insert(0, "-");
        } else if (e) {
          e = call("sub", leaf("0"), std::move(e));
        }
      } else {
        ExprPtr x = parseUnary();
        if (x) e = call("sub", leaf("0"), std::move(x));
      }
    } else {
      e = parsePostfix();
    }
    --depth_;
    return e;
  }

  // Does not check the first character, so callers that need a letter test for it beforehand.
  // After '$' the result may be empty, which leaves the bare root variable.
  std::string identAt() {
    size_t start = pos_;
    while (pos_ < s_.size() && isIdentChar(s_[pos_])) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }

  // ".Name" repeated, appended to `text`.
  void fieldsInto(std::string& text) {
    // A dot is consumed only when a name follows, so a trailing dot is left for the caller to deal
    // with.
    while (pos_ + 1 < s_.size() && s_[pos_] == '.' && isIdentStart(s_[pos_ + 1])) {
      ++pos_;
      text += '.';
      text += identAt();
    }
  }

  // Reads a comma-separated list for calls and indexes, starting on the opening bracket and ending
  // after close. An empty list is accepted, but a comma must be followed by a value.
  bool parseArgs(std::vector<ExprPtr>& args, char close) {
    ++pos_;  // the opening bracket
    skipBlanks();
    if (pos_ < s_.size() && s_[pos_] == close) {
      ++pos_;
      return true;
    }
    while (true) {
      ExprPtr a = parseBinary(0);
      if (!a) return false;
      args.push_back(std::move(a));
      skipBlanks();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == close) {
        ++pos_;
        return true;
      }
      fail(std::string("expected ',' or '") + close + "'");
      return false;
    }
  }

  // Blanks are not skipped before a suffix, so .A .B is two separate values, not a longer path.
  ExprPtr parsePostfix() {
    ExprPtr e = parsePrimary();
    while (e && pos_ < s_.size()) {
      char c = s_[pos_];
      if ((c == '.' || c == '(' || c == '[') && !step()) return nullptr;
      if (c == '.' && pos_ + 1 < s_.size() && isIdentStart(s_[pos_ + 1])) {
        if (isPath(*e)) {
          fieldsInto(e->text);
        } else {
          // The value is not a path, so the fields go into a node around it: first(1,
          // .Pages).Title keeps the call as its operand.
          auto chain = std::make_unique<Expr>();
          chain->kind = Expr::Kind::kChain;
          fieldsInto(chain->text);
          chain->args.push_back(std::move(e));
          e = std::move(chain);
        }
      } else if (c == '(' && isPath(*e) && e->text.size() > 1 &&
                 (e->text[0] == '.' || e->text.find('.') != std::string::npos)) {
        // A method call: .Ref("x"), .Page.Ref("x") or $p.Ref("x").
        auto m = std::make_unique<Expr>();
        // The whole path becomes the function name, so .Page.Ref("x.md") prints as .Page.Ref
        // "x.md".
        m->kind = Expr::Kind::kCall;
        m->text = std::move(e->text);
        if (!parseArgs(m->args, ')')) return nullptr;
        e = std::move(m);
      } else if (c == '[') {
        std::vector<ExprPtr> index;
        if (!parseArgs(index, ']')) return nullptr;
        if (index.size() != 1) return fail("an index takes one value");
        // The new call becomes the operand for the next suffix, so .A[0][1] nests as index (index
        // .A 0) 1.
        e = call("index", std::move(e), std::move(index[0]));
      } else {
        break;
      }
    }
    return e;
  }

  ExprPtr parseString() {
    char quote = s_[pos_];
    size_t i = pos_ + 1;
    std::string value;
    while (i < s_.size() && s_[i] != quote) {
      char c = s_[i];
      // Backquoted strings keep backslashes as they are. In the other two kinds an unlisted escape
      // gives the character itself, so \' is a quote that does not end the string.
      if (c == '\\' && quote != '`' && i + 1 < s_.size()) {
        char n = s_[++i];
        switch (n) {
          case 'n':
            value += '\n';
            break;
          case 't':
            value += '\t';
            break;
          case 'r':
            value += '\r';
            break;
          default:
            value += n;
            break;
        }
        ++i;
        continue;
      }
      value += c;
      ++i;
    }
    if (i >= s_.size()) return fail("unterminated string");
    pos_ = i + 1;
    // text holds the literal quoted again for the template, whatever quotes the source used; value
    // keeps the decoded characters.
    auto e = leaf(markup::quote(value));
    e->isString = true;
    e->value = std::move(value);
    return e;
  }

  ExprPtr parseNumber() {
    size_t start = pos_;
    if (at("0x") || at("0X")) {
      pos_ += 2;
      while (pos_ < s_.size() && (isDigit(s_[pos_]) || (s_[pos_] >= 'a' && s_[pos_] <= 'f') ||
                                  (s_[pos_] >= 'A' && s_[pos_] <= 'F'))) {
        ++pos_;
      }
      if (pos_ == start + 2) return fail("malformed number");
      size_t digits = start + 2;
      while (digits < pos_ && s_[digits] == '0') ++digits;
      // Sixteen hex digits fill 64 bits. Leading zeros were skipped above, so they do not count
      // toward the limit.
      if (pos_ - digits > 16) return fail("number out of range");
    } else {
      while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
      // The dot belongs to the number only if a digit follows. This also covers .5, where the loop
      // above consumed nothing.
      if (pos_ + 1 < s_.size() && s_[pos_] == '.' && isDigit(s_[pos_ + 1])) {
        ++pos_;
        while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
      }
      if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
        size_t e = pos_ + 1;
        if (e < s_.size() && (s_[e] == '+' || s_[e] == '-')) ++e;
        if (e < s_.size() && isDigit(s_[e])) {
          pos_ = e;
          while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
        }
      }
    }
    // Catches letters stuck to a number, such as 12ab, and an exponent without digits, such as 2e.
    if (pos_ < s_.size() && isIdentChar(s_[pos_])) return fail("malformed number");
    return leaf(std::string(s_.substr(start, pos_ - start)));
  }

  ExprPtr parsePrimary() {
    skipBlanks();
    if (pos_ >= s_.size()) return fail("expected a value");
    char c = s_[pos_];
    if (c == '(') {
      ++pos_;
      ExprPtr e = parseBinary(0);
      if (!e) return nullptr;
      skipBlanks();
      if (pos_ >= s_.size() || s_[pos_] != ')') return fail("expected ')'");
      ++pos_;
      // Grouping needs no node of its own, since the shape of the tree already records it.
      return e;
    }
    if (c == '"' || c == '\'' || c == '`') return parseString();
    if (isDigit(c) || (c == '.' && pos_ + 1 < s_.size() && isDigit(s_[pos_ + 1]))) {
      return parseNumber();
    }
    if (c == '$') {
      ++pos_;
      std::string text = "$" + identAt();
      fieldsInto(text);
      return leaf(std::move(text));
    }
    if (c == '.') {
      if (pos_ + 1 < s_.size() && isIdentStart(s_[pos_ + 1])) {
        std::string text;
        fieldsInto(text);
        return leaf(std::move(text));
      }
      ++pos_;
      if (pos_ < s_.size() && s_[pos_] == '.') return fail("unexpected '.' after '.'");
      return leaf(".");
    }
    if (isIdentStart(c)) {
      std::string name = identAt();
      // These three are values and print as they stand. Other names become calls even without
      // parentheses, so now and now() give the same tree.
      if (name == "true" || name == "false" || name == "nil") return leaf(std::move(name));
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::kCall;
      e->text = std::move(name);
      if (pos_ < s_.size() && s_[pos_] == '(') {
        if (!parseArgs(e->args, ')')) return nullptr;
      }
      return e;
    }
    std::string msg = "unexpected '";
    msg += c;
    msg += "' in expression";
    return fail(std::move(msg));
  }

  std::string_view s_;
  size_t& pos_;
  std::string& error_;
  int depth_ = 0;
  int steps_ = 0;
};

}  // namespace

// The old error is cleared first because the parser keeps whatever message it finds. On failure
// pos stays where the parser stopped.
ExprPtr parseExpr(std::string_view src, size_t& pos, std::string& error) {
  error.clear();
  Parser p(src, pos, error);
  ExprPtr e = p.parse();
  if (!e && error.empty()) error = "expected a value";
  return e;
}

// nested says that the expression is an argument of another call and needs parentheses if it has
// arguments itself. 1 + 2 * 3 prints as add 1 (mul 2 3), while a leaf or a call without arguments
// stays bare.
void printExpr(const Expr& e, bool nested, std::string& out) {
  switch (e.kind) {
    case Expr::Kind::kLeaf:
      out += e.text;
      return;
    case Expr::Kind::kChain:
      // The parentheses make the fields apply to the whole result. They are written here, so the
      // operand is printed as not nested to avoid a second pair.
      out += '(';
      printExpr(*e.args[0], false, out);
      out += ')';
      out += e.text;
      return;
    case Expr::Kind::kCall:
      if (e.args.empty()) {
        out += e.text;
        return;
      }
      if (nested) out += '(';
      out += e.text;
      for (const ExprPtr& a : e.args) {
        out += ' ';
        printExpr(*a, true, out);
      }
      if (nested) out += ')';
      return;
  }
}

}  // namespace vorn::amber
