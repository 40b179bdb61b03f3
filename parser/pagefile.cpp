// The page-file reader: one forward pass over the file's bytes.
#include <cstdio>

#include "parser/parser.h"

namespace parser {

namespace {

// Decodes one UTF-8 character at s[i]; returns its length (1 for an invalid byte, with cp set to
// a value that is not white space).
size_t decodeRune(std::string_view s, size_t i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // The lead byte gives the length; a stray continuation byte (0x80 to 0xBF) gives 0 and is
  // invalid, as is a character cut off by the end of input.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  // Keeps the payload bits of the lead byte. For C2 A0, n is 2 and the mask 0x1F, leaving 2; the
  // loop then makes (2 << 6) | 0x20 = 0xA0, a no-break space.
  char32_t v = c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    v = (v << 6) | (d & 0x3F);
  }
  cp = v;
  return n;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// A cursor over the input. The peek methods leave pos alone and the chomp methods move it forward;
// pos stays at or below in.size(), which remaining() needs to avoid wrapping round.
struct Reader {
  std::string_view in;
  size_t pos = 0;

  size_t remaining() const { return in.size() - pos; }

  void chompWhitespace() {
    while (pos < in.size()) {
      char32_t cp;
      size_t n = decodeRune(in, pos, cp);
      if (!isUnicodeSpace(cp)) return;
      pos += n;
    }
  }

  // The first line of the next 32 bytes (without one trailing CR), and the offset of its LF.
  bool peekCommentLine(std::string_view& line, size_t& lf) const {
    // Needs a full 32 bytes ahead, so closer to the end of input no comment line is recognized,
    // whatever its length.
    if (remaining() < 32) return false;
    std::string_view peek = in.substr(pos, 32);
    lf = peek.find('\n');
    if (lf == std::string_view::npos) return false;
    line = peek.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

  // Steps over the opening line of an HTML comment wrapped around the front matter. With
  // "<!--\n---", pos moves by 4 to the LF, and the white space skip then lands on the dashes.
  void chompFrontmatterStartComment() {
    std::string_view line;
    size_t lf;
    if (!peekCommentLine(line, lf)) return;
    if (in.substr(pos, 4) != "<!--") return;
    // A comment closed on its own line wraps nothing and stays in the input.
    if (line.find("-->") != std::string_view::npos) return;
    pos += lf;
    chompWhitespace();
  }

  // Counterpart for the closing line: it must end in "-->" and must not open a comment itself, or
  // it belongs to the content.
  void chompFrontmatterEndComment() {
    std::string_view line;
    size_t lf;
    if (!peekCommentLine(line, lf)) return;
    if (line.find("<!--") != std::string_view::npos) return;
    if (line.size() < 3 || line.substr(line.size() - 3) != "-->") return;
    pos += lf;
    chompWhitespace();
  }

  // Five bytes are enough for a delimiter with CR and LF. The LF is kept because
  // isFrontMatterDelim requires it; with fewer than five bytes left the result is empty.
  std::string_view peekLine() const {
    if (remaining() < 5) return {};
    std::string_view line = in.substr(pos, 5);
    size_t lf = line.find('\n');
    if (lf != std::string_view::npos) line = line.substr(0, lf + 1);
    return line;
  }
};

bool isPatternSpace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// A brace is enough by itself. Dashes or pluses need white space ending in LF within the peeked
// bytes: "---\r\n" passes, "--- a" does not.
bool isFrontMatterDelim(std::string_view line) {
  if (line.empty()) return false;
  if (line[0] == '{') return true;
  if (line.substr(0, 3) != "---" && line.substr(0, 3) != "+++") return false;
  std::string_view rest = line.substr(3);
  if (rest.empty() || rest.back() != '\n') return false;
  for (char c : rest) {
    if (!isPatternSpace(c)) return false;
  }
  return true;
}

base::Error readFailure(size_t filepos, const char* what) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "unable to read frontmatter at filepos %zu: %s", filepos, what);
  return base::Error(buf);
}

base::Error delimiterFailure(size_t filepos) {
  char buf[128];
  std::snprintf(buf, sizeof buf,
                "frontmatter delimiter must be followed by CR+LF or LF but those can't be found "
                "at filepos %zu",
                filepos);
  return base::Error(buf);
}

// Returns the front matter with both delimiters and leaves r just past the closing one. Different
// delimiters are counted by depth, so {"a":{}} goes 1, 2, 1, 0; equal ones switch level between 0
// and 1. The caller must have checked that r stands on left.
base::Result<std::string> extractFrontMatterDelims(Reader& r, std::string_view left,
                                                   std::string_view right) {
  const bool nesting = left != right;
  std::string buf;
  buf.reserve(256);
  // Takes all but the last delimiter byte unexamined: two for "---", none for "{". The first pass
  // of the loop then sees that last byte and raises level to 1, so level 0 at the bottom means
  // closed.
  size_t unchecked = left.size() - 1;
  if (r.remaining() < unchecked) return readFailure(buf.size(), "EOF");
  buf.append(r.in.substr(r.pos, unchecked));
  r.pos += unchecked;
  int level = 0;
  while (true) {
    if (r.pos >= r.in.size()) return readFailure(buf.size(), "EOF");
    char c = r.in[r.pos++];
    buf.push_back(c);
    if (c == left.back()) {
      if (nesting) {
        ++level;
      } else if (buf.size() >= left.size() &&
                 std::string_view(buf).substr(buf.size() - left.size()) == left &&
                 (buf.size() == left.size() || buf[buf.size() - left.size() - 1] == '\n')) {
        // Finish the delimiter line.
        while (true) {
          if (r.pos >= r.in.size()) {
            // level still has its value from before this delimiter, so 1 means the closing one,
            // which may end the input without a line break.
            if (level == 1) break;  // a closing delimiter at the very end
            return readFailure(buf.size(), "EOF");
          }
          char d = r.in[r.pos++];
          // Spaces after the delimiter are dropped from the result, while CR and LF are kept.
          if (d == ' ') continue;
          if (d == '\n') {
            buf.push_back(d);
            break;
          }
          if (d == '\r') {
            buf.push_back(d);
            if (r.pos >= r.in.size()) return readFailure(buf.size(), "EOF");
            char e = r.in[r.pos++];
            if (e != '\n') return delimiterFailure(buf.size());
            buf.push_back(e);
            break;
          }
          return delimiterFailure(buf.size());
        }
        level = level == 0 ? 1 : 0;
      }
    } else if (nesting && c == right.back()) {
      --level;
    }
    if (level == 0) break;
  }
  return buf;
}

}  // namespace

