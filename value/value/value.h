// Dynamic values: the one value model of settings, decoded front matter, data
// files and template values.
//
// A Value is either absent (no value at all: the nil of a layout, a missing
// map entry) or typed. Lists and maps whose element type is an abstract type
// (any) hold their elements as boxes: reading such an element gives a box of
// that type holding the element's own typed value. Maps iterate in ascending
// key order. Values carry no locks: containers decoded from files are shared
// by reference and not copied when read.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/type.h"

namespace vorn::value {

class Value;
struct FieldLookup;

// Orders map keys: numbers by value within their family, strings by bytes, booleans false first;
// keys of different kinds by kind.
struct KeyLess {
  using is_transparent = void;
  bool operator()(const Value& a, const Value& b) const;
  bool operator()(const Value& a, std::string_view b) const;
  bool operator()(std::string_view a, const Value& b) const;
};

using MapEntries = std::map<Value, Value, KeyLess>;

// The stored forms of lists and maps. Their destructors free nested containers one after another
// instead of recursively, so a value nested tens of thousands of levels deep is freed safely.
struct ListData {
  ListData() = default;
  ListData(const ListData&) = delete;
  ListData& operator=(const ListData&) = delete;
  ~ListData();
  std::vector<Value> items;
};
struct MapData {
  MapData() = default;
  MapData(const MapData&) = delete;
  MapData& operator=(const MapData&) = delete;
  ~MapData();
  MapEntries entries;
};

class Value {
 public:
  // The absent value.
  Value() = default;

  // --- Making values -----------------------------------------------------------------------
  static Value boolean(bool b);
  static Value integer(int32_t i);  // platform word
  static Value int64(int64_t i);
  static Value uint64(uint64_t u);
  static Value float64(double f);
  static Value string(std::string s);
  // A number of the given numeric type (truncated to its width).
  static Value signedOf(const Type* t, int64_t i);
  static Value unsignedOf(const Type* t, uint64_t u);
  static Value floatOf(const Type* t, double f);
  // A string of the given string type (plain or named, such as htmlType()).
  static Value stringOf(const Type* t, std::string s);
  static Value html(std::string s) { return stringOf(htmlType(), std::move(s)); }
  // A string of the given string type over a text another object holds, without a copy: the
  // value keeps `owner` (which owns that object) and reads the text in place, so the text must
  // not change while the value lives. A short text is copied into the value, and so is any text
  // when `owner` owns nothing.
  static Value sharedText(const Type* t, const std::string& text,
                          const std::shared_ptr<void>& owner);
  static Value duration(int64_t ns) { return signedOf(durationType(), ns); }

  // A non-null list of the given list (or array) type.
  static Value list(const Type* listType, std::vector<Value> items = {});
  // A list of any values, as the readers of front matter and data files produce.
  static Value anyList(std::vector<Value> items = {}) {
    return list(listOf(anyType()), std::move(items));
  }
  static Value stringList(const std::vector<std::string>& items);
  static Value nullList(const Type* listType);
  // A non-null map of the given map type.
  static Value map(const Type* mapType, MapEntries entries = {});
  // A map from strings to any values, as the readers produce.
  static Value anyMap(MapEntries entries = {}) {
    return map(mapOf(stringType(), anyType()), std::move(entries));
  }
  static Value nullMap(const Type* mapType);
  // A box of the given abstract type holding v (a box in v is opened first); empty when v is
  // absent.
  static Value box(const Type* abstract, const Value& v);
  // A reference of type refTo(elem) to a record object, or null.
  static Value reference(const Type* refType, std::shared_ptr<void> target);
  // A reference to a cell holding a value of a non-record type.
  static Value referenceToValue(const Value& target);
  // A record value (not through a reference).
  static Value record(const Type* recordType, std::shared_ptr<void> obj);
  static Value func(const Type* funcType, std::shared_ptr<Func> fn);
  // A queue value; the queue is shared.
  static Value queue(const Type* queueType, std::shared_ptr<void> q, std::function<size_t()> len);
  // A value of a named type over another basic value (for example a named string).
  static Value retyped(const Type* t, const Value& v);

  // --- Kind and type -----------------------------------------------------------------------
  bool absent() const { return type_ == nullptr && box_ == nullptr; }
  bool present() const { return !absent(); }
  // The type of the value: the abstract type for a box.
  const Type* type() const { return box_ ? box_ : type_; }
  Kind kind() const { return box_ ? Kind::Box : (type_ ? type_->kind() : Kind::Invalid); }
  bool isBox() const { return box_ != nullptr; }
  bool boxEmpty() const { return box_ != nullptr && type_ == nullptr; }
  // The value held by a box (absent for an empty box); any other value is returned as is.
  Value unbox() const;
  // The display name of the value's type; "<nil>" when absent.
  std::string typeName() const;

  // Null lists, maps, references, functions and empty boxes.
  bool isNull() const;

  // --- Readings ----------------------------------------------------------------------------
  bool boolValue() const { return scalar().b; }
  int64_t intValue() const { return scalar().i; }
  uint64_t uintValue() const { return scalar().u; }
  double floatValue() const { return scalar().f; }
  // The bytes of a string value (an empty view for other kinds).
  std::string_view str() const;

