// The HTML writer: one walk over the tree, the table of contents in front
// and the footnotes after it.
#include <string>
#include <vector>

#include "markdown/text.h"
#include "markdown/tree.h"

namespace vorn::markdown::tree {
namespace {

// Walks the node tree by index and appends HTML to the caller's string. document() fixes the
// order: contents, then blocks from root node 0, then notes. block() handles block kinds and
// recurses through blocks(), handing over to inlines() where a node holds text. prev_, toc_ and
// written_ carry state between these calls, and written_ is not reset, so one Writer serves one
// document.
class Writer {
 public:
  // Keeps references to the document, its options and the output, so they must outlive the Writer.
  // opt_ has to stay declared before smarty_ and voidEnd_, because members are initialized in
  // declaration order and both read it.
  Writer(const Doc& doc, std::string& out)
      : doc_(doc),
        opt_(*doc.opt),
        out_(out),
        smarty_(opt_.htmlFlags & kHtmlUseSmartypants),
        voidEnd_((opt_.htmlFlags & kHtmlUseXhtml) ? " />" : ">") {}

  void document() {
    if (opt_.htmlFlags & kHtmlToc) toc();
    blocks(0);
    footnotes();
  }

 private:
  // Starts a new line unless the output is empty or already at one, so a block can call it without
  // knowing what came before. Text that the caller had in the string counts too.
  void cr() {
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  }

  void blocks(int32_t parent) {
    for (int32_t c = doc_.at(parent).first; c != kNone; c = doc_.at(c).next) block(c);
  }

  void block(int32_t id) {
    const Node& n = doc_.at(id);
    switch (n.kind) {
      case Kind::kParagraph:
        prev_ = 0;
        // A tight paragraph gets neither tags nor a newline, so a list item comes out as
        // "<li>text</li>". A block that follows it in the same item relies on its own cr() to get
        // onto a new line.
        if (n.flags & kTight) {
          inlines(id);
        } else {
          cr();
          out_ += "<p>";
          inlines(id);
          out_ += "</p>\n";
        }
        break;
      case Kind::kHeading:
        cr();
        out_ += "<h";
        // One digit is computed from the level, so this holds for levels 0 to 9 only.
        out_ += static_cast<char>('0' + n.level);
        // num is an index into doc_.ids; a negative value means the heading has no id attribute.
        if (n.num >= 0) {
          out_ += " id=\"";
          headerId(out_, doc_.ids[static_cast<size_t>(n.num)]);
          out_ += '"';
        }
        out_ += '>';
        prev_ = 0;
        inlines(id);
        out_ += "</h";
        out_ += static_cast<char>('0' + n.level);
        out_ += ">\n";
        break;
      case Kind::kQuote:
        cr();
        out_ += "<blockquote>\n";
        blocks(id);
        cr();
        out_ += "</blockquote>\n";
        break;
      case Kind::kList:
        cr();
        out_ += (n.flags & kOrdered) ? "<ol>\n" : "<ul>\n";
        blocks(id);
        cr();
        out_ += (n.flags & kOrdered) ? "</ol>\n" : "</ul>\n";
        break;
      case Kind::kItem:
        cr();
        out_ += "<li>";
        blocks(id);
        out_ += "</li>\n";
        break;
      case Kind::kCodeBlock:
        codeBlock(n);
        break;
      case Kind::kHtmlBlock:
        cr();
        // Raw HTML is copied as it stands, since escaping it would show the tags as text.
        out_ += n.text;
        out_ += '\n';
        break;
      case Kind::kRule:
        cr();
        out_ += "<hr";
        out_ += voidEnd_;
        out_ += '\n';
        break;
      case Kind::kTable:
        table(id);
        break;
      case Kind::kDefList:
        cr();
        out_ += "<dl>\n";
        blocks(id);
        cr();
        out_ += "</dl>\n";
        break;
      case Kind::kTerm:
        cr();
        out_ += "<dt>";
        prev_ = 0;
        inlines(id);
        out_ += "</dt>\n";
        break;
      case Kind::kDefinition:
        cr();
        out_ += "<dd>";
        blocks(id);
        out_ += "</dd>\n";
        break;
      case Kind::kTitle:
        cr();
        out_ += "<h1 class=\"title\">";
        text::EscapeHtml(out_, n.text);
        out_ += "</h1>\n";
        break;
      default:
        break;
    }
  }

