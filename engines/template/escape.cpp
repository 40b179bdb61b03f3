// The escaping pass over the trees of a template set.
//
// The pass works on copies of the session's trees, one per template and
// start context. While it explores (a branch, a recursive call assumed to
// end in some context) it only records edits; the edits of the explorations
// that held are applied to the copies at the end, and the copies installed.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "template/escape.h"
#include "template/escape_util.h"
#include "template/transition.h"

namespace vorn::gotmpl {
namespace {

// The pipeline edits of one exploration.
struct Edits {
  std::map<ActionNode*, std::vector<std::string>> actions;
  std::map<TemplateNode*, std::string> templates;  // node -> escaped name of the callee
  std::map<TextNode*, std::string> texts;
};

// The contexts at the {{break}}s and {{continue}}s of the innermost range.
struct RangeContext {
  RangeContext* outer = nullptr;
  std::vector<EscContext> breaks;
  std::vector<EscContext> continues;
};

// Stack the pass may use; deeper nesting is refused rather than risk the thread's stack.
constexpr uintptr_t kEscapeStackBudget = uintptr_t{3} << 20;

// Shared by every escaper of one escapeTemplate call.
struct Workspace {
  explicit Workspace(EscapeSession& s)
      : session(s), stackBase(reinterpret_cast<uintptr_t>(__builtin_frame_address(0))) {}
  EscapeSession& session;
  uintptr_t stackBase;
  // Working copies by escaped name ("name" or "name$htmltemplate_...").
  std::map<std::string, std::unique_ptr<Tree>, std::less<>> copies;
  // Escaped names whose start context is HTML text.
  std::set<std::string, std::less<>> textStart;
};

constexpr int kMaxRangeNesting = 16;

bool isPredefinedEscaper(std::string_view name) { return name == "html" || name == "urlquery"; }

// The predefined escaper an escaping function is equivalent to, or the function itself.
std::string_view normalizeEscFn(std::string_view e) {
  if (e == "_html_template_attrescaper" || e == "_html_template_htmlescaper" ||
      e == "_html_template_rcdataescaper") {
    return "html";
  }
  if (e == "_html_template_urlescaper" || e == "_html_template_urlnormalizer") {
    return "urlquery";
  }
  return e;
}

const IdentifierNode* firstIdent(const CommandNode& cmd) {
  return cmd.args.empty() ? nullptr : nodeAs<IdentifierNode>(cmd.args[0].get());
}

std::unique_ptr<CommandNode> identCommand(std::string name, Pos pos) {
  auto cmd = std::make_unique<CommandNode>(pos);
  cmd->args.push_back(std::make_unique<IdentifierNode>(pos, std::move(name)));
  return cmd;
}

// Appends the escapers `s` to the pipeline, merging them with a predefined
// escaper (html, urlquery) that ends it, and never twice.
void ensurePipelineContains(PipeNode& p, std::vector<std::string> s) {
  if (s.empty()) {
    return;
  }
  size_t pipelineLen = p.cmds.size();
  if (pipelineLen > 0) {
    CommandNode& last = *p.cmds.back();
    const IdentifierNode* id = firstIdent(last);
    if (id != nullptr && isPredefinedEscaper(id->ident)) {
      std::string esc = id->ident;
      if (p.cmds.size() == 1 && last.args.size() > 1) {
        // {{html .X .Y}} becomes {{_eval_args_ .X .Y | html}} so that html
        // can merge with the escapers below.
        Pos pos = last.args[0]->pos;
        last.args[0] = std::make_unique<IdentifierNode>(pos, "_eval_args_");
        p.cmds.push_back(identCommand(esc, p.pos));
        ++pipelineLen;
      }
      bool dup = false;
      for (std::string& e : s) {
        if (normalizeEscFn(e) == normalizeEscFn(esc)) {
          e = esc;
          dup = true;
        }
      }
      if (dup) {
        // The predefined escaper is re-added in its place among `s`.
        --pipelineLen;
      }
    }
  }
  std::vector<std::unique_ptr<CommandNode>> cmds;
  cmds.reserve(pipelineLen + s.size());
  std::set<std::string, std::less<>> inserted;
  for (size_t i = 0; i < pipelineLen; ++i) {
    if (const IdentifierNode* id = firstIdent(*p.cmds[i])) {
      inserted.insert(std::string(normalizeEscFn(id->ident)));
    }
    cmds.push_back(std::move(p.cmds[i]));
  }
  for (std::string& name : s) {
    if (inserted.count(normalizeEscFn(name)) == 0) {
      cmds.push_back(identCommand(std::move(name), p.pos));
    }
  }
  p.cmds = std::move(cmds);
}

// In `<a {{.}}` the action writes an attribute name; in `<a b={{.}}` an
// unquoted value; in `<a b {{.}}` again a name.
EscContext nudge(EscContext c) {
  switch (c.state) {
    case EscState::kTag:
      c.state = EscState::kAttrName;
      break;
    case EscState::kBeforeValue:
      c.state = attrStartState(c.attr);
      c.delim = Delim::kSpaceOrTagEnd;
      c.attr = AttrKind::kNone;
      break;
    case EscState::kAfterName:
      c.state = EscState::kAttrName;
      c.attr = AttrKind::kNone;
      break;
    default:
      break;
  }
  return c;
}

std::string_view branchName(NodeType t) {
  switch (t) {
    case NodeType::kRange:
      return "range";
    case NodeType::kWith:
      return "with";
    default:
      return "if";
  }
}

class Escaper {
 public:
  explicit Escaper(Workspace& ws) : ws_(ws) {}

