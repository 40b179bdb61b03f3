// Short value constructors and result descriptions shared by the function tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "gofmt/gofmt.h"
#include "value/value.h"

namespace vorn::tpl::testvalues {

using value::Value;

// "type:value" of a result, or "error: text".
inline std::string describe(const base::Result<Value>& r) {
  if (!r.ok()) return "error: " + r.error().message();
  return gofmt::Sprintf("%T:%v", r.value(), r.value());
}

inline Value I(int32_t i) { return Value::integer(i); }
inline Value I64(int64_t i) { return Value::int64(i); }
inline Value U(uint64_t u) { return Value::uint64(u); }
inline Value F(double f) { return Value::float64(f); }
inline Value S(std::string s) { return Value::string(std::move(s)); }
// A []int of the numbers.
inline Value ints(std::vector<int32_t> xs) {
  std::vector<Value> vs;
  for (int32_t x : xs) vs.push_back(I(x));
  return Value::list(value::listOf(value::intType()), std::move(vs));
}

}  // namespace vorn::tpl::testvalues
