// Exposing C++ types to the value model: conversions between C++ values and
// dynamic values (Traits<T>), and RecordBuilder, which declares a record
// type's fields and methods by name for the template engine and the template
// functions.
//
//   value::declareRecord<Page>("vornlib.Page");
//   value::RecordBuilder<Page>()
//       .field("Title", &Page::title)
//       .method("Permalink", [](const Page& p) -> base::Result<std::string> { ... })
//       .method("GetParam", [](const Page& p, std::string key) { return p.param(key); });
//
// Register every record type at start-up, before any concurrent use.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "value/value.h"

namespace vorn::value {

template <typename C>
struct RecordOf {
  static inline Type* type = nullptr;
};

// Declares the record type of a C++ class (idempotent). Must run before the type is used in
// another record's members.
template <typename C>
const Type* declareRecord(const std::string& name) {
  if (!RecordOf<C>::type) RecordOf<C>::type = newRecordType(name);
  return RecordOf<C>::type;
}

template <typename C>
const Type* recordType() {
  if (!RecordOf<C>::type) std::abort();  // programming error: record used before declareRecord
  return RecordOf<C>::type;
}

// A reference value to a C++ object of a declared record type.
template <typename C>
Value refOf(std::shared_ptr<C> p) {
  return Value::reference(refTo(recordType<C>()), std::static_pointer_cast<void>(std::move(p)));
}
// A record value (not a reference). The object is shared, not copied.
template <typename C>
Value recordOf(std::shared_ptr<C> p) {
  return Value::record(recordType<C>(), std::static_pointer_cast<void>(std::move(p)));
}

// A list value of the given list type over a shared container of records: each element is a
// record over its item in the container, which the elements keep alive together.
template <typename Container>
Value recordList(const Type* listType, std::shared_ptr<const Container> items) {
  using T = typename Container::value_type;
  std::vector<Value> out;
  out.reserve(items->size());
  for (const T& x : *items) {
    out.push_back(Value::record(recordType<T>(), std::shared_ptr<void>(items, const_cast<T*>(&x))));
  }
  return Value::list(listType, std::move(out));
}

// ---- Conversions ---------------------------------------------------------------------------

template <typename T, typename Enable = void>
struct Traits;

template <>
struct Traits<Value> {
  static const Type* type() { return anyType(); }
  static Value to(const Value& v) { return v; }
  static base::Result<Value> from(const Value& v) { return v.unbox(); }
};

template <>
struct Traits<bool> {
  static const Type* type() { return boolType(); }
  static Value to(bool b) { return Value::boolean(b); }
  static base::Result<bool> from(const Value& v) {
    Value u = v.unbox();
    if (u.kind() != Kind::Bool) return base::Error("expected bool; found " + u.typeName());
    return u.boolValue();
  }
};

template <typename I>
struct SignedTraits {
  static Value to(I i) { return Value::signedOf(type(), static_cast<int64_t>(i)); }
  static const Type* type() {
    if constexpr (sizeof(I) == 8) return int64Type();
    if constexpr (sizeof(I) == 2) return int16Type();
    if constexpr (sizeof(I) == 1) return int8Type();
    return intType();
  }
  static base::Result<I> from(const Value& v) {
    Value u = v.unbox();
    if (u.isInt()) return static_cast<I>(u.intValue());
    if (u.isUint()) return static_cast<I>(u.uintValue());
    return base::Error("expected " + type()->displayName() + "; found " + u.typeName());
  }
};
template <>
struct Traits<int32_t> : SignedTraits<int32_t> {};
template <>
struct Traits<int64_t> : SignedTraits<int64_t> {};
template <>
struct Traits<int16_t> : SignedTraits<int16_t> {};
template <>
struct Traits<int8_t> : SignedTraits<int8_t> {};

template <>
struct Traits<uint64_t> {
  static const Type* type() { return uint64Type(); }
  static Value to(uint64_t u) { return Value::uint64(u); }
  static base::Result<uint64_t> from(const Value& v) {
    Value u = v.unbox();
    if (u.isUint()) return u.uintValue();
    if (u.isInt()) return static_cast<uint64_t>(u.intValue());
    return base::Error("expected uint64; found " + u.typeName());
  }
};

template <>
struct Traits<double> {
  static const Type* type() { return float64Type(); }
  static Value to(double f) { return Value::float64(f); }
  static base::Result<double> from(const Value& v) {
    Value u = v.unbox();
    if (u.isFloat()) return u.floatValue();
    if (u.isInt()) return static_cast<double>(u.intValue());
    if (u.isUint()) return static_cast<double>(u.uintValue());
    return base::Error("expected float64; found " + u.typeName());
  }
};

template <>
struct Traits<std::string> {
  static const Type* type() { return stringType(); }
  static Value to(const std::string& s) { return Value::string(s); }
  static Value to(std::string&& s) { return Value::string(std::move(s)); }
  // The text as a value that reads it in place (owner owns what holds it).
  static Value share(const std::string& s, const std::shared_ptr<void>& owner) {
    return Value::sharedText(stringType(), s, owner);
  }
  static base::Result<std::string> from(const Value& v) {
    Value u = v.unbox();
    if (u.kind() != Kind::String) return base::Error("expected string; found " + u.typeName());
    return std::string(u.str());
  }
};

template <typename T>
struct Traits<std::vector<T>> {
  static const Type* type() { return listOf(Traits<T>::type()); }
  static Value to(const std::vector<T>& xs) {
    std::vector<Value> vs;
    vs.reserve(xs.size());
    for (const auto& x : xs) vs.push_back(Traits<T>::to(x));
    return Value::list(type(), std::move(vs));
  }
  static base::Result<std::vector<T>> from(const Value& v) {
    Value u = v.unbox();
    std::vector<T> out;
    if (u.kind() != Kind::List && u.kind() != Kind::Array) {
      return base::Error("expected " + type()->displayName() + "; found " + u.typeName());
    }
    for (size_t i = 0; i < u.len(); ++i) {
      auto r = Traits<T>::from(u.index(i));
      if (!r.ok()) return r.error();
      out.push_back(std::move(r).value());
    }
    return out;
  }
};

template <typename T>
struct Traits<std::map<std::string, T>> {
  static const Type* type() { return mapOf(stringType(), Traits<T>::type()); }
  static Value to(const std::map<std::string, T>& m) {
    MapEntries e;
    for (const auto& [k, x] : m) e.emplace(Value::string(k), Traits<T>::to(x).unbox());
    return Value::map(type(), std::move(e));
  }
  static base::Result<std::map<std::string, T>> from(const Value& v) {
    Value u = v.unbox();
    const auto* e = u.entries();
    if (!e) return base::Error("expected " + type()->displayName() + "; found " + u.typeName());
    std::map<std::string, T> out;
    for (const auto& [k, x] : *e) {
      auto r = Traits<T>::from(u.asElement(x));
      if (!r.ok()) return r.error();
      out.emplace(std::string(k.str()), std::move(r).value());
    }
    return out;
  }
};

template <typename C>
struct Traits<std::shared_ptr<C>> {
  static const Type* type() { return refTo(recordType<C>()); }
  static Value to(const std::shared_ptr<C>& p) { return refOf<C>(p); }
  static base::Result<std::shared_ptr<C>> from(const Value& v) {
    Value u = v.unbox();
    if (u.type() != type())
      return base::Error("expected " + type()->displayName() + "; found " + u.typeName());
    return std::static_pointer_cast<C>(u.objectPtr());
  }
};

// ---- Callable signatures -------------------------------------------------------------------

template <typename T>
struct ResultTraits {
  using type = T;
  static constexpr bool fallible = false;
};
template <typename T>
struct ResultTraits<base::Result<T>> {
  using type = T;
  static constexpr bool fallible = true;
};

template <typename F>
struct CallableTraits : CallableTraits<decltype(&F::operator())> {};
template <typename L, typename R, typename Self, typename... A>
struct CallableTraits<R (L::*)(Self, A...) const> {
  using result = R;
  using self = Self;
  using args = std::tuple<std::decay_t<A>...>;
  static constexpr size_t arity = sizeof...(A);
};

namespace detail {

template <typename R>
std::vector<const Type*> resultTypes() {
  using RT = ResultTraits<R>;
  std::vector<const Type*> out{Traits<typename RT::type>::type()};
  if (RT::fallible) out.push_back(errorType());
  return out;
}

template <typename R>
base::Result<Value> wrapResult(R&& r) {
  using RT = ResultTraits<std::decay_t<R>>;
  if constexpr (RT::fallible) {
    if (!r.ok()) return r.error();
    return Traits<typename RT::type>::to(std::forward<R>(r).value());
  } else {
    return Traits<std::decay_t<R>>::to(std::forward<R>(r));
  }
}

template <typename Tuple, size_t... I>
base::Status convertArgs(std::span<const Value> in, Tuple& out, std::index_sequence<I...>) {
  base::Status st;
  auto one = [&](auto& slot, const Value& v) {
    if (!st.ok()) return;
    using T = std::decay_t<decltype(slot)>;
    auto r = Traits<T>::from(v);
    if (!r.ok()) {
      st = r.error();
      return;
    }
    slot = std::move(r).value();
  };
  (one(std::get<I>(out), in[I]), ...);
  (void)one;
  (void)in;
  return st;
}

template <typename C, typename Fn>
Method makeMethod(std::string name, Fn fn, bool forRefOnly) {
  using CT = CallableTraits<Fn>;
  using Args = typename CT::args;
  Method m;
  m.name = std::move(name);
  m.forRefOnly = forRefOnly;
  std::apply([&](auto... a) { (m.params.push_back(Traits<decltype(a)>::type()), ...); }, Args{});
  m.results = resultTypes<typename CT::result>();
  m.call = [fn](const Value& self, std::span<const Value> args) -> base::Result<Value> {
    if (args.size() != CT::arity) {
      return base::Error("wrong number of args: got " + std::to_string(args.size()) + " want " +
                         std::to_string(CT::arity));
    }
    const C* obj = static_cast<const C*>(self.object());
    if (!obj) return base::Error("method called on a nil value");
    Args tuple;
    auto st = convertArgs(args, tuple, std::make_index_sequence<CT::arity>{});
    if (!st.ok()) return st.error();
    return std::apply([&](auto&... a) { return wrapResult(fn(*obj, a...)); }, tuple);
  };
  return m;
}

}  // namespace detail

template <typename F>
struct LambdaTraits : LambdaTraits<decltype(&F::operator())> {};
template <typename L, typename R, typename... A>
struct LambdaTraits<R (L::*)(A...) const> {
  using result = R;
  using args = std::tuple<std::decay_t<A>...>;
  static constexpr size_t arity = sizeof...(A);
};

// Wraps a C++ callable as a function value: the parameters and results come from its signature
// (parameters of type Value are any; a result of base::Result<T> can fail).
template <typename Fn>
Value makeFunc(Fn fn) {
  using LT = LambdaTraits<Fn>;
  using Args = typename LT::args;
  constexpr size_t n = LT::arity;
  auto f = std::make_shared<Func>();
  std::apply([&](auto... a) { (f->params.push_back(Traits<decltype(a)>::type()), ...); }, Args{});
  f->results = detail::resultTypes<typename LT::result>();
  f->call = [fn](std::span<const Value> args) -> base::Result<Value> {
    if (args.size() != n) return base::Error("wrong number of args");
    Args tuple;
    auto st = detail::convertArgs(args, tuple, std::make_index_sequence<n>{});
    if (!st.ok()) return st.error();
    return std::apply([&](auto&... a) { return detail::wrapResult(fn(a...)); }, tuple);
  };
  const Type* t = funcType(f->params, false, f->results);
  return Value::func(t, std::move(f));
}

// A function value from an explicit signature and body (for variadic and any-typed functions).
inline Value makeFunc(std::vector<const Type*> params, bool variadic,
                      std::vector<const Type*> results,
                      std::function<base::Result<Value>(std::span<const Value>)> call) {
  auto f = std::make_shared<Func>();
  f->params = std::move(params);
  f->variadic = variadic;
  f->results = std::move(results);
  f->call = std::move(call);
  const Type* t = funcType(f->params, f->variadic, f->results);
  return Value::func(t, std::move(f));
}

// ---- Records -------------------------------------------------------------------------------

// Types whose values can be read in place from the object holding them (Traits<T>::share).
template <typename T>
concept SharedInPlace = requires(const T& x, const std::shared_ptr<void>& owner) {
  { Traits<T>::share(x, owner) } -> std::same_as<Value>;
};

template <typename C>
class RecordBuilder {
 public:
  RecordBuilder() : t_(const_cast<Type*>(recordType<C>())) {}
  explicit RecordBuilder(const std::string& name) : t_(const_cast<Type*>(declareRecord<C>(name))) {}

