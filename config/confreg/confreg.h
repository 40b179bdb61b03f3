// The configuration registry: every setting of the process, in layers.
//
// A read looks, in order, at: bound command-line options the user set,
// overrides (Set), the environment (when enabled), the configuration file,
// a nested map named by the key's first segment ("params.title"), the
// key/value store, the defaults (SetDefault), and last the default value of a
// bound option. Top-level keys are case-insensitive in the Unicode sense
// (stored case-folded, so "Größe" and "GRÖSSE" are one key); the later
// segments of a dotted key match nested keys stored in lower case whatever the
// case written, or written exactly so after a lower-case first segment. Aliases
// (RegisterAlias) stand for their keys in every read and write.
//
// Reads are safe while the configuration-file watch replaces the file layer:
// the layers sit behind a reader/writer lock and the file layer is swapped in
// whole.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "gotime/gotime.h"
#include "inotify/inotify.h"
#include "optset/optset.h"
#include "value/value.h"

namespace vorn::confreg {

using value::Value;

// Error kinds, for telling the errors of ReadInConfig apart.
inline constexpr base::ErrorKind kConfigParseError{"ConfigParseError"};
inline constexpr base::ErrorKind kConfigFileNotFoundError{"ConfigFileNotFoundError"};
inline constexpr base::ErrorKind kUnsupportedConfigError{"UnsupportedConfigError"};
inline constexpr base::ErrorKind kUnsupportedRemoteProviderError{"UnsupportedRemoteProviderError"};
inline constexpr base::ErrorKind kRemoteConfigError{"RemoteConfigError"};

// The configuration types, in search order.
inline const std::vector<std::string> SupportedExts = {"json",       "toml",  "yaml", "yml",
                                                       "properties", "props", "prop"};
inline const std::vector<std::string> SupportedRemoteProviders = {"etcd", "consul"};

using ChangeCallback = std::function<void(const inotify::Event&)>;

// Rewrites an environment variable name before it is read (ordered old/new pairs, one
// left-to-right pass).
struct Replacer {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string Replace(std::string_view s) const;
};

// While a ReadsFrozen lives, the settings are taken not to change behind the registry's back
// (flag values, environment variables): a build reads the same few settings for every page,
// and each thread then keeps the answers it was given, until a change made through any
// registry (seen at once, as always) or the end of the scope. Only plain answers (booleans,
// texts, numbers, unset) and text lists are kept: a map or list handed out can be changed by
// its reader. Scopes nest and may be opened on any thread.
class ReadsFrozen {
 public:
  ReadsFrozen();
  ~ReadsFrozen();
  ReadsFrozen(const ReadsFrozen&) = delete;
  ReadsFrozen& operator=(const ReadsFrozen&) = delete;
};

// Inside a ReadsFrozen scope, a number that stays the same for as long as no setting
// changes (through any registry); outside one, 0. What is worked out from settings can be
// kept under it.
uint64_t FrozenGeneration();

class Confreg {
 public:
  Confreg();
  ~Confreg();
  Confreg(const Confreg&) = delete;
  Confreg& operator=(const Confreg&) = delete;

