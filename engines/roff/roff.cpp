/*
 * Turns Markdown text into roff source for a man page. RenderTo splits the input into lines, peels
 * off an optional "%" title block and hands the rest to BlockParser, which builds a tree of Block
 * values that writeBlocks then walks to emit macros. Inline markup stays raw in that tree until a
 * block is written. At that point writeInline parses it into nodes, renders them to a scratch
 * string with font escapes, and passes the result line by line to the output. Escaping has to come
 * before that last pass, which adds its own roff syntax. The parsers keep references into their
 * caller's text and give up their result in a single parse() call.
 */
#include "roff/roff.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "htmlent/htmlent.h"

namespace vorn::roff {
namespace {

// Deeper nesting than this (quotes in quotes, links in links) is taken as
// plain text, so that hostile input cannot exhaust the stack.
constexpr int kMaxDepth = 32;

// Marks a line of rendered inline text that is a request (.br), which the
// line writer must not escape.
constexpr char kRequestMark = '\x1f';

bool isSpace(char c) { return c == ' ' || c == '\t'; }
// An empty line counts as blank too, so code that runs after this test may call front() on the
// line.
bool isBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return isSpace(c) || c == '\r'; });
}
// Bytes of multi-byte UTF-8 characters fall outside these ranges, so the emphasis rules treat them
// like letters.
bool isAsciiPunct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
std::string_view trim(std::string_view s) {
  while (!s.empty() && (isSpace(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (isSpace(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// ---------------------------------------------------------------- escaping

void escapeText(std::string_view s, std::string& out) {
  // A backslash becomes \e and a hyphen \-, so "-x\n" typed as four characters comes out as
  // "\-x\en". Newlines pass through because writeTextLines splits on them later.
  for (char c : s) {
    // Where char is signed, bytes of UTF-8 text are negative and would pass the "< 0x20" test, so
    // they would be dropped without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if ((u < 0x20 && c != '\t' && c != '\n') || u == 0x7f) {
      // control characters have no place in a page
    } else {
      out += c;
    }
  }
}

// Writes rendered text line by line: a line that would read as a request
// gets "\&" in front, request lines made by the renderer pass as they are,
// blanks at the ends go, and empty lines (a blank line in filled text) are
// left out.
void writeTextLines(std::string_view text, std::string& out) {
  // pos steps one past each newline, so "<=" still visits a last line that has no newline. Empty
  // text gives one empty line and therefore no output.
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // Input cannot forge this mark: escapeText drops control characters, so a mark found here was
    // put in by InlineWriter.
    if (!line.empty() && line.front() == kRequestMark) {
      out += line.substr(1);
      out += '\n';
      continue;
    }
    while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
    while (!line.empty() && isSpace(line.back())) line.remove_suffix(1);
    if (line.empty()) continue;
    // The test comes after the blanks are stripped, because " .profile" turns into ".profile" only
    // then. It is written as "\&.profile", which prints the dot instead of running a request.
    if (line.front() == '.' || line.front() == '\'') out += "\\&";
    out += line;
    out += '\n';
  }
}

// A line of a literal block: escaped, leading blanks kept.
void writeLiteralLine(std::string_view line, std::string& out) {
  std::string esc;
  escapeText(line, esc);
  // Only the first character matters, since roff reads a request at the start of a line. Empty
  // lines are kept here, as they are part of the code.
  if (!esc.empty() && (esc.front() == '.' || esc.front() == '\'')) out += "\\&";
  out += esc;
  out += '\n';
}

// ---------------------------------------------------------------- inline

enum class Mark { kEmph, kStrong };

// One piece of inline content. The kind decides which fields count: delim, count and the emphasis
// fields belong to kDelim, children to kLink, and text to kText, kCode and kLink.
struct Inline {
  enum class Kind { kText, kCode, kDelim, kSoftBreak, kHardBreak, kLink };
  Kind kind = Kind::kText;
  std::string text;              // literal text, code, or a link's target
  std::vector<Inline> children;  // a link's text
  char delim = 0;                // '*' or '_'
  int count = 0, original = 0;   // delimiter characters left, and at first
  // active turns false once a pair has closed around this run. Its leftover characters are still
  // printed, but it takes no part in further pairing.
  bool canOpen = false, canClose = false, active = true;
  std::vector<Mark> opens, closes;  // emphasis this delimiter run starts / ends
};

// Works in two passes. step() cuts the text into nodes and records delimiter runs without deciding
// what they mean, then processEmphasis pairs those runs. The string behind s_ must outlive the
// parser, and parse() works once because it moves the nodes out.
class InlineParser {
 public:
  InlineParser(std::string_view s, int depth) : s_(s), depth_(depth) {}

  std::vector<Inline> parse() {
    while (pos_ < s_.size()) step();
    flush();
    processEmphasis();
    return std::move(nodes_);
  }

 private:
  // Plain characters gather in buf_ and become one kText node here. This has to run before another
  // kind of node is appended, or the text would end up behind a node it precedes.
  void flush() {
    if (buf_.empty()) return;
    Inline n;
    n.text = std::move(buf_);
    nodes_.push_back(std::move(n));
    // A moved-from string has an unspecified value, so it is emptied explicitly before it is used
    // again.
    buf_.clear();
  }

  void push(Inline::Kind kind, std::string text = {}) {
    flush();
    Inline n;
    n.kind = kind;
    n.text = std::move(text);
    nodes_.push_back(std::move(n));
  }

  void skipLineStart() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }

  void step() {
    char c = s_[pos_];
    switch (c) {
      case '\\':
        // Escaped punctuation goes straight to buf_, so it never reaches the cases below: "\*" is
        // a plain star. Before any other character, except a newline, the backslash itself is
        // kept.
        if (pos_ + 1 < s_.size() && isAsciiPunct(s_[pos_ + 1])) {
          buf_ += s_[pos_ + 1];
          pos_ += 2;
        } else if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') {
          pos_ += 2;
          push(Inline::Kind::kHardBreak);
          skipLineStart();
        } else {
          buf_ += c;
          ++pos_;
        }
        return;
      case '`':
        codeSpan();
        return;
      case '*':
      case '_':
        delimiterRun(c);
        return;
      case '!':
        // link() is given the position of the "[", but pos_ still stands on the "!". If it fails,
        // the "!" is literal and the bracket gets its own try in the next step.
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '[' && link(pos_ + 1, true)) return;
        buf_ += c;
        ++pos_;
        return;
      case '[':
        if (link(pos_, false)) return;
        buf_ += c;
        ++pos_;
        return;
      case '<':
        if (autolink()) return;
        buf_ += c;
        ++pos_;
        return;
      case '&':
        // The reference is resolved into buf_ as plain text, so "&#42;" gives a star that cannot
        // start emphasis.
        if (size_t n = htmlent::DecodeReference(s_.substr(pos_), buf_, htmlent::Ending::Semicolon);
            n > 0) {
          pos_ += n;
          return;
        }
        buf_ += c;
        ++pos_;
        return;
      case '\n': {
        // Counts the blanks that end the line. For "one  " and a newline, spaces is 2, buf_
        // shrinks to "one" and a hard break follows; with one blank or none it is a soft break.
        size_t spaces = 0;
        while (spaces < buf_.size() && buf_[buf_.size() - 1 - spaces] == ' ') ++spaces;
        buf_.resize(buf_.size() - spaces);
        ++pos_;
        push(spaces >= 2 ? Inline::Kind::kHardBreak : Inline::Kind::kSoftBreak);
        skipLineStart();
        return;
      }
      default:
        buf_ += c;
        ++pos_;
    }
  }

  // A span closes at the next run of backticks of exactly the same length. In "``a`b``" run is 2,
  // the single backtick has length 1 and is skipped, and the code is "a`b".
  void codeSpan() {
    size_t run = 0;
    while (pos_ + run < s_.size() && s_[pos_ + run] == '`') ++run;
    size_t search = pos_ + run;
    while (search < s_.size()) {
      size_t open = s_.find('`', search);
      if (open == std::string_view::npos) break;
      size_t len = 0;
      while (open + len < s_.size() && s_[open + len] == '`') ++len;
      if (len == run) {
        std::string code(s_.substr(pos_ + run, open - pos_ - run));
        std::replace(code.begin(), code.end(), '\n', ' ');
        // One blank goes from each end, which lets code start or end with a backtick: "`` `x` ``"
        // yields "`x`". Code made only of blanks is left as it is.
        if (code.size() >= 2 && code.front() == ' ' && code.back() == ' ' &&
            code.find_first_not_of(' ') != std::string::npos) {
          code = code.substr(1, code.size() - 2);
        }
        push(Inline::Kind::kCode, std::move(code));
        pos_ = open + len;
        return;
      }
      search = open + len;
    }
    // Without a closing run, the whole opening run becomes literal at once. Advancing by one would
    // let its tail be tried as a shorter opener.
    buf_.append(run, '`');
    pos_ += run;
  }

  static bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // Decides from the neighbouring characters whether a run may open or close emphasis, and leaves
  // the pairing to processEmphasis. The ends of the text count as white space, and so do the ends
  // of a link's text, as that is parsed on its own.
  void delimiterRun(char c) {
    size_t run = 0;
    while (pos_ + run < s_.size() && s_[pos_ + run] == c) ++run;
    char before = pos_ > 0 ? s_[pos_ - 1] : ' ';
    char after = pos_ + run < s_.size() ? s_[pos_ + run] : ' ';
    bool left =
        !isWhite(after) && (!isAsciiPunct(after) || isWhite(before) || isAsciiPunct(before));
    bool right =
        !isWhite(before) && (!isAsciiPunct(before) || isWhite(after) || isAsciiPunct(after));
    flush();
    Inline n;
    n.kind = Inline::Kind::kDelim;
    n.delim = c;
    // The cap keeps the value within int; a run longer than 1 << 20 counts as that many
    // characters.
    n.count = n.original = static_cast<int>(std::min<size_t>(run, 1 << 20));
    // Underscores inside a word do nothing: in "snake_case" the run is both left and right with no
    // punctuation beside it, so both flags are false. A star in the same place may open and close.
    if (c == '*') {
      n.canOpen = left;
      n.canClose = right;
    } else {
      n.canOpen = left && (!right || isAsciiPunct(before));
      n.canClose = right && (!left || isAsciiPunct(after));
    }
    nodes_.push_back(std::move(n));
    pos_ += run;
  }

  // [text](target "title") at `at`; an image when `image` (then `at` is the
  // "[" after the "!"). Gives false, consuming nothing, when it is not one.
  bool link(size_t at, bool image) {
    // Each link text is parsed by a new parser at depth_ + 1, so this test bounds the recursion.
    // At the limit the bracket is printed as text.
    if (depth_ >= kMaxDepth) return false;
    size_t i = at + 1;
    // Counts brackets so that the text may hold balanced pairs: in "[a [b] c](t)" the scan stops
    // at the last "]". An escaped bracket is stepped over and not counted.
    int depth = 1;
    while (i < s_.size()) {
      char c = s_[i];
      if (c == '\\' && i + 1 < s_.size()) {
        i += 2;
        continue;
      }
      if (c == '[') ++depth;
      if (c == ']' && --depth == 0) break;
      ++i;
    }
    if (i >= s_.size() || i + 1 >= s_.size() || s_[i + 1] != '(') return false;
    size_t textEnd = i;
    size_t p = i + 2;
    while (p < s_.size() && isWhite(s_[p])) ++p;
    std::string target;
    // The "<...>" form may contain blanks and parentheses but no line break, and backslashes in it
    // are kept as written.
    if (p < s_.size() && s_[p] == '<') {
      size_t close = s_.find('>', p + 1);
      if (close == std::string_view::npos) return false;
      std::string_view t = s_.substr(p + 1, close - p - 1);
      if (t.find('\n') != std::string_view::npos) return false;
      target = t;
      p = close + 1;
    } else {
      // Balanced parentheses belong to the target: for "(a(b)c)" the inner ")" brings parens back
      // to 0 and is kept, and the next one ends the target.
      int parens = 0;
      while (p < s_.size() && !isWhite(s_[p])) {
        char c = s_[p];
        if (c == '\\' && p + 1 < s_.size() && isAsciiPunct(s_[p + 1])) {
          target += s_[p + 1];
          p += 2;
          continue;
        }
        if (c == '(') ++parens;
        if (c == ')') {
          if (parens == 0) break;
          --parens;
        }
        target += c;
        ++p;
      }
    }
    while (p < s_.size() && isWhite(s_[p])) ++p;
    // A title is checked for its closing mark and then dropped, as no field of the node holds it.
    if (p < s_.size() && (s_[p] == '"' || s_[p] == '\'' || s_[p] == '(')) {
      char close = s_[p] == '(' ? ')' : s_[p];
      size_t end = s_.find(close, p + 1);
      if (end == std::string_view::npos) return false;
      p = end + 1;
      while (p < s_.size() && isWhite(s_[p])) ++p;
    }
    if (p >= s_.size() || s_[p] != ')') return false;
    Inline n;
    n.kind = Inline::Kind::kLink;
    // An image keeps no target, so the writer prints its description alone.
    n.text = image ? std::string() : std::move(target);
    n.children = InlineParser(s_.substr(at + 1, textEnd - at - 1), depth_ + 1).parse();
    // buf_ and pos_ are first touched here, after the last possible failure, so a false result
    // lets step() go on with the bracket as plain text.
    flush();
    nodes_.push_back(std::move(n));
    pos_ = p + 1;
    return true;
  }

  // <scheme:address> or <user@host>.
  bool autolink() {
    size_t close = s_.find('>', pos_ + 1);
    if (close == std::string_view::npos) return false;
    std::string_view body = s_.substr(pos_ + 1, close - pos_ - 1);
    if (body.empty() || body.find_first_of(" \t\n<") != std::string_view::npos) return false;
    size_t colon = body.find(':');
    // A scheme has 2 to 32 characters before the colon. A tag such as "<br>" has neither colon nor
    // "@", fails both tests, and its "<" is printed literally.
    bool uri = colon != std::string_view::npos && colon >= 2 && colon <= 32 &&
               std::all_of(body.begin(), body.begin() + static_cast<long>(colon), [](char c) {
                 return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) ||
                        c == '+' || c == '.' || c == '-';
               });
    bool mail = !uri && body.find('@') != std::string_view::npos && body.front() != '@' &&
                body.back() != '@';
    if (!uri && !mail) return false;
    Inline text;
    text.text = body;
    Inline n;
    // n.text stays empty because the address is already the visible child; with a target set, the
    // two would have to be compared when writing.
    n.kind = Inline::Kind::kLink;
    n.children.push_back(std::move(text));
    flush();
    nodes_.push_back(std::move(n));
    pos_ = close + 1;
    return true;
  }

  // Pairs delimiter runs into emphasis, innermost first.
  void processEmphasis() {
    // Goes through the closers from left to right and searches backwards from each for the nearest
    // opener that fits. nodes_ must not grow in this loop, because closer and opener are
    // references into it.
    for (size_t c = 0; c < nodes_.size(); ++c) {
      Inline& closer = nodes_[c];
      if (closer.kind != Inline::Kind::kDelim || !closer.canClose) continue;
      while (closer.count > 0 && closer.active) {
        size_t o = c;
        bool found = false;
        while (o-- > 0) {
          Inline& op = nodes_[o];
          if (op.kind != Inline::Kind::kDelim || !op.active || op.count == 0 ||
              op.delim != closer.delim || !op.canOpen) {
            continue;
          }
          // A run that could both open and close does not pair when the original lengths add up to
          // a multiple of 3, unless both are multiples of 3. In "*foo**bar*" the inner "**" (2)
          // meets the first "*" (1), the sum is 3, and it stays literal while the outer stars
          // pair.
          bool mixed = op.canClose || closer.canOpen;
          if (mixed && (op.original + closer.original) % 3 == 0 &&
              !(op.original % 3 == 0 && closer.original % 3 == 0)) {
            continue;
          }
          found = true;
          break;
        }
        if (!found) break;
        Inline& opener = nodes_[o];
        // Takes two characters when both sides have them, otherwise one. For "***a***" the first
        // round uses 2 for strong and leaves 1 and 1, and the second round uses those for
        // emphasis.
        int use = (opener.count >= 2 && closer.count >= 2) ? 2 : 1;
        Mark m = use == 2 ? Mark::kStrong : Mark::kEmph;
        // Later rounds enclose earlier ones, so a new mark goes to the front of opens and to the
        // back of closes. That way the outer mark starts first and ends last.
        opener.opens.insert(opener.opens.begin(), m);
        closer.closes.push_back(m);
        opener.count -= use;
        closer.count -= use;
        // Runs between the two are shut off so that a later pair cannot cross this one. Marks they
        // already received stay in place.
        for (size_t k = o + 1; k < c; ++k) {
          if (nodes_[k].kind == Inline::Kind::kDelim) nodes_[k].active = false;
        }
      }
    }
  }

  std::string_view s_;
  int depth_;
  size_t pos_ = 0;
  std::string buf_;
  std::vector<Inline> nodes_;
};

