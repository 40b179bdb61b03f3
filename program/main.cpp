// The vorn program entry: every CPU may run build workers; the command tree reads the
// process arguments.
#include "cmdtree/cmdtree.h"
#include "commands/commands.h"

#if defined(__GLIBC__)
#include <malloc.h>

#include <cstdlib>
#endif

namespace {

// Blocks of 128 KiB and more come straight from the system and go back to it when freed. Left
// to itself, the allocator raises that threshold to the size of each such block freed, and the
// blocks of that size made later (a term's page lists, the larger render buffers) then stay in
// the workers' heaps after use: on a 100,000-post site about 40 MB of resident memory that
// nothing holds. A threshold the user sets in the environment is kept.
void tuneAllocator() {
#if defined(__GLIBC__)
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  tuneAllocator();
  vorn::cmdtree::SetProcessArgs(argc, argv);
  vorn::commands::Execute();
  return 0;
}
