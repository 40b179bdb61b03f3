// The template store: loading layout directories, Ace and Amber layouts,
// error collection and the package-level execution of candidate lists.
#include "tpl/tpl.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "ace/ace.h"
#include "amber/amber.h"
#include "base/text_hash.h"
#include "helpers/path.h"
#include "notelog/notelog.h"
#include "osfile/osfile.h"
#include "slashpath/slashpath.h"
#include "tpl/builtins.h"
#include "tpl/funcmap.h"
#include "vornfs/vornfs.h"

namespace vorn::tpl {

using value::Value;

namespace {

// ---- Process-wide state ---------------------------------------------------------------------

std::mutex& globalsMu() {
  static std::mutex mu;
  return mu;
}
// The current store (`tmpl`) and the set of the most recently created store (`localTemplates`).
std::shared_ptr<Template>& currentStore() {
  static std::shared_ptr<Template> t;
  return t;
}
gotmpl::Template& localTemplates() {
  static gotmpl::Template t;
  return t;
}
// Counts the stores made, so that a thread can tell its copy of localTemplates is current.
std::atomic<uint64_t> localGeneration{0};
gotmpl::Template localSet() {
  std::lock_guard lock(globalsMu());
  return localTemplates();
}

// ---- Nested executions ----------------------------------------------------------------------

// A partial runs a new execution inside the current one, so a partial that
// includes itself would nest without end. Nesting is bounded by count and by
// the stack used since the outermost execution on this thread; each engine
// execution has its own stack budget on top of that.
constexpr int kMaxNesting = 100;
constexpr uintptr_t kNestingStackBudget = uintptr_t{4} << 20;

thread_local int nestingDepth = 0;
thread_local uintptr_t nestingBase = 0;
// Sets this thread ran from before a newer store was made, kept until its outermost execution
// ends: the executions still running on this thread use them.
thread_local std::vector<gotmpl::Template> retiredSets;

// This thread's copy of localTemplates, taken again once a newer store is made: executions
// on every thread then share no reference count and no lock.
const gotmpl::Template& localSetOfThread() {
  thread_local gotmpl::Template set;
  thread_local uint64_t generation = UINT64_MAX;
  const uint64_t now = localGeneration.load(std::memory_order_acquire);
  if (now != generation) {
    if (nestingDepth > 0) retiredSets.push_back(set);
    set = localSet();
    generation = now;
  }
  return set;
}

class NestingGuard {
 public:
  NestingGuard() {
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (nestingDepth == 0) nestingBase = here;
    const uintptr_t used = nestingBase > here ? nestingBase - here : here - nestingBase;
    ok_ = nestingDepth < kMaxNesting && used < kNestingStackBudget;
    ++nestingDepth;
  }
  ~NestingGuard() {
    if (--nestingDepth == 0) retiredSets.clear();
  }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = true;
};

base::Error nestingError(std::string_view name) {
  return base::Error("template: " + std::string(name) +
                         ": exceeded maximum template nesting depth (" +
                         std::to_string(kMaxNesting) + " nested executions)",
                     gotmpl::kExecError);
}

// ---- Paths and files ------------------------------------------------------------------------

std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view dirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The real path of p, or "" when it cannot be resolved.
std::string realPath(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return {};
  return buf;
}

bool within(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

// Reads a file that an Ace include or an Amber extends/import names, only
// when it lies inside root (after resolving links).
base::Result<std::string> readConfined(const std::string& root, const std::string& path) {
  const std::string realRoot = realPath(root);
  const std::string real = realPath(path);
  if (realRoot.empty() || real.empty()) {
    return base::Error("open " + path + ": no such file or directory", base::kNotExist);
  }
  if (!within(real, realRoot)) {
    return base::Error(path + ": outside the layout directory " + root, base::kPermission);
  }
  return osfile::ReadFile(real);
}

// An Ace include name as written ("partials/header"), resolved under root
// with ".ace" added when it has no extension.
base::Result<std::string> readAceInclude(const std::string& root, std::string_view name) {
  if (name.empty() || name.front() == '/') {
    return base::Error(
        "include " + std::string(name) + ": must be relative to the layout directory",
        base::kPermission);
  }
  std::string path = slashpath::Join(root, name);
  if (helpers::ExtPath(path).empty()) path += ".ace";
  return readConfined(root, path);
}

// ---- Walking a directory --------------------------------------------------------------------

enum class Visit { kContinue, kStop };

// Depth first, the root first, the entries of a directory in byte order;
// links are reported, never followed. Entries that cannot be examined and
// directories that cannot be listed are skipped.
template <typename Fn>
Visit walkEntry(const std::string& path, const struct stat& st, Fn& fn) {
  if (fn(path, st) == Visit::kStop) return Visit::kStop;
  if (!S_ISDIR(st.st_mode)) return Visit::kContinue;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Visit::kContinue;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string child = slashpath::Join(path, name);
    struct stat cst {};
    if (::lstat(child.c_str(), &cst) != 0) continue;
    if (walkEntry(child, cst, fn) == Visit::kStop) return Visit::kStop;
  }
  return Visit::kContinue;
}

template <typename Fn>
void walk(const std::string& root, Fn fn) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return;
  walkEntry(root, st, fn);
}

// Logs what a symbolic-link entry of a layout directory points at; links are never loaded.
void reportLink(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) {
    notelog::ERROR.Printf("Cannot read symbolic link '%s', error was: %s", path,
                          "lstat " + path + ": " + std::strerror(errno));
    return;
  }
  const std::string resolved = buf;
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) {
    notelog::ERROR.Printf("Cannot stat '%s', error was: %s", resolved,
                          "stat " + resolved + ": " + std::strerror(errno));
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    notelog::ERROR.Printf("Symbolic links for directories not supported, skipping '%s'", path);
  }
}

