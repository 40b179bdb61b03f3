/*
 * Splits page text into tokens: plain text, and the delimiters, names, parameters and values of
 * the shortcodes in it. The lexer is a state machine. Each state function moves pos_ forward,
 * queues the span from start_ to pos_ as an item or drops it, and returns the next state;
 * nextItem() runs steps until the queue holds something. An error or the end of input stops the
 * machine for good. PageTokens sits on top and lets a parser look ahead and put back up to three
 * tokens.
 */
#include "vornlib/shortcode_lexer.h"

#include <algorithm>
#include <utility>

#include "gofmt/gofmt.h"
#include "helpers/unicode.h"
#include "utf8/utf8.h"

namespace vorn::vornlib {

namespace {

bool isAlphaNumeric(int32_t r) {
  if (r < 0) return false;
  if (r == '_') return true;
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  const auto c = static_cast<char32_t>(r);
  return helpers::uni::isLetter(c) || helpers::uni::isDigit(c);
}
bool isAlphaNumericOrHyphen(int32_t r) { return r == '-' || isAlphaNumeric(r); }
bool isSpace(int32_t r) { return r == ' ' || r == '\t'; }
bool isEndOfLine(int32_t r) { return r == '\r' || r == '\n'; }

}  // namespace

std::string Item::String() const {
  switch (typ) {
    case itemEOF:
      return "EOF";
    case itemError:
      return val;
    default:
      break;
  }
  if (val.size() > 20) return gofmt::Sprintf("%.20q...", val);
  return "[" + val + "]";
}

PageLexer::PageLexer(std::string name, std::string_view input, size_t inputPos)
    : name_(std::move(name)), input_(input), pos_(std::min(inputPos, input.size())) {}

// One step may queue nothing (a skipped space) or several items (a comment), so steps run until
// there is an item to give. Items queued before an error still come out ahead of it.
Item PageLexer::nextItem() {
  while (pending_.empty() && state_ != State::None) state_ = step();
  if (pending_.empty()) {
    // Stopped: the end or error item again, so a reader that reads on cannot stall.
    lastPos_ = last_.pos;
    return last_;
  }
  Item it = std::move(pending_.front());
  pending_.pop_front();
  if (it.typ == itemEOF || it.typ == itemError) {
    last_ = it;
  }
  lastPos_ = it.pos;
  return it;
}

// The line of the item last returned, not of pos_, which may be further on. With "a\nb{{<", the
// delimiter's item is at offset 3, after one newline, so the line is 2.
int PageLexer::lineNum() const {
  const auto upto = input_.substr(0, std::min(lastPos_, input_.size()));
  return 1 + static_cast<int>(std::count(upto.begin(), upto.end(), '\n'));
}

PageLexer::State PageLexer::step() {
  switch (state_) {
    case State::None:
      return State::None;
    case State::TextOutsideShortcodes:
      return lexTextOutsideShortcodes();
    case State::ShortcodeLeftDelim:
      return lexShortcodeLeftDelim();
    case State::ShortcodeComment:
      return lexShortcodeComment();
    case State::InsideShortcode:
      return lexInsideShortcode();
    case State::IdentifierInShortcode:
      return lexIdentifierInShortcode();
    case State::EndOfShortcode:
      return lexEndOfShortcode();
    case State::ShortcodeRightDelim:
      return lexShortcodeRightDelim();
    case State::ShortcodeParam:
      return lexShortcodeParam();
    case State::ShortcodeQuotedParamVal:
      return lexShortcodeQuotedParamVal();
  }
  return State::None;
}

int32_t PageLexer::next() {
  if (pos_ >= input_.size()) {
    // A zero width makes a backup() at the end of input leave pos_ where it is.
    width_ = 0;
    return kEOF;
  }
  char32_t r;
  width_ = utf8::decodeRune(input_, pos_, r);
  pos_ += width_;
  return static_cast<int32_t>(r);
}

int32_t PageLexer::peek() {
  const int32_t r = next();
  backup();
  return r;
}

void PageLexer::emit(ItemType t) {
  pending_.push_back(Item{t, start_, std::string(current())});
  start_ = pos_;
}

void PageLexer::ignoreEscapesAndEmit(ItemType t) {
  std::string v(current());
  // Every backslash in the value goes, not only those before quotes.
  std::erase(v, '\\');
  pending_.push_back(Item{t, start_, std::move(v)});
  start_ = pos_;
}

PageLexer::State PageLexer::errorf(std::string msg) {
  pending_.push_back(Item{itemError, start_, std::move(msg)});
  return State::None;
}

PageLexer::State PageLexer::lexTextOutsideShortcodes() {
  for (;;) {
    // Both left delimiters begin with "{{": jump from one to the next.
    const size_t at = input_.find("{{", pos_);
    if (at == std::string_view::npos) break;
    pos_ = at;
    if (atPrefix("{{%") || atPrefix("{{<")) {
      if (pos_ > start_) emit(itemText);
      if (atPrefix("{{%")) {
        currLeftDelimItem_ = itemLeftDelimWithMarkup;
        currRightDelimItem_ = itemRightDelimWithMarkup;
      } else {
        currLeftDelimItem_ = itemLeftDelimNoMarkup;
        currRightDelimItem_ = itemRightDelimNoMarkup;
      }
      return State::ShortcodeLeftDelim;
    }
    // Moves by one byte, not two, so that in "{{{<" the delimiter starting at the second brace is
    // found and the first brace stays text.
    ++pos_;
  }
  pos_ = input_.size();
  width_ = 0;
  if (pos_ > start_) emit(itemText);
  emit(itemEOF);
  return State::None;
}

PageLexer::State PageLexer::lexShortcodeLeftDelim() {
  // Nothing is emitted before the comment test, so start_ still points at the delimiter and a
  // comment can give it out as text.
  pos_ += currentLeftShortcodeDelim().size();
  if (atPrefix("/*")) return State::ShortcodeComment;
  emit(currLeftDelimItem_);
  // No element read yet: the next word is the shortcode's name, and later ones are parameters.
  // paramElements_ is 0 while the style is open, 1 for positional and 2 for named.
  elementStepNum_ = 0;
  paramElements_ = 0;
  return State::InsideShortcode;
}

PageLexer::State PageLexer::lexShortcodeComment() {
  const size_t rel = input_.substr(pos_).find("*/");
  if (rel == std::string_view::npos || rel <= 1) return errorf("comment must be closed");
  emit(itemText);  // the left delimiter
  pos_ += 2;       // "/*"
  ignore();
  pos_ += rel - 2;
  emit(itemText);  // the comment's body
  pos_ += 2;       // "*/"
  ignore();
  if (!atPrefix(currentRightShortcodeDelim())) {
    return errorf("comment ends before the right shortcode delimiter");
  }
  pos_ += currentRightShortcodeDelim().size();
  emit(itemText);
  return State::TextOutsideShortcodes;
}

PageLexer::State PageLexer::lexInsideShortcode() {
  if (atPrefix(currentRightShortcodeDelim())) return State::ShortcodeRightDelim;
  const int32_t r = next();
  if (r == kEOF) return errorf("unclosed shortcode action");
  if (isSpace(r) || isEndOfLine(r)) {
    ignore();
    return State::InsideShortcode;
  }
  if (r == '=') {
    ignore();
    // A value that starts with \" is also closed by \", so inside it that pair cannot stand for an
    // inner quote.
    escapesAllowed_ = peek() != '\\';
    valueKind_ = itemParamValue;
    return State::ShortcodeQuotedParamVal;
  }
  if (r == '/') {
    // This only catches a close before any shortcode was named; the name itself is checked in
    // lexIdentifierInShortcode().
    if (currShortcodeName_.empty()) return errorf("got closing shortcode, but none is open");
    ++closingState_;
    emit(itemClose);
    return State::InsideShortcode;
  }
  if (r == '\\') {
    ignore();
    if (peek() == '"') {
      escapedQuoteStart_ = true;
      return State::ShortcodeParam;
    }
    return State::InsideShortcode;
  }
  // Must come before the name test below, or a parameter would be read as a second name. A hyphen
  // or a quote may start a parameter but not a name.
  if (elementStepNum_ > 0 && (isAlphaNumericOrHyphen(r) || r == '"')) {
    backup();
    escapedQuoteStart_ = false;
    return State::ShortcodeParam;
  }
  if (isAlphaNumeric(r)) {
    backup();
    return State::IdentifierInShortcode;
  }
  return errorf(gofmt::Sprintf(
      "unrecognized character in shortcode action: %#U. Note: Parameters with non-alphanumeric "
      "args must be quoted",
      static_cast<int64_t>(r)));
}

PageLexer::State PageLexer::lexIdentifierInShortcode() {
  while (isAlphaNumericOrHyphen(next())) {
  }
  backup();
  std::string word(current());
  // Names stay in openShortcodes_ after their closing tag, so this asks only whether a shortcode
  // of that name came earlier.
  if (closingState_ > 0 && !openShortcodes_.contains(word)) {
    return errorf(gofmt::Sprintf("closing tag for shortcode '%s' does not match start tag", word));
  }
  const bool closing = closingState_ > 0;
  closingState_ = 0;
  currShortcodeName_ = word;
  openShortcodes_.insert(std::move(word));
  ++elementStepNum_;
  emit(itemName);
  return closing ? State::EndOfShortcode : State::InsideShortcode;
}

PageLexer::State PageLexer::lexEndOfShortcode() {
  if (atPrefix(currentRightShortcodeDelim())) return State::ShortcodeRightDelim;
  // Only spaces and tabs may follow a closing name; a line break, allowed elsewhere between
  // elements, is an error here.
  if (isSpace(next())) {
    ignore();
    return State::EndOfShortcode;
  }
  return errorf("unclosed shortcode");
}

PageLexer::State PageLexer::lexShortcodeRightDelim() {
  pos_ += currentRightShortcodeDelim().size();
  emit(currRightDelimItem_);
  // A slash after the name, as in a self-closing shortcode, leaves the count at 1. Without the
  // reset, the next shortcode's opening name would be taken for a closing one.
  closingState_ = 0;
  return State::TextOutsideShortcodes;
}

PageLexer::State PageLexer::lexShortcodeParam() {
  const int32_t first = next();
  if (first == '"') {
    // A quoted value after "=" goes straight to lexShortcodeQuotedParamVal(), so a quote met here
    // starts a positional parameter.
    if (paramElements_ == 2) {
      return errorf("got quoted positional parameter. Cannot mix named and positional parameters");
    }
    paramElements_ = 1;
    backup();
    escapesAllowed_ = !escapedQuoteStart_;
    valueKind_ = itemParam;
    return State::ShortcodeQuotedParamVal;
  }
  bool named = false;
  for (;;) {
    const int32_t r = next();
    if (r == '=') {
      named = true;
      // The "=" is left for lexInsideShortcode(), which starts the value. width="200" thus gives
      // the parameter width, then the value 200.
      backup();
      break;
    }
    if (!isAlphaNumericOrHyphen(r)) {
      backup();
      break;
    }
  }
  // The first parameter settles the style for the whole shortcode: after width="200", a bare left
  // is an error.
  if (paramElements_ == 0) {
    paramElements_ = named ? 2 : 1;
  } else if (named && paramElements_ == 1) {
    return errorf(gofmt::Sprintf(
        "got named parameter '%s'. Cannot mix named and positional parameters", current()));
  } else if (!named && paramElements_ == 2) {
    return errorf(gofmt::Sprintf(
        "got positional parameter '%s'. Cannot mix named and positional parameters", current()));
  }
  emit(itemParam);
  return State::InsideShortcode;
}

PageLexer::State PageLexer::lexShortcodeQuotedParamVal() {
  bool openQuoteFound = false;
  bool escapedInnerQuoteFound = false;
  int escapedQuoteState = 0;
  for (;;) {
    const int32_t r = next();
    if (r == '\\' && peek() == '"') {
      if (openQuoteFound && !escapesAllowed_) {
        // peek() has set width_ to that of the quote, one byte like the backslash, so this returns
        // to the backslash.
        backup();
        break;
      }
      if (openQuoteFound) {
        escapedInnerQuoteFound = true;
        // Marks the quote read next as part of the value, so it neither closes nor reopens it: "a
        // \"b\"" gives a "b".
        escapedQuoteState = 1;
      }
      continue;
    }
    if (r == kEOF || r == '\n') {
      return errorf(gofmt::Sprintf(
          "unterminated quoted string in shortcode parameter-argument: '%s'", current()));
    }
    if (r == '"') {
      if (escapedQuoteState != 0) {
        escapedQuoteState = 0;
      } else if (openQuoteFound) {
        backup();
        break;
      } else {
        openQuoteFound = true;
        ignore();
      }
    }
  }
  if (escapedInnerQuoteFound) {
    ignoreEscapesAndEmit(valueKind_);
  } else {
    emit(valueKind_);
  }
  // The closing quote, plain or escaped, was kept out of the value and is dropped here, so that it
  // does not start another parameter.
  const int32_t r = next();
  if (r == '\\' && peek() == '"') {
    next();
    ignore();
  } else if (r == '"') {
    ignore();
  } else {
    backup();
  }
  return State::InsideShortcode;
}

// token_ is read from the top down: the next token is at peekCount_ - 1, and the one last read
// from the lexer stays in token_[0].
Item PageTokens::next() {
  if (peekCount_ > 0) {
    --peekCount_;
  } else {
    token_[0] = lexer_.nextItem();
  }
  return token_[peekCount_];
}

Item PageTokens::peek() {
  if (peekCount_ > 0) return token_[peekCount_ - 1];
  token_[0] = lexer_.nextItem();
  peekCount_ = 1;
  return token_[0];
}

// Puts t1 in front of the token still held in token_[0]; next() gives t1, then that one.
void PageTokens::backup2(Item t1) {
  token_[1] = std::move(t1);
  peekCount_ = 2;
}

// The arguments are in reading order: next() gives t2, t1, then token_[0].
void PageTokens::backup3(Item t2, Item t1) {
  token_[1] = std::move(t1);
  token_[2] = std::move(t2);
  peekCount_ = 3;
}

void PageTokens::consume(int n) {
  for (int i = 0; i < n; ++i) {
    const Item t = next();
    if (t.typ == itemError || t.typ == itemEOF) {
      // The end or error is put back, so the caller still meets it.
      backup();
      return;
    }
  }
}

bool PageTokens::isValueNext() {
  const Item t = peek();
  return t.typ != itemError && t.typ != itemEOF;
}

}  // namespace vorn::vornlib
