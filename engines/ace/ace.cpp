/*
 * Compiles an indentation-based markup, given as a base file, an inner file and includes, into one
 * template text of HTML and {{...}} actions. The content block names of both files are recorded
 * first, because they decide whether a yield becomes a template call or its own default lines.
 * Block bodies and the base are then emitted by a recursion from line ranges to lines to helpers
 * and elements, and each block is appended as a define. Include lines only write a call and queue
 * the name; the queue is worked off last, since included files can queue more. The first error
 * ends the run.
 */
#include "ace/ace.h"

#include <cstddef>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include "markup/markup.h"

namespace vorn::ace {
namespace {

// Nesting beyond this is refused rather than risking the stack.
constexpr int kMaxDepth = 256;

using markup::Line;

// One file split into lines and blocks.
struct Doc : markup::Lines {
  // Borrowed: errorAt reads the path through it, so the file must outlive the Doc.
  const File* file = nullptr;
};

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

Doc splitLines(const File& file) {
  Doc doc;
  static_cast<markup::Lines&>(doc) = markup::splitLines(file.content);
  doc.file = &file;
  return doc;
}

using markup::isVoidElement;

// Index just past a "{{ ... }}" action starting at `i` (which holds "{{"), or
// s.size() when it never closes. Quoted strings inside the action may hold "}}".
size_t skipAction(std::string_view s, size_t i) {
  i += 2;
  while (i < s.size()) {
    char c = s[i];
    // In '{{ "}}" }}x' the quoted braces are stepped over and the result is 10, the index of the
    // x.
    if (c == '"' || c == '`' || c == '\'') {
      size_t j = i + 1;
      while (j < s.size() && s[j] != c) {
        // A backslash hides the character after it, so an escaped quote does not end the string;
        // backquoted strings have no escapes.
        if (s[j] == '\\' && c != '`') ++j;
        ++j;
      }
      // For an unclosed string this lands past the end, which stops the loop and gives s.size().
      i = j + 1;
      continue;
    }
    if (c == '}' && i + 1 < s.size() && s[i + 1] == '}') return i + 2;
    ++i;
  }
  return s.size();
}

// Index of the first blank at or after `i` that is not inside an action.
size_t scanWord(std::string_view s, size_t i) {
  while (i < s.size() && !markup::isBlank(s[i])) {
    // Blanks within an action do not end the word: in '{{ .URL }} Home' it runs up to the blank
    // before Home.
    if (s[i] == '{' && i + 1 < s.size() && s[i + 1] == '{') {
      i = skipAction(s, i);
    } else {
      ++i;
    }
  }
  return i;
}

// Appends an attribute value for a double-quoted attribute: quotes outside
// actions become character references, actions are copied as written.
void appendAttrValue(std::string_view value, std::string& out) {
  size_t i = 0;
  while (i < value.size()) {
    // An action keeps its own quotes, because a character reference in place of them would break
    // the action's syntax.
    if (value[i] == '{' && i + 1 < value.size() && value[i + 1] == '{') {
      size_t stop = skipAction(value, i);
      out += value.substr(i, stop - i);
      i = stop;
      continue;
    }
    if (value[i] == '"') {
      out += "&#34;";
    } else {
      out += value[i];
    }
    ++i;
  }
}

bool isNameStart(char c) { return isAlnum(c) || c == '_' || c == ':' || c == '@'; }
bool isNameChar(char c) { return isNameStart(c) || c == '-' || c == '.'; }
// A colon is refused, which keeps a block's template name OWNER:NAME apart from an include's
// OWNER:include:PATH under the same owner.
bool isBlockName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isAlnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

using markup::splitWord;
using markup::trimLeft;

class Compiler {
 public:
  // Keeps references, not copies, so source and options must outlive the compiler.
  Compiler(const Source& source, const Options& options) : source_(source), options_(options) {}

  base::Result<std::string> run();

