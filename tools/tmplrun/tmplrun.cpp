// Conformance runner: reads a JSON list of cases {"name", "tmpl", "data",
// "mode"} on standard input, executes each, and prints a JSON list of
// {"name", "out", "err"} (out holds what was written, also before an error).
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "gofmt/gofmt.h"
#include "template/template.h"
#include "value/record.h"

using namespace vorn;

namespace {

using value::Value;

// Data decodes the way front matter does: integers as 64-bit integers, other
// numbers as 64-bit floats, objects as maps from strings to any, arrays as
// lists of any.
Value fromJSON(const nlohmann::json& j) {
  // Converts recursively, so the rules for numbers hold at any level of arrays and objects.
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return Value();
    case nlohmann::json::value_t::boolean:
      return Value::boolean(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value::int64(j.get<int64_t>());
    // The parser stores non-negative integers as unsigned, so 5 arrives here and -5 in the case
    // above; both must come out as int64.
    case nlohmann::json::value_t::number_unsigned: {
      auto u = j.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) {
        return Value::int64(static_cast<int64_t>(u));
      }
      // Beyond the signed range, from 9223372036854775808 up, the number becomes a float and may
      // lose its low digits.
      return Value::float64(static_cast<double>(u));
    }
    case nlohmann::json::value_t::number_float:
      return Value::float64(j.get<double>());
    case nlohmann::json::value_t::string:
      return Value::string(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      std::vector<Value> items;
      for (const auto& e : j) {
        items.push_back(fromJSON(e));
      }
      return Value::anyList(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      value::MapEntries entries;
      for (const auto& [k, v] : j.items()) {
        entries.emplace(Value::string(k), fromJSON(v));
      }
      return Value::anyMap(std::move(entries));
    }
    // Binary and discarded values, which parsed JSON text does not contain.
    default:
      return Value();
  }
}

gotmpl::FuncMap runnerFuncs() {
  gotmpl::FuncMap m;
  // Works byte by byte. In the default C locale only ASCII letters change, so multi-byte UTF-8
  // characters pass through intact.
  m["upper"] = value::makeFunc([](std::string s) {
    for (auto& c : s) {
      // toupper is undefined for negative arguments, hence the cast to unsigned char first.
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
  });
  // Makes one conversion function per text type. The type pointer is captured by value, so the
  // function stays usable after this call returns.
  auto trusted = [](const value::Type* t) {
    return value::makeFunc({value::anyType()}, false, {t},
                           [t](std::span<const Value> a) -> base::Result<Value> {
                             Value v = a[0].unbox();
                             // A text keeps its bytes and only changes type; other values are
                             // printed first, so the number 12 becomes the text "12".
                             if (v.kind() == value::Kind::String) {
                               return Value::stringOf(t, std::string(v.str()));
                             }
                             std::vector<Value> one{v};
                             return Value::stringOf(t, gofmt::Sprint(one));
                           });
  };
  m["safeHTML"] = trusted(value::htmlType());
  m["safeURL"] = trusted(value::urlType());
  m["safeCSS"] = trusted(value::cssType());
  m["safeJS"] = trusted(value::jsType());
  return m;
}

// Members left out get defaults: the name "case", an empty template, text mode and absent data. A
// mode other than "html" also means text.
nlohmann::json runCase(const nlohmann::json& c) {
  std::string name = c.value("name", std::string("case"));
  std::string text = c.value("tmpl", std::string());
  std::string mode = c.value("mode", std::string("text"));
  Value data = c.contains("data") ? fromJSON(c["data"]) : Value();
  gotmpl::Template t =
      gotmpl::New(name, mode == "html" ? gotmpl::Mode::kHTML : gotmpl::Mode::kText);
  // The functions are installed before the text is parsed, so their names are known by then.
  t.Funcs(runnerFuncs());
  std::string out;
  std::string err;
  // Execution is tried only after a successful parse, so at most one error is reported per case.
  if (auto st = t.Parse(text); !st.ok()) {
    err = st.error().message();
  } else if (auto ex = t.Execute(out, data); !ex.ok()) {
    err = ex.error().message();
  }
  return nlohmann::json{{"name", name}, {"out", out}, {"err", err}};
}

}  // namespace

// A template that fails is still a result and leaves the exit status 0; status 2 is kept for input
// that is not a list of objects.
int main() {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  nlohmann::json cases;
  try {
    cases = nlohmann::json::parse(input);
  } catch (const std::exception& e) {
    std::cerr << "tmplrun: bad input: " << e.what() << "\n";
    return 2;
  }
  if (!cases.is_array()) {
    std::cerr << "tmplrun: input must be a JSON list of cases\n";
    return 2;
  }
  // Results are collected and printed at the end, so a malformed case later in the list leaves
  // standard output empty.
  nlohmann::json results = nlohmann::json::array();
  for (const auto& c : cases) {
    if (!c.is_object()) {
      std::cerr << "tmplrun: every case must be an object\n";
      return 2;
    }
    results.push_back(runCase(c));
  }
  // Template output may hold invalid UTF-8, on which dump() throws by default; the replace handler
  // writes U+FFFD instead.
  std::cout << results.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return 0;
}