// Strips leading white space and an opening comment line, then takes the front matter if a
// delimiter follows; whatever remains is the content. The order matters, since the delimiter is
// looked for only at the reader's current position.
base::Result<Page> ReadFrom(std::string_view in) {
  Reader r{in};
  Page p;
  r.chompWhitespace();
  r.chompFrontmatterStartComment();
  std::string_view line = r.peekLine();
  // Text starting with "<", or too short for peekLine, is not marked for rendering and is not
  // searched for front matter.
  p.render_ = !line.empty() && line[0] != '<';
  if (p.render_ && isFrontMatterDelim(line)) {
    std::string_view left, right;
    switch (line[0]) {
      case '-':
        left = right = "---";
        break;
      case '+':
        left = right = "+++";
        break;
      default:
        left = "{";
        right = "}";
        break;
    }
    auto fm = extractFrontMatterDelims(r, left, right);
    if (!fm.ok()) return fm.error();
    p.frontmatter_ = std::move(fm).value();
    // The comment's closing line is looked for only after front matter was taken, so content
    // elsewhere keeps such a line.
    r.chompWhitespace();
    r.chompFrontmatterEndComment();
  }
  p.content_ = std::string(in.substr(r.pos));
  return p;
}

// Parses on each call. The stored text still has its delimiters, so its first byte selects the
// format; no front matter or an undetected format gives an empty Decoded.
Decoded Page::Metadata() const {
  if (frontmatter_.empty()) return {};
  auto type = DetectFrontMatter(frontmatter_[0]);
  if (!type) return {};
  return type->Parse(frontmatter_);
}

}  // namespace parser
