// Template sets of the Go template language, in text or HTML mode.
//
//   gotmpl::Template t = gotmpl::New("page.html", gotmpl::Mode::kHTML);
//   t.Funcs(myFuncs);
//   if (auto st = t.Parse(text); !st.ok()) ...
//   std::string out;
//   auto st = t.Execute(out, data);  // what was written before an error stays in out
//
// A Template is a cheap handle onto one named template of a set; copies of a
// handle name the same template. Every template created from a set with New,
// Parse (its {{define}}s and {{block}}s) or AddParseTree shares the set's name
// table and function map.
//
// Threads: lookups and executions may run concurrently from any number of
// threads while templates are added; additions (New, Parse, AddParseTree,
// Funcs, Delims, Option) are serialised by the set. Parsed trees are immutable.
//
// HTML mode: before a template first executes, the HTML escaper computes an
// escaped copy of its tree (actions get calls to the escaper's functions,
// named "_html_template_...", appended to their pipelines; HTML comments are
// removed from the text). The escaped tree is cached per template, computed
// once under the set's lock; a failure to escape is cached too and returned by
// every execution of that template.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "template/parse.h"
#include "value/value.h"

namespace vorn::gotmpl {

inline constexpr base::ErrorKind kExecError{"template execution error"};

enum class Mode { kText, kHTML };

// A function map: names bound to function values (value::Kind::Func). A
// function returns one value, or a value and an error (a set error stops the
// execution). Entries override the built-in functions of the same name.
using FuncMap = std::map<std::string, value::Value, std::less<>>;

// Where execution output goes: a string buffer, or a sink callback.
class Writer {
 public:
  // The most bytes one execution may write by default: a runaway layout fails when its output
  // would pass it instead of taking all the memory there is.
  static constexpr size_t kDefaultLimit = size_t{256} << 20;  // 256 MiB

  explicit Writer(std::string& buf, size_t limit = kDefaultLimit) : buf_(&buf), limit_(limit) {}
  explicit Writer(std::function<void(std::string_view)> sink, size_t limit = kDefaultLimit)
      : sink_(std::move(sink)), limit_(limit) {}
  // Writes s, or nothing and false when s would take the output past the limit (the executor
  // then fails with an error naming the limit).
  bool write(std::string_view s) {
    if (s.size() > limit_ - written_) return false;
    written_ += s.size();
    if (buf_ != nullptr) {
      buf_->append(s);
    } else {
      sink_(s);
    }
    return true;
  }
  // Writes what fill(std::string&) appends to the string it is given: straight into the
  // buffer of a buffered writer. False, with nothing written, as for write.
  template <typename Fill>
  bool writeWith(Fill&& fill) {
    if (buf_ == nullptr) {
      std::string s;
      fill(s);
      return write(s);
    }
    const size_t before = buf_->size();
    fill(*buf_);
    const size_t n = buf_->size() - before;
    if (n > limit_ - written_) {
      buf_->resize(before);
      return false;
    }
    written_ += n;
    return true;
  }
  // Makes room in the buffer for n more bytes, so that writes of that many do not move it (a
  // sink writer ignores it).
  void reserve(size_t n) {
    if (buf_ != nullptr) buf_->reserve(buf_->size() + n);
  }
  size_t limit() const { return limit_; }
  // Bytes this writer still takes before the limit.
  size_t room() const { return limit_ - written_; }

 private:
  std::string* buf_ = nullptr;
  std::function<void(std::string_view)> sink_;
  size_t limit_;
  size_t written_ = 0;
};

// Runs body(i) for every i below n, on any threads, and returns when all have run.
using ParallelFor = std::function<void(size_t n, const std::function<void(size_t)>& body)>;

// While alive, the next template executed on this thread may run a long range at the top of
// its tree in chunks on `run`, each chunk writing its own buffer, the buffers then written in
// order: the output is the same as one pass. Only for templates whose range bodies call
// nothing with side effects (the executor itself refuses bodies that assign variables, call
// templates, break or continue). When a chunk fails, or the joined output would pass the
// writer's limit, the range runs again in one pass, so errors and partial output are those of
// one pass. Templates called from within that execution run as always.
class ParallelRangeScope {
 public:
  explicit ParallelRangeScope(const ParallelFor* run);
  ~ParallelRangeScope();
  ParallelRangeScope(const ParallelRangeScope&) = delete;
  ParallelRangeScope& operator=(const ParallelRangeScope&) = delete;

 private:
  const ParallelFor* saved_;
};

struct TemplateSet;    // shared state of a set (internal.h)
struct TemplateEntry;  // one named template (internal.h)

class Template;
// A new set holding one template of that name, not parsed yet.
Template New(std::string name, Mode mode = Mode::kText);

class Template {
 public:
  // An invalid handle (what Lookup returns for a missing name).
  Template() = default;
  explicit operator bool() const { return entry_ != nullptr; }

  const std::string& Name() const;
  Mode mode() const;

  // A new template of this name in the same set, with this template's
  // delimiters. It is entered into the name table at once (without a tree).
  // When the set already has the name, that template is returned, so that
  // parsing into it meets the redefinition rules below.
  Template New(std::string name) const;

  // Parses text as the body of this template; every {{define}} and {{block}}
  // in it defines (or redefines) a template of the set. A definition whose
  // body is only white space and comments never replaces an existing one; a
  // non-empty definition of a name that already has a non-empty tree fails
  // with "template: redefinition of template \"name\"" (unless
  // allowRedefinition is set). On any error the set is left unchanged.
  base::Status Parse(std::string_view text) const;

