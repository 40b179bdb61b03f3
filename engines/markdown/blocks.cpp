// Block structure: one pass over the lines of a text. Containers (quotes,
// list items, footnotes, definitions) gather their lines without the prefix
// into a buffer and parse it one level deeper; leaf blocks keep views into
// the text. Searches that can fail (closing fences, closing HTML tags) note
// where they failed, so a text full of unclosed openers stays linear.
#include <algorithm>
#include <array>
#include <string>

#include "markdown/tree.h"

namespace vorn::markdown::tree {
namespace {

struct Line {
  std::string_view text;  // without the line feed
  size_t next;            // start of the following line
};

Line lineAt(std::string_view data, size_t pos) {
  size_t end = data.find('\n', pos);
  if (end == std::string_view::npos) return {data.substr(pos), data.size()};
  return {data.substr(pos, end - pos), end + 1};
}

bool isBlank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Leading spaces (not tabs), at most four.
size_t leadingSpaces(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && n < 4 && s[n] == ' ') ++n;
  return n;
}

// Columns of leading white space (at most eight), a tab reaching the next
// multiple of `tab`.
size_t indentOf(std::string_view s, size_t tab) {
  size_t col = 0;
  for (char c : s) {
    if (c == ' ') {
      ++col;
    } else if (c == '\t') {
      col += tab - col % tab;
    } else {
      break;
    }
    if (col >= 8) break;
  }
  return col;
}

// The line without up to `cols` columns of leading white space; `extra` is
// set to the columns of a tab that reached past them.
std::string_view stripIndent(std::string_view s, size_t cols, size_t tab, size_t* extra = nullptr) {
  size_t col = 0;
  size_t i = 0;
  while (i < s.size() && col < cols) {
    if (s[i] == ' ') {
      ++col;
    } else if (s[i] == '\t') {
      col += tab - col % tab;
    } else {
      break;
    }
    ++i;
  }
  if (extra) *extra = col > cols ? col - cols : 0;
  return s.substr(i);
}

// Appends the line without `cols` columns of indentation; what a tab has
// beyond them stays as spaces.
void appendStripped(std::string& buf, std::string_view s, size_t cols, size_t tab) {
  size_t extra = 0;
  std::string_view rest = stripIndent(s, cols, tab, &extra);
  buf.append(extra, ' ');
  buf += rest;
}

bool isRule(std::string_view s) {
  size_t i = leadingSpaces(s);
  if (i > 3 || i >= s.size()) return false;
  char c = s[i];
  if (c != '*' && c != '-' && c != '_') return false;
  size_t n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] == c) {
      ++n;
    } else if (s[i] != ' ' && s[i] != '\t') {
      return false;
    }
  }
  return n >= 3;
}

// Setext underline: 1 for "===", 2 for "---" (only the character, then blanks).
int setextLevel(std::string_view s) {
  if (s.empty() || (s[0] != '=' && s[0] != '-')) return 0;
  size_t i = 0;
  while (i < s.size() && s[i] == s[0]) ++i;
  if (!isBlank(s.substr(i))) return 0;
  return s[0] == '=' ? 1 : 2;
}

// Offset of an item's text after its marker, or 0 when the line is no item.
size_t itemPrefix(std::string_view s, bool* ordered = nullptr) {
  size_t i = leadingSpaces(s);
  if (i > 3 || i >= s.size()) return 0;
  if (s[i] == '*' || s[i] == '+' || s[i] == '-') {
    if (i + 1 >= s.size() || (s[i + 1] != ' ' && s[i + 1] != '\t')) return 0;
    if (ordered) *ordered = false;
    ++i;
  } else if (IsDigit(s[i])) {
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i + 1 >= s.size() || s[i] != '.' || (s[i + 1] != ' ' && s[i + 1] != '\t')) return 0;
    if (ordered) *ordered = true;
    ++i;
  } else {
    return 0;
  }
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

bool isListItem(std::string_view s) { return itemPrefix(s) != 0 && !isRule(s); }

// Offset after "> " when the line is a quote line, else 0.
size_t quotePrefix(std::string_view s) {
  size_t i = leadingSpaces(s);
  if (i > 3 || i >= s.size() || s[i] != '>') return 0;
  ++i;
  if (i < s.size() && s[i] == ' ') ++i;
  return i;
}

