// The reading and conversion pools of a build (Site::CreatePages): each
// stage runs a pool of workers that claim the next item of the stage's list
// by index, and one collator that alone writes the site's lists and joins
// the stage's failures. And LoopPool, the threads that the steps making
// the site's lists share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::vornlib {

// The environment variable that holds the worker factor.
inline constexpr const char* kWorkerFactorEnv = "VORN_NUMPROCS";

// The largest worker factor honoured.
inline constexpr int32_t kMaxWorkerFactor = 256;

// The worker factor N: the whole number in VORN_NUMPROCS when it is at
// least 1 (at most kMaxWorkerFactor); 1 when unset, empty, not a whole
// number, or below 1. The reading and converting pool has 4 × N workers
// (renderWorkers for the render pools). Read anew on each call.
int32_t getWorkerFactor();

// The workers of the pools that render and write pages and taxonomy terms: 4 × the worker
// factor, but no more than the processors (and no fewer than 4). Each spends most of its time
// computing; more would only queue in the kernel, where writers of sibling directories wait
// for one another.
int renderWorkers();

// The threads, beside the caller's, of a pool for a step that nothing else runs beside (making
// the site's menus, taxonomies and sections; the sitemap): every processor takes a share.
int listPoolThreads();

// Threads started once and given one loop after another. Starting a pool of threads can cost
// as much as a short pass over all pages, so the steps that make the site's lists share one.
class LoopPool {
 public:
  // Runs loops on up to `threads` threads beside the caller's (none: the caller runs them
  // alone), started when a loop first needs them.
  explicit LoopPool(int threads) : wanted_(threads < 0 ? 0 : static_cast<size_t>(threads)) {}
  ~LoopPool();
  LoopPool(const LoopPool&) = delete;
  LoopPool& operator=(const LoopPool&) = delete;

  // Calls body(i) once for each i below count, each thread (the caller's too) claiming the next
  // index in turn, and returns when all calls have returned. Not to be called from a body. If a
  // call throws, the items not yet claimed are skipped, and the first exception is rethrown
  // here once every thread is done.
  void run(size_t count, const std::function<void(size_t)>& body);
  // Starts the threads now, so that the first loop need not wait for them.
  void start();
  // The threads that take part in a loop, the caller's included.
  int width() const { return static_cast<int>(wanted_) + 1; }

 private:
  void claim();
  void serve(uint64_t seen);
  void startThreads(size_t n);

  std::mutex mu_;
  std::condition_variable start_, finished_;
  const std::function<void(size_t)>* body_ = nullptr;  // guarded by mu_ while it changes
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
  uint64_t loop_ = 0;           // guarded by mu_
  int busy_ = 0;                // guarded by mu_
  bool quit_ = false;           // guarded by mu_
  std::exception_ptr failure_;  // guarded by mu_
  const size_t wanted_;
  std::vector<std::thread> threads_;
};

}  // namespace vorn::vornlib
