// Template sets: the name table, parsing into the set, the function map, and
// the HTML mode's escaped-tree cache.
#include "template/template.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "base/text_hash.h"
#include "template/funcs.h"
#include "template/internal.h"
#include "template/quote.h"

namespace vorn::gotmpl {

namespace {

base::Error execError(std::string msg) { return base::Error(std::move(msg), kExecError); }

// What the escaper sees of a set; installs take effect on commit.
class SetEscapeSession final : public EscapeSession {
 public:
  // Keeps a reference to the set, which must outlive the session, and shares ownership of the
  // function table, so a later Funcs call does not alter what this session sees.
  SetEscapeSession(TemplateSet& set, std::shared_ptr<const FuncTable> funcs)
      : set_(set), funcs_(std::move(funcs)) {}

  // Gives the source tree, not the escaped one. It takes the set's lock itself, as escapedTree
  // does, so the escaper must run without that lock held.
  std::shared_ptr<const Tree> tree(std::string_view name) const override {
    std::shared_lock lock(set_.mu);
    auto it = set_.entries.find(name);
    return it == set_.entries.end() ? nullptr : it->second->tree;
  }

  std::shared_ptr<const Tree> escapedTree(std::string_view name) const override {
    // Trees made earlier in this session come first, so the escaper sees its own uncommitted work
    // before what the set has stored.
    auto p = pending_.find(name);
    if (p != pending_.end()) {
      return p->second;
    }
    std::shared_lock lock(set_.mu);
    auto it = set_.entries.find(name);
    if (it != set_.entries.end()) {
      return it->second->escaped;
    }
    // Names without an entry of their own may still have a tree that an earlier commit put in the
    // derived table.
    auto d = set_.derived.find(name);
    return d == set_.derived.end() ? nullptr : d->second;
  }

  void setEscapedTree(std::string_view name, std::shared_ptr<const Tree> tree) override {
    pending_[std::string(name)] = std::move(tree);
  }

  const FuncMap& funcs() const override { return funcs_->map; }

  // Looks only at this session's work. treeToRun uses it when the source was replaced meanwhile
  // and nothing may be committed.
  std::shared_ptr<const Tree> pendingTree(std::string_view name) const {
    auto p = pending_.find(name);
    return p == pending_.end() ? nullptr : p->second;
  }

  // Installs the escaped trees; the caller holds the set's lock exclusively.
  void commitLocked() {
    // A name with an entry gets its tree cached there and loses any stored error; a name that only
    // the escaper made goes to the derived table, where calledTree finds it.
    for (auto& [name, tree] : pending_) {
      auto it = set_.entries.find(name);
      if (it != set_.entries.end()) {
        it->second->escaped = tree;
        it->second->escapeErr.reset();
      } else {
        set_.derived[name] = tree;
      }
    }
  }