  // Escapes the template `name` called in context c; returns the context
  // after it and its escaped name.
  std::pair<EscContext, std::string> escapeTree(const EscContext& c, const Node* node,
                                                const std::string& name, int line) {
    std::string dname = c.mangle(name);
    called_.insert(dname);
    if (auto it = output_.find(dname); it != output_.end()) {
      return {it->second, dname};
    }
    std::shared_ptr<const Tree> src = ws_.session.tree(name);
    if (!src || !src->root) {
      return {fail("no such template " + quoteName(name), node, line), dname};
    }
    Tree* t;
    if (auto it = ws_.copies.find(dname); it != ws_.copies.end()) {
      t = it->second.get();
    } else {
      auto copy = src->copy();
      copy->name = dname;
      t = copy.get();
      ws_.copies.emplace(dname, std::move(copy));
      if (c.state == EscState::kText) {
        ws_.textStart.insert(dname);
      }
    }
    EscContext out = computeOutCtx(c, *t, dname);
    if (out.state != EscState::kError) {
      output_[dname] = out;
    }
    return {out, dname};
  }

  // The edits and outputs gathered, for commit.
  Edits& edits() { return edits_; }
  const std::map<std::string, EscContext, std::less<>>& output() const { return output_; }

 private:
  static std::string quoteName(std::string_view name) {
    std::string q = "\"";
    for (char ch : name) {
      if (ch == '"' || ch == '\\') {
        q += '\\';
      }
      q += ch;
    }
    q += '"';
    return q;
  }

  // An error context located at `node` of the tree being walked.
  EscContext fail(std::string description, const Node* node, int line) {
    EscContext c = errorContext(std::move(description), node, line);
    c.err->tree = tree_;
    return c;
  }

  EscContext computeOutCtx(const EscContext& c, Tree& t, const std::string& dname) {
    auto [c1, ok] = escapeTemplateBody(c, t, dname);
    if (!ok) {
      // Look for a fixed point by assuming c1 as the output context.
      auto [c2, ok2] = escapeTemplateBody(c1, t, dname);
      if (ok2) {
        c1 = c2;
        ok = true;
      }
    }
    if (!ok && c1.state != EscState::kError) {
      EscContext e =
          errorContext("cannot compute output context for template " + dname, t.root.get(), 0);
      e.err->tree = &t;
      return e;
    }
    return c1;
  }

