#include "value/value.h"

#include <cmath>
#include <deque>
#include <set>
#include <tuple>
#include <unordered_map>

namespace vorn::value {

// Every container, map entry and template operand holds values: keep them small.
static_assert(sizeof(Value) <= 48, "a value takes at most six words");

namespace {

// The stored forms behind obj_.
struct QueueData {
  std::shared_ptr<void> q;
  std::function<size_t()> len;
};

struct Cell {
  Value v;
  ~Cell();
};

// The containers waiting to be freed by the outermost destructor running on this thread.
thread_local std::vector<std::shared_ptr<void>>* tFreeing = nullptr;

// Detaches what each value holds, and when no destructor further up is already freeing, frees the
// detached containers one by one (their own destructors add their children to the same list).
// Most containers hold no container at all, so the list is made only when one turns up.
template <typename Each>
void freeFlat(Each&& forEach) {
  if (tFreeing != nullptr) {
    forEach([](Value& v) { Value::detachNested(v, *tFreeing); });
    return;
  }
  std::vector<std::shared_ptr<void>> local;
  // A handful of nested containers (a page's lists of tags) are freed without the list.
  constexpr size_t kFew = 8;
  std::shared_ptr<void> few[kFew];
  size_t nFew = 0;
  forEach([&](Value& v) {
    if (nFew < kFew) {
      if (auto p = Value::detachNested(v)) few[nFew++] = std::move(p);
    } else {
      Value::detachNested(v, local);
    }
  });
  tFreeing = &local;
  for (size_t i = 0; i < nFew; ++i) few[i].reset();
  while (!local.empty()) {
    std::shared_ptr<void> p = std::move(local.back());
    local.pop_back();
    p.reset();
  }
  tFreeing = nullptr;
}

Cell::~Cell() {
  freeFlat([this](auto&& detach) { detach(v); });
}

int familyRank(Kind k) {
  if (k == Kind::Bool) return 0;
  if (isSignedKind(k)) return 1;
  if (isUnsignedKind(k)) return 2;
  if (isFloatKind(k)) return 3;
  if (k == Kind::String) return 4;
  return 5;
}

int64_t truncSigned(Kind k, int64_t i) {
  switch (k) {
    case Kind::Int8:
      return static_cast<int8_t>(i);
    case Kind::Int16:
      return static_cast<int16_t>(i);
    case Kind::Int:
    case Kind::Int32:
      return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(i)));
    default:
      return i;
  }
}

uint64_t truncUnsigned(Kind k, uint64_t u) {
  switch (k) {
    case Kind::Uint8:
      return static_cast<uint8_t>(u);
    case Kind::Uint16:
      return static_cast<uint16_t>(u);
    case Kind::Uint:
    case Kind::Uint32:
    case Kind::Uintptr:
      return static_cast<uint32_t>(u);
    default:
      return u;
  }
}

}  // namespace

std::shared_ptr<void> Value::detachNested(Value& v) {
  if (!v.type_ || !v.obj_) return nullptr;
  switch (v.type_->kind()) {
    case Kind::List:
    case Kind::Array:
    case Kind::Map:
    case Kind::Reference:
      return std::move(v.obj_);
    default:
      return nullptr;
  }
}

void Value::detachNested(Value& v, std::vector<std::shared_ptr<void>>& out) {
  if (auto p = detachNested(v)) out.push_back(std::move(p));
}

ListData::~ListData() {
  freeFlat([this](auto&& detach) {
    for (Value& v : items) detach(v);
  });
}

MapData::~MapData() {
  freeFlat([this](auto&& detach) {
    for (auto& [k, v] : entries) detach(v);
  });
}

// ---- Key ordering -------------------------------------------------------------------------

namespace {

// A fixed order of types, so that keys of equal value but different types (int 1 and int64 1, a
// string and trusted HTML with the same bytes) stay apart and print in the same order every run.
bool typeLess(const Type* a, const Type* b) {
  if (a == b) return false;
  if (a == nullptr || b == nullptr) return a == nullptr;
  if (a->kind() != b->kind()) return a->kind() < b->kind();
  if (a->displayName() != b->displayName()) return a->displayName() < b->displayName();
  return a < b;
}

}  // namespace