  // A header row is wrapped in its own thead, and the first row without the header flag opens
  // tbody, which stays open until the end. This relies on header rows coming before body rows.
  void table(int32_t id) {
    cr();
    out_ += "<table>\n";
    bool body = false;
    for (int32_t r = doc_.at(id).first; r != kNone; r = doc_.at(r).next) {
      const bool header = doc_.at(r).flags & kHeader;
      if (header) out_ += "<thead>\n";
      if (!header && !body) {
        out_ += "<tbody>\n";
        body = true;
      }
      out_ += "<tr>\n";
      for (int32_t c = doc_.at(r).first; c != kNone; c = doc_.at(c).next) {
        out_ += header ? "<th" : "<td";
        // The cell's num holds its alignment: 1 left, 2 right, 3 center. Other values write no
        // attribute.
        switch (doc_.at(c).num) {
          case 1:
            out_ += " align=\"left\"";
            break;
          case 2:
            out_ += " align=\"right\"";
            break;
          case 3:
            out_ += " align=\"center\"";
            break;
          default:
            break;
        }
        out_ += '>';
        prev_ = 0;
        inlines(c);
        out_ += header ? "</th>\n" : "</td>\n";
      }
      out_ += "</tr>\n";
      if (header) out_ += "</thead>\n";
    }
    // A table without body rows still gets an empty tbody, so that the closing tag below has its
    // match.
    if (!body) out_ += "<tbody>\n";
    out_ += "</tbody>\n</table>\n";
  }

  static std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }

  // Takes the first word of the info string and strips an attribute-style wrapper: "{.go}" gives
  // "go", and "{.go .x}" is cut to "{.go" first and also gives "go". The brace must go before the
  // dot. Emptiness is tested at each step because "{" alone leaves nothing. The result is a view
  // into info.
  static std::string_view language(std::string_view info) {
    info = trim(info);
    std::string_view lang = info.substr(0, info.find_first_of(" \t"));
    if (!lang.empty() && lang.front() == '{') lang.remove_prefix(1);
    if (!lang.empty() && lang.front() == '.') lang.remove_prefix(1);
    if (!lang.empty() && lang.back() == '}') lang.remove_suffix(1);
    return lang;
  }

  void codeBlock(const Node& n) {
    std::string_view code = n.text;
    // Declared outside the branch because code may become a view of it and is read until the end
    // of the method.
    std::string expanded;
    if ((doc_.ext & kExtTabSizeEight) && code.find('\t') != std::string_view::npos) {
      size_t col = 0;
      for (char c : code) {
        if (c == '\t') {
          // Fills up to the next multiple of eight: after "ab" col is 2, so 6 spaces bring it to
          // 8; at col 8 a tab adds a full 8. Columns count bytes, so a multibyte character takes
          // more than one.
          size_t k = 8 - col % 8;
          expanded.append(k, ' ');
          col += k;
        } else {
          expanded += c;
          col = c == '\n' ? 0 : col + 1;
        }
      }
      code = expanded;
    }
    std::string_view lang = language(n.info);
    cr();
    // The callback gets the unescaped code and the bare language name. HTML it returns goes out
    // unchanged and replaces the whole block; an empty result falls through to the default markup.
    if (opt_.codeBlock) {
      if (auto html = opt_.codeBlock(code, lang)) {
        out_ += *html;
        cr();
        return;
      }
    }
    if (lang.empty()) {
      out_ += "<pre><code>";
    } else {
      out_ += "<pre><code class=\"language-";
      text::EscapeHtml(out_, lang);
      out_ += "\">";
    }
    text::EscapeHtml(out_, code);
    out_ += "</code></pre>\n";
  }

  // ---- inlines ----

  // The character after a text node, for the typographic pass.
  char after(int32_t next) const {
    // 0 means that nothing follows among the siblings. Breaks count as a space, and other non-text
    // nodes as a letter, so code or emphasis right after a quote looks like a word to the
    // typographic pass.
    if (next == kNone) return 0;
    const Node& n = doc_.at(next);
    switch (n.kind) {
      case Kind::kSoftBreak:
      case Kind::kHardBreak:
        return ' ';
      case Kind::kText:
        return n.text.empty() ? 0 : n.text.front();
      default:
        return 'a';
    }
  }

  void inlines(int32_t parent) {
    for (int32_t c = doc_.at(parent).first; c != kNone; c = doc_.at(c).next) inlineNode(c);
  }

  // prev_ is set on both sides of the children, so text just inside and just after the element
  // sees a tag end and not an older character.
  void tag(std::string_view open, int32_t id, std::string_view close) {
    out_ += open;
    prev_ = '>';
    inlines(id);
    out_ += close;
    prev_ = '>';
  }

