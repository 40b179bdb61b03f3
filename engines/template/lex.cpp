/*
 * Splits template source into items, one for each call of next(). The lexer is a state machine: in
 * plain text it looks for the opening delimiter, inside an action it reads tokens up to the
 * closing one, and after an error or the end it reports EOF for good. start_ marks where the
 * current item begins and pos_ how far it has been read; emit cuts out the text between them and
 * moves start_ up, while ignore drops that text. advance counts line ends on the way, so that each
 * item carries the line it starts on.
 */
#include "template/lex.h"

#include <utf8proc.h>

#include "template/quote.h"

namespace vorn::gotmpl {

namespace {

constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
constexpr size_t kTrimMarkerLen = 2;  // "- " or " -"

bool isSpace(int r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

// Letters and decimal digits of any script, and the underscore. The -1 that peekRune gives at the
// end of input is below 0x80 and so yields false.
bool isAlphaNumeric(int r) {
  if (r == '_' || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9')) {
    return true;
  }
  if (r < 0x80) {
    return false;
  }
  auto cat = utf8proc_category(r);
  switch (cat) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

// The space is part of the marker: "{{- 3}}" trims, while "{{-3}}" holds the number -3.
bool hasLeftTrimMarker(std::string_view s) { return s.size() >= 2 && s[0] == '-' && isSpace(s[1]); }
bool hasRightTrimMarker(std::string_view s) {
  return s.size() >= 2 && isSpace(s[0]) && s[1] == '-';
}

// Counts white space at the end of s. The cast keeps bytes of 0x80 and above from turning
// negative.
size_t rightTrimLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && isSpace(static_cast<unsigned char>(s[s.size() - 1 - n]))) {
    ++n;
  }
  return n;
}
size_t leftTrimLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && isSpace(static_cast<unsigned char>(s[n]))) {
    ++n;
  }
  return n;
}

// kError stands for "not a keyword", which lexIdentifier relies on.
ItemType keyword(std::string_view w) {
  static const struct {
    std::string_view word;
    ItemType type;
  } kKeywords[] = {
      {".", ItemType::kDot},
      {"block", ItemType::kBlock},
      {"break", ItemType::kBreak},
      {"continue", ItemType::kContinue},
      {"define", ItemType::kDefine},
      {"else", ItemType::kElse},
      {"end", ItemType::kEnd},
      {"if", ItemType::kIf},
      {"range", ItemType::kRange},
      {"nil", ItemType::kNil},
      {"template", ItemType::kTemplate},
      {"with", ItemType::kWith},
  };
  for (const auto& k : kKeywords) {
    if (k.word == w) {
      return k.type;
    }
  }
  return ItemType::kError;
}

}  // namespace

std::string Item::describe() const {
  switch (type) {
    case ItemType::kEOF:
      return "EOF";
    case ItemType::kError:
      return message;
    default:
      break;
  }
  // Depends on the order of the enum: the keyword types must come after kKeyword.
  if (type > ItemType::kKeyword) {
    return "<" + std::string(val) + ">";
  }
  // The length is tested in bytes but the cut is made in runes, so a multi-byte character is not
  // split.
  if (val.size() > 10) {
    // Go's %.10q: the first ten runes, quoted.
    size_t n = 0;
    int runes = 0;
    while (n < val.size() && runes < 10) {
      int w = 1;
      decodeRune(val.substr(n), &w);
      n += static_cast<size_t>(w);
      ++runes;
    }
    return quoteGo(val.substr(0, n)) + "...";
  }
  return quoteGo(val);
}

Lexer::Lexer(std::string_view input, std::string_view left, std::string_view right)
    : input_(input), left_(left.empty() ? "{{" : left), right_(right.empty() ? "}}" : right) {}

// Stops at the end of input, so n may be too large. Code that moves pos_ back directly must undo
// the line count itself if it steps over a line end.
void Lexer::advance(size_t n) {
  for (size_t i = 0; i < n && pos_ < input_.size(); ++i, ++pos_) {
    if (input_[pos_] == '\n') {
      ++line_;
    }
  }
}

void Lexer::ignore() {
  start_ = pos_;
  startLine_ = line_;
}

Item Lexer::emit(ItemType t) {
  Item it;
  it.type = t;
  it.pos = static_cast<Pos>(start_);
  it.val = input_.substr(start_, pos_ - start_);
  it.line = startLine_;
  ignore();
  return it;
}

// Ends the lexing: the next call returns EOF. Position and line are those of the start of the
// item, not of the character that caused the error.
Item Lexer::errorf(std::string msg) {
  Item it;
  it.type = ItemType::kError;
  it.pos = static_cast<Pos>(start_);
  it.line = startLine_;
  it.message = std::move(msg);
  state_ = State::kDone;
  return it;
}

