/*
 * Minifies a stylesheet in one left-to-right pass, copying bytes to the caller's buffer and
 * leaving out blanks, plain comments and semicolons before a closing brace. White space and
 * removed comments only set a pending flag; the next token decides, from the punctuation on both
 * sides, whether one blank is written. A stack of open blocks and an at-rule prelude flag tell
 * selectors from declarations, because combinators lose their blanks only in selectors. Strings,
 * escapes and unquoted url( contents have their own copy loops, so punctuation inside them never
 * reaches that logic.
 */
#include "cssmin/cssmin.h"

#include <string>
#include <vector>

namespace vorn::cssmin {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Bytes from 0x80 up count as name characters, so UTF-8 names stay whole; the cast is needed where
// char is signed.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// At-rules whose block holds rules (with selectors) rather than declarations.
bool holdsRules(const std::string& atName) {
  // Lower case and without the "@", the form noteNameChar() collects, so "@MEDIA" is looked up as
  // "media".
  static const char* const kNames[] = {
      "media", "supports",       "document",  "-moz-document",     "layer",          "container",
      "scope", "starting-style", "keyframes", "-webkit-keyframes", "-moz-keyframes", "-o-keyframes",
  };
  for (const char* n : kNames) {
    if (atName == n) return true;
  }
  return false;
}

class Minifier {
 public:
  Minifier(std::string_view in, std::string& out) : in_(in), out_(out), start_(out.size()) {}

  void run() {
    while (pos_ < in_.size()) {
      char c = in_[pos_];
      if (isSpace(c)) {
        pendingSpace_ = true;
        ++pos_;
      } else if (c == '/' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '*') {
        comment();
      } else if (c == '"' || c == '\'') {
        beginToken(c, false);
        string(c);
      } else if (c == '\\') {
        beginToken(c, false);
        escape();
      } else if (c == '{' || c == '}' || c == ';' || c == ',' || c == ':' || c == '(' || c == ')' ||
                 c == '[' || c == ']' || c == '>' || c == '+' || c == '~' || c == '!') {
        punct(c);
      } else if ((c == 'u' || c == 'U') && startsUrl()) {
        url();
      } else {
        beginToken(c, false);
        noteNameChar(c);
        out_ += c;
        ++pos_;
      }
    }
  }

 private:
  enum class Block { kRules, kDeclarations };

  Block block() const { return blocks_.empty() ? Block::kRules : blocks_.back(); }
  // False in an at-rule prelude, so "@media (width > 600px)" keeps its blanks, and false in
  // declaration blocks, so a nested "& > .b" does too.
  bool inSelector() const { return block() == Block::kRules && !inAtPrelude_; }

  // ")" is absent because "url(x.png) no-repeat" needs its blank.
  bool dropsSpaceAfter(char p) const {
    switch (p) {
      case '{':
      case '}':
      case ';':
      case ',':
      case ':':
      case '(':
      case '[':
        return true;
      case '>':
      case '+':
      case '~':
        return inSelector();
      default:
        return false;
    }
  }
  // "(" and "[" are absent because "and (b)" and "a [href]" change meaning without the blank.
  bool dropsSpaceBefore(char c) const {
    switch (c) {
      case '{':
      case '}':
      case ';':
      case ',':
      case ')':
      case ']':
      case '!':
        return true;
      case '>':
      case '+':
      case '~':
        return inSelector();
      default:
        return false;
    }
  }

  // Called before anything is written: settles a pending blank and the
  // statement bookkeeping. `structural` says whether `next` is punctuation.
  void beginToken(char next, bool structural) {
    if (pendingSpace_) {
      // Comparing with start_ keeps a leading blank out even when the buffer already holds other
      // text; trailing blanks vanish because no token follows to settle them.
      if (out_.size() > start_ && !dropsSpaceAfter(lastPunct_) &&
          !(structural && dropsSpaceBefore(next))) {
        out_ += ' ';
      }
      pendingSpace_ = false;
      readingAtName_ = false;
    }
    lastPunct_ = 0;
    trailingSemis_ = 0;
    // Only in a rules block does "@" open a prelude, so the block of an at-rule nested in
    // declarations counts as declarations too.
    if (atStatementStart_ && block() == Block::kRules) {
      atStatementStart_ = false;
      if (next == '@') {
        inAtPrelude_ = true;
        readingAtName_ = true;
        atName_.clear();
        return;
      }
    }
    if (structural || !isNameChar(next)) readingAtName_ = false;
  }

  void noteNameChar(char c) {
    if (readingAtName_ && c != '@') atName_ += lower(c);
  }

  void endStatement() {
    atStatementStart_ = true;
    inAtPrelude_ = false;
    readingAtName_ = false;
  }