// Keys order by family, then by value, then by type. NaN keys come first among floats and never
// equal one another: each carries its own tag (see Value::set), so a NaN lookup finds nothing and
// every NaN stored is an entry of its own.
namespace {

// The value a key compares by: the key itself unless it is a box. Comparing in place saves a copy
// (a reference count taken and dropped, on keys that many threads share) per step of a search.
const Value& openKey(const Value& k, Value& opened) {
  if (!k.isBox()) return k;
  opened = k.unbox();
  return opened;
}

}  // namespace

bool KeyLess::operator()(const Value& a, const Value& b) const {
  Value openedA, openedB;
  const Value& x = openKey(a, openedA);
  const Value& y = openKey(b, openedB);
  Kind kx = x.kind(), ky = y.kind();
  int rx = familyRank(kx), ry = familyRank(ky);
  if (rx != ry) return rx < ry;
  switch (rx) {
    case 0:
      if (x.boolValue() != y.boolValue()) return !x.boolValue();
      break;
    case 1:
      if (x.intValue() != y.intValue()) return x.intValue() < y.intValue();
      break;
    case 2:
      if (x.uintValue() != y.uintValue()) return x.uintValue() < y.uintValue();
      break;
    case 3: {
      bool xn = std::isnan(x.floatValue()), yn = std::isnan(y.floatValue());
      if (xn != yn) return xn;
      if (xn) {
        if (x.type() != y.type()) return typeLess(x.type(), y.type());
        return std::less<const void*>()(x.identity(), y.identity());
      }
      if (x.floatValue() != y.floatValue()) return x.floatValue() < y.floatValue();
      break;
    }
    case 4: {
      int c = x.str().compare(y.str());
      if (c != 0) return c < 0;
      break;
    }
    default:
      if (x.type() != y.type()) return typeLess(x.type(), y.type());
      return std::less<const void*>()(x.identity(), y.identity());
  }
  return typeLess(x.type(), y.type());
}

// A text key is a plain string.
bool KeyLess::operator()(const Value& a, std::string_view b) const {
  Value opened;
  const Value& x = openKey(a, opened);
  if (x.kind() != Kind::String) return familyRank(x.kind()) < 4;
  int c = x.str().compare(b);
  if (c != 0) return c < 0;
  return typeLess(x.type(), stringType());
}

bool KeyLess::operator()(std::string_view a, const Value& b) const {
  Value opened;
  const Value& y = openKey(b, opened);
  if (y.kind() != Kind::String) return 4 < familyRank(y.kind());
  int c = a.compare(y.str());
  if (c != 0) return c < 0;
  return typeLess(stringType(), y.type());
}

// ---- Making values ------------------------------------------------------------------------

Value Value::boolean(bool b) {
  Value v;
  v.type_ = boolType();
  Scalar s;
  s.b = b;
  v.setScalar(s);
  return v;
}

Value Value::integer(int32_t i) { return signedOf(intType(), i); }
Value Value::int64(int64_t i) { return signedOf(int64Type(), i); }
Value Value::uint64(uint64_t u) { return unsignedOf(uint64Type(), u); }
Value Value::float64(double f) { return floatOf(float64Type(), f); }
Value Value::string(std::string s) { return stringOf(stringType(), std::move(s)); }

Value Value::signedOf(const Type* t, int64_t i) {
  Value v;
  v.type_ = t;
  Scalar s;
  s.i = truncSigned(t->kind(), i);
  v.setScalar(s);
  return v;
}

Value Value::unsignedOf(const Type* t, uint64_t u) {
  Value v;
  v.type_ = t;
  Scalar s;
  s.u = truncUnsigned(t->kind(), u);
  v.setScalar(s);
  return v;
}