// A layout file that cannot be read is skipped; the walk goes on with the next one.
void reportUnreadable(const std::string& path, const base::Error& err) {
  notelog::ERROR.Printf("Cannot read template file '%s', error was: %s", path, err.message());
}

bool exists(const std::string& path) {
  auto r = helpers::Exists(path, *vornfs::OsFs());
  return r.ok() && *r;
}

}  // namespace

// ---- The store --------------------------------------------------------------------------------

bool isDotFile(std::string_view path) { return baseName(path).starts_with('.'); }

GoHTMLTemplate::GoHTMLTemplate() : set_(gotmpl::New("", gotmpl::Mode::kHTML)) {}

std::shared_ptr<GoHTMLTemplate> New() {
  auto store = std::make_shared<GoHTMLTemplate>();
  {
    std::lock_guard lock(globalsMu());
    localTemplates() = store->set();
    localGeneration.fetch_add(1, std::memory_order_release);
  }
  // Amber layouts compile to template text that is parsed into this same
  // set, so they see this function map too: there is no separate table.
  store->set().Funcs(funcMap());
  store->LoadEmbedded();
  return store;
}

std::shared_ptr<Template> InitializeT() {
  std::shared_ptr<Template> store = New();
  std::lock_guard lock(globalsMu());
  currentStore() = store;
  return store;
}

std::shared_ptr<Template> T() {
  {
    std::lock_guard lock(globalsMu());
    if (currentStore()) return currentStore();
  }
  std::shared_ptr<Template> store = New();
  std::lock_guard lock(globalsMu());
  if (!currentStore()) currentStore() = store;
  return currentStore();
}

void GoHTMLTemplate::collect(std::string name, const base::Error& err) {
  std::lock_guard lock(errorsMu_);
  errors_.push_back(templateErr{std::move(name), err});
}

size_t GoHTMLTemplate::errorCount() const {
  std::lock_guard lock(errorsMu_);
  return errors_.size();
}

std::vector<templateErr> GoHTMLTemplate::errors() const {
  std::lock_guard lock(errorsMu_);
  return errors_;
}

base::Status GoHTMLTemplate::AddTemplate(std::string_view name, std::string_view tpl) {
  gotmpl::Template t = set_.New(std::string(name));
  base::Status st = t.Parse(tpl);
  if (!st.ok()) {
    collect(std::string(name), st.error());
    return st;
  }
  return base::OkStatus();
}