  std::pair<EscContext, bool> escapeTemplateBody(const EscContext& c, Tree& t,
                                                 const std::string& dname) {
    // Assume the output is the input, so that recursive calls end at once.
    output_[dname] = c;
    return escapeListConditionally(c, t.root.get(), &t, [&](Escaper& e1, const EscContext& c1) {
      if (c1.state == EscState::kError) {
        return false;
      }
      if (e1.called_.count(dname) == 0) {
        return true;  // not recursive: c1 is exact
      }
      return c.eq(c1);  // recursive: exact only if the assumption held
    });
  }

  // Escapes a list with a fresh escaper; keeps its findings only when
  // `filter` accepts the result.
  template <typename Filter>
  std::pair<EscContext, bool> escapeListConditionally(const EscContext& c, ListNode* list,
                                                      const Tree* tree, Filter&& filter) {
    Escaper e1(ws_);
    e1.rangeContext_ = rangeContext_;
    e1.output_ = output_;
    e1.tree_ = tree;
    EscContext out = e1.escapeList(c, list);
    bool ok = filter(e1, out);
    if (ok) {
      for (auto& [k, v] : e1.output_) {
        output_[k] = v;
      }
      called_.insert(e1.called_.begin(), e1.called_.end());
      for (auto& [k, v] : e1.edits_.actions) {
        edits_.actions[k] = std::move(v);
      }
      for (auto& [k, v] : e1.edits_.templates) {
        edits_.templates[k] = std::move(v);
      }
      for (auto& [k, v] : e1.edits_.texts) {
        edits_.texts[k] = std::move(v);
      }
    }
    return {out, ok};
  }

  bool stackExhausted() const {
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    uintptr_t used = ws_.stackBase > here ? ws_.stackBase - here : here - ws_.stackBase;
    return used > kEscapeStackBudget;
  }

  EscContext escape(const EscContext& c, Node* n) {
    if (stackExhausted()) {
      return fail("template nesting too deep to escape", n, 0);
    }
    switch (n->type) {
      case NodeType::kAction:
        return escapeAction(c, static_cast<ActionNode*>(n));
      case NodeType::kBreak:
      case NodeType::kContinue: {
        if (rangeContext_ == nullptr) {
          return c;
        }
        EscContext at = c;
        at.node = n;
        (n->type == NodeType::kBreak ? rangeContext_->breaks : rangeContext_->continues)
            .push_back(at);
        EscContext dead;
        dead.state = EscState::kDead;
        return dead;
      }
      case NodeType::kIf:
      case NodeType::kRange:
      case NodeType::kWith:
        return escapeBranch(c, static_cast<BranchNode*>(n));
      case NodeType::kList:
        return escapeList(c, static_cast<ListNode*>(n));
      case NodeType::kTemplate:
        return escapeTemplateCall(c, static_cast<TemplateNode*>(n));
      case NodeType::kText:
        return escapeText(c, static_cast<TextNode*>(n));
      default:
        return c;  // comments
    }
  }

  EscContext escapeList(EscContext c, ListNode* list) {
    if (list == nullptr) {
      return c;
    }
    for (auto& n : list->nodes) {
      c = escape(c, n.get());
      if (c.state == EscState::kDead || c.state == EscState::kError) {
        break;
      }
    }
    return c;
  }

