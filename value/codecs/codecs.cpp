// TOML, YAML and JSON: decoders into dynamic values and writers back.
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

#include "codecs/codecs.h"
#include "utf8/utf8.h"
#include "value/timeval.h"

namespace vorn::codecs {

using value::Value;

namespace {

// Limits that keep hostile input (deep nesting, alias bombs) from exhausting the stack or memory.
constexpr int kMaxDepth = 200;
// The most values aliases may stand for in one document, counted as if every alias were written
// out in full (a few aliases to aliases would otherwise expand to billions of values).
constexpr size_t kMaxAliasedValues = 1'000'000;

// Invalid UTF-8 reads as U+FFFD, one per bad byte, in every decoder. Nothing when the text is
// valid already (the common case costs no copy).
std::optional<std::string> repairUtf8(std::string_view data) {
  std::string repaired;
  bool bad = false;
  for (size_t i = 0; i < data.size();) {
    char32_t cp;
    size_t n = utf8::decodeRune(data, i, cp);
    bool invalid = cp == utf8::kRuneError && n == 1;
    if (invalid && !bad) {
      bad = true;
      repaired.assign(data.substr(0, i));
    }
    if (invalid) {
      repaired += "\xEF\xBF\xBD";
    } else if (bad) {
      repaired.append(data.substr(i, n));
    }
    i += n;
  }
  if (!bad) return std::nullopt;
  return repaired;
}

// The 1-based line of a byte offset.
int lineOf(std::string_view data, size_t pos) {
  return 1 +
         static_cast<int>(std::count(data.begin(), data.begin() + static_cast<long>(pos), '\n'));
}

// ---- YAML ---------------------------------------------------------------------------------

// An integer in YAML 1.1 notation (sign, underscores, 0x, 0b, 0o and leading-zero octal), as a
// sign and a magnitude. False when the text is no integer or its magnitude exceeds 64 bits.
bool parseYamlInt(std::string s, bool& neg, uint64_t& mag) {
  s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
  if (s.empty()) return false;
  neg = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return false;
  int base = 10;
  if (s.compare(i, 2, "0x") == 0) {
    base = 16;
    i += 2;
  } else if (s.compare(i, 2, "0b") == 0) {
    base = 2;
    i += 2;
  } else if (s.compare(i, 2, "0o") == 0) {
    base = 8;
    i += 2;
  } else if (s[i] == '0' && s.size() > i + 1) {
    base = 8;
    i += 1;
  }
  if (i >= s.size()) return false;
  auto [p, ec] = std::from_chars(s.data() + i, s.data() + s.size(), mag, base);
  return ec == std::errc() && p == s.data() + s.size();
}

// The integer a YAML text denotes: a platform integer when it fits, a 64-bit integer when larger,
// an unsigned 64-bit integer beyond that. Absent when the text is no such integer (a negative
// number below the 64-bit range then reads as a float).
Value yamlInteger(const std::string& s) {
  bool neg;
  uint64_t mag;
  if (!parseYamlInt(s, neg, mag)) return Value();
  if (neg) {
    if (mag > static_cast<uint64_t>(INT64_MAX) + 1) return Value();
    int64_t i = static_cast<int64_t>(0 - mag);
    if (i >= INT32_MIN) return Value::integer(static_cast<int32_t>(i));
    return Value::int64(i);
  }
  if (mag <= static_cast<uint64_t>(INT32_MAX)) return Value::integer(static_cast<int32_t>(mag));
  if (mag <= static_cast<uint64_t>(INT64_MAX)) return Value::int64(static_cast<int64_t>(mag));
  return Value::uint64(mag);
}

bool parseYamlFloat(const std::string& s, double& out) {
  static const char* infs[] = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"};
  for (const char* t : infs) {
    if (s == t) {
      out = INFINITY;
      return true;
    }
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") {
    out = -INFINITY;
    return true;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    out = NAN;
    return true;
  }
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? once the underscores are gone. Plain
  // digits qualify too, so an integer too large for 64 bits still reads as a number.
  std::string t;
  for (char c : s) {
    if (c != '_') t.push_back(c);
  }
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    return i - from;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < t.size() && t[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  if (i != t.size()) return false;
  const char* b = t.data();
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, t.data() + t.size(), out);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero (or a subnormal); overflow is no number and stays text.
    out = std::strtod(b, nullptr);
    return !std::isinf(out);
  }
  return ec == std::errc() && p == t.data() + t.size();
}

// Resolves a plain scalar as YAML 1.1 does: null, booleans, integers, floats, else text.
Value resolvePlainScalar(const std::string& s) {
  static const char* nulls[] = {"", "~", "null", "Null", "NULL"};
  for (const char* n : nulls) {
    if (s == n) return Value();
  }
  static const char* trues[] = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                "True", "TRUE", "on",  "On",  "ON"};
  static const char* falses[] = {"n",     "N",     "no",  "No",  "NO", "false",
                                 "False", "FALSE", "off", "Off", "OFF"};
  for (const char* t : trues) {
    if (s == t) return Value::boolean(true);
  }
  for (const char* f : falses) {
    if (s == f) return Value::boolean(false);
  }
  if (!s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+' ||
                     s[0] == '.')) {
    if (Value i = yamlInteger(s); i.present()) return i;
    double f;
    if (parseYamlFloat(s, f)) return Value::float64(f);
  }
  return Value::string(s);
}