// The end of input is reported as -1 with a width of 0, so advancing by the width is harmless
// there.
int Lexer::peekRune(size_t at, int* width) const {
  if (at >= input_.size()) {
    *width = 0;
    return -1;
  }
  return decodeRune(input_.substr(at), width);
}

Item Lexer::next() {
  switch (state_) {
    case State::kDone: {
      Item it;
      it.type = ItemType::kEOF;
      it.pos = static_cast<Pos>(input_.size());
      it.line = line_;
      return it;
    }
    case State::kText:
      return lexText();
    case State::kInsideAction:
      return lexInsideAction();
  }
  return errorf("internal lexer state");
}

Item Lexer::lexText() {
  // A call returns one item only, so when text comes before a delimiter, the text is returned
  // first and this flag makes the next call read the delimiter.
  if (pendingLeftDelim_) {
    pendingLeftDelim_ = false;
    return lexLeftDelim();
  }
  size_t x = input_.find(left_, pos_);
  if (x != std::string_view::npos) {
    if (x > pos_) {
      size_t trim = 0;
      if (hasLeftTrimMarker(input_.substr(x + left_.size()))) {
        // In "ab  {{- x}}" the delimiter is at 4 and two spaces precede it, so the text item is
        // "ab" and the spaces are skipped. They still go through advance, which keeps the line
        // count right.
        trim = rightTrimLength(input_.substr(start_, x - start_));
      }
      advance(x - trim - pos_);
      Item text = emit(ItemType::kText);
      advance(trim);
      ignore();
      // Text made up of white space only can be trimmed to nothing; then no text item is returned
      // and the delimiter follows at once.
      if (!text.val.empty()) {
        pendingLeftDelim_ = true;
        return text;
      }
    }
    return lexLeftDelim();
  }
  // No further delimiter: the rest is one text item, and EOF follows on the next call, when
  // nothing is left.
  advance(input_.size() - pos_);
  if (pos_ > start_) {
    Item text = emit(ItemType::kText);
    return text;
  }
  state_ = State::kDone;
  return emit(ItemType::kEOF);
}

Item Lexer::lexLeftDelim() {
  advance(left_.size());
  bool trim = hasLeftTrimMarker(input_.substr(pos_));
  size_t after = trim ? kTrimMarkerLen : 0;
  if (input_.substr(pos_ + after).starts_with(kLeftComment)) {
    advance(after);
    ignore();
    return lexComment();
  }
  Item it = emit(ItemType::kLeftDelim);
  advance(after);
  ignore();
  parenDepth_ = 0;
  state_ = State::kInsideAction;
  return it;
}

Item Lexer::lexComment() {
  advance(kLeftComment.size());
  size_t x = input_.find(kRightComment, pos_);
  if (x == std::string_view::npos) {
    return errorf("unclosed comment");
  }
  advance(x + kRightComment.size() - pos_);
  bool trim = false;
  if (!atRightDelim(&trim)) {
    return errorf("comment ends before closing delimiter");
  }
  Item it = emit(ItemType::kComment);
  if (trim) {
    advance(kTrimMarkerLen);
  }
  advance(right_.size());
  if (trim) {
    advance(leftTrimLength(input_.substr(pos_)));
  }
  ignore();
  state_ = State::kText;
  return it;
}

// Looks without consuming anything. *trim is set on every path and is true only for the form "
// -}}".
bool Lexer::atRightDelim(bool* trim) const {
  std::string_view rest = input_.substr(pos_);
  if (hasRightTrimMarker(rest) && rest.substr(kTrimMarkerLen).starts_with(right_)) {
    *trim = true;
    return true;
  }
  *trim = false;
  return rest.starts_with(right_);
}

Item Lexer::lexRightDelim() {
  bool trim = false;
  atRightDelim(&trim);
  if (trim) {
    advance(kTrimMarkerLen);
    // Drops the marker from the item, whose text is then the bare delimiter in both forms.
    ignore();
  }
  advance(right_.size());
  Item it = emit(ItemType::kRightDelim);
  if (trim) {
    // The white space after the delimiter belongs to the following text, and is removed here
    // before lexText can see it.
    advance(leftTrimLength(input_.substr(pos_)));
    ignore();
  }
  state_ = State::kText;
  return it;
}