  void inlineNode(int32_t id) {
    const Node& n = doc_.at(id);
    switch (n.kind) {
      case Kind::kText:
        // Raw text skips the typographic pass even when it is switched on. An empty node leaves
        // prev_ alone, as it puts no character in front of the next one.
        if (n.flags & kRaw) {
          text::EscapeHtml(out_, n.text);
          if (!n.text.empty()) prev_ = n.text.back();
        } else if (smarty_) {
          text::Smartypants(out_, n.text, prev_, after(n.next), opt_.htmlFlags);
        } else {
          text::EscapeText(out_, n.text);
          if (!n.text.empty()) prev_ = n.text.back();
        }
        break;
      case Kind::kCode:
        out_ += "<code>";
        text::EscapeHtml(out_, n.text);
        out_ += "</code>";
        prev_ = '>';
        break;
      case Kind::kHtml:
        out_ += n.text;
        prev_ = '>';
        break;
      case Kind::kEmph:
        tag("<em>", id, "</em>");
        break;
      case Kind::kStrong:
        tag("<strong>", id, "</strong>");
        break;
      case Kind::kDel:
        tag("<del>", id, "</del>");
        break;
      case Kind::kLink:
        // A contents entry is already inside an <a>, and anchors can't nest, so only the link's
        // text is written.
        if (toc_) {
          inlines(id);
          break;
        }
        out_ += "<a href=\"";
        address(n.text);
        out_ += '"';
        if (!n.info.empty()) {
          out_ += " title=\"";
          text::EscapeText(out_, n.info);
          out_ += '"';
        }
        if ((opt_.htmlFlags & kHtmlHrefTargetBlank) && absolute(n.text)) {
          out_ += " target=\"_blank\"";
        }
        // The opening tag has been left unfinished for its attributes; the ">" passed here
        // completes it.
        tag(">", id, "</a>");
        break;
      case Kind::kImage:
        out_ += "<img src=\"";
        address(n.text);
        out_ += "\" alt=\"";
        text::EscapeHtml(out_, n.alt);
        out_ += '"';
        if (!n.info.empty()) {
          out_ += " title=\"";
          text::EscapeText(out_, n.info);
          out_ += '"';
        }
        out_ += voidEnd_;
        prev_ = '>';
        break;
      case Kind::kSoftBreak:
        out_ += '\n';
        prev_ = ' ';
        break;
      case Kind::kHardBreak:
        out_ += "<br";
        out_ += voidEnd_;
        out_ += '\n';
        prev_ = ' ';
        break;
      case Kind::kFootnoteRef:
        // Skipping references in the contents also keeps written_ untouched, so the fnref id goes
        // to the reference in the body.
        if (!toc_) footnoteRef(n.num);
        break;
      case Kind::kCrossRef:
        crossRef(n.text);
        break;
      default:
        break;
    }
  }

  void footnoteRef(int32_t number) {
    // Numbers start at 1 while noteOrder starts at 0, so number must be at least 1.
    std::string_view label = doc_.at(doc_.noteOrder[static_cast<size_t>(number - 1)]).info;
    out_ += "<sup class=\"footnote-ref\"";
    // Slots are indexed by the number itself and slot 0 stays unused: number 3 needs four entries.
    if (written_.size() < static_cast<size_t>(number) + 1) written_.resize(number + 1, 0);
    // A note can be referenced several times but an id must be unique in the page, so the first
    // reference gets it and the return link leads there.
    if (!written_[static_cast<size_t>(number)]) {
      written_[static_cast<size_t>(number)] = 1;
      out_ += " id=\"fnref:";
      anchor(label);
      out_ += '"';
    }
    out_ += "><a href=\"#fn:";
    anchor(label);
    out_ += "\">";
    out_ += std::to_string(number);
    out_ += "</a></sup>";
    prev_ = '>';
  }

  void crossRef(std::string_view id) {
    // Prefix and suffix must match those in headerId(), or the link would miss its heading.
    out_ += "<a href=\"#";
    text::EscapeHtml(out_, opt_.params.headerIdPrefix);
    text::EscapeHtml(out_, id);
    text::EscapeHtml(out_, opt_.params.headerIdSuffix);
    out_ += "\">";
    std::string_view shown = id;
    // A linear search in which the first header with this id wins; without a match the id itself
    // is shown.
    for (const auto& [hid, plain] : doc_.headerTexts) {
      if (hid == id) {
        shown = plain;
        break;
      }
    }
    text::EscapeHtml(out_, shown);
    out_ += "</a>";
    prev_ = '>';
  }

  void anchor(std::string_view label) {
    text::EscapeHtml(out_, opt_.params.footnoteAnchorPrefix);
    text::EscapeHtml(out_, label);
  }

  void headerId(std::string& out, const std::string& id) const {
    text::EscapeHtml(out, opt_.params.headerIdPrefix);
    text::EscapeHtml(out, id);
    text::EscapeHtml(out, opt_.params.headerIdSuffix);
  }

