// Internals shared by the set (template.cpp), the executor (exec.cpp) and
// the built-in functions (funcs.cpp). Not part of the module's surface.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "template/context.h"
#include "template/template.h"

namespace vorn::gotmpl {

enum class MissingKey { kInvalid, kZero, kError };

// A value no set (nor function table) has had before: a set's version after each change.
uint64_t nextSetVersion();

// A string escaper that appends what it makes to `out`: what printing an action whose pipeline
// ends in escapers runs instead of calling their function values.
using EscapeOnto = void (*)(std::string_view s, ContentType t, std::string& out);
// The escaper behind one of the string escapers' function values (addEscaperFuncs); null for
// any other function.
EscapeOnto ontoEscaperOf(const value::Func* fn);
// Appends what the escaper's function value returns for these arguments.
void escapeArgsOnto(EscapeOnto esc, std::span<const value::Value> args, std::string& out);

// What value::indirect gives for v, without copying v when it is neither a box nor a reference
// (a read through it then touches no reference count of its own); a value that had to be made
// is kept in `held`.
const value::Value& indirectInPlace(const value::Value& v, std::optional<value::Value>& held,
                                    bool* isNil = nullptr);

// The writing form given to a function value; null when it has none.
const WritingForm* writingFormOf(const value::Func* fn);

// A set's function map with a hashed index over it and the built-ins, so a
// call finds its function without walking the map.
struct FuncTable {
  struct Resolved {
    const value::Func* fn = nullptr;
    bool builtin = false;
    EscapeOnto onto = nullptr;           // when fn is a string escaper
    const WritingForm* write = nullptr;  // when fn has a writing form (setWritingForm)
  };
  explicit FuncTable(FuncMap m);
  const Resolved* find(std::string_view name) const {
    auto it = index.find(name);
    return it == index.end() ? nullptr : &it->second;
  }
  // The name as the index holds it and what it resolves to; null when missing.
  const std::pair<const std::string_view, Resolved>* findEntry(std::string_view name) const {
    auto it = index.find(name);
    return it == index.end() ? nullptr : &*it;
  }
  FuncMap map;  // the user's functions (and the escaper's)
  std::unordered_map<std::string_view, Resolved> index;
  // No two tables share it (so a thread can remember what it found in this one).
  const uint64_t id = nextSetVersion();
};

// One named template. Every mutable field is guarded by the set's mutex.
struct TemplateEntry {
  explicit TemplateEntry(std::string n) : name(std::move(n)) {}
  const std::string name;
  std::shared_ptr<const Tree> tree;
  std::shared_ptr<const Tree> escaped;  // HTML mode: the escaped tree, once computed
  std::optional<base::Error> escapeErr;
  std::string leftDelim, rightDelim;
};

struct TemplateSet : std::enable_shared_from_this<TemplateSet> {
  explicit TemplateSet(Mode m) : mode(m) {}
  const Mode mode;
  mutable std::shared_mutex mu;
  // Changes with every change to the set (made while `mu` is held exclusively), so what a
  // thread worked out from the set holds while the version stays the same.
  std::atomic<uint64_t> version{nextSetVersion()};
  void changed() { version.store(nextSetVersion(), std::memory_order_release); }
  std::map<std::string, std::shared_ptr<TemplateEntry>, std::less<>> entries;
  // Escaped copies made for other start contexts; reached only from escaped trees.
  std::map<std::string, std::shared_ptr<const Tree>, std::less<>> derived;
  // Replaced as a whole by Funcs, so an execution can hold a snapshot without a lock.
  std::shared_ptr<const FuncTable> funcs = std::make_shared<FuncTable>(FuncMap{});
  MissingKey missingKey = MissingKey::kInvalid;
  bool allowRedefinition = false;
  // Serialises escaping passes.
  std::mutex escapeMu;

  // The tree an execution of `entry` runs: the parsed tree in text mode, the
  // escaped tree in HTML mode (escaping first when needed).
  base::Result<std::shared_ptr<const Tree>> treeToRun(const std::shared_ptr<TemplateEntry>& entry);
  // The tree a {{template "name"}} call runs; null when there is none.
  base::Result<std::shared_ptr<const Tree>> calledTree(std::string_view name);
  std::shared_ptr<const FuncTable> funcSnapshot() const {
    std::shared_lock lock(mu);
    return funcs;
  }
};

// Built-in functions: whether a name is one, and calling one.
bool isBuiltinName(std::string_view name);

// Executes `tree` (of template `name`) with dot = data into w, with the set's functions and
// missing-key option as they are now.
base::Status executeTree(TemplateSet& set, const std::string& name,
                         std::shared_ptr<const Tree> tree, Writer& w, const value::Value& data);
// The same with the functions and option given (a snapshot the caller keeps alive).
base::Status executeTree(TemplateSet& set, const std::string& name, const Tree& tree,
                         const FuncTable& funcs, MissingKey missingKey, Writer& w,
                         const value::Value& data);

}  // namespace vorn::gotmpl
