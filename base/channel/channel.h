// Chan<T>: a queue between tasks, unbuffered (capacity 0: a send waits for a
// receiver) or buffered, with close. Receiving from a closed, drained
// channel yields nothing; sending on a closed channel is refused.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace vorn::channel {

template <typename T>
class Chan {
 public:
  explicit Chan(size_t capacity = 0) : cap_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Blocks until the value is taken (unbuffered) or queued (buffered).
  // Returns false when the channel is closed.
  bool send(T v) {
    std::unique_lock<std::mutex> lk(mu_);
    notFull_.wait(lk, [&] {
      return closed_ ||
             (q_.size() < std::max<size_t>(cap_, 1) && !(cap_ == 0 && pendingUnbuffered_));
    });
    if (closed_) return false;
    q_.push_back(std::move(v));
    ++sent_;
    notEmpty_.notify_one();
    if (cap_ == 0) {
      // Rendezvous: wait until a receiver has taken this value.
      pendingUnbuffered_ = true;
      uint64_t mine = sent_;
      taken_.wait(lk, [&] { return received_ >= mine || closed_; });
      pendingUnbuffered_ = false;
      notFull_.notify_one();
      return received_ >= mine;
    }
    return true;
  }

  // Non-blocking send on a buffered channel: queues the value when there is
  // room. Returns false, and leaves `v` untouched, when the channel is full
  // or closed; an unbuffered channel is always "full" here.
  bool trySend(T& v) {
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_ || cap_ == 0 || q_.size() >= cap_) return false;
    q_.push_back(std::move(v));
    ++sent_;
    notEmpty_.notify_one();
    return true;
  }

  // Blocks until a value arrives or the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock<std::mutex> lk(mu_);
    notEmpty_.wait(lk, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    ++received_;
    if (cap_ == 0) {
      taken_.notify_all();
    } else {
      notFull_.notify_one();
    }
    return v;
  }

  // Non-blocking receive: a value if one is waiting.
  std::optional<T> tryRecv() {
    std::unique_lock<std::mutex> lk(mu_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    ++received_;
    if (cap_ == 0) {
      taken_.notify_all();
    } else {
      notFull_.notify_one();
    }
    return v;
  }

  void close() {
    std::lock_guard<std::mutex> lk(mu_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
    taken_.notify_all();
  }

  bool closed() const {
    std::lock_guard<std::mutex> lk(mu_);
    return closed_;
  }

  // Number of values waiting to be received.
  size_t size() const {
    std::lock_guard<std::mutex> lk(mu_);
    return q_.size();
  }
  size_t capacity() const { return cap_; }

 private:
  size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_, notFull_, taken_;
  std::deque<T> q_;
  bool closed_ = false;
  bool pendingUnbuffered_ = false;
  uint64_t sent_ = 0, received_ = 0;
};

}  // namespace vorn::channel