  // A data member exposed as a field.
  template <typename F>
  RecordBuilder& field(std::string name, F C::*member) {
    Field f;
    f.name = std::move(name);
    f.type = Traits<F>::type();
    f.get = [member](const void* obj) {
      return Traits<F>::to(static_cast<const C*>(obj)->*member);
    };
    if constexpr (SharedInPlace<F>) {
      f.share = [member](const void* obj, const std::shared_ptr<void>& owner) {
        return Traits<F>::share(static_cast<const C*>(obj)->*member, owner);
      };
    }
    t_->addField(std::move(f));
    return *this;
  }

  // A text member exposed as a field of the given string type (trusted HTML, say).
  RecordBuilder& textField(std::string name, const Type* textType, std::string C::*member) {
    Field f;
    f.name = std::move(name);
    f.type = textType;
    f.get = [textType, member](const void* obj) {
      return Value::stringOf(textType, static_cast<const C*>(obj)->*member);
    };
    f.share = [textType, member](const void* obj, const std::shared_ptr<void>& owner) {
      return Value::sharedText(textType, static_cast<const C*>(obj)->*member, owner);
    };
    t_->addField(std::move(f));
    return *this;
  }

  // A field whose value is computed from the object (fn(const C&) -> R).
  template <typename Fn>
  RecordBuilder& computed(std::string name, Fn fn) {
    using R = std::decay_t<decltype(fn(std::declval<const C&>()))>;
    Field f;
    f.name = std::move(name);
    f.type = Traits<R>::type();
    f.get = [fn](const void* obj) { return Traits<R>::to(fn(*static_cast<const C*>(obj))); };
    t_->addField(std::move(f));
    return *this;
  }

