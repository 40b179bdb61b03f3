// TOML, YAML and JSON codecs over dynamic values.
//
// The decoders read a whole text (a configuration file, a data file, a front-matter block
// without its marks) into a value; the encoders write a value back. Configuration, front
// matter, data files and the template functions all decode through here, so every reader
// applies the same nesting limits and reads invalid UTF-8 the same way.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "value/value.h"

namespace vorn::codecs {

// What a decoder gives: the value (possibly partly filled) and the decoder's error, both.
struct Decoded {
  value::Value value;
  base::Status status;
};

// TOML and YAML give a map from strings to any values (never absent), JSON any value.
Decoded DecodeTOML(std::string_view text);
namespace detail {
// DecodeTOML through the general reader alone, without its quick path for plain documents
// (for the tests and the fuzz target, which hold the two to the same results).
Decoded DecodeTOMLGeneral(std::string_view text);
}  // namespace detail
Decoded DecodeYAML(std::string_view text);
Decoded DecodeJSON(std::string_view text);

// The JSON text of a value: indented by `indent` (empty for the compact form), object keys in
// sorted order, "<", ">" and "&" escaped. What JSON cannot represent (NaN, infinities,
// functions, records, ...) is written as null by EncodeJSON and refused with an error by
// EncodeJSONStrict.
std::string EncodeJSON(const value::Value& v, std::string_view indent);
base::Result<std::string> EncodeJSONStrict(const value::Value& v, std::string_view indent);
// Appends s as a JSON string: quotes, backslashes and control characters escaped, "<", ">",
// "&", U+2028 and U+2029 as \u escapes (safe inside HTML script elements), and each invalid
// UTF-8 byte as \ufffd.
void AppendJSONString(std::string& out, std::string_view s);
// YAML and TOML texts of a value; a value the notation cannot represent is an error.
base::Result<std::string> EncodeYAML(const value::Value& v);
base::Result<std::string> EncodeTOML(const value::Value& v);

}  // namespace vorn::codecs
