// Template values written as JSON, for the JavaScript value escaper.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "codecs/codecs.h"
#include "gofmt/gofmt.h"
#include "template/escape.h"
#include "template/escape_util.h"
#include "template/js_escape.h"
#include "template/template.h"
#include "value/timeval.h"

namespace vorn::gotmpl {

using value::Kind;
using value::Value;

namespace {

// Limits both the recursion in marshal and the number of references followed in
// indirectToJSONMarshaler. Apart from this count marshal does not look for cycles, so very deep
// data gets the same error as a cyclic value.
constexpr int kMaxDepth = 1000;

// Writes the shortest digits that read back as the same number, and fails for NaN and infinities,
// which JSON cannot express. `bits` must match the value's own width.
base::Status appendFloat(std::string& out, double f, int bits) {
  if (std::isnan(f) || std::isinf(f)) {
    std::string v = std::isnan(f) ? "NaN" : (f > 0 ? "+Inf" : "-Inf");
    return base::Error("json: unsupported value: " + v);
  }
  double a = std::fabs(f);
  bool sci = false;
  if (a != 0) {
    // Fixed notation covers 1e-6 up to but not including 1e21. Zero is kept out of the test, since
    // it is below 1e-6 and would otherwise be written with an exponent.
    if (bits == 64) {
      sci = a < 1e-6 || a >= 1e21;
    } else {
      auto a32 = static_cast<float>(a);
      sci = a32 < 1e-6F || a32 >= 1e21F;
    }
  }
  // The range check keeps fixed output short: the longest case, a 17-digit value just above 1e-6
  // with a sign, takes about 25 characters.
  char buf[64];
  std::to_chars_result r;
  auto fmt = sci ? std::chars_format::scientific : std::chars_format::fixed;
  if (bits == 32) {
    // Narrowing first gives the digits of the float itself: 0.1F is written as 0.1, where the same
    // value as a double would give 0.10000000149011612.
    r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(f), fmt);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, f, fmt);
  }
  std::string s(buf, r.ptr);
  if (sci) {
    // "1e-07" is written "1e-7".
    size_t n = s.size();
    // to_chars writes at least two exponent digits. In "1e-07" the last four characters are "e-07"
    // and the zero is dropped; "1e-10" has no zero there and stays.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s.erase(n - 2, 1);
    }
  }
  out += s;
  return base::OkStatus();
}

// Packs three bytes into 24 bits and emits four groups of six. Bytes 1, 2, 3 give 0x010203, the
// groups 0, 16, 8, 3 and so "AQID". An empty list gives an empty pair of quotes.
void appendBase64(std::string& out, const std::vector<Value>& items) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out += '"';
  std::string bytes;
  bytes.reserve(items.size());
  for (const Value& v : items) {
    bytes += static_cast<char>(v.unbox().uintValue() & 0xFF);
  }
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char matter: a byte of 0x80 or more in a signed char would be
    // sign-extended and set bits belonging to its neighbours.
    uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  // One left-over byte fills two characters, the second padded with zero bits: byte 1 gives
  // "AQ==". Two left-over bytes fill three characters and need a single "=".
  if (rest == 1) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  out += '"';
}

// A method of the value that produces its own JSON, called.
bool callMarshalJSON(const Value& v, std::string& out, base::Status& st) {
  const value::Method* m = v.method("MarshalJSON");
  // Returning false leaves the value to the rules for its kind. A method that is hidden, takes
  // parameters or returns nothing does not count as a marshaler.
  if (m == nullptr || !m->visible() || !m->params.empty() || m->results.empty()) {
    return false;
  }
  auto r = v.callMethod(*m, {});
  if (!r.ok()) {
    // True is returned here as well, since the method was found and called; the caller has to look
    // at st to learn that it failed.
    st = base::Error("json: error calling MarshalJSON for type " + v.typeName() + ": " +
                     r.error().message());
    return true;
  }
  const Value& res = r.value();
  if (res.isString()) {
    out += res.str();
  } else if (const auto* items = res.items()) {
    for (const Value& b : *items) {
      out += static_cast<char>(b.unbox().uintValue() & 0xFF);
    }
  }
  return true;
}

// Declared ahead because marshalRecordFields and marshal call each other.
base::Status marshal(const Value& in, std::string& out, int depth);

