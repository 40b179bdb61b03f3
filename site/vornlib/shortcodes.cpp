/*
 * Takes shortcodes out of a page's raw text, renders them through their templates and puts the
 * results back. Extraction pulls items from the lexer, builds a tree for each outermost shortcode
 * and leaves a numbered placeholder in the text. Rendering walks a tree from the inside out, so a
 * nested shortcode's output becomes part of its parent's inner text. Replacement is a separate,
 * later call that swaps placeholders for the rendered strings, and it needs the prefix the
 * placeholders were made with. Threads share a cache that remembers which templates use their
 * inner text, guarded by a mutex.
 */
#include "vornlib/shortcodes.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "bufferpool/bufferpool.h"
#include "gofmt/gofmt.h"
#include "helpers/helpers.h"
#include "notelog/notelog.h"
#include "tpl/tpl.h"
#include "value/record.h"

namespace vorn::vornlib {

using value::Value;

namespace {

// Returned when one shortcode has both named and positional parameters. The lexer reports such a
// mix as an error item itself, so this is a second guard for the parser's own state.
const base::Error& shortCodeIllegalState() {
  static const base::Error e("Illegal shortcode state");
  return e;
}

// Template name -> whether it uses .Inner; for the life of the process.
std::shared_mutex innerCacheMu;
// Hold innerCacheMu around every use of the returned map. It is allocated once and not deleted, so
// it stays usable while other statics are being destroyed at exit.
std::map<std::string, bool, std::less<>>& innerCache() {
  static auto* m = new std::map<std::string, bool, std::less<>>();
  return *m;
}

// Whether some line holds "{{", then ".Inner", then "}}".
bool mentionsInner(std::string_view printed) {
  size_t lineStart = 0;
  // The bound is inclusive so that an empty text or an empty last line is still a valid start for
  // substr. After the last line lineStart becomes size + 1, which ends the loop.
  while (lineStart <= printed.size()) {
    size_t lineEnd = printed.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = printed.size();
    const std::string_view line = printed.substr(lineStart, lineEnd - lineStart);
    const size_t open = line.find("{{");
    if (open != std::string_view::npos) {
      // For "{{ .Inner }}" open is 0, inner is 3, and the search for "}}" starts at 3 + 6 = 9 and
      // finds it at 10.
      const size_t inner = line.find(".Inner", open + 2);
      if (inner != std::string_view::npos && line.find("}}", inner + 6) != std::string_view::npos) {
        return true;
      }
    }
    lineStart = lineEnd + 1;
  }
  return false;
}

// "<p>x</p>\n" with no line end in x gives x.
std::string stripSingleParagraph(std::string s) {
  constexpr std::string_view open = "<p>", close = "</p>\n";
  if (s.size() >= open.size() + close.size() && s.starts_with(open) && s.ends_with(close)) {
    const std::string_view mid =
        std::string_view(s).substr(open.size(), s.size() - open.size() - close.size());
    // Two paragraphs such as "<p>a</p>\n<p>b</p>\n" also start and end with the tags, but their
    // middle holds a line feed, so they are returned whole.
    if (mid.find('\n') == std::string_view::npos) return std::string(mid);
  }
  return s;
}

bool isLeftDelim(ItemType t) { return t == itemLeftDelimNoMarkup || t == itemLeftDelimWithMarkup; }
bool isRightDelim(ItemType t) {
  return t == itemRightDelimNoMarkup || t == itemRightDelimWithMarkup;
}

// Run on a shortcode once it has been read to its end. Without it a tag with no parameters would
// hand its template an absent value instead of an empty list.
void giveEmptyParams(Shortcode& sc) {
  if (sc.paramKind == Shortcode::ParamKind::None) sc.paramKind = Shortcode::ParamKind::Positional;
}

// Each nested shortcode is one more level of extraction and of rendering.
constexpr int kMaxShortcodeNesting = 100;

// Reads one shortcode, whose left delimiter must be the next item. It ends at the first right
// delimiter when the template has no use for inner text, else at the closing tag. At an end or
// error item it returns what it has so far and leaves that item for the caller, so the caller must
// look at the next item before it trusts the result.
base::Result<Shortcode> extractShortcode(PageTokens& pt, const ShortcodePage& p,
                                         const tpl::Template& store, int depth = 0) {
  Shortcode sc;
  bool isInner = false;
  // Left delimiters seen so far, closing tags aside. At 0 the delimiter is this shortcode's own;
  // later ones open nested shortcodes.
  int cnt = 0;
  for (;;) {
    const Item curr = pt.next();
    switch (curr.typ) {
      case itemLeftDelimNoMarkup:
      case itemLeftDelimWithMarkup: {
        const Item next = pt.peek();
        if (next.typ == itemClose) break;  // a closing tag's left delimiter
        if (cnt > 0) {
          // The outermost shortcode has depth 0, so one at depth 99 may still open a child at
          // depth 100, while a child of that one is refused.
          if (depth >= kMaxShortcodeNesting) {
            return base::Error(gofmt::Sprintf("Shortcodes nested deeper than %d in page %s",
                                              kMaxShortcodeNesting, p.baseFileName));
          }
          // curr was taken and the item after it was only peeked. Pushing curr back in front of it
          // lets the nested call start at its own left delimiter, as it requires.
          pt.backup2(curr);
          auto nested = extractShortcode(pt, p, store, depth + 1);
          if (!nested.ok()) return nested.error();
          giveEmptyParams(nested.value());
          sc.inner.push_back({"", std::make_shared<Shortcode>(std::move(nested).value())});
        } else {
          sc.doMarkup = curr.typ == itemLeftDelimWithMarkup;
        }
        ++cnt;
        break;
      }
      case itemRightDelimNoMarkup:
      case itemRightDelimWithMarkup:
        // When the template uses inner text, this delimiter ends just the opening tag, and reading
        // goes on to the closing tag.
        if (!isInner) return sc;
        break;
      case itemClose: {
        const Item next = pt.peek();
        if (!isInner) {
          // Leaves the switch, so the next turn of the loop reads the error item, pushes it back
          // and returns.
          if (next.typ == itemError) break;  // the caller reports the lexer's error
          const std::string& closing = next.typ == itemName ? next.val : sc.name;
          return base::Error(gofmt::Sprintf(
              "Shortcode '%s' in page '%s' has no .Inner, yet a closing tag was provided", closing,
              p.fullFilePath));
        }
        // The "/" is already taken. In "{{< /a >}}" the name and the right delimiter remain, which
        // is 2 items; in a self-closing "{{< a />}}" just the delimiter remains, which is 1.
        pt.consume(isRightDelim(next.typ) ? 1 : 2);
        return sc;
      }
      case itemText:
        sc.inner.push_back({curr.val, nullptr});
        break;
      case itemName: {
        sc.name = curr.val;
        const auto tmpl = getShortcodeTemplate(sc.name, store);
        if (!tmpl) {
          // The page is rendered without it; the build counts the error.
          const std::string msg = gofmt::Sprintf(
              "Unable to locate template for shortcode '%s' in page %s, line %d: it is left out "
              "of the page; make layouts/shortcodes/%s.html or correct the name",
              sc.name, p.fullFilePath, p.lineNumRawContentStart + pt.lexer().lineNum() - 1,
              sc.name);
          notelog::ERROR.Println(msg);
          // The error is kept in the shortcode rather than returned, so the rest of the page is
          // still read. isInner stays false, and the shortcode ends at its first right delimiter.
          sc.err = base::Error(msg);
          break;
        }
        auto inner = isInnerShortcode(tmpl);
        if (!inner.ok()) {
          return base::Error(
              gofmt::Sprintf("Failed to handle template for shortcode '%s' for page '%s': %s",
                             sc.name, p.baseFileName, inner.error().message()));
        }
        isInner = inner.value();
        break;
      }
      case itemParam: {
        if (!pt.isValueNext()) break;  // the parameter is dropped
        // The item after a parameter tells what it is: k="v" arrives as itemParam k and
        // itemParamValue v, while a bare p1 has no value item behind it. A name given twice keeps
        // its last value.
        if (pt.peek().typ == itemParamValue) {
          const Item v = pt.next();
          if (sc.paramKind == Shortcode::ParamKind::Positional) return shortCodeIllegalState();
          sc.paramKind = Shortcode::ParamKind::Named;
          sc.named[curr.val] = v.val;
        } else {
          if (sc.paramKind == Shortcode::ParamKind::Named) return shortCodeIllegalState();
          sc.paramKind = Shortcode::ParamKind::Positional;
          sc.positional.push_back(curr.val);
        }
        break;
      }
      case itemError:
      case itemEOF:
        // Every nesting level puts the item back in turn, so it travels up to extractShortcodes,
        // which reports an error once.
        pt.backup();
        return sc;
      default:
        break;
    }
  }
}

// A failed execution is logged, and whatever the template had written to buf by then is still
// returned as the shortcode's output.
std::string renderShortcodeWithPage(const gotmpl::Template& tmpl,
                                    std::shared_ptr<ShortcodeWithPage> data) {
  bufferpool::Borrowed buf;
  const Value v = value::refOf(data);
  auto st = tmpl.Execute(*buf, v);
  if (!st.ok()) {
    notelog::ERROR.Println("error processing shortcode", tmpl.Name(),
                           "\n ERR:", st.error().message());
    notelog::WARN.Println(v);
  }
  return *buf;
}

std::string quoteList(const std::vector<std::string>& xs) {
  std::string out = "[";
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i > 0) out += ' ';
    out += gofmt::Quote(xs[i]);
  }
  return out + "]";
}

}  // namespace

