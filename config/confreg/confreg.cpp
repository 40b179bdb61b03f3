/*
 * Resolves settings from several layered sources and loads, watches and decodes the configuration
 * file that feeds one of them. A read takes the shared lock, resolves aliases, walks the sources
 * in order of precedence until one answers, then converts the answer to a plain type; writers take
 * the same lock exclusively. Loading picks a file and its type under the lock, reads and decodes
 * without it, and swaps in a finished layer. Watch threads repeat that loading on file events, so
 * they must be joined before the registry is destroyed. The free functions at the end forward to
 * one process-wide instance.
 */
#include "confreg/confreg.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "coerce/coerce.h"
#include "notelog/notelog.h"
#include "codecs/codecs.h"
#include "gofmt/gofmt.h"
#include "utf8/utf8.h"
#include "value/timeval.h"

namespace vorn::confreg {

using value::Kind;

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 0x7F become where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Yields one more piece than there are delimiters, keeping empty ones: "a..b" on "." gives "a", ""
// and "b". A text without the delimiter comes back as a single piece, so callers may use element 0
// unchecked. The delimiter must not be empty, or start would never advance.
std::vector<std::string> split(std::string_view s, std::string_view delim) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(delim, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + delim.size();
  }
}

bool isMap(const Value& v) { return v.unbox().kind() == Kind::Map; }

// Go's %q verb adds double quotes and escapes special characters, so odd names stay readable in
// error messages.
std::string quote(std::string_view s) {
  Value args[] = {Value::string(std::string(s))};
  return gofmt::Sprintf("%q", args);
}

// Mimics Go's printing of a string list: two entries a and b become "[a b]", and an empty list
// becomes "[]".
std::string bracketList(const std::vector<std::string>& xs) {
  std::string s = "[";
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i) s += " ";
    s += xs[i];
  }
  return s + "]";
}

// Turns an option's text form back into a typed value, so that Get can pick a conversion from its
// type. Signed integer and bool options are converted; the others, such as a float option, stay
// text. An option without a Value yields an empty text.
Value optionValue(const optset::Flag& f) {
  std::string text = f.Value ? f.Value->String() : "";
  std::string type = f.Value ? f.Value->Type() : "";
  if (type == "int" || type == "int8" || type == "int16" || type == "int32" || type == "int64") {
    return Value::integer(coerce::ToInt(Value::string(text)));
  }
  if (type == "bool") return Value::boolean(coerce::ToBool(Value::string(text)));
  return Value::string(text);
}

// The process's standard logger: standard error, each line headed by the local date and time.
void stdLog(const std::string& msg) {
  std::string line = gotime::Now().Format("2006/01/02 15:04:05 ") + msg;
  // The time heading keeps line non-empty, so back() is valid even when msg is empty.
  if (line.back() != '\n') line.push_back('\n');
  // Writing heading, message and newline in one call keeps lines from different watch threads from
  // mixing.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Builds a message in Go's style, such as "open site.toml: no such file or directory", hence the
// lowered first letter. ENOENT and EACCES get their own kinds so callers can tell a missing file
// from a forbidden one; other codes become generic.
base::Error fileError(const char* op, const std::string& path, int err) {
  std::string what = std::strerror(err);
  if (!what.empty()) what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
  const base::ErrorKind* kind = err == ENOENT   ? &base::kNotExist
                                : err == EACCES ? &base::kPermission
                                                : &base::kGeneric;
  return base::Error(std::string(op) + " " + path + ": " + what, *kind);
}

// The whole content of a file; a file that cannot be opened or read (a directory, say) is an
// error naming the path.
base::Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal may interrupt the read before data arrives; that is not a failure, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it.
      int err = errno;
      ::close(fd);
      return fileError("read", path, err);
    }
    // A zero count means end of file; a short count does not, so the loop goes on until zero.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Resolves "." and ".." by text alone, without touching the disk or following links:
// "/etc/app/../x/" becomes "/etc/x". lexically_normal keeps a trailing slash, so it is stripped
// here, but the root "/" stays.
std::string cleanPath(const std::string& p) {
  std::string c = std::filesystem::path(p).lexically_normal().string();
  while (c.size() > 1 && c.back() == '/') c.pop_back();
  return c;
}

}  // namespace