 private:
  TemplateSet& set_;
  std::shared_ptr<const FuncTable> funcs_;
  std::map<std::string, std::shared_ptr<const Tree>, std::less<>> pending_;
};

// What a name of a set runs: its entry (null when the set has no such name) and, when it has
// a tree to run, that tree with the functions and option of the set at the time.
struct PreparedRun {
  // Owning pointers keep the entry, tree and functions alive for a run even if the set is changed
  // while it executes.
  std::shared_ptr<TemplateEntry> entry;
  std::shared_ptr<const Tree> tree;
  std::shared_ptr<const FuncTable> funcs;
  MissingKey missingKey = MissingKey::kInvalid;
};

// The names one thread ran from one set, while the set stays at `version`. A thread keeps
// its own copies, so running a layout for every page shares nothing with the other threads
// (no lock, no reference count) until the set changes.
struct SetMemo {
  const TemplateSet* set = nullptr;
  uint64_t version = 0;
  std::unordered_map<std::string, std::shared_ptr<const PreparedRun>, base::TextHash,
                     std::equal_to<>>
      runs;
};

// Caps how many sets one thread remembers, and with that how many old trees its memos can keep
// alive.
constexpr size_t kMemoSets = 8;
thread_local std::vector<SetMemo> setMemos;

// Finds or makes this thread's memo for the set. The reference holds only until the next call,
// since adding or erasing a memo can move the vector's elements.
SetMemo& memoOf(const TemplateSet& set, uint64_t version) {
  for (SetMemo& m : setMemos) {
    if (m.set != &set) continue;
    // Any change of version drops all remembered names of the set, not just the one that changed.
    if (m.version != version) {
      m.runs.clear();
      m.version = version;
    }
    return m;
  }
  // The memo added longest ago goes first, however recently it was used. With eight sets
  // remembered, a ninth pushes out the first.
  if (setMemos.size() >= kMemoSets) setMemos.erase(setMemos.begin());
  setMemos.push_back(SetMemo{&set, version, {}});
  return setMemos.back();
}

// The run of `name`, worked out once per thread and version of the set. A name whose tree
// cannot be run (none yet, or an escaping error) is worked out again each time, through the
// handle's own path, so its message stays that path's.
std::shared_ptr<const PreparedRun> preparedRun(TemplateSet& set, std::string_view name) {
  const uint64_t version = set.version.load(std::memory_order_acquire);
  {
    // The memo reference is confined to this block; after the slow path below, memoOf is called
    // again rather than reusing it.
    SetMemo& m = memoOf(set, version);
    if (auto it = m.runs.find(name); it != m.runs.end()) return it->second;
  }
  auto run = std::make_shared<PreparedRun>();
  {
    // The entry, functions and option are read under one lock so that they belong together. The
    // lock must be released before treeToRun, which takes it again.
    std::shared_lock lock(set.mu);
    if (auto it = set.entries.find(name); it != set.entries.end()) run->entry = it->second;
    run->funcs = set.funcs;
    run->missingKey = set.missingKey;
  }
  if (run->entry) {
    auto tree = set.treeToRun(run->entry);
    // An error or a null tree leaves run->tree empty, which sends ExecuteTemplate to
    // Template::Execute for the message.
    if (tree.ok() && *tree) run->tree = std::move(tree).value();
  }
  // Missing names are remembered too, so asking again for an unknown name needs no lock until the
  // version changes.
  if (!run->entry || run->tree) {
    // Tagged with the version read before the look-up: a change since then makes the next
    // look-up work it out again.
    memoOf(set, version).runs.emplace(std::string(name), run);
  }
  return run;
}

}  // namespace

// Numbers start at 1, leaving 0 to Template::version() for an invalid handle. The counter is
// shared by the whole process, and relaxed order is enough because the atomic addition alone makes
// each number distinct.
uint64_t nextSetVersion() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

// Process-wide table from a function's address to its writing form; mu guards both containers.
struct WritingForms {
  std::mutex mu;
  // The function values are held so that no other function takes their address, and every
  // form given stays, since tables made earlier point at it.
  std::map<const value::Func*, std::pair<value::Value, const WritingForm*>> forms;
  std::vector<std::unique_ptr<const WritingForm>> given;
};

WritingForms& writingForms() {
  // Allocated once and never destroyed, so lookups still work while other static objects are being
  // torn down at exit.
  static WritingForms* forms = new WritingForms;
  return *forms;
}

}  // namespace

// A value that holds no function is ignored. A FuncTable looks forms up when it is built, so a
// form set afterwards is seen only by tables built later.
void setWritingForm(const value::Value& fn, WritingForm form) {
  const value::Func* f = fn.funcData();
  if (f == nullptr) return;
  WritingForms& all = writingForms();
  std::lock_guard lock(all.mu);
  all.given.push_back(std::make_unique<const WritingForm>(std::move(form)));
  // Setting a form again redirects later lookups to the new one, while the old one stays in the
  // list for tables that already point at it.
  all.forms[f] = {fn, all.given.back().get()};
}

// The pointer stays valid after the lock is released, because forms are never removed or moved:
// each is allocated on its own and the list holds only the pointers.
const WritingForm* writingFormOf(const value::Func* fn) {
  if (fn == nullptr) return nullptr;
  WritingForms& all = writingForms();
  std::lock_guard lock(all.mu);
  auto it = all.forms.find(fn);
  return it == all.forms.end() ? nullptr : it->second.second;
}

// Builds the name index in two passes. The index keeps bare function pointers, and the map member
// holds the values behind the caller's functions.
FuncTable::FuncTable(FuncMap m) : map(std::move(m)) {
  for (const auto& [name, fn] : builtins()) {
    index[name] = Resolved{fn.funcData(), true};
  }
  // Running second lets a caller's function replace a built-in of the same name, and the entry
  // then no longer carries the built-in flag.
  for (const auto& [name, fn] : map) {
    index[name] =
        Resolved{fn.funcData(), false, ontoEscaperOf(fn.funcData()), writingFormOf(fn.funcData())};
  }
}

// ---- Escaping and the trees executions run ----------------------------------------------