// Reads the events of the first document and counts the values its aliases stand for, each alias
// as the whole value of its anchor (aliases within it included). Documents without aliases
// count nothing, however large.
class AliasCounter final : public YAML::EventHandler {
 public:
  // Where the count first passed kMaxAliasedValues.
  std::optional<YAML::Mark> over;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t a) override { leaf(a); }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t a,
                const std::string&) override {
    leaf(a);
  }
  void OnAlias(const YAML::Mark& m, YAML::anchor_t a) override {
    auto it = sizes_.find(a);
    const size_t n = it == sizes_.end() ? 1 : it->second;
    aliased_ = add(aliased_, n);
    if (aliased_ > kMaxAliasedValues && !over) over = m;
    count(n);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t a,
                       YAML::EmitterStyle::value) override {
    open_.push_back({a, 1});
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t a,
                  YAML::EmitterStyle::value) override {
    open_.push_back({a, 1});
  }
  void OnMapEnd() override { close(); }

 private:
  struct Open {
    YAML::anchor_t anchor;
    size_t values;
  };
  static size_t add(size_t a, size_t b) { return b > SIZE_MAX - a ? SIZE_MAX : a + b; }
  void count(size_t n) {
    if (!open_.empty()) open_.back().values = add(open_.back().values, n);
  }
  void record(YAML::anchor_t a, size_t n) {
    if (a != YAML::NullAnchor) sizes_[a] = n;
  }
  void leaf(YAML::anchor_t a) {
    record(a, 1);
    count(1);
  }
  void close() {
    if (open_.empty()) return;
    const Open o = open_.back();
    open_.pop_back();
    record(o.anchor, o.values);
    count(o.values);
  }

  std::vector<Open> open_;
  std::map<YAML::anchor_t, size_t> sizes_;
  size_t aliased_ = 0;
};

// The error for a document whose aliases stand for too many values; ok otherwise.
base::Status yamlAliasLimit(const std::string& text) {
  if (text.find('*') == std::string::npos) return {};  // no alias can be written without one
  std::istringstream in(text);
  YAML::Parser parser(in);
  AliasCounter counter;
  parser.HandleNextDocument(counter);
  if (!counter.over) return {};
  return base::Error("yaml: line " + std::to_string(counter.over->line + 1) +
                     ": aliases stand for more than " + std::to_string(kMaxAliasedValues) +
                     " values (the limit on values repeated through aliases)");
}

base::Result<Value> yamlToValue(const YAML::Node& n, int depth, bool topLevel);

base::Result<Value> yamlKey(const YAML::Node& k) {
  // A null key (~, null, Null, NULL or nothing) becomes the text "null": a map cannot hold an
  // absent key.
  if (k.IsNull()) return Value::string("null");
  if (k.IsScalar()) {
    if (k.Tag() == "!" || k.Tag() == "tag:yaml.org,2002:str") return Value::string(k.Scalar());
    return resolvePlainScalar(k.Scalar());
  }
  return base::Error("yaml: invalid map key: only scalar keys are supported");
}

base::Result<Value> yamlToValue(const YAML::Node& n, int depth, bool topLevel) {
  if (depth > kMaxDepth)
    return base::Error("yaml: exceeded max depth of " + std::to_string(kMaxDepth));
  switch (n.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return Value();
    case YAML::NodeType::Scalar: {
      const std::string& tag = n.Tag();
      if (tag == "!" || tag == "tag:yaml.org,2002:str") return Value::string(n.Scalar());
      return resolvePlainScalar(n.Scalar());
    }
    case YAML::NodeType::Sequence: {
      std::vector<Value> items;
      items.reserve(n.size());
      for (const auto& e : n) {
        auto v = yamlToValue(e, depth + 1, false);
        if (!v.ok()) return v;
        items.push_back(std::move(v).value());
      }
      return Value::anyList(std::move(items));
    }
    case YAML::NodeType::Map: {
      // The top level is a map from strings; nested maps keep keys of any type.
      Value m =
          topLevel ? Value::anyMap() : Value::map(value::mapOf(value::anyType(), value::anyType()));
      for (const auto& kv : n) {
        auto k = yamlKey(kv.first);
        if (!k.ok()) return k;
        Value key = std::move(k).value();
        if (topLevel && !key.isString()) {
          key = Value::string(kv.first.Scalar());
        }
        auto v = yamlToValue(kv.second, depth + 1, false);
        if (!v.ok()) return v;
        m.set(key, v.value());
      }
      return m;
    }
  }
  return Value();
}