Value Shortcode::params() const {
  switch (paramKind) {
    case ParamKind::None:
      return Value();
    case ParamKind::Positional:
      return Value::stringList(positional);
    case ParamKind::Named:
      return value::Traits<std::map<std::string, std::string>>::to(named);
  }
  return Value();
}

std::string Shortcode::String() const {
  std::vector<std::string> ps;
  if (paramKind == ParamKind::Named) {
    for (const auto& [k, v] : named) ps.push_back(k + ":" + v);  // std::map: sorted by name
  } else {
    ps = positional;
  }
  // A shortcode a with the parameter p1, no markup and the inner text t prints as a(["p1"],
  // false){[t]}. Nested shortcodes print themselves the same way in place of text.
  std::string out = name + "(" + quoteList(ps) + ", " + (doMarkup ? "true" : "false") + "){[";
  for (size_t i = 0; i < inner.size(); ++i) {
    if (i > 0) out += ' ';
    out += inner[i].nested ? inner[i].nested->String() : inner[i].text;
  }
  return out + "]}";
}

// A wrong kind of access yields a text beginning with "error:" that shows up in the page, rather
// than stopping the template. Absent or empty parameters, and keys that are neither integer nor
// string, give an absent value.
Value ShortcodeWithPage::Get(const Value& keyIn) const {
  const Value key = keyIn.unbox();
  const Value params = Params.unbox();
  if (!params.present() || params.len() == 0) return Value();
  const bool named = params.kind() == value::Kind::Map;
  if (key.isInt()) {
    if (named) return Value::string("error: cannot access named params by position");
    const int64_t i = key.intValue();
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one.
    if (i < 0 || static_cast<size_t>(i) >= params.len()) {
      helpers::DistinctErrorLog().Printf(
          "No shortcode param at .Get %d in page %s, have params: %v", i, pageFullFilePath, params);
      return Value::string(
          gofmt::Sprintf("error: index out of range for positional param at position %d", i));
    }
    return params.index(static_cast<size_t>(i)).unbox();
  }
  if (key.isString()) {
    if (named) {
      const Value v = params.lookup(key.str()).unbox();
      // An unknown name gives an empty string, so a template can print or test an optional
      // parameter without a further check.
      return v.present() ? v : Value::string("");
    }
    if (params.len() == 1 && params.index(0).unbox().str().empty()) return Value();
    return Value::string("error: cannot access positional params by string name");
  }
  return Value();
}

