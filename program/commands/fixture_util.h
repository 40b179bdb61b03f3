// Test helpers: fixture sites written into fresh temporary directories, and log lines with
// their dates taken out.
#pragma once

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace vorn::commands::testutil {

using Files = std::vector<std::pair<std::string, std::string>>;

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline void writeTree(const std::string& root, const Files& files) {
  for (const auto& [rel, text] : files) writeFile(root + "/" + rel, text);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "ERROR: 2026/01/02 text" becomes "ERROR: text".
inline std::string undated(const std::string& text) {
  static const std::regex date(R"(([A-Z]+: )[0-9]{4}/[0-9]{2}/[0-9]{2} )");
  return std::regex_replace(text, date, "$1");
}

inline std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace vorn::commands::testutil