// Rejects nesting deeper than the limit before yaml-cpp's recursive parser sees it. Brackets
// inside quoted scalars and comments do not count.
bool yamlTooDeep(std::string_view data) {
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    char prev = i == 0 ? '\n' : data[i - 1];
    if (quote) {
      if ((quote == '"' && c == '\\') ||
          (quote == '\'' && c == '\'' && i + 1 < data.size() && data[i + 1] == '\'')) {
        ++i;  // an escaped character (or a doubled single quote) never ends the scalar
      } else if (c == quote || c == '\n') {
        quote = 0;
      }
      continue;
    }
    bool afterBlank = prev == ' ' || prev == '\t' || prev == '\n' || prev == '\r';
    if (c == '#' && afterBlank) {
      while (i + 1 < data.size() && data[i + 1] != '\n') ++i;
    } else if ((c == '"' || c == '\'') &&
               (afterBlank || prev == '[' || prev == '{' || prev == ',' || prev == ':')) {
      quote = c;  // a quote opens a scalar only where a scalar can start
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return false;
}

// ---- TOML ---------------------------------------------------------------------------------

// The line of the first key with more than kMaxDepth dotted parts (a table header [a.a.a...] or a
// dotted key a.a.a = 1), or 0. The reader recurses once per part before any limit of its own
// applies, so such keys are refused before it sees them. Texts and comments do not count.
int tomlKeyTooDeep(std::string_view data) {
  int line = 1, dots = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    if (c == '"' || c == '\'') {
      // A string (basic, literal, or either multi-line form); a basic string honours escapes.
      const bool multi = data.compare(i, 3, std::string(3, c)) == 0;
      size_t j = i + (multi ? 3 : 1);
      for (; j < data.size(); ++j) {
        const char d = data[j];
        if (c == '"' && d == '\\') {
          ++j;
          if (j < data.size() && data[j] == '\n') ++line;
          continue;
        }
        if (d == '\n') {
          if (!multi) break;  // an unclosed one-line string: the reader reports it
          ++line;
          continue;
        }
        if (d == c && (!multi || data.compare(j, 3, std::string(3, c)) == 0)) {
          if (multi) j += 2;
          break;
        }
      }
      // Go on after the closing quote, or at the line break that ended an unclosed string.
      i = j < data.size() && data[j] == '\n' ? j - 1 : j;
      continue;
    }
    switch (c) {
      case '#':
        while (i + 1 < data.size() && data[i + 1] != '\n') ++i;
        break;
      case '\n':
        ++line;
        dots = 0;
        break;
      case '=':
      case '[':
      case ']':
      case '{':
      case '}':
      case ',':
        dots = 0;
        break;
      case '.':
        if (++dots > kMaxDepth) return line;
        break;
      default:
        break;
    }
  }
  return 0;
}

gotime::Time tomlTime(const toml::date_time& dt) {
  const gotime::Location* loc = gotime::Local();
  if (dt.offset) {
    int off = dt.offset->minutes * 60;
    loc = off == 0 ? gotime::UTC() : gotime::FixedZone("", off);
  }
  return gotime::Date(dt.date.year, dt.date.month, dt.date.day, dt.time.hour, dt.time.minute,
                      dt.time.second, static_cast<int>(dt.time.nanosecond), loc);
}

base::Result<Value> tomlToValue(const toml::node& n, int depth) {
  if (depth > kMaxDepth)
    return base::Error("toml: nesting deeper than " + std::to_string(kMaxDepth));
  if (auto* t = n.as_table()) {
    Value m = Value::anyMap();
    for (const auto& [k, v] : *t) {
      VORN_ASSIGN_OR_RETURN(Value e, tomlToValue(v, depth + 1));
      m.set(std::string(k.str()), std::move(e));
    }
    return m;
  }
  if (auto* a = n.as_array()) {
    std::vector<Value> items;
    items.reserve(a->size());
    for (const auto& e : *a) {
      VORN_ASSIGN_OR_RETURN(Value item, tomlToValue(e, depth + 1));
      items.push_back(std::move(item));
    }
    return Value::anyList(std::move(items));
  }
  if (auto* s = n.as_string()) return Value::string(s->get());
  if (auto* i = n.as_integer()) return Value::int64(i->get());
  if (auto* f = n.as_floating_point()) return Value::float64(f->get());
  if (auto* b = n.as_boolean()) return Value::boolean(b->get());
  if (auto* dt = n.as_date_time()) return value::timeValue(tomlTime(dt->get()));
  if (auto* d = n.as_date()) {
    const auto& x = d->get();
    return value::timeValue(gotime::Date(x.year, x.month, x.day, 0, 0, 0, 0, gotime::Local()));
  }
  if (auto* tm = n.as_time()) {
    const auto& x = tm->get();
    return value::timeValue(gotime::Date(0, 1, 1, x.hour, x.minute, x.second,
                                         static_cast<int>(x.nanosecond), gotime::Local()));
  }
  return Value();
}

