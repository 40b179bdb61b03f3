// Types of dynamic values. Every typed value has a type, and every type has
// one kind. Types are interned: two types are identical exactly when their
// pointers are equal, so type identity is a pointer comparison.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace vorn::value {

enum class Kind : uint8_t {
  Invalid,
  Bool,
  Int,  // the platform word: 32 bits on the target
  Int8,
  Int16,
  Int32,
  Int64,
  Uint,  // the platform word, unsigned
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Uintptr,
  Float32,
  Float64,
  Complex64,
  Complex128,
  String,
  Array,
  List,
  Map,
  Record,
  Reference,
  Box,
  Queue,
  Func,
};

bool isSignedKind(Kind k);
bool isUnsignedKind(Kind k);
bool isFloatKind(Kind k);
bool isComplexKind(Kind k);
// Bit width of an integer or float kind (Int and Uint are 32: the platform word).
int kindBits(Kind k);
const char* kindName(Kind k);

class Type;
class Value;

// A record field found by name. A field whose `embedded` flag is set is an
// embedded record: its own fields count as fields of the outer record.
struct Field {
  std::string name;
  const Type* type = nullptr;
  bool embedded = false;
  // Reads the field from the record object (the pointer the record value holds).
  std::function<Value(const void* obj)> get;
  // Reads the field without copying what it holds (a long text, a record inside the object): the
  // value shares that storage with the object, and `owner`, which owns the object, keeps it
  // alive. Optional; used only with an owner, in place of `get`.
  std::function<Value(const void* obj, const std::shared_ptr<void>& owner)> share;
  // An embedded record that is a part of the object (a base or a member): the object's owner
  // keeps it alive, so its fields can share their storage too.
  bool part = false;
  bool visible() const;
};

// A method declared by a type. `forRefOnly` methods are seen only through a
// reference or on an addressable record. `call` receives the receiver value
// and the arguments, already converted to `params`; a method with two
// results returns its error as the error of the Result.
struct Method {
  std::string name;
  std::vector<const Type*> params;
  bool variadic = false;  // the last param is a list type taking the tail
  std::vector<const Type*> results;
  bool forRefOnly = false;
  std::function<base::Result<Value>(const Value& self, std::span<const Value> args)> call;
  bool visible() const;
  // True when the second result is an error (the method can fail).
  bool returnsError() const;
};

// The signature and body of a function value (the template function map holds these).
struct Func {
  std::vector<const Type*> params;
  bool variadic = false;
  std::vector<const Type*> results;  // one value, or a value and an error
  std::function<base::Result<Value>(std::span<const Value> args)> call;
};

class Type {
 public:
  Kind kind() const { return kind_; }
  // The declared name of a named type ("template.HTML", "vornlib.Page"); empty when unnamed.
  const std::string& name() const { return name_; }
  bool named() const { return !name_.empty(); }
  const Type* elem() const { return elem_; }  // Array, List, Map values, Reference, Queue
  const Type* key() const { return key_; }    // Map keys
  size_t arrayLen() const { return len_; }
  // Operations an abstract (Box) type declares; empty for any.
  const std::vector<std::string>& ops() const { return ops_; }
  bool declaresOps() const { return !ops_.empty(); }
  // Record fields in declaration order.
  const std::vector<Field>& fields() const { return fields_; }
  // Methods declared on this type (for records: both sets, see Method::forRefOnly).
  const std::vector<Method>& methods() const { return methods_; }
  const Method* findMethod(std::string_view name, bool addressable) const;
  // A field declared directly on this record (not through embedding); null when none.
  const Field* findOwnField(std::string_view name) const;
  bool hasEmbedded() const { return hasEmbedded_; }
  // Counts the fields registered on any type so far: what was worked out from the fields of
  // records (a promoted field's path) holds while it stays the same.
  static uint64_t fieldsGeneration();
  // The display name quoted in messages: "string", "[]interface {}", "map[string]interface {}",
  // "*vornlib.Page", "template.HTML".
  const std::string& displayName() const { return display_; }
  // True for an abstract type that declares the error operation ("Error").
  bool isErrorType() const;