Item Lexer::lexInsideAction() {
  bool trim = false;
  // Comes first, since the characters of a delimiter could otherwise be read as tokens of their
  // own.
  if (atRightDelim(&trim)) {
    if (parenDepth_ == 0) {
      return lexRightDelim();
    }
    return errorf("unclosed left paren");
  }
  int w = 0;
  int r = peekRune(pos_, &w);
  if (r < 0) {
    return errorf("unclosed action");
  }
  if (isSpace(r)) {
    return lexSpace();
  }
  // The rune is consumed before the switch. Branches whose scanner has to see it again set pos_
  // back, which needs no line correction as it is not a line end.
  advance(static_cast<size_t>(w));
  switch (r) {
    case '=':
      return emit(ItemType::kAssign);
    case ':': {
      if (pos_ >= input_.size() || input_[pos_] != '=') {
        return errorf("expected :=");
      }
      advance(1);
      return emit(ItemType::kDeclare);
    }
    case '|':
      return emit(ItemType::kPipe);
    case '"':
      return lexQuote();
    case '`':
      return lexRawQuote();
    case '$':
      if (atTerminator()) {
        return emit(ItemType::kVariable);
      }
      return lexFieldOrVariable(ItemType::kVariable);
    case '\'':
      return lexChar();
    case '.':
      if (pos_ < input_.size()) {
        char c = input_[pos_];
        // A dot before a digit starts a number such as ".5"; before anything else it is a field or
        // the lone dot.
        if (c < '0' || c > '9') {
          return lexFieldOrVariable(ItemType::kField);
        }
      } else {
        return lexFieldOrVariable(ItemType::kField);
      }
      pos_ -= 1;
      return lexNumber();
    case '(':
      ++parenDepth_;
      return emit(ItemType::kLeftParen);
    case ')':
      --parenDepth_;
      if (parenDepth_ < 0) {
        return errorf("unexpected right paren");
      }
      return emit(ItemType::kRightParen);
    default:
      break;
  }
  // A sign always leads to the number scanner; there are no plus or minus operators.
  if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
    pos_ -= static_cast<size_t>(w);
    return lexNumber();
  }
  if (isAlphaNumeric(r)) {
    pos_ -= static_cast<size_t>(w);
    return lexIdentifier();
  }
  // Other printable ASCII, such as a comma, is passed on as a single character for the parser to
  // judge.
  if (r < 0x80 && r >= 0x20 && r < 0x7f) {
    return emit(ItemType::kChar);
  }
  return errorf("unrecognized character in action: " + formatRuneU(r));
}

Item Lexer::lexSpace() {
  size_t n = 0;
  while (pos_ < input_.size() && isSpace(static_cast<unsigned char>(input_[pos_]))) {
    advance(1);
    ++n;
  }
  // A trim-marked closing delimiter starts with a space: " -}}".
  std::string_view back = input_.substr(pos_ - 1);
  // pos_ - 1 is valid because the caller has seen at least one space. The last one may belong to
  // the trim marker and must then not be part of the space item.
  if (hasRightTrimMarker(back) && back.substr(kTrimMarkerLen).starts_with(right_)) {
    pos_ -= 1;  // before the space; a space is never a newline here only if it is ' '
    // advance has counted this line end and will count it again when it is read for the second
    // time.
    if (input_[pos_] == '\n') {
      --line_;
    }
    // With one space, that space is the marker itself, and the delimiter is read at once. With
    // more, the earlier ones are emitted and the next call finds " -}}".
    if (n == 1) {
      return lexRightDelim();
    }
  }
  return emit(ItemType::kSpace);
}

// Tells whether a name may end at pos_. The closing delimiter is checked last as a whole, since it
// can be any text given to the constructor.
bool Lexer::atTerminator() const {
  if (pos_ >= input_.size()) {
    return true;
  }
  char r = input_[pos_];
  if (isSpace(static_cast<unsigned char>(r))) {
    return true;
  }
  switch (r) {
    case '.':
    case ',':
    case '|':
    case ':':
    case ')':
    case '(':
      return true;
    default:
      break;
  }
  return input_.substr(pos_).starts_with(right_);
}

Item Lexer::lexIdentifier() {
  for (;;) {
    int w = 0;
    int r = peekRune(pos_, &w);
    if (r >= 0 && isAlphaNumeric(r)) {
      advance(static_cast<size_t>(w));
      continue;
    }
    // A name must be followed by a terminator, so `a"b"` is an error and not two tokens.
    if (!atTerminator()) {
      if (r >= 0) {
        advance(static_cast<size_t>(w));
      }
      return errorf("bad character " + formatRuneU(r));
    }
    break;
  }
  std::string_view word = input_.substr(start_, pos_ - start_);
  ItemType k = keyword(word);
  if (k != ItemType::kError) {
    return emit(k);
  }
  if (word == "true" || word == "false") {
    return emit(ItemType::kBool);
  }
  return emit(ItemType::kIdentifier);
}

