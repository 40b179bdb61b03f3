// The registry: keys and aliases, the layered search, reads and writes, the process-wide registry.
#include <atomic>
#include <set>
#include <unordered_map>

#include "base/text_hash.h"
#include "coerce/coerce.h"
#include "confreg/confreg.h"
#include "confreg/internal.h"
#include "gofmt/gofmt.h"
#include "notelog/notelog.h"
#include "value/timeval.h"

namespace vorn::confreg {

using value::Kind;
using namespace detail;

// Answers a key by searching layers in a fixed order, the first hit winning: changed options,
// overrides, environment, config, maps nested under the first segment, key/value store, defaults.
// Get adds the unchanged option values as a last resort and then converts the answer to a guiding
// type; the typed getters build on that. Readers hold mu_ shared, while writers go through
// lockForChange, which takes it exclusively and advances a generation counter. Inside a
// ReadsFrozen scope each thread may reuse answers as long as that counter stands still. The free
// functions at the end forward to one shared registry.
Confreg::Confreg() = default;

// The call runs before any member is destroyed, so mu_ and the layers still exist while watching
// is being stopped.
Confreg::~Confreg() { StopWatching(); }

// ---- Keys and aliases ---------------------------------------------------------------------------

std::string Confreg::realKey(std::string_view key) const {
  std::string k(key);
  // Follows chains, so with a to b and b to c, "a" gives "c". The bound ends the walk even if the
  // aliases should form a ring.
  for (int guard = 0; guard < 1000; ++guard) {
    auto it = aliases_.find(k);
    if (it == aliases_.end()) return k;
    notelog::DEBUG.Println("Alias", k, "to", it->second);
    k = it->second;
  }
  return k;
}

// Both names are put in keyOf form here, since realKey compares alias names exactly as stored.
void Confreg::RegisterAlias(std::string_view alias, std::string_view key) {
  auto lk = lockForChange();
  registerAlias(keyOf(alias), keyOf(key));
}

// Expects names in keyOf form and the lock already held by the caller.
void Confreg::registerAlias(std::string alias, const std::string& key) {
  std::string real = realKey(key);
  // Comparing with the resolved name catches longer rings as well: once a stands for b,
  // registering b for a resolves a back to b and is refused.
  if (alias == key || alias == real) {
    notelog::WARN.Println("Creating circular reference alias", alias, key, real);
    return;
  }
  // The first registration of an alias stands; a later one is ignored without a message.
  if (aliases_.count(alias)) return;
  // Lookups replace the alias before they search, so a value left under the alias name would no
  // longer be found. It moves to the key within its own layer, replacing what the key held there.
  for (Layer* layer : {&config_, &kvstore_, &defaults_, &override_}) {
    auto it = layer->find(alias);
    if (it != layer->end()) {
      // The copy must come before erase, which invalidates the iterator.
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
  // With the path used up, the map itself is the answer.
  if (from >= path.size()) return m;
  Value next = m.lookup(path[from]).unbox();
  if (next.absent()) return {};
  // Only maps of any values are searched further; any other value (a map of texts, a record)
  // is the answer, whatever segments remain.
  if (next.type() == value::mapOf(value::stringType(), value::anyType())) {
    return searchMap(next, path, from + 1);
  }
  if (next.type() == value::mapOf(value::anyType(), value::anyType())) {
    // Maps with keys of any type, which a decoder may produce, are converted first so that the
    // text segments can match.
    return searchMap(coerce::ToStringMap(next), path, from + 1);
  }
  return next;
}

// Takes no lock itself: it calls itself for nested keys, and the callers already hold mu_. Expects
// the key in stored form.
Value Confreg::find(std::string_view key0) const {
  std::string key = realKey(key0);

  // Only an option marked Changed outranks the other layers; getUncached comes back for the others
  // when nothing else answers.
  if (auto it = optsets_.find(key); it != optsets_.end() && it->second && it->second->Changed) {
    Value v = optionValue(*it->second);
    notelog::TRACE.Println(key, "found in override (via optset):", v);
    return v;
  }
  if (auto it = override_.find(key); it != override_.end()) {
    notelog::TRACE.Println(key, "found in override:", it->second);
    return it->second;
  }
  if (automaticEnvApplied_) {
    std::string v = getEnv(mergeWithEnvPrefix(key));
    // An environment variable set to an empty text counts as unset here and for env_ below, so the
    // search goes on.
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
  // The full dotted key is tried as a literal entry before it is taken apart below.
  if (auto it = config_.find(key); it != config_.end()) {
    notelog::TRACE.Println(key, "found in config:", it->second);
    return it->second;
  }
  if (key.find(keyDelim_) != std::string::npos) {
    auto path = split(key, keyDelim_);
    // The first segment goes through the whole search, so the map may come from an override or a
    // default as well as from the config. Once it is a map, its answer is final, even an absent
    // one.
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

namespace {

// A count and not a flag, because scopes may nest or overlap on several threads.
std::atomic<int> frozenScopes{0};
// Bumped by every change of any registry and by every scope's start and end.
std::atomic<uint64_t> readsGeneration{1};

// The answers of one registry at one generation. The transparent hash and comparison let a
// string_view be looked up without building a string.
struct ReadMemo {
  // Used for comparison only and not dereferenced here.
  const Confreg* owner = nullptr;
  uint64_t generation = 0;
  std::unordered_map<std::string, Value, base::TextHash, std::equal_to<>> values;
  std::unordered_map<std::string, std::vector<std::string>, base::TextHash, std::equal_to<>> slices;
};

// This thread's kept answers for reg, or null outside a ReadsFrozen scope. Answers kept for
// another registry or before a change are dropped first.
ReadMemo* frozenMemo(const Confreg* reg) {
  if (frozenScopes.load() == 0) return nullptr;
  const uint64_t gen = readsGeneration.load();
  // One memo per thread needs no lock, but a thread that alternates between two registries clears
  // it at each switch.
  thread_local ReadMemo memo;
  if (memo.owner != reg || memo.generation != gen) {
    memo.values.clear();
    memo.slices.clear();
    memo.owner = reg;
    memo.generation = gen;
  }
  return &memo;
}

// Absent answers are kept too, so a missing key is searched for once per generation. Kinds not
// accepted here, such as maps, are read anew at each call.
bool keepable(const Value& v) {
  if (v.absent()) return true;
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::String:
      return true;
    default:
      return v.isInt() || v.isUint() || v.isFloat();
  }
}

}  // namespace

// The counter starts at 1, so 0 can stand for "nothing is frozen". Two equal non-zero results mean
// that no registry has changed in between.
uint64_t FrozenGeneration() {
  if (frozenScopes.load() == 0) return 0;
  return readsGeneration.load();
}

// Environment variables can change without moving the counter, so answers kept in an earlier scope
// must not be reused. Advancing it here and again at the end drops them. The scope does not block
// writers.
ReadsFrozen::ReadsFrozen() {
  frozenScopes.fetch_add(1);
  readsGeneration.fetch_add(1);
}

ReadsFrozen::~ReadsFrozen() {
  readsGeneration.fetch_add(1);
  frozenScopes.fetch_sub(1);
}

// The caller must keep the returned lock until its change is complete; dropping it releases mu_ at
// once.
std::unique_lock<std::shared_mutex> Confreg::lockForChange() {
  std::unique_lock lk(mu_);
  // Inside the lock: a reader that read the old generation computes its answer before this
  // change or after it, and in both cases files it under a generation that is now past.
  readsGeneration.fetch_add(1);
  return lk;
}

Value Confreg::Get(std::string_view key) const {
  // Must come before the read: the memo is tied to the generation seen here, so an answer that a
  // writer overtakes is dropped at the next call.
  ReadMemo* memo = frozenMemo(this);
  if (!memo) return getUncached(key);
  // Answers are filed under the key as the caller spelled it, so "A" and "a" take two entries with
  // the same answer.
  if (auto it = memo->values.find(key); it != memo->values.end()) return it->second;
  Value v = getUncached(key);
  if (keepable(v)) memo->values.emplace(std::string(key), v);
  return v;
}

Value Confreg::getUncached(std::string_view key) const {
  // One shared lock covers the search, the option fallback and the look at the defaults, so they
  // see the same state.
  std::shared_lock lk(mu_);
  auto path = split(key, keyDelim_);
  std::string lcase = keyOf(key);
  Value v = find(lcase);
  // find used the lower-cased segments. This second try uses the caller's spelling, so
  // "server.Port" can reach an entry that a nested map stores as "Port".
  if (v.absent()) {
    Value source = find(path[0]);
    if (isMap(source)) v = searchMap(coerce::ToStringMap(source), path, 1);
  }
  if (v.absent()) {
    // An option that was not changed gives its value only after all layers have failed, so
    // defaults_ outranks it.
    if (auto it = optsets_.find(lcase); it != optsets_.end() && it->second) {
      notelog::TRACE.Println(std::string(key), "get optset default", Value());
      v = optionValue(*it->second);
    }
  }
  // Absent has to leave before the conversions, which would turn it into a concrete value and make
  // IsSet report a missing key as set.
  if (v.absent()) return {};

  // The answer's own type normally decides the conversion. With typeByDefValue_ on, the default's
  // type does: an integer default of 8080 turns the environment's text "9090" into the integer
  // 9090.
  Value guide = v.unbox();
  if (typeByDefValue_) {
    if (auto it = defaults_.find(lcase); it != defaults_.end()) guide = it->second.unbox();
  }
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
  // Types not named above, such as maps, are returned unconverted.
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
// Keeps its own lists because keepable turns lists away, and goes to getUncached directly so that
// the conversion is also done once per generation.
std::vector<std::string> Confreg::GetStringSlice(std::string_view key) const {
  ReadMemo* memo = frozenMemo(this);
  if (!memo) return coerce::ToStrings(getUncached(key));
  if (auto it = memo->slices.find(key); it != memo->slices.end()) return it->second;
  std::vector<std::string> out = coerce::ToStrings(getUncached(key));
  memo->slices.emplace(std::string(key), out);
  return out;
}
Value Confreg::GetStringMap(std::string_view key) const { return coerce::ToStringMap(Get(key)); }
std::map<std::string, std::string> Confreg::GetStringMapString(std::string_view key) const {
  return coerce::ToStringMapStringStd(Get(key));
}
Value Confreg::GetStringMapStringSlice(std::string_view key) const {
  return coerce::ToStringMapStringSlice(Get(key));
}
uint32_t Confreg::GetSizeInBytes(std::string_view key) const {
  // Going through text lets one parser serve both forms: "10kb" gives 10240 and a plain 10240
  // gives the same.
  return parseSizeInBytes(coerce::ToString(Get(key)));
}

// Also true for a key that has nothing but an unchanged option behind it, as Get falls back to
// that option's value.
bool Confreg::IsSet(std::string_view key) const { return Get(key).present(); }

bool Confreg::InConfig(std::string_view key) const {
  std::shared_lock lk(mu_);
  // Looks at the entries of config_ itself: "server.port" is not searched for inside the map
  // stored under "server".
  return config_.count(realKey(key)) > 0;
}

std::vector<std::string> Confreg::AllKeys() const {
  std::shared_lock lk(mu_);
  // The set removes names present in several layers and sorts the rest. Keys known only through
  // options or environment bindings are not listed.
  std::set<std::string> keys;
  for (const Layer* l : {&defaults_, &config_, &kvstore_, &override_}) {
    for (const auto& [k, v] : *l) keys.insert(k);
  }
  return {keys.begin(), keys.end()};
}

Value Confreg::AllSettings() const {
  Value m = Value::anyMap();
  // AllKeys has released the lock before Get takes it again, since one thread must not lock mu_
  // twice. A writer may therefore run between the reads, and the result is not a single snapshot.
  for (const auto& k : AllKeys()) m.set(k, Get(k));
  return m;
}

base::Status Confreg::UnmarshalKey(std::string_view key,
                                   const std::function<base::Status(const Value&)>& decode) const {
  // decode runs without the lock, so it may call back into the registry. For a missing key it
  // receives an absent value.
  return decode(Get(key));
}

base::Status Confreg::Unmarshal(const std::function<base::Status(const Value&)>& decode) {
  // Decoding comes first, so when it fails the layers are left as they were. On success the keys
  // of the four layers are rewritten to their keyOf form, which is why this method is not const.
  VORN_RETURN_IF_ERROR(decode(AllSettings()));
  auto lk = lockForChange();
  for (Layer* l : {&config_, &defaults_, &override_, &kvstore_}) insensitiviseMap(*l);
  return {};
}

void Confreg::Debug() const {
  // Held until the output is written, so the sections belong to one state. Layers are printed raw,
  // without the search order or type conversion that Get applies.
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
  auto lk = lockForChange();
  // keyOf has to run before realKey, since aliases are stored in that form. Writing through an
  // alias thus lands on the real key, where find looks.
  override_[realKey(keyOf(key))] = v;
}

void Confreg::SetDefault(std::string_view key, const Value& v) {
  auto lk = lockForChange();
  defaults_[realKey(keyOf(key))] = v;
}

void Confreg::SetTypeByDefaultValue(bool on) {
  // Even this flag needs lockForChange: it alters the type of answers, so the kept ones have to be
  // dropped.
  auto lk = lockForChange();
  typeByDefValue_ = on;
}

// ---- Remote sources -----------------------------------------------------------------------------

base::Status Confreg::AddRemoteProvider(std::string_view provider, std::string_view endpoint,
                                        std::string_view path) {
  return AddSecureRemoteProvider(provider, endpoint, path, "");
}

base::Status Confreg::AddSecureRemoteProvider(std::string_view provider, std::string_view endpoint,
                                              std::string_view path, std::string_view keyring) {
  bool known = false;
  for (const auto& p : SupportedRemoteProviders) known = known || p == provider;
  // This check comes before the one for empty arguments, so an unknown provider is an error even
  // without an endpoint, while a known one without an endpoint is accepted and not stored.
  if (!known) {
    return base::Error("Unsupported Remote Provider Type " + quote(provider),
                       kUnsupportedRemoteProviderError);
  }
  if (provider.empty() || endpoint.empty()) return {};
  Value args[] = {Value::string(std::string(provider)), Value::string(std::string(endpoint))};
  notelog::INFO.Println(gofmt::Sprintf("adding %s:%s to remote provider list", args));
  RemoteProvider rp{std::string(provider), std::string(endpoint), std::string(path),
                    std::string(keyring)};
  // Taken only now, because the checks above touch no member. Adding an equal provider again
  // succeeds and leaves the list alone.
  auto lk = lockForChange();
  for (const auto& p : remoteProviders_) {
    if (p == rp) return {};
  }
  remoteProviders_.push_back(rp);
  return {};
}

// Reading ends here whether or not providers are registered. Its code is also that of the "No
// Files Found" error, so callers can tell the two apart only by the text.
static base::Error addOnMissing() {
  return base::Error(
      "Remote Configurations Error: remote configuration sources are not supported by this "
      "program",
      kRemoteConfigError);
}

base::Status Confreg::ReadRemoteConfig() { return addOnMissing(); }

base::Status Confreg::WatchRemoteConfig() {
  std::shared_lock lk(mu_);
  if (remoteProviders_.empty()) {
    return base::Error("Remote Configurations Error: No Files Found", kRemoteConfigError);
  }
  return addOnMissing();
}

// ---- The process-wide registry ------------------------------------------------------------------

Confreg& Global() {
  // Created on first use, which the language makes thread-safe, and not deleted, so it can still
  // be used while other static objects are destroyed at exit.
  static Confreg* r = new Confreg();
  return *r;
}

// These forwarders share the state of Global(), so a Set through one is seen by code that holds
// the registry itself, and ReadsFrozen covers them as well.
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