// rfind with position 0 tests for a prefix. Relative targets such as "guide.md" give false and are
// not printed in the page.
bool isAbsoluteTarget(std::string_view t) {
  return t.find("://") != std::string_view::npos || t.rfind("mailto:", 0) == 0;
}

void plainText(const std::vector<Inline>& nodes, std::string& out) {
  for (const auto& n : nodes) {
    if (n.kind == Inline::Kind::kText || n.kind == Inline::Kind::kCode) out += n.text;
    if (n.kind == Inline::Kind::kLink) plainText(n.children, out);
  }
}

// Renders inline nodes, switching fonts with \f escapes.
class InlineWriter {
 public:
  explicit InlineWriter(std::string& out) : out_(out) {}

  void write(const std::vector<Inline>& nodes) {
    for (const auto& n : nodes) {
      switch (n.kind) {
        case Inline::Kind::kText:
          text(n.text);
          break;
        case Inline::Kind::kCode: {
          // Code adds bold to whatever surrounds it, so code in emphasis becomes bold italic, and
          // the outer font is restored afterwards.
          int outer = wanted_;
          wanted_ = outer | kBold;
          text(n.text);
          wanted_ = outer;
          break;
        }
        case Inline::Kind::kDelim:
          // Marks close before the leftover characters and open after them, so unpaired stars are
          // printed outside the emphasis on either side.
          for (Mark m : n.closes) change(m, -1);
          if (n.count > 0) text(std::string(static_cast<size_t>(n.count), n.delim));
          for (Mark m : n.opens) change(m, +1);
          break;
        case Inline::Kind::kSoftBreak:
          out_ += '\n';
          break;
        case Inline::Kind::kHardBreak:
          // The newline ends the current line first, since writeTextLines looks for the mark only
          // at the start of a line.
          out_ += '\n';
          out_ += kRequestMark;
          out_ += ".br\n";
          break;
        case Inline::Kind::kLink: {
          write(n.children);
          std::string shown;
          plainText(n.children, shown);
          // The target follows in parentheses unless the link text already shows it, which avoids
          // printing the same address twice.
          if (isAbsoluteTarget(n.text) && shown != n.text) text(" (" + n.text + ")");
          break;
        }
      }
    }
  }