// ": " starting a definition: the offset of its text, else 0.
size_t definitionPrefix(std::string_view s) {
  size_t i = leadingSpaces(s);
  if (i > 3 || i + 1 >= s.size() || s[i] != ':' || (s[i + 1] != ' ' && s[i + 1] != '\t')) return 0;
  i += 2;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 48> kBlockTags{
    "address",  "article", "aside",  "audio", "blockquote", "canvas",     "dd",     "del",
    "details",  "div",     "dl",     "dt",    "fieldset",   "figcaption", "figure", "footer",
    "form",     "h1",      "h2",     "h3",    "h4",         "h5",         "h6",     "header",
    "hgroup",   "hr",      "iframe", "ins",   "li",         "main",       "math",   "nav",
    "noscript", "ol",      "output", "p",     "pre",        "progress",   "script", "section",
    "style",    "summary", "table",  "tbody", "td",         "tfoot",      "th",     "ul",
};

bool isBlockTag(std::string_view name) {
  for (std::string_view t : kBlockTags) {
    if (equalsFold(name, t)) return true;
  }
  return false;
}

}  // namespace

std::string NormalLabel(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : trimmed(s)) {
    if (IsSpace(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += Lower(c);
  }
  return out;
}

namespace {

class BlockParser {
 public:
  explicit BlockParser(Doc& doc)
      : doc_(doc), ext_(doc.ext), tab_((doc.ext & kExtTabSizeEight) ? 8 : 4) {}

  void parse(int32_t parent, std::string_view data, int depth) {
    Memo memo;
    size_t pos = 0;
    while (pos < data.size()) {
      Line line = lineAt(data, pos);
      if (isBlank(line.text)) {
        pos = line.next;
        continue;
      }
      pos = block(parent, data, pos, line, depth, memo);
    }
  }

 private:
  // Where searches to the end of one text failed, per opener.
  struct Memo {
    std::vector<std::pair<std::string, size_t>> fences;  // fence run, position
    std::vector<std::pair<std::string, size_t>> tags;    // tag name, position
    // Lines of "```" and "~~~" that close a fence inside a list item: none at
    // or after these positions.
    std::array<size_t, 2> itemFenceClose{std::string_view::npos, std::string_view::npos};
  };

  static bool failedBefore(const std::vector<std::pair<std::string, size_t>>& list,
                           std::string_view key, size_t pos) {
    for (const auto& [k, at] : list) {
      if (at <= pos && equalsFold(k, key)) return true;
    }
    return false;
  }

  size_t block(int32_t parent, std::string_view data, size_t pos, const Line& line, int depth,
               Memo& memo) {
    const bool nest = depth < kMaxDepth;
    std::string_view s = line.text;
    if (s[0] == '<') {
      if (size_t end = htmlBlock(parent, data, pos, memo)) return end;
    }
    if (atxHeading(parent, s)) return line.next;
    if (ext_ & kExtFencedCode) {
      if (size_t end = fence(parent, data, pos, memo, true)) return end;
    }
    if (isRule(s)) {
      doc_.addChild(parent, Kind::kRule);
      return line.next;
    }
    if (nest && quotePrefix(s)) return quote(parent, data, pos, depth);
    if (indentOf(s, tab_) >= 4) return indentedCode(parent, data, pos);
    if (ext_ & kExtTables) {
      if (size_t end = table(parent, data, line)) return end;
    }
    if (nest && isListItem(s)) return list(parent, data, pos, depth, memo);
    if (nest && (ext_ & kExtFootnotes)) {
      if (size_t end = footnote(data, pos, depth)) return end;
    }
    if (size_t end = reference(data, pos)) return end;
    return paragraph(parent, data, pos, depth, memo);
  }

  // ---- leaf blocks ----

  bool atxHeading(int32_t parent, std::string_view s) {
    if (s.empty() || s[0] != '#') return false;
    size_t level = 0;
    while (level < s.size() && s[level] == '#' && level < 6) ++level;
    std::string_view rest = s.substr(level);
    if ((ext_ & kExtSpaceHeaders) && !rest.empty() && rest[0] != ' ' && rest[0] != '\t') {
      return false;
    }
    rest = trimmed(rest);
    while (!rest.empty() && rest.back() == '#') rest.remove_suffix(1);
    rest = trimmed(rest);
    if (rest.empty()) return false;
    int32_t h = doc_.addChild(parent, Kind::kHeading);
    std::string_view id;
    if ((ext_ & kExtHeaderIds) && rest.back() == '}') {
      size_t open = rest.rfind("{#");
      if (open != std::string_view::npos && (open == 0 || rest[open - 1] != '\\')) {
        std::string_view inner = rest.substr(open + 2, rest.size() - open - 3);
        if (!inner.empty() && inner.find_first_of(" \t{}") == std::string_view::npos) {
          id = inner;
          // "## Title ## {#id}": the closing hashes before the id go too.
          rest = trimmed(rest.substr(0, open));
          while (!rest.empty() && rest.back() == '#') rest.remove_suffix(1);
          rest = trimmed(rest);
        }
      }
    }
    Node& n = doc_.at(h);
    n.level = static_cast<uint8_t>(level);
    n.text = rest;
    n.info = id;
    doc_.headings.push_back(h);
    return true;
  }

  // A fence opener with its closer: the end of the block (0: no fence).
  // With add false only tells whether one starts here.
  size_t fence(int32_t parent, std::string_view data, size_t pos, Memo& memo, bool add) {
    Line line = lineAt(data, pos);
    std::string_view s = line.text;
    size_t indent = leadingSpaces(s);
    if (indent > 3 || indent >= s.size() || (s[indent] != '`' && s[indent] != '~')) return 0;
    char c = s[indent];
    size_t run = 0;
    while (indent + run < s.size() && s[indent + run] == c) ++run;
    if (run < 3) return 0;
    std::string_view marker = s.substr(indent, run);
    std::string_view info = trimmed(s.substr(indent + run));
    if (c == '`' && info.find('`') != std::string_view::npos) return 0;
    if (failedBefore(memo.fences, marker, pos)) return 0;
    size_t p = line.next;
    while (p < data.size()) {
      Line l = lineAt(data, p);
      std::string_view t = l.text;
      size_t i = leadingSpaces(t);
      if (i <= 3 && t.size() >= i + run && t.compare(i, run, marker) == 0 &&
          (t.size() == i + run || t[i + run] != c) && isBlank(t.substr(i + run))) {
        if (add) {
          int32_t code = doc_.addChild(parent, Kind::kCodeBlock);
          doc_.at(code).text = data.substr(line.next, p - line.next);
          doc_.at(code).info = info;
        }
        return l.next;
      }
      p = l.next;
    }
    memo.fences.emplace_back(std::string(marker), pos);
    return 0;
  }

  size_t indentedCode(int32_t parent, std::string_view data, size_t pos) {
    std::string& buf = doc_.buffer();
    size_t p = pos;
    size_t keep = 0;  // buffer size without trailing blank lines
    size_t end = pos;
    while (p < data.size()) {
      Line l = lineAt(data, p);
      if (isBlank(l.text)) {
        buf += '\n';
      } else if (indentOf(l.text, tab_) >= 4) {
        appendStripped(buf, l.text, 4, tab_);
        buf += '\n';
        keep = buf.size();
        end = l.next;
      } else {
        break;
      }
      p = l.next;
    }
    buf.resize(keep);
    int32_t code = doc_.addChild(parent, Kind::kCodeBlock);
    doc_.at(code).text = buf;
    return end;
  }

  size_t htmlBlock(int32_t parent, std::string_view data, size_t pos, Memo& memo) {
    const bool lax = ext_ & kExtLaxHtmlBlocks;
    std::string_view rest = data.substr(pos);
    // After the closing text at `at`: the rest of its line must be blank, and
    // the next line too unless lax blocks are on. The end of the block or 0.
    auto closes = [&](size_t at) -> size_t {
      Line l = lineAt(data, at);
      if (!isBlank(l.text)) return 0;
      if (l.next >= data.size() || lax) return l.next;
      return isBlank(lineAt(data, l.next).text) ? l.next : 0;
    };
    auto emit = [&](size_t end) {
      int32_t h = doc_.addChild(parent, Kind::kHtmlBlock);
      std::string_view t = data.substr(pos, end - pos);
      while (!t.empty() && (t.back() == '\n' || t.back() == ' ' || t.back() == '\t'))
        t.remove_suffix(1);
      doc_.at(h).text = t;
      return end;
    };
    if (rest.starts_with("<!--")) {
      size_t close = data.find("-->", pos + 4);
      if (close == std::string_view::npos) return 0;
      size_t end = closes(close + 3);
      return end ? emit(end) : 0;
    }
    size_t i = 1;
    while (i < rest.size() && IsAlnum(rest[i])) ++i;
    std::string_view name = rest.substr(1, i - 1);
    if (name.empty() || !isBlockTag(name)) return 0;
    if (i < rest.size() && rest[i] != '>' && rest[i] != ' ' && rest[i] != '\t' && rest[i] != '/' &&
        rest[i] != '\n')
      return 0;
    if (equalsFold(name, "hr")) {
      Line l = lineAt(data, pos);
      if (trimmed(l.text).back() != '>') return 0;
      return emit(l.next);
    }
    if (failedBefore(memo.tags, name, pos)) return 0;
    // The matching closing tag: nested openings of the same name count.
    int nesting = 1;
    size_t k = pos + i;
    while (k < data.size()) {
      size_t lt = data.find('<', k);
      if (lt == std::string_view::npos) break;
      k = lt + 1;
      bool closing = k < data.size() && data[k] == '/';
      size_t nameAt = closing ? k + 1 : k;
      if (data.size() - nameAt < name.size() || !equalsFold(data.substr(nameAt, name.size()), name))
        continue;
      size_t after = nameAt + name.size();
      if (closing) {
        if (after >= data.size() || data[after] != '>') continue;
        nesting = std::max(nesting - 1, 0);
        if (nesting == 0) {
          if (size_t end = closes(after + 1)) return emit(end);
        }
      } else if (after < data.size() && (data[after] == '>' || data[after] == ' ' ||
                                         data[after] == '\t' || data[after] == '\n')) {
        ++nesting;
      }
    }
    memo.tags.emplace_back(std::string(name), pos);
    return 0;
  }

  // ---- paragraphs, headings under them, definition terms ----

  // Whether a line ends the paragraph above it without a blank line.
  bool interrupts(std::string_view data, size_t pos, std::string_view s, Memo& memo) {
    if (s[0] == '#') {
      size_t level = 0;
      while (level < s.size() && s[level] == '#' && level < 6) ++level;
      std::string_view rest = s.substr(level);
      if (!(ext_ & kExtSpaceHeaders) || rest.empty() || rest[0] == ' ' || rest[0] == '\t') {
        rest = trimmed(rest);
        while (!rest.empty() && rest.back() == '#') rest.remove_suffix(1);
        if (!trimmed(rest).empty()) return true;
      }
    }
    if (isRule(s)) return true;
    if ((ext_ & kExtFencedCode) && fence(0, data, pos, memo, false)) return true;
    if (ext_ & kExtNoEmptyLineBeforeBlock) {
      if (isListItem(s) || quotePrefix(s)) return true;
    }
    return false;
  }

  size_t paragraph(int32_t parent, std::string_view data, size_t pos, int depth, Memo& memo) {
    size_t start = pos;
    size_t lastLine = pos;  // start of the paragraph's last line so far
    size_t end = pos;       // end of its text (before the line feed)
    Line first = lineAt(data, pos);
    end = pos + first.text.size();
    size_t p = first.next;
    while (p < data.size()) {
      Line l = lineAt(data, p);
      std::string_view s = l.text;
      if (isBlank(s)) break;
      if (int level = setextLevel(s)) {
        if (lastLine > start) addParagraph(parent, data.substr(start, lastLine - 1 - start));
        int32_t h = doc_.addChild(parent, Kind::kHeading);
        doc_.at(h).level = static_cast<uint8_t>(level);
        doc_.at(h).text = trimmed(data.substr(lastLine, end - lastLine));
        doc_.headings.push_back(h);
        return l.next;
      }
      if (interrupts(data, p, s, memo)) break;
      if (depth < kMaxDepth && (ext_ & kExtDefinitionLists) && definitionPrefix(s)) {
        return terms(parent, data.substr(start, end - start), data, p, depth, false);
      }
      lastLine = p;
      end = p + s.size();
      p = l.next;
    }
    if (depth < kMaxDepth && (ext_ & kExtDefinitionLists) && p < data.size() &&
        isBlank(lineAt(data, p).text)) {
      // Terms, blank lines and a definition: a loose one.
      size_t q = p;
      while (q < data.size() && isBlank(lineAt(data, q).text)) q = lineAt(data, q).next;
      if (q < data.size() && definitionPrefix(lineAt(data, q).text)) {
        return terms(parent, data.substr(start, end - start), data, q, depth, true);
      }
    }
    addParagraph(parent, data.substr(start, end - start));
    return p;
  }

  // Terms with their definitions from pos on, in the list right before or a
  // new one.
  size_t terms(int32_t parent, std::string_view lines, std::string_view data, size_t pos, int depth,
               bool loose) {
    int32_t dl = doc_.at(parent).last;
    if (dl == kNone || doc_.at(dl).kind != Kind::kDefList) {
      dl = doc_.addChild(parent, Kind::kDefList);
    }
    addTerms(dl, lines);
    return definitions(dl, data, pos, depth, loose);
  }

  void addParagraph(int32_t parent, std::string_view text) {
    int32_t n = doc_.addChild(parent, Kind::kParagraph);
    doc_.at(n).text = trimmed(text);
  }

  void addTightParagraph(int32_t parent, std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
      text.remove_suffix(1);
    int32_t n = doc_.addChild(parent, Kind::kParagraph);
    doc_.at(n).flags = kTight;
    doc_.at(n).text = trimmed(text);
  }

  // The lines before a definition are one term, its lines kept apart by
  // line feeds.
  void addTerms(int32_t dl, std::string_view lines) {
    while (!lines.empty() && IsSpace(lines.back())) lines.remove_suffix(1);
    lines = trimmed(lines);
    if (lines.empty()) return;
    int32_t t = doc_.addChild(dl, Kind::kTerm);
    doc_.at(t).text = lines;
  }

  // Definitions starting at pos (a ": " line); loose when a blank line came
  // before the first. A loose definition makes the ones after it in the
  // list loose too. Returns the end of the list's run.
  size_t definitions(int32_t dl, std::string_view data, size_t pos, int depth, bool loose) {
    loose = loose || (doc_.at(dl).flags & kLoose);
    size_t p = pos;
    while (p < data.size()) {
      Line l = lineAt(data, p);
      size_t at = definitionPrefix(l.text);
      if (!at) break;
      std::string& buf = doc_.buffer();
      buf += l.text.substr(at);
      buf += '\n';
      p = continuation(data, l.next, buf, loose);
      int32_t dd = doc_.addChild(dl, Kind::kDefinition);
      addContainerBody(dd, buf, loose, depth);
      if (loose) doc_.at(dl).flags |= kLoose;
      // A blank line followed by another definition keeps the list going.
      size_t q = p;
      while (q < data.size()) {
        Line b = lineAt(data, q);
        if (!isBlank(b.text)) break;
        q = b.next;
      }
      if (q < data.size() && definitionPrefix(lineAt(data, q).text)) {
        loose = loose || q != p;
        p = q;
        continue;
      }
      break;
    }
    return p;
  }

  // Lines indented four columns (blank lines between them included) added
  // to buf; sets loose when a blank line is inside. Returns the end.
  size_t continuation(std::string_view data, size_t p, std::string& buf, bool& loose) {
    size_t blanks = 0;
    size_t end = p;
    while (p < data.size()) {
      Line l = lineAt(data, p);
      if (isBlank(l.text)) {
        ++blanks;
        p = l.next;
        continue;
      }
      if (indentOf(l.text, tab_) < 4) break;
      if (blanks) {
        loose = true;
        buf.append(blanks, '\n');
        blanks = 0;
      }
      appendStripped(buf, l.text, 4, tab_);
      buf += '\n';
      p = end = l.next;
    }
    return end;
  }

  void addContainerBody(int32_t node, std::string_view body, bool blocks, int depth) {
    if (blocks) {
      parse(node, body, depth + 1);
    } else {
      addTightParagraph(node, body);
    }
  }

  // ---- containers ----

  size_t quote(int32_t parent, std::string_view data, size_t pos, int depth) {
    std::string& buf = doc_.buffer();
    size_t p = pos;
    while (p < data.size()) {
      Line l = lineAt(data, p);
      if (size_t pre = quotePrefix(l.text)) {
        buf += l.text.substr(pre);
      } else if (isBlank(l.text)) {
        // A blank line ends the quote unless a quote line follows.
        if (l.next >= data.size()) break;
        Line n = lineAt(data, l.next);
        if (!quotePrefix(n.text) && !isBlank(n.text)) break;
      } else {
        buf += l.text;  // lazy text
      }
      buf += '\n';
      p = l.next;
    }
    int32_t q = doc_.addChild(parent, Kind::kQuote);
    parse(q, buf, depth + 1);
    return p;
  }

  size_t list(int32_t parent, std::string_view data, size_t pos, int depth, Memo& memo) {
    bool ordered = false;
    itemPrefix(lineAt(data, pos).text, &ordered);
    int32_t l = doc_.addChild(parent, Kind::kList);
    if (ordered) doc_.at(l).flags = kOrdered;
    bool loose = false;
    size_t p = pos;
    while (p < data.size()) {
      bool endOfList = false;
      p = item(l, data, p, depth, loose, endOfList, memo);
      if (endOfList || p >= data.size() || !isListItem(lineAt(data, p).text)) break;
    }
    return p;
  }

  // One item; `loose` carries over to the items after it.
  // Whether a line from p on closes a fence of c opened in a list item.
  static bool itemFenceCloses(std::string_view data, size_t p, char c, Memo& memo) {
    size_t& failed = memo.itemFenceClose[c == '`' ? 0 : 1];
    if (p >= failed) return false;
    const std::string_view marker = c == '`' ? "```" : "~~~";
    for (size_t q = p; q < data.size();) {
      Line l = lineAt(data, q);
      if (trimmed(l.text).starts_with(marker)) return true;
      q = l.next;
    }
    failed = p;
    return false;
  }

  bool opensItemFence(std::string_view t, std::string_view data, size_t next, Memo& memo) const {
    return (ext_ & kExtFencedCode) && (t.starts_with("```") || t.starts_with("~~~")) &&
           itemFenceCloses(data, next, t[0], memo);
  }

  size_t item(int32_t list, std::string_view data, size_t pos, int depth, bool& loose,
              bool& endOfList, Memo& memo) {
    Line first = lineAt(data, pos);
    size_t itemIndent = leadingSpaces(first.text);
    size_t prefix = itemPrefix(first.text);
    // A fence after a blank line belongs to the item when it is indented to
    // the item's text.
    size_t textIndent = 0;
    for (char c : first.text.substr(0, prefix))
      textIndent += c == '\t' ? tab_ - textIndent % tab_ : 1;
    textIndent = std::min<size_t>(textIndent, 4);
    std::string& buf = doc_.buffer();
    std::string_view head = first.text.substr(prefix);
    buf += head;
    buf += '\n';
    size_t sublist = std::string::npos;
    bool blank = false;
    char fenceChar = 0;
    size_t fenceStrip = 4;  // columns taken off the lines of an open fence
    if (isAtx(head)) loose = true;
    if (opensItemFence(head, data, first.next, memo)) {
      loose = true;
      fenceChar = head[0];
      fenceStrip = textIndent;
    }
    size_t p = first.next;
    while (p < data.size()) {
      Line l = lineAt(data, p);
      if (isBlank(l.text)) {
        blank = true;
        p = l.next;
        continue;
      }
      size_t indent = indentOf(l.text, tab_);
      std::string_view chunk = stripIndent(l.text, 4, tab_);
      if (fenceChar) {
        if (blank) buf += '\n';
        blank = false;
        if (trimmed(chunk).starts_with(std::string(3, fenceChar))) fenceChar = 0;
        appendStripped(buf, l.text, fenceStrip, tab_);
        buf += '\n';
        p = l.next;
        continue;
      }
      std::string_view t = trimmed(chunk);
      bool opensFence = opensItemFence(t, data, l.next, memo);
      if (isListItem(chunk)) {
        if (blank) loose = true;
        if (indent <= itemIndent) break;
        if (sublist == std::string::npos) sublist = buf.size();
      } else if (isAtx(chunk) || opensFence) {
        if (blank && indent < (opensFence ? textIndent : 4)) {
          endOfList = true;
          break;
        }
        loose = true;
        if (opensFence) {
          fenceChar = t[0];
          fenceStrip = std::min<size_t>(indent, 4);
          // The fence line itself, and so the code, without the item's indentation.
          if (blank) buf += '\n';
          blank = false;
          appendStripped(buf, l.text, fenceStrip, tab_);
          buf += '\n';
          p = l.next;
          continue;
        }
      } else if (blank && indent < 4) {
        endOfList = true;
        break;
      } else if (blank) {
        loose = true;
      } else if (indent == 0 && isRule(l.text)) {
        endOfList = true;
        break;
      }
      if (blank) buf += '\n';
      blank = false;
      appendStripped(buf, l.text, 4, tab_);
      buf += '\n';
      p = l.next;
    }
    int32_t it = doc_.addChild(list, Kind::kItem);
    std::string_view body = buf;
    if (loose && sublist != std::string::npos) {
      // The text before a nested list ends where the list starts, as in a
      // tight item (a list does not break a paragraph elsewhere).
      parse(it, body.substr(0, sublist), depth + 1);
      parse(it, body.substr(sublist), depth + 1);
    } else if (loose) {
      parse(it, body, depth + 1);
    } else if (sublist != std::string::npos) {
      addTightParagraph(it, body.substr(0, sublist));
      parse(it, body.substr(sublist), depth + 1);
    } else {
      addTightParagraph(it, body);
    }
    return p;
  }

  bool isAtx(std::string_view s) const {
    if (s.empty() || s[0] != '#') return false;
    size_t level = 0;
    while (level < s.size() && s[level] == '#' && level < 6) ++level;
    std::string_view rest = s.substr(level);
    if ((ext_ & kExtSpaceHeaders) && !rest.empty() && rest[0] != ' ' && rest[0] != '\t')
      return false;
    rest = trimmed(rest);
    while (!rest.empty() && rest.back() == '#') rest.remove_suffix(1);
    return !trimmed(rest).empty();
  }

  // "[^label]: text" with its indented continuation lines.
  size_t footnote(std::string_view data, size_t pos, int depth) {
    Line l = lineAt(data, pos);
    std::string_view s = l.text;
    size_t i = leadingSpaces(s);
    if (i > 3 || s.size() < i + 5 || s[i] != '[' || s[i + 1] != '^') return 0;
    size_t close = s.find(']', i + 2);
    if (close == std::string_view::npos || close == i + 2 || close + 1 >= s.size() ||
        s[close + 1] != ':')
      return 0;
    std::string_view label = s.substr(i + 2, close - i - 2);
    std::string& buf = doc_.buffer();
    buf += trimmed(s.substr(close + 2));
    buf += '\n';
    bool loose = false;
    size_t end = continuation(data, l.next, buf, loose);
    int32_t fn = doc_.add(Kind::kFootnoteDef);  // written with the notes, not here
    doc_.at(fn).info = label;
    parse(fn, buf, depth + 1);
    // A body of one paragraph without blank lines is written without <p>.
    int32_t only = doc_.at(fn).first;
    if (!loose && only != kNone && only == doc_.at(fn).last &&
        doc_.at(only).kind == Kind::kParagraph)
      doc_.at(only).flags = kTight;
    std::string key = NormalLabel(label);
    bool known = false;
    for (const Footnote& f : doc_.footnotes) known = known || f.label == key;
    if (!known) doc_.footnotes.push_back({std::move(key), fn});
    return end;
  }

  // "[label]: address "title"" (the title may also be in single quotes or
  // parentheses).
  size_t reference(std::string_view data, size_t pos) {
    Line l = lineAt(data, pos);
    std::string_view s = l.text;
    size_t i = leadingSpaces(s);
    if (i > 3 || i >= s.size() || s[i] != '[') return 0;
    if ((ext_ & kExtFootnotes) && i + 1 < s.size() && s[i + 1] == '^') return 0;
    size_t close = s.find(']', i + 1);
    if (close == std::string_view::npos || close == i + 1 || close + 1 >= s.size() ||
        s[close + 1] != ':')
      return 0;
    std::string_view label = s.substr(i + 1, close - i - 1);
    std::string_view rest = trimmed(s.substr(close + 2));
    if (rest.empty()) return 0;
    std::string_view url;
    if (rest[0] == '<') {
      size_t gt = rest.find('>');
      if (gt == std::string_view::npos) return 0;
      url = rest.substr(1, gt - 1);
      rest = trimmed(rest.substr(gt + 1));
    } else {
      size_t sp = rest.find_first_of(" \t");
      url = rest.substr(0, sp);
      rest = sp == std::string_view::npos ? std::string_view() : trimmed(rest.substr(sp));
    }
    std::string_view title;
    if (!rest.empty()) {
      char open = rest[0];
      char want = open == '(' ? ')' : open;
      if ((open != '"' && open != '\'' && open != '(') || rest.size() < 2 || rest.back() != want)
        return 0;
      title = rest.substr(1, rest.size() - 2);
    }
    std::string key = NormalLabel(label);
    for (const LinkRef& r : doc_.refs) {
      if (r.label == key) return l.next;
    }
    doc_.refs.push_back({std::move(key), url, title});
    return l.next;
  }

  // ---- tables ----

  // Cells of a row: split at unescaped "|", the outer pipes dropped.
  template <typename F>
  static void splitCells(std::string_view s, F&& cell) {
    s = trimmed(s);
    if (!s.empty() && s[0] == '|') s.remove_prefix(1);
    if (!s.empty() && s.back() == '|' && (s.size() < 2 || s[s.size() - 2] != '\\'))
      s.remove_suffix(1);
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '|') {
        cell(trimmed(s.substr(start, i - start)));
        start = i + 1;
      }
    }
    cell(trimmed(s.substr(start)));
  }

  size_t table(int32_t parent, std::string_view data, const Line& header) {
    if (header.text.find('|') == std::string_view::npos || header.next >= data.size()) return 0;
    Line delim = lineAt(data, header.next);
    if (delim.text.find('|') == std::string_view::npos) return 0;
    std::vector<uint8_t>& aligns = aligns_;
    aligns.clear();
    bool ok = true;
    splitCells(delim.text, [&](std::string_view c) {
      if (!ok) return;
      size_t i = 0;
      uint8_t a = 0;
      if (i < c.size() && c[i] == ':') {
        a |= 1;
        ++i;
      }
      size_t dashes = 0;
      while (i < c.size() && c[i] == '-') {
        ++dashes;
        ++i;
      }
      if (i < c.size() && c[i] == ':') {
        a |= 2;
        ++i;
      }
      // At least one dash, and three characters with the colons.
      if (dashes == 0 || i < 3 || i != c.size()) ok = false;
      aligns.push_back(a);
    });
    if (!ok || aligns.empty()) return 0;
    size_t columns = 0;
    splitCells(header.text, [&](std::string_view) { ++columns; });
    if (columns != aligns.size()) return 0;

    int32_t t = doc_.addChild(parent, Kind::kTable);
    row(t, header.text, true);
    size_t p = delim.next;
    while (p < data.size()) {
      Line l = lineAt(data, p);
      if (l.text.find('|') == std::string_view::npos) break;
      row(t, l.text, false);
      p = l.next;
    }
    return p;
  }

  void row(int32_t table, std::string_view s, bool header) {
    int32_t r = doc_.addChild(table, Kind::kTableRow);
    if (header) doc_.at(r).flags = kHeader;
    size_t col = 0;
    splitCells(s, [&](std::string_view c) {
      if (col >= aligns_.size()) return;  // cells past the header's are dropped
      int32_t cell = doc_.addChild(r, Kind::kTableCell);
      doc_.at(cell).text = c;
      doc_.at(cell).num = aligns_[col];
      if (header) doc_.at(cell).flags = kHeader;
      ++col;
    });
  }

  Doc& doc_;
  uint32_t ext_;
  size_t tab_;  // tab stops of the indentation
  std::vector<uint8_t> aligns_;
};

}  // namespace

void ParseBlocks(Doc& doc, std::string_view text) {
  if (doc.nodes.empty()) doc.add(Kind::kDocument);
  BlockParser(doc).parse(0, text, 0);
}

}  // namespace vorn::markdown::tree
