// The configuration file: search, read and decode into the file layer.
#include <cctype>
#include <filesystem>

#include "base/ascii.h"
#include "codecs/codecs.h"
#include "coerce/coerce.h"
#include "confreg/confreg.h"
#include "confreg/internal.h"
#include "notelog/notelog.h"
#include "osfile/osfile.h"

namespace vorn::confreg {

using value::Kind;
using namespace detail;

// Directories are searched in the order they were added, and a repeated one keeps its first place.
void Confreg::AddConfigPath(std::string_view dir) {
  if (dir.empty()) return;
  std::string abs = absPathify(dir);
  notelog::INFO.Println("adding", abs, "to paths to search");
  auto lk = lockForChange();
  for (const auto& p : configPaths_) {
    if (p == abs) return;
  }
  configPaths_.push_back(abs);
}

// A path set here is used as it is, and the search through the config paths is skipped.
void Confreg::SetConfigFile(std::string_view path) {
  if (path.empty()) return;
  auto lk = lockForChange();
  configFile_ = std::string(path);
}

void Confreg::SetConfigName(std::string_view name) {
  if (name.empty()) return;
  auto lk = lockForChange();
  configName_ = std::string(name);
}

void Confreg::SetConfigType(std::string_view type) {
  if (type.empty()) return;
  auto lk = lockForChange();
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

// Directories are the outer loop, so a file with any supported extension in an earlier directory
// beats one in a later directory. Callers must already hold the lock.
std::string Confreg::findConfigFileLocked(base::Status* notFound) {
  notelog::INFO.Println("Searching for config in ", bracketList(configPaths_));
  for (const auto& dir : configPaths_) {
    notelog::DEBUG.Println("Searching for config in ", dir);
    for (const auto& ext : SupportedExts) {
      std::string candidate = (std::filesystem::path(dir) / (configName_ + "." + ext)).string();
      notelog::DEBUG.Println("Checking for", candidate);
      std::error_code ec;
      // The link itself is examined, not its target, so a dangling link counts as found and fails
      // only when read. Entries that cannot be examined are passed over.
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

// A path that was found is remembered, so later calls skip the search and ConfigFileUsed reports
// it. A failed search is not remembered and runs again next time.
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
  // A dot before the last slash belongs to a directory: /etc/app.d/config has no extension and
  // gives an empty type.
  size_t dot = f.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return f.substr(dot + 1);
}

// Every error return comes before the first write to target, so a failed decode leaves it
// unchanged. A type without a decoder succeeds and adds nothing.
base::Status Confreg::decodeInto(std::string_view content, const std::string& type0,
                                 Layer& target) const {
  std::string type = base::AsciiLower(type0);
  codecs::Decoded d;
  if (type == "yaml" || type == "yml") {
    d = codecs::DecodeYAML(content);
  } else if (type == "json") {
    d = codecs::DecodeJSON(content);
  } else if (type == "toml") {
    d = codecs::DecodeTOML(content);
  } else if (type == "properties" || type == "props" || type == "prop") {
    auto props = readProperties(content);
    if (!props.ok()) {
      return base::Error("While parsing config: " + props.error().message(), kConfigParseError);
    }
    for (auto& [k, v] : props.value()) target[k] = Value::string(v);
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
    // An empty document has no top-level value and counts as a valid file without settings.
    if (m.absent()) return {};
    return base::Error("While parsing config: the top level is not a table but " + m.typeName(),
                       kConfigParseError);
  }
  // Keys need not be texts in the source, so they are converted first; keys that become the same
  // text overwrite one another.
  for (const auto& [k, v] : *m.entries()) target[coerce::ToString(k)] = v;
  insensitiviseMap(target);
  return {};
}

base::Status Confreg::ReadInConfig() { return readInConfig(false); }

// The lock is held to settle type and path, released while the file is read and decoded, and taken
// again to install the result. On a parse error the old layer survives only if
// keepLayerOnParseError is set; otherwise an empty one replaces it.
base::Status Confreg::readInConfig(bool keepLayerOnParseError) {
  notelog::INFO.Println("Attempting to read in config file");
  std::string file, type;
  {
    auto lk = lockForChange();
    type = getConfigTypeLocked();
    bool supported = false;
    for (const auto& e : SupportedExts) supported = supported || e == type;
    if (!supported) {
      return base::Error("Unsupported Config Type " + quote(getConfigTypeLocked()),
                         kUnsupportedConfigError);
    }
    file = getConfigFileLocked();
  }
  auto content = osfile::ReadFile(file);
  // A file that cannot be read leaves the current layer in place, whatever the flag says.
  if (!content.ok()) return content.error();
  Layer fresh;
  base::Status st = decodeInto(content.value(), type, fresh);
  if (!st.ok()) {
    // The decoder's message gets the file's name, so that the line it names can be found.
    const std::string prefix = "While parsing config: ";
    std::string msg = st.error().message();
    if (msg.rfind(prefix, 0) == 0) msg.insert(prefix.size(), file + ": ");
    st = base::Error(std::move(msg), kConfigParseError);
    if (keepLayerOnParseError) return st;
  }
  auto lk = lockForChange();
  config_ = std::move(fresh);
  return st;
}

// Decodes text supplied by the caller, using the set type or else the config file's extension. The
// layer is replaced even when decoding fails, so after an error it is empty.
base::Status Confreg::ReadConfig(std::string_view content) {
  std::string type;
  {
    auto lk = lockForChange();
    type = getConfigTypeLocked();
  }
  Layer fresh;
  base::Status st = decodeInto(content, type, fresh);
  auto lk = lockForChange();
  config_ = std::move(fresh);
  return st;
}

}  // namespace vorn::confreg