  // Back to the regular font at the end of a block.
  void finish() {
    wanted_ = 0;
    applyFont();
  }

 private:
  static constexpr int kBold = 1, kItalic = 2;

  // Counters rather than flags let strong inside strong stay bold until the outermost one closes.
  void change(Mark m, int by) {
    (m == Mark::kStrong ? bold_ : italic_) += by;
    wanted_ = (bold_ > 0 ? kBold : 0) | (italic_ > 0 ? kItalic : 0);
  }

  // Fonts switch only where text is written, so empty spans cost nothing.
  void text(std::string_view s) {
    if (s.empty()) return;
    applyFont();
    escapeText(s, out_);
  }

  void applyFont() {
    if (wanted_ == font_) return;
    // Indexed by the bits of wanted_: 0 regular, 1 bold, 2 italic, 3 both. The order must match
    // kBold and kItalic.
    static constexpr const char* kFonts[] = {"\\fR", "\\fB", "\\fI", "\\f(BI"};
    out_ += kFonts[wanted_];
    font_ = wanted_;
  }

  std::string& out_;
  int bold_ = 0, italic_ = 0;
  int wanted_ = 0, font_ = 0;
};

void writeInline(std::string_view text, std::string& out) {
  std::string rendered;
  InlineWriter w(rendered);
  // Inline depth starts at 0 for each text, however deep its block lies in quotes and lists.
  w.write(InlineParser(text, 0).parse());
  w.finish();
  writeTextLines(rendered, out);
}