// ---- JSON ---------------------------------------------------------------------------------

// Builds dynamic values straight from the parser's events, without recursion: objects become
// map[string]interface {}, arrays []interface {}, every number float64.
class JSONBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return add(Value()); }
  bool boolean(bool b) { return add(Value::boolean(b)); }
  bool number_integer(json::number_integer_t n) {
    return add(Value::float64(static_cast<double>(n)));
  }
  bool number_unsigned(json::number_unsigned_t n) {
    return add(Value::float64(static_cast<double>(n)));
  }
  bool number_float(json::number_float_t f, const std::string& text) {
    if (!std::isfinite(f)) return fail("number " + text + " is out of range");
    return add(Value::float64(f));
  }
  bool string(std::string& s) { return add(Value::string(std::move(s))); }
  bool binary(json::binary_t&) { return fail("unexpected binary value"); }
  bool start_object(size_t) { return open(true); }
  bool key(std::string& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(false); }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!what.empty() && what.front() == '[') {
      size_t end = what.find("] ");
      if (end != std::string::npos) what.erase(0, end + 2);
    }
    return fail(what);
  }

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    bool object = false;
    std::vector<Value> items;
    value::MapEntries entries;
    std::string key;
  };

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (stack_.back().object) {
      stack_.back().entries.insert_or_assign(Value::string(std::move(stack_.back().key)),
                                             std::move(v));
    } else {
      stack_.back().items.push_back(std::move(v));
    }
    return true;
  }
  bool open(bool object) {
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      return fail("json: nesting deeper than " + std::to_string(kMaxDepth));
    }
    stack_.emplace_back();
    stack_.back().object = object;
    return true;
  }
  bool close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return add(f.object ? Value::anyMap(std::move(f.entries)) : Value::anyList(std::move(f.items)));
  }

  std::vector<Frame> stack_;
  Value root_;
  std::string error_;
};

}  // namespace

Decoded DecodeYAML(std::string_view data) {
  Decoded out{Value::anyMap(), {}};
  // The reader would turn a NUL into other bytes: refuse it, naming its line.
  if (size_t nul = data.find('\0'); nul != std::string_view::npos) {
    out.status = base::Error("yaml: line " + std::to_string(lineOf(data, nul)) +
                             ": NUL bytes are not allowed");
    return out;
  }
  std::optional<std::string> repaired = repairUtf8(data);
  if (repaired) data = *repaired;
  if (yamlTooDeep(data)) {
    out.status = base::Error("yaml: exceeded max depth of " + std::to_string(kMaxDepth));
    return out;
  }
  try {
    const std::string text(data);
    if (auto st = yamlAliasLimit(text); !st.ok()) {
      out.status = st.error();
      return out;
    }
    YAML::Node doc = YAML::Load(text);
    if (doc.IsNull() || !doc.IsDefined()) return out;
    if (!doc.IsMap()) {
      const char* what = doc.IsSequence() ? "!!seq" : "!!str";
      out.status = base::Error(std::string("yaml: unmarshal errors:\n  line ") +
                               std::to_string(doc.Mark().line + 1) + ": cannot unmarshal " + what +
                               " into map[string]interface {}");
      return out;
    }
    auto v = yamlToValue(doc, 0, true);
    if (!v.ok()) {
      out.status = v.error();
      return out;
    }
    out.value = std::move(v).value();
  } catch (const YAML::DeepRecursion& e) {
    // yaml-cpp's own guard against deep block nesting reports itself as "bad file".
    out.status = base::Error("yaml: line " + std::to_string(e.mark.line + 1) +
                             ": exceeded max depth of " + std::to_string(kMaxDepth));
  } catch (const YAML::Exception& e) {
    std::string msg = e.msg;
    if (!e.mark.is_null()) {
      msg = "yaml: line " + std::to_string(e.mark.line + 1) + ": " + msg;
    } else {
      msg = "yaml: " + msg;
    }
    out.status = base::Error(msg);
  } catch (const std::exception& e) {
    out.status = base::Error(std::string("yaml: ") + e.what());
  }
  return out;
}

namespace {

bool tomlSpace(char c) { return c == ' ' || c == '\t'; }

bool tomlBareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// A basic string without escapes at `at`: printable ASCII between the quotes. False for
// anything else (the general reader decides).
bool plainTOMLString(std::string_view line, size_t& at, std::string_view& text) {
  if (at >= line.size() || line[at] != '"') return false;
  size_t i = at + 1;
  while (i < line.size() && line[i] != '"') {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c >= 0x7F || c == '\\') return false;
    ++i;
  }
  if (i >= line.size()) return false;
  text = line.substr(at + 1, i - at - 1);
  at = i + 1;
  return true;
}

