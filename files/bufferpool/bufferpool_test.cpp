/*
 * Checks the pool's promises from a caller's side: a buffer comes back empty with its storage
 * kept, an oversized one is dropped, and no two holders share one. The single-threaded tests
 * compare raw addresses, which works because a thread gets back the buffer it returned last. The
 * threaded test takes enough buffers to reach the shared list behind the per-thread slots.
 */
#include "bufferpool/bufferpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace vorn::bufferpool {
namespace {

TEST(Pool, BuffersComeBackEmptyWithTheirStorage) {
  auto fresh = GetBuffer();
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->empty());
  fresh->assign(10000, 'x');
  size_t grown = fresh->capacity();
  Buffer* raw = fresh.get();
  PutBuffer(std::move(fresh));
  auto again = GetBuffer();
  EXPECT_EQ(again.get(), raw);  // the last one returned on this thread
  EXPECT_TRUE(again->empty());
  EXPECT_GE(again->capacity(), grown);
  PutBuffer(std::move(again));
  PutBuffer(nullptr);  // ignored
}

TEST(Pool, HugeBuffersAreLetGo) {
  auto big = GetBuffer();
  // 17 MiB is past the 16 MiB limit, so PutBuffer frees this buffer instead of keeping it.
  big->resize(17u << 20);
  PutBuffer(std::move(big));
  auto next = GetBuffer();
  EXPECT_LT(next->capacity(), size_t{17} << 20);
  EXPECT_TRUE(next->empty());
  PutBuffer(std::move(next));
}

TEST(Pool, BorrowedReturnsOnEveryWayOut) {
  Buffer* seen = nullptr;
  auto use = [&](bool fail) {
    Borrowed buf;
    seen = &buf.get();
    buf->append("partial");
    // Leaves with "partial" still in the buffer, so the destructor has to return it and the pool
    // has to empty it.
    if (fail) return false;
    buf->append(" done");
    return true;
  };
  EXPECT_FALSE(use(true));
  Buffer* first = seen;
  EXPECT_TRUE(use(false));
  EXPECT_EQ(seen, first);  // the same storage came back, emptied
  Borrowed b;
  EXPECT_TRUE(b->empty());
}

// Many threads taking and returning at once never hold the same buffer at
// the same time, and the pool's buffers travel between threads.
TEST(Pool, NoBufferHasTwoOwners) {
  std::mutex mu;
  std::set<Buffer*> held;
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::vector<std::unique_ptr<Buffer>> mine;
        // Holds 1 to 7 buffers per round. Beyond four the thread's own slots are full, and the
        // rest go through the shared list.
        for (int k = 0; k < 1 + (i + t) % 7; ++k) {
          auto b = GetBuffer();
          if (!b->empty()) ++clashes;
          {
            std::lock_guard lock(mu);
            if (!held.insert(b.get()).second) ++clashes;
          }
          b->append(static_cast<size_t>(64 + k), static_cast<char>('a' + t));
          mine.push_back(std::move(b));
        }
        for (auto& b : mine) {
          for (char c : *b) {
            if (c != 'a' + t) ++clashes;
          }
          {
            std::lock_guard lock(mu);
            // The address must leave the set before PutBuffer, or another thread could receive the
            // buffer and count a false clash.
            held.erase(b.get());
          }
          PutBuffer(std::move(b));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
}

}  // namespace
}  // namespace vorn::bufferpool