base::Status GoHTMLTemplate::AddInternalTemplate(std::string_view prefix, std::string_view name,
                                                 std::string_view tpl) {
  std::string full = "_internal/";
  if (!prefix.empty()) {
    full += prefix;
    full += '/';
  }
  full += name;
  return AddTemplate(full, tpl);
}

base::Status GoHTMLTemplate::AddInternalShortcode(std::string_view name, std::string_view content) {
  return AddInternalTemplate("shortcodes", name, content);
}

std::string GoHTMLTemplate::includeRoot(std::string_view path) const {
  if (!loadRoot_.empty()) return loadRoot_;
  return std::string(dirName(path));
}

base::Status GoHTMLTemplate::AddAceTemplate(std::string_view name, std::string_view basePath,
                                            std::string_view innerPath,
                                            std::string_view baseContent,
                                            std::string_view innerContent) {
  const std::string ext = helpers::ExtPath(innerPath);
  std::string tplName(name.substr(0, name.size() >= ext.size() ? name.size() - ext.size() : 0));
  tplName += ".html";

  std::string base(basePath);
  std::string inner(innerPath);
  std::replace(base.begin(), base.end(), '\\', '/');
  std::replace(inner.begin(), inner.end(), '\\', '/');

  ace::Source source;
  if (!base.empty()) {
    source.base = ace::File{base, std::string(baseContent)};
    source.inner = ace::File{inner, std::string(innerContent)};
  } else {
    source.base = ace::File{inner, std::string(innerContent)};
  }
  ace::Options options;
  // Blocks are named after the layout's own name, relative to its layout directory, as
  // template listings and error messages show them.
  options.owner = std::string(name);
  const std::string root = includeRoot(inner);
  options.readInclude = [root](std::string_view includeName) {
    return readAceInclude(root, includeName);
  };

  auto text = ace::compile(source, options);
  if (!text.ok()) {
    collect(tplName, text.error());
    return text.error();
  }
  gotmpl::Template t = set_.New(tplName);
  base::Status st = t.Parse(*text);
  if (!st.ok()) {
    collect(tplName, st.error());
    return st;
  }
  return base::OkStatus();
}

base::Status GoHTMLTemplate::AddTemplateFile(std::string_view name,
                                             std::string_view baseTemplatePath,
                                             std::string_view path) {
  const std::string file(path);
  const std::string ext = helpers::ExtPath(path);
  if (ext == ".ace") {
    VORN_ASSIGN_OR_RETURN(std::string innerContent, osfile::ReadFile(file));
    std::string baseContent;
    if (!baseTemplatePath.empty()) {
      VORN_ASSIGN_OR_RETURN(baseContent, osfile::ReadFile(std::string(baseTemplatePath)));
    }
    return AddAceTemplate(name, baseTemplatePath, path, baseContent, innerContent);
  }
  if (ext == ".amber") {
    std::string tplName(name.substr(0, name.size() - ext.size()));
    tplName += ".html";
    amber::Options options;
    const std::string root = includeRoot(path);
    options.readFile = [root](std::string_view p) { return readConfined(root, std::string(p)); };
    amber::Compiler compiler(options);
    // Amber failures name the file in their text; they are collected like
    // every other template error so that PrintErrors reports them.
    if (base::Status st = compiler.parseFile(path); !st.ok()) {
      collect(tplName, st.error());
      return st;
    }
    gotmpl::Template t = set_.New(tplName);
    auto text = compiler.compile();
    if (!text.ok()) {
      collect(tplName, text.error());
      return text.error();
    }
    base::Status st = t.Parse(*text);
    if (!st.ok()) {
      collect(tplName, st.error());
      return st;
    }
    return base::OkStatus();
  }
  VORN_ASSIGN_OR_RETURN(std::string text, osfile::ReadFile(file));
  return AddTemplate(name, text);
}