// Writes the fields without the braces, so that an embedded record can add its fields to the
// object of the outer one. `first` is shared through that recursion to keep the commas right
// across both.
base::Status marshalRecordFields(const Value& rec, std::string& out, bool& first, int depth) {
  const value::Type* t = rec.type();
  for (const value::Field& f : t->fields()) {
    // This comes before the visibility check, so a hidden embedded record still contributes its
    // visible fields. An embedded field that does not lead to a record falls through and is
    // written under its own name.
    if (f.embedded) {
      Value inner = indirect(f.get(rec.object()));
      if (inner.kind() == Kind::Record) {
        VORN_RETURN_IF_ERROR(marshalRecordFields(inner, out, first, depth + 1));
        continue;
      }
    }
    if (!f.visible()) {
      continue;
    }
    if (!first) {
      out += ',';
    }
    first = false;
    codecs::AppendJSONString(out, f.name);
    out += ':';
    VORN_RETURN_IF_ERROR(marshal(f.get(rec.object()), out, depth + 1));
  }
  return base::OkStatus();
}

// The order of the checks matters: missing values first, then boxes, then times and values with
// their own MarshalJSON, and only then the kind. On an error `out` may hold half-written text.
base::Status marshal(const Value& in, std::string& out, int depth) {
  if (depth > kMaxDepth) {
    return base::Error("json: unsupported value: encountered a cycle via " + in.typeName());
  }
  if (in.absent() || in.boxEmpty()) {
    out += "null";
    return base::OkStatus();
  }
  // Unwrapping costs a level of depth, so a boxed element uses up two levels: one for the element
  // and one for its content.
  if (in.isBox()) {
    return marshal(in.unbox(), out, depth + 1);
  }
  // Must come before the switch, where a time would be written as an object of its fields.
  if (in.kind() == Kind::Record && value::isTime(in)) {
    // Times are written as RFC 3339 strings with fractional seconds.
    codecs::AppendJSONString(out, value::timeOf(in).Format(gotime::RFC3339Nano));
    return base::OkStatus();
  }
  base::Status st;
  if (callMarshalJSON(in, out, st)) {
    return st;
  }
  const value::Type* t = in.type();
  Kind k = in.kind();
  switch (k) {
    case Kind::Bool:
      out += in.boolValue() ? "true" : "false";
      return base::OkStatus();
    case Kind::String:
      codecs::AppendJSONString(out, in.str());
      return base::OkStatus();
    case Kind::Float32:
      return appendFloat(out, in.floatValue(), 32);
    case Kind::Float64:
      return appendFloat(out, in.floatValue(), 64);
    case Kind::Reference:
      if (in.isNull()) {
        out += "null";
        return base::OkStatus();
      }
      return marshal(in.deref(), out, depth + 1);
    case Kind::List:
    case Kind::Array: {
      if (in.isNull()) {
        out += "null";
        return base::OkStatus();
      }
      const auto* items = in.items();
      // Only lists of uint8 become base64. An array with the same elements is written as numbers,
      // such as [1,2,3].
      if (k == Kind::List && t->elem() != nullptr && t->elem()->kind() == Kind::Uint8 &&
          items != nullptr) {
        appendBase64(out, *items);
        return base::OkStatus();
      }
      out += '[';
      for (size_t i = 0; i < in.len(); ++i) {
        if (i > 0) {
          out += ',';
        }
        VORN_RETURN_IF_ERROR(marshal(in.index(i), out, depth + 1));
      }
      out += ']';
      return base::OkStatus();
    }
    case Kind::Map: {
      if (in.isNull()) {
        out += "null";
        return base::OkStatus();
      }
      const value::Type* kt = t->key();
      Kind kk = kt != nullptr ? kt->kind() : Kind::Invalid;
      // The key type is checked before the entries are read, so even an empty map with, say, float
      // keys is an error, while a null map was already written as null.
      if (!(kk == Kind::String || value::isSignedKind(kk) || value::isUnsignedKind(kk))) {
        return base::Error("json: unsupported type: " + in.typeName());
      }
      // Holds pointers to the map's values, so that sorting moves only key texts and pointers and
      // copies no values.
      std::vector<std::pair<std::string, const Value*>> entries;
      const auto* es = in.entries();
      if (es != nullptr) {
        entries.reserve(es->size());
        for (const auto& [key, val] : *es) {
          std::string ks;
          if (kk == Kind::String) {
            ks = std::string(key.str());
          } else if (value::isSignedKind(kk)) {
            ks = std::to_string(key.intValue());
          } else {
            ks = std::to_string(key.uintValue());
          }
          entries.emplace_back(std::move(ks), &val);
        }
      }
      // Integer keys are sorted by their text too: 2 and 10 come out as "10", "2".
      std::sort(entries.begin(), entries.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      out += '{';
      bool first = true;
      for (const auto& [ks, val] : entries) {
        if (!first) {
          out += ',';
        }
        first = false;
        codecs::AppendJSONString(out, ks);
        out += ':';
        VORN_RETURN_IF_ERROR(marshal(in.asElement(*val), out, depth + 1));
      }
      out += '}';
      return base::OkStatus();
    }
    case Kind::Record: {
      out += '{';
      bool first = true;
      // Depth is passed on unchanged, because marshalRecordFields adds one for each field value it
      // writes.
      VORN_RETURN_IF_ERROR(marshalRecordFields(in, out, first, depth));
      out += '}';
      return base::OkStatus();
    }
    default:
      break;
  }
  // The integer kinds have no case in the switch and end up here through its default. What is
  // neither signed nor unsigned is reported as unsupported.
  if (value::isSignedKind(k)) {
    out += std::to_string(in.intValue());
    return base::OkStatus();
  }
  if (value::isUnsignedKind(k)) {
    out += std::to_string(in.uintValue());
    return base::OkStatus();
  }
  return base::Error("json: unsupported type: " + in.typeName());
}

// Follows references until a value that marshals itself (or is no reference).
Value indirectToJSONMarshaler(const Value& v) {
  // The callers compare the type of the result, so a box has to be removed both here and after
  // each step, or it would hide the type inside. A null reference ends the walk and is returned as
  // it is.
  Value cur = v.isBox() ? v.unbox() : v;
  for (int i = 0; i < kMaxDepth; ++i) {
    if (cur.kind() != Kind::Reference || cur.isNull() || cur.method("MarshalJSON") != nullptr) {
      break;
    }
    cur = cur.deref();
    if (cur.isBox()) {
      cur = cur.unbox();
    }
  }
  return cur;
}

}  // namespace