  // True for "//host" and for anything with a scheme-like start, such as "mailto:x". ":x" fails
  // because the colon comes first, and "/a:b" fails at the slash before the colon is reached.
  static bool absolute(std::string_view url) {
    if (url.size() >= 2 && url[0] == '/' && url[1] == '/') return true;
    for (size_t i = 0; i < url.size(); ++i) {
      char c = url[i];
      if (c == ':') return i > 0;
      if (!(IsAlnum(c) || c == '+' || c == '-' || c == '.')) return false;
    }
    return false;
  }

  void address(std::string_view url) {
    // The prefix goes before root-relative addresses: "/a" gets it, while "//host", "a" and an
    // empty address do not.
    if (!opt_.params.absolutePrefix.empty() && !url.empty() && url[0] == '/' &&
        !(url.size() > 1 && url[1] == '/')) {
      text::EscapeHref(out_, opt_.params.absolutePrefix);
    }
    text::EscapeHref(out_, url);
  }

  // ---- contents and notes ----

  void toc() {
    out_ += "<nav>\n";
    int level = 0;
    toc_ = true;
    for (int32_t h : doc_.headings) {
      const Node& e = doc_.at(h);
      // A heading without an id can't be linked to, so it gets no entry.
      if (e.num < 0) continue;
      while (e.level > level) {
        if (level == 0) {
          out_ += "<ul>\n";
        } else if (out_.ends_with("</li>\n")) {
          // Reopens the previous entry by cutting its six-character "</li>\n", so the deeper list
          // nests inside that item.
          out_.resize(out_.size() - 6);
          out_ += "\n<ul>\n";
        } else {
          // A skipped level has no entry to nest in, so an empty item is opened. If the first
          // heading is level 2, this follows the outer <ul>.
          out_ += "<li>\n<ul>\n";
        }
        ++level;
      }
      while (e.level < level) {
        out_ += "</ul></li>\n";
        --level;
      }
      out_ += "<li><a href=\"#";
      headerId(out_, doc_.ids[static_cast<size_t>(e.num)]);
      out_ += "\">";
      prev_ = 0;
      inlines(h);
      out_ += "</a></li>\n";
    }
    toc_ = false;
    // Each level above the first closes both its list and the item around it; the outermost list
    // has no such item.
    while (level > 1) {
      out_ += "</ul></li>\n";
      --level;
    }
    if (level == 1) out_ += "</ul>\n";
    out_ += "</nav>\n\n";
  }

  void returnLink(std::string_view label) {
    if (!(opt_.htmlFlags & kHtmlFootnoteReturnLinks)) return;
    out_ += " <a class=\"footnote-return\" href=\"#fnref:";
    anchor(label);
    out_ += "\">";
    if (opt_.params.footnoteReturnLinkContents.empty()) {
      out_ += kDefaultFootnoteReturnLink;
    } else {
      out_ += opt_.params.footnoteReturnLinkContents;
    }
    out_ += "</a>";
  }

  void footnotes() {
    if (doc_.noteOrder.empty()) return;
    cr();
    out_ += "<div class=\"footnotes\">\n<hr";
    out_ += voidEnd_;
    out_ += "\n<ol>\n";
    // Going through noteOrder makes each item's position in the <ol> equal the number printed by
    // footnoteRef().
    for (int32_t def : doc_.noteOrder) {
      const Node& d = doc_.at(def);
      out_ += "<li id=\"fn:";
      anchor(d.info);
      out_ += "\">";
      bool linked = false;
      for (int32_t c = d.first; c != kNone; c = doc_.at(c).next) {
        const Node& n = doc_.at(c);
        // Only a paragraph that is the last child is written by hand below, because the return
        // link must go in before its "</p>", which block() would already have closed.
        if (n.next != kNone || n.kind != Kind::kParagraph) {
          block(c);
          continue;
        }
        // The last paragraph holds the link back to the reference.
        prev_ = 0;
        const bool tight = n.flags & kTight;
        if (!tight) {
          cr();
          out_ += "<p>";
        }
        inlines(c);
        returnLink(d.info);
        linked = true;
        if (!tight) out_ += "</p>\n";
      }
      // Covers notes that are empty or end in another kind of block, such as a list or code.
      if (!linked) returnLink(d.info);
      out_ += "</li>\n";
    }
    out_ += "</ol>\n</div>\n";
  }

  const Doc& doc_;
  const Options& opt_;
  std::string& out_;
  const bool smarty_;
  const char* voidEnd_;
  // The last character before the next text, for the typographic pass: 0 at the start of a block's
  // text, '>' after a tag, a space after a break.
  char prev_ = 0;
  bool toc_ = false;
  std::vector<uint8_t> written_;  // footnote numbers whose reference carries the id
};

}  // namespace

// Appends to out without clearing it, and the fresh Writer starts each call with clean state.
void WriteHtml(const Doc& doc, std::string& out) { Writer(doc, out).document(); }

}  // namespace vorn::markdown::tree