Value Value::floatOf(const Type* t, double f) {
  Value v;
  v.type_ = t;
  Scalar s;
  s.f = t->kind() == Kind::Float32 ? static_cast<double>(static_cast<float>(f)) : f;
  v.setScalar(s);
  return v;
}

Value Value::stringOf(const Type* t, std::string s) {
  Value v;
  v.type_ = t;
  if (s.size() <= kShortText) {
    std::memcpy(v.tail_, s.data(), s.size());
    v.shortLen_ = static_cast<uint8_t>(s.size());
  } else {
    v.obj_ = std::make_shared<std::string>(std::move(s));
  }
  return v;
}

Value Value::sharedText(const Type* t, const std::string& text,
                        const std::shared_ptr<void>& owner) {
  if (text.size() <= kShortText || !ownsObject(owner)) return stringOf(t, text);
  Value v;
  v.type_ = t;
  v.obj_ = std::shared_ptr<void>(owner, const_cast<std::string*>(&text));
  return v;
}

Value Value::list(const Type* listType, std::vector<Value> items) {
  Value v;
  v.type_ = listType;
  auto d = std::make_shared<ListData>();
  d->items = std::move(items);
  for (auto& it : d->items) it = it.unbox();
  v.obj_ = std::move(d);
  return v;
}

Value Value::stringList(const std::vector<std::string>& items) {
  std::vector<Value> vs;
  vs.reserve(items.size());
  for (const auto& s : items) vs.push_back(Value::string(s));
  return list(listOf(stringType()), std::move(vs));
}

Value Value::nullList(const Type* listType) {
  Value v;
  v.type_ = listType;
  return v;
}

Value Value::map(const Type* mapType, MapEntries entries) {
  Value v;
  v.type_ = mapType;
  auto d = std::make_shared<MapData>();
  d->entries = std::move(entries);
  v.obj_ = std::move(d);
  return v;
}

Value Value::nullMap(const Type* mapType) {
  Value v;
  v.type_ = mapType;
  return v;
}

Value Value::box(const Type* abstract, const Value& v) {
  Value b = v.unbox();
  b.box_ = abstract;
  b.addressable_ = false;
  return b;
}

Value Value::reference(const Type* refType, std::shared_ptr<void> target) {
  Value v;
  v.type_ = refType;
  v.obj_ = std::move(target);
  return v;
}

Value Value::referenceToValue(const Value& target) {
  auto c = std::make_shared<Cell>();
  c->v = target.unbox();
  Value v;
  v.type_ = refTo(c->v.type() ? c->v.type() : anyType());
  v.obj_ = std::move(c);
  return v;
}

Value Value::record(const Type* recordType, std::shared_ptr<void> obj) {
  Value v;
  v.type_ = recordType;
  v.obj_ = std::move(obj);
  return v;
}

Value Value::func(const Type* ft, std::shared_ptr<Func> fn) {
  Value v;
  v.type_ = ft;
  v.obj_ = std::move(fn);
  return v;
}

Value Value::queue(const Type* queueType, std::shared_ptr<void> q, std::function<size_t()> len) {
  Value v;
  v.type_ = queueType;
  auto d = std::make_shared<QueueData>();
  d->q = std::move(q);
  d->len = std::move(len);
  v.obj_ = std::move(d);
  return v;
}

Value Value::retyped(const Type* t, const Value& src) {
  Value v = src.unbox();
  v.type_ = t;
  return v;
}

// ---- Kind and type ------------------------------------------------------------------------

Value Value::unbox() const {
  if (!box_) return *this;
  Value v = *this;
  v.box_ = nullptr;
  return v;
}

std::string Value::typeName() const {
  const Type* t = type();
  return t ? t->displayName() : "<nil>";
}

bool Value::isNull() const {
  if (box_) return type_ == nullptr;
  if (!type_) return false;
  switch (type_->kind()) {
    case Kind::List:
    case Kind::Map:
    case Kind::Reference:
    case Kind::Func:
    case Kind::Queue:
      return obj_ == nullptr;
    default:
      return false;
  }
}