base::Result<std::shared_ptr<const Tree>> TemplateSet::treeToRun(
    const std::shared_ptr<TemplateEntry>& entry) {
  {
    // The common case needs only a shared lock: text mode returns the source tree, which may be
    // null, and HTML mode returns a cached tree or a cached error.
    std::shared_lock lock(mu);
    if (mode == Mode::kText) {
      return entry->tree;
    }
    if (entry->escaped) {
      return entry->escaped;
    }
    if (entry->escapeErr) {
      return *entry->escapeErr;
    }
  }
  // Lets one thread at a time escape for this set. It is taken before mu, and that order has to be
  // kept, since mu is taken and released several times while it is held.
  std::lock_guard escapeLock(escapeMu);
  std::shared_ptr<const FuncTable> funcSnapshot;
  std::shared_ptr<const Tree> source;
  {
    // Looked at again because another thread may have finished escaping this entry while this one
    // waited.
    std::shared_lock lock(mu);
    if (entry->escaped) {
      return entry->escaped;
    }
    if (entry->escapeErr) {
      return *entry->escapeErr;
    }
    // This error is not stored, so the template becomes runnable as soon as a definition is
    // parsed.
    if (!entry->tree) {
      return execError("template: " + quoteGo(entry->name) + " is an incomplete or empty template");
    }
    // The snapshot pins the functions and source tree; the source pointer is later compared to
    // detect a redefinition.
    funcSnapshot = funcs;
    source = entry->tree;
  }
  // Escaping runs with mu released, since the session's look-ups take it. Other threads may
  // therefore read or redefine templates meanwhile.
  SetEscapeSession session(*this, funcSnapshot);
  base::Status st = escapeTemplate(session, entry->name);
  std::unique_lock lock(mu);
  changed();
  if (entry->tree != source) {
    // Redefined while it was being escaped: run what was escaped this once,
    // cache nothing; the next execution escapes the new tree.
    if (!st.ok()) {
      return st.error();
    }
    auto escaped = session.pendingTree(entry->name);
    // Without a pending tree the escaper made no change to this template, so the source it worked
    // from is run.
    return escaped ? escaped : source;
  }
  if (!st.ok()) {
    // The error is kept and returned at once on later runs, until Parse or AddParseTree replaces
    // the tree. Trees pending in the session are dropped with it.
    entry->escapeErr = st.error();
    return st.error();
  }
  session.commitLocked();
  if (!entry->escaped) {
    // The escaper left this tree as it is.
    entry->escaped = entry->tree;
  }
  return entry->escaped;
}

// Resolves a template called by name. A missing name or one without a tree gives a successful
// result holding null, so callers must check the pointer as well as the status.
base::Result<std::shared_ptr<const Tree>> TemplateSet::calledTree(std::string_view name) {
  std::shared_ptr<TemplateEntry> entry;
  {
    std::shared_lock lock(mu);
    if (mode == Mode::kHTML) {
      // In HTML mode a derived tree is looked for before the entries, and it is already escaped,
      // so it is returned directly.
      auto d = derived.find(name);
      if (d != derived.end()) {
        return d->second;
      }
    }
    auto it = entries.find(name);
    if (it == entries.end()) {
      return std::shared_ptr<const Tree>();
    }
    if (mode == Mode::kText) {
      if (!it->second->tree) {
        return std::shared_ptr<const Tree>();
      }
      return it->second->tree;
    }
    entry = it->second;
    if (!entry->tree) {
      return std::shared_ptr<const Tree>();
    }
  }
  // Called after the block has released mu, which treeToRun locks again. A template that has not
  // been escaped yet is escaped here.
  return treeToRun(entry);
}

// ---- Template handles -------------------------------------------------------------------

Template New(std::string name, Mode mode) {
  auto set = std::make_shared<TemplateSet>(mode);
  // HTML sets start with the escaper's functions in their table; Funcs merges into that table, so
  // they remain unless a name is overridden.
  if (mode == Mode::kHTML) {
    FuncMap funcs;
    addEscaperFuncs(funcs);
    set->funcs = std::make_shared<FuncTable>(std::move(funcs));
  }
  // The entry is made from a copy of the name because the name itself is moved into the table
  // next. It has no tree until something is parsed.
  auto entry = std::make_shared<TemplateEntry>(name);
  set->entries.emplace(std::move(name), entry);
  return Template(std::move(set), std::move(entry));
}