// Must have run before a template sees a ShortcodeWithPage, so renderShortcode calls it each time;
// call_once makes the repeats do nothing.
void registerShortcodeRecords() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Calls an operation of the page by name (Ref, RelRef, Scratch).
    auto onPage = [](const ShortcodeWithPage& s, std::string_view op,
                     std::vector<Value> args) -> base::Result<Value> {
      const Value page = s.Page.unbox();
      const auto* m = page.present() ? page.method(op) : nullptr;
      if (!m) return base::Error("the page has no " + std::string(op));
      return page.callMethod(*m, args);
    };
    // The functions below capture onPage by copy, because it is a local that is gone by the time a
    // template calls them.
    value::RecordBuilder<ShortcodeWithPage>("vornlib.ShortcodeWithPage")
        .field("Params", &ShortcodeWithPage::Params)
        .dynamicField("Inner", value::htmlType(),
                      [](const ShortcodeWithPage& s) { return Value::html(s.Inner); })
        .field("Page", &ShortcodeWithPage::Page)
        .field("IsNamedParams", &ShortcodeWithPage::IsNamedParams)
        .method("Get", [](const ShortcodeWithPage& s, Value key) { return s.Get(key); })
        .method("Ref",
                [onPage](const ShortcodeWithPage& s, std::string ref) -> base::Result<Value> {
                  return onPage(s, "Ref", {Value::string(ref)});
                })
        .method("RelRef",
                [onPage](const ShortcodeWithPage& s, std::string ref) -> base::Result<Value> {
                  return onPage(s, "RelRef", {Value::string(ref)});
                })
        .method("Scratch", [onPage](const ShortcodeWithPage& s) -> base::Result<Value> {
          return onPage(s, "Scratch", {});
        });
  });
}

