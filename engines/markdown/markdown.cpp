#include "markdown/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "markdown/engine.h"
#include "markdown/text.h"

// Node types of the table extension, filled in when the extensions register.
extern "C" {
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
}

namespace vorn::markdown {

namespace {

constexpr std::array<ExtensionName, 15> kExtensionNames{{
    {"noIntraEmphasis", kExtNoIntraEmphasis},
    {"tables", kExtTables},
    {"fencedCode", kExtFencedCode},
    {"autolink", kExtAutolink},
    {"strikethrough", kExtStrikethrough},
    {"laxHtmlBlocks", kExtLaxHtmlBlocks},
    {"spaceHeaders", kExtSpaceHeaders},
    {"hardLineBreak", kExtHardLineBreak},
    {"tabSizeEight", kExtTabSizeEight},
    {"footnotes", kExtFootnotes},
    {"noEmptyLineBeforeBlock", kExtNoEmptyLineBeforeBlock},
    {"headerIds", kExtHeaderIds},
    {"titleblock", kExtTitleblock},
    {"autoHeaderIds", kExtAutoHeaderIds},
    {"definitionLists", kExtDefinitionLists},
}};

cmark_syntax_extension* tableExtension() {
  static cmark_syntax_extension* ext = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return cmark_find_syntax_extension("table");
  }();
  return ext;
}

// What our passes add to a node, hung on its user data.
enum class Role : uint8_t {
  kNone,
  kTildeMark,  // text "~~" still looking for its partner
  kDl,         // custom blocks of a definition list
  kDt,
  kDd,
  kDdLoose,  // a definition whose paragraphs keep <p>
};

struct NodeInfo {
  Role role = Role::kNone;
  std::string id;  // header id (without prefix and suffix), footnote name
};

struct TocEntry {
  int level;
  std::string id;
  cmark_node* heading;
};

std::string_view literalOf(cmark_node* n) {
  const char* s = cmark_node_get_literal(n);
  return s ? std::string_view(s) : std::string_view();
}

bool isAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void freeNode(cmark_node* n) {
  cmark_node_unlink(n);
  cmark_node_free(n);
}

// Raw HTML among inlines; table cells accept it where they refuse custom
// nodes.
cmark_node* newHtml(std::string_view s) {
  cmark_node* h = cmark_node_new(CMARK_NODE_HTML_INLINE);
  std::string tmp(s);
  cmark_node_set_literal(h, tmp.c_str());
  return h;
}

cmark_node* newText(std::string_view s) {
  cmark_node* t = cmark_node_new(CMARK_NODE_TEXT);
  std::string tmp(s);
  cmark_node_set_literal(t, tmp.c_str());
  return t;
}

// Appends the plain text of a subtree (texts and code spans).
void plainText(std::string& out, cmark_node* root) {
  cmark_iter* it = cmark_iter_new(root);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = cmark_iter_get_node(it);
    auto t = cmark_node_get_type(n);
    if (t == CMARK_NODE_TEXT || t == CMARK_NODE_CODE) {
      out += literalOf(n);
    } else if (t == CMARK_NODE_SOFTBREAK || t == CMARK_NODE_LINEBREAK) {
      out += ' ';
    }
  }
  cmark_iter_free(it);
}