  EscContext escapeAction(EscContext c, ActionNode* n) {
    if (!n->pipe->decl.empty()) {
      return c;  // an assignment writes nothing
    }
    // A predefined escaper (html, urlquery) may stand anywhere in the pipeline, as layouts
    // written for the language of 2015 use it ("{{ .Title | html | upper }}"): one equivalent to
    // an escaper the context needs stands for it, and every other escaper the context needs is
    // still added, so "html" in an unquoted attribute is followed by the attribute's own.
    c = nudge(c);
    std::vector<std::string> s;
    switch (c.state) {
      case EscState::kError:
        return c;
      case EscState::kURL:
      case EscState::kCSSDqStr:
      case EscState::kCSSSqStr:
      case EscState::kCSSDqURL:
      case EscState::kCSSSqURL:
      case EscState::kCSSURL:
        switch (c.urlPart) {
          case UrlPart::kNone:
            s.emplace_back("_html_template_urlfilter");
            [[fallthrough]];
          case UrlPart::kPreQuery:
            if (c.state == EscState::kCSSDqStr || c.state == EscState::kCSSSqStr) {
              s.emplace_back("_html_template_cssescaper");
            } else {
              s.emplace_back("_html_template_urlnormalizer");
            }
            break;
          case UrlPart::kQueryOrFrag:
            s.emplace_back("_html_template_urlescaper");
            break;
          case UrlPart::kUnknown:
            return fail(n->String() + " appears in an ambiguous context within a URL", n, n->line);
        }
        break;
      case EscState::kJS:
        s.emplace_back("_html_template_jsvalescaper");
        c.jsCtx = JsCtx::kDivOp;  // a "/" after a value divides
        break;
      case EscState::kJSDqStr:
      case EscState::kJSSqStr:
        s.emplace_back("_html_template_jsstrescaper");
        break;
      case EscState::kJSBqStr:
        // Template literals may hold ${...} code; values are refused there.
        return fail(n->String() + " appears in a JS template literal", n, n->line);
      case EscState::kJSRegexp:
        s.emplace_back("_html_template_jsregexpescaper");
        break;
      case EscState::kCSS:
        s.emplace_back("_html_template_cssvaluefilter");
        break;
      case EscState::kText:
        s.emplace_back("_html_template_htmlescaper");
        break;
      case EscState::kRCDATA:
        s.emplace_back("_html_template_rcdataescaper");
        break;
      case EscState::kAttr:
        break;  // the delimiter decides below
      case EscState::kAttrName:
      case EscState::kTag:
        c.state = EscState::kAttrName;
        s.emplace_back("_html_template_htmlnamefilter");
        break;
      case EscState::kSrcset:
        s.emplace_back("_html_template_srcsetescaper");
        break;
      default:
        if (isCommentState(c.state)) {
          s.emplace_back("_html_template_commentescaper");
        } else {
          return fail("unexpected state " + std::string(stateName(c.state)), n, n->line);
        }
    }
    switch (c.delim) {
      case Delim::kNone:
        break;
      case Delim::kSpaceOrTagEnd:
        s.emplace_back("_html_template_nospaceescaper");
        break;
      default:
        s.emplace_back("_html_template_attrescaper");
        break;
    }
    edits_.actions[n] = std::move(s);
    return c;
  }

  EscContext join(const EscContext& a, const EscContext& b, const Node* node,
                  std::string_view nodeName) {
    if (a.state == EscState::kError) return a;
    if (b.state == EscState::kError) return b;
    if (a.state == EscState::kDead) return b;
    if (b.state == EscState::kDead) return a;
    if (a.eq(b)) return a;

    EscContext c = a;
    c.urlPart = b.urlPart;
    if (c.eq(b)) {
      c.urlPart = UrlPart::kUnknown;  // they differ only in the URL part
      return c;
    }
    c = a;
    c.jsCtx = b.jsCtx;
    if (c.eq(b)) {
      c.jsCtx = JsCtx::kUnknown;  // they differ only in the JS context
      return c;
    }
    // A nudged context may join an unnudged one: in `<p title={{if .C}}{{.}}{{end}}`
    // both branches end in an unquoted value.
    EscContext na = nudge(a);
    EscContext nb = nudge(b);
    if (!(na.eq(a) && nb.eq(b))) {
      EscContext e = join(na, nb, node, nodeName);
      if (e.state != EscState::kError) {
        return e;
      }
    }
    return fail("{{" + std::string(nodeName) +
                    "}} branches end in different contexts: " + a.toString() + ", " + b.toString(),
                node, 0);
  }