  void punct(char c) {
    ++pos_;
    // A closing brace skips beginToken(), which would zero the semicolon count. No blank is
    // written after ";", so the counted semicolons are the last bytes of the output: "y:2; ;}"
    // counts two and resize() cuts both.
    if (c == '}') {
      pendingSpace_ = false;
      out_.resize(out_.size() - trailingSemis_);
      out_ += '}';
      // A stray "}" at the top level is written but pops nothing.
      if (!blocks_.empty()) blocks_.pop_back();
      endStatement();
      lastPunct_ = '}';
      trailingSemis_ = 0;
      return;
    }
    // Saved first because beginToken() resets the count.
    size_t semis = trailingSemis_;
    beginToken(c, true);
    out_ += c;
    lastPunct_ = c;
    if (c == ';') {
      trailingSemis_ = semis + 1;
      if (block() == Block::kRules) endStatement();
    } else if (c == '{') {
      // Must be worked out before endStatement() clears inAtPrelude_. The flag matters because
      // atName_ keeps its old value: in "@media x{a{" the second brace still sees "media" but
      // opens declarations.
      bool rules = block() == Block::kRules && inAtPrelude_ && holdsRules(atName_);
      blocks_.push_back(rules ? Block::kRules : Block::kDeclarations);
      endStatement();
    }
  }

  void comment() {
    size_t end = in_.find("*/", pos_ + 2);
    size_t stop = end == std::string_view::npos ? in_.size() : end + 2;
    if (pos_ + 2 < in_.size() && in_[pos_ + 2] == '!') {
      beginToken('/', false);
      out_.append(in_.substr(pos_, stop - pos_));
    } else {
      pendingSpace_ = true;
    }
    pos_ = stop;
  }

  void string(char quote) {
    out_ += quote;
    ++pos_;
    while (pos_ < in_.size()) {
      char c = in_[pos_++];
      out_ += c;
      // The character after a backslash is copied unseen, so an escaped quote does not end the
      // string.
      if (c == '\\') {
        if (pos_ < in_.size()) out_ += in_[pos_++];
      } else if (c == quote || c == '\n' || c == '\r' || c == '\f') {
        // A line break ends an unterminated string; it stays, so that what
        // follows is still outside the string on the next read.
        break;
      }
    }
  }

  void escape() {
    out_ += '\\';
    ++pos_;
    if (pos_ >= in_.size()) return;
    if (!isHex(in_[pos_])) {
      out_ += in_[pos_++];
      return;
    }
    for (int n = 0; n < 6 && pos_ < in_.size() && isHex(in_[pos_]); ++n) out_ += in_[pos_++];
    // One blank after a hex escape belongs to the escape.
    if (pos_ < in_.size() && isSpace(in_[pos_])) {
      if (in_[pos_] == '\r' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '\n') ++pos_;
      ++pos_;
      // Written directly, not left pending: in "\31  b" the first blank ends the escape and the
      // second still separates, so both must come out.
      out_ += ' ';
    }
  }

  bool startsUrl() const {
    if (in_.size() - pos_ < 4) return false;
    // In "myurl(" the "u" follows a name character, so the contents are handled as ordinary text.
    if (pos_ > 0 && (isNameChar(in_[pos_ - 1]) || in_[pos_ - 1] == '\\')) return false;
    return lower(in_[pos_]) == 'u' && lower(in_[pos_ + 1]) == 'r' && lower(in_[pos_ + 2]) == 'l' &&
           in_[pos_ + 3] == '(';
  }

  // url( followed by an unquoted address: the address is copied as written,
  // only the blanks around it go.
  void url() {
    beginToken('u', false);
    out_.append(in_.substr(pos_, 4));
    pos_ += 4;
    size_t p = pos_;
    while (p < in_.size() && isSpace(in_[p])) ++p;
    // A quoted address goes back to run(), where string() copies it; lastPunct_ records the "("
    // just written.
    if (p >= in_.size() || in_[p] == '"' || in_[p] == '\'') {
      lastPunct_ = '(';
      pos_ = p;
      return;
    }
    pos_ = p;
    while (pos_ < in_.size()) {
      char c = in_[pos_];
      if (c == '\\') {
        out_ += c;
        ++pos_;
        if (pos_ < in_.size()) out_ += in_[pos_++];
      } else if (c == ')') {
        out_ += c;
        ++pos_;
        break;
      } else if (isSpace(c)) {
        size_t runEnd = pos_;
        while (runEnd < in_.size() && isSpace(in_[runEnd])) ++runEnd;
        // Blanks before ")" or the end of the input are dropped; a run inside the address is
        // copied unchanged.
        if (runEnd < in_.size() && in_[runEnd] != ')') out_.append(in_.substr(pos_, runEnd - pos_));
        pos_ = runEnd;
      } else {
        out_ += c;
        ++pos_;
      }
    }
  }

  std::string_view in_;
  std::string& out_;
  size_t start_;
  size_t pos_ = 0;
  bool pendingSpace_ = false;
  char lastPunct_ = 0;         // the punctuation just written, 0 after anything else
  size_t trailingSemis_ = 0;   // real semicolons at the end of the output
  std::vector<Block> blocks_;  // open blocks; empty at the top level
  bool atStatementStart_ = true;
  bool inAtPrelude_ = false;
  // Set by "@" and cleared at the first blank or punctuation; atName_ stays readable until the
  // next prelude starts.
  bool readingAtName_ = false;
  std::string atName_;
};

}  // namespace

void MinifyTo(std::string_view css, std::string& out) { Minifier(css, out).run(); }

std::string Minify(std::string_view css) {
  std::string out;
  // The output is never longer than the input, so one allocation is enough.
  out.reserve(css.size());
  MinifyTo(css, out);
  return out;
}

}  // namespace vorn::cssmin