  // A field given as a dynamic value of a declared type (fn(const C&) -> Value).
  RecordBuilder& dynamicField(std::string name, const Type* type, std::function<Value(const C&)> fn,
                              bool embedded = false) {
    Field f;
    f.name = std::move(name);
    f.type = type;
    f.embedded = embedded;
    f.get = [fn](const void* obj) { return fn(*static_cast<const C*>(obj)); };
    t_->addField(std::move(f));
    return *this;
  }

  // An embedded record reached through fn(const C&) -> shared_ptr<E> (a reference) or a value.
  template <typename E>
  RecordBuilder& embed(std::string name, std::function<std::shared_ptr<E>(const C&)> fn) {
    return dynamicField(
        std::move(name), refTo(recordType<E>()), [fn](const C& c) { return refOf<E>(fn(c)); },
        true);
  }

  // An embedded record that is a part of the object (a base or a member, reached through
  // fn(const C&) -> const E&): it lives as long as the object.
  template <typename E>
  RecordBuilder& embedPart(std::string name, std::function<const E&(const C&)> fn) {
    Field f;
    f.name = std::move(name);
    f.type = refTo(recordType<E>());
    f.embedded = true;
    f.part = true;
    f.get = [fn](const void* obj) {
      const E& e = fn(*static_cast<const C*>(obj));
      return refOf<E>(std::shared_ptr<E>(std::shared_ptr<E>(), const_cast<E*>(&e)));
    };
    t_->addField(std::move(f));
    return *this;
  }