const std::string& Template::Name() const {
  // An invalid handle needs a lasting object to return a reference to.
  static const std::string empty;
  return entry_ ? entry_->name : empty;
}

Mode Template::mode() const { return set_ ? set_->mode : Mode::kText; }

// Returns a handle in the same set and registers the name at once, so Lookup finds it before it
// has a tree.
Template Template::New(std::string name) const {
  if (!set_) {
    return Template();
  }
  std::unique_lock lock(set_->mu);
  set_->changed();
  auto it = set_->entries.find(name);
  std::shared_ptr<TemplateEntry> e;
  if (it != set_->entries.end()) {
    // The name keeps its template (and its definition, if it has one); a
    // second definition through this handle meets the redefinition rules.
    e = it->second;
  } else {
    e = std::make_shared<TemplateEntry>(name);
    set_->entries.emplace(std::move(name), e);
  }
  // The delimiters of this handle's template are copied even onto an entry that already existed,
  // replacing the ones it had.
  e->leftDelim = entry_->leftDelim;
  e->rightDelim = entry_->rightDelim;
  return Template(set_, std::move(e));
}

namespace {

// Whether `tree` may be stored under an entry that currently holds `old`,
// and whether it replaces it. Returns an error for a refused redefinition.
base::Result<bool> associate(const std::string& name, const std::shared_ptr<const Tree>& old,
                             const Tree& tree, bool allowRedefinition) {
  // With nothing stored yet, any tree is accepted, even an empty one.
  if (!old) {
    return true;
  }
  bool newEmpty = isEmptyTree(tree.root.get());
  if (newEmpty) {
    return false;  // an empty definition never replaces an existing one
  }
  // An empty old definition can be filled in freely; only replacing real content needs permission.
  if (!isEmptyTree(old->root.get()) && !allowRedefinition) {
    return base::Error("template: redefinition of template " + quoteGo(name), kParseError);
  }
  return true;
}

}  // namespace

// Parses without holding the lock, then applies all definitions in the text or none of them. A
// parse error or one refused redefinition leaves every tree as it was.
base::Status Template::Parse(std::string_view text) const {
  if (!set_) {
    return base::Error("template: Parse of an invalid template", kParseError);
  }
  std::shared_ptr<const FuncTable> funcs;
  ParseOptions opts;
  {
    // Functions and delimiters are copied out under the lock, so changes made by other threads
    // during parsing do not affect this text.
    std::shared_lock lock(set_->mu);
    funcs = set_->funcs;
    opts.leftDelim = entry_->leftDelim;
    opts.rightDelim = entry_->rightDelim;
  }
  // Capturing funcs by reference is enough because the callback is used only while parse runs, and
  // the local pointer keeps the table alive.
  opts.isFunction = [&funcs](std::string_view n) { return funcs->find(n) != nullptr; };
  auto trees = parse(entry_->name, text, opts);
  if (!trees.ok()) {
    return trees.error();
  }
  std::unique_lock lock(set_->mu);
  set_->changed();
  // Check every association before changing anything.
  std::vector<std::pair<std::shared_ptr<TemplateEntry>, std::shared_ptr<const Tree>>> changes;
  for (auto& [name, tree] : *trees) {
    std::shared_ptr<TemplateEntry> e;
    // The handle's own name goes to its own entry, so the handle sees the new tree.
    if (name == entry_->name) {
      e = entry_;
    } else if (auto it = set_->entries.find(name); it != set_->entries.end()) {
      e = it->second;
    }
    std::shared_ptr<const Tree> old = e ? e->tree : nullptr;
    auto ok = associate(name, old, *tree, set_->allowRedefinition);
    if (!ok.ok()) {
      return ok.error();
    }
    if (!*ok) {
      // An empty definition that would overwrite an existing one is skipped without an error.
      continue;
    }
    if (!e) {
      // A new entry stays out of the set's table until every check has passed; a later refusal
      // simply discards it.
      e = std::make_shared<TemplateEntry>(name);
      e->leftDelim = entry_->leftDelim;
      e->rightDelim = entry_->rightDelim;
    }
    changes.emplace_back(std::move(e), std::shared_ptr<const Tree>(std::move(tree)));
  }
  for (auto& [e, tree] : changes) {
    e->tree = std::move(tree);
    // The cached tree and error belong to the old source, so both are cleared and the next HTML
    // run escapes the new one.
    e->escaped.reset();
    e->escapeErr.reset();
    set_->entries[e->name] = e;
  }
  return base::OkStatus();
}

