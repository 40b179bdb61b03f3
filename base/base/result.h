// Errors and results: every fallible operation returns a Result<T> (or a
// Status when there is no value). Exceptions never cross a module boundary.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vorn::base {

// A category that errors can be tested against by identity, the way callers
// test for "not found" or "help requested" whatever the message says.
struct ErrorKind {
  const char* name;
};

inline constexpr ErrorKind kGeneric{"error"};
inline constexpr ErrorKind kNotExist{"file does not exist"};
inline constexpr ErrorKind kExist{"file already exists"};
inline constexpr ErrorKind kPermission{"permission denied"};

class Error {
 public:
  Error() : msg_(), kind_(&kGeneric) {}
  explicit Error(std::string msg, const ErrorKind& kind = kGeneric)
      : msg_(std::move(msg)), kind_(&kind) {}

  const std::string& message() const { return msg_; }
  const ErrorKind& kind() const { return *kind_; }
  bool is(const ErrorKind& k) const { return kind_ == &k; }

  // The same error with "context: " in front of its message; the kind is kept.
  Error wrap(std::string_view context) const {
    std::string m(context);
    m += ": ";
    m += msg_;
    return Error(std::move(m), *kind_);
  }

 private:
  std::string msg_;
  const ErrorKind* kind_;
};

// Result<T>: a value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T valueOr(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> v_;
};

// Status: success or an error, for operations without a value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error err) : err_(std::move(err)) {}  // NOLINT: implicit by design

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(!ok());
    return *err_;
  }

 private:
  std::optional<Error> err_;
};

inline Status OkStatus() { return Status(); }

}  // namespace vorn::base

// Propagate an error from a Status or Result expression.
#define VORN_RETURN_IF_ERROR(expr) \
  do {                             \
    auto vorn_status_ = (expr);    \
    if (!vorn_status_.ok()) {      \
      return vorn_status_.error(); \
    }                              \
  } while (0)

#define VORN_CONCAT_INNER_(a, b) a##b
#define VORN_CONCAT_(a, b) VORN_CONCAT_INNER_(a, b)

// VORN_ASSIGN_OR_RETURN(auto x, expr): bind the value of a Result or return its error.
#define VORN_ASSIGN_OR_RETURN(lhs, expr) \
  VORN_ASSIGN_OR_RETURN_IMPL_(VORN_CONCAT_(vorn_result_, __LINE__), lhs, expr)
#define VORN_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                                \
  if (!tmp.ok()) {                                  \
    return tmp.error();                             \
  }                                                 \
  lhs = std::move(tmp).value()
