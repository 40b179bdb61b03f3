// The reading and conversion pools of a build (Site::CreatePages): each
// stage runs a pool of workers that claim the next item of the stage's list
// by index, and one collator that alone writes the site's lists and joins
// the stage's failures.
#pragma once

#include <cstdint>

namespace vorn::vornlib {

// The environment variable that holds the worker factor.
inline constexpr const char* kWorkerFactorEnv = "VORN_NUMPROCS";

// The largest worker factor honoured.
inline constexpr int32_t kMaxWorkerFactor = 256;

// The worker factor N: the whole number in VORN_NUMPROCS when it is at
// least 1 (at most kMaxWorkerFactor); 1 when unset, empty, not a whole
// number, or below 1. Every build pool has 4 × N workers. Read anew on each
// call.
int32_t getWorkerFactor();

}  // namespace vorn::vornlib