  // Registration of members, used while a type is being set up at start-up (before any
  // concurrent use).
  void addField(Field f);
  void addMethod(Method m);

 private:
  friend struct TypeTable;
  friend Type* namedListOf(std::string name, const Type* elem);
  friend Type* namedMapOf(std::string name, const Type* key, const Type* elem);
  Type() = default;
  Kind kind_ = Kind::Invalid;
  std::string name_;
  const Type* elem_ = nullptr;
  const Type* key_ = nullptr;
  size_t len_ = 0;
  std::vector<std::string> ops_;
  std::vector<Field> fields_;
  std::vector<Method> methods_;
  std::string display_;
  bool hasEmbedded_ = false;
  // Name indexes, built as members are registered (lookups run on every template action).
  std::unordered_map<std::string, size_t> fieldIndex_;
  std::unordered_multimap<std::string, size_t> methodIndex_;
  // The list, reference and string-keyed map types of this type, once asked for: templates
  // ask for them on every field access, and the table behind them is locked.
  mutable std::atomic<const Type*> listOf_{nullptr};
  mutable std::atomic<const Type*> refTo_{nullptr};
  mutable std::atomic<const Type*> mapFromString_{nullptr};
};

// Predeclared types.
const Type* boolType();
const Type* intType();  // the platform word
const Type* int8Type();
const Type* int16Type();
const Type* int32Type();
const Type* int64Type();
const Type* uintType();
const Type* uint8Type();
const Type* uint16Type();
const Type* uint32Type();
const Type* uint64Type();
const Type* uintptrType();
const Type* float32Type();
const Type* float64Type();
const Type* complex128Type();
const Type* stringType();
const Type* basicType(Kind k);
// The abstract type any ("interface {}"), which declares no operations.
const Type* anyType();
// The abstract error type, which declares the one operation "Error".
const Type* errorType();
// The trusted texts of the HTML escaper: four (five with attributes) named string types.
const Type* htmlType();
const Type* cssType();
const Type* jsType();
const Type* urlType();
const Type* htmlAttrType();
const Type* jsStrType();
// time.Duration: a named signed 64-bit count of nanoseconds.
const Type* durationType();

// Composite types (interned).
const Type* listOf(const Type* elem);
const Type* arrayOf(const Type* elem, size_t n);
const Type* mapOf(const Type* key, const Type* elem);
const Type* refTo(const Type* elem);
const Type* queueOf(const Type* elem);
// An abstract type declaring the given operations, shown under the given name.
const Type* abstractType(std::string name, std::vector<std::string> ops);
// A named type over a basic kind (for example a named string type). The same name always gives
// the same type; asking again with another kind is a programming error.
const Type* namedType(std::string name, Kind underlying);
// A named list type over the element type ("vornlib.Pages"), to which methods can be added at
// start-up. The same name always gives the same type.
Type* namedListOf(std::string name, const Type* elem);
// A named map type ("vornlib.Taxonomy"), to which methods can be added at start-up. The same name
// always gives the same type.
Type* namedMapOf(std::string name, const Type* key, const Type* elem);
// A new record type with the given name ("vornlib.Page"); its members are added afterwards.
Type* newRecordType(std::string name);
// A function type of the given signature.
const Type* funcType(const std::vector<const Type*>& params, bool variadic,
                     const std::vector<const Type*>& results);

// Whether a value of type `from` can be assigned to a variable of type `to`: identical types,
// anything to an abstract type whose operations it offers, an unnamed composite to a named one
// of the same structure.
bool assignable(const Type* from, const Type* to);
// Whether a type offers every operation an abstract type declares.
bool implements(const Type* t, const Type* abstract);

}  // namespace vorn::value