// ---- Readings -----------------------------------------------------------------------------

std::string_view Value::str() const {
  if (!type_ || type_->kind() != Kind::String) return {};
  if (obj_) return *static_cast<const std::string*>(obj_.get());
  return std::string_view(reinterpret_cast<const char*>(tail_), shortLen_);
}

size_t Value::len() const {
  if (!type_) return 0;
  switch (type_->kind()) {
    case Kind::String:
      return str().size();
    case Kind::List:
    case Kind::Array:
      return obj_ ? static_cast<const ListData*>(obj_.get())->items.size() : 0;
    case Kind::Map:
      return obj_ ? static_cast<const MapData*>(obj_.get())->entries.size() : 0;
    case Kind::Queue:
      return obj_ ? static_cast<const QueueData*>(obj_.get())->len() : 0;
    default:
      return 0;
  }
}

const std::vector<Value>* Value::items() const {
  if (!type_ || !obj_) return nullptr;
  Kind k = type_->kind();
  if (k != Kind::List && k != Kind::Array) return nullptr;
  return &static_cast<const ListData*>(obj_.get())->items;
}

std::vector<Value>* Value::mutableItems() { return const_cast<std::vector<Value>*>(items()); }

void Value::append(const Value& v) {
  if (auto* it = mutableItems()) it->push_back(v.unbox());
}

Value Value::index(size_t i) const {
  if (!type_) return {};
  if (type_->kind() == Kind::String) {
    auto s = str();
    if (i >= s.size()) return {};
    return unsignedOf(uint8Type(), static_cast<unsigned char>(s[i]));
  }
  const auto* it = items();
  if (!it || i >= it->size()) return {};
  const Value& e = (*it)[i];
  const Type* et = type_->elem();
  if (et && et->kind() == Kind::Box) return box(et, e);
  return e.withAddressable(true);
}

Value Value::slice(size_t i, size_t j) const {
  if (!type_) return {};
  if (type_->kind() == Kind::String) {
    auto s = str();
    if (i > j || j > s.size()) return {};
    return stringOf(type_, std::string(s.substr(i, j - i)));
  }
  const auto* it = items();
  if (!it) {
    if (i == 0 && j == 0 && type_->kind() == Kind::List) return *this;
    return {};
  }
  if (i > j || j > it->size()) return {};
  const Type* lt = type_->kind() == Kind::Array ? listOf(type_->elem()) : type_;
  return list(lt, std::vector<Value>(it->begin() + static_cast<long>(i),
                                     it->begin() + static_cast<long>(j)));
}

const MapEntries* Value::entries() const {
  if (!type_ || !obj_ || type_->kind() != Kind::Map) return nullptr;
  return &static_cast<const MapData*>(obj_.get())->entries;
}

MapEntries* Value::mutableEntries() { return const_cast<MapEntries*>(entries()); }

Value Value::asElement(const Value& stored) const {
  const Type* et = type_ ? type_->elem() : nullptr;
  if (et && et->kind() == Kind::Box) return box(et, stored);
  return stored;
}

Value Value::lookup(std::string_view key) const {
  const auto* e = entries();
  if (!e) return {};
  auto it = e->find(key);
  if (it == e->end()) return {};
  return asElement(it->second);
}

Value Value::lookup(const Value& key) const {
  const auto* e = entries();
  if (!e) return {};
  Value k = key.unbox();
  if (k.isFloat() && std::isnan(k.floatValue())) return {};  // NaN equals no key
  auto it = e->find(k);
  if (it == e->end()) return {};
  return asElement(it->second);
}

bool Value::keyFits(const Type* keyType) const {
  if (!type_ || type_->kind() != Kind::Map || !keyType) return false;
  return assignable(keyType, type_->key());
}

void Value::set(const Value& key, const Value& v) {
  auto* e = mutableEntries();
  if (!e) return;
  Value k = key.unbox();
  if (k.isFloat() && std::isnan(k.floatValue())) {
    // Every NaN stored is a new entry: the tag gives it an identity of its own.
    k.obj_ = std::make_shared<char>();
    e->emplace(std::move(k), v.unbox());
    return;
  }
  (*e)[std::move(k)] = v.unbox();
}