std::string GoHTMLTemplate::GenerateTemplateNameFrom(std::string_view base, std::string_view path) {
  namespace fs = std::filesystem;
  const fs::path b = fs::path(std::string(base)).lexically_normal();
  const fs::path p = fs::path(std::string(path)).lexically_normal();
  std::string rel = p.lexically_relative(b).generic_string();
  if (rel.empty()) return {};
  return rel;
}

void GoHTMLTemplate::LoadTemplates(std::string_view absPath) { loadTemplates(absPath, ""); }

void GoHTMLTemplate::LoadTemplatesWithPrefix(std::string_view absPath, std::string_view prefix) {
  loadTemplates(absPath, prefix);
}

void GoHTMLTemplate::loadTemplates(std::string_view absPathView, std::string_view prefix) {
  const std::string absPath(absPathView);
  std::string_view cleanPrefix = prefix;
  while (cleanPrefix.starts_with('/')) cleanPrefix.remove_prefix(1);
  while (cleanPrefix.ends_with('/')) cleanPrefix.remove_suffix(1);
  loadRoot_ = absPath;
  const std::string themeDir = helpers::GetThemeDir();

  walk(absPath, [&](const std::string& path, const struct stat& st) -> Visit {
    if (S_ISLNK(st.st_mode)) {
      reportLink(path);
      return Visit::kContinue;
    }
    if (S_ISDIR(st.st_mode)) return Visit::kContinue;
    // Pipes, sockets and devices are no layouts; reading one could block the build.
    if (!S_ISREG(st.st_mode)) return Visit::kContinue;
    if (isDotFile(path) || path.ends_with('~') || path.ends_with("baseof.ace"))
      return Visit::kContinue;

    std::string name = GenerateTemplateNameFrom(absPath, path);
    if (!prefix.empty()) name = std::string(cleanPrefix) + "/" + name;

    std::string baseTemplate;
    const std::string_view dir = dirName(path);
    if (helpers::ExtPath(path) == ".ace" && !dir.ends_with("partials")) {
      auto inner = helpers::FileContains(path, aceTemplateInnerMarker, *vornfs::OsFs());
      if (!inner.ok()) {
        reportUnreadable(path, inner.error());
        return Visit::kContinue;
      }
      if (*inner) {
        const std::string named = helpers::Filename(path) + "-baseof.ace";
        const std::string defaults = slashpath::Join(absPath, "_default");
        const std::string themeDefaults =
            slashpath::Join(slashpath::Join(themeDir, "layouts"), "_default");
        for (const std::string& candidate :
             {slashpath::Join(dir, named), slashpath::Join(dir, "baseof.ace"),
              slashpath::Join(defaults, named), slashpath::Join(defaults, "baseof.ace"),
              slashpath::Join(themeDefaults, named),
              slashpath::Join(themeDefaults, "baseof.ace")}) {
          if (exists(candidate)) {
            baseTemplate = candidate;
            break;
          }
        }
      }
    }
    // Parse failures are collected for PrintErrors; a file that could not be read is not, and
    // is reported here so that a missing layout has a cause in the log.
    const size_t collected = errorCount();
    base::Status added = AddTemplateFile(name, baseTemplate, path);
    if (!added.ok() && errorCount() == collected) reportUnreadable(path, added.error());
    return Visit::kContinue;
  });
  loadRoot_.clear();
}

base::Status GoHTMLTemplate::ExecuteTemplate(gotmpl::Writer& w, std::string_view name,
                                             const Value& data) const {
  NestingGuard guard;
  if (!guard.ok()) return nestingError(name);
  return set_.ExecuteTemplate(w, name, data);
}

gotmpl::Template GoHTMLTemplate::Lookup(std::string_view name) const { return set_.Lookup(name); }

gotmpl::Template GoHTMLTemplate::New(std::string name) { return set_.New(std::move(name)); }

void GoHTMLTemplate::PrintErrors() const {
  for (const auto& e : errors()) notelog::ERROR.Print(e.err.message());
}

std::vector<gotmpl::Template> GoHTMLTemplate::Templates() const { return set_.Templates(); }

