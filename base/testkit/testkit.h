// Support for the tests of every module (linked only by test binaries).
#pragma once

#include <string>
#include <string_view>

namespace vorn::testkit {

// A fresh private directory under the system's temporary directory, removed
// with everything in it when the object goes (permissions a test took away
// are given back first).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel.
  std::string file(std::string_view rel) const;
  // Writes text to the file at rel (making its directories) and gives its full path.
  std::string write(std::string_view rel, std::string_view text) const;

 private:
  std::string path_;
};

// The whole content of a file; "" when it cannot be read.
std::string readText(const std::string& path);
// Writes text to the file at path, making its directories.
void writeText(const std::string& path, std::string_view text);

// Sets (or, with nullptr, unsets) an environment variable while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

}  // namespace vorn::testkit
