// Shared pieces of the helpers tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "confreg/confreg.h"
#include "notelog/notelog.h"
#include "testkit/testkit.h"
#include "value/value.h"

namespace vorn::helpers::testing {

// Sets settings for one test and puts the previous values back afterwards.
class Settings {
 public:
  Settings() = default;
  Settings(std::initializer_list<std::pair<std::string, value::Value>> kv) {
    for (const auto& [k, v] : kv) set(k, v);
  }
  ~Settings() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) confreg::Set(it->first, it->second);
  }
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  void set(const std::string& key, const value::Value& v) {
    saved_.emplace_back(key, confreg::Get(key));
    confreg::Set(key, v);
  }

 private:
  std::vector<std::pair<std::string, value::Value>> saved_;
};

inline value::Value S(const char* s) { return value::Value::string(s); }
inline value::Value B(bool b) { return value::Value::boolean(b); }

// A private temporary directory that can also hold scripts.
class TempDir : public testkit::TempDir {
 public:
  // Writes an executable script.
  void script(const std::string& name, const std::string& body) const {
    const std::string p = write(name, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
  }
};

// Replaces $PATH while it lives.
class ScopedPath : public testkit::ScopedEnv {
 public:
  explicit ScopedPath(const std::string& path) : ScopedEnv("PATH", path.c_str()) {}
};

}  // namespace vorn::helpers::testing