// Front matter is mostly lines of `key = "text"` and `key = ["text", ...]`. Such a document
// is read here straight into values; any other form (comments, tables, escapes, numbers,
// dates, repeated keys, CR, bytes outside printable ASCII) returns nothing, and the general
// reader takes the whole text.
std::optional<Value> decodePlainTOML(std::string_view text) {
  Value m = Value::anyMap();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t i = 0;
    while (i < line.size() && tomlSpace(line[i])) ++i;
    if (i == line.size()) continue;
    const size_t keyStart = i;
    while (i < line.size() && tomlBareKeyChar(line[i])) ++i;
    if (i == keyStart) return std::nullopt;
    std::string_view key = line.substr(keyStart, i - keyStart);
    while (i < line.size() && tomlSpace(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') return std::nullopt;
    ++i;
    while (i < line.size() && tomlSpace(line[i])) ++i;
    Value v;
    std::string_view s;
    if (i < line.size() && line[i] == '[') {
      ++i;
      std::vector<Value> items;
      while (i < line.size() && tomlSpace(line[i])) ++i;
      if (i < line.size() && line[i] == ']') {
        ++i;
      } else {
        // At most one item more than there are commas left on the line.
        items.reserve(
            static_cast<size_t>(std::count(line.begin() + static_cast<long>(i), line.end(), ',')) +
            1);
        for (;;) {
          if (!plainTOMLString(line, i, s)) return std::nullopt;
          items.push_back(Value::string(std::string(s)));
          while (i < line.size() && tomlSpace(line[i])) ++i;
          if (i < line.size() && line[i] == ']') {
            ++i;
            break;
          }
          if (i >= line.size() || line[i] != ',') return std::nullopt;
          ++i;
          while (i < line.size() && tomlSpace(line[i])) ++i;
        }
      }
      v = Value::anyList(std::move(items));
    } else {
      if (!plainTOMLString(line, i, s)) return std::nullopt;
      v = Value::string(std::string(s));
    }
    while (i < line.size() && tomlSpace(line[i])) ++i;
    if (i != line.size()) return std::nullopt;
    if (m.lookup(key).present()) return std::nullopt;
    m.set(std::string(key), std::move(v));
  }
  return m;
}

Decoded decodeTOML(std::string_view text, bool plainFirst) {
  Decoded out;
  if (int line = tomlKeyTooDeep(text)) {
    out.status = base::Error("toml: line " + std::to_string(line) + ": key nested deeper than " +
                             std::to_string(kMaxDepth));
    return out;
  }
  if (plainFirst) {
    if (auto plain = decodePlainTOML(text)) {
      out.value = std::move(*plain);
      return out;
    }
  }
  // The reader refuses values nested deeper than 256 itself; deeper tables and anything past
  // our own limit are refused while converting.
  try {
    toml::table t = toml::parse(std::string_view(text));
    auto v = tomlToValue(t, 0);
    if (!v.ok()) {
      out.status = v.error();
      return out;
    }
    out.value = std::move(v).value();
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    out.status = base::Error("toml: line " + std::to_string(b.line) + ", column " +
                             std::to_string(b.column) + ": " + std::string(e.description()));
  } catch (const std::exception& e) {
    out.status = base::Error(std::string("toml: ") + e.what());
  }
  return out;
}

}  // namespace

Decoded DecodeTOML(std::string_view text) {
  Decoded out = decodeTOML(text, true);
  // A failure still gives an (empty) map.
  if (!out.status.ok()) out.value = Value::anyMap();
  return out;
}

namespace detail {

Decoded DecodeTOMLGeneral(std::string_view text) {
  Decoded out = decodeTOML(text, false);
  if (!out.status.ok()) out.value = Value::anyMap();
  return out;
}

}  // namespace detail

Decoded DecodeJSON(std::string_view data) {
  Decoded out;
  // Invalid UTF-8 inside a string reads as U+FFFD rather than failing.
  std::optional<std::string> repaired = repairUtf8(data);
  if (repaired) data = *repaired;
  JSONBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(data.data(), data.data() + data.size(), &builder);
  } catch (const std::exception& e) {
    out.status = base::Error(e.what());
    return out;
  }
  if (!ok) {
    out.status = base::Error(builder.error().empty() ? "invalid JSON" : builder.error());
    return out;
  }
  out.value = builder.take();
  return out;
}

