// Bindings: environment variables and command-line options that stand for settings.
#include <cstdlib>

#include "coerce/coerce.h"
#include "confreg/confreg.h"
#include "confreg/internal.h"

namespace vorn::confreg {

using namespace detail;

// An option without a value object has an empty type and so gives an empty text. The plain
// conversions are used, so text that does not parse becomes 0 or false without an error.
Value detail::optionValue(const optset::Flag& f) {
  std::string text = f.Value ? f.Value->String() : "";
  std::string type = f.Value ? f.Value->Type() : "";
  if (type == "int" || type == "int8" || type == "int16" || type == "int32" || type == "int64") {
    return Value::integer(coerce::ToInt(Value::string(text)));
  }
  if (type == "bool") return Value::boolean(coerce::ToBool(Value::string(text)));
  return Value::string(text);
}

// At each position the first matching pair wins, so pair order matters. Output is not scanned
// again: with a to b and b to c, "ab" gives "bc".
std::string Replacer::Replace(std::string_view s) const {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    bool hit = false;
    for (const auto& [from, to] : pairs) {
      // An empty pattern would match without advancing i, and the loop would never end.
      if (!from.empty() && s.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
        hit = true;
        break;
      }
    }
    if (!hit) out.push_back(s[i++]);
  }
  return out;
}

// Prefix app and key port give APP_PORT.
std::string Confreg::mergeWithEnvPrefix(std::string_view key) const {
  if (!envPrefix_.empty()) return upper(envPrefix_ + "_" + std::string(key));
  return upper(key);
}

// An unset variable and one set to empty look the same to the caller.
std::string Confreg::getEnv(const std::string& name) const {
  std::string n = envKeyReplacer_ ? envKeyReplacer_->Replace(name) : name;
  const char* v = std::getenv(n.c_str());
  return v ? v : "";
}

void Confreg::SetEnvPrefix(std::string_view prefix) {
  if (prefix.empty()) return;
  auto lk = lockForChange();
  envPrefix_ = std::string(prefix);
}

void Confreg::AutomaticEnv() {
  auto lk = lockForChange();
  automaticEnvApplied_ = true;
}

void Confreg::SetEnvKeyReplacer(Replacer r) {
  auto lk = lockForChange();
  envKeyReplacer_ = std::move(r);
}

// With a key alone, the name is built from the prefix in force now, so a later SetEnvPrefix does
// not alter it. An explicit second item is stored as given, without prefix or upper-casing.
base::Status Confreg::BindEnv(const std::vector<std::string>& input) {
  if (input.empty()) return base::Error("BindEnv missing key to bind to");
  auto lk = lockForChange();
  std::string key = keyOf(input[0]);
  env_[key] = input.size() == 1 ? mergeWithEnvPrefix(key) : input[1];
  return {};
}

base::Status Confreg::BindOptset(std::string_view key, const optset::FlagPtr& flag) {
  if (!flag) return base::Error("flag for " + quote(key) + " is nil");
  auto lk = lockForChange();
  optsets_[keyOf(key)] = flag;
  return {};
}

// The first error stops further binding, but options bound before it stay bound. BindOptset takes
// the lock itself for each one.
base::Status Confreg::BindOptsets(const optset::FlagSet& flags) {
  base::Status st;
  flags.VisitAll([&](const optset::FlagPtr& f) {
    if (st.ok()) st = BindOptset(f->Name, f);
  });
  return st;
}

}  // namespace vorn::confreg