class Engine {
 public:
  Engine(const Options& o, const DialectFeatures& d) : opt_(o), dialect_(d) {
    xhtml_ = o.htmlFlags & kHtmlUseXhtml;
    smarty_ = o.htmlFlags & kHtmlUseSmartypants;
  }
  ~Engine() {
    if (root_) cmark_node_free(root_);
    for (cmark_node* n : retired_) cmark_node_free(n);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void run(std::string& out, std::string_view input) {
    std::string_view body = input;
    std::string title;
    bool hasTitle = false;
    if ((opt_.extensions & kExtTitleblock) || dialect_.keyValueTitleBlock) {
      hasTitle = takeTitleBlock(body, title);
    }
    source_ = body;
    parse(body);
    passes();

    if (opt_.htmlFlags & kHtmlToc) writeToc(out);
    if (hasTitle) {
      out += "<h1 class=\"title\">";
      text::EscapeHtml(out, title);
      out += "</h1>\n";
    }
    render(out);
  }

 private:
  // ---- title block ----

  // Consumes the leading "%" lines. The standard form joins them into the
  // title; the key-value form takes the value of a "title" key.
  bool takeTitleBlock(std::string_view& body, std::string& title) {
    if (body.empty() || body[0] != '%') return false;
    size_t pos = 0;
    std::vector<std::string_view> lines;
    while (pos < body.size() && body[pos] == '%') {
      size_t end = body.find('\n', pos);
      if (end == std::string_view::npos) end = body.size();
      std::string_view line = body.substr(pos + 1, end - pos - 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      lines.push_back(line);
      pos = end < body.size() ? end + 1 : end;
    }
    if (dialect_.keyValueTitleBlock) {
      // Only a block of "key = value" lines is a title block; other "%"
      // lines are ordinary text and must not vanish.
      for (std::string_view line : lines) {
        if (line.find('=') == std::string_view::npos) return false;
      }
      body.remove_prefix(pos);
      for (std::string_view line : lines) {
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        if (key != "title") continue;
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
          value = value.substr(1, value.size() - 2);
        }
        title = value;
        return !title.empty();
      }
      return false;
    }
    body.remove_prefix(pos);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) title += '\n';
      title += trim(lines[i]);
    }
    return true;
  }

  static std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }

  // ---- parse ----

  void parse(std::string_view body) {
    int options = CMARK_OPT_VALIDATE_UTF8;
    if (opt_.extensions & kExtFootnotes) options |= CMARK_OPT_FOOTNOTES;
    cmark_parser* parser = cmark_parser_new(options);
    if (opt_.extensions & kExtTables) {
      if (cmark_syntax_extension* t = tableExtension()) {
        cmark_parser_attach_syntax_extension(parser, t);
      }
    }
    cmark_parser_feed(parser, body.data(), body.size());
    root_ = cmark_parser_finish(parser);
    cmark_parser_free(parser);
  }

  NodeInfo& info(cmark_node* n) {
    auto* p = static_cast<NodeInfo*>(cmark_node_get_user_data(n));
    if (!p) {
      infos_.emplace_back();
      p = &infos_.back();
      cmark_node_set_user_data(n, p);
    }
    return *p;
  }
  Role role(cmark_node* n) const {
    auto* p = static_cast<NodeInfo*>(cmark_node_get_user_data(n));
    return p ? p->role : Role::kNone;
  }
  cmark_node* newCustom(cmark_node_type type, Role r) {
    cmark_node* n = cmark_node_new(type);
    info(n).role = r;
    return n;
  }

  // ---- tree passes ----

  // One walk collects what the passes work on; a pass whose syntax cannot
  // occur in the source is skipped. Passes that split texts keep the text
  // list current for the passes after them.
  void passes() {
    auto has = [&](std::string_view w) { return source_.find(w) != std::string_view::npos; };
    const uint32_t ext = opt_.extensions;
    const bool strike = (ext & kExtStrikethrough) && has("~~");
    const bool links = (ext & kExtAutolink) && (has("://") || has("www.") || has("@"));
    const bool dialect =
        (dialect_.citations && has("[@")) || (dialect_.crossReferences && has("(#"));
    const bool ids = (ext & kExtHeaderIds) && has("{#");
    if (strike || links || dialect || ids) cmark_consolidate_text_nodes(root_);
    scan();
    if (strike) strikethrough();
    if ((ext & kExtNoIntraEmphasis) && has("*")) noIntraEmphasis();
    headers();
    if (links) autolinks();
    if ((ext & kExtDefinitionLists) && has(":")) definitionLists();
    if (ext & kExtFootnotes) footnotes();
    if (dialect) dialectInlines();
  }

  // Texts outside links and images, emphasis, headers and paragraphs, in
  // document order.
  void scan() {
    cmark_iter* it = cmark_iter_new(root_);
    cmark_event_type ev;
    int inLink = 0;
    while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
      cmark_node* n = cmark_iter_get_node(it);
      auto t = cmark_node_get_type(n);
      if (t == CMARK_NODE_LINK || t == CMARK_NODE_IMAGE) {
        inLink += ev == CMARK_EVENT_ENTER ? 1 : -1;
        continue;
      }
      if (ev != CMARK_EVENT_ENTER) continue;
      switch (t) {
        case CMARK_NODE_TEXT:
          if (inLink == 0) texts_.push_back(n);
          break;
        case CMARK_NODE_EMPH:
        case CMARK_NODE_STRONG:
          emphs_.push_back(n);
          break;
        case CMARK_NODE_HEADING:
          headings_.push_back(n);
          break;
        case CMARK_NODE_PARAGRAPH:
          paragraphs_.push_back(n);
          break;
        default:
          break;
      }
    }
    cmark_iter_free(it);
  }

  // Splits every "~~" out of the texts into a mark node, then pairs marks
  // that are siblings into <del> nodes.
  void strikethrough() {
    std::vector<cmark_node*> texts;
    std::vector<cmark_node*> marks;
    auto piece = [&](cmark_node* before, std::string_view s) {
      cmark_node* n = newText(s);
      cmark_node_insert_before(before, n);
      texts.push_back(n);
    };
    for (cmark_node* t : texts_) {
      std::string_view s = literalOf(t);
      if (s.find("~~") == std::string_view::npos) {
        texts.push_back(t);
        continue;
      }
      std::string lit(s);
      size_t start = 0;
      size_t i = 0;
      bool split = false;
      while (i < lit.size()) {
        if (lit[i] != '~') {
          ++i;
          continue;
        }
        size_t run = 1;
        while (i + run < lit.size() && lit[i + run] == '~') ++run;
        if (run == 2) {
          if (i > start) piece(t, std::string_view(lit).substr(start, i - start));
          cmark_node* mark = newText("~~");
          info(mark).role = Role::kTildeMark;
          cmark_node_insert_before(t, mark);
          marks.push_back(mark);
          start = i + 2;
          split = true;
        }
        i += run;
      }
      if (!split) {
        texts.push_back(t);
        continue;
      }
      if (start < lit.size()) piece(t, std::string_view(lit).substr(start));
      freeNode(t);
    }
    texts_.swap(texts);
    // Pair marks within each parent.
    std::unordered_set<cmark_node*> done;
    for (cmark_node* open : marks) {
      if (done.count(open)) continue;
      cmark_node* after = cmark_node_next(open);
      if (!after || startsWithSpace(after)) continue;
      cmark_node* close = nullptr;
      for (cmark_node* s = after; s; s = cmark_node_next(s)) {
        if (role(s) == Role::kTildeMark && s != after && !endsWithSpace(cmark_node_previous(s))) {
          close = s;
          break;
        }
      }
      if (!close) continue;
      cmark_node_insert_before(open, newHtml("<del>"));
      cmark_node_insert_before(close, newHtml("</del>"));
      done.insert(open);
      done.insert(close);
      freeNode(open);
      freeNode(close);
    }
    // Unpaired marks become plain text again.
    for (cmark_node* m : marks) {
      if (!done.count(m)) info(m).role = Role::kNone;
    }
  }

  static bool startsWithSpace(cmark_node* n) {
    auto t = cmark_node_get_type(n);
    if (t == CMARK_NODE_SOFTBREAK || t == CMARK_NODE_LINEBREAK) return true;
    if (t != CMARK_NODE_TEXT) return false;
    std::string_view s = literalOf(n);
    return s.empty() || s.front() == ' ' || s.front() == '\t';
  }
  static bool endsWithSpace(cmark_node* n) {
    if (!n) return true;
    auto t = cmark_node_get_type(n);
    if (t == CMARK_NODE_SOFTBREAK || t == CMARK_NODE_LINEBREAK) return true;
    if (t != CMARK_NODE_TEXT) return false;
    std::string_view s = literalOf(n);
    return s.empty() || s.back() == ' ' || s.back() == '\t';
  }

  // Emphasis opened right after a letter or digit is written back as text
  // ("_" never opens there; "*" does in CommonMark).
  void noIntraEmphasis() {
    for (cmark_node* e : emphs_) {
      cmark_node* prev = cmark_node_previous(e);
      if (!prev || cmark_node_get_type(prev) != CMARK_NODE_TEXT) continue;
      std::string_view p = literalOf(prev);
      if (p.empty() || !isAsciiAlnum(p.back())) continue;
      const char* marker = cmark_node_get_type(e) == CMARK_NODE_EMPH ? "*" : "**";
      cmark_node_insert_before(e, newText(marker));
      while (cmark_node* c = cmark_node_first_child(e)) cmark_node_insert_before(e, c);
      cmark_node_insert_before(e, newText(marker));
      freeNode(e);
    }
  }

  void headers() {
    const bool explicitIds = opt_.extensions & kExtHeaderIds;
    const bool autoIds = opt_.extensions & kExtAutoHeaderIds;
    const bool toc = opt_.htmlFlags & kHtmlToc;
    int tocIndex = 0;
    for (cmark_node* h : headings_) {
      std::string id;
      if (explicitIds) id = takeExplicitId(h);
      if (id.empty() && autoIds) {
        std::string plain;
        plainText(plain, h);
        id = SanitizedAnchorName(plain);
        if (id.empty()) id = "section";
      }
      if (id.empty() && toc) id = "toc_" + std::to_string(tocIndex);
      ++tocIndex;
      if (id.empty()) continue;
      if (dialect_.uniqueHeaderIds) id = uniqueId(std::move(id));
      info(h).id = id;
      toc_.push_back({cmark_node_get_heading_level(h), id, h});
      if (dialect_.crossReferences) {
        std::string plain;
        plainText(plain, h);
        headerText_.emplace(id, std::move(plain));
      }
    }
  }

  std::string uniqueId(std::string id) {
    auto [it, fresh] = idCount_.emplace(id, 0);
    if (fresh) return id;
    for (;;) {
      std::string candidate = id + "-" + std::to_string(++it->second);
      if (idCount_.emplace(candidate, 0).second) return candidate;
    }
  }

  // "Title {#id}": the id, removed from the header's last text.
  std::string takeExplicitId(cmark_node* h) {
    cmark_node* last = cmark_node_last_child(h);
    if (!last || cmark_node_get_type(last) != CMARK_NODE_TEXT) return {};
    std::string s(literalOf(last));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    if (s.empty() || s.back() != '}') return {};
    size_t open = s.rfind("{#");
    if (open == std::string::npos) return {};
    std::string id = s.substr(open + 2, s.size() - open - 3);
    if (id.empty() || id.find_first_of(" \t{}") != std::string::npos) return {};
    s.resize(open);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    cmark_node_set_literal(last, s.c_str());  // kept even when empty: the text list holds it
    return id;
  }

  // Bare web and mail addresses in texts become links.
  void autolinks() {
    std::vector<cmark_node*> texts;
    auto piece = [&](cmark_node* before, std::string_view s) {
      cmark_node* n = newText(s);
      cmark_node_insert_before(before, n);
      texts.push_back(n);
    };
    for (cmark_node* t : texts_) {
      if (role(t) != Role::kNone) {
        texts.push_back(t);
        continue;
      }
      std::string lit(literalOf(t));
      size_t start = 0;  // first byte not yet emitted
      bool split = false;
      size_t i = 0;
      while (i < lit.size()) {
        size_t b = 0, e = 0;
        std::string href;
        if (matchAddress(lit, i, b, e, href)) {
          if (b > start) piece(t, std::string_view(lit).substr(start, b - start));
          cmark_node* link = cmark_node_new(CMARK_NODE_LINK);
          cmark_node_set_url(link, href.c_str());
          cmark_node_append_child(link, newText(std::string_view(lit).substr(b, e - b)));
          cmark_node_insert_before(t, link);
          start = i = e;
          split = true;
        } else {
          ++i;
        }
      }
      if (!split) {
        texts.push_back(t);
        continue;
      }
      if (start < lit.size()) piece(t, std::string_view(lit).substr(start));
      freeNode(t);
    }
    texts_.swap(texts);
  }

  static bool urlChar(char c) {
    return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '<' || c == '\0');
  }
  static bool emailLocal(char c) {
    return isAsciiAlnum(c) || c == '.' || c == '+' || c == '-' || c == '_';
  }
  static bool domainChar(char c) { return isAsciiAlnum(c) || c == '.' || c == '-' || c == '_'; }

  // Whether an address starts at (web) or passes through (mail, at "@") i;
  // sets its range [b, e) and link target.
  static bool matchAddress(const std::string& s, size_t i, size_t& b, size_t& e,
                           std::string& href) {
    auto boundary = [&](size_t at) {
      if (at == 0) return true;
      char p = s[at - 1];
      return p == ' ' || p == '\t' || p == '\n' || p == '(' || p == '*' || p == '_' || p == '~' ||
             p == '"' || p == '\'';
    };
    auto startsWith = [&](size_t at, std::string_view w) {
      if (s.size() - at < w.size()) return false;
      for (size_t k = 0; k < w.size(); ++k) {
        char c = s[at + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != w[k]) return false;
      }
      return true;
    };
    size_t schemeLen = 0;
    bool www = false;
    if (boundary(i)) {
      for (std::string_view w : {"http://", "https://", "ftp://"}) {
        if (startsWith(i, w)) schemeLen = w.size();
      }
      if (!schemeLen && startsWith(i, "www.")) {
        www = true;
        schemeLen = 4;
      }
    }
    if (schemeLen) {
      size_t j = i + schemeLen;
      if (j >= s.size() || !isAsciiAlnum(s[j])) return false;
      while (j < s.size() && urlChar(s[j])) ++j;
      // Trailing punctuation ends the sentence, not the address.
      while (j > i + schemeLen) {
        char c = s[j - 1];
        if (c == '.' || c == ',' || c == ':' || c == ';' || c == '!' || c == '?' || c == '"' ||
            c == '\'' || c == '*' || c == '_' || c == '~') {
          --j;
        } else if (c == ')') {
          int balance = 0;
          for (size_t k = i; k < j; ++k) balance += s[k] == '(' ? 1 : s[k] == ')' ? -1 : 0;
          if (balance < 0) {
            --j;
          } else {
            break;
          }
        } else {
          break;
        }
      }
      if (j <= i + schemeLen) return false;
      b = i;
      e = j;
      href = www ? "http://" + s.substr(b, e - b) : s.substr(b, e - b);
      return true;
    }
    if (s[i] != '@') return false;
    size_t lb = i;
    while (lb > 0 && emailLocal(s[lb - 1])) --lb;
    if (lb == i) return false;
    size_t de = i + 1;
    bool dot = false;
    while (de < s.size() && domainChar(s[de])) {
      if (s[de] == '.' && de + 1 < s.size() && domainChar(s[de + 1])) dot = true;
      ++de;
    }
    while (de > i + 1 && s[de - 1] == '.') --de;
    if (de <= i + 1 || !dot || !isAsciiAlnum(s[de - 1])) return false;
    b = lb;
    e = de;
    href = "mailto:" + s.substr(b, e - b);
    return true;
  }

  // "Term\n: definition" paragraphs, and ": definition" paragraphs after a
  // term paragraph, become definition lists.
  void definitionLists() {
    for (cmark_node* p : paragraphs_) {
      cmark_node* parent = cmark_node_parent(p);
      if (!parent) continue;
      auto pt = cmark_node_get_type(parent);
      if (pt != CMARK_NODE_DOCUMENT && pt != CMARK_NODE_BLOCK_QUOTE && pt != CMARK_NODE_ITEM &&
          pt != CMARK_NODE_FOOTNOTE_DEFINITION) {
        continue;
      }
      auto lines = splitLines(p);
      if (lines.empty()) continue;
      if (isDefinitionLine(lines[0].first)) {
        looseDefinition(p, lines);
        continue;
      }
      size_t firstDef = 0;
      for (size_t k = 1; k < lines.size(); ++k) {
        if (isDefinitionLine(lines[k].first)) {
          firstDef = k;
          break;
        }
      }
      if (!firstDef) continue;
      cmark_node* dl = openList(p);
      for (size_t k = 0; k < firstDef; ++k) {
        appendItem(dl, Role::kDt, lines[k].first, lines[k].second);
      }
      cmark_node* dd = nullptr;
      for (size_t k = firstDef; k < lines.size(); ++k) {
        if (isDefinitionLine(lines[k].first)) {
          stripDefinitionMark(lines[k].first);
          dd = appendItem(dl, Role::kDd, lines[k].first, lines[k].second);
        } else {
          // A lazy line continues the definition above.
          cmark_node* para = cmark_node_first_child(dd);
          cmark_node_append_child(para, cmark_node_new(CMARK_NODE_SOFTBREAK));
          moveRange(para, lines[k].first, lines[k].second);
        }
      }
      retire(p);
    }
  }

  // A paragraph's inlines point into its own text buffer, so a paragraph
  // whose inlines moved elsewhere is freed only with the document.
  void retire(cmark_node* block) {
    cmark_node_unlink(block);
    retired_.push_back(block);
  }

  using Line = std::pair<cmark_node*, cmark_node*>;  // [first, end) children

  static std::vector<Line> splitLines(cmark_node* p) {
    std::vector<Line> lines;
    cmark_node* start = cmark_node_first_child(p);
    for (cmark_node* c = start; c; c = cmark_node_next(c)) {
      if (cmark_node_get_type(c) == CMARK_NODE_SOFTBREAK) {
        lines.emplace_back(start, c);
        start = cmark_node_next(c);
      }
    }
    if (start) lines.emplace_back(start, nullptr);
    return lines;
  }

  static bool isDefinitionLine(cmark_node* first) {
    if (!first || cmark_node_get_type(first) != CMARK_NODE_TEXT) return false;
    std::string_view s = literalOf(first);
    return s.size() >= 2 && s[0] == ':' && (s[1] == ' ' || s[1] == '\t');
  }

  static void stripDefinitionMark(cmark_node* first) {
    std::string_view s = literalOf(first);
    size_t k = 1;
    while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
    std::string rest(s.substr(k));
    cmark_node_set_literal(first, rest.c_str());
  }

  // The list a new item joins: the list just before p, or a new one put
  // where p is.
  cmark_node* openList(cmark_node* p) {
    cmark_node* prev = cmark_node_previous(p);
    if (prev && role(prev) == Role::kDl) return prev;
    cmark_node* dl = newCustom(CMARK_NODE_CUSTOM_BLOCK, Role::kDl);
    cmark_node_insert_before(p, dl);
    return dl;
  }

  static void moveRange(cmark_node* to, cmark_node* first, cmark_node* end) {
    for (cmark_node* c = first; c && c != end;) {
      cmark_node* next = cmark_node_next(c);
      cmark_node_append_child(to, c);
      c = next;
    }
  }

  cmark_node* appendItem(cmark_node* dl, Role r, cmark_node* first, cmark_node* end) {
    cmark_node* item = newCustom(CMARK_NODE_CUSTOM_BLOCK, r);
    cmark_node* para = cmark_node_new(CMARK_NODE_PARAGRAPH);
    cmark_node_append_child(item, para);
    moveRange(para, first, end);
    cmark_node_append_child(dl, item);
    return item;
  }

  // ": definition" as a paragraph of its own: it defines the term paragraph
  // before it, or adds to the list before it.
  void looseDefinition(cmark_node* p, std::vector<Line>& lines) {
    cmark_node* prev = cmark_node_previous(p);
    if (!prev) return;
    cmark_node* dl = nullptr;
    if (role(prev) == Role::kDl) {
      dl = prev;
    } else if (cmark_node_get_type(prev) == CMARK_NODE_PARAGRAPH) {
      dl = newCustom(CMARK_NODE_CUSTOM_BLOCK, Role::kDl);
      cmark_node_insert_before(prev, dl);
      for (auto& line : splitLines(prev)) appendItem(dl, Role::kDt, line.first, line.second);
      retire(prev);
    } else {
      return;
    }
    stripDefinitionMark(lines[0].first);
    cmark_node* dd = newCustom(CMARK_NODE_CUSTOM_BLOCK, Role::kDdLoose);
    cmark_node_append_child(dd, p);  // moves p (with its line breaks) into the item
    cmark_node_append_child(dl, dd);
  }

  // Footnote names come from the definitions' source ("[^name]:"); their
  // numbers are the order of first reference, which is also the order in
  // which the parser leaves the definitions at the end of the document.
  void footnotes() {
    std::vector<size_t> lineStarts{0};
    for (size_t i = 0; i < source_.size(); ++i) {
      if (source_[i] == '\n') lineStarts.push_back(i + 1);
    }
    int number = 0;
    for (cmark_node* c = cmark_node_first_child(root_); c; c = cmark_node_next(c)) {
      if (cmark_node_get_type(c) != CMARK_NODE_FOOTNOTE_DEFINITION) continue;
      ++number;
      std::string name = std::to_string(number);
      int line = cmark_node_get_start_line(c);
      int col = cmark_node_get_start_column(c);
      // The position is that of the definition's text, just after "[^name]:".
      if (line >= 1 && static_cast<size_t>(line) <= lineStarts.size() && col >= 1) {
        size_t from = lineStarts[line - 1];
        size_t at = std::min(source_.size(), from + static_cast<size_t>(col - 1));
        std::string_view head = source_.substr(from, at - from);
        size_t open = head.rfind("[^");
        size_t close = open == std::string_view::npos ? open : head.find("]:", open);
        if (close != std::string_view::npos && close > open + 2) {
          name = head.substr(open + 2, close - open - 2);
        }
      }
      footnoteNames_.push_back(std::move(name));
    }
  }

  // Citations and cross references written in texts.
  void dialectInlines() {
    for (cmark_node* t : texts_) {
      if (role(t) != Role::kNone) continue;
      std::string lit(literalOf(t));
      size_t start = 0;
      bool split = false;
      for (size_t i = 0; i < lit.size();) {
        std::string html;
        size_t end = 0;
        if (dialect_.citations && lit.compare(i, 2, "[@") == 0) {
          end = citation(lit, i, html);
        } else if (dialect_.crossReferences && lit.compare(i, 2, "(#") == 0) {
          end = crossReference(lit, i, html);
        }
        if (!end) {
          ++i;
          continue;
        }
        if (i > start)
          cmark_node_insert_before(t, newText(std::string_view(lit).substr(start, i - start)));
        cmark_node_insert_before(t, newHtml(html));
        start = i = end;
        split = true;
      }
      if (!split) continue;
      if (start < lit.size())
        cmark_node_insert_before(t, newText(std::string_view(lit).substr(start)));
      freeNode(t);
    }
  }

  static bool idChar(char c) {
    return isAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
  }

  // "[@a; @b]" at i: the end of the citation (0 when there is none).
  size_t citation(const std::string& s, size_t i, std::string& html) {
    size_t close = s.find(']', i);
    if (close == std::string::npos) return 0;
    std::string_view inner(s.data() + i + 1, close - i - 1);
    std::vector<std::string_view> ids;
    while (!inner.empty()) {
      size_t semi = inner.find(';');
      std::string_view part = trim(inner.substr(0, semi));
      inner = semi == std::string_view::npos ? std::string_view() : inner.substr(semi + 1);
      if (part.size() < 2 || part[0] != '@') return 0;
      part.remove_prefix(1);
      if (!part.empty() && (part[0] == '?' || part[0] == '!')) part.remove_prefix(1);
      if (part.empty()) return 0;
      for (char c : part) {
        if (!idChar(c)) return 0;
      }
      ids.push_back(part);
    }
    if (ids.empty()) return 0;
    for (size_t k = 0; k < ids.size(); ++k) {
      if (k) html += ", ";
      html += "<a class=\"cite\" href=\"#";
      text::EscapeHtml(html, ids[k]);
      html += "\">[";
      text::EscapeHtml(html, ids[k]);
      html += "]</a>";
    }
    return close + 1;
  }

  size_t crossReference(const std::string& s, size_t i, std::string& html) {
    size_t j = i + 2;
    while (j < s.size() && idChar(s[j])) ++j;
    if (j == i + 2 || j >= s.size() || s[j] != ')') return 0;
    std::string id = s.substr(i + 2, j - i - 2);
    html += "<a href=\"#";
    text::EscapeHtml(html, opt_.params.headerIdPrefix + id + opt_.params.headerIdSuffix);
    html += "\">";
    auto it = headerText_.find(id);
    text::EscapeHtml(html, it != headerText_.end() ? it->second : id);
    html += "</a>";
    return j + 1;
  }

  // ---- table of contents ----

  void writeToc(std::string& out) {
    out += "<nav>\n";
    std::string toc;
    int level = 0;
    for (const TocEntry& e : toc_) {
      while (e.level > level) {
        if (level == 0) {
          toc += "<ul>\n";
        } else if (toc.size() >= 6 && toc.compare(toc.size() - 6, 6, "</li>\n") == 0) {
          toc.resize(toc.size() - 6);
          toc += "\n<ul>\n";
        } else {
          toc += "<li>\n<ul>\n";
        }
        ++level;
      }
      while (e.level < level) {
        toc += "</ul></li>\n";
        --level;
      }
      toc += "<li><a href=\"#";
      writeHeaderId(toc, e.id);
      toc += "\">";
      renderInlines(toc, e.heading);
      toc += "</a></li>\n";
    }
    while (level > 1) {
      toc += "</ul></li>\n";
      --level;
    }
    if (level == 1) toc += "</ul>\n";
    out += toc;
    out += "</nav>\n\n";
  }

  void writeHeaderId(std::string& out, const std::string& id) {
    text::EscapeHtml(out, opt_.params.headerIdPrefix);
    text::EscapeHtml(out, id);
    text::EscapeHtml(out, opt_.params.headerIdSuffix);
  }

  // ---- HTML ----

  void cr(std::string& out) {
    if (!out.empty() && out.back() != '\n') out += '\n';
  }

  bool tightParagraph(cmark_node* p) {
    cmark_node* parent = cmark_node_parent(p);
    if (!parent) return false;
    auto pt = cmark_node_get_type(parent);
    if (pt == CMARK_NODE_ITEM) {
      cmark_node* list = cmark_node_parent(parent);
      return list && cmark_node_get_list_tight(list);
    }
    Role r = role(parent);
    return r == Role::kDt || r == Role::kDd;
  }

  std::string footnoteAnchor(int number) const {
    std::string a = opt_.params.footnoteAnchorPrefix;
    if (number >= 1 && static_cast<size_t>(number) <= footnoteNames_.size()) {
      a += footnoteNames_[number - 1];
    } else {
      a += std::to_string(number);
    }
    return a;
  }

  void writeReturnLink(std::string& out, int number) {
    out += " <a class=\"footnote-return\" href=\"#fnref:";
    text::EscapeHtml(out, footnoteAnchor(number));
    out += "\">";
    out += opt_.params.footnoteReturnLinkContents.empty() ? std::string(kDefaultFootnoteReturnLink)
                                                          : opt_.params.footnoteReturnLinkContents;
    out += "</a>";
  }

  bool absoluteAddress(std::string_view url) const {
    if (url.size() >= 2 && url[0] == '/' && url[1] == '/') return true;
    for (size_t i = 0; i < url.size(); ++i) {
      char c = url[i];
      if (c == ':') return i > 0;
      if (!(isAsciiAlnum(c) || c == '+' || c == '-' || c == '.')) return false;
    }
    return false;
  }

  void writeAddress(std::string& out, std::string_view url) {
    if (!opt_.params.absolutePrefix.empty() && !url.empty() && url[0] == '/' &&
        !(url.size() > 1 && url[1] == '/')) {
      text::EscapeHref(out, opt_.params.absolutePrefix);
    }
    text::EscapeHref(out, url);
  }

  std::string language(cmark_node* code) {
    std::string_view info =
        trim(cmark_node_get_fence_info(code) ? cmark_node_get_fence_info(code) : "");
    size_t sp = info.find_first_of(" \t");
    std::string_view lang = info.substr(0, sp);
    if (!lang.empty() && lang.front() == '{') lang.remove_prefix(1);
    if (!lang.empty() && lang.front() == '.') lang.remove_prefix(1);
    if (!lang.empty() && lang.back() == '}') lang.remove_suffix(1);
    return std::string(lang);
  }

  std::string expandTabs(std::string_view s, int width) {
    std::string r;
    int col = 0;
    for (char c : s) {
      if (c == '\t') {
        int n = width - col % width;
        r.append(n, ' ');
        col += n;
      } else {
        r += c;
        col = c == '\n' ? 0 : col + 1;
      }
    }
    return r;
  }

  void codeBlock(std::string& out, cmark_node* n) {
    std::string_view code = literalOf(n);
    std::string expanded;
    if (opt_.extensions & kExtTabSizeEight && code.find('\t') != std::string_view::npos) {
      expanded = expandTabs(code, 8);
      code = expanded;
    }
    std::string lang = language(n);
    cr(out);
    if (opt_.codeBlock) {
      if (auto html = opt_.codeBlock(code, lang)) {
        out += *html;
        cr(out);
        return;
      }
    }
    if (lang.empty()) {
      out += "<pre><code>";
    } else {
      out += "<pre><code class=\"language-";
      text::EscapeHtml(out, lang);
      out += "\">";
    }
    text::EscapeHtml(out, code);
    out += "</code></pre>\n";
  }

  // The inlines of one block, as in the document (used for the contents).
  void renderInlines(std::string& out, cmark_node* block) { walk(out, block, /*skipRoot=*/true); }

  void render(std::string& out) { walk(out, root_, false); }

  void walk(std::string& out, cmark_node* root, bool skipRoot) {
    cmark_iter* it = cmark_iter_new(root);
    cmark_event_type ev;
    char prev = 0;
    int imageDepth = 0;
    int footnoteNumber = 0;
    bool footnotesOpen = false;
    std::vector<std::string> linkEnds;
    std::unordered_set<int> referenced;
    const char* voidEnd = xhtml_ ? " />" : ">";
    while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
      cmark_node* n = cmark_iter_get_node(it);
      if (skipRoot && n == root) continue;
      const bool entering = ev == CMARK_EVENT_ENTER;
      const auto type = cmark_node_get_type(n);
      // Quotes and fractions look at the character before; a block (a table
      // cell too) starts afresh.
      if (entering && (type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK) prev = 0;

      if (imageDepth > 0 && type != CMARK_NODE_IMAGE) {
        // Inside an image only the plain text (its alternative text) counts.
        if (entering && (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE)) {
          text::EscapeHtml(out, literalOf(n));
        } else if (entering && (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK)) {
          out += ' ';
        }
        continue;
      }

      switch (type) {
        case CMARK_NODE_DOCUMENT:
          if (!entering && footnotesOpen) out += "</ol>\n</div>\n";
          break;
        case CMARK_NODE_BLOCK_QUOTE:
          cr(out);
          out += entering ? "<blockquote>\n" : "</blockquote>\n";
          break;
        case CMARK_NODE_LIST: {
          cr(out);
          bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
          if (entering) {
            int start = cmark_node_get_list_start(n);
            if (!ordered) {
              out += "<ul>\n";
            } else if (start == 1) {
              out += "<ol>\n";
            } else {
              out += "<ol start=\"" + std::to_string(start) + "\">\n";
            }
          } else {
            out += ordered ? "</ol>\n" : "</ul>\n";
          }
          break;
        }
        case CMARK_NODE_ITEM:
          if (entering) {
            cr(out);
            out += "<li>";
          } else {
            out += "</li>\n";
          }
          break;
        case CMARK_NODE_HEADING: {
          int level = cmark_node_get_heading_level(n);
          if (entering) {
            cr(out);
            out += "<h";
            out += static_cast<char>('0' + level);
            auto* ni = static_cast<NodeInfo*>(cmark_node_get_user_data(n));
            if (ni && !ni->id.empty()) {
              out += " id=\"";
              writeHeaderId(out, ni->id);
              out += '"';
            }
            out += '>';
            prev = 0;
          } else {
            out += "</h";
            out += static_cast<char>('0' + level);
            out += ">\n";
          }
          break;
        }
        case CMARK_NODE_CODE_BLOCK:
          codeBlock(out, n);
          break;
        case CMARK_NODE_HTML_BLOCK:
          cr(out);
          out += literalOf(n);
          cr(out);
          break;
        case CMARK_NODE_THEMATIC_BREAK:
          cr(out);
          out += "<hr";
          out += voidEnd;
          out += '\n';
          break;
        case CMARK_NODE_PARAGRAPH: {
          bool tight = tightParagraph(n);
          cmark_node* parent = cmark_node_parent(n);
          bool lastInFootnote =
              parent && cmark_node_get_type(parent) == CMARK_NODE_FOOTNOTE_DEFINITION &&
              cmark_node_last_child(parent) == n && (opt_.htmlFlags & kHtmlFootnoteReturnLinks);
          if (entering) {
            prev = 0;
            if (!tight) {
              cr(out);
              out += "<p>";
            }
          } else {
            if (lastInFootnote) writeReturnLink(out, footnoteNumber);
            if (!tight) out += "</p>\n";
          }
          break;
        }
        case CMARK_NODE_FOOTNOTE_DEFINITION:
          if (entering) {
            ++footnoteNumber;
            if (!footnotesOpen) {
              cr(out);
              out += "<div class=\"footnotes\">\n<hr";
              out += voidEnd;
              out += "\n<ol>\n";
              footnotesOpen = true;
            }
            out += "<li id=\"fn:";
            text::EscapeHtml(out, footnoteAnchor(footnoteNumber));
            out += "\">";
          } else {
            cmark_node* last = cmark_node_last_child(n);
            if ((opt_.htmlFlags & kHtmlFootnoteReturnLinks) &&
                (!last || cmark_node_get_type(last) != CMARK_NODE_PARAGRAPH)) {
              writeReturnLink(out, footnoteNumber);
            }
            cr(out);
            out += "</li>\n";
          }
          break;
        case CMARK_NODE_TEXT: {
          std::string_view s = literalOf(n);
          if (smarty_) {
            cmark_node* next = cmark_node_next(n);
            char after = 0;
            if (next) {
              auto nt = cmark_node_get_type(next);
              if (nt == CMARK_NODE_SOFTBREAK || nt == CMARK_NODE_LINEBREAK) {
                after = ' ';
              } else if (nt == CMARK_NODE_TEXT && !literalOf(next).empty()) {
                after = literalOf(next).front();
              } else {
                after = 'a';
              }
            }
            text::Smartypants(out, s, prev, after, opt_.htmlFlags);
          } else {
            text::EscapeHtml(out, s);
            if (!s.empty()) prev = s.back();
          }
          break;
        }
        case CMARK_NODE_SOFTBREAK:
          if (opt_.extensions & kExtHardLineBreak) {
            out += "<br";
            out += voidEnd;
          }
          out += '\n';
          prev = ' ';
          break;
        case CMARK_NODE_LINEBREAK:
          out += "<br";
          out += voidEnd;
          out += '\n';
          prev = ' ';
          break;
        case CMARK_NODE_CODE: {
          out += "<code>";
          std::string_view s = literalOf(n);
          text::EscapeHtml(out, s);
          out += "</code>";
          if (!s.empty()) prev = s.back();
          break;
        }
        case CMARK_NODE_HTML_INLINE:
          out += literalOf(n);
          break;
        case CMARK_NODE_EMPH:
          out += entering ? "<em>" : "</em>";
          break;
        case CMARK_NODE_STRONG:
          out += entering ? "<strong>" : "</strong>";
          break;
        case CMARK_NODE_LINK:
          if (skipRoot) break;  // the contents entry is a link already
          if (entering) {
            const char* url = cmark_node_get_url(n);
            const char* title = cmark_node_get_title(n);
            out += "<a href=\"";
            writeAddress(out, url ? url : "");
            out += '"';
            if (title && *title) {
              out += " title=\"";
              text::EscapeHtml(out, title);
              out += '"';
            }
            if ((opt_.htmlFlags & kHtmlHrefTargetBlank) && url && absoluteAddress(url)) {
              out += " target=\"_blank\"";
            }
            out += '>';
          } else {
            out += "</a>";
          }
          break;
        case CMARK_NODE_IMAGE:
          if (entering) {
            const char* url = cmark_node_get_url(n);
            out += "<img src=\"";
            writeAddress(out, url ? url : "");
            out += "\" alt=\"";
            ++imageDepth;
          } else {
            --imageDepth;
            out += '"';
            const char* title = cmark_node_get_title(n);
            if (title && *title) {
              out += " title=\"";
              text::EscapeHtml(out, title);
              out += '"';
            }
            out += voidEnd;
          }
          break;
        case CMARK_NODE_FOOTNOTE_REFERENCE: {
          if (!entering || skipRoot) break;  // no note marks in the contents
          int number = std::atoi(std::string(literalOf(n)).c_str());
          std::string anchor = footnoteAnchor(number);
          out += "<sup class=\"footnote-ref\"";
          if (referenced.insert(number).second) {
            out += " id=\"fnref:";
            text::EscapeHtml(out, anchor);
            out += '"';
          }
          out += "><a href=\"#fn:";
          text::EscapeHtml(out, anchor);
          out += "\">";
          out += std::to_string(number);
          out += "</a></sup>";
          prev = '1';
          break;
        }
        case CMARK_NODE_CUSTOM_BLOCK:
          switch (role(n)) {
            case Role::kDl:
              cr(out);
              out += entering ? "<dl>\n" : "</dl>\n";
              break;
            case Role::kDt:
              if (entering) {
                cr(out);
                out += "<dt>";
              } else {
                out += "</dt>\n";
              }
              break;
            case Role::kDd:
            case Role::kDdLoose:
              if (entering) {
                cr(out);
                out += "<dd>";
              } else {
                out += "</dd>\n";
              }
              break;
            default:
              break;
          }
          break;
        default:
          if (type == CMARK_NODE_TABLE) {
            table(out, n, entering);
          } else if (type == CMARK_NODE_TABLE_ROW) {
            tableRow(out, n, entering);
          } else if (type == CMARK_NODE_TABLE_CELL) {
            tableCell(out, n, entering);
          }
          break;
      }
    }
    cmark_iter_free(it);
  }

  void table(std::string& out, cmark_node* n, bool entering) {
    cr(out);
    if (entering) {
      out += "<table>\n";
    } else {
      cmark_node* last = cmark_node_last_child(n);
      if (last && !cmark_gfm_extensions_get_table_row_is_header(last)) out += "</tbody>\n";
      out += "</table>\n";
    }
  }

  void tableRow(std::string& out, cmark_node* n, bool entering) {
    bool header = cmark_gfm_extensions_get_table_row_is_header(n);
    cr(out);
    if (entering) {
      if (header) {
        out += "<thead>\n";
      } else {
        cmark_node* prev = cmark_node_previous(n);
        if (!prev || cmark_gfm_extensions_get_table_row_is_header(prev)) out += "<tbody>\n";
      }
      out += "<tr>\n";
    } else {
      out += "</tr>\n";
      if (header) out += "</thead>\n";
    }
  }

  void tableCell(std::string& out, cmark_node* n, bool entering) {
    cmark_node* row = cmark_node_parent(n);
    bool header = row && cmark_gfm_extensions_get_table_row_is_header(row);
    if (!entering) {
      out += header ? "</th>\n" : "</td>\n";
      return;
    }
    out += header ? "<th" : "<td";
    cmark_node* table = row ? cmark_node_parent(row) : nullptr;
    if (table) {
      int column = 0;
      for (cmark_node* c = cmark_node_previous(n); c; c = cmark_node_previous(c)) ++column;
      uint16_t columns = cmark_gfm_extensions_get_table_columns(table);
      uint8_t* aligns = cmark_gfm_extensions_get_table_alignments(table);
      if (aligns && column < columns) {
        switch (aligns[column]) {
          case 'l':
            out += " align=\"left\"";
            break;
          case 'r':
            out += " align=\"right\"";
            break;
          case 'c':
            out += " align=\"center\"";
            break;
          default:
            break;
        }
      }
    }
    out += '>';
  }

  const Options& opt_;
  const DialectFeatures& dialect_;
  bool xhtml_ = true;
  bool smarty_ = true;
  std::string_view source_;
  cmark_node* root_ = nullptr;
  std::deque<NodeInfo> infos_;
  std::vector<TocEntry> toc_;
  std::unordered_map<std::string, int> idCount_;
  std::unordered_map<std::string, std::string> headerText_;
  std::vector<std::string> footnoteNames_;
  std::vector<cmark_node*> retired_;
  std::vector<cmark_node*> texts_;  // outside links and images
  std::vector<cmark_node*> emphs_;
  std::vector<cmark_node*> headings_;
  std::vector<cmark_node*> paragraphs_;
};

}  // namespace