// Stores a ready-made tree under the same redefinition rules as Parse. The returned handle is
// valid even when an empty tree was passed over in favour of the existing definition.
base::Result<Template> Template::AddParseTree(std::string_view name,
                                              std::shared_ptr<const Tree> tree) const {
  if (!set_) {
    return base::Error("template: AddParseTree on an invalid template", kParseError);
  }
  if (!tree) {
    return base::Error("template: nil parse tree for " + quoteGo(name), kParseError);
  }
  std::unique_lock lock(set_->mu);
  set_->changed();
  std::shared_ptr<TemplateEntry> e;
  if (name == entry_->name) {
    e = entry_;
  } else if (auto it = set_->entries.find(name); it != set_->entries.end()) {
    e = it->second;
  } else {
    e = std::make_shared<TemplateEntry>(std::string(name));
    e->leftDelim = entry_->leftDelim;
    e->rightDelim = entry_->rightDelim;
  }
  auto ok = associate(e->name, e->tree, *tree, set_->allowRedefinition);
  if (!ok.ok()) {
    return ok.error();
  }
  if (*ok) {
    e->tree = std::move(tree);
    e->escaped.reset();
    e->escapeErr.reset();
  }
  // Registers a newly made entry; for one already in the table this stores the same pointer again.
  set_->entries[e->name] = e;
  return Template(set_, e);
}

// Finds names that have no definition yet as well, so a valid handle does not mean there is
// something to run; hasTree tells that.
Template Template::Lookup(std::string_view name) const {
  if (!set_) {
    return Template();
  }
  std::shared_lock lock(set_->mu);
  auto it = set_->entries.find(name);
  if (it == set_->entries.end()) {
    return Template();
  }
  return Template(set_, it->second);
}

// Includes entries without a tree, but not the derived templates, which are kept in a separate
// table.
std::vector<Template> Template::Templates() const {
  std::vector<Template> out;
  if (!set_) {
    return out;
  }
  std::shared_lock lock(set_->mu);
  out.reserve(set_->entries.size());
  for (const auto& [name, e] : set_->entries) {
    out.push_back(Template(set_, e));
  }
  return out;
}

std::string Template::DefinedTemplates() const {
  if (!set_) {
    return "";
  }
  std::shared_lock lock(set_->mu);
  std::string out;
  for (const auto& [name, e] : set_->entries) {
    if (!e->tree) {
      continue;
    }
    // The first name brings the heading and later ones a comma, so two templates give: ; defined
    // templates are: "a", "b". With no defined template the result is empty.
    out += out.empty() ? "; defined templates are: " : ", ";
    out += quoteGo(name);
  }
  return out;
}

// The copy gets its own entries, so parsing into one set does not touch the other. Trees are
// shared, which works because they are const.
Template Template::Clone() const {
  if (!set_) {
    return Template();
  }
  auto copy = std::make_shared<TemplateSet>(set_->mode);
  std::shared_ptr<TemplateEntry> mine;
  {
    std::shared_lock lock(set_->mu);
    copy->funcs = set_->funcs;
    copy->missingKey = set_->missingKey;
    copy->allowRedefinition = set_->allowRedefinition;
    for (const auto& [name, e] : set_->entries) {
      auto c = std::make_shared<TemplateEntry>(name);
      // Escaped trees and errors are not carried over, so an HTML copy escapes its templates again
      // on first use.
      c->tree = e->tree;
      c->leftDelim = e->leftDelim;
      c->rightDelim = e->rightDelim;
      copy->entries.emplace(name, c);
      // Comparing entry pointers finds the copy that matches this handle.
      if (e == entry_) {
        mine = c;
      }
    }
  }
  return Template(std::move(copy), std::move(mine));
}

const Template& Template::Funcs(const FuncMap& funcs) const {
  if (!set_) {
    return *this;
  }
  std::unique_lock lock(set_->mu);
  set_->changed();
  // A new table is built instead of changing the current one, because parses and runs in progress
  // may still hold it. Functions passed in replace those of the same name.
  FuncMap merged = set_->funcs->map;
  for (const auto& [name, fn] : funcs) {
    merged[name] = fn;
  }
  set_->funcs = std::make_shared<FuncTable>(std::move(merged));
  return *this;
}

const Template& Template::Delims(std::string left, std::string right) const {
  if (!set_) {
    return *this;
  }
  std::unique_lock lock(set_->mu);
  set_->changed();
  // Only this template's delimiters change, and only for later Parse calls; trees already parsed
  // are not affected.
  entry_->leftDelim = std::move(left);
  entry_->rightDelim = std::move(right);
  return *this;
}