  // Joins the contexts of the breaks and continues of a range into c0.
  EscContext joinRange(EscContext c0, const RangeContext& rc) {
    for (const EscContext& c : rc.breaks) {
      c0 = join(c0, c, c.node, "range");
      if (c0.state == EscState::kError) {
        c0.err->line = nodeAs<BreakNode>(c.node)->line;
        c0.err->description = "at range loop break: " + c0.err->description;
        return c0;
      }
    }
    for (const EscContext& c : rc.continues) {
      c0 = join(c0, c, c.node, "range");
      if (c0.state == EscState::kError) {
        c0.err->line = nodeAs<ContinueNode>(c.node)->line;
        c0.err->description = "at range loop continue: " + c0.err->description;
        return c0;
      }
    }
    return c0;
  }

  EscContext escapeBranch(const EscContext& c, BranchNode* n) {
    std::string_view nodeName = branchName(n->type);
    bool isRange = n->type == NodeType::kRange;
    RangeContext rc1;
    if (isRange && rangeDepth() >= kMaxRangeNesting) {
      // Every range body is escaped twice (once more for the loop back), so
      // the work doubles with each level.
      return fail(
          "{{range}} nested too deeply (more than " + std::to_string(kMaxRangeNesting) + " levels)",
          n, n->line);
    }
    if (isRange) {
      rc1.outer = rangeContext_;
      rangeContext_ = &rc1;
    }
    EscContext c0 = escapeList(c, n->list.get());
    if (isRange) {
      if (c0.state != EscState::kError) {
        c0 = joinRange(c0, rc1);
      }
      rangeContext_ = rc1.outer;
      if (c0.state == EscState::kError) {
        return c0;
      }
      // The body may run again: running it twice must end where running it once does.
      RangeContext rc2;
      rc2.outer = rangeContext_;
      rangeContext_ = &rc2;
      EscContext again =
          escapeListConditionally(c0, n->list.get(), tree_, [](Escaper&, const EscContext&) {
            return false;
          }).first;
      c0 = join(c0, again, n, nodeName);
      if (c0.state == EscState::kError) {
        rangeContext_ = rc2.outer;
        c0.err->line = n->line;
        c0.err->description = "on range loop re-entry: " + c0.err->description;
        if (c0.err->file.empty() && tree_ != nullptr) {
          c0.err->file = locationName(*tree_);
        }
        return c0;
      }
      c0 = joinRange(c0, rc2);
      rangeContext_ = rc2.outer;
      if (c0.state == EscState::kError) {
        return c0;
      }
    }
    EscContext c1 = escapeList(c, n->elseList.get());
    return join(c0, c1, n, nodeName);
  }

  EscContext escapeTemplateCall(const EscContext& c, TemplateNode* n) {
    auto [out, dname] = escapeTree(c, n, n->name, n->line);
    edits_.templates[n] = dname;
    return out;
  }

  int rangeDepth() const {
    int d = 0;
    for (const RangeContext* r = rangeContext_; r != nullptr; r = r->outer) {
      ++d;
    }
    return d;
  }

  static std::string locationName(const Tree& t) {
    return t.parseName.empty() ? t.name : t.parseName;
  }