// ---- Writers ------------------------------------------------------------------------------

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      bool safe = c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
      if (safe) {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          // Control characters and the HTML specials < > &.
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
      }
      ++i;
      start = i;
      continue;
    }
    char32_t r;
    size_t w = utf8::decodeRune(s, i, r);
    if (r == utf8::kRuneError && w == 1) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      ++i;
      start = i;
      continue;
    }
    if (r == 0x2028 || r == 0x2029) {
      out.append(s.substr(start, i - start));
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
      i += w;
      start = i;
      continue;
    }
    i += w;
  }
  out.append(s.substr(start));
  out += '"';
}

namespace {

void appendJSONFloat(std::string& out, double f) {
  if (std::isnan(f) || std::isinf(f)) {
    out += "null";
    return;
  }
  char buf[64];
  double a = std::fabs(f);
  std::to_chars_result r;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  }
  out.append(buf, r.ptr);
}

std::string keyText(const Value& k) {
  Value u = k.unbox();
  if (u.isString()) return std::string(u.str());
  if (u.isInt()) return std::to_string(u.intValue());
  if (u.isUint()) return std::to_string(u.uintValue());
  if (u.kind() == value::Kind::Bool) return u.boolValue() ? "true" : "false";
  if (u.isFloat()) {
    std::string s;
    appendJSONFloat(s, u.floatValue());
    return s;
  }
  return "";
}

// Writes one value. In strict mode (the writers) a value JSON cannot represent is an error;
// otherwise it is written as null.
base::Status encodeJSON(std::string& out, const Value& v0, std::string_view indent, int depth,
                        bool strict) {
  Value v = value::indirect(v0);
  auto newline = [&](int d) {
    if (indent.empty()) return;
    out.push_back('\n');
    for (int i = 0; i < d; ++i) out.append(indent);
  };
  auto unsupported = [&](std::string what) -> base::Status {
    if (strict) return base::Error("json: " + what);
    out += "null";
    return {};
  };
  if (v.absent() || v.isNull()) {
    out += "null";
    return {};
  }
  if (depth > kMaxDepth) return unsupported("value nested too deeply");
  if (value::isTime(v)) {
    AppendJSONString(out, value::timeOf(v).Format(gotime::RFC3339Nano));
    return {};
  }
  switch (v.kind()) {
    case value::Kind::Bool:
      out += v.boolValue() ? "true" : "false";
      return {};
    case value::Kind::String:
      AppendJSONString(out, v.str());
      return {};
    case value::Kind::List:
    case value::Kind::Array: {
      if (v.len() == 0) {
        out += "[]";
        return {};
      }
      out.push_back('[');
      for (size_t i = 0; i < v.len(); ++i) {
        if (i) out.push_back(',');
        newline(depth + 1);
        VORN_RETURN_IF_ERROR(encodeJSON(out, v.index(i), indent, depth + 1, strict));
      }
      newline(depth);
      out.push_back(']');
      return {};
    }
    case value::Kind::Map: {
      if (v.len() == 0) {
        out += "{}";
        return {};
      }
      // Keys in sorted order of their text.
      std::vector<std::pair<std::string, Value>> kv;
      for (const auto& [k, e] : *v.entries()) kv.emplace_back(keyText(k), v.asElement(e));
      std::stable_sort(kv.begin(), kv.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : kv) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        AppendJSONString(out, k);
        out += indent.empty() ? ":" : ": ";
        VORN_RETURN_IF_ERROR(encodeJSON(out, e, indent, depth + 1, strict));
      }
      newline(depth);
      out.push_back('}');
      return {};
    }
    default:
      break;
  }
  if (v.isInt()) {
    out += std::to_string(v.intValue());
  } else if (v.isUint()) {
    out += std::to_string(v.uintValue());
  } else if (v.isFloat()) {
    double f = v.floatValue();
    if (std::isnan(f)) return unsupported("unsupported value: NaN");
    if (std::isinf(f))
      return unsupported(f > 0 ? "unsupported value: +Inf" : "unsupported value: -Inf");
    appendJSONFloat(out, f);
  } else {
    return unsupported("unsupported type: " + v.typeName());
  }
  return {};
}

// Whether a text written plain would read back as something other than that text.
bool yamlNeedsQuotes(const std::string& s) {
  Value r = resolvePlainScalar(s);
  if (!r.isString()) return true;
  if (s.empty()) return true;
  return false;
}

