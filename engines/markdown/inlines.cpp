// Inlines: one left-to-right pass over a block's text. Plain runs are skipped
// with a table of the characters that can start markup; an opener looks for
// its closer and the text between is parsed one level deeper. Every search
// that fails notes where, per frame and kind, so repeated unclosed openers
// cost one scan, not one each.
#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <unordered_map>

#include "htmlent/htmlent.h"
#include "markdown/text.h"
#include "markdown/tree.h"
#include "utf8/utf8.h"

namespace vorn::markdown::tree {
namespace {

constexpr size_t kNpos = std::string_view::npos;
constexpr size_t kMaxCodeRun = 32;

bool escapable(char c) {
  switch (c) {
    case '\\':
    case '`':
    case '*':
    case '_':
    case '{':
    case '}':
    case '[':
    case ']':
    case '(':
    case ')':
    case '#':
    case '+':
    case '-':
    case '.':
    case '!':
    case ':':
    case '|':
    case '&':
    case '<':
    case '>':
    case '~':
      return true;
    default:
      return false;
  }
}

bool wordChar(char c) { return IsAlnum(c) || static_cast<unsigned char>(c) >= 0x80; }

bool idChar(char c) {
  return IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string_view trimCode(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

class InlineParser {
 public:
  explicit InlineParser(Doc& doc) : doc_(doc), ext_(doc.ext) {
    for (char c : {'\n', '\\', '`', '*', '_', '[', '!', '<'}) active_[static_cast<uint8_t>(c)] = 1;
    if (ext_ & kExtStrikethrough) active_['~'] = 1;
    if (ext_ & kExtAutolink) active_[':'] = 1;
    if (doc.dialect->crossReferences) active_['('] = 1;
    for (size_t i = 0; i < doc.refs.size(); ++i) refs_.emplace(doc.refs[i].label, i);
    for (const Footnote& fn : doc.footnotes) notes_.emplace(fn.label, fn.node);
  }

  void run(int32_t parent, std::string_view text) {
    s_ = text;
    matched_ = false;
    parse(parent, 0, text.size(), 0, false);
  }

 private:
  // Failed searches of one text range: the earliest start that found nothing.
  struct Frame {
    std::array<size_t, 9> emph;  // '*', '_', '~' by run length 1..3
    std::array<size_t, kMaxCodeRun + 1> code;
    size_t tagEnd = kNpos;
    size_t commentEnd = kNpos;
    std::array<size_t, 2> title;  // '"', '\''
    // Scans for the decider of a single '*' or '_' that gave no emphasis:
    // stretches of positions they went through, by start, with their end
    // and the decider they led to. A later scan that reaches one of them
    // goes the same way from there on.
    struct Stretch {
      size_t end;
      size_t decider;
    };
    std::array<std::map<size_t, Stretch>, 2> walks;
    Frame() {
      emph.fill(kNpos);
      code.fill(kNpos);
      title.fill(kNpos);
    }
  };

  int32_t addText(int32_t parent, size_t from, size_t to, uint8_t flags = 0) {
    int32_t n = doc_.addChild(parent, Kind::kText);
    doc_.at(n).text = s_.substr(from, to - from);
    doc_.at(n).flags = flags;
    return n;
  }

  size_t run(size_t i, size_t end, char c) const {
    size_t k = i;
    while (k < end && s_[k] == c) ++k;
    return k - i;
  }

  // Matching "]" of every "[" of the text (escaped brackets skipped). Only the
  // pairs are kept, sorted by their "[": a text has few brackets.
  size_t matchOf(size_t open) {
    if (!matched_) {
      matched_ = true;
      match_.clear();
      stack_.clear();
      // Plain runs are passed over eight bytes at a time (find_first_of would search its set
      // once for every byte).
      for (size_t k = 0; k < s_.size(); ++k) {
        k = utf8::plainAsciiEnd<'\\', '[', ']'>(s_, k);
        if (k >= s_.size()) break;
        const char c = s_[k];
        if (c != '\\' && c != '[' && c != ']') continue;
        if (c == '\\') {
          ++k;
        } else if (c == '[') {
          stack_.push_back(static_cast<int32_t>(k));
        } else if (!stack_.empty()) {
          match_.emplace_back(stack_.back(), static_cast<int32_t>(k));
          stack_.pop_back();
        }
      }
      std::sort(match_.begin(), match_.end());
    }
    const auto at = static_cast<int32_t>(open);
    auto it = std::lower_bound(match_.begin(), match_.end(), at,
                               [](const auto& pair, int32_t o) { return pair.first < o; });
    if (it == match_.end() || it->first != at) return kNpos;
    return static_cast<size_t>(it->second);
  }

  // The closing backtick run of the same length as the one at i.
  size_t codeClose(size_t i, size_t n, size_t end, Frame& f) {
    if (n > kMaxCodeRun || f.code[n] <= i) return kNpos;
    size_t k = i + n;
    while (k < end) {
      size_t tick = s_.find('`', k);
      if (tick == kNpos || tick >= end) break;
      size_t r = run(tick, end, '`');
      if (r == n) return tick;
      k = tick + r;
    }
    f.code[n] = i;
    return kNpos;
  }

  // The closer of an emphasis run of n characters c opened before `from`.
  size_t emphClose(size_t from, size_t end, char c, size_t n, Frame& f) {
    size_t slot = (c == '*' ? 0 : c == '_' ? 3 : 6) + n - 1;
    if (f.emph[slot] <= from) return kNpos;
    const bool noIntra = ext_ & kExtNoIntraEmphasis;
    size_t k = from;
    while (k < end) {
      char ch = s_[k];
      if (ch == c) {
        size_t r = run(k, end, c);
        if (!IsSpace(s_[k - 1])) {
          if (n == 1) {
            if (r == 1 && (!noIntra || k + 1 >= end || !wordChar(s_[k + 1]))) return k;
          } else if (r >= n) {
            return k;
          }
        }
        k += r;
      } else if (ch == '\\') {
        k += 2;
      } else if (ch == '`') {
        size_t r = run(k, end, '`');
        size_t close = codeClose(k, r, end, f);
        k = close == kNpos ? k + r : close + r;
      } else if (ch == '[') {
        size_t past = pastLink(k, end);
        k = past == kNpos ? k + 1 : past;
      } else {
        ++k;
      }
    }
    f.emph[slot] = std::min(f.emph[slot], from);
    return kNpos;
  }

  // Where the scan from `from` for a single c stops: the first later run of
  // c alone (skipping longer runs, escapes, code spans and links), or kNpos.
  // The stretches it went through are left in walk_ for remember().
  size_t decider(size_t from, size_t end, char c, Frame& f) {
    auto& known = f.walks[c == '*' ? 0 : 1];
    // Scans start further on each time: stretches behind this one are done.
    while (!known.empty() && known.begin()->second.end <= from) known.erase(known.begin());
    walk_.clear();
    walkSkipped_ = false;
    size_t nextStart = kNpos;
    size_t found = kNpos;
    // Whether k lies in a known stretch (found is then its decider); else
    // nextStart is the start of the next one.
    auto known_at = [&](size_t k) {
      auto it = known.upper_bound(k);
      if (it != known.begin() && k < std::prev(it)->second.end) {
        found = std::prev(it)->second.decider;
        return true;
      }
      nextStart = it == known.end() ? kNpos : it->first;
      return false;
    };
    size_t k = from;
    if (known_at(k)) return found;
    size_t start = k;
    while (k < end) {
      if (k == nextStart) {
        found = known.find(k)->second.decider;
        break;
      }
      const char ch = s_[k];
      size_t jump = kNpos;
      if (ch == c) {
        size_t r = run(k, end, c);
        if (r == 1) {
          found = k++;
          break;
        }
        jump = k + r;
      } else if (ch == '\\') {
        jump = k + 2;
      } else if (ch == '`') {
        size_t r = run(k, end, '`');
        size_t close = codeClose(k, r, end, f);
        jump = close == kNpos ? k + r : close + r;
        walkSkipped_ = walkSkipped_ || close != kNpos;
      } else if (ch == '[') {
        jump = pastLink(k, end);
        walkSkipped_ = walkSkipped_ || jump != kNpos;
      }
      if (jump == kNpos) {
        ++k;
        continue;
      }
      walk_.emplace_back(start, k + 1);
      k = start = std::min(jump, end);
      if (k < end && known_at(k)) break;
    }
    if (k > start) walk_.emplace_back(start, k);
    return found;
  }

  // Notes the stretches of the last decider() scan, which gave no emphasis.
  // Only a scan that skipped a code span or a link can be met again: a later
  // opener lies past the decider or inside what was skipped.
  void remember(char c, size_t found, Frame& f) {
    if (!walkSkipped_) return;
    auto& known = f.walks[c == '*' ? 0 : 1];
    for (auto [from, to] : walk_) known.emplace(from, Frame::Stretch{to, found});
  }

  // After "[...]" (and a simple "(...)" right after it) at k, or kNpos when
  // the bracket has no match before end.
  size_t pastLink(size_t k, size_t end) {
    size_t m = matchOf(k);
    if (m == kNpos || m >= end) return kNpos;
    k = m + 1;
    if (k < end && s_[k] == '(') {
      size_t close = k + 1;
      while (close < end && s_[close] != ')' && s_[close] != '[' && s_[close] != ']' &&
             !IsSpace(s_[close]))
        ++close;
      if (close < end && s_[close] == ')') k = close + 1;
    }
    return k;
  }

  void parse(int32_t parent, size_t begin, size_t end, int depth, bool inLink) {
    Frame f;
    size_t i = begin;
    size_t textStart = begin;
    auto flush = [&](size_t upto) {
      if (upto > textStart) addText(parent, textStart, upto);
    };
    while (i < end) {
      while (i < end && !active_[static_cast<uint8_t>(s_[i])]) ++i;
      if (i >= end) break;
      const char c = s_[i];
      size_t next = kNpos;  // past the markup found at i
      switch (c) {
        case '\n': {
          size_t textEnd = i;
          while (textEnd > textStart && (s_[textEnd - 1] == ' ' || s_[textEnd - 1] == '\t'))
            --textEnd;
          bool hard = (ext_ & kExtHardLineBreak) ||
                      (i >= begin + 2 && s_[i - 1] == ' ' && s_[i - 2] == ' ');
          flush(textEnd);
          doc_.addChild(parent, hard ? Kind::kHardBreak : Kind::kSoftBreak);
          next = i + 1;
          while (next < end && (s_[next] == ' ' || s_[next] == '\t')) ++next;
          break;
        }
        case '\\':
          if (i + 1 < end && escapable(s_[i + 1])) {
            flush(i);
            addText(parent, i + 1, i + 2, kRaw);
            next = i + 2;
          }
          break;
        case '`': {
          size_t n = run(i, end, '`');
          size_t close = codeClose(i, n, end, f);
          if (close == kNpos) {
            i += n;
            continue;
          }
          flush(i);
          int32_t code = doc_.addChild(parent, Kind::kCode);
          doc_.at(code).text = trimCode(s_.substr(i + n, close - i - n));
          next = close + n;
          break;
        }
        case '*':
        case '_':
        case '~': {
          size_t n = run(i, end, c);
          next = emphasis(parent, i, n, end, depth, inLink, f, flush);
          if (next == kNpos) {
            // a triple run may still open a double or single one
            i += (n == 3 ? 1 : n);
            continue;
          }
          break;
        }
        case '[':
        case '!':
          next = linkOrImage(parent, i, end, depth, inLink, f, flush);
          break;
        case '<':
          next = angle(parent, i, end, inLink, f, flush);
          break;
        case ':':
          if (!inLink) {
            size_t from = 0;
            size_t e = bareLink(i, begin, textStart, end, from);
            if (e != kNpos) {
              flush(from);
              int32_t link = doc_.addChild(parent, Kind::kLink);
              doc_.at(link).text = s_.substr(from, e - from);
              doc_.at(link).flags = kAutolink;
              int32_t t = doc_.addChild(link, Kind::kText);
              doc_.at(t).text = s_.substr(from, e - from);
              next = e;
            }
          }
          break;
        case '(':
          next = crossReference(parent, i, end, flush);
          break;
        default:
          break;
      }
      if (next == kNpos) {
        ++i;
      } else {
        i = textStart = next;
      }
    }
    flush(end);
  }

  template <typename Flush>
  size_t emphasis(int32_t parent, size_t i, size_t n, size_t end, int depth, bool inLink, Frame& f,
                  Flush& flush) {
    const char c = s_[i];
    if (depth >= kMaxDepth || i + n >= end || IsSpace(s_[i + n])) return kNpos;
    if (c == '~') {
      if (n != 2) return kNpos;
    } else if (n > 3) {
      return kNpos;
    }
    size_t close;
    if (n == 1 && c != '~' && (ext_ & kExtNoIntraEmphasis)) {
      // No emphasis inside words: the first later single c decides. Preceded
      // by a space or followed by a letter or digit, it makes this opener
      // plain text ("w*h*d", "4*5*6").
      close = decider(i + 1, end, c, f);
      if (close == kNpos || IsSpace(s_[close - 1]) ||
          (close + 1 < end && wordChar(s_[close + 1]))) {
        remember(c, close, f);
        return kNpos;
      }
    } else {
      close = emphClose(i + n, end, c, n, f);
      if (close == kNpos) return kNpos;
    }
    flush(i);
    int32_t node;
    if (c == '~') {
      node = doc_.addChild(parent, Kind::kDel);
    } else if (n == 1) {
      node = doc_.addChild(parent, Kind::kEmph);
    } else if (n == 2) {
      node = doc_.addChild(parent, Kind::kStrong);
    } else {
      node = doc_.addChild(doc_.addChild(parent, Kind::kStrong), Kind::kEmph);
    }
    parse(node, i + n, close, depth + 1, inLink);
    return close + n;
  }

  // "(address "title")" at k: the address, title and the end, or false.
  bool destination(size_t k, size_t end, Frame& f, std::string_view& url, std::string_view& title,
                   size_t& after) {
    size_t q = k + 1;
    while (q < end && IsSpace(s_[q])) ++q;
    if (q < end && s_[q] == '<') {
      size_t gt = q + 1;
      while (gt < end && s_[gt] != '>' && s_[gt] != '\n' && s_[gt] != '<') ++gt;
      if (gt >= end || s_[gt] != '>') return false;
      url = s_.substr(q + 1, gt - q - 1);
      q = gt + 1;
    } else {
      size_t start = q;
      int balance = 0;
      // Brackets end an address too, so that the scans of repeated "](" never
      // overlap.
      while (q < end && !IsSpace(s_[q]) && s_[q] != '[' && s_[q] != ']') {
        if (s_[q] == '\\' && q + 1 < end) {
          q += 2;
          continue;
        }
        if (s_[q] == '(') ++balance;
        if (s_[q] == ')') {
          if (balance == 0) break;
          --balance;
        }
        ++q;
      }
      url = s_.substr(start, q - start);
    }
    while (q < end && IsSpace(s_[q])) ++q;
    title = {};
    if (q < end && (s_[q] == '"' || s_[q] == '\'')) {
      char quote = s_[q];
      size_t slot = quote == '"' ? 0 : 1;
      if (f.title[slot] <= q) return false;
      size_t r = q + 1;
      for (;;) {
        r = s_.find(quote, r);
        if (r == kNpos || r >= end) {
          f.title[slot] = q;
          return false;
        }
        size_t z = r + 1;
        while (z < end && (s_[z] == ' ' || s_[z] == '\t')) ++z;
        if (z < end && s_[z] == ')') {
          title = s_.substr(q + 1, r - q - 1);
          after = z + 1;
          return true;
        }
        ++r;
      }
    }
    if (q < end && s_[q] == ')') {
      after = q + 1;
      return true;
    }
    return false;
  }

  template <typename Flush>
  size_t linkOrImage(int32_t parent, size_t i, size_t end, int depth, bool inLink, Frame& f,
                     Flush& flush) {
    const bool image = s_[i] == '!';
    size_t open = image ? i + 1 : i;
    if (open >= end || s_[open] != '[') return kNpos;
    if (!image && open + 1 < end) {
      if (s_[open + 1] == '^' && (ext_ & kExtFootnotes)) {
        if (size_t e = footnoteRef(parent, i, end, flush); e != kNpos) return e;
      }
      if (s_[open + 1] == '@' && doc_.dialect->citations) {
        if (size_t e = citation(parent, i, end, flush); e != kNpos) return e;
      }
    }
    if ((inLink && !image) || depth >= kMaxDepth) return kNpos;
    size_t close = matchOf(open);
    if (close == kNpos || close >= end) return kNpos;
    size_t textBegin = open + 1;
    size_t textEnd = close;
    std::string_view url;
    std::string_view title;
    size_t after = close + 1;
    if (after < end && s_[after] == '(') {
      if (!destination(after, end, f, url, title, after)) return kNpos;
    } else {
      if (refs_.empty()) return kNpos;
      size_t q = after;
      while (q < end && (s_[q] == ' ' || s_[q] == '\t')) ++q;
      std::string_view id = s_.substr(textBegin, textEnd - textBegin);
      if (q < end && s_[q] == '[') {
        size_t m = matchOf(q);
        if (m != kNpos && m < end) {
          if (m > q + 1) id = s_.substr(q + 1, m - q - 1);
          after = m + 1;
        }
      }
      auto it = refs_.find(NormalLabel(id));
      if (it == refs_.end()) return kNpos;
      url = doc_.refs[it->second].url;
      title = doc_.refs[it->second].title;
    }
    if (textEnd == textBegin && !image) return kNpos;
    flush(i);
    int32_t n = doc_.addChild(parent, image ? Kind::kImage : Kind::kLink);
    doc_.at(n).text = unescaped(url);
    doc_.at(n).info = title;
    if (image) {
      doc_.at(n).alt = s_.substr(textBegin, textEnd - textBegin);
    } else {
      parse(n, textBegin, textEnd, depth + 1, true);
    }
    return after;
  }

  // An address with its backslash escapes taken out: "Foo_\(x\)" links to
  // "Foo_(x)".
  std::string_view unescaped(std::string_view url) {
    size_t bs = url.find('\\');
    if (bs == kNpos) return url;
    std::string& buf = doc_.buffer();
    buf.reserve(url.size());
    buf.append(url.substr(0, bs));
    for (size_t k = bs; k < url.size(); ++k) {
      if (url[k] == '\\' && k + 1 < url.size() && escapable(url[k + 1])) ++k;
      buf += url[k];
    }
    return buf;
  }

  template <typename Flush>
  size_t footnoteRef(int32_t parent, size_t i, size_t end, Flush& flush) {
    size_t close = i + 2;
    while (close < end && s_[close] != ']' && s_[close] != '\n' && close - i < 256) ++close;
    if (close >= end || s_[close] != ']' || close == i + 2) return kNpos;
    auto it = notes_.find(NormalLabel(s_.substr(i + 2, close - i - 2)));
    if (it == notes_.end()) return kNpos;
    int32_t def = it->second;
    if (doc_.at(def).num == 0) {
      doc_.noteOrder.push_back(def);
      doc_.at(def).num = static_cast<int32_t>(doc_.noteOrder.size());
    }
    flush(i);
    int32_t ref = doc_.addChild(parent, Kind::kFootnoteRef);
    doc_.at(ref).num = doc_.at(def).num;
    return close + 1;
  }

  // "[@a; @b]": links to the cited ids.
  template <typename Flush>
  size_t citation(int32_t parent, size_t i, size_t end, Flush& flush) {
    size_t close = i + 1;
    while (close < end && s_[close] != ']' && s_[close] != '\n' && close - i < 1024) ++close;
    if (close >= end || s_[close] != ']') return kNpos;
    std::string_view inner = s_.substr(i + 1, close - i - 1);
    std::string& html = doc_.buffer();
    size_t count = 0;
    while (!inner.empty()) {
      size_t semi = inner.find(';');
      std::string_view part = trimCode(inner.substr(0, semi));
      inner = semi == kNpos ? std::string_view() : inner.substr(semi + 1);
      if (part.size() < 2 || part[0] != '@') return kNpos;
      part.remove_prefix(1);
      if (!part.empty() && (part[0] == '?' || part[0] == '!')) part.remove_prefix(1);
      if (part.empty()) return kNpos;
      for (char c : part) {
        if (!idChar(c)) return kNpos;
      }
      if (count++) html += ", ";
      html += "<a class=\"cite\" href=\"#";
      htmlent::AppendEscaped(html, part, htmlent::Style::Markdown);
      html += "\">[";
      htmlent::AppendEscaped(html, part, htmlent::Style::Markdown);
      html += "]</a>";
    }
    if (!count) return kNpos;
    flush(i);
    int32_t n = doc_.addChild(parent, Kind::kHtml);
    doc_.at(n).text = html;
    return close + 1;
  }

  template <typename Flush>
  size_t crossReference(int32_t parent, size_t i, size_t end, Flush& flush) {
    if (i + 1 >= end || s_[i + 1] != '#') return kNpos;
    size_t j = i + 2;
    while (j < end && idChar(s_[j])) ++j;
    if (j == i + 2 || j >= end || s_[j] != ')') return kNpos;
    flush(i);
    int32_t n = doc_.addChild(parent, Kind::kCrossRef);
    doc_.at(n).text = s_.substr(i + 2, j - i - 2);
    return j + 1;
  }

  // A bare address whose "://" is at i: its end, with its start in from.
  size_t bareLink(size_t i, size_t begin, size_t textStart, size_t end, size_t& from) const {
    if (i + 3 >= end || s_[i + 1] != '/' || s_[i + 2] != '/') return kNpos;
    size_t schemeLen = 0;
    for (std::string_view scheme : {"https", "http", "ftp"}) {
      size_t n = scheme.size();
      if (i >= textStart + n && equalsFold(s_.substr(i - n, n), scheme) &&
          (i - n == begin || !wordChar(s_[i - n - 1]))) {
        schemeLen = n;
        break;
      }
    }
    if (!schemeLen || !wordChar(s_[i + 3])) return kNpos;
    size_t e = i + 3;
    while (e < end && !IsSpace(s_[e]) && s_[e] != '<') ++e;
    for (;;) {
      char last = s_[e - 1];
      if (last == '.' || last == ',' || last == ';') {
        --e;
      } else if (last == ')') {
        int balance = 0;
        for (size_t k = i; k < e; ++k) balance += s_[k] == '(' ? 1 : s_[k] == ')' ? -1 : 0;
        if (balance >= 0) break;
        --e;
      } else {
        break;
      }
    }
    if (e <= i + 3) return kNpos;
    from = i - schemeLen;
    return e;
  }

  // "<scheme:...>", "<a@b.c>", a comment or a tag.
  template <typename Flush>
  size_t angle(int32_t parent, size_t i, size_t end, bool inLink, Frame& f, Flush& flush) {
    size_t q = i + 1;
    if (q >= end) return kNpos;
    // addresses
    if (!inLink && IsAlpha(s_[q])) {
      size_t k = q;
      while (k < end && (IsAlnum(s_[k]) || s_[k] == '+' || s_[k] == '.' || s_[k] == '-')) ++k;
      bool scheme = k < end && s_[k] == ':' && k - q >= 2 && k - q <= 32;
      size_t at = kNpos;
      size_t e = scheme ? k + 1 : q;
      while (e < end && s_[e] != '>' && s_[e] != '<' && !IsSpace(s_[e])) {
        if (s_[e] == '@' && at == kNpos) at = e;
        ++e;
      }
      if (e < end && s_[e] == '>' && e > q && (scheme || (at != kNpos && at > q && at + 1 < e))) {
        std::string_view url = s_.substr(q, e - q);
        flush(i);
        int32_t link = doc_.addChild(parent, Kind::kLink);
        int32_t t = doc_.addChild(link, Kind::kText);
        std::string_view shown = url;
        if (scheme && equalsFold(url.substr(0, std::min<size_t>(url.size(), 7)), "mailto:"))
          shown = url.substr(7);
        if (!scheme) {
          std::string& buf = doc_.buffer();
          buf = "mailto:";
          buf += url;
          url = buf;
        }
        doc_.at(link).text = url;
        doc_.at(t).text = shown;
        return e + 1;
      }
    }
    if (s_.compare(q, 3, "!--") == 0) {
      if (f.commentEnd <= i) return kNpos;
      size_t close = s_.find("-->", q + 3);
      if (close == kNpos || close + 3 > end) {
        f.commentEnd = std::min(f.commentEnd, i);
        return kNpos;
      }
      flush(i);
      int32_t n = doc_.addChild(parent, Kind::kHtml);
      doc_.at(n).text = s_.substr(i, close + 3 - i);
      return close + 3;
    }
    size_t nameAt = s_[q] == '/' ? q + 1 : q;
    if (nameAt >= end || !(IsAlpha(s_[nameAt]) || s_[q] == '!' || s_[q] == '?')) return kNpos;
    if (f.tagEnd <= i) return kNpos;
    size_t k = nameAt;
    while (k < end && (IsAlnum(s_[k]) || s_[k] == '-')) ++k;
    if (k < end && !(IsSpace(s_[k]) || s_[k] == '>' || s_[k] == '/') && s_[q] != '!' &&
        s_[q] != '?')
      return kNpos;
    size_t gt = k;
    while (gt < end && s_[gt] != '>' && s_[gt] != '<') ++gt;
    if (gt >= end) {
      f.tagEnd = std::min(f.tagEnd, i);
      return kNpos;
    }
    if (s_[gt] == '<') return kNpos;  // "<a <b>": the first is text
    flush(i);
    int32_t n = doc_.addChild(parent, Kind::kHtml);
    doc_.at(n).text = s_.substr(i, gt + 1 - i);
    return gt + 1;
  }

  Doc& doc_;
  uint32_t ext_;
  std::array<uint8_t, 256> active_{};
  std::unordered_map<std::string, size_t> refs_;
  std::unordered_map<std::string, int32_t> notes_;
  std::string_view s_;
  bool matched_ = false;
  std::vector<std::pair<int32_t, int32_t>>& match_ = doc_.bracketPairs;  // ("[", "]") positions
  std::vector<int32_t>& stack_ = doc_.bracketStack;
  std::vector<std::pair<size_t, size_t>>& walk_ = doc_.deciderWalk;  // the last decider() scan
  bool walkSkipped_ = false;  // it skipped a code span or a link
};

bool hasInlines(Kind k) {
  return k == Kind::kParagraph || k == Kind::kHeading || k == Kind::kTerm || k == Kind::kTableCell;
}

}  // namespace

void ParseInlines(Doc& doc) {
  InlineParser parser(doc);
  const size_t blocks = doc.nodes.size();
  for (size_t i = 0; i < blocks; ++i) {
    const Node& n = doc.nodes[i];
    if (!hasInlines(n.kind) || n.text.empty()) continue;
    parser.run(static_cast<int32_t>(i), n.text);
  }
}

}  // namespace vorn::markdown::tree