// ---------------------------------------------------------------- blocks

struct Block {
  // Lists use items, one vector of blocks for each item, and quotes use children. Paragraphs and
  // headings keep their text unparsed until it is written.
  enum class Kind { kHeading, kParagraph, kCode, kList, kQuote };
  Kind kind = Kind::kParagraph;
  int level = 0;                   // heading level
  std::string text;                // heading or paragraph text
  std::string tag;                 // a tagged paragraph's first line
  std::vector<std::string> lines;  // code lines
  bool ordered = false;
  char orderedMark = '.';
  long long start = 1;
  std::vector<std::vector<Block>> items;
  std::vector<Block> children;
};

// Columns of leading white space, tabs to the next multiple of 4.
size_t indentOf(std::string_view line) {
  size_t col = 0;
  for (char c : line) {
    if (c == ' ') {
      ++col;
    } else if (c == '\t') {
      col += 4 - col % 4;
    } else {
      break;
    }
  }
  return col;
}

// `line` without its first `cols` columns of white space (a tab that is only
// partly removed leaves blanks).
std::string stripColumns(std::string_view line, size_t cols) {
  // Example with cols = 2: for a tab followed by "x" the tab reaches column 4, so two blanks are
  // left and the result is "  x". If the white space ends early, the rest of the line is returned
  // whole.
  size_t col = 0, i = 0;
  while (i < line.size() && col < cols) {
    if (line[i] == ' ') {
      ++col;
      ++i;
    } else if (line[i] == '\t') {
      size_t next = col + 4 - col % 4;
      ++i;
      if (next > cols) {
        std::string out(next - cols, ' ');
        out += line.substr(i);
        return out;
      }
      col = next;
    } else {
      break;
    }
  }
  return std::string(line.substr(i));
}