base::Status emitYAML(YAML::Emitter& e, const Value& v0, int depth) {
  Value v = value::indirect(v0);
  if (depth > kMaxDepth) return base::Error("yaml: value nested too deeply");
  if (v.absent() || v.isNull()) {
    e << YAML::Null;
    return {};
  }
  if (value::isTime(v)) {
    e << value::timeOf(v).Format(gotime::RFC3339Nano);
    return {};
  }
  switch (v.kind()) {
    case value::Kind::Bool:
      e << (v.boolValue() ? "true" : "false");
      return {};
    case value::Kind::String: {
      std::string s(v.str());
      if (yamlNeedsQuotes(s)) {
        e << YAML::DoubleQuoted << s;
      } else {
        e << s;
      }
      return {};
    }
    case value::Kind::List:
    case value::Kind::Array:
      e << YAML::BeginSeq;
      for (size_t i = 0; i < v.len(); ++i) VORN_RETURN_IF_ERROR(emitYAML(e, v.index(i), depth + 1));
      e << YAML::EndSeq;
      return {};
    case value::Kind::Map:
      e << YAML::BeginMap;
      for (const auto& [k, x] : *v.entries()) {
        // The reader takes implicit keys of up to 1024 bytes as written; the emitter judges by
        // the unescaped text, which escapes can make up to six times longer.
        if (k.isString() && k.str().size() > 128) e << YAML::LongKey;
        e << YAML::Key;
        VORN_RETURN_IF_ERROR(emitYAML(e, k, depth + 1));
        e << YAML::Value;
        VORN_RETURN_IF_ERROR(emitYAML(e, v.asElement(x), depth + 1));
      }
      e << YAML::EndMap;
      return {};
    default:
      break;
  }
  if (v.isInt()) {
    e << std::to_string(v.intValue());
  } else if (v.isUint()) {
    e << std::to_string(v.uintValue());
  } else if (v.isFloat()) {
    std::string s;
    double f = v.floatValue();
    if (std::isnan(f)) {
      s = ".nan";
    } else if (std::isinf(f)) {
      s = f > 0 ? ".inf" : "-.inf";
    } else {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, f);
      s.assign(buf, r.ptr);
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    }
    e << s;
  } else {
    return base::Error("yaml: cannot marshal value of type " + v.typeName());
  }
  return {};
}

base::Result<std::string> toYAML(const Value& v) {
  YAML::Emitter e;
  auto st = emitYAML(e, v, 0);
  if (!st.ok()) return st.error();
  if (!e.good()) return base::Error("yaml: " + e.GetLastError());
  std::string s = e.c_str();
  if (s.empty() || s.back() != '\n') s.push_back('\n');
  return s;
}

// The TOML formatter writes a key holding only a tab or a line feed beside bare-key characters
// bare, and one holding a line feed and a blank as a literal string with the raw line feed, both
// of which no reader accepts. So every key that is not a bare key goes to the formatter as a
// placeholder made of a marker control character and a number, which it writes as a quoted
// escape sequence, and that text is replaced by the key quoted our own way afterwards.
struct TomlKeys {
  char marker = '\x01';
  std::vector<std::string> quoted;  // by placeholder number

  static bool bare(std::string_view k) {
    if (k.empty()) return false;
    for (char c : k) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    }
    return true;
  }
  std::string key(const std::string& k) {
    if (bare(k)) return k;
    quoted.push_back(quote(k));
    return std::string(1, marker) + std::to_string(quoted.size() - 1) + std::string(1, marker);
  }
  // How the formatter writes the placeholder of number n.
  std::string printed(size_t n) const {
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(marker));
    return std::string("\"") + esc + std::to_string(n) + esc + "\"";
  }
  // A basic string: quotes, backslashes and control characters escaped, invalid UTF-8 as U+FFFD.
  static std::string quote(std::string_view k) {
    std::string out = "\"";
    for (size_t i = 0; i < k.size();) {
      char32_t cp;
      size_t n = utf8::decodeRune(k, i, cp);
      if (cp == utf8::kRuneError && n == 1) {
        out += "\xEF\xBF\xBD";
      } else if (cp == '"' || cp == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(cp));
      } else if (cp == '\t') {
        out += "\\t";
      } else if (cp == '\n') {
        out += "\\n";
      } else if (cp == '\r') {
        out += "\\r";
      } else if (cp < 0x20 || cp == 0x7F) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(cp));
        out += esc;
      } else {
        out.append(k.substr(i, n));
      }
      i += n;
    }
    return out + "\"";
  }
};

base::Status toTOMLNode(const Value& v0, toml::array* arr, toml::table* tbl, const std::string& key,
                        int depth, TomlKeys& keys);

base::Status fillTable(toml::table& t, const Value& m, int depth, TomlKeys& keys) {
  for (const auto& [k, x] : *m.entries()) {
    VORN_RETURN_IF_ERROR(
        toTOMLNode(m.asElement(x), nullptr, &t, keys.key(keyText(k)), depth + 1, keys));
  }
  return {};
}

template <typename N>
void place(toml::array* arr, toml::table* tbl, const std::string& key, N&& node) {
  if (arr) {
    arr->push_back(std::forward<N>(node));
  } else {
    tbl->insert_or_assign(key, std::forward<N>(node));
  }
}

