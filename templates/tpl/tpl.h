// The template store: every named template a site build can execute — the
// site's layouts, the theme's layouts (under "theme/"), the built-in
// templates and shortcodes (under "_internal/"), Ace and Amber layouts
// compiled into the same set, and the per-page templates the site model adds
// while rendering.
//
//   auto store = tpl::InitializeT();            // fresh store, now current
//   store->LoadTemplates(siteLayoutDir);
//   store->LoadTemplatesWithPrefix(themeDir + "/layouts", "theme");
//   store->PrintErrors();
//   tpl::ExecuteTemplate(page, buf, {"post/single.html", "_default/single.html"});
//
// Names are slash-separated paths relative to the loaded directory with their
// extension ("_default/single.html", "theme/partials/header.html"); Ace and
// Amber files are stored under their name with ".html" in place of ".ace" or
// ".amber". The package-level lookups also try a name followed by ".html".
//
// Threads: build and fill a store on one thread; afterwards any number of
// threads may look templates up and execute them while others add templates
// (New then Parse, or AddTemplate): the template set serialises additions and
// lets lookups and executions run alongside.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bufferpool/bufferpool.h"
#include "template/template.h"
#include "value/value.h"

namespace vorn::tpl {

// Bytes that mark an Ace file as an inner template that needs a base.
inline constexpr std::string_view aceTemplateInnerMarker = "= content";

// The store as the rest of the system sees it.
class Template {
 public:
  virtual ~Template() = default;

  // Compiles an Ace base and inner file into one template named `name` with
  // the inner file's extension replaced by ".html". With an empty basePath
  // the inner file stands alone. Failures are collected and returned.
  virtual base::Status AddAceTemplate(std::string_view name, std::string_view basePath,
                                      std::string_view innerPath, std::string_view baseContent,
                                      std::string_view innerContent) = 0;
  // AddInternalTemplate with the prefix "shortcodes".
  virtual base::Status AddInternalShortcode(std::string_view name, std::string_view content) = 0;
  // Adds a built-in as "_internal/" + prefix + "/" + name ("_internal/" + name without prefix).
  virtual base::Status AddInternalTemplate(std::string_view prefix, std::string_view name,
                                           std::string_view tpl) = 0;
  // Parses the text into a new template `name`; a parse error is collected and returned.
  virtual base::Status AddTemplate(std::string_view name, std::string_view tpl) = 0;
  // Executes the named template; output written before a failure stays written.
  virtual base::Status ExecuteTemplate(gotmpl::Writer& w, std::string_view name,
                                       const value::Value& data) const = 0;
  // Loads a layout directory (see LoadTemplatesWithPrefix) without a prefix.
  virtual void LoadTemplates(std::string_view absPath) = 0;
  // Loads every layout file under absPath, each named by its relative path
  // behind the prefix (leading and trailing "/" of the prefix dropped). A
  // missing or unreadable directory loads nothing and logs nothing; a file
  // that cannot be read is logged at ERROR with its path and skipped.
  virtual void LoadTemplatesWithPrefix(std::string_view absPath, std::string_view prefix) = 0;
  // The template of exactly that name; an invalid handle when there is none.
  virtual gotmpl::Template Lookup(std::string_view name) const = 0;
  // A new empty template of that name in the set, for the caller to parse into.
  virtual gotmpl::Template New(std::string name) = 0;
  // Logs every collected error at ERROR, one line each, in the order collected.
  virtual void PrintErrors() const = 0;
  // Every template of the set (the root template, named "", included).
  virtual std::vector<gotmpl::Template> Templates() const = 0;
};

// One collected failure.
struct templateErr {
  std::string name;
  base::Error err;
};

// The store over an HTML-mode template set of the engine.
class GoHTMLTemplate final : public Template {
 public:
  GoHTMLTemplate();

  base::Status AddAceTemplate(std::string_view name, std::string_view basePath,
                              std::string_view innerPath, std::string_view baseContent,
                              std::string_view innerContent) override;
  base::Status AddInternalShortcode(std::string_view name, std::string_view content) override;
  base::Status AddInternalTemplate(std::string_view prefix, std::string_view name,
                                   std::string_view tpl) override;
  base::Status AddTemplate(std::string_view name, std::string_view tpl) override;
  base::Status ExecuteTemplate(gotmpl::Writer& w, std::string_view name,
                               const value::Value& data) const override;
  void LoadTemplates(std::string_view absPath) override;
  void LoadTemplatesWithPrefix(std::string_view absPath, std::string_view prefix) override;
  gotmpl::Template Lookup(std::string_view name) const override;
  gotmpl::Template New(std::string name) override;
  void PrintErrors() const override;
  std::vector<gotmpl::Template> Templates() const override;

  // Registers the built-in shortcodes, then the built-in templates.
  void LoadEmbedded();
  // The two halves of LoadEmbedded: "_internal/shortcodes/<name>" for ref,
  // relref, highlight, test, figure, speakerdeck, youtube, vimeo, gist and
  // tweet (".html" each), then the nine templates (see tpl/builtins.h).
  void EmbedShortcodes();
  void EmbedTemplates();
  // Adds one layout file by its extension: ".ace" (with its base, when
  // baseTemplatePath is set), ".amber", anything else as template text.
  base::Status AddTemplateFile(std::string_view name, std::string_view baseTemplatePath,
                               std::string_view path);
  // path relative to base with "/" separators ("" when none can be formed).
  static std::string GenerateTemplateNameFrom(std::string_view base, std::string_view path);

  // The collected failures, in order.
  std::vector<templateErr> errors() const;
  // The template set itself.
  const gotmpl::Template& set() const { return set_; }

 private:
  void loadTemplates(std::string_view absPath, std::string_view prefix);
  void collect(std::string name, const base::Error& err);
  size_t errorCount() const;
  // The directory Ace includes and Amber extends/imports may reach.
  std::string includeRoot(std::string_view path) const;

  gotmpl::Template set_;
  mutable std::mutex errorsMu_;
  std::vector<templateErr> errors_;
  std::string loadRoot_;  // the directory being loaded, while loading
};

// Whether the path's base name begins with ".".
bool isDotFile(std::string_view path);

// A new store: function map installed, built-ins registered. Its set becomes
// the one the package operations below use.
std::shared_ptr<GoHTMLTemplate> New();
// Always a new store (New), made the current one.
std::shared_ptr<Template> InitializeT();
// The current store, made with New on first use.
std::shared_ptr<Template> T();

// Executes the first of `layouts` that the most recently created store holds
// (each name as given, then with ".html") into the buffer. Failures are
// logged at ERROR: an execution error as "<error> in <name>", no candidate as
// "Unable to render [..]" and the line that says where templates are looked for.
void ExecuteTemplate(const value::Value& context, std::string& buffer,
                     std::span<const std::string> layouts);
// The same into a pooled buffer; the output (possibly partial, possibly
// empty) as trusted HTML.
value::Value ExecuteTemplateToHTML(const value::Value& context,
                                   std::span<const std::string> layouts);
// The `partial` function: "partials/" + name, then "theme/partials/" + name
// (a leading "partials/" of name is dropped first), with the first value of
// contextList (or none) as data; trusted HTML.
value::Value Partial(std::string_view name, std::span<const value::Value> contextList);
// The same, appending the partial's output to `out` (what Partial would return as HTML).
void PartialOnto(std::string_view name, std::span<const value::Value> contextList,
                 std::string& out);

}  // namespace vorn::tpl
