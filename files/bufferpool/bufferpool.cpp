#include "bufferpool/bufferpool.h"

#include <array>
#include <mutex>
#include <vector>

namespace vorn::bufferpool {

namespace {

// Buffers grown past this are let go rather than kept idle.
constexpr size_t kMaxKeptCapacity = 16u << 20;
constexpr size_t kMaxShared = 1024;
constexpr size_t kLocalSlots = 4;

// The shared part: a short critical section per call. Never destroyed, so
// threads that end late can still hand buffers back.
struct Shared {
  std::mutex mu;
  std::vector<std::unique_ptr<Buffer>> idle;
};

Shared& shared() {
  static Shared* s = new Shared;
  return *s;
}

// A few buffers per thread, taken and returned without any lock; they go to
// the shared part when the thread ends.
struct Local {
  std::array<std::unique_ptr<Buffer>, kLocalSlots> slots;
  size_t count = 0;
  ~Local() {
    Shared& s = shared();
    std::lock_guard lock(s.mu);
    for (size_t i = 0; i < count; ++i) {
      if (s.idle.size() < kMaxShared) s.idle.push_back(std::move(slots[i]));
    }
  }
};

thread_local Local local;

}  // namespace

std::unique_ptr<Buffer> GetBuffer() {
  if (local.count > 0) return std::move(local.slots[--local.count]);
  Shared& s = shared();
  {
    std::lock_guard lock(s.mu);
    if (!s.idle.empty()) {
      std::unique_ptr<Buffer> buf = std::move(s.idle.back());
      s.idle.pop_back();
      return buf;
    }
  }
  return std::make_unique<Buffer>();
}

void PutBuffer(std::unique_ptr<Buffer> buf) {
  if (!buf) return;
  if (buf->capacity() > kMaxKeptCapacity) return;
  buf->clear();
  if (local.count < kLocalSlots) {
    local.slots[local.count++] = std::move(buf);
    return;
  }
  Shared& s = shared();
  std::lock_guard lock(s.mu);
  if (s.idle.size() < kMaxShared) s.idle.push_back(std::move(buf));
}

}  // namespace vorn::bufferpool
