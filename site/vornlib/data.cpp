/*
 * Builds one tree of nested maps from the files of several data directories. For each file,
 * loadData walks or creates the maps of its directory, decodes the contents with readData and
 * stores the result under the file's name. Sources are taken in order and the entry already in the
 * tree wins, so the caller's order decides precedence. A file that cannot be decoded is logged and
 * left out, and the rest still load.
 */
#include "vornlib/data.h"

#include "gofmt/gofmt.h"
#include "helpers/path.h"
#include "notelog/notelog.h"
#include "parser/parser.h"

namespace vorn::vornlib {

using value::Value;

namespace {

bool isMap(const Value& v) { return v.present() && v.kind() == value::Kind::Map && !v.isNull(); }

}  // namespace

base::Result<Value> readData(std::string_view ext, std::string_view contents) {
  parser::Decoded d;
  if (ext == "json") {
    d = parser::HandleJSONMetaData(contents);
  } else if (ext == "yaml" || ext == "yml") {
    d = parser::HandleYAMLMetaData(contents);
  } else if (ext == "toml") {
    d = parser::HandleTOMLMetaData(contents);
  } else {
    notelog::WARN.Printf("Data not supported for extension '%s'", ext);
    return Value();
  }
  if (!d.status.ok()) return d.status.error();
  return d.value.unbox();
}

base::Status loadData(const std::vector<DataSource>& sources, Value& data) {
  data = Value::anyMap();
  for (const auto& source : sources) {
    for (const auto& file : source) {
      const size_t slash = file.path.rfind('/');
      const std::string_view dir = slash == std::string::npos
                                       ? std::string_view()
                                       : std::string_view(file.path).substr(0, slash);
      const std::string_view logical = slash == std::string::npos
                                           ? std::string_view(file.path)
                                           : std::string_view(file.path).substr(slash + 1);
      // Only the file name is searched, so a dot in a directory name is not taken for an
      // extension.
      const size_t dot = logical.rfind('.');
      const std::string_view ext = dot == std::string_view::npos ? "" : logical.substr(dot + 1);
      const std::string key = helpers::Filename(logical);

      // Walk down to the file's directory map, making the missing ones.
      Value current = data;
      bool placed = true;
      size_t at = 0;
      // For "a/b" the first round takes "a" (end 1, at 2), the second "b" (end 3, the full length)
      // and stops. An empty directory skips the loop and leaves current at the root. Empty parts,
      // as in "a//b", are passed over.
      while (at <= dir.size() && !dir.empty()) {
        const size_t end = std::min(dir.find('/', at), dir.size());
        const std::string_view part = dir.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        Value next = current.lookup(part).unbox();
        if (!next.present()) {
          next = Value::anyMap();
          // Map values share their contents when copied, so filling next later also fills the
          // entry stored here.
          current.set(part, next);
        } else if (!isMap(next)) {
          // A file decoded to a list or a single value already holds this key: it stays.
          notelog::WARN.Printf("Data for key '%s' in path '%s' is not a map; skipping %s", part,
                               dir, file.path);
          placed = false;
          break;
        }
        current = next;
        if (end == dir.size()) break;
      }
      if (!placed) continue;

      auto decoded = readData(ext, file.contents);
      if (!decoded.ok()) {
        // The rest of the data and the site are still built; the error sets the build's status.
        notelog::ERROR.Printf("Failed to read data from %s: %s", file.path,
                              decoded.error().message());
        continue;
      }
      Value v = std::move(decoded).value();
      // A null leaves the key unset, so a later source can still supply it.
      if (!v.present() || v.isNull()) continue;

      const Value existing = current.lookup(key).unbox();
      if (existing.present()) {
        if (!isMap(existing) || !isMap(v)) {
          // Nothing to merge into or from: what was read first stays.
          notelog::WARN.Printf("Data for key '%s' in path '%s' is overridden in subfolder", key,
                               file.path);
          continue;
        }
        // Merges one level deep by copying the old entries over the new map. With {alice: 30}
        // stored and {alice: 1, bob: 2} read, alice is reported and set back to 30 while bob is
        // added. Nested maps under the same name are not merged: the old one replaces the new one
        // whole.
        for (const auto& [name, old] : *existing.entries()) {
          if (v.lookup(name).present()) {
            notelog::WARN.Printf("Data for key '%s' in path '%s' is overridden in subfolder", name,
                                 file.path);
          }
          v.set(name, old);
        }
      }
      current.set(key, v);
    }
  }
  return base::OkStatus();
}

}  // namespace vorn::vornlib
