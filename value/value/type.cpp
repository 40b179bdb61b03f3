/*
 * Interns the types of the value model, so that asking twice for the same structure or name gives
 * the same pointer and types can be compared by address. Basic types sit in a fixed table,
 * composites are keyed by their parts, and named types, including records and functions, by their
 * text. One mutex guards lookup and creation in the maps, with a lock-free cache on the element
 * type for common composites. Adding fields and methods takes no lock, so it must finish before
 * concurrent use. The checks at the end decide whether a value of one type fits another.
 */
#include "value/type.h"

#include <cctype>
#include <map>
#include <mutex>
#include <tuple>

#include "value/value.h"

namespace vorn::value {

// The range tests here and in isUnsignedKind depend on the enumerators being declared in order,
// with no foreign kind between the two ends.
bool isSignedKind(Kind k) { return k >= Kind::Int && k <= Kind::Int64; }
bool isUnsignedKind(Kind k) { return k >= Kind::Uint && k <= Kind::Uintptr; }
bool isFloatKind(Kind k) { return k == Kind::Float32 || k == Kind::Float64; }
bool isComplexKind(Kind k) { return k == Kind::Complex64 || k == Kind::Complex128; }

// Int and Uint count as 32 bits, in line with Traits<int32_t>, which maps to int. A complex kind
// counts both of its parts together. Kinds without a numeric width, such as String or List, give
// 0.
int kindBits(Kind k) {
  switch (k) {
    case Kind::Int8:
    case Kind::Uint8:
      return 8;
    case Kind::Int16:
    case Kind::Uint16:
      return 16;
    case Kind::Int:
    case Kind::Uint:
    case Kind::Int32:
    case Kind::Uint32:
    case Kind::Uintptr:
    case Kind::Float32:
      return 32;
    case Kind::Int64:
    case Kind::Uint64:
    case Kind::Float64:
    case Kind::Complex64:
      return 64;
    case Kind::Complex128:
      return 128;
    default:
      return 0;
  }
}

// Several names differ from the enumerators: List is "slice", Record is "struct" and Box is
// "interface". TypeTable::basic uses these texts as display names, so changing one also changes
// messages built from the type name.
const char* kindName(Kind k) {
  switch (k) {
    case Kind::Invalid:
      return "invalid";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return "int";
    case Kind::Int8:
      return "int8";
    case Kind::Int16:
      return "int16";
    case Kind::Int32:
      return "int32";
    case Kind::Int64:
      return "int64";
    case Kind::Uint:
      return "uint";
    case Kind::Uint8:
      return "uint8";
    case Kind::Uint16:
      return "uint16";
    case Kind::Uint32:
      return "uint32";
    case Kind::Uint64:
      return "uint64";
    case Kind::Uintptr:
      return "uintptr";
    case Kind::Float32:
      return "float32";
    case Kind::Float64:
      return "float64";
    case Kind::Complex64:
      return "complex64";
    case Kind::Complex128:
      return "complex128";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::List:
      return "slice";
    case Kind::Map:
      return "map";
    case Kind::Record:
      return "struct";
    case Kind::Reference:
      return "ptr";
    case Kind::Box:
      return "interface";
    case Kind::Queue:
      return "chan";
    case Kind::Func:
      return "func";
  }
  // Reached only when k holds a value outside the listed enumerators.
  return "invalid";
}

// Visibility follows the first letter: "Format" is visible, "sec" is hidden, and an empty name is
// hidden. The cast to unsigned char is needed because isupper is undefined for negative char
// values.
static bool exportedName(const std::string& n) {
  return !n.empty() && std::isupper(static_cast<unsigned char>(n[0]));
}

bool Field::visible() const { return exportedName(name); }
bool Method::visible() const { return exportedName(name); }
// Only the pair of a value and an error counts, which is what a fallible C++ callable gets from
// resultTypes. A single error result does not.
bool Method::returnsError() const { return results.size() == 2 && results[1]->isErrorType(); }

// Any Box type that lists "Error" among its operations qualifies, not just errorType(). The any
// type lists none, so it does not.
bool Type::isErrorType() const {
  if (kind_ != Kind::Box) return false;
  for (const auto& op : ops_) {
    if (op == "Error") return true;
  }
  return false;
}

// Goes through the index entries for the name and returns the first usable one, skipping
// reference-only methods unless the value is addressable. The pointer leads into methods_, so
// don't hold it across a later addMethod.
const Method* Type::findMethod(std::string_view name, bool addressable) const {
  if (methods_.empty()) return nullptr;
  auto [lo, hi] = methodIndex_.equal_range(std::string(name));
  for (auto it = lo; it != hi; ++it) {
    const Method& m = methods_[it->second];
    if (addressable || !m.forRefOnly) return &m;
  }
  return nullptr;
}

// Looks only at fields declared on this type; fields reached through an embedded record are not
// searched here.
const Field* Type::findOwnField(std::string_view name) const {
  if (fields_.empty()) return nullptr;
  auto it = fieldIndex_.find(std::string(name));
  return it == fieldIndex_.end() ? nullptr : &fields_[it->second];
}

namespace {
// Counts field additions over all types together, so a changed count tells a caller that some type
// has grown, not which one.
std::atomic<uint64_t> fieldsAdded{0};
}  // namespace

uint64_t Type::fieldsGeneration() { return fieldsAdded.load(std::memory_order_acquire); }

void Type::addField(Field f) {
  fieldsAdded.fetch_add(1, std::memory_order_acq_rel);
  if (f.embedded) hasEmbedded_ = true;
  // The index must be written before the push: the size is then the new field's position (0 for
  // the first), and the name has not been moved away yet. addMethod relies on the same order.
  fieldIndex_.emplace(f.name, fields_.size());
  fields_.push_back(std::move(f));
}

void Type::addMethod(Method m) {
  methodIndex_.emplace(m.name, methods_.size());
  methods_.push_back(std::move(m));
}

// The table of interned types. Types live for the whole process.
struct TypeTable {
  std::mutex mu;
  // The key is kind, element, map key and length, so [3]int is stored under Array, int, null, 3.
  std::map<std::tuple<Kind, const Type*, const Type*, size_t>, Type*> composite;
  // All kinds share this one name space, so a name can belong to only one type.
  std::map<std::string, Type*> named;