Value Value::deref() const {
  if (!type_ || type_->kind() != Kind::Reference || !obj_) return {};
  const Type* et = type_->elem();
  if (et->kind() == Kind::Record) {
    Value v;
    v.type_ = et;
    v.obj_ = obj_;
    v.addressable_ = true;
    return v;
  }
  return static_cast<const Cell*>(obj_.get())->v.withAddressable(true);
}

const Func* Value::funcData() const {
  if (!type_ || type_->kind() != Kind::Func) return nullptr;
  return static_cast<const Func*>(obj_.get());
}

// ---- Members ------------------------------------------------------------------------------

const Method* Value::method(std::string_view name) const {
  const Type* t = type();
  if (!t) return nullptr;
  if (box_) {
    // A box offers exactly the operations its abstract type declares.
    bool declared = false;
    for (const auto& op : box_->ops()) declared = declared || op == name;
    if (!declared || !type_) return nullptr;
    return unbox().method(name);
  }
  if (t->kind() == Kind::Reference) {
    const Method* m = t->elem()->findMethod(name, true);
    return m ? m : t->findMethod(name, true);
  }
  return t->findMethod(name, addressable_);
}

base::Result<Value> Value::callMethod(const Method& m, std::span<const Value> args) const {
  Value self = unbox();
  // A reference to a value that is not a record holds a cell: the method wants the value itself.
  if (self.kind() == Kind::Reference && !self.isNull() &&
      self.type()->elem()->kind() != Kind::Record) {
    self = self.deref();
  }
  if (!m.call) return base::Error("method " + m.name + " cannot be called");
  auto r = m.call(self, args);
  if (!r.ok()) return r;
  if (!m.results.empty() && m.results[0]->kind() == Kind::Box) {
    return box(m.results[0], r.value());
  }
  return r;
}

