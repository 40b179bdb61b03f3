// The vorn program entry.
//
// The command set (build, server, new, ...) comes with the site model; until then the program
// says what it is and which version it is, and exits.
#include <cstdio>

#include "helpers/helpers.h"

using namespace vorn;

int main(int argc, char** argv) {
  std::printf("vorn v%s: a static website generator\n", helpers::VornVersion().c_str());
  if (argc > 1) {
    std::printf("the site build and the other commands are not available yet; nothing was done");
    std::printf(" for:");
    for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
    std::printf("\n");
  }
  return 0;
}