// Gives 0 when the line is no heading and then leaves *text untouched. "## Title ##" gives level 2
// and "Title", while "# C#" keeps "C#" because no blank precedes the last "#". The view in *text
// points into line.
int atxLevel(std::string_view line, std::string_view* text) {
  if (indentOf(line) > 3) return 0;
  std::string_view s = trim(line);
  int level = 0;
  while (level < static_cast<int>(s.size()) && s[static_cast<size_t>(level)] == '#') ++level;
  if (level == 0 || level > 6) return 0;
  std::string_view rest = s.substr(static_cast<size_t>(level));
  if (!rest.empty() && !isSpace(rest.front())) return 0;
  rest = trim(rest);
  // A closing run of "#" goes when a blank comes before it.
  size_t end = rest.size();
  while (end > 0 && rest[end - 1] == '#') --end;
  if (end == 0) {
    rest = {};
  } else if (end < rest.size() && isSpace(rest[end - 1])) {
    rest = trim(rest.substr(0, end));
  }
  *text = rest;
  return level;
}

struct Fence {
  char ch = 0;
  size_t len = 0;
  size_t indent = 0;
};

bool openingFence(std::string_view line, Fence* f) {
  size_t ind = indentOf(line);
  if (ind > 3) return false;
  std::string_view s = trim(line);
  if (s.size() < 3 || (s[0] != '`' && s[0] != '~')) return false;
  size_t n = 0;
  while (n < s.size() && s[n] == s[0]) ++n;
  if (n < 3) return false;
  // A backtick after the opening run rules out a fence, so a line like "```a```" is left to become
  // a code span in a paragraph.
  if (s[0] == '`' && s.substr(n).find('`') != std::string_view::npos) return false;
  *f = Fence{s[0], n, ind};
  return true;
}

// The closing run must be at least as long as the opening one and stand alone. A block opened with
// four backticks can thus contain a line of three.
bool closingFence(std::string_view line, const Fence& f) {
  if (indentOf(line) > 3) return false;
  std::string_view s = trim(line);
  size_t n = 0;
  while (n < s.size() && s[n] == f.ch) ++n;
  return n >= f.len && n == s.size();
}

bool thematicBreak(std::string_view line) {
  if (indentOf(line) > 3) return false;
  char ch = 0;
  int n = 0;
  for (char c : line) {
    if (isSpace(c) || c == '\r') continue;
    if (c != '*' && c != '-' && c != '_') return false;
    if (ch != 0 && c != ch) return false;
    ch = c;
    ++n;
  }
  return n >= 3;
}

int setextLevel(std::string_view line) {
  if (indentOf(line) > 3) return 0;
  std::string_view s = trim(line);
  // A single "=" or "-" is enough. The caller asks this only for a line that follows paragraph
  // text.
  if (s.empty() || (s[0] != '=' && s[0] != '-')) return 0;
  if (!std::all_of(s.begin(), s.end(), [&](char c) { return c == s[0]; })) return 0;
  return s[0] == '=' ? 1 : 2;
}

bool quoteLine(std::string_view line, std::string* rest) {
  if (indentOf(line) > 3) return false;
  size_t i = 0;
  while (i < line.size() && isSpace(line[i])) ++i;
  if (i >= line.size() || line[i] != '>') return false;
  ++i;
  // One blank after ">" belongs to the marker. Further blanks stay, so indented code inside a
  // quote keeps its indent.
  if (i < line.size() && line[i] == ' ') ++i;
  *rest = std::string(line.substr(i));
  return true;
}