namespace {

// Reads a field of the record at obj, sharing what it holds with the record when the field can
// and `owner` (owning the record) is given.
Value readField(const Field& f, const void* obj, const std::shared_ptr<void>* owner) {
  if (owner && f.share) return f.share(obj, *owner);
  return f.get ? f.get(obj) : Value();
}

const std::shared_ptr<void>* ownerOf(const Value& rec) {
  return ownsObject(rec.objectPtr()) ? &rec.objectPtr() : nullptr;
}

// Breadth-first search through embedded records, the shallowest depth wins.
void findField(const Value& rec, std::string_view name, FieldLookup& out) {
  struct Item {
    Value rec;
  };
  std::vector<Item> level{{rec}};
  for (int depth = 0; depth < 16 && !level.empty(); ++depth) {
    int hits = 0;
    FieldLookup found;
    std::vector<Item> next;
    for (const auto& item : level) {
      const Type* t = item.rec.type();
      if (!t || t->kind() != Kind::Record) continue;
      for (const auto& f : t->fields()) {
        if (f.name == name) {
          ++hits;
          found.found = true;
          found.hidden = !f.visible();
          found.value = readField(f, item.rec.object(), ownerOf(item.rec));
          if (found.value.kind() == Kind::Record)
            found.value.setAddressable(item.rec.addressable());
        } else if (f.embedded && f.get) {
          Value inner = f.get(item.rec.object());
          if (inner.kind() == Kind::Reference) {
            if (inner.isNull()) {
              // Remember that the name might live behind a null reference.
              const Type* et = inner.type()->elem();
              for (const auto& g : et->fields()) {
                if (g.name == name) out.nilEmbedded = true;
              }
              continue;
            }
            inner = inner.deref();
          }
          if (inner.kind() == Kind::Record) next.push_back({inner});
        }
      }
    }
    if (hits == 1) {
      found.nilEmbedded = out.nilEmbedded;
      out = found;
      return;
    }
    if (hits > 1) {
      out.found = false;
      out.ambiguous = true;
      return;
    }
    level = std::move(next);
  }
}

// Where a promoted field lives, worked out once from the declared types: the fields to follow
// from the record (embedded references, each to a record of `types[i]`) and the field itself.
// Valid when every embedded field's getter gives a value of its declared type, and the search
// over the values would meet the field once at its depth: a null reference on the way (or
// beside it, holding the name) makes the lookup search the values as before.
struct FieldPlan {
  bool usable = false;
  std::vector<uint32_t> path;      // field indices, the last one the field's own
  std::vector<const Type*> types;  // the record reached after each embedded step
};

FieldPlan planField(const Type* top, std::string_view name) {
  struct Item {
    const Type* type;
    std::vector<uint32_t> path;
    std::vector<const Type*> types;
  };
  FieldPlan plan;
  std::vector<Item> level{{top, {}, {}}};
  for (int depth = 0; depth < 16 && !level.empty(); ++depth) {
    int hits = 0;
    bool nameBehindReference = false;
    std::vector<Item> next;
    for (const auto& item : level) {
      const auto& fields = item.type->fields();
      for (uint32_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        if (f.name == name) {
          ++hits;
          plan.path = item.path;
          plan.path.push_back(i);
          plan.types = item.types;
        } else if (f.embedded && f.get) {
          const Type* et = f.type;
          if (!et) return {};
          if (et->kind() == Kind::Reference) {
            et = et->elem();
            if (et && et->kind() == Kind::Record) {
              for (const auto& g : et->fields()) nameBehindReference |= g.name == name;
            }
          }
          if (!et || et->kind() != Kind::Record) continue;
          Item in{et, item.path, item.types};
          in.path.push_back(i);
          in.types.push_back(et);
          next.push_back(std::move(in));
        }
      }
    }
    if (hits == 1) {
      plan.usable = !nameBehindReference;
      return plan;
    }
    if (hits > 1) return {};
    level = std::move(next);
  }
  return {};
}

// Each thread's plans, by record type and field name.
struct PlanCache {
  struct Key {
    const Type* type;
    std::string_view name;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<std::string_view>()(k.name) ^ (std::hash<const void*>()(k.type) << 1);
    }
  };
  uint64_t generation = ~uint64_t{0};
  std::unordered_map<Key, FieldPlan, KeyHash> plans;
  std::deque<std::string> names;  // what the keys' names view

  const FieldPlan& get(const Type* t, std::string_view name) {
    const uint64_t gen = Type::fieldsGeneration();
    if (gen != generation) {
      plans.clear();
      names.clear();
      generation = gen;
    }
    if (auto it = plans.find(Key{t, name}); it != plans.end()) return it->second;
    names.emplace_back(name);
    return plans.emplace(Key{t, names.back()}, planField(t, name)).first->second;
  }
};

// Follows a plan from the record at obj (of type t) through the values; false when they leave it
// (a null reference, another type). `owner` owns the record, or is null. The embedded records on
// the way are read in place; a field is shared with the record that holds it when that record's
// owner is known: its own, or the outer record's for an embedded part.
bool followPlan(const void* obj, const Type* t, bool addressable,
                const std::shared_ptr<void>* owner, const FieldPlan& plan, FieldLookup& out) {
  Value cur;                            // the embedded record reached last
  std::shared_ptr<void> embeddedOwner;  // what owns it, when it is not a part of the outer one
  const size_t steps = plan.path.size() - 1;
  for (size_t i = 0; i < steps; ++i) {
    const Field& f = t->fields()[plan.path[i]];
    Value inner = f.get(obj);
    if (inner.kind() == Kind::Reference) {
      if (inner.isNull()) return false;
      inner = inner.deref();
    }
    if (inner.type() != plan.types[i] || !inner.object()) return false;
    if (ownsObject(inner.objectPtr())) {
      embeddedOwner = inner.objectPtr();
      owner = &embeddedOwner;
    } else if (!f.part) {
      owner = nullptr;
    }
    cur = std::move(inner);
    obj = cur.object();
    t = cur.type();
    addressable = cur.addressable();
  }
  const Field& f = t->fields()[plan.path.back()];
  out.found = true;
  out.hidden = !f.visible();
  out.value = readField(f, obj, owner);
  if (out.value.kind() == Kind::Record) out.value.setAddressable(addressable);
  return true;
}

}  // namespace