base::Status toTOMLNode(const Value& v0, toml::array* arr, toml::table* tbl, const std::string& key,
                        int depth, TomlKeys& keys) {
  Value v = value::indirect(v0);
  if (depth > kMaxDepth) return base::Error("toml: value nested too deeply");
  if (v.absent() || v.isNull()) return {};  // TOML has no null: the key is left out
  if (value::isTime(v)) {
    gotime::Time t = value::timeOf(v);
    toml::date d{t.Year(), static_cast<int>(t.Month()), t.Day()};
    toml::time tm{t.Hour(), t.Minute(), t.Second(), static_cast<uint32_t>(t.Nanosecond())};
    toml::time_offset off;
    off.minutes = static_cast<int16_t>(t.Zone().offset / 60);
    place(arr, tbl, key, toml::date_time{d, tm, off});
    return {};
  }
  switch (v.kind()) {
    case value::Kind::Bool:
      place(arr, tbl, key, v.boolValue());
      return {};
    case value::Kind::String:
      place(arr, tbl, key, std::string(v.str()));
      return {};
    case value::Kind::List:
    case value::Kind::Array: {
      toml::array a;
      for (size_t i = 0; i < v.len(); ++i)
        VORN_RETURN_IF_ERROR(toTOMLNode(v.index(i), &a, nullptr, "", depth + 1, keys));
      place(arr, tbl, key, std::move(a));
      return {};
    }
    case value::Kind::Map: {
      toml::table t;
      VORN_RETURN_IF_ERROR(fillTable(t, v, depth, keys));
      place(arr, tbl, key, std::move(t));
      return {};
    }
    default:
      break;
  }
  if (v.isInt()) {
    place(arr, tbl, key, v.intValue());
  } else if (v.isUint()) {
    if (v.uintValue() > static_cast<uint64_t>(INT64_MAX)) {
      return base::Error("toml: integer " + std::to_string(v.uintValue()) + " is out of range");
    }
    place(arr, tbl, key, static_cast<int64_t>(v.uintValue()));
  } else if (v.isFloat()) {
    place(arr, tbl, key, v.floatValue());
  } else {
    return base::Error("toml: cannot encode a value of type " + v.typeName());
  }
  return {};
}

// The formatter's text with two blanks of indentation per level instead of four.
std::string formatTOML(const toml::table& t) {
  // Strings are written as basic strings with escapes (the formatter's literal form can hold raw
  // line breaks that no reader accepts), so they stay on one line and every leading blank is
  // indentation, which the formatter makes four blanks per level; we want two.
  std::ostringstream os;
  os << toml::toml_formatter(t, toml::format_flags::indentation);
  const std::string wide = os.str();
  std::string s;
  s.reserve(wide.size());
  bool lineStart = true;
  size_t blanks = 0;
  for (char c : wide) {
    if (lineStart && c == ' ') {
      ++blanks;
      continue;
    }
    if (lineStart) {
      s.append((blanks + 1) / 2, ' ');
      blanks = 0;
      lineStart = false;
    }
    s.push_back(c);
    if (c == '\n') lineStart = true;
  }
  if (!s.empty() && s.back() != '\n') s.push_back('\n');
  return s;
}

size_t countOf(std::string_view s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

base::Result<std::string> toTOML(const Value& v0) {
  Value v = value::indirect(v0);
  if (v.kind() != value::Kind::Map) {
    return base::Error("toml: top-level value must be a map, not " + v.typeName());
  }
  // A marker that the values themselves already hold would make placeholders ambiguous: try the
  // next one.
  for (char marker = '\x01'; marker <= '\x07'; ++marker) {
    TomlKeys keys;
    keys.marker = marker;
    toml::table t;
    auto st = fillTable(t, v, 0, keys);
    if (!st.ok()) return st.error();
    std::string s = formatTOML(t);
    if (keys.quoted.empty()) return s;
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(marker));
    if (countOf(s, esc) != 2 * keys.quoted.size()) continue;
    for (size_t n = keys.quoted.size(); n-- > 0;) {
      const std::string from = keys.printed(n);
      size_t at = s.find(from);
      if (at == std::string::npos) return base::Error("toml: cannot write key " + keys.quoted[n]);
      s.replace(at, from.size(), keys.quoted[n]);
    }
    return s;
  }
  return base::Error("toml: cannot write the keys of this value");
}

}  // namespace

std::string EncodeJSON(const Value& v, std::string_view indent) {
  std::string out;
  (void)encodeJSON(out, v, indent, 0, false);  // never fails outside strict mode
  return out;
}

base::Result<std::string> EncodeJSONStrict(const Value& v, std::string_view indent) {
  std::string out;
  auto st = encodeJSON(out, v, indent, 0, true);
  if (!st.ok()) return st.error();
  return out;
}

base::Result<std::string> EncodeYAML(const Value& v) { return toYAML(v); }

base::Result<std::string> EncodeTOML(const Value& v) { return toTOML(v); }

}  // namespace vorn::codecs