  EscContext escapeText(EscContext c, TextNode* n) {
    std::string_view s = n->text;
    size_t written = 0;
    size_t i = 0;
    std::string b;
    while (i != s.size()) {
      Transition t = contextAfterText(c, s.substr(i));
      EscContext c1 = t.context;
      size_t i1 = i + t.consumed;
      if (c.state != EscState::kError && c1.state == EscState::kError && c1.err &&
          c1.err->node == nullptr && c1.err->line == 0 && tree_ != nullptr) {
        // Text errors carry no node; say at least where they are.
        c1.err->line = tree_->lineOf(n->pos + static_cast<Pos>(i));
        c1.err->file = locationName(*tree_);
      }
      if (c.state == EscState::kText || c.state == EscState::kRCDATA) {
        size_t end = i1;
        if (c1.state != c.state) {
          // Up to the "<" that starts the tag or comment.
          for (size_t j = end; j > i; --j) {
            if (s[j - 1] == '<') {
              end = j - 1;
              break;
            }
          }
        }
        for (size_t j = i; j < end; ++j) {
          // A "<" that starts no tag is written as "&lt;".
          if (s[j] == '<' && !base::EqualFoldAscii(s.substr(j, 9), "<!DOCTYPE")) {
            b.append(s.substr(written, j - written));
            b += "&lt;";
            written = j + 1;
          }
        }
      } else if (isCommentState(c.state) && c.delim == Delim::kNone) {
        if (c.state == EscState::kJSBlockCmt) {
          // A block comment holding a line break counts as a line break.
          std::string_view cmt = s.substr(written, i1 - written);
          bool newline = cmt.find_first_of("\n\r") != std::string_view::npos ||
                         cmt.find("\xE2\x80\xA8") != std::string_view::npos ||
                         cmt.find("\xE2\x80\xA9") != std::string_view::npos;
          b += newline ? '\n' : ' ';
        } else if (c.state == EscState::kCSSBlockCmt) {
          b += ' ';
        }
        written = i1;
      }
      if (c.state != c1.state && isCommentState(c1.state) && c1.delim == Delim::kNone) {
        // Keep the text before the comment's opening marker.
        size_t cs = i1 - (c1.state == EscState::kHTMLCmt ? 4 : 2);
        if (cs > written) {
          b.append(s.substr(written, cs - written));
        }
        written = i1;
      }
      if (i == i1 && c.state == c1.state) {
        return fail(
            "internal error: no progress escaping text in " + std::string(stateName(c.state)), n,
            0);
      }
      c = c1;
      i = i1;
    }
    if (written != 0 && c.state != EscState::kError) {
      if (!isCommentState(c.state) || c.delim != Delim::kNone) {
        b.append(s.substr(written));
      }
      edits_.texts[n] = std::move(b);
    }
    return c;
  }

  Workspace& ws_;
  std::map<std::string, EscContext, std::less<>> output_;
  std::set<std::string, std::less<>> called_;
  Edits edits_;
  RangeContext* rangeContext_ = nullptr;
  const Tree* tree_ = nullptr;  // the tree being walked
};

}  // namespace

base::Status escapeTemplate(EscapeSession& session, std::string_view name) {
  std::string top(name);
  std::shared_ptr<const Tree> src = session.tree(top);
  if (!src || !src->root) {
    return base::Error("html/template: \"" + top + "\" is an incomplete or empty template",
                       kEscapeError);
  }
  Workspace ws(session);
  Escaper e(ws);
  auto [c, dname] = e.escapeTree(EscContext{}, nullptr, top, 0);
  if (c.err) {
    c.err->name = top;
    return base::Error(c.err->message(), kEscapeError);
  }
  if (c.state != EscState::kText) {
    EscapeError err;
    err.name = top;
    err.description = "ends in a non-text context: " + c.toString();
    return base::Error(err.message(), kEscapeError);
  }

  // A callee started in text that ends elsewhere gets a name of its own, so
  // that the template, executed directly, is still checked to end in text.
  const auto& output = e.output();
  auto finalName = [&](const std::string& d) {
    if (d != top && ws.textStart.count(d) != 0) {
      auto it = output.find(d);
      if (it != output.end() && it->second.state != EscState::kText) {
        return d + "$htmltemplate_stateText";
      }
    }
    return d;
  };

  Edits& edits = e.edits();
  for (auto& [n, text] : edits.texts) {
    n->text = std::move(text);
  }
  for (auto& [n, s] : edits.actions) {
    ensurePipelineContains(*n->pipe, std::move(s));
  }
  for (auto& [n, d] : edits.templates) {
    n->name = finalName(d);
  }
  for (const auto& [d, ctx] : output) {
    auto it = ws.copies.find(d);
    if (it == ws.copies.end()) {
      continue;
    }
    std::string installName = finalName(d);
    if (installName != top && session.escapedTree(installName) != nullptr) {
      continue;  // escaped before, from the same trees
    }
    it->second->name = installName;
    session.setEscapedTree(installName, std::shared_ptr<const Tree>(std::move(it->second)));
  }
  return base::OkStatus();
}

}  // namespace vorn::gotmpl
