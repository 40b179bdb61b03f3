// Data files: the `.Site.Data` tree.
//
// Every .json, .yaml, .yml and .toml file under the site's data directory and then the
// theme's becomes one entry of a tree of nested maps: a directory is a map under its name,
// a file is its decoded value under its base file name. What is read first wins: a
// subdirectory over a file of the same name (the walk visits it first), the site over the
// theme. Every overridden entry is reported at WARN.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "value/value.h"

namespace vorn::vornlib {

// One data file: its path relative to its data directory ("/"-separated) and its bytes.
struct DataFile {
  std::string path;
  std::string contents;
};
// The files of one data directory, in walk order.
using DataSource = std::vector<DataFile>;

// Decodes a data file by its extension (case-sensitive): "json", "yaml"/"yml", "toml". Any
// other extension gives the absent value after a WARN line; a decoding error is returned.
base::Result<value::Value> readData(std::string_view ext, std::string_view contents);

// Replaces `data` with a new map and fills it from the sources in order. Stops at the first
// file that fails to decode ("Failed to read data from <path>: <error>"), leaving what was
// added before in the tree.
base::Status loadData(const std::vector<DataSource>& sources, value::Value& data);

}  // namespace vorn::vornlib