  static TypeTable& get() {
    // Allocated and never deleted, so types stay usable while other static objects are being
    // destroyed at exit.
    static TypeTable* t = new TypeTable();
    return *t;
  }

  static Type* make(Kind k) {
    Type* t = new Type();
    t->kind_ = k;
    return t;
  }

  static Type* basic(Kind k) {
    Type* t = make(k);
    t->display_ = kindName(k);
    return t;
  }

  // The lock covers both the search and the insertion, so two threads asking for the same
  // structure cannot create two types. Display names are built from the parts: a map from string
  // to a list of int reads "map[string][]int".
  const Type* compositeOf(Kind k, const Type* elem, const Type* key, size_t n) {
    std::lock_guard<std::mutex> lk(mu);
    auto id = std::make_tuple(k, elem, key, n);
    auto it = composite.find(id);
    if (it != composite.end()) return it->second;
    Type* t = make(k);
    t->elem_ = elem;
    t->key_ = key;
    t->len_ = n;
    switch (k) {
      case Kind::List:
        t->display_ = "[]" + elem->displayName();
        break;
      case Kind::Array:
        t->display_ = "[" + std::to_string(n) + "]" + elem->displayName();
        break;
      case Kind::Map:
        t->display_ = "map[" + key->displayName() + "]" + elem->displayName();
        break;
      case Kind::Reference:
        t->display_ = "*" + elem->displayName();
        break;
      case Kind::Queue:
        t->display_ = "chan " + elem->displayName();
        break;
      default:
        break;
    }
    composite.emplace(id, t);
    return t;
  }

  // compositeOf through a cache slot of the element type (interned types never change).
  const Type* cached(Kind k, const Type* elem, const Type* key) {
    // Every kind other than List and Reference lands in the map slot, so callers may pass only
    // those two and Map with a string key.
    std::atomic<const Type*>& slot = k == Kind::List        ? elem->listOf_
                                     : k == Kind::Reference ? elem->refTo_
                                                            : elem->mapFromString_;
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished type. Threads that miss together get the same pointer from compositeOf, so
    // storing it twice changes nothing.
    if (const Type* t = slot.load(std::memory_order_acquire)) return t;
    const Type* t = compositeOf(k, elem, key, 0);
    slot.store(t, std::memory_order_release);
    return t;
  }