 private:
  base::Error errorAt(const Doc& doc, const Line& line, std::string_view msg) const {
    std::string m = doc.file->path.empty() ? std::string("(unnamed)") : doc.file->path;
    m += ':';
    m += std::to_string(line.number);
    m += ": ";
    m += msg;
    return base::Error(std::move(m), kSyntax);
  }

  base::Status declareContents(const Doc& doc);
  base::Status collectContents(const Doc& doc, bool isInner);
  base::Status emitRange(const Doc& doc, size_t begin, size_t end, int depth, std::string& out);
  base::Status emitLine(const Doc& doc, size_t i, int depth, std::string& out);
  base::Status emitHelper(const Doc& doc, size_t i, std::string_view rest, int depth,
                          std::string& out);
  base::Status emitElement(const Doc& doc, size_t i, int depth, std::string& out);
  base::Status compileIncludes(std::string& out);

  const Source& source_;
  const Options& options_;
  std::string owner_;
  std::map<std::string, std::string> contents_;  // content name -> compiled body
  // Order of compilation, inner file first. The map above sorts by name, so run writes the defines
  // from this list.
  std::vector<std::string> contentOrder_;
  std::set<std::string> declared_;  // content names of both files
  struct PendingInclude {
    std::string name;
    std::string where;  // "PATH:LINE" of the first include line naming it
  };
  std::deque<PendingInclude> pendingIncludes_;
  // Holds each name ever queued, not just the pending ones, so a file that includes itself does
  // not queue itself again.
  std::set<std::string> knownIncludes_;
  std::deque<File> fetched_;  // included files read through the callback (stable addresses)
  size_t finished_ = 0;       // bytes of output held outside the body being compiled
};

base::Status Compiler::emitRange(const Doc& doc, size_t begin, size_t end, int depth,
                                 std::string& out) {
  // An empty range passes at any depth, so a line at depth 256 with nothing under it still
  // compiles, and only lines one level deeper fail.
  if (depth > kMaxDepth && begin < end) {
    return errorAt(doc, doc.lines[begin], "nesting too deep");
  }
  size_t i = begin;
  while (i < end) {
    if (doc.lines[i].text.empty()) {
      ++i;
      continue;
    }
    VORN_RETURN_IF_ERROR(emitLine(doc, i, depth, out));
    // end[i] is the index after the lines nested under line i; emitLine has dealt with those, so
    // they are stepped over.
    i = doc.end[i];
  }
  return base::OkStatus();
}

base::Status Compiler::emitLine(const Doc& doc, size_t i, int depth, std::string& out) {
  const Line& line = doc.lines[i];
  // out holds only the body in progress. finished_ adds the text kept elsewhere, so the limit
  // covers the whole output and not each block by itself.
  if (out.size() + finished_ > options_.maxOutputBytes) {
    return errorAt(doc, line, "template text too large");
  }
  std::string_view t = line.text;
  size_t childEnd = doc.end[i];
  // Must be tested before the plain '/' below, which would drop the line; this kind of comment
  // reaches the output.
  if (t.substr(0, 2) == "/!") {
    std::string_view text = trimLeft(t.substr(2));
    out += "<!--";
    if (!text.empty()) {
      out += ' ';
      out += text;
    }
    bool block = false;
    // Blank lines alone do not count as a block, so the comment then stays on one line.
    for (size_t j = i + 1; j < childEnd; ++j) block = block || !doc.lines[j].text.empty();
    if (block) {
      out += '\n';
      out += markup::rawBlock(doc, i + 1, childEnd);
      out += "\n-->";
    } else {
      out += " -->";
    }
    return base::OkStatus();
  }
  if (t[0] == '/') return base::OkStatus();  // template comment, block included
  if (t[0] == '|') {
    std::string_view text = t.substr(1);
    // Only one blank is dropped, so with two blanks after the bar the text keeps one.
    if (!text.empty() && text[0] == ' ') text.remove_prefix(1);
    out += text;
    bool block = false;
    for (size_t j = i + 1; j < childEnd; ++j) block = block || !doc.lines[j].text.empty();
    if (block) {
      if (!text.empty()) out += '\n';
      out += markup::rawBlock(doc, i + 1, childEnd);
    }
    return base::OkStatus();
  }
  if (t.substr(0, 2) == "{{" || t[0] == '<') {
    // An action or a line of plain HTML, copied as written; the lines under it
    // are its body ({{if}} ... {{end}} nest by indentation).
    out += t;
    return emitRange(doc, i + 1, childEnd, depth + 1, out);
  }
  if (t[0] == '=') return emitHelper(doc, i, trimLeft(t.substr(1)), depth, out);
  auto [word, rest] = splitWord(t);
  if (word == "doctype") {
    if (rest.empty()) return errorAt(doc, line, "doctype needs a kind, as in 'doctype html'");
    out += markup::doctype(rest);
    return base::OkStatus();
  }
  return emitElement(doc, i, depth, out);
}

base::Status Compiler::emitHelper(const Doc& doc, size_t i, std::string_view rest, int depth,
                                  std::string& out) {
  const Line& line = doc.lines[i];
  size_t childEnd = doc.end[i];
  auto [helper, args] = splitWord(rest);
  if (helper == "doctype") {
    if (args.empty()) return errorAt(doc, line, "doctype needs a kind, as in '= doctype html'");
    out += markup::doctype(args);
    return base::OkStatus();
  }
  if (helper == "yield") {
    auto [name, extra] = splitWord(args);
    if (!isBlockName(name) || !extra.empty()) {
      return errorAt(doc, line, "'= yield' needs one block name (letters, digits, '_', '-')");
    }
    // declared_ is complete before the first body is compiled, so a yield also finds a block
    // defined further down or in the other file.
    if (declared_.count(std::string(name)) != 0) {
      out += "{{template ";
      out += markup::quote(contentTemplateName(owner_, name));
      out += " .}}";
      return base::OkStatus();
    }
    // Nothing fills the hole: the lines under the yield are its default.
    return emitRange(doc, i + 1, childEnd, depth + 1, out);
  }
  if (helper == "content") {
    // Depth 0 is the base file's own top level. Block bodies and included files start at depth 1,
    // so a content block inside either is refused.
    if (depth != 0) {
      return errorAt(doc, line, "'= content' is only allowed at the top level of a file");
    }
    return base::OkStatus();  // compiled by collectContents
  }
  if (helper == "include") {
    auto [name, pipeline] = splitWord(args);
    if (name.empty()) return errorAt(doc, line, "'= include' needs a file name");
    if (name.find("{{") != std::string_view::npos || name[0] == '"') {
      return errorAt(doc, line, "'= include' takes a plain file name");
    }
    // Only the call is written here; compileIncludes adds the matching define later. Without a
    // pipeline the call passes no argument.
    out += "{{template ";
    out += markup::quote(includeTemplateName(owner_, name));
    if (!pipeline.empty()) {
      out += ' ';
      out += pipeline;
    }
    out += "}}";
    std::string key(name);
    if (knownIncludes_.insert(key).second) {
      // With an empty message errorAt gives just 'PATH:LINE: ', so the place reads the same as in
      // other errors.
      std::string where = errorAt(doc, line, "").message();
      where.resize(where.size() - 2);  // drop the ": " that precedes a message
      pendingIncludes_.push_back(PendingInclude{std::move(key), std::move(where)});
    }
    return base::OkStatus();
  }
  if (helper == "css" || helper == "javascript") {
    bool css = helper == "css";
    out += css ? "<style type=\"text/css\">" : "<script type=\"text/javascript\">";
    // The nested lines bypass emitRange, so style and script text is not read as elements or
    // helpers.
    out += markup::rawBlock(doc, i + 1, childEnd);
    out += css ? "</style>" : "</script>";
    return base::OkStatus();
  }
  std::string msg = "unknown helper '= ";
  msg += helper;
  msg += "'";
  return errorAt(doc, line, msg);
}

// Reads the line as a spec, then attributes, then text, and writes the tag only after all are
// known, because shorthand and attributes both feed id and class. The last id wins while classes
// add up: 'a#x.b.c href=/ id=y class=d Home' gets id "y", class "b c d", href "/" and the text
// Home.
base::Status Compiler::emitElement(const Doc& doc, size_t i, int depth, std::string& out) {
  const Line& line = doc.lines[i];
  std::string_view t = line.text;
  size_t specEnd = scanWord(t, 0);
  std::string_view spec = t.substr(0, specEnd);

  bool textBlock = false;
  // A trailing dot, as in 'p.', marks the nested lines as raw text. It is removed first, or it
  // would be read as an empty class name.
  while (!spec.empty() && spec.back() == '.') {
    textBlock = true;
    spec.remove_suffix(1);
  }
  size_t p = 0;
  while (p < spec.size() &&
         (isAlnum(spec[p]) || spec[p] == '_' || spec[p] == '-' || spec[p] == ':')) {
    ++p;
  }
  std::string_view tag = spec.substr(0, p);
  // Without a tag name a '#' or '.' must follow, as in '.note', which becomes a div. A lone '.'
  // has left an empty spec and is refused here.
  if (tag.empty() && (p >= spec.size() || (spec[p] != '#' && spec[p] != '.'))) {
    std::string msg = "cannot read '";
    msg += t.substr(0, std::min<size_t>(t.size(), 20));
    msg += "' as an element";
    return errorAt(doc, line, msg);
  }
  if (tag.empty()) tag = "div";
  std::string id;
  std::vector<std::string_view> classes;
  while (p < spec.size()) {
    char kind = spec[p];
    // Only the first round can fail here; later ones start where the inner loop stopped, at a '#'
    // or '.'.
    if (kind != '#' && kind != '.') {
      return errorAt(doc, line, "unexpected character in element name");
    }
    size_t q = p + 1;
    while (q < spec.size() && spec[q] != '#' && spec[q] != '.') {
      // A dot inside an action, as in '.{{.Kind}}', does not start another class.
      if (spec[q] == '{' && q + 1 < spec.size() && spec[q + 1] == '{') {
        q = skipAction(spec, q);
      } else {
        ++q;
      }
    }
    std::string_view name = spec.substr(p + 1, q - p - 1);
    if (name.empty()) return errorAt(doc, line, kind == '#' ? "empty id" : "empty class name");
    if (kind == '#') {
      id = name;
    } else {
      classes.push_back(name);
    }
    p = q;
  }

  // Attributes: name=value words; the first word that is not one starts the text.
  std::string attrs;
  std::string classAttr;
  size_t pos = specEnd;
  std::string_view text;
  while (true) {
    while (pos < t.size() && markup::isBlank(t[pos])) ++pos;
    if (pos >= t.size()) break;
    size_t n = pos;
    if (isNameStart(t[n])) {
      while (n < t.size() && isNameChar(t[n])) ++n;
    }
    // The first word that is not a name directly followed by '=' starts the text, and nothing
    // after it is read as an attribute: in 'p See a=b' the text is 'See a=b'.
    if (n == pos || n >= t.size() || t[n] != '=') {
      text = t.substr(pos);
      break;
    }
    std::string_view name = t.substr(pos, n - pos);
    size_t v = n + 1;
    std::string value;
    if (v < t.size() && (t[v] == '"' || t[v] == '\'')) {
      char quote = t[v];
      size_t close = v + 1;
      while (close < t.size() && t[close] != quote) {
        // A quote inside an action does not close the value, so title="{{ printf "%s" .X }}" is
        // one value.
        if (t[close] == '{' && close + 1 < t.size() && t[close + 1] == '{') {
          close = skipAction(t, close);
        } else {
          ++close;
        }
      }
      // Also reached when an action in the value never closes, as skipAction then returns the
      // line's length.
      if (close >= t.size()) return errorAt(doc, line, "unterminated attribute value");
      value = t.substr(v + 1, close - v - 1);
      pos = close + 1;
    } else {
      // Ends at the first blank outside an action; 'alt=' followed by a blank gives an empty
      // value.
      size_t stop = scanWord(t, v);
      value = t.substr(v, stop - v);
      pos = stop;
    }
    if (name == "class") {
      if (!classAttr.empty()) classAttr += ' ';
      classAttr += value;
      continue;
    }
    if (name == "id") {
      id = value;
      continue;
    }
    attrs += ' ';
    attrs += name;
    attrs += "=\"";
    appendAttrValue(value, attrs);
    attrs += '"';
  }

  out += '<';
  out += tag;
  if (!id.empty()) {
    out += " id=\"";
    appendAttrValue(id, out);
    out += '"';
  }
  if (!classes.empty() || !classAttr.empty()) {
    out += " class=\"";
    bool first = true;
    for (std::string_view c : classes) {
      if (!first) out += ' ';
      out += c;
      first = false;
    }
    if (!classAttr.empty()) {
      if (!first) out += ' ';
      appendAttrValue(classAttr, out);
    }
    out += '"';
  }
  out += attrs;
  out += '>';
  bool isVoid = isVoidElement(tag);
  out += text;
  size_t childEnd = doc.end[i];
  if (textBlock) {
    if (!text.empty()) out += '\n';
    out += markup::rawBlock(doc, i + 1, childEnd);
  } else {
    VORN_RETURN_IF_ERROR(emitRange(doc, i + 1, childEnd, depth + 1, out));
  }
  if (!isVoid) {
    out += "</";
    out += tag;
    out += '>';
  }
  return base::OkStatus();
}

// Compiles the "= content NAME" blocks at the top level of `doc`. An inner
// file holds nothing else (comments and blank lines aside).
base::Status Compiler::declareContents(const Doc& doc) {
  // Records names and compiles nothing. Nested lines are stepped over, so only top-level blocks
  // count. Both files fill one set and run reads the inner file first, so a name used in both
  // fails at the base file's line.
  for (size_t i = 0; i < doc.lines.size(); i = doc.lines[i].text.empty() ? i + 1 : doc.end[i]) {
    const Line& line = doc.lines[i];
    std::string_view t = line.text;
    if (t.empty() || t[0] != '=') continue;
    auto [helper, args] = splitWord(t.substr(1));
    if (helper != "content") continue;
    auto [name, extra] = splitWord(args);
    if (!isBlockName(name) || !extra.empty()) {
      return errorAt(doc, line, "'= content' needs one block name (letters, digits, '_', '-')");
    }
    if (!declared_.insert(std::string(name)).second) {
      std::string msg = "content block '";
      msg += name;
      msg += "' is defined twice";
      return errorAt(doc, line, msg);
    }
  }
  return base::OkStatus();
}

base::Status Compiler::collectContents(const Doc& doc, bool isInner) {
  size_t i = 0;
  while (i < doc.lines.size()) {
    const Line& line = doc.lines[i];
    if (line.text.empty()) {
      ++i;
      continue;
    }
    std::string_view t = line.text;
    bool isContent = false;
    if (t[0] == '=') {
      auto [helper, args] = splitWord(t.substr(1));
      if (helper == "content") {
        isContent = true;
        std::string key(splitWord(args).first);
        std::string body;
        VORN_RETURN_IF_ERROR(emitRange(doc, i + 1, doc.end[i], 1, body));
        // The body stays outside out until run appends it, so its size is counted here for the
        // limit in emitLine.
        finished_ += body.size();
        // The key is new each time, because declareContents has already refused duplicates.
        contents_.emplace(key, std::move(body));
        contentOrder_.push_back(std::move(key));
      }
    }
    // Comments pass but are not emitted from an inner file. In the base file other lines are left
    // for run to emit.
    if (!isContent && isInner && t[0] != '/') {
      return errorAt(doc, line, "an inner file holds only '= content' blocks at its top level");
    }
    i = doc.end[i];
  }
  return base::OkStatus();
}

base::Status Compiler::compileIncludes(std::string& out) {
  // Compiling an included file can lengthen the queue, so this runs until it is empty. Include
  // cycles end because knownIncludes_ admits a name once.
  while (!pendingIncludes_.empty()) {
    PendingInclude pending = std::move(pendingIncludes_.front());
    pendingIncludes_.pop_front();
    const std::string& name = pending.name;
    const File* file = nullptr;
    for (const File& f : source_.includes) {
      // The first file matching the name, as written or with '.ace' added, wins; the callback is
      // asked only when none does.
      if (f.path == name || f.path == name + ".ace") {
        file = &f;
        break;
      }
    }
    if (file == nullptr) {
      if (!options_.readInclude) {
        return base::Error(pending.where + ": include '" + name + "' not found", kSyntax);
      }
      auto text = options_.readInclude(name);
      if (!text.ok()) {
        return base::Error(pending.where + ": include '" + name + "': " + text.error().message(),
                           kSyntax);
      }
      fetched_.push_back(File{name, std::move(text).value()});
      file = &fetched_.back();
    }
    Doc doc = splitLines(*file);
    // Assigned, not added: out by now contains the block bodies counted earlier, and body starts
    // empty, so this is all the text outside it.
    finished_ = out.size();
    std::string body;
    VORN_RETURN_IF_ERROR(emitRange(doc, 0, doc.lines.size(), 1, body));
    out += "{{define ";
    out += markup::quote(includeTemplateName(owner_, name));
    out += "}}";
    out += body;
    out += "{{end}}";
  }
  return base::OkStatus();
}

base::Result<std::string> Compiler::run() {
  // Prefix of the template names written below: an explicit owner wins, then the inner file's
  // path, then the base file's.
  owner_ = !options_.owner.empty()      ? options_.owner
           : source_.inner.path.empty() ? source_.base.path
                                        : source_.inner.path;
  Doc base = splitLines(source_.base);
  Doc inner = splitLines(source_.inner);
  // Both files are declared before either is compiled, or a yield could fall back to its default
  // lines although a block for it exists.
  VORN_RETURN_IF_ERROR(declareContents(inner));
  VORN_RETURN_IF_ERROR(declareContents(base));
  VORN_RETURN_IF_ERROR(collectContents(inner, true));
  VORN_RETURN_IF_ERROR(collectContents(base, false));
  std::string out;
  // Content lines add nothing here; their bodies follow as defines after the base text.
  VORN_RETURN_IF_ERROR(emitRange(base, 0, base.lines.size(), 0, out));
  for (const std::string& name : contentOrder_) {
    out += "{{define ";
    out += markup::quote(contentTemplateName(owner_, name));
    out += "}}";
    out += contents_[name];
    out += "{{end}}";
  }
  // Comes last because the base and the block bodies can all queue includes.
  VORN_RETURN_IF_ERROR(compileIncludes(out));
  return out;
}

}  // namespace

// 'page.ace' and 'main' give 'page.ace:main'. The yield's call and the block's define both take
// the name from here and must agree.
std::string contentTemplateName(std::string_view owner, std::string_view name) {
  std::string s(owner);
  s += ':';
  s += name;
  return s;
}

// The path is used as the include line spells it, so 'nav' and 'nav.ace' get separate templates
// even when both match one file.
std::string includeTemplateName(std::string_view owner, std::string_view path) {
  std::string s(owner);
  s += ":include:";
  s += path;
  return s;
}

base::Result<std::string> compile(const Source& source, const Options& options) {
  Compiler c(source, options);
  return c.run();
}

}  // namespace vorn::ace