// Accepts one setting, such as missingkey=zero, and checks the prefix before the handle, so an
// unknown option is reported as such even on an invalid template.
base::Status Template::Option(std::string_view opt) const {
  constexpr std::string_view prefix = "missingkey=";
  if (!opt.starts_with(prefix)) {
    return base::Error("unrecognized option: " + std::string(opt));
  }
  if (!set_) {
    return base::Error("template: Option on an invalid template");
  }
  std::string_view v = opt.substr(prefix.size());
  MissingKey mk;
  // Both words select the same behaviour.
  if (v == "invalid" || v == "default") {
    mk = MissingKey::kInvalid;
  } else if (v == "zero") {
    mk = MissingKey::kZero;
  } else if (v == "error") {
    mk = MissingKey::kError;
  } else {
    return base::Error("unrecognized option: " + std::string(opt));
  }
  std::unique_lock lock(set_->mu);
  set_->changed();
  set_->missingKey = mk;
  return base::OkStatus();
}

const Template& Template::allowRedefinition(bool allow) const {
  if (!set_) {
    return *this;
  }
  std::unique_lock lock(set_->mu);
  set_->changed();
  // Applies to the whole set, for Parse and AddParseTree calls from then on.
  set_->allowRedefinition = allow;
  return *this;
}

bool Template::hasTree() const { return tree() != nullptr; }

// Returns the source tree in HTML mode too, not the escaped one. The caller's pointer keeps it
// alive through a later redefinition.
std::shared_ptr<const Tree> Template::tree() const {
  if (!set_) {
    return nullptr;
  }
  std::shared_lock lock(set_->mu);
  return entry_->tree;
}

// True both for a template never defined and for one whose definition isEmptyTree counts as empty.
bool Template::isEmpty() const {
  auto t = tree();
  return !t || isEmptyTree(t->root.get());
}

base::Status Template::Execute(Writer& w, const value::Value& data) const {
  if (!entry_) {
    return execError("template: execution of an invalid template");
  }
  // In HTML mode the first run may do the escaping here, and an escaping error is returned before
  // execution starts.
  auto tree = set_->treeToRun(entry_);
  if (!tree.ok()) {
    return tree.error();
  }
  if (!*tree) {
    if (set_->mode == Mode::kHTML) {
      return execError("template: " + quoteGo(entry_->name) +
                       " is an incomplete or empty template");
    }
    return execError("template: " + entry_->name + ": " + quoteGo(entry_->name) +
                     " is an incomplete or empty template");
  }
  return executeTree(*set_, entry_->name, std::move(tree).value(), w, data);
}

base::Status Template::Execute(std::string& out, const value::Value& data) const {
  Writer w(out);
  return Execute(w, data);
}

base::Status Template::ExecuteTemplate(Writer& w, std::string_view name,
                                       const value::Value& data) const {
  if (!set_) {
    return execError("template: execution of an invalid template");
  }
  // Held by its own pointer for the whole run, since a nested execution on this thread could clear
  // or evict the memo that also holds it.
  const std::shared_ptr<const PreparedRun> run = preparedRun(*set_, name);
  if (!run->entry) {
    if (mode() == Mode::kHTML) {
      return execError("html/template: " + quoteGo(name) + " is undefined");
    }
    return execError("template: no template " + quoteGo(name) + " associated with template " +
                     quoteGo(Name()));
  }
  if (!run->tree) {
    // The name exists but has no runnable tree, so the ordinary path is taken to produce its
    // error, or to run it if it has been defined since.
    return Template(set_, run->entry).Execute(w, data);
  }
  // The remembered functions and option are passed along with the tree, so this run needs no lock
  // on the set to fetch them.
  return executeTree(*set_, run->entry->name, *run->tree, *run->funcs, run->missingKey, w, data);
}

uint64_t Template::version() const {
  return set_ ? set_->version.load(std::memory_order_acquire) : 0;
}

bool Template::Has(std::string_view name) const {
  // True for a name that is registered but not defined. In HTML mode the look-up also prepares the
  // template, so asking can trigger its escaping.
  return set_ && preparedRun(*set_, name)->entry != nullptr;
}

base::Status Template::ExecuteTemplate(std::string& out, std::string_view name,
                                       const value::Value& data) const {
  Writer w(out);
  return ExecuteTemplate(w, name, data);
}

}  // namespace vorn::gotmpl