  // The first request for a name fixes its kind and operations; later calls get that type back and
  // their other arguments are ignored.
  Type* namedOf(const std::string& name, Kind k, std::vector<std::string> ops) {
    std::lock_guard<std::mutex> lk(mu);
    auto it = named.find(name);
    if (it != named.end()) return it->second;
    Type* t = make(k);
    t->name_ = name;
    t->display_ = name;
    t->ops_ = std::move(ops);
    named.emplace(name, t);
    return t;
  }
};

const Type* basicType(Kind k) {
  // Entries are found by the numeric value of Kind, so their order must match the enum: String,
  // the last entry, has to be 17. A new basic kind needs its place here too.
  static const Type* table[] = {
      nullptr,
      TypeTable::basic(Kind::Bool),
      TypeTable::basic(Kind::Int),
      TypeTable::basic(Kind::Int8),
      TypeTable::basic(Kind::Int16),
      TypeTable::basic(Kind::Int32),
      TypeTable::basic(Kind::Int64),
      TypeTable::basic(Kind::Uint),
      TypeTable::basic(Kind::Uint8),
      TypeTable::basic(Kind::Uint16),
      TypeTable::basic(Kind::Uint32),
      TypeTable::basic(Kind::Uint64),
      TypeTable::basic(Kind::Uintptr),
      TypeTable::basic(Kind::Float32),
      TypeTable::basic(Kind::Float64),
      TypeTable::basic(Kind::Complex64),
      TypeTable::basic(Kind::Complex128),
      TypeTable::basic(Kind::String),
  };
  auto i = static_cast<size_t>(k);
  // Kinds past the table, such as List or Record, have no single basic type and give null.
  if (i == 0 || i >= sizeof(table) / sizeof(table[0])) return nullptr;
  return table[i];
}

const Type* boolType() { return basicType(Kind::Bool); }
const Type* intType() { return basicType(Kind::Int); }
const Type* int8Type() { return basicType(Kind::Int8); }
const Type* int16Type() { return basicType(Kind::Int16); }
const Type* int32Type() { return basicType(Kind::Int32); }
const Type* int64Type() { return basicType(Kind::Int64); }
const Type* uintType() { return basicType(Kind::Uint); }
const Type* uint8Type() { return basicType(Kind::Uint8); }
const Type* uint16Type() { return basicType(Kind::Uint16); }
const Type* uint32Type() { return basicType(Kind::Uint32); }
const Type* uint64Type() { return basicType(Kind::Uint64); }
const Type* uintptrType() { return basicType(Kind::Uintptr); }
const Type* float32Type() { return basicType(Kind::Float32); }
const Type* float64Type() { return basicType(Kind::Float64); }
const Type* complex128Type() { return basicType(Kind::Complex128); }
const Type* stringType() { return basicType(Kind::String); }

// With no operations to check, implements accepts any type for it.
const Type* anyType() {
  static const Type* t = [] {
    Type* a = TypeTable::get().namedOf("interface {}", Kind::Box, {});
    return a;
  }();
  return t;
}

const Type* errorType() {
  static const Type* t = TypeTable::get().namedOf("error", Kind::Box, {"Error"});
  return t;
}

// Looked up once: these are asked for on every escaped action.
const Type* htmlType() {
  // These text types share the String kind but are distinct from stringType(), and assignable does
  // not let a plain string pass as one of them.
  static const Type* t = namedType("template.HTML", Kind::String);
  return t;
}
const Type* cssType() {
  static const Type* t = namedType("template.CSS", Kind::String);
  return t;
}
const Type* jsType() {
  static const Type* t = namedType("template.JS", Kind::String);
  return t;
}
const Type* urlType() {
  static const Type* t = namedType("template.URL", Kind::String);
  return t;
}
const Type* htmlAttrType() {
  static const Type* t = namedType("template.HTMLAttr", Kind::String);
  return t;
}
const Type* jsStrType() {
  static const Type* t = namedType("template.JSStr", Kind::String);
  return t;
}

const Type* listOf(const Type* elem) {
  if (!elem) return TypeTable::get().compositeOf(Kind::List, elem, nullptr, 0);
  return TypeTable::get().cached(Kind::List, elem, nullptr);
}
// The length is part of the identity, so arrays of 2 and 3 ints are different types.
const Type* arrayOf(const Type* elem, size_t n) {
  return TypeTable::get().compositeOf(Kind::Array, elem, nullptr, n);
}
const Type* mapOf(const Type* key, const Type* elem) {
  // The element type has one map slot, reserved for string keys. Other key types go through the
  // locked table on each call.
  if (!elem || key != stringType()) return TypeTable::get().compositeOf(Kind::Map, elem, key, 0);
  return TypeTable::get().cached(Kind::Map, elem, key);
}
const Type* refTo(const Type* elem) {
  if (!elem) return TypeTable::get().compositeOf(Kind::Reference, elem, nullptr, 0);
  return TypeTable::get().cached(Kind::Reference, elem, nullptr);
}
const Type* queueOf(const Type* elem) {
  return TypeTable::get().compositeOf(Kind::Queue, elem, nullptr, 0);
}

// The operations are method names; implements matches them against what a type offers, with no
// declaration needed on that type.
const Type* abstractType(std::string name, std::vector<std::string> ops) {
  return TypeTable::get().namedOf(name, Kind::Box, std::move(ops));
}

const Type* namedType(std::string name, Kind underlying) {
  return TypeTable::get().namedOf(name, underlying, {});
}

Type* namedListOf(std::string name, const Type* elem) {
  Type* t = TypeTable::get().namedOf(name, Kind::List, {});
  // The element is filled in only while still unset, so a repeated call keeps the first one. This
  // happens after namedOf has released the lock, so make the first call during start-up.
  if (!t->elem_) t->elem_ = elem;
  return t;
}

Type* namedMapOf(std::string name, const Type* key, const Type* elem) {
  Type* t = TypeTable::get().namedOf(name, Kind::Map, {});
  if (!t->elem_) {
    t->elem_ = elem;
    t->key_ = key;
  }
  return t;
}

// Returned as mutable so that members can be added. Two C++ classes declared under one name would
// share a single type.
Type* newRecordType(std::string name) { return TypeTable::get().namedOf(name, Kind::Record, {}); }

// The signature text is the identity. A variadic function taking a string and a list of int,
// returning a string and an error, becomes "func(string, ...int) (string, error)".
const Type* funcType(const std::vector<const Type*>& params, bool variadic,
                     const std::vector<const Type*>& results) {
  std::string d = "func(";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) d += ", ";
    // The last parameter of a variadic function is given as a list type, and its element is what
    // gets printed after the dots.
    if (variadic && i + 1 == params.size() && params[i]->elem()) {
      d += "..." + params[i]->elem()->displayName();
    } else {
      d += params[i]->displayName();
    }
  }
  d += ")";
  if (results.size() == 1) {
    d += " " + results[0]->displayName();
  } else if (results.size() > 1) {
    d += " (";
    for (size_t i = 0; i < results.size(); ++i) {
      if (i) d += ", ";
      d += results[i]->displayName();
    }
    d += ")";
  }
  return TypeTable::get().namedOf(d, Kind::Func, {});
}

