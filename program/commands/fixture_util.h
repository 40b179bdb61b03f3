// Test helpers: fixture sites written into directories (testkit::TempDir), and log lines with
// their dates taken out.
#pragma once

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "testkit/testkit.h"

namespace vorn::commands::testutil {

using Files = std::vector<std::pair<std::string, std::string>>;

inline void writeTree(const std::string& root, const Files& files) {
  for (const auto& [rel, text] : files) testkit::writeText(root + "/" + rel, text);
}

// "ERROR: 2026/01/02 text" becomes "ERROR: text".
inline std::string undated(const std::string& text) {
  static const std::regex date(R"(([A-Z]+: )[0-9]{4}/[0-9]{2}/[0-9]{2} )");
  return std::regex_replace(text, date, "$1");
}

inline std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace vorn::commands::testutil
