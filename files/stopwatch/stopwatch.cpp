/*
 * Measures named steps of a run and counts the heap memory they ask for. The replaced operator new
 * adds to per-thread shards while AnalysisOn is set; ReadMemCounters sums the shards, and a B
 * keeps the difference between two such sums next to a steady-clock interval. Step stops the
 * timer, has FormatReport turn the figures into text, writes it, then resets and restarts for the
 * next step.
 */
#include "stopwatch/stopwatch.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "stopwatch/duration_format.h"

// AddressSanitizer brings its own operator new and delete; there the
// counters stay at zero rather than fight it.
#if defined(__SANITIZE_ADDRESS__)
#define VORN_STOPWATCH_NO_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_STOPWATCH_NO_HOOK 1
#endif
#endif

namespace vorn::stopwatch {

namespace {

// The counters are kept in shards, each thread counting into one of its own
// cache line: counters shared by every thread would make the worker pools
// fight over one line per allocation and slow the very steps they measure.
struct alignas(64) CounterShard {
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> bytes{0};
};
constexpr size_t kShards = 64;
CounterShard shards[kShards];
std::atomic<size_t> nextShard{0};

[[maybe_unused]] CounterShard& myShard() {
  // A thread draws its shard number at its first counted allocation and keeps it. The 65th thread
  // wraps round to shard 0 and shares it, which stays correct because the counters are atomic.
  thread_local CounterShard* mine =
      &shards[nextShard.fetch_add(1, std::memory_order_relaxed) % kShards];
  return *mine;
}

}  // namespace

MemCounters ReadMemCounters() {
  MemCounters sum{0, 0};
  for (const auto& shard : shards) {
    // Shards are read one after another while other threads may still count, so the sum is not a
    // snapshot of one instant.
    sum.allocs += shard.count.load(std::memory_order_relaxed);
    sum.bytes += shard.bytes.load(std::memory_order_relaxed);
  }
  return sum;
}

bool MemoryCountersAvailable() {
#ifdef VORN_STOPWATCH_NO_HOOK
  return false;
#else
  return true;
#endif
}

B Initialize() {
  B b;
  b.initialTime_ = B::Clock::now();
  // Trimming comes after initialTime_ and before the timer starts: its cost shows in the run's
  // total but not in the first step.
  malloc_trim(0);
  b.resetTimer();
  b.startTimer();
  return b;
}

B Initalize() { return Initialize(); }

void B::startTimer() {
  if (timerOn_) return;
  // The counters are read before the clock here and after it in stopTimer, which keeps the walk
  // over the shards out of the measured time.
  MemCounters now = ReadMemCounters();
  startAllocs_ = now.allocs;
  startBytes_ = now.bytes;
  start_ = Clock::now();
  timerOn_ = true;
}

void B::stopTimer() {
  if (!timerOn_) return;
  duration_ += std::chrono::duration_cast<Duration>(Clock::now() - start_);
  MemCounters now = ReadMemCounters();
  netAllocs_ += now.allocs - startAllocs_;
  netBytes_ += now.bytes - startBytes_;
  timerOn_ = false;
}

void B::resetTimer() {
  // A running timer gets a new starting point, otherwise the next stopTimer would add back the
  // stretch just discarded.
  if (timerOn_) {
    MemCounters now = ReadMemCounters();
    startAllocs_ = now.allocs;
    startBytes_ = now.bytes;
    start_ = Clock::now();
  }
  duration_ = Duration::zero();
  netAllocs_ = 0;
  netBytes_ = 0;
}

R B::results() const {
  R r;
  // The total is taken from the clock at the call and grows even when stopped, while the step's
  // figures change only in stopTimer and resetTimer.
  r.C = std::chrono::duration_cast<Duration>(Clock::now() - initialTime_);
  r.T = duration_;
  r.MemAllocs = netAllocs_;
  r.MemBytes = netBytes_;
  return r;
}

void B::Step(std::string_view name) { Step(name, stdout); }

void B::Step(std::string_view name, std::FILE* out) {
  if (!AnalysisOn) return;
  // Stopping first brings duration_ and the net counts up to date for results(). Formatting and
  // writing then happen with the timer stopped, so they are charged to neither step.
  stopTimer();
  std::string report = FormatReport(name, results());
  std::fwrite(report.data(), 1, report.size(), out);
  std::fflush(out);
  resetTimer();
  startTimer();
}

std::string FormatReport(std::string_view name, const R& r) {
  char mem[96];
  // A megabyte is 1000000 bytes here: 1500000 bytes print as "   1.50 MB".
  std::snprintf(mem, sizeof mem, "%7.2f MB \t%llu Allocs",
                static_cast<double>(r.MemBytes) / 1000000.0,
                static_cast<unsigned long long>(r.MemAllocs));
  std::string out;
  out.reserve(name.size() + 64);
  out.append(name).append(":\n");
  out.append("\t").append(FormatDuration(r.T)).append(" (");
  out.append(PadLeft(FormatDuration(r.C), 5)).append(")\t");
  out.append(" ").append(mem).append("\n");
  return out;
}

}  // namespace vorn::stopwatch

#ifndef VORN_STOPWATCH_NO_HOOK

// The allocation hook: every operator new of the program counts one
// allocation and its size, then takes the memory from malloc.
namespace {

// Counted only with step analysis on.
inline void countAllocation(std::size_t size) {
  if (!vorn::stopwatch::AnalysisOn) return;
  auto& shard = vorn::stopwatch::myShard();
  shard.count.fetch_add(1, std::memory_order_relaxed);
  shard.bytes.fetch_add(size, std::memory_order_relaxed);
}

void* allocate(std::size_t size) {
  countAllocation(size);
  // malloc(0) may return null, which the loop would take for exhaustion. The request was already
  // counted with its real size, 0.
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = std::malloc(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    // The handler may free memory, so the allocation is tried again; it can also end the loop by
    // throwing.
    handler();
  }
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
  countAllocation(size);
  if (size == 0) size = 1;
  std::size_t alignment = static_cast<std::size_t>(align);
  // posix_memalign wants a power of two that is a multiple of the pointer size, so an alignment of
  // 4 becomes 8 on a 64-bit system.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  for (;;) {
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size) == 0) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

template <typename F>
void* noThrow(F&& f) noexcept {
  // Catches bad_alloc as well as whatever a new handler throws, since the nothrow forms must
  // report failure as null.
  try {
    return f();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return noThrow([&] { return allocate(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return noThrow([&] { return allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t align) {
  return allocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocateAligned(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return noThrow([&] { return allocateAligned(size, align); });
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return noThrow([&] { return allocateAligned(size, align); });
}

// Every form can end in free, because memory from posix_memalign is released the same way as
// memory from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

#endif  // VORN_STOPWATCH_NO_HOOK
