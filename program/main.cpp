// The vorn program entry: every CPU may run build workers; the command tree reads the
// process arguments.
#include "cmdtree/cmdtree.h"
#include "commands/commands.h"

#if defined(__GLIBC__)
#include <malloc.h>

#include <cstdlib>
#include <thread>
#endif

namespace {

// Blocks of 128 KiB and more come straight from the system and go back to it when freed. Left
// to itself, the allocator raises that threshold to the size of each such block freed, and the
// blocks of that size made later (a term's page lists, the larger render buffers) then stay in
// the workers' heaps after use: on a 100,000-post site about 40 MB of resident memory that
// nothing holds.
//
// The allocator would also give up to eight heaps per processor to the threads that ask, and
// with the worker factor at the number of processors each stage of a build starts four workers
// per processor: with a heap for each worker of every stage, the room a stage freed stays in
// heaps the next stage's workers do not use. Four heaps per processor are as many as one
// stage's workers: on a 100,000-post site, 20 MB less resident memory for about 2 % more time.
//
// Settings the user makes in the environment are kept.
void tuneAllocator() {
#if defined(__GLIBC__)
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  const unsigned processors = std::thread::hardware_concurrency();
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr && processors > 0) {
    mallopt(M_ARENA_MAX, static_cast<int>(4 * processors));
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  tuneAllocator();
  vorn::cmdtree::SetProcessArgs(argc, argv);
  vorn::commands::Execute();
  return 0;
}