struct ListMarker {
  bool ordered = false;
  char ch = 0;  // bullet character, or "." / ")" after the number
  long long number = 0;
  size_t contentCol = 0;  // column where the item's text starts
  std::string first;      // the item's first line, without the marker
  bool empty = false;     // nothing after the marker
};

bool listMarker(std::string_view line, ListMarker* m) {
  size_t ind = indentOf(line);
  if (ind > 3) return false;
  size_t i = 0;
  while (i < line.size() && isSpace(line[i])) ++i;
  ListMarker r;
  size_t markerEnd;
  if (i < line.size() && (line[i] == '-' || line[i] == '*' || line[i] == '+')) {
    r.ch = line[i];
    markerEnd = i + 1;
  } else {
    size_t d = i;
    while (d < line.size() && isDigit(line[d]) && d - i < 9) ++d;
    if (d == i || d >= line.size() || (line[d] != '.' && line[d] != ')')) return false;
    r.ordered = true;
    r.ch = line[d];
    r.number = std::stoll(std::string(line.substr(i, d - i)));
    markerEnd = d + 1;
  }
  std::string_view after = line.substr(markerEnd);
  if (!after.empty() && !isSpace(after.front()) && after.front() != '\r') return false;
  size_t markerCols = ind + (markerEnd - i);
  if (isBlank(after)) {
    r.empty = true;
    r.contentCol = markerCols + 1;
  } else {
    // The text starts after 1 to 4 blanks; with more, after one (the rest
    // is an indented code block inside the item).
    std::string padded(markerCols, ' ');
    padded += after;
    size_t textCol = indentOf(padded);
    size_t spaces = textCol - markerCols;
    // With "-" and five blanks before "code", textCol is 6 and spaces is 5, so contentCol becomes
    // 2. Four blanks remain in first, which the item's parser reads as indented code.
    r.contentCol = spaces >= 5 ? markerCols + 1 : textCol;
    r.first = stripColumns(padded, r.contentCol);
  }
  *m = std::move(r);
  return true;
}

// Consumes lines from i_ onwards, one block per step(). Quotes and list items are stripped of
// their prefix into a new line vector and parsed by a nested BlockParser at depth_ + 1, so each
// level sees its content as if it started at column 0.
class BlockParser {
 public:
  BlockParser(const std::vector<std::string>& lines, int depth) : lines_(lines), depth_(depth) {}

  std::vector<Block> parse() {
    while (i_ < lines_.size()) step();
    return std::move(blocks_);
  }

 private:
  // Whether `line` starts a block that ends a paragraph.
  bool interruptsParagraph(std::string_view line) const {
    std::string_view text;
    Fence f;
    std::string rest;
    ListMarker m;
    if (atxLevel(line, &text) > 0 || openingFence(line, &f) || thematicBreak(line)) return true;
    if (depth_ < kMaxDepth && quoteLine(line, &rest)) return true;
    // An ordered list may break into a paragraph only when it starts at 1, so a wrapped line that
    // begins with "1986." stays text. An empty marker does not interrupt either.
    if (depth_ < kMaxDepth && listMarker(line, &m) && !m.empty) return !m.ordered || m.number == 1;
    return false;
  }

  void step() {
    const std::string& line = lines_[i_];
    if (isBlank(line)) {
      ++i_;
      return;
    }
    std::string_view text;
    Fence fence;
    std::string rest;
    ListMarker marker;
    // The order of these tests matters. Indented code goes first, as the other forms allow at most
    // 3 columns, and the thematic break goes before the list, or "* * *" would be read as a list
    // item. Each branch must advance i_, or parse() would loop forever.
    if (indentOf(line) >= 4) {
      indentedCode();
    } else if (openingFence(line, &fence)) {
      fencedCode(fence);
    } else if (int level = atxLevel(line, &text); level > 0) {
      Block b;
      b.kind = Block::Kind::kHeading;
      b.level = level;
      b.text = text;
      blocks_.push_back(std::move(b));
      ++i_;
    } else if (thematicBreak(line)) {
      // A thematic break writes nothing; it just separates the blocks around it.
      ++i_;
    } else if (depth_ < kMaxDepth && quoteLine(line, &rest)) {
      quote();
    } else if (depth_ < kMaxDepth && listMarker(line, &marker)) {
      list();
    } else {
      paragraph();
    }
  }

  void indentedCode() {
    Block b;
    b.kind = Block::Kind::kCode;
    // Blank lines are taken along because code may continue after them. Those left at the end are
    // removed below.
    while (i_ < lines_.size() && (isBlank(lines_[i_]) || indentOf(lines_[i_]) >= 4)) {
      b.lines.push_back(stripColumns(lines_[i_], 4));
      ++i_;
    }
    while (!b.lines.empty() && isBlank(b.lines.back())) b.lines.pop_back();
    blocks_.push_back(std::move(b));
  }

  void fencedCode(const Fence& fence) {
    Block b;
    b.kind = Block::Kind::kCode;
    ++i_;
    while (i_ < lines_.size() && !closingFence(lines_[i_], fence)) {
      // Removes no more columns than the opening fence was indented, so code indented deeper than
      // the fence keeps the difference.
      std::string l = stripColumns(lines_[i_], fence.indent);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      b.lines.push_back(std::move(l));
      ++i_;
    }
    if (i_ < lines_.size()) ++i_;  // the closing fence
    blocks_.push_back(std::move(b));
  }

