// `vorn config`: every effective setting, sorted by key, in the notation of
// the configured front-matter format ("key = value" for TOML, "key: value"
// otherwise).
#include <iostream>

#include "commands/commands.h"
#include "commands/runs.h"
#include "confreg/confreg.h"
#include "gofmt/gofmt.h"
#include "value/value.h"

namespace vorn::commands {

void printConfig(cmdtree::Command*, const std::vector<std::string>&) {
  InitializeConfig();
  value::Value all = confreg::AllSettings();
  const std::string sep = confreg::GetString("metadataformat") == "toml" ? " = " : ": ";
  // Map entries come in ascending key order already.
  if (const value::MapEntries* es = all.entries()) {
    for (const auto& [k, v] : *es) {
      value::Value val = v.unbox();
      if (val.isString())
        std::cout << gofmt::Sprintf("%s%s\"%+v\"\n", k, value::Value::string(sep), val);
      else
        std::cout << gofmt::Sprintf("%s%s%+v\n", k, value::Value::string(sep), val);
    }
  }
}

}  // namespace vorn::commands
