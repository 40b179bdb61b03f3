// `vorn version`: the version line with the build date and, when the build
// knows it, the commit.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "commands/commands.h"
#include "commands/runs.h"
#include "gotime/gotime.h"
#include "helpers/helpers.h"
#include "vornlib/vorninfo.h"

namespace vorn::commands {

namespace {

// The executable's own modification time, read without following a link.
void setBuildDate() {
  std::string exe;
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) exe.assign(buf, static_cast<size_t>(n));
  std::error_code ec;
  std::filesystem::path p(exe);
  std::filesystem::path dir = std::filesystem::absolute(p.parent_path(), ec);
  if (ec) {
    std::cout << ec.message() << '\n';
    return;
  }
  std::string full = (dir / p.filename()).string();
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) {
    std::cout << "lstat " << full << ": " << std::strerror(errno) << '\n';
    return;
  }
  vornlib::BuildDate = gotime::Unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec).Format(gotime::RFC3339);
}

// The build presets its date in UTC with "Z", so "Z" is read as well as a
// four-digit offset; anything else is the zero time.
void formatBuildDate() {
  auto t = gotime::Parse("2006-01-02T15:04:05Z0700", vornlib::BuildDate);
  vornlib::BuildDate = (t.ok() ? *t : gotime::Time()).Format(gotime::RFC3339);
}

}  // namespace

void printVersion(cmdtree::Command*, const std::vector<std::string>&) {
  if (vornlib::BuildDate.empty())
    setBuildDate();
  else
    formatBuildDate();
  if (!vornlib::CommitHash.empty()) {
    std::string hash = vornlib::CommitHash;
    for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::cout << "Vorn Static Site Generator v" << helpers::VornVersion() << "-" << hash
              << " BuildDate: " << vornlib::BuildDate << "\n";
  } else {
    std::cout << "Vorn Static Site Generator v" << helpers::VornVersion()
              << " BuildDate: " << vornlib::BuildDate << "\n";
  }
}

}  // namespace vorn::commands