base::Result<std::string> marshalJSON(const value::Value& v) {
  std::string out;
  // Partial output is dropped on failure; the caller gets either the whole text or the error.
  base::Status st = marshal(v, out, 0);
  if (!st.ok()) {
    return st.error();
  }
  return out;
}

std::string jsValEscaper(std::span<const value::Value> args) {
  Value a;
  if (args.size() == 1) {
    a = indirectToJSONMarshaler(args[0]);
    // This text goes into the script as it stands, with neither JSON encoding nor padding.
    if (a.type() == value::jsType()) {
      return std::string(a.str());
    }
    if (a.type() == value::jsStrType()) {
      // Only the quotes are added. JSON encoding here would double the backslashes of the escapes
      // the text already contains.
      std::string out = "\"";
      out.append(a.str());
      out += '"';
      return out;
    }
    // A value with its own JSON form, or a time, must not be turned into a string by its String
    // method first.
    bool marshalsItself = a.method("MarshalJSON") != nullptr || value::isTime(a);
    // Null values are left out so that String is not called on them and they are written as null.
    if (a.present() && !a.isNull() && !marshalsItself) {
      const value::Method* m = a.method("String");
      if (m != nullptr && m->visible() && m->params.empty() && m->results.size() == 1 &&
          m->results[0]->kind() == Kind::String) {
        auto r = a.callMethod(*m, {});
        // If the call fails, `a` keeps the original value, which is then written as JSON by its
        // kind.
        if (r.ok()) {
          a = Value::string(std::string(r->str()));
        }
      }
    }
  } else {
    // Also taken for an empty argument list. The arguments "a" and 1 are printed together as a1
    // and then written as the one string "a1".
    std::vector<Value> ind;
    ind.reserve(args.size());
    for (const Value& v : args) {
      ind.push_back(indirectToJSONMarshaler(v));
    }
    a = Value::string(gofmt::Sprint(ind));
  }
  auto json = marshalJSON(a);
  if (!json.ok()) {
    return jsValErrorComment(json.error().message());
  }
  return jsValFromJSON(*json);
}

}  // namespace vorn::gotmpl
