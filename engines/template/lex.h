// The lexer of template texts: a small state machine that hands out typed
// items with their byte offsets and lines, one at a time. Internal to the
// parser; tests use it directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "template/parse.h"

namespace vorn::gotmpl {

enum class ItemType : uint8_t {
  kError,         // error; the value is the message
  kBool,          // true or false
  kChar,          // a printable ASCII character: punctuation such as ','
  kCharConstant,  // character constant 'a'
  kComment,       // /* ... */ (delimiters not included)
  kComplex,       // complex constant 1+2i
  kAssign,        // =
  kDeclare,       // :=
  kEOF,
  kField,       // .Name
  kIdentifier,  // a name that is not a keyword
  kLeftDelim,
  kLeftParen,
  kNumber,
  kPipe,  // |
  kRawString,
  kRightDelim,
  kRightParen,
  kSpace,  // a run of spaces between operands
  kString,
  kText,      // plain text outside actions
  kVariable,  // $name or $
  // Keywords; everything after kKeyword is one.
  kKeyword,
  kBlock,
  kBreak,
  kContinue,
  kDot,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kNil,
  kRange,
  kTemplate,
  kWith,
};

struct Item {
  ItemType type = ItemType::kEOF;
  Pos pos = 0;
  std::string_view val;  // a view into the lexed text (or a message for kError)
  int line = 1;          // line of the item's start
  std::string message;   // for kError
  // How the parser quotes the item in "unexpected ..." messages.
  std::string describe() const;
};

class Lexer {
 public:
  Lexer(std::string_view input, std::string_view left, std::string_view right);
  // The next item; after kEOF or kError, kEOF forever.
  Item next();

 private:
  enum class State { kText, kInsideAction, kDone };
  Item lexText();
  Item lexInsideAction();
  Item lexLeftDelim();
  Item lexRightDelim();
  Item lexComment();
  Item lexSpace();
  Item lexIdentifier();
  Item lexFieldOrVariable(ItemType t);
  Item lexQuoted(char close, const char* unterminated, ItemType type);
  Item lexChar();
  Item lexQuote();
  Item lexRawQuote();
  Item lexNumber();
  bool scanNumber();
  bool atTerminator() const;
  bool atRightDelim(bool* trim) const;
  int peekRune(size_t at, int* width) const;

  Item emit(ItemType t);
  Item errorf(std::string msg);
  void ignore();
  void advance(size_t n);

  std::string_view input_;
  std::string_view left_, right_;
  State state_ = State::kText;
  size_t pos_ = 0;
  size_t start_ = 0;
  int line_ = 1;       // line at pos_
  int startLine_ = 1;  // line at start_
  int parenDepth_ = 0;
  bool pendingLeftDelim_ = false;  // text was emitted; the delimiter comes next
};

}  // namespace vorn::gotmpl