std::span<const ExtensionName> ExtensionNames() { return kExtensionNames; }

std::optional<uint32_t> ExtensionBit(std::string_view name) {
  for (const auto& e : kExtensionNames) {
    if (e.name == name) return e.bit;
  }
  return std::nullopt;
}

std::string SanitizedAnchorName(std::string_view text) {
  std::string out;
  bool dash = false;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(p, left, &cp);
    if (len <= 0) {
      len = 1;
      cp = -1;
    }
    p += len;
    left -= len;
    bool keep = false;
    if (cp >= 0) {
      auto cat = utf8proc_category(cp);
      keep = (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
             (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
    }
    if (!keep) {
      dash = true;
      continue;
    }
    if (dash && !out.empty()) out += '-';
    dash = false;
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

void RenderDialect(std::string& out, std::string_view text, const Options& options,
                   const DialectFeatures& dialect) {
  Engine engine(options, dialect);
  engine.run(out, text);
}

void RenderTo(std::string& out, std::string_view text, const Options& options) {
  static const DialectFeatures kStandard{};
  RenderDialect(out, text, options, kStandard);
}

std::string Render(std::string_view text, const Options& options) {
  std::string out;
  out.reserve(text.size() + text.size() / 4 + 64);
  RenderTo(out, text, options);
  return out;
}

}  // namespace vorn::markdown