  // A method of the record: fn(const C&, Args...) -> R or base::Result<R>.
  template <typename Fn>
  RecordBuilder& method(std::string name, Fn fn) {
    t_->addMethod(detail::makeMethod<C>(std::move(name), std::move(fn), false));
    return *this;
  }
  // A method seen only through a reference (or on an addressable record).
  template <typename Fn>
  RecordBuilder& refMethod(std::string name, Fn fn) {
    t_->addMethod(detail::makeMethod<C>(std::move(name), std::move(fn), true));
    return *this;
  }
  // A method with an explicit signature over dynamic values.
  RecordBuilder& rawMethod(Method m) {
    t_->addMethod(std::move(m));
    return *this;
  }

  const Type* type() const { return t_; }

 private:
  Type* t_;
};

}  // namespace vorn::value

namespace vorn::value {

// A dynamic value from a plain C++ value, for messages and formatting: texts, numbers, booleans,
// values themselves, and anything with Traits.
inline Value valueOf(const Value& v) { return v; }
inline Value valueOf(const char* s) { return Value::string(s ? s : ""); }
inline Value valueOf(std::string_view s) { return Value::string(std::string(s)); }
inline Value valueOf(const std::string& s) { return Value::string(s); }
inline Value valueOf(bool b) { return Value::boolean(b); }
inline Value valueOf(int i) { return Value::integer(static_cast<int32_t>(i)); }
inline Value valueOf(long i) { return Value::int64(i); }
inline Value valueOf(long long i) { return Value::int64(i); }
inline Value valueOf(unsigned i) { return Value::unsignedOf(uintType(), i); }
inline Value valueOf(unsigned long i) { return Value::uint64(i); }
inline Value valueOf(unsigned long long i) { return Value::uint64(i); }
inline Value valueOf(double f) { return Value::float64(f); }
inline Value valueOf(const base::Error& e) { return Value::string(e.message()); }
template <typename T>
Value valueOf(const T& x) {
  return Traits<T>::to(x);
}

}  // namespace vorn::value
