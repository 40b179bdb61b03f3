/*
 * Gives tests scratch files and environment changes that are undone by destructors. File system
 * errors are swallowed rather than reported, so a failed step shows up later as an empty path or
 * empty text.
 */
#include "testkit/testkit.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vorn::testkit {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string. On
  // failure path_ stays empty, and the destructor then has nothing to remove.
  std::string pattern = (base / "vorn-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // Tests take permissions away to see failures; give them back so everything goes.
  std::error_code ec;
  // The top directory comes first, since the iterator below cannot list it without read
  // permission. Likewise each subdirectory gets its permissions back before the increment that
  // descends into it.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    // permissions follows symbolic links, so changing a link would alter its target, perhaps
    // outside this directory.
    if (!it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The loop condition tests ec, so one entry's failure would otherwise end the walk.
    ec.clear();
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view rel) const { return path_ + "/" + std::string(rel); }

std::string TempDir::write(std::string_view rel, std::string_view text) const {
  const std::string p = file(rel);
  writeText(p, text);
  return p;
}

void writeText(const std::string& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ScopedEnv::ScopedEnv(const std::string& name, const char* value) : name_(name) {
  if (const char* old = ::getenv(name.c_str())) {
    had_ = true;
    // Copied before the change below, because setenv or unsetenv may invalidate the pointer from
    // getenv.
    old_ = old;
  }
  if (value) {
    ::setenv(name.c_str(), value, 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace vorn::testkit