// At each position the first matching pair in list order wins, not the longest: with a→1 before
// ab→2, "ab" becomes "1b". Replacement text goes straight to the output and is not scanned again,
// so pairs cannot feed each other.
std::string Replacer::Replace(std::string_view s) const {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    bool hit = false;
    for (const auto& [from, to] : pairs) {
      // An empty old text would match everywhere without advancing i and loop for ever, so it is
      // skipped. Near the end compare sees a shorter piece, which cannot equal a longer old text.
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

Confreg::Confreg() = default;

// The watch threads hold a plain this pointer, so they have to finish before the members go away.
Confreg::~Confreg() { StopWatching(); }

// ---- Keys and aliases ---------------------------------------------------------------------------

std::string Confreg::realKey(std::string_view key) const {
  std::string k(key);
  // Follows chains of aliases, such as a→b→c, to the last key. The bound ends the walk should the
  // chain ever form a ring; registerAlias refuses the links that would close one.
  for (int guard = 0; guard < 1000; ++guard) {
    auto it = aliases_.find(k);
    if (it == aliases_.end()) return k;
    notelog::DEBUG.Println("Alias", k, "to", it->second);
    k = it->second;
  }
  return k;
}

void Confreg::RegisterAlias(std::string_view alias, std::string_view key) {
  std::unique_lock lk(mu_);
  // Both names are lowered because layer keys and lookups are lower case.
  registerAlias(lower(alias), lower(key));
}

// Expects lower-case names and the exclusive lock. A first registration stands: registering the
// same alias again for another key changes nothing.
void Confreg::registerAlias(std::string alias, const std::string& key) {
  std::string real = realKey(key);
  // Comparing with the resolved key catches longer rings too: with a→b present, registering b→a
  // resolves a to b, which equals the new alias, and is refused.
  if (alias == key || alias == real) {
    notelog::WARN.Println("Creating circular reference alias", alias, key, real);
    return;
  }
  if (aliases_.count(alias)) return;
  // Values already stored under the alias move to the key, layer by layer, because once the alias
  // exists lookups are redirected and would no longer reach them. Within a layer the moved value
  // replaces one already held by the key.
  for (Layer* layer : {&config_, &kvstore_, &defaults_, &override_}) {
    auto it = layer->find(alias);
    if (it != layer->end()) {
      Value v = it->second;
      layer->erase(it);
      (*layer)[key] = v;
    }
  }
  aliases_[alias] = key;
}

// ---- Layer search -------------------------------------------------------------------------------

Value Confreg::searchMap(const Value& m0, const std::vector<std::string>& path, size_t from) const {
  Value m = m0.unbox();
  if (from >= path.size()) return m;
  Value next = m.lookup(path[from]).unbox();
  if (next.absent()) return {};
  // Only maps of any values are searched further; any other value (a map of texts, a record)
  // is the answer, whatever segments remain.
  if (next.type() == value::mapOf(value::stringType(), value::anyType())) {
    return searchMap(next, path, from + 1);
  }
  // Maps with keys of any type are converted to text keys first, since path segments are texts.
  if (next.type() == value::mapOf(value::anyType(), value::anyType())) {
    return searchMap(coerce::ToStringMap(next), path, from + 1);
  }
  return next;
}

// Derives the variable name for a key: prefix "app" and key "port" give "APP_PORT". Dots in the
// key stay, and getEnv's replacer is the place where they can be turned into something else.
std::string Confreg::mergeWithEnvPrefix(std::string_view key) const {
  if (!envPrefix_.empty()) return upper(envPrefix_ + "_" + std::string(key));
  return upper(key);
}

// Unset and empty variables both come back as "", and find treats that as no answer, so an empty
// variable cannot hide a value from a lower layer.
std::string Confreg::getEnv(const std::string& name) const {
  std::string n = envKeyReplacer_ ? envKeyReplacer_->Replace(name) : name;
  const char* v = std::getenv(n.c_str());
  return v ? v : "";
}

// Returns the first answer in precedence order, or an absent value. The caller must hold mu_ and
// pass a lower-case key; no lock is taken here because the function calls itself for nested keys.
Value Confreg::find(std::string_view key0) const {
  std::string key = realKey(key0);

  // An option counts here only once it was changed. Its default value is left to the end of Get,
  // so that it ranks below the other sources.
  if (auto it = optsets_.find(key); it != optsets_.end() && it->second && it->second->Changed) {
    Value v = optionValue(*it->second);
    notelog::TRACE.Println(key, "found in override (via optset):", v);
    return v;
  }
  if (auto it = override_.find(key); it != override_.end()) {
    notelog::TRACE.Println(key, "found in override:", it->second);
    return it->second;
  }
  // The derived name is tried before a bound one, so with both present the automatic variable
  // wins.
  if (automaticEnvApplied_) {
    std::string v = getEnv(mergeWithEnvPrefix(key));
    if (!v.empty()) {
      notelog::TRACE.Println(key, "found in environment with val:", v);
      return Value::string(v);
    }
  }
  if (auto it = env_.find(key); it != env_.end()) {
    notelog::TRACE.Println(key, "registered as env var", it->second);
    std::string v = getEnv(it->second);
    if (!v.empty()) {
      notelog::TRACE.Println(it->second, "found in environment with val:", v);
      return Value::string(v);
    }
    notelog::TRACE.Println(it->second, "env value unset:");
  }
  if (auto it = config_.find(key); it != config_.end()) {
    notelog::TRACE.Println(key, "found in config:", it->second);
    return it->second;
  }
  // For "params.title" the first segment is looked up through the full order, so the map may come
  // from any layer. When it is a map, its answer is final even if the nested key is missing: a
  // value stored under the literal key "params.title" in the key/value store or the defaults is
  // then not consulted.
  if (key.find(keyDelim_) != std::string::npos) {
    auto path = split(key, keyDelim_);
    Value source = find(path[0]);
    if (isMap(source)) {
      Value r = searchMap(coerce::ToStringMap(source), path, 1);
      notelog::TRACE.Println(key, "found in nested config:", r);
      return r;
    }
  }
  if (auto it = kvstore_.find(key); it != kvstore_.end()) {
    notelog::TRACE.Println(key, "found in key/value store:", it->second);
    return it->second;
  }
  if (auto it = defaults_.find(key); it != defaults_.end()) {
    notelog::TRACE.Println(key, "found in defaults:", it->second);
    return it->second;
  }
  return {};
}

// Looks the key up, then shapes the answer by a guide type so that callers get plain booleans,
// integers, floats, texts, times, durations or text lists; other types pass through unchanged.
// Lookup, fallbacks and type choice happen under one shared lock, so they see the same state.
Value Confreg::Get(std::string_view key) const {
  std::shared_lock lk(mu_);
  auto path = split(key, keyDelim_);
  std::string lcase = lower(key);
  Value v = find(lcase);
  if (v.absent()) {
    // Second try with the caller's own spelling. For "params.Title", find has looked for "title"
    // inside params; this looks for "Title", since nested keys keep the case they had in the file.
    Value source = find(path[0]);
    if (isMap(source)) v = searchMap(coerce::ToStringMap(source), path, 1);
  }
  if (v.absent()) {
    // Last resort: the option's current text even though the user did not change it, which makes
    // it the default of defaults.
    if (auto it = optsets_.find(lcase); it != optsets_.end() && it->second) {
      notelog::TRACE.Println(std::string(key), "get optset default", Value());
      v = optionValue(*it->second);
    }
  }
  if (v.absent()) return {};

  Value guide = v.unbox();
  // Lets the default decide the type. With a default of 8080 and an environment text "9090", the
  // result is the integer 9090 instead of a text.
  if (typeByDefValue_) {
    if (auto it = defaults_.find(lcase); it != defaults_.end()) guide = it->second.unbox();
  }
  // Types are compared by pointer, which relies on equal types sharing one descriptor.
  const value::Type* t = guide.type();
  if (t == value::boolType()) return Value::boolean(coerce::ToBool(v));
  if (t == value::stringType()) return Value::string(coerce::ToString(v));
  if (t == value::intType() || t == value::int8Type() || t == value::int16Type() ||
      t == value::int32Type() || t == value::int64Type()) {
    return Value::integer(coerce::ToInt(v));
  }
  if (t == value::float32Type() || t == value::float64Type()) {
    return Value::float64(coerce::ToFloat64(v));
  }
  if (value::isTime(guide) && t == value::timeType()) return value::timeValue(coerce::ToTime(v));
  if (t == value::durationType()) return Value::duration(coerce::ToDuration(v).count());
  if (t == value::listOf(value::stringType())) return coerce::ToStringSlice(v);
  return v;
}

std::string Confreg::GetString(std::string_view key) const { return coerce::ToString(Get(key)); }
bool Confreg::GetBool(std::string_view key) const { return coerce::ToBool(Get(key)); }
int32_t Confreg::GetInt(std::string_view key) const { return coerce::ToInt(Get(key)); }
double Confreg::GetFloat64(std::string_view key) const { return coerce::ToFloat64(Get(key)); }
gotime::Time Confreg::GetTime(std::string_view key) const { return coerce::ToTime(Get(key)); }
gotime::Duration Confreg::GetDuration(std::string_view key) const {
  return coerce::ToDuration(Get(key));
}
std::vector<std::string> Confreg::GetStringSlice(std::string_view key) const {
  return coerce::ToStrings(Get(key));
}
Value Confreg::GetStringMap(std::string_view key) const { return coerce::ToStringMap(Get(key)); }
std::map<std::string, std::string> Confreg::GetStringMapString(std::string_view key) const {
  return coerce::ToStringMapStringStd(Get(key));
}
Value Confreg::GetStringMapStringSlice(std::string_view key) const {
  return coerce::ToStringMapStringSlice(Get(key));
}
uint32_t Confreg::GetSizeInBytes(std::string_view key) const {
  return parseSizeInBytes(coerce::ToString(Get(key)));
}

// True also for keys that only have a default, including the default of a bound option, because it
// goes through the whole of Get.
bool Confreg::IsSet(std::string_view key) const { return Get(key).present(); }

// Checks the file layer alone. A dotted key matches only where the layer holds it literally, as a
// properties file can supply; nested maps are not searched.
bool Confreg::InConfig(std::string_view key) const {
  std::shared_lock lk(mu_);
  return config_.count(realKey(key)) > 0;
}

// The set removes keys repeated across layers and sorts the result. Keys known only through an
// environment binding, a bound option or an alias are not listed.
std::vector<std::string> Confreg::AllKeys() const {
  std::shared_lock lk(mu_);
  std::set<std::string> keys;
  for (const Layer* l : {&defaults_, &config_, &kvstore_, &override_}) {
    for (const auto& [k, v] : *l) keys.insert(k);
  }
  return {keys.begin(), keys.end()};
}

Value Confreg::AllSettings() const {
  Value m = Value::anyMap();
  // Each value goes through Get, so it reflects precedence and not the layer that contributed the
  // key. AllKeys and Get lock separately, as the shared mutex must not be locked again by the same
  // thread; a concurrent change can therefore fall between two keys.
  for (const auto& k : AllKeys()) m.set(k, Get(k));
  return m;
}

base::Status Confreg::UnmarshalKey(std::string_view key,
                                   const std::function<base::Status(const Value&)>& decode) const {
  return decode(Get(key));
}

base::Status Confreg::Unmarshal(const std::function<base::Status(const Value&)>& decode) {
  // The decoder runs without the lock, so it may call back into the registry. If it fails, the key
  // normalisation below is skipped.
  VORN_RETURN_IF_ERROR(decode(AllSettings()));
  std::unique_lock lk(mu_);
  for (Layer* l : {&config_, &defaults_, &override_, &kvstore_}) insensitiviseMap(*l);
  return {};
}

// Dumps the raw layers to standard output and does not resolve anything through Get, which would
// lock mu_ a second time. The Env part shows which variable each key is bound to, not the
// variable's content.
void Confreg::Debug() const {
  std::shared_lock lk(mu_);
  auto layer = [](const Layer& l) {
    Value m = Value::anyMap();
    for (const auto& [k, v] : l) m.set(k, v);
    Value args[] = {m};
    return gofmt::Sprintf("%#v", args);
  };
  std::string out;
  Value aliases = Value::map(value::mapOf(value::stringType(), value::stringType()));
  for (const auto& [k, v] : aliases_) aliases.set(k, Value::string(v));
  Value a1[] = {aliases};
  out += "Aliases:\n" + gofmt::Sprintf("%#v", a1) + "\n";
  out += "Override:\n" + layer(override_) + "\n";
  out += "Optsets\n";
  for (const auto& [k, f] : optsets_)
    out += k + ": " + (f && f->Value ? f->Value->String() : "") + "\n";
  Value envs = Value::map(value::mapOf(value::stringType(), value::stringType()));
  for (const auto& [k, v] : env_) envs.set(k, Value::string(v));
  Value a2[] = {envs};
  out += "Env:\n" + gofmt::Sprintf("%#v", a2) + "\n";
  out += "Key/Value Store:\n" + layer(kvstore_) + "\n";
  out += "Config:\n" + layer(config_) + "\n";
  out += "Defaults:\n" + layer(defaults_) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
}

// ---- Writes -------------------------------------------------------------------------------------

void Confreg::Set(std::string_view key, const Value& v) {
  std::unique_lock lk(mu_);
  // Lowering comes before realKey because aliases are stored in lower case. A write to an alias
  // thus lands on its target key.
  override_[realKey(lower(key))] = v;
}

void Confreg::SetDefault(std::string_view key, const Value& v) {
  std::unique_lock lk(mu_);
  defaults_[realKey(lower(key))] = v;
}

void Confreg::SetTypeByDefaultValue(bool on) {
  std::unique_lock lk(mu_);
  typeByDefValue_ = on;
}

void Confreg::SetEnvPrefix(std::string_view prefix) {
  // An empty prefix is ignored, so a prefix once set cannot be cleared this way.
  if (prefix.empty()) return;
  std::unique_lock lk(mu_);
  envPrefix_ = std::string(prefix);
}

void Confreg::AutomaticEnv() {
  std::unique_lock lk(mu_);
  automaticEnvApplied_ = true;
}

void Confreg::SetEnvKeyReplacer(Replacer r) {
  std::unique_lock lk(mu_);
  envKeyReplacer_ = std::move(r);
}

// The first element is the key and the second, if present, is the variable name, used as written
// without prefix or upper-casing; further elements are ignored.
base::Status Confreg::BindEnv(const std::vector<std::string>& input) {
  if (input.empty()) return base::Error("BindEnv missing key to bind to");
  std::unique_lock lk(mu_);
  std::string key = lower(input[0]);
  // With a key alone the name is fixed now, using the prefix in force at this moment. A later
  // SetEnvPrefix does not alter it, so the prefix has to be set first.
  env_[key] = input.size() == 1 ? mergeWithEnvPrefix(key) : input[1];
  return {};
}

// Keeps the pointer and not the value: find checks Changed and reads the text at each lookup, so
// binding may come before the command line is parsed. Binding a key again replaces the earlier
// option.
base::Status Confreg::BindOptset(std::string_view key, const optset::FlagPtr& flag) {
  if (!flag) return base::Error("flag for " + quote(key) + " is nil");
  std::unique_lock lk(mu_);
  optsets_[lower(key)] = flag;
  return {};
}

base::Status Confreg::BindOptsets(const optset::FlagSet& flags) {
  base::Status st;
  // The lock is taken inside BindOptset for one option at a time. After a first error the
  // remaining options are visited but not bound, and that error is returned.
  flags.VisitAll([&](const optset::FlagPtr& f) {
    if (st.ok()) st = BindOptset(f->Name, f);
  });
  return st;
}

// ---- Helpers ------------------------------------------------------------------------------------

void insensitiviseMap(std::map<std::string, Value, std::less<>>& m) {
  std::vector<std::pair<std::string, Value>> moved;
  for (auto it = m.begin(); it != m.end();) {
    std::string l = lower(it->first);
    if (l != it->first) {
      moved.emplace_back(std::move(l), it->second);
      it = m.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [k, v] : moved) m[k] = v;
}

// Strips blanks and the unit, then multiplies. "10 kb" ends in b with k before it, so the
// multiplier is 1024, "10 " is trimmed to "10" and the result is 10240. In "10b" the character
// before b is a digit, so only the b is dropped.
uint32_t parseSizeInBytes(std::string_view s0) {
  auto trim = [](std::string_view s) {
    char32_t c = 0;
    while (!s.empty()) {
      size_t n = utf8::decodeRune(s, 0, c);
      if (!utf8::isSpace(c)) break;
      s.remove_prefix(n);
    }
    while (!s.empty()) {
      size_t n = utf8::decodeLastRune(s, c);
      if (!utf8::isSpace(c)) break;
      s.remove_suffix(n);
    }
    return s;
  };
  std::string_view s = trim(s0);
  uint64_t multiplier = 1;
  if (s.size() >= 2 && (s.back() == 'b' || s.back() == 'B')) {
    if (s.size() >= 3) {
      char unit = static_cast<char>(std::tolower(static_cast<unsigned char>(s[s.size() - 2])));
      if (unit == 'k' || unit == 'm' || unit == 'g') {
        multiplier = unit == 'k' ? 1ULL << 10 : unit == 'm' ? 1ULL << 20 : 1ULL << 30;
        s = trim(s.substr(0, s.size() - 2));
      } else {
        s = trim(s.substr(0, s.size() - 1));
      }
    }
  }
  int64_t n = coerce::ToInt(Value::string(std::string(s)));
  // Negative sizes count as 0.
  if (n < 0) n = 0;
  uint64_t product = static_cast<uint64_t>(n) * multiplier;
  // The product is formed in 64 bits so that overflow can be seen: "3gb" gives 3221225472 and
  // fits, while "4gb" gives 4294967296, one more than 32 bits hold, and yields 0.
  if (n > 1 && multiplier > 1 && product > UINT32_MAX) return 0;
  return static_cast<uint32_t>(product);
}

// Expands a leading variable, then anchors a relative result at the current directory. With
// DATA=/srv, "$DATA/site" becomes "/srv/site"; an unset variable counts as empty text. Variables
// further inside the path are left as they are. If the current directory cannot be found, the
// result is empty.
std::string absPathify(std::string_view path) {
  notelog::INFO.Println("Trying to resolve absolute path to", path);
  std::string p(path);
  if (p.rfind("$HOME", 0) == 0) {
    const char* home = std::getenv("HOME");
    p = std::string(home ? home : "") + p.substr(5);
  }
  if (!p.empty() && p[0] == '$') {
    size_t slash = p.find('/');
    std::string name = p.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const char* v = std::getenv(name.c_str());
    p = std::string(v ? v : "") + (slash == std::string::npos ? "" : p.substr(slash));
  }
  if (!p.empty() && p[0] == '/') return cleanPath(p);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) {
    notelog::ERROR.Println("Couldn't discover absolute path");
    notelog::ERROR.Println(ec.message());
    return "";
  }
  return cleanPath((cwd / p).string());
}

// Works in two passes, because a separator can only be located once continued lines are joined.
// Pairs keep file order and repeated keys are all returned; decodeInto then lets the last one win.
std::vector<std::pair<std::string, std::string>> readProperties(std::string_view content) {
  // Join continuation lines, then split each logical line at the first unescaped separator.
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<std::string> logical;
  std::string cur;
  bool continuing = false;
  size_t i = 0;
  while (i <= content.size()) {
    size_t e = content.find_first_of("\r\n", i);
    if (e == std::string_view::npos) e = content.size();
    std::string_view line = content.substr(i, e - i);
    i = e + 1;
    // "\r\n" counts as one line end; without this step it would produce an extra empty line, which
    // could end a continuation too early.
    if (e < content.size() && content[e] == '\r' && e + 1 < content.size() &&
        content[e + 1] == '\n')
      ++i;
    // Leading blanks go from continuation lines too, so a value can be indented: "a = one\"
    // followed by "   two" joins to "a = onetwo".
    size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t' || line[lead] == '\f'))
      ++lead;
    line.remove_prefix(lead);
    // Blank lines and comments are recognised only at the start of a logical line. Inside a
    // continuation a line beginning with "#" is part of the value.
    if (!continuing && (line.empty() || line[0] == '#' || line[0] == '!')) {
      if (e >= content.size()) break;
      continue;
    }
    // An odd number of trailing backslashes means the last one continues the line; an even number
    // is a run of escaped backslashes, and the line ends there. Only the continuing backslash is
    // removed.
    size_t backslashes = 0;
    while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') ++backslashes;
    bool cont = backslashes % 2 == 1;
    cur.append(line.substr(0, cont ? line.size() - 1 : line.size()));
    // On the last line there is nothing to join, so the logical line is closed even if it ends in
    // a backslash.
    continuing = cont && e < content.size();
    if (!continuing) {
      logical.push_back(std::move(cur));
      // A moved-from string has an unspecified content, so it is cleared before reuse.
      cur.clear();
    }
    if (e >= content.size()) break;
  }
  if (!cur.empty()) logical.push_back(cur);

  // An escaped character without a special meaning stands for itself, so "\:" gives ":" and "\="
  // gives "=". A lone backslash at the very end is kept.
  auto unescape = [](std::string_view s) {
    std::string r;
    for (size_t k = 0; k < s.size(); ++k) {
      if (s[k] != '\\' || k + 1 >= s.size()) {
        r.push_back(s[k]);
        continue;
      }
      char c = s[++k];
      switch (c) {
        case 't':
          r.push_back('\t');
          break;
        case 'n':
          r.push_back('\n');
          break;
        case 'r':
          r.push_back('\r');
          break;
        case 'f':
          r.push_back('\f');
          break;
        case 'u': {
          unsigned cp = 0;
          bool good = k + 4 < s.size();
          for (size_t d = 1; d <= 4 && good; ++d) {
            char h = s[k + d];
            if (!std::isxdigit(static_cast<unsigned char>(h))) {
              good = false;
            } else {
              cp = cp * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                       ? h - '0'
                                                       : (std::tolower(h) - 'a' + 10));
            }
          }
          if (!good) {
            r.push_back('u');
            break;
          }
          k += 4;
          if (cp < 0x80) {
            r.push_back(static_cast<char>(cp));
          } else if (cp < 0x800) {
            r.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            r.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
          } else {
            r.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            r.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            r.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
          }
          break;
        }
        default:
          r.push_back(c);
      }
    }
    return r;
  };

  for (const auto& l : logical) {
    size_t sep = std::string::npos;
    // A backslash hides the next character from the search, so keys may contain separators. The
    // line "a\:b : c" splits at the blank after b, giving key "a:b" and value "c".
    for (size_t k = 0; k < l.size(); ++k) {
      if (l[k] == '\\') {
        ++k;
        continue;
      }
      if (l[k] == '=' || l[k] == ':' || l[k] == ' ' || l[k] == '\t' || l[k] == '\f') {
        sep = k;
        break;
      }
    }
    // Unescaping has to wait until the split is done, or an escaped separator would look like a
    // real one. Without a separator the whole line is the key and its value is empty.
    std::string key = unescape(std::string_view(l).substr(0, sep));
    std::string rest = sep == std::string::npos ? "" : l.substr(sep);
    // Skip blanks, then at most one '=' or ':', then blanks.
    size_t k = 0;
    while (k < rest.size() && (rest[k] == ' ' || rest[k] == '\t' || rest[k] == '\f')) ++k;
    if (k < rest.size() && (rest[k] == '=' || rest[k] == ':')) ++k;
    while (k < rest.size() && (rest[k] == ' ' || rest[k] == '\t' || rest[k] == '\f')) ++k;
    out.emplace_back(std::move(key), unescape(std::string_view(rest).substr(k)));
  }
  return out;
}

// ---- The configuration file -----------------------------------------------------------------

void Confreg::AddConfigPath(std::string_view dir) {
  if (dir.empty()) return;
  // Resolved before the duplicate check, so "conf" and "./conf" count as one directory. The order
  // of adding is the search order.
  std::string abs = absPathify(dir);
  notelog::INFO.Println("adding", abs, "to paths to search");
  std::unique_lock lk(mu_);
  for (const auto& p : configPaths_) {
    if (p == abs) return;
  }
  configPaths_.push_back(abs);
}

void Confreg::SetConfigFile(std::string_view path) {
  if (path.empty()) return;
  std::unique_lock lk(mu_);
  configFile_ = std::string(path);
}

void Confreg::SetConfigName(std::string_view name) {
  if (name.empty()) return;
  std::unique_lock lk(mu_);
  configName_ = std::string(name);
}

// A type set here outranks the file's extension, which is how a file without a telling extension
// can be read.
void Confreg::SetConfigType(std::string_view type) {
  if (type.empty()) return;
  std::unique_lock lk(mu_);
  configType_ = std::string(type);
}

std::string Confreg::ConfigFileUsed() const {
  std::shared_lock lk(mu_);
  return configFile_;
}

std::vector<std::string> Confreg::ConfigPaths() const {
  std::shared_lock lk(mu_);
  return configPaths_;
}

// Directories form the outer loop, so an earlier directory wins whatever the format; within one
// directory the order of SupportedExts decides, json before toml. notFound may be null and is
// written only when nothing matches.
std::string Confreg::findConfigFileLocked(base::Status* notFound) {
  notelog::INFO.Println("Searching for config in ", bracketList(configPaths_));
  for (const auto& dir : configPaths_) {
    notelog::DEBUG.Println("Searching for config in ", dir);
    for (const auto& ext : SupportedExts) {
      std::string candidate = (std::filesystem::path(dir) / (configName_ + "." + ext)).string();
      notelog::DEBUG.Println("Checking for", candidate);
      std::error_code ec;
      // symlink_status looks at the link itself, so a link whose target is gone still counts as
      // found, and the failure shows up when the file is opened.
      if (std::filesystem::symlink_status(candidate, ec).type() !=
              std::filesystem::file_type::not_found &&
          !ec) {
        notelog::DEBUG.Println("Found: ", candidate);
        return candidate;
      }
    }
  }
  if (notFound) {
    *notFound = base::Error(
        "Config File " + quote(configName_) + " Not Found in " + quote(bracketList(configPaths_)),
        kConfigFileNotFoundError);
  }
  return "";
}

// Needs the exclusive lock, since a found path is stored in configFile_. Later loads then stay
// with that file and do not search again, and WatchConfig can watch it by name. A failed search is
// not remembered, so the next call searches afresh.
std::string Confreg::getConfigFileLocked() {
  if (!configFile_.empty()) return configFile_;
  base::Status notFound;
  std::string f = findConfigFileLocked(&notFound);
  if (!f.empty()) configFile_ = f;
  return f;
}

std::string Confreg::getConfigTypeLocked() {
  if (!configType_.empty()) return configType_;
  std::string f = getConfigFileLocked();
  // The extension is what follows the last "." of the file's own name (so ".toml" has one).
  size_t slash = f.rfind('/');
  // A dot before the last slash belongs to a directory: "/etc/app.d/config" has no type,
  // "/etc/app.d/site.toml" has "toml".
  size_t dot = f.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return f.substr(dot + 1);
}

// Fills target from the text and touches no layer of the registry, so it can run without the lock.
// The type is matched in any case; an unknown one adds nothing and still returns success.
base::Status Confreg::decodeInto(std::string_view content, const std::string& type0,
                                 Layer& target) const {
  std::string type = lower(type0);
  codecs::Decoded d;
  if (type == "yaml" || type == "yml") {
    d = codecs::DecodeYAML(content);
  } else if (type == "json") {
    d = codecs::DecodeJSON(content);
  } else if (type == "toml") {
    d = codecs::DecodeTOML(content);
  } else if (type == "properties" || type == "props" || type == "prop") {
    for (auto& [k, v] : readProperties(content)) target[k] = Value::string(v);
    insensitiviseMap(target);
    return {};
  } else {
    return {};
  }
  if (!d.status.ok()) {
    return base::Error("While parsing config: " + d.status.error().message(), kConfigParseError);
  }
  Value m = d.value.unbox();
  if (m.kind() != Kind::Map) {
    // An empty document is a valid, empty configuration. A top-level list or scalar has no keys to
    // store and is an error.
    if (m.absent()) return {};
    return base::Error("While parsing config: the top level is not a table but " + m.typeName(),
                       kConfigParseError);
  }
  // Keys are turned into text, since YAML also allows keys of other types. Lowering follows once
  // all are in.
  for (const auto& [k, v] : *m.entries()) target[coerce::ToString(k)] = v;
  insensitiviseMap(target);
  return {};
}

base::Status Confreg::ReadInConfig() {
  notelog::INFO.Println("Attempting to read in config file");
  std::string file, type;
  {
    // The lock is exclusive although this looks like a read, because finding the file may store
    // its path. It ends with this block, so slow disk access and parsing do not hold up readers.
    std::unique_lock lk(mu_);
    type = getConfigTypeLocked();
    bool supported = false;
    for (const auto& e : SupportedExts) supported = supported || e == type;
    if (!supported) {
      return base::Error("Unsupported Config Type " + quote(getConfigTypeLocked()),
                         kUnsupportedConfigError);
    }
    file = getConfigFileLocked();
  }
  auto content = readWholeFile(file);
  // A file that cannot be read returns before the swap, so the settings loaded earlier stay in
  // force.
  if (!content.ok()) return content.error();
  Layer fresh;
  base::Status st = decodeInto(content.value(), type, fresh);
  std::unique_lock lk(mu_);
  config_ = std::move(fresh);
  return st;
}

base::Status Confreg::ReadConfig(std::string_view content) {
  std::string type;
  {
    std::unique_lock lk(mu_);
    // Without an explicit type the extension of the configured file decides, and the search paths
    // may be tried to find one.
    type = getConfigTypeLocked();
  }
  Layer fresh;
  base::Status st = decodeInto(content, type, fresh);
  std::unique_lock lk(mu_);
  config_ = std::move(fresh);
  return st;
}

void Confreg::OnConfigChange(ChangeCallback cb) {
  std::unique_lock lk(mu_);
  onConfigChange_ = std::move(cb);
}

void Confreg::WatchConfig() {
  auto w = inotify::Watcher::New();
  if (!w.ok()) {
    stdLog(w.error().message());
    // _Exit ends the process at once, without running destructors or exit handlers.
    std::_Exit(1);
  }
  std::shared_ptr<inotify::Watcher> watcher(std::move(w).value());
  std::string file;
  std::vector<std::string> dirs;
  {
    // The file and directories are copied once, so paths changed later do not affect a running
    // watch. A file found by an earlier ReadInConfig is already stored here, so calling that first
    // gives a watch on this one file.
    std::shared_lock lk(mu_);
    file = configFile_;
    dirs = configPaths_;
  }
  std::string onlyName;
  if (!file.empty()) {
    // Watch the file's directory, so that a save that renames a new file over the old one keeps
    // being seen; events of other entries are ignored.
    std::filesystem::path p = std::filesystem::absolute(file).lexically_normal();
    onlyName = p.string();
    (void)watcher->Add(p.parent_path().string());
  } else {
    for (const auto& d : dirs) {
      auto st = watcher->Add(d);
      if (!st.ok()) {
        stdLog(st.error().message());
        std::_Exit(1);
      }
    }
  }
  std::lock_guard<std::mutex> lk(watchMu_);
  // The watcher is shared: the thread keeps it alive while looping, and this list lets
  // StopWatching close it.
  watchers_.push_back(watcher);
  watchThreads_.emplace_back([this, watcher, onlyName] { watchLoop(watcher, onlyName); });
}

// Runs on its own thread until the event channel is closed. With onlyName set, events for other
// entries are dropped after both paths are made absolute and normal; without it, a write to any
// entry of the watched directories triggers a reload.
void Confreg::watchLoop(std::shared_ptr<inotify::Watcher> w, std::string onlyName) {
  // Errors are drained on a second thread, as this one blocks waiting for events.
  std::thread errors([w] {
    while (auto e = w->Errors().recv()) stdLog("error: " + e->message());
  });
  while (auto ev = w->Events().recv()) {
    if (!onlyName.empty()) {
      std::error_code ec;
      auto name = std::filesystem::absolute(ev->name, ec).lexically_normal().string();
      if (name != onlyName) continue;
      // A save by rename shows up as a Create of the file's name: new content as much as a write.
      if (!ev->has(inotify::Op::Write) && !ev->has(inotify::Op::Create)) continue;
    } else if (!ev->has(inotify::Op::Write)) {
      continue;
    }
    auto st = ReadInConfig();
    if (!st.ok()) stdLog("error: " + st.error().message());
    ChangeCallback cb;
    {
      std::shared_lock lk(mu_);
      // The callback is copied out so that it runs without the lock and may itself read or change
      // settings.
      cb = onConfigChange_;
    }
    if (cb) cb(*ev);
  }
  // A std::thread destroyed while joinable terminates the process, so it is joined before leaving.
  errors.join();
}

// Takes the lists over under watchMu_ and waits outside it, so a second call finds them empty and
// does nothing. It must not be called from the change callback, which runs on one of the threads
// joined here.
void Confreg::StopWatching() {
  std::vector<std::shared_ptr<inotify::Watcher>> ws;
  std::vector<std::thread> ts;
  {
    std::lock_guard<std::mutex> lk(watchMu_);
    ws.swap(watchers_);
    ts.swap(watchThreads_);
  }
  // Closing comes first because it is what ends the loops blocked on recv; joining before that
  // would wait for ever.
  for (auto& w : ws) (void)w->Close();
  for (auto& t : ts) {
    if (t.joinable()) t.join();
  }
}

// ---- Remote sources -----------------------------------------------------------------------------

base::Status Confreg::AddRemoteProvider(std::string_view provider, std::string_view endpoint,
                                        std::string_view path) {
  return AddSecureRemoteProvider(provider, endpoint, path, "");
}

// Records a source but contacts nothing. An unlisted provider is an error, while an empty endpoint
// is passed over with success. An entry equal in all four fields, keyring included, is not added
// twice.
base::Status Confreg::AddSecureRemoteProvider(std::string_view provider, std::string_view endpoint,
                                              std::string_view path, std::string_view keyring) {
  bool known = false;
  for (const auto& p : SupportedRemoteProviders) known = known || p == provider;
  if (!known) {
    return base::Error("Unsupported Remote Provider Type " + quote(provider),
                       kUnsupportedRemoteProviderError);
  }
  if (provider.empty() || endpoint.empty()) return {};
  Value args[] = {Value::string(std::string(provider)), Value::string(std::string(endpoint))};
  notelog::INFO.Println(gofmt::Sprintf("adding %s:%s to remote provider list", args));
  RemoteProvider rp{std::string(provider), std::string(endpoint), std::string(path),
                    std::string(keyring)};
  std::unique_lock lk(mu_);
  for (const auto& p : remoteProviders_) {
    if (p == rp) return {};
  }
  remoteProviders_.push_back(rp);
  return {};
}

static base::Error addOnMissing() {
  return base::Error(
      "Remote Configurations Error: remote configuration sources are not supported by this "
      "program",
      kRemoteConfigError);
}

base::Status Confreg::ReadRemoteConfig() { return addOnMissing(); }

// Tells two failures apart: no provider was registered, or one was but this program cannot read
// it.
base::Status Confreg::WatchRemoteConfig() {
  std::shared_lock lk(mu_);
  if (remoteProviders_.empty()) {
    return base::Error("Remote Configurations Error: No Files Found", kRemoteConfigError);
  }
  return addOnMissing();
}

// ---- The process-wide registry ------------------------------------------------------------------

Confreg& Global() {
  // Created on first use, which the language makes thread-safe, and never deleted, so it stays
  // usable by watch threads and static destructors while the process exits.
  static Confreg* r = new Confreg();
  return *r;
}

Value Get(std::string_view key) { return Global().Get(key); }
std::string GetString(std::string_view key) { return Global().GetString(key); }
bool GetBool(std::string_view key) { return Global().GetBool(key); }
int32_t GetInt(std::string_view key) { return Global().GetInt(key); }
double GetFloat64(std::string_view key) { return Global().GetFloat64(key); }
std::vector<std::string> GetStringSlice(std::string_view key) {
  return Global().GetStringSlice(key);
}
Value GetStringMap(std::string_view key) { return Global().GetStringMap(key); }
std::map<std::string, std::string> GetStringMapString(std::string_view key) {
  return Global().GetStringMapString(key);
}
bool IsSet(std::string_view key) { return Global().IsSet(key); }
void Set(std::string_view key, const Value& v) { Global().Set(key, v); }
void SetDefault(std::string_view key, const Value& v) { Global().SetDefault(key, v); }
void RegisterAlias(std::string_view alias, std::string_view key) {
  Global().RegisterAlias(alias, key);
}
Value AllSettings() { return Global().AllSettings(); }
void AddConfigPath(std::string_view dir) { Global().AddConfigPath(dir); }
base::Status ReadInConfig() { return Global().ReadInConfig(); }
void WatchConfig() { Global().WatchConfig(); }

}  // namespace vorn::confreg