void GoHTMLTemplate::LoadEmbedded() {
  EmbedShortcodes();
  EmbedTemplates();
}

void GoHTMLTemplate::EmbedShortcodes() { tpl::EmbedShortcodes(*this); }
void GoHTMLTemplate::EmbedTemplates() { tpl::EmbedTemplates(*this); }

// ---- Package operations -----------------------------------------------------------------------

namespace {

// Runs template `name` of the set (one that it has) into buffer, reporting what fails.
void executeFound(const gotmpl::Template& set, std::string_view name, const Value& context,
                  std::string& buffer) {
  NestingGuard guard;
  if (!guard.ok()) {
    notelog::ReportRepeatable(notelog::ERROR,
                              nestingError(name).message() + " in " + std::string(name));
    return;
  }
  gotmpl::Writer w(buffer);
  base::Status st = set.ExecuteTemplate(w, name, context);
  if (!st.ok()) {
    notelog::ReportRepeatable(notelog::ERROR, st.error().message() + " in " + std::string(name));
  }
}

// The first of the layouts that the set has, tried as written and then with ".html"; empty
// when it has none.
std::string foundLayout(const gotmpl::Template& set, std::span<const std::string> layouts) {
  for (const auto& layout : layouts) {
    if (set.Has(layout)) return layout;
    std::string withExtension = layout + ".html";
    if (set.Has(withExtension)) return withExtension;
  }
  return {};
}

void reportNoLayout(std::span<const std::string> layouts) {
  const std::vector<std::string> names(layouts.begin(), layouts.end());
  std::string list = "[";
  for (const auto& n : names) list += (list.size() > 1 ? " " : "") + n;
  list += "]";
  notelog::ReportRepeatable(notelog::ERROR, "Unable to render " + list);
  notelog::ReportRepeatable(
      notelog::ERROR,
      "Expecting to find a template in either the theme/layouts or /layouts in one of the "
      "following relative locations " +
          list);
}

}  // namespace

void ExecuteTemplate(const Value& context, std::string& buffer,
                     std::span<const std::string> layouts) {
  const gotmpl::Template& set = localSetOfThread();
  const std::string found = foundLayout(set, layouts);
  if (found.empty()) {
    reportNoLayout(layouts);
    return;
  }
  executeFound(set, found, context, buffer);
}

Value ExecuteTemplateToHTML(const Value& context, std::span<const std::string> layouts) {
  bufferpool::Borrowed buf;
  ExecuteTemplate(context, *buf, layouts);
  return Value::html(*buf);
}

Value Partial(std::string_view name, std::span<const Value> contextList) {
  bufferpool::Borrowed buf;
  PartialOnto(name, contextList, *buf);
  return Value::html(*buf);
}

void PartialOnto(std::string_view name, std::span<const Value> contextList, std::string& out) {
  if (name.starts_with("partials/")) name.remove_prefix(9);
  static const Value none;
  const Value& data = contextList.empty() ? none : contextList.front();
  // The template each partial name was found as, on this thread, for one version of the set.
  struct Found {
    uint64_t version = 0;
    std::unordered_map<std::string, std::shared_ptr<const std::string>, base::TextHash,
                       std::equal_to<>>
        names;
  };
  thread_local Found found;
  const gotmpl::Template& set = localSetOfThread();
  const uint64_t version = set.version();
  if (found.version != version) {
    found.names.clear();
    found.version = version;
  }
  auto it = found.names.find(name);
  if (it == found.names.end()) {
    const std::string layouts[] = {"partials/" + std::string(name),
                                   "theme/partials/" + std::string(name)};
    std::string layout = foundLayout(set, layouts);
    if (layout.empty()) {
      reportNoLayout(layouts);
      return;
    }
    it = found.names
             .emplace(std::string(name), std::make_shared<const std::string>(std::move(layout)))
             .first;
  }
  // Held: a partial called from this one could find the set changed and let the names go.
  const std::shared_ptr<const std::string> layout = it->second;
  executeFound(set, *layout, data, out);
}

}  // namespace vorn::tpl