  // ---- Reads ----------------------------------------------------------------------------
  Value Get(std::string_view key) const;
  std::string GetString(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  int32_t GetInt(std::string_view key) const;
  double GetFloat64(std::string_view key) const;
  gotime::Time GetTime(std::string_view key) const;
  gotime::Duration GetDuration(std::string_view key) const;
  std::vector<std::string> GetStringSlice(std::string_view key) const;
  Value GetStringMap(std::string_view key) const;  // map[string]interface {}
  std::map<std::string, std::string> GetStringMapString(std::string_view key) const;
  Value GetStringMapStringSlice(std::string_view key) const;  // map[string][]string
  uint32_t GetSizeInBytes(std::string_view key) const;
  bool IsSet(std::string_view key) const;
  bool InConfig(std::string_view key) const;
  std::vector<std::string> AllKeys() const;
  Value AllSettings() const;
  // Decodes a setting with the caller's decoder (into a typed record of the caller's).
  base::Status UnmarshalKey(std::string_view key,
                            const std::function<base::Status(const Value&)>& decode) const;
  base::Status Unmarshal(const std::function<base::Status(const Value&)>& decode);
  void Debug() const;

  // ---- Writes ---------------------------------------------------------------------------
  void Set(std::string_view key, const Value& v);
  void SetDefault(std::string_view key, const Value& v);
  void RegisterAlias(std::string_view alias, std::string_view key);
  void SetTypeByDefaultValue(bool on);
  void SetEnvPrefix(std::string_view prefix);
  void AutomaticEnv();
  void SetEnvKeyReplacer(Replacer r);
  base::Status BindEnv(const std::vector<std::string>& input);
  base::Status BindOptset(std::string_view key, const optset::FlagPtr& flag);
  base::Status BindOptsets(const optset::FlagSet& flags);

  // ---- The configuration file -----------------------------------------------------------
  void AddConfigPath(std::string_view dir);
  void SetConfigFile(std::string_view path);
  void SetConfigName(std::string_view name);
  void SetConfigType(std::string_view type);
  std::string ConfigFileUsed() const;
  std::vector<std::string> ConfigPaths() const;
  // Finds, reads and decodes the configuration file into the file layer. A text that does not
  // decode leaves the layer empty; an error naming the file is returned.
  base::Status ReadInConfig();
  // Decodes the content as the configuration layer, with the registry's configuration type.
  base::Status ReadConfig(std::string_view content);
  void OnConfigChange(ChangeCallback cb);
  // Starts watching the configuration file (or the search directories) and returns at once.
  // Once the file has been quiet for the settle time after a write, it is re-read and the
  // change callback runs, so one save made of several writes is read once and whole. A text
  // that does not decode is logged and the previous layer stays.
  void WatchConfig();
  // The quiet time a watch waits for after the last write (100 ms unless set); takes effect for
  // the watches started after it.
  void SetWatchSettleTime(std::chrono::milliseconds settle);
  // Ends every watch this registry started (the process-wide registry never does).
  void StopWatching();

  // ---- Remote sources (none exist in this system) ---------------------------------------
  base::Status AddRemoteProvider(std::string_view provider, std::string_view endpoint,
                                 std::string_view path);
  base::Status AddSecureRemoteProvider(std::string_view provider, std::string_view endpoint,
                                       std::string_view path, std::string_view keyring);
  base::Status ReadRemoteConfig();
  base::Status WatchRemoteConfig();

 private:
  using Layer = std::map<std::string, Value, std::less<>>;
  struct RemoteProvider {
    std::string provider, endpoint, path, secretKeyring;
    bool operator==(const RemoteProvider&) const = default;
  };

  Value getUncached(std::string_view key) const;
  // The registry's lock for a change; every change also drops the answers kept under ReadsFrozen.
  std::unique_lock<std::shared_mutex> lockForChange();
  std::string realKey(std::string_view key) const;
  void registerAlias(std::string alias, const std::string& key);
  Value find(std::string_view key) const;
  Value searchMap(const Value& m, const std::vector<std::string>& path, size_t from) const;
  std::string mergeWithEnvPrefix(std::string_view key) const;
  std::string getEnv(const std::string& name) const;
  std::string getConfigFileLocked();
  std::string getConfigTypeLocked();
  std::string findConfigFileLocked(base::Status* notFound);
  base::Status readInConfig(bool keepLayerOnParseError);
  base::Status decodeInto(std::string_view content, const std::string& type, Layer& target) const;
  void watchLoop(std::shared_ptr<inotify::Watcher> w, std::string onlyName);

  mutable std::shared_mutex mu_;
  std::string keyDelim_ = ".";
  std::vector<std::string> configPaths_;
  std::vector<RemoteProvider> remoteProviders_;
  std::string configName_ = "config";
  std::string configFile_;
  std::string configType_;
  std::string envPrefix_;
  bool automaticEnvApplied_ = false;
  std::optional<Replacer> envKeyReplacer_;
  Layer config_, override_, defaults_, kvstore_;
  std::map<std::string, optset::FlagPtr, std::less<>> optsets_;
  std::map<std::string, std::string, std::less<>> env_;
  std::map<std::string, std::string, std::less<>> aliases_;
  bool typeByDefValue_ = false;
  ChangeCallback onConfigChange_;

  std::mutex watchMu_;
  std::chrono::milliseconds watchSettle_{100};
  std::vector<std::shared_ptr<inotify::Watcher>> watchers_;
  std::vector<std::thread> watchThreads_;
};

// The process-wide registry (key delimiter ".", configuration name "config").
Confreg& Global();

// Package-level forms on the process-wide registry.
Value Get(std::string_view key);
std::string GetString(std::string_view key);
bool GetBool(std::string_view key);
int32_t GetInt(std::string_view key);
double GetFloat64(std::string_view key);
std::vector<std::string> GetStringSlice(std::string_view key);
Value GetStringMap(std::string_view key);
std::map<std::string, std::string> GetStringMapString(std::string_view key);
bool IsSet(std::string_view key);
void Set(std::string_view key, const Value& v);
void SetDefault(std::string_view key, const Value& v);
void RegisterAlias(std::string_view alias, std::string_view key);
Value AllSettings();
void AddConfigPath(std::string_view dir);
base::Status ReadInConfig();
void WatchConfig();

// Top-level lower-casing of a map's keys.
void insensitiviseMap(std::map<std::string, Value, std::less<>>& m);
// "10 kb" → 10240, "1MB" → 1048576, "10b" → 10; 0 for what does not parse or overflows.
uint32_t parseSizeInBytes(std::string_view s);
// A search directory made absolute: "$HOME" and a leading "$VAR/" expanded, then cleaned.
std::string absPathify(std::string_view path);
// Reads a Java-style properties file: keys in file order with their texts. A malformed "\u"
// escape is an error naming its line ("properties: line 3: ...").
base::Result<std::vector<std::pair<std::string, std::string>>> readProperties(
    std::string_view content);

}  // namespace vorn::confreg
