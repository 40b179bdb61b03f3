/*
 * Builds the version record once, on the first vornInfo call, copying CommitHash and BuildDate as
 * they stand then.
 */
#include "vornlib/vorninfo.h"

#include "gofmt/gofmt.h"
#include "helpers/helpers.h"

#ifndef VORN_COMMIT_HASH
#define VORN_COMMIT_HASH ""
#endif
#ifndef VORN_BUILD_DATE
#define VORN_BUILD_DATE ""
#endif

namespace vorn::vornlib {

std::string CommitHash = VORN_COMMIT_HASH;
std::string BuildDate = VORN_BUILD_DATE;

const VornInfo& vornInfo() {
  // Never deleted, so the returned reference stays valid even while other statics are destroyed at
  // exit.
  static const VornInfo* info = [] {
    auto* i = new VornInfo();
    i->Version = helpers::VornVersion();
    i->Generator = gofmt::Sprintf("<meta name=\"generator\" content=\"Vorn %s\" />", i->Version);
    i->CommitHash = CommitHash;
    i->BuildDate = BuildDate;
    return i;
  }();
  return *info;
}

}  // namespace vorn::vornlib
