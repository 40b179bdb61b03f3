// Build information that layouts reach through `.Vorn` of pages and nodes:
// the version, the generator meta tag, the commit hash and the build date
// (both taken by CMake when the build is configured; empty when unknown).
#pragma once

#include <string>

namespace vorn::vornlib {

struct VornInfo {
  std::string Version;
  std::string Generator;  // trusted HTML: <meta name="generator" content="Vorn 0.15" />
  std::string CommitHash;
  std::string BuildDate;
};

// The source revision and date of this build of the program; the version
// command may fill BuildDate later, which the record made at start-up does
// not see.
extern std::string CommitHash;
extern std::string BuildDate;

// The one record, made at package start-up and never changed.
const VornInfo& vornInfo();

}  // namespace vorn::vornlib
