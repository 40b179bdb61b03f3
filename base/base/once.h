// A run-once flag of four bytes. std::call_once ends every first call with a wake-up system
// call, waiters or not; with one flag per page and per pager that was tens of thousands of
// system calls a build. This one only enters the kernel when a second thread really has to
// wait for the first.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace vorn::base {

class Once {
 public:
  Once() = default;
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  // Runs `f` unless a call on this flag already finished; callers that come while it runs wait
  // for it, and all of them see what it did. When `f` throws, the flag is left unset and the
  // next caller runs it again, as with std::call_once.
  template <class F>
  void call(F&& f) {
    if (state_.load(std::memory_order_acquire) == kDone) return;
    uint32_t seen = kUnset;
    while (!state_.compare_exchange_weak(seen, kRunning, std::memory_order_acquire,
                                         std::memory_order_acquire)) {
      if (seen == kDone) return;
      if (seen == kRunning) {
        state_.wait(kRunning, std::memory_order_acquire);
        seen = kUnset;
      }
    }
    try {
      std::forward<F>(f)();
    } catch (...) {
      state_.store(kUnset, std::memory_order_release);
      state_.notify_all();
      throw;
    }
    state_.store(kDone, std::memory_order_release);
    state_.notify_all();
  }

  bool done() const { return state_.load(std::memory_order_acquire) == kDone; }

 private:
  static constexpr uint32_t kUnset = 0;
  static constexpr uint32_t kRunning = 1;
  static constexpr uint32_t kDone = 2;
  std::atomic<uint32_t> state_{kUnset};
};

}  // namespace vorn::base