FieldLookup Value::field(std::string_view name) const {
  FieldLookup out;
  // The record this value is or refers to, read in place: no copy of the value (a reference
  // count taken and dropped on a record many threads read).
  const Value* rec = this;
  const Type* t = type_;
  bool addressable = addressable_;
  if (t && t->kind() == Kind::Reference) {
    if (!obj_) return out;
    if (t->elem()->kind() == Kind::Record) {
      t = t->elem();
    } else {
      rec = &static_cast<const Cell*>(obj_.get())->v;
      t = rec->type_;
    }
    addressable = true;
  }
  if (!t || t->kind() != Kind::Record || !rec->obj_) return out;
  const void* obj = rec->obj_.get();
  const std::shared_ptr<void>* owner = ownsObject(rec->obj_) ? &rec->obj_ : nullptr;
  if (!t->hasEmbedded()) {
    // The common case: no promotion, one indexed lookup.
    if (const Field* f = t->findOwnField(name)) {
      out.found = true;
      out.hidden = !f->visible();
      out.value = readField(*f, obj, owner);
      if (out.value.kind() == Kind::Record) out.value.addressable_ = addressable;
    }
    return out;
  }
  thread_local PlanCache cache;
  const FieldPlan& plan = cache.get(t, name);
  if (plan.usable && followPlan(obj, t, addressable, owner, plan, out)) return out;
  out = FieldLookup();
  Value whole = *rec;
  whole.type_ = t;
  whole.box_ = nullptr;
  whole.addressable_ = addressable;
  findField(whole, name, out);
  return out;
}

// ---- Deep equality ------------------------------------------------------------------------

namespace {

// Deep equality walks an explicit stack of pairs still to compare, so a value nested tens of
// thousands of levels deep (lists built in a loop of a template) cannot exhaust the thread's stack.
struct EqState {
  std::set<std::tuple<const Type*, const void*, const void*>> seen;
  std::vector<std::pair<Value, Value>> pending;
  // True when the pair of containers is met for the first time (the cycle rule: a pair met again
  // counts as equal). The type is part of the pair: a reference and the record it refers to share
  // their storage, and the record must still be compared after the reference.
  bool firstVisit(const Value& a, const Value& b) {
    return seen.insert({a.type(), a.identity(), b.identity()}).second;
  }
};

// Compares what a pair holds directly and queues its elements; false when they differ already.
bool deepEqStep(const Value& a, const Value& b, EqState& st) {
  if (a.absent() || b.absent()) return a.absent() && b.absent();
  if (a.type() != b.type()) return false;
  if (a.isBox()) {
    if (a.boxEmpty() || b.boxEmpty()) return a.boxEmpty() && b.boxEmpty();
    Value x = a.unbox(), y = b.unbox();
    if (x.type() != y.type()) return false;
    st.pending.emplace_back(std::move(x), std::move(y));
    return true;
  }
  const Type* t = a.type();
  switch (t->kind()) {
    case Kind::Bool:
      return a.boolValue() == b.boolValue();
    case Kind::Int:
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64:
      return a.intValue() == b.intValue();
    case Kind::Uint:
    case Kind::Uint8:
    case Kind::Uint16:
    case Kind::Uint32:
    case Kind::Uint64:
    case Kind::Uintptr:
      return a.uintValue() == b.uintValue();
    case Kind::Float32:
    case Kind::Float64:
      return a.floatValue() == b.floatValue();  // NaN equals nothing
    case Kind::Complex64:
    case Kind::Complex128:
      return a.identity() == b.identity();
    case Kind::String:
      return a.str() == b.str();
    case Kind::Array:
    case Kind::List: {
      if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
      if (a.len() != b.len()) return false;
      if (a.identity() == b.identity() || !st.firstVisit(a, b)) return true;
      for (size_t i = a.len(); i-- > 0;) st.pending.emplace_back(a.index(i), b.index(i));
      return true;
    }
    case Kind::Map: {
      if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
      if (a.len() != b.len()) return false;
      if (a.identity() == b.identity() || !st.firstVisit(a, b)) return true;
      const auto* eb = b.entries();
      for (const auto& [k, v] : *a.entries()) {
        auto it = eb->find(k);
        if (it == eb->end()) return false;
        st.pending.emplace_back(a.asElement(v), b.asElement(it->second));
      }
      return true;
    }
    case Kind::Reference: {
      if (a.identity() == b.identity()) return true;
      if (a.isNull() || b.isNull()) return false;
      if (!st.firstVisit(a, b)) return true;
      st.pending.emplace_back(a.deref(), b.deref());
      return true;
    }
    case Kind::Record: {
      if (a.identity() == b.identity()) return true;
      if (!a.object() || !b.object()) return a.object() == b.object();
      if (!st.firstVisit(a, b)) return true;
      const auto& fields = t->fields();
      for (size_t i = fields.size(); i-- > 0;) {
        if (fields[i].get)
          st.pending.emplace_back(fields[i].get(a.object()), fields[i].get(b.object()));
      }
      return true;
    }
    case Kind::Func:
      return a.isNull() && b.isNull();
    case Kind::Queue:
      return a.identity() == b.identity();
    default:
      return false;
  }
}

}  // namespace