// Compares method names only, not their parameters or results.
bool implements(const Type* t, const Type* abstract) {
  if (!abstract || abstract->kind() != Kind::Box) return false;
  for (const auto& op : abstract->ops()) {
    // An abstract type has only operation names to offer, so the two name lists are compared
    // instead of looking for methods.
    if (t->kind() == Kind::Box) {
      bool has = false;
      for (const auto& o : t->ops()) has = has || o == op;
      if (!has) return false;
      continue;
    }
    const Type* base = t;
    bool viaRef = false;
    // Methods are registered on the record, so a reference is searched through its element, with
    // reference-only methods allowed. If Error is such a method on T, then *T implements error but
    // T does not.
    if (t->kind() == Kind::Reference) {
      base = t->elem();
      viaRef = true;
    }
    const Method* m = base->findMethod(op, viaRef);
    // Falls back to methods added to the reference type itself.
    if (!m) m = t->findMethod(op, viaRef);
    if (!m) return false;
  }
  return true;
}

bool assignable(const Type* from, const Type* to) {
  if (from == to) return true;
  if (!from || !to) return false;
  if (to->kind() == Kind::Box) return implements(from, to);
  // An unnamed composite value fits a named type of the same structure, and the reverse.
  if ((!from->named() || !to->named()) && from->kind() == to->kind()) {
    switch (from->kind()) {
      case Kind::List:
      case Kind::Array:
      case Kind::Reference:
      case Kind::Queue:
        // Elements must be the identical type; there is no conversion inside a container. The
        // length matters only for arrays, since the other kinds are interned with 0.
        return from->elem() == to->elem() && from->arrayLen() == to->arrayLen();
      case Kind::Map:
        return from->elem() == to->elem() && from->key() == to->key();
      default:
        // Scalars, records and functions fit only their own type, which the identity test at the
        // top has already accepted.
        return false;
    }
  }
  // Two different named types end here even when their structure is the same.
  return false;
}

}  // namespace vorn::value