std::string createShortcodePlaceholder(int n) {
  // The delimiters must stay the same as those replaceShortcodeTokens looks for. The closing one
  // also keeps number 1 from matching the start of number 11.
  return gofmt::Sprintf("{@{@%s-%d@}@}", kShortcodePlaceholderPrefix, n);
}

gotmpl::Template getShortcodeTemplate(std::string_view name, const tpl::Template& store) {
  // The first hit wins, so a shortcode of the site overrides one of the theme, and both override
  // the built-in one. An empty template means that none was found.
  for (const char* prefix : {"shortcodes/", "theme/shortcodes/", "_internal/shortcodes/"}) {
    auto t = store.Lookup(std::string(prefix) + std::string(name) + ".html");
    if (t) return t;
  }
  return {};
}

base::Result<bool> isInnerShortcode(const gotmpl::Template& t) {
  {
    std::shared_lock lock(innerCacheMu);
    auto it = innerCache().find(t.Name());
    if (it != innerCache().end()) return it->second;
  }
  // The shared lock was released at the end of the block above, since a shared_mutex cannot be
  // upgraded by the thread that holds it. Another thread may fill the entry in between; it is then
  // worked out and written again.
  std::unique_lock lock(innerCacheMu);
  const auto tree = t.tree();
  // Returns before the cache is written, so a template without a tree is looked at afresh next
  // time.
  if (!t.hasTree() || !tree) return base::Error("Template failed to compile");
  const bool inner = mentionsInner(tree->String());
  innerCache()[t.Name()] = inner;
  return inner;
}

// On an error the result still carries the text and the shortcodes gathered before it, next to
// err.
ExtractedShortcodes extractShortcodes(std::string_view text, const ShortcodePage& page,
                                      const tpl::Template& store) {
  ExtractedShortcodes out;
  const size_t at = text.find("{{");
  // Without "{{" nothing can open a shortcode, so the text is passed on without running the lexer.
  if (at == std::string_view::npos) {
    out.text = std::string(text);
    return out;
  }
  PageLexer lexer("parse-page", text, at);
  PageTokens pt(lexer);
  bufferpool::Borrowed buf;
  // Numbers are given to outermost shortcodes; nested ones live inside their parent and have no
  // placeholder.
  int n = 1;
  for (;;) {
    const Item item = pt.next();
    if (item.typ == itemText) {
      buf->append(item.val);
    } else if (isLeftDelim(item.typ)) {
      // extractShortcode expects to read the left delimiter itself.
      pt.backup();
      auto sc = extractShortcode(pt, page, store);
      if (!sc.ok()) {
        out.err = sc.error();
        break;
      }
      // Cut short by the lexer's error (reported next): nothing to render, or a second error
      // about a shortcode that was never whole (often one without a name) would follow.
      if (pt.peek().typ == itemError) continue;
      giveEmptyParams(sc.value());
      std::string placeholder = createShortcodePlaceholder(n++);
      // Has to come before the emplace below, which moves the placeholder away.
      buf->append(placeholder);
      out.shortcodes.emplace(std::move(placeholder), std::move(sc).value());
    } else if (item.typ == itemEOF) {
      break;
    } else if (item.typ == itemError) {
      out.err = base::Error(gofmt::Sprintf("%s:%d: %s", page.baseFileName,
                                           page.lineNumRawContentStart + lexer.lineNum() - 1,
                                           item.String()));
      break;
    }
  }
  out.text = *buf;
  return out;
}