// The leading "." or "$" has been consumed and stays in the item's text. As a dot is a terminator,
// ".a.b" gives two field items, ".a" and ".b".
Item Lexer::lexFieldOrVariable(ItemType t) {
  if (atTerminator()) {
    return emit(t == ItemType::kVariable ? ItemType::kVariable : ItemType::kDot);
  }
  for (;;) {
    int w = 0;
    int r = peekRune(pos_, &w);
    if (r >= 0 && isAlphaNumeric(r)) {
      advance(static_cast<size_t>(w));
      continue;
    }
    if (!atTerminator()) {
      if (r >= 0) {
        advance(static_cast<size_t>(w));
      }
      return errorf("bad character " + formatRuneU(r));
    }
    break;
  }
  return emit(t);
}

// A quoted text up to `close`: a backslash escapes the next byte, and a line
// end or the end of input before `close` is an error.
Item Lexer::lexQuoted(char close, const char* unterminated, ItemType type) {
  for (;;) {
    if (pos_ >= input_.size()) {
      return errorf(unterminated);
    }
    char c = input_[pos_];
    advance(1);
    if (c == '\\') {
      // Skipping the escaped byte keeps an escaped quote from ending the text. The escape is not
      // decoded or checked here.
      if (pos_ < input_.size() && input_[pos_] != '\n') {
        advance(1);
        continue;
      }
      return errorf(unterminated);
    }
    if (c == '\n') {
      return errorf(unterminated);
    }
    if (c == close) {
      break;
    }
  }
  return emit(type);
}

Item Lexer::lexChar() {
  return lexQuoted('\'', "unterminated character constant", ItemType::kCharConstant);
}

Item Lexer::lexQuote() { return lexQuoted('"', "unterminated quoted string", ItemType::kString); }

Item Lexer::lexRawQuote() {
  size_t x = input_.find('`', pos_);
  if (x == std::string_view::npos) {
    return errorf("unterminated raw quoted string");
  }
  // Raw strings may span lines, so the move goes through advance to count them.
  advance(x + 1 - pos_);
  return emit(ItemType::kRawString);
}

Item Lexer::lexNumber() {
  if (!scanNumber()) {
    return errorf("bad number syntax: " + quoteGo(input_.substr(start_, pos_ - start_)));
  }
  // In "1+2i" the second scan reads "+2i". "1+2" is refused for lack of the final "i", and a lone
  // "2i" is emitted as a plain number.
  if (pos_ < input_.size() && (input_[pos_] == '+' || input_[pos_] == '-')) {
    // Complex: 1+2i. No spaces, must end in 'i'.
    if (!scanNumber() || input_[pos_ - 1] != 'i') {
      return errorf("bad number syntax: " + quoteGo(input_.substr(start_, pos_ - start_)));
    }
    return emit(ItemType::kComplex);
  }
  return emit(ItemType::kNumber);
}

// Checks the rough shape only and computes no value. pos_ is left behind the last character that
// fitted.
bool Lexer::scanNumber() {
  auto accept = [this](std::string_view valid) {
    if (pos_ < input_.size() && valid.find(input_[pos_]) != std::string_view::npos) {
      advance(1);
      return true;
    }
    return false;
  };
  auto acceptRun = [this](std::string_view valid) {
    while (pos_ < input_.size() && valid.find(input_[pos_]) != std::string_view::npos) {
      advance(1);
    }
  };
  accept("+-");
  std::string_view digits = "0123456789_";
  if (accept("0")) {
    if (accept("xX")) {
      digits = "0123456789abcdefABCDEF_";
    } else if (accept("oO")) {
      digits = "01234567_";
    } else if (accept("bB")) {
      digits = "01_";
    }
  }
  acceptRun(digits);
  if (accept(".")) {
    acceptRun(digits);
  }
  // The size of the digit set tells the base: 11 characters with the underscore means decimal, 23
  // means hexadecimal. "e" is itself a hex digit, so hexadecimal numbers take "p" for the
  // exponent; octal and binary have none.
  if (digits.size() == 10 + 1 && accept("eE")) {
    accept("+-");
    acceptRun("0123456789_");
  }
  if (digits.size() == 16 + 6 + 1 && accept("pP")) {
    accept("+-");
    acceptRun("0123456789_");
  }
  accept("i");
  int w = 0;
  int r = peekRune(pos_, &w);
  // The offending character is consumed so that the error shows it: "3k" is reported whole.
  if (r >= 0 && isAlphaNumeric(r)) {
    advance(static_cast<size_t>(w));
    return false;
  }
  return true;
}

}  // namespace vorn::gotmpl
