// The step timer: a build reports each of its stages by name, and with step
// analysis on each report says how long the stage took, how long the run
// has taken so far and how much heap memory the stage allocated:
//
//   render and write aliases:
//   \t12.345678ms (1.2s)\t    1.50 MB \t12 Allocs
//
// The memory figures are the process's cumulative counts of allocations
// made through operator new and of the bytes asked for (every thread's;
// freed memory is not subtracted), taken by this module's own allocation
// hook, which counts only while step analysis is on. Where the hook cannot
// be installed (AddressSanitizer builds) they read zero;
// MemoryCountersAvailable() says which.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vorn::stopwatch {

// Step analysis switch; off by default. The root option "stepAnalysis" is
// bound to it. Written at start-up only.
inline bool AnalysisOn = false;

using Duration = std::chrono::nanoseconds;

// One step's figures.
struct R {
  Duration C{};  // since the timer was created
  Duration T{};  // of the step
  uint64_t MemAllocs = 0;
  uint64_t MemBytes = 0;
};

class B {
 public:
  // With analysis on: ends the current measurement, prints the report for
  // name to standard output (or out) and starts the next measurement. With
  // analysis off it does nothing at all.
  void Step(std::string_view name);
  void Step(std::string_view name, std::FILE* out);

  // The figures of the current step so far (as a report would show them
  // once the timer is stopped).
  R results() const;

 private:
  friend B Initialize();
  using Clock = std::chrono::steady_clock;

  void startTimer();
  void stopTimer();
  void resetTimer();

  Clock::time_point initialTime_;
  Clock::time_point start_;
  Duration duration_{};
  bool timerOn_ = false;
  uint64_t startAllocs_ = 0;
  uint64_t startBytes_ = 0;
  uint64_t netAllocs_ = 0;
  uint64_t netBytes_ = 0;
};

// A new timer, running from now. Unused memory is handed back to the system
// first. Initalize is the same operation under the name the site calls.
B Initialize();
B Initalize();

// The two report lines for a step, each ended by a line feed.
std::string FormatReport(std::string_view name, const R& r);

// Cumulative heap allocations and bytes since the program started.
struct MemCounters {
  uint64_t allocs = 0;
  uint64_t bytes = 0;
};
MemCounters ReadMemCounters();
bool MemoryCountersAvailable();

}  // namespace vorn::stopwatch
