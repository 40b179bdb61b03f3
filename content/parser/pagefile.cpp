// The page-file reader: one forward pass over the file's bytes.
#include <cstdio>

#include "parser/parser.h"
#include "utf8/utf8.h"

namespace vorn::parser {

namespace {

// Cursor over the borrowed bytes of the file. The chomp methods move pos forward and the peek
// methods leave it alone; remaining() relies on pos not passing in.size().
struct Reader {
  std::string_view in;
  size_t pos = 0;

  size_t remaining() const { return in.size() - pos; }

  void chompWhitespace() {
    while (pos < in.size()) {
      char32_t cp;
      size_t n = utf8::decodeRune(in, pos, cp);
      if (!utf8::isSpace(cp)) return;
      pos += n;
    }
  }

  // The first line of the next 32 bytes (without one trailing CR), and the offset of its LF.
  bool peekCommentLine(std::string_view& line, size_t& lf) const {
    // With fewer than 32 bytes left no comment line is recognised, so a closing "-->" before a
    // short body stays in the body.
    if (remaining() < 32) return false;
    std::string_view peek = in.substr(pos, 32);
    lf = peek.find('\n');
    if (lf == std::string_view::npos) return false;
    line = peek.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

  // Drops an opening line such as "<!--" that wraps the front matter. A line that also holds "-->"
  // is a complete comment and stays for the body.
  void chompFrontmatterStartComment() {
    std::string_view line;
    size_t lf;
    if (!peekCommentLine(line, lf)) return;
    if (in.substr(pos, 4) != "<!--") return;
    if (line.find("-->") != std::string_view::npos) return;
    pos += lf;
    chompWhitespace();
  }

  // Drops the closing line, which must end in "-->". A "<!--" in the same line makes it a comment
  // of the body, which is kept.
  void chompFrontmatterEndComment() {
    std::string_view line;
    size_t lf;
    if (!peekCommentLine(line, lf)) return;
    if (line.find("<!--") != std::string_view::npos) return;
    if (line.size() < 3 || line.substr(line.size() - 3) != "-->") return;
    pos += lf;
    chompWhitespace();
  }

  // Up to five bytes, cut after the first LF: just enough for "---\r\n". Fewer than five left
  // gives an empty view, which ReadFrom takes as not renderable.
  std::string_view peekLine() const {
    if (remaining() < 5) return {};
    std::string_view line = in.substr(pos, 5);
    size_t lf = line.find('\n');
    if (lf != std::string_view::npos) line = line.substr(0, lf + 1);
    return line;
  }
};

bool isPatternSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool isFrontMatterDelim(std::string_view line) {
  if (line.empty()) return false;
  // "{{" opens a shortcode or a template action, never a JSON object.
  if (line[0] == '{') return line.size() < 2 || line[1] != '{';
  if (line.substr(0, 3) != "---" && line.substr(0, 3) != "+++") return false;
  std::string_view rest = line.substr(3);
  // The LF must lie within the five peeked bytes, so "---" with two blanks and an LF, six bytes,
  // is read as body.
  if (rest.empty() || rest.back() != '\n') return false;
  for (char c : rest) {
    if (!isPatternSpace(c)) return false;
  }
  return true;
}

// filepos counts the bytes collected in the block so far, not an offset in the file: skipped white
// space, comments and blanks after a mark are left out.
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

// Copies the block, marks included, and leaves r.pos just after it. The reader must stand on the
// opening mark: level leaves 0 there, and the loop ends when it is back at 0. For {"b":{"c":1}} it
// runs 1, 2, 1, 0.
base::Result<std::string> extractFrontMatterDelims(Reader& r, std::string_view left,
                                                   std::string_view right) {
  const bool nesting = left != right;
  std::string buf;
  buf.reserve(256);
  // The caller has already matched the mark, so its first two bytes are copied unchecked (none for
  // "{") and the third triggers the comparison below.
  size_t unchecked = left.size() - 1;
  if (r.remaining() < unchecked) return readFailure(buf.size(), "EOF");
  buf.append(r.in.substr(r.pos, unchecked));
  r.pos += unchecked;
  int level = 0;
  // In nesting mode (JSON) braces inside strings are data: track strings and their escapes.
  bool inString = false, escaped = false;
  while (true) {
    if (r.pos >= r.in.size()) return readFailure(buf.size(), "EOF");
    char c = r.in[r.pos++];
    buf.push_back(c);
    if (nesting && inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (nesting && c == '"') {
      inString = true;
      continue;
    }
    if (c == left.back()) {
      if (nesting) {
        ++level;
      } else if (buf.size() >= left.size() &&
                 std::string_view(buf).substr(buf.size() - left.size()) == left &&
                 (buf.size() == left.size() || buf[buf.size() - left.size() - 1] == '\n')) {
        // Finish the delimiter line.
        while (true) {
          if (r.pos >= r.in.size()) {
            if (level == 1) break;  // a closing delimiter at the very end
            return readFailure(buf.size(), "EOF");
          }
          char d = r.in[r.pos++];
          // Blanks after a mark are dropped, so "---  \r\n" is stored as "---\r\n".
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

base::Result<Page> ReadFrom(std::string_view in) {
  Reader r{in};
  Page p;
  r.chompWhitespace();
  r.chompFrontmatterStartComment();
  std::string_view line = r.peekLine();
  // A page that starts with "<" or has fewer than five bytes left is not renderable, and no front
  // matter is looked for in it.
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
    // White space after the block is not part of the body. It must go first, because the closing
    // comment is looked for right at the cursor.
    r.chompWhitespace();
    r.chompFrontmatterEndComment();
  }
  p.content_ = std::string(in.substr(r.pos));
  return p;
}

Decoded Page::Metadata() const {
  if (frontmatter_.empty()) return {};
  auto type = DetectFrontMatter(frontmatter_[0]);
  if (!type) return {};
  return type->Parse(frontmatter_);
}

}  // namespace vorn::parser