  bool isString() const { return kind() == Kind::String; }
  bool isPlainString() const { return type_ == stringType() && !box_; }
  bool isInt() const { return !box_ && type_ && isSignedKind(type_->kind()); }
  bool isUint() const { return !box_ && type_ && isUnsignedKind(type_->kind()); }
  bool isFloat() const { return !box_ && type_ && isFloatKind(type_->kind()); }
  bool isNumber() const { return isInt() || isUint() || isFloat(); }

  // Length of a string (bytes), array, list, map or queue; 0 otherwise.
  size_t len() const;
  // Element of a list or array (a box when the element type is abstract), or a byte of a string.
  Value index(size_t i) const;
  // The sub-range [i, j) of a list, array or string.
  Value slice(size_t i, size_t j) const;
  // Direct access to a list's or array's items (unboxed). Null for other values.
  const std::vector<Value>* items() const;
  std::vector<Value>* mutableItems();
  // Appends to a non-null list (used when building lists); v is stored unboxed.
  void append(const Value& v);

  // Map lookup; absent when missing or when the value is not a map.
  Value lookup(std::string_view key) const;
  Value lookup(const Value& key) const;
  // Whether a key of this type can be used as the map's key type.
  bool keyFits(const Type* keyType) const;
  // Entries of a map in ascending key order (stored unboxed). Null for other values.
  const MapEntries* entries() const;
  MapEntries* mutableEntries();
  // Sets an entry in a non-null map (stored unboxed).
  void set(const Value& key, const Value& v);
  void set(std::string_view key, const Value& v) { set(Value::string(std::string(key)), v); }
  // The element of a map entry as the map's element type gives it (a box for abstract types).
  Value asElement(const Value& stored) const;

  // Follows a reference: the record (addressable) or the cell's value. Absent when null.
  Value deref() const;
  // The object a record or record reference points to.
  void* object() const { return obj_.get(); }
  const std::shared_ptr<void>& objectPtr() const { return obj_; }
  template <typename T>
  T* as() const {
    return static_cast<T*>(obj_.get());
  }
  // Whether the record was reached through a reference or a list element (method sets).
  bool addressable() const { return addressable_; }
  Value withAddressable(bool a) const {
    Value v = *this;
    v.addressable_ = a;
    return v;
  }
  void setAddressable(bool a) { addressable_ = a; }
  const Func* funcData() const;

  // --- Members by name ---------------------------------------------------------------------
  // A method of the value's type (following the rules of method sets); null when none.
  const Method* method(std::string_view name) const;
  // Calls a method on this value. Results of an abstract type come back boxed.
  base::Result<Value> callMethod(const Method& m, std::span<const Value> args) const;
  // Looks a record field up by name, with embedding; sets `hidden` when it is unexported and
  // `ambiguous` when two fields at the shallowest depth share the name.
  FieldLookup field(std::string_view name) const;

  // Identity of stored containers, for the cycle rule of deep equality.
  const void* identity() const { return obj_.get(); }

  // Moves the storage of a nested container out of v into `out` (freeing without recursion).
  static void detachNested(Value& v, std::vector<std::shared_ptr<void>>& out);
  // The same for one value: the storage moved out, or null when v holds no nested container.
  static std::shared_ptr<void> detachNested(Value& v);

 private:
  friend Value indirect(const Value& v, bool* isNil);
  union Scalar {
    bool b;
    int64_t i;
    uint64_t u;
    double f;
  };
  // Strings up to this many bytes are held in the value itself; longer ones in a shared string.
  static constexpr size_t kShortText = 14;

  Scalar scalar() const {
    Scalar s;
    std::memcpy(&s, tail_, sizeof s);
    return s;
  }
  void setScalar(Scalar s) { std::memcpy(tail_, &s, sizeof s); }

  const Type* type_ = nullptr;  // the concrete type; null when absent or an empty box
  const Type* box_ = nullptr;   // the abstract type when this is a box
  std::shared_ptr<void> obj_;
  // A number or boolean (its Scalar), or the bytes of a short string (obj_ null).
  alignas(8) unsigned char tail_[kShortText] = {};
  uint8_t shortLen_ = 0;
  bool addressable_ = false;
};

// The outcome of looking a record field up by name, with embedding.
struct FieldLookup {
  bool found = false;
  bool hidden = false;       // the field is unexported
  bool ambiguous = false;    // two fields at the shallowest depth share the name
  bool nilEmbedded = false;  // the name lives behind a null embedded reference
  Value value;
};

// Whether a shared pointer owns what it points to (a borrowed pointer has no owner).
inline bool ownsObject(const std::shared_ptr<void>& p) {
  return std::shared_ptr<void>().owner_before(p);
}

// Deep equality, with the cycle rule: a pair of containers met again counts as equal.
bool deepEqual(const Value& a, const Value& b);

// Follows references and opens boxes until neither is left. `isNil` is set when that stops at a
// null reference or an empty box (the returned value is then the null reference or empty box).
Value indirect(const Value& v, bool* isNil = nullptr);

// Truth as the template language defines it: false, 0, nil, and empty lists, maps and strings
// are false.
bool truthy(const Value& v);

}  // namespace vorn::value
