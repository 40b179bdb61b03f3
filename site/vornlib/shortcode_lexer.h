// The shortcode lexer: one page's raw content text as a stream of items (plain text, the
// delimiters of `{{< name params >}}` and `{{% name params %}}` tags, names, parameters,
// closing markers, and a final end or error item).
//
// The lexer is a pull lexer: the reader asks for the next item and the lexer runs its states
// until it has one. Nothing runs between two requests, so a reader that stops early leaves
// nothing behind, and the lexer is never more than one tag ahead of the reader. The lexer
// knows nothing of templates: what the items mean as a whole is the shortcode parser's call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>

namespace vorn::vornlib {

// Item kinds; the numbers are fixed.
enum ItemType : int32_t {
  itemError = 0,                 // a lexing error; always the last item; val is the message
  itemEOF = 1,                   // the end of the text; always the last item
  itemLeftDelimNoMarkup = 2,     // "{{<"
  itemRightDelimNoMarkup = 3,    // ">}}"
  itemLeftDelimWithMarkup = 4,   // "{{%"
  itemRightDelimWithMarkup = 5,  // "%}}"
  itemClose = 6,                 // the closing marker "/" inside a tag
  itemName = 7,                  // a shortcode name
  itemParam = 8,                 // a positional value or a named parameter's name, unquoted
  itemParamValue = 9,            // a named parameter's value, unquoted
  itemText = 10,                 // text outside shortcodes, and the pieces of a comment
};

struct Item {
  ItemType typ = itemEOF;
  size_t pos = 0;   // byte offset of the item's text (for an error: where the element began)
  std::string val;  // the text (for an error: the message)

  // "EOF", the error message, "[text]" for texts up to 20 bytes, else the first 20
  // characters quoted followed by "...".
  std::string String() const;
};

class PageLexer {
 public:
  // Lexes `input` (which must outlive the lexer), looking for delimiters from `inputPos` on;
  // the first text item still starts at offset 0.
  PageLexer(std::string name, std::string_view input, size_t inputPos);

  // The next item. After the end or error item has been given, that item is given again.
  Item nextItem();
  // 1 plus the number of line feeds before the position of the last item taken.
  int lineNum() const;
  const std::string& name() const { return name_; }

 private:
  enum class State {
    None,
    TextOutsideShortcodes,
    ShortcodeLeftDelim,
    ShortcodeComment,
    InsideShortcode,
    IdentifierInShortcode,
    EndOfShortcode,
    ShortcodeRightDelim,
    ShortcodeParam,
    ShortcodeQuotedParamVal,
  };
  static constexpr int32_t kEOF = -1;

  State step();
  State lexTextOutsideShortcodes();
  State lexShortcodeLeftDelim();
  State lexShortcodeComment();
  State lexInsideShortcode();
  State lexIdentifierInShortcode();
  State lexEndOfShortcode();
  State lexShortcodeRightDelim();
  State lexShortcodeParam();
  State lexShortcodeQuotedParamVal();

  int32_t next();
  int32_t peek();
  void backup() { pos_ -= width_; }
  void ignore() { start_ = pos_; }
  std::string_view current() const { return input_.substr(start_, pos_ - start_); }
  void emit(ItemType t);
  void ignoreEscapesAndEmit(ItemType t);
  State errorf(std::string msg);
  bool atPrefix(std::string_view s) const { return input_.substr(pos_).starts_with(s); }

  std::string_view currentLeftShortcodeDelim() const {
    return currLeftDelimItem_ == itemLeftDelimWithMarkup ? "{{%" : "{{<";
  }
  std::string_view currentRightShortcodeDelim() const {
    return currRightDelimItem_ == itemRightDelimWithMarkup ? "%}}" : ">}}";
  }

  std::string name_;
  std::string_view input_;
  State state_ = State::TextOutsideShortcodes;
  size_t pos_ = 0;
  size_t start_ = 0;
  size_t width_ = 0;
  size_t lastPos_ = 0;
  ItemType currLeftDelimItem_ = itemLeftDelimNoMarkup;
  ItemType currRightDelimItem_ = itemRightDelimNoMarkup;
  std::string currShortcodeName_;
  int closingState_ = 0;
  int elementStepNum_ = 0;
  int paramElements_ = 0;
  std::set<std::string, std::less<>> openShortcodes_;

  // Arguments of the parameter states, set by the state that chooses them.
  bool escapedQuoteStart_ = false;
  bool escapesAllowed_ = true;
  ItemType valueKind_ = itemParam;

  std::deque<Item> pending_;  // items made by the last state, not yet taken
  Item last_;                 // the end or error item, once given
};

// The parser's view of a lexer: up to three items of lookahead.
class PageTokens {
 public:
  explicit PageTokens(PageLexer& lexer) : lexer_(lexer) {}

  Item next();
  Item peek();
  void backup() { ++peekCount_; }
  // The next two reads give t1, then the item in slot 0.
  void backup2(Item t1);
  // The next three reads give t2, t1, then the item in slot 0.
  void backup3(Item t2, Item t1);
  // Reads up to n items; an end or error item is pushed back and ends the reading.
  void consume(int n);
  // Whether the next item is neither an end nor an error item.
  bool isValueNext();
  PageLexer& lexer() { return lexer_; }

 private:
  PageLexer& lexer_;
  Item token_[3];
  int peekCount_ = 0;
};

}  // namespace vorn::vornlib