bool deepEqual(const Value& a, const Value& b) {
  EqState st;
  st.pending.emplace_back(a, b);
  while (!st.pending.empty()) {
    auto [x, y] = std::move(st.pending.back());
    st.pending.pop_back();
    if (!deepEqStep(x, y, st)) return false;
  }
  return true;
}

// Steps through the boxes and references in place, and copies only the value it stops at (a copy
// per step would take and drop a reference count on what many threads read).
Value indirect(const Value& v, bool* isNil) {
  if (isNil) *isNil = false;
  const Value* src = &v;  // the value whose storage the result takes
  const Type* type = v.type_;
  const Type* box = v.box_;
  bool addressable = v.addressable_;
  auto result = [&] {
    Value out = *src;
    out.type_ = type;
    out.box_ = box;
    out.addressable_ = addressable;
    return out;
  };
  for (int guard = 0; guard < 64; ++guard) {
    if (box) {
      if (!type) {
        if (isNil) *isNil = true;
        return result();
      }
      box = nullptr;
      continue;
    }
    if (type && type->kind() == Kind::Reference) {
      if (!src->obj_) {
        if (isNil) *isNil = true;
        return result();
      }
      const Type* et = type->elem();
      if (et->kind() == Kind::Record) {
        type = et;
      } else {
        src = &static_cast<const Cell*>(src->obj_.get())->v;
        type = src->type_;
        box = src->box_;
      }
      addressable = true;
      continue;
    }
    break;
  }
  return result();
}

bool truthy(const Value& v) {
  if (v.absent()) return false;
  if (v.isBox()) return !v.boxEmpty() && truthy(v.unbox());
  switch (v.kind()) {
    case Kind::Bool:
      return v.boolValue();
    case Kind::Int:
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64:
      return v.intValue() != 0;
    case Kind::Uint:
    case Kind::Uint8:
    case Kind::Uint16:
    case Kind::Uint32:
    case Kind::Uint64:
    case Kind::Uintptr:
      return v.uintValue() != 0;
    case Kind::Float32:
    case Kind::Float64:
      return v.floatValue() != 0;
    case Kind::String:
    case Kind::Array:
    case Kind::List:
    case Kind::Map:
    case Kind::Queue:
      return v.len() > 0;
    case Kind::Reference:
    case Kind::Func:
      return !v.isNull();
    case Kind::Record:
      return true;
    default:
      return false;
  }
}

}  // namespace vorn::value