  void quote() {
    std::vector<std::string> inner;
    std::string rest;
    while (i_ < lines_.size()) {
      if (quoteLine(lines_[i_], &rest)) {
        inner.push_back(rest);
      } else if (!isBlank(lines_[i_]) && !inner.empty() && !isBlank(inner.back()) &&
                 !interruptsParagraph(lines_[i_])) {
        inner.push_back(lines_[i_]);  // lazy continuation of a quoted paragraph
      } else {
        break;
      }
      ++i_;
    }
    Block b;
    b.kind = Block::Kind::kQuote;
    b.children = BlockParser(inner, depth_ + 1).parse();
    blocks_.push_back(std::move(b));
  }

  void list() {
    ListMarker first;
    listMarker(lines_[i_], &first);
    Block b;
    b.kind = Block::Kind::kList;
    b.ordered = first.ordered;
    b.orderedMark = first.ch;
    b.start = first.number;
    ListMarker m;
    // Another bullet character, or ")" instead of ".", ends this list, and step() then starts a
    // new one at that line.
    while (i_ < lines_.size() && listMarker(lines_[i_], &m) && m.ordered == first.ordered &&
           m.ch == first.ch) {
      std::vector<std::string> item;
      item.push_back(m.first);
      ++i_;
      while (i_ < lines_.size()) {
        const std::string& l = lines_[i_];
        // Taken before the line is added. After a blank line, text that is not indented to
        // contentCol ends the list instead of continuing the paragraph.
        bool prevBlank = isBlank(item.back());
        if (isBlank(l)) {
          item.push_back("");
        } else if (indentOf(l) >= m.contentCol) {
          item.push_back(stripColumns(l, m.contentCol));
        } else if (ListMarker next; listMarker(l, &next)) {
          break;  // the next item, or another list
        } else if (!prevBlank && !interruptsParagraph(l)) {
          item.push_back(std::string(trim(l)));  // lazy continuation
        } else {
          break;
        }
        ++i_;
      }
      while (item.size() > 1 && isBlank(item.back())) item.pop_back();
      b.items.push_back(BlockParser(item, depth_ + 1).parse());
      // A blank line before something that is not the next item ends the list.
    }
    blocks_.push_back(std::move(b));
  }

  void paragraph() {
    std::vector<std::string_view> raw;
    raw.push_back(lines_[i_]);
    ++i_;
    while (i_ < lines_.size() && !isBlank(lines_[i_])) {
      const std::string& l = lines_[i_];
      // Checked before interruptsParagraph, because "---" under text makes a level 2 heading and
      // would otherwise count as a thematic break.
      if (int level = setextLevel(l); level > 0) {
        Block b;
        b.kind = Block::Kind::kHeading;
        b.level = level;
        b.text = joinLines(raw, 0);
        blocks_.push_back(std::move(b));
        ++i_;
        return;
      }
      if (interruptsParagraph(l)) break;
      raw.push_back(l);
      ++i_;
    }
    Block b;
    b.kind = Block::Kind::kParagraph;
    // A first line followed only by lines that begin with a tab is a tagged entry: "--help" above
    // a tabbed "Show usage" gives that tag and that text. Blank lines never get into raw, so
    // front() is valid.
    bool tagged = raw.size() >= 2 && raw[0].front() != '\t' &&
                  std::all_of(raw.begin() + 1, raw.end(),
                              [](std::string_view l) { return l.front() == '\t'; });
    if (tagged) {
      b.tag = trim(raw[0]);
      b.text = joinLines(raw, 1);
    } else {
      b.text = joinLines(raw, 0);
    }
    blocks_.push_back(std::move(b));
  }

  // Line ends are kept as newlines, and so are blanks before them, since InlineParser reads two or
  // more as a hard break.
  static std::string joinLines(const std::vector<std::string_view>& raw, size_t from) {
    std::string out;
    for (size_t k = from; k < raw.size(); ++k) {
      std::string_view l = raw[k];
      while (!l.empty() && isSpace(l.front())) l.remove_prefix(1);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      if (k > from) out += '\n';
      out += l;
    }
    // Trailing blanks of the last line make no hard break.
    while (!out.empty() && isSpace(out.back())) out.pop_back();
    return out;
  }

  // A reference, not a copy: the caller's vector must stay alive and unchanged until parse()
  // returns.
  const std::vector<std::string>& lines_;
  int depth_;
  size_t i_ = 0;
  std::vector<Block> blocks_;
};

// ---------------------------------------------------------------- writing

void writeBlocks(const std::vector<Block>& blocks, std::string& out);

void writeCodeLines(const Block& b, std::string& out) {
  out += ".nf\n";
  for (const auto& l : b.lines) writeLiteralLine(l, out);
  out += ".fi\n";
}