std::string renderShortcode(const Shortcode& sc, const ShortcodePage& page,
                            const tpl::Template& store) {
  if (sc.err) return "";  // reported when it was read
  const auto tmpl = getShortcodeTemplate(sc.name, store);
  if (!tmpl) {
    notelog::ERROR.Printf("Unable to locate template for shortcode '%s' in page %s", sc.name,
                          page.baseFileName);
    return "";
  }
  registerShortcodeRecords();
  auto data = std::make_shared<ShortcodeWithPage>();
  data->Params = sc.params();
  data->Page = page.page;
  data->IsNamedParams = sc.paramKind == Shortcode::ParamKind::Named;
  data->pageFullFilePath = page.fullFilePath;
  if (!sc.inner.empty()) {
    std::string concat;
    for (const auto& e : sc.inner) {
      // Nested output is joined in before the markup step, so a parent opened with "{{%" runs its
      // children's results through the markup renderer too.
      concat += e.nested ? renderShortcode(*e.nested, page, store) : e.text;
    }
    if (sc.doMarkup && page.renderMarkup) {
      std::string rendered = page.renderMarkup(concat);
      if ((page.markupType == "unknown" || page.markupType == "markdown") &&
          concat.find('\n') == std::string::npos) {
        // A one-line inner text such as "x" may come back as "<p>x</p>\n"; taking the wrapper off
        // lets it sit inside a line. Text with line feeds keeps its paragraphs.
        rendered = stripSingleParagraph(std::move(rendered));
      }
      data->Inner = std::move(rendered);
    } else {
      data->Inner = std::move(concat);
    }
  }
  return renderShortcodeWithPage(tmpl, std::move(data));
}

RenderedShortcodes extractAndRenderShortcodes(std::string_view text, const ShortcodePage& page,
                                              const tpl::Template& store) {
  ExtractedShortcodes ex = extractShortcodes(text, page, store);
  RenderedShortcodes out;
  if (ex.err) notelog::ERROR.Println(ex.err->message());
  for (const auto& [placeholder, sc] : ex.shortcodes) {
    // A shortcode that failed gets an entry as well, with an empty string, so its placeholder
    // vanishes from the page.
    out.rendered[placeholder] = sc.err ? std::string() : renderShortcode(sc, page, store);
  }
  out.text = std::move(ex.text);
  out.err = std::move(ex.err);
  return out;
}

base::Result<std::string> replaceShortcodeTokens(std::string_view source, std::string_view prefix,
                                                 const std::map<std::string, std::string>& repl) {
  // With nothing to put in, the source is returned as it is, including any placeholder it may
  // hold.
  if (repl.empty()) return std::string(source);
  const std::string start = "{@{@" + std::string(prefix);
  constexpr std::string_view end = "@}@}";
  std::string out(source);
  size_t j = out.find(start);
  while (j != std::string::npos) {
    const size_t e = out.find(end, j);
    if (e == std::string::npos) {
      return base::Error("illegal state in content; shortcode token missing end delim");
    }
    const size_t after = e + end.size();
    const std::string placeholder = out.substr(j, after - j);
    const auto it = repl.find(placeholder);
    // A placeholder without an entry is replaced by nothing. The view points into repl, not into
    // out, so it stays valid while out is being changed.
    const std::string_view val = it == repl.end() ? std::string_view() : it->second;
    size_t from = j, to = after;
    // A placeholder that is alone in its paragraph takes the paragraph tags with it, so block
    // output does not end up inside "<p>". In "<p>", placeholder, "</p>" j is 3, from becomes 0
    // and to moves 4 further. The test from >= 3 keeps from - 3 from wrapping below zero.
    if (from >= 3 && out.compare(from - 3, 3, "<p>") == 0 && out.compare(to, 4, "</p>") == 0) {
      from -= 3;
      to += 4;
    }
    out.replace(from, to - from, val);
    // Resume after the inserted text: a placeholder inside it is never expanded again.
    j = out.find(start, from + val.size());
  }
  return out;
}

}  // namespace vorn::vornlib
