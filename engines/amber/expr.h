// Amber expressions: parsed from Amber's infix notation and printed as a
// template-language pipeline of function calls. Internal to the compiler.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::amber {

struct Expr {
  enum class Kind {
    kLeaf,   // an operand printed as is: ., .A.B, $x.A, a number, true, nil, a quoted string
    kCall,   // a function or method call: `text arg...`
    kChain,  // fields of a computed value: (args[0]).text
  };
  Kind kind = Kind::kLeaf;
  std::string text;
  bool isString = false;  // a string literal; `value` holds its unquoted text
  std::string value;
  std::vector<std::unique_ptr<Expr>> args;
};
using ExprPtr = std::unique_ptr<Expr>;

// Parses one expression of `src` starting at `pos`. On success `pos` is at the
// first character the expression does not take (after blanks), which the
// caller checks ("}", ",", the end of the line...). On failure `error` says
// why and `pos` is where the parser stopped.
ExprPtr parseExpr(std::string_view src, size_t& pos, std::string& error);

// The expression as template-language text. `nested` wraps a call in
// parentheses, as an argument of another call needs.
void printExpr(const Expr& e, bool nested, std::string& out);

}  // namespace vorn::amber