  // Adds (or replaces, by the same rules as Parse) the template `name` with
  // the given tree and returns it.
  base::Result<Template> AddParseTree(std::string_view name,
                                      std::shared_ptr<const Tree> tree) const;

  // The template of that name in this set; an invalid handle when there is none.
  Template Lookup(std::string_view name) const;
  // Whether Lookup finds a template of that name. This and ExecuteTemplate remember on each
  // thread what a name stands for while the set stays unchanged.
  bool Has(std::string_view name) const;
  // Changes whenever the set changes; no two sets, nor two states of one set, share a value.
  uint64_t version() const;
  // Every template of the set, in name order.
  std::vector<Template> Templates() const;
  // "; defined templates are: \"a\", \"b\"" (names in order), or "" when none has a tree.
  std::string DefinedTemplates() const;

  // A copy of the whole set: templates (sharing their immutable trees),
  // function map, options. Escaped state is not copied; the copy recomputes it.
  // Returns the copy's template of this name.
  Template Clone() const;

  // Adds the functions to the set's function map (later entries win).
  const Template& Funcs(const FuncMap& funcs) const;
  // Delimiters for subsequent Parse calls of this template; empty means default.
  const Template& Delims(std::string left, std::string right) const;
  // "missingkey=default" / "missingkey=invalid" (print "<no value>"),
  // "missingkey=zero" (the map's zero value), "missingkey=error" (fail).
  base::Status Option(std::string_view opt) const;
  // Whether a non-empty definition may replace a non-empty one (off by default).
  const Template& allowRedefinition(bool allow) const;

  // Whether the template has a parse tree (it is parsed, or was added with one).
  bool hasTree() const;
  // The parsed (unescaped) tree; null when there is none.
  std::shared_ptr<const Tree> tree() const;
  // Whether the template has no tree or only white space and comments.
  bool isEmpty() const;

  // Executes this template with `data` as dot.
  base::Status Execute(Writer& w, const value::Value& data) const;
  base::Status Execute(std::string& out, const value::Value& data) const;
  // Executes the named template of the set.
  base::Status ExecuteTemplate(Writer& w, std::string_view name, const value::Value& data) const;
  base::Status ExecuteTemplate(std::string& out, std::string_view name,
                               const value::Value& data) const;

  bool operator==(const Template& o) const { return entry_ == o.entry_; }

 private:
  Template(std::shared_ptr<TemplateSet> set, std::shared_ptr<TemplateEntry> entry)
      : set_(std::move(set)), entry_(std::move(entry)) {}
  friend struct TemplateSet;
  friend Template New(std::string name, Mode mode);
  std::shared_ptr<TemplateSet> set_;
  std::shared_ptr<TemplateEntry> entry_;
};

// ---- Printing ----------------------------------------------------------------------------

// Appends a value as the print functions show it (the %v form; a value with a
// String or Error method prints through it).
void appendValue(std::string& out, const value::Value& v);
// print, println and printf are gofmt::Sprint, Sprintln and Sprintf.

// The escaping built-ins of the language (also what `js` and `urlquery` do; `html` is
// htmlent::Escape).
std::string jsEscapeString(std::string_view s);
std::string urlQueryEscape(std::string_view s);

// Function values for function maps are made with value::makeFunc.

// What a function whose result is trusted HTML appends to the output in place of making that
// value: it gets the arguments the function value would get, and appends the text of the value
// the function would return (failing exactly when the function fails; what it appended before
// failing is cut back).
using WritingForm =
    std::function<base::Status(std::span<const value::Value> args, std::string& out)>;
// Gives the function value `fn` a writing form. An action that prints fn's result as it stands
// (in HTML mode: nothing after the call but the HTML text escaper, which prints trusted HTML
// unchanged) then runs the form into the output's buffer; anywhere else the function value is
// called. Sets made after this see it; a function map entry holding another value of the same
// name calls that value as always.
void setWritingForm(const value::Value& fn, WritingForm form);

// ---- The HTML escaper's hook -------------------------------------------------------------

// What the escaper sees of a set while it escapes one template. Calls happen
// with the set's escape lock held; escaped trees installed through the
// session take effect only when escapeTemplate returns success.
class EscapeSession {
 public:
  virtual ~EscapeSession() = default;
  // The parsed (unescaped) tree of a template of the set; null when the name
  // is missing or has no tree.
  virtual std::shared_ptr<const Tree> tree(std::string_view name) const = 0;
  // The escaped tree of a template escaped earlier (in this session or
  // before); null when there is none yet.
  virtual std::shared_ptr<const Tree> escapedTree(std::string_view name) const = 0;
  // Installs the escaped tree for `name`: a template of the set, or a derived
  // name (a copy of a template escaped for another start context, which only
  // {{template}} calls of escaped trees reach).
  virtual void setEscapedTree(std::string_view name, std::shared_ptr<const Tree> tree) = 0;
  // The set's function map (user functions and the escaper's own), for the
  // escaper's checks of pipelines.
  virtual const FuncMap& funcs() const = 0;
};

// Provided by the HTML escaper: computes the escaped tree of template `name`
// and of every template it reaches, installing them through the session.
base::Status escapeTemplate(EscapeSession& session, std::string_view name);
// Provided by the HTML escaper: adds its functions ("_html_template_...") to
// the function map of every HTML-mode set.
void addEscaperFuncs(FuncMap& funcs);

}  // namespace vorn::gotmpl