void writeList(const Block& list, std::string& out) {
  const char* width = list.ordered ? "4" : "2";
  // Only the first number of the source counts. Items written "3." and "7." come out as 3 and 4.
  long long number = list.start;
  for (const auto& item : list.items) {
    out += ".IP ";
    if (list.ordered) {
      out += std::to_string(number++);
      out += list.orderedMark;
    } else {
      out += "\\(bu";
    }
    out += ' ';
    out += width;
    out += '\n';
    bool firstText = true;
    for (const auto& b : item) {
      switch (b.kind) {
        case Block::Kind::kParagraph:
        case Block::Kind::kHeading:
          // Later text in the same item gets an .IP with an empty mark, which starts a new
          // paragraph at the same indent without another bullet or number.
          if (!firstText) {
            out += ".IP \"\" ";
            out += width;
            out += '\n';
          }
          // Within an item the tag is set on its own line with .br, as the item's indent already
          // comes from .IP.
          if (!b.tag.empty()) {
            writeInline(b.tag, out);
            out += ".br\n";
          }
          writeInline(b.text, out);
          break;
        case Block::Kind::kCode:
          // .RS and .RE enclose nested content so that it is indented relative to the item and the
          // outer margin returns afterwards.
          out += ".RS\n";
          writeCodeLines(b, out);
          out += ".RE\n";
          break;
        case Block::Kind::kList:
          out += ".RS\n";
          writeList(b, out);
          out += ".RE\n";
          break;
        case Block::Kind::kQuote:
          out += ".RS\n";
          writeBlocks(b.children, out);
          out += ".RE\n";
          break;
      }
      firstText = false;
    }
  }
}

// Calls itself for quotes and reaches nested lists through writeList. The recursion is as deep as
// the tree, which BlockParser limits by kMaxDepth.
void writeBlocks(const std::vector<Block>& blocks, std::string& out) {
  for (const auto& b : blocks) {
    switch (b.kind) {
      case Block::Kind::kHeading:
        // Levels 2 to 6 share .SS. The heading goes on the next line, where the macro picks it up,
        // so its text needs no argument quoting.
        out += b.level == 1 ? ".SH\n" : ".SS\n";
        writeInline(b.text, out);
        break;
      case Block::Kind::kParagraph:
        if (!b.tag.empty()) {
          out += ".TP\n";
          writeInline(b.tag, out);
        } else {
          out += ".PP\n";
        }
        writeInline(b.text, out);
        break;
      case Block::Kind::kCode:
        out += ".PP\n.RS\n";
        writeCodeLines(b, out);
        out += ".RE\n";
        break;
      case Block::Kind::kList:
        writeList(b, out);
        break;
      case Block::Kind::kQuote:
        out += ".RS\n";
        writeBlocks(b.children, out);
        out += ".RE\n";
        break;
    }
  }
}

// Adds one quoted argument. Quotes are replaced after escapeText has run, or the backslash of \(dq
// would itself be escaped. An empty value still writes "" so that later arguments keep their
// position.
void writeHeaderArg(std::string_view s, std::string& out) {
  std::string esc;
  escapeText(trim(s), esc);
  out += " \"";
  for (char c : esc) {
    if (c == '"') {
      out += "\\(dq";
    } else if (c != '\n') {
      out += c;
    }
  }
  out += '"';
}

// "% title(section)date", "% source", "% manual" -> .TH
void writeTitleBlock(const std::vector<std::string_view>& lines, std::string& out) {
  std::string_view first = lines.empty() ? std::string_view() : trim(lines[0]);
  std::string_view title = first, section, date;
  // Searching from the right lets the title itself contain parentheses. "foo(1) May" splits into
  // "foo", "1" and "May"; without a pair, the whole line is the title.
  size_t open = first.rfind('(');
  if (open != std::string_view::npos) {
    size_t close = first.find(')', open);
    if (close != std::string_view::npos) {
      title = first.substr(0, open);
      section = first.substr(open + 1, close - open - 1);
      date = first.substr(close + 1);
    }
  }
  std::string upper(trim(title));
  for (char& c : upper) {
    // Changes ASCII letters only, so multi-byte characters pass unaltered.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  out += ".TH";
  writeHeaderArg(upper, out);
  writeHeaderArg(section, out);
  writeHeaderArg(date, out);
  writeHeaderArg(lines.size() > 1 ? lines[1] : std::string_view(), out);
  writeHeaderArg(lines.size() > 2 ? lines[2] : std::string_view(), out);
  // .nh turns hyphenation off and .ad l aligns text to the left, for the whole page.
  out += "\n.nh\n.ad l\n";
}

}  // namespace

// Appends to out and keeps what is already there.
void RenderTo(std::string_view markdown, std::string& out) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // With "<", a newline at the very end of the input does not add an empty last line.
  while (pos < markdown.size()) {
    size_t nl = markdown.find('\n', pos);
    if (nl == std::string_view::npos) nl = markdown.size();
    std::string_view l = markdown.substr(pos, nl - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.emplace_back(l);
    pos = nl + 1;
  }
  size_t body = 0;
  if (!lines.empty() && !lines[0].empty() && lines[0][0] == '%') {
    std::vector<std::string_view> title;
    // Up to three leading lines count, and the first one without "%" ends the title block, so a
    // source line needs a title line above it. The views point into lines, which must not change
    // before writeTitleBlock is done.
    while (body < lines.size() && body < 3 && !lines[body].empty() && lines[body][0] == '%') {
      title.push_back(std::string_view(lines[body]).substr(1));
      ++body;
    }
    writeTitleBlock(title, out);
  }
  std::vector<std::string> rest(lines.begin() + static_cast<long>(body), lines.end());
  writeBlocks(BlockParser(rest, 0).parse(), out);
}

std::string Render(std::string_view markdown) {
  std::string out;
  RenderTo(markdown, out);
  return out;
}

}  // namespace vorn::roff
