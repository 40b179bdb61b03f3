// Value conversion: loosely typed values (settings, front matter, data files,
// template arguments) into the concrete types callers need. Each conversion
// has an error-returning form ending in E and a plain form that drops the
// error and keeps the value the E form returned with it. Kinds are matched
// exactly: a named integer or text type, or an unsigned integer, is not an
// integer or a text here.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "gotime/gotime.h"
#include "value/value.h"

namespace vorn::coerce {

using value::Value;

// A value and the error of its conversion (absent on success), both.
template <typename T>
struct Converted {
  T value{};
  base::Status status;
  bool ok() const { return status.ok(); }
};

Converted<gotime::Time> ToTimeE(const Value& i);
Converted<gotime::Duration> ToDurationE(const Value& i);
Converted<bool> ToBoolE(const Value& i);
Converted<double> ToFloat64E(const Value& i);
Converted<int32_t> ToIntE(const Value& i);
Converted<std::string> ToStringE(const Value& i);
// The map results are dynamic values (the caller's own object when the input already has the
// result's type): map[string]string, map[string][]string, map[string]interface {}.
Converted<Value> ToStringMapStringE(const Value& i);
Converted<Value> ToStringMapStringSliceE(const Value& i);
Converted<Value> ToStringMapE(const Value& i);
// []interface {}, []string and []int.
Converted<Value> ToSliceE(const Value& i);
Converted<Value> ToStringSliceE(const Value& i);
Converted<Value> ToIntSliceE(const Value& i);

gotime::Time ToTime(const Value& i);
gotime::Duration ToDuration(const Value& i);
bool ToBool(const Value& i);
double ToFloat64(const Value& i);
int32_t ToInt(const Value& i);
std::string ToString(const Value& i);
Value ToStringMapString(const Value& i);
Value ToStringMapStringSlice(const Value& i);
Value ToStringMap(const Value& i);
Value ToStringSlice(const Value& i);
Value ToIntSlice(const Value& i);

// C++ views of the list and map results.
std::vector<std::string> ToStrings(const Value& i);
std::map<std::string, std::string> ToStringMapStringStd(const Value& i);

// Parses a date in the fixed list of accepted layouts, first match wins.
base::Result<gotime::Time> StringToDate(std::string_view s);

// Dereferences: follows references until a value that is not one, or a null reference.
Value indirect(const Value& a);
// As indirect, but stops at the first value with a text form (String) or an error value.
Value indirectToStringerOrError(const Value& a);

// The shortest decimal that reads back as f, in positional form ("2.5", "3", "1e21" as digits).
std::string formatFloat(double f);
// Parses an integer with base detection ("0x1F", "010", "-42") within the 32-bit range.
base::Result<int64_t> parseInt(std::string_view s, int bits = 32);
// Parses a decimal floating-point text (also inf, infinity, nan); a number too small for a
// double reads as zero, one too large is out of range.
base::Result<double> parseFloat(std::string_view s);
// Parses a boolean text: 1 t T TRUE true True, 0 f F FALSE false False.
base::Result<bool> parseBool(std::string_view s);

}  // namespace vorn::coerce
