#include "base/once.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorn::base {
namespace {

TEST(Once, ManyCallersOneRunAndEveryoneSeesItsResult) {
  for (int round = 0; round < 20; ++round) {
    Once once;
    int runs = 0;
    std::string made;  // written by the one run, read by every caller without a lock
    std::vector<std::thread> threads;
    std::vector<std::string> seen(8);
    for (size_t t = 0; t < seen.size(); ++t) {
      threads.emplace_back([&, t] {
        once.call([&] {
          ++runs;
          // Long enough that the others arrive while it runs and have to wait.
          std::this_thread::sleep_for(std::chrono::milliseconds(round % 2 ? 2 : 0));
          made = "made once";
        });
        seen[t] = made;
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(once.done());
    for (const auto& s : seen) EXPECT_EQ(s, "made once");
  }
}

TEST(Once, AThrowingRunLeavesTheFlagUnsetForTheNextCaller) {
  Once once;
  int runs = 0;
  EXPECT_THROW(once.call([&] {
    ++runs;
    throw std::runtime_error("no");
  }),
               std::runtime_error);
  EXPECT_FALSE(once.done());
  once.call([&] { ++runs; });
  once.call([&] { ++runs; });
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(once.done());
}

TEST(Once, AWaiterTakesOverWhenTheRunningCallThrows) {
  Once once;
  std::atomic<bool> started{false};
  int runs = 0;
  std::thread first([&] {
    try {
      once.call([&] {
        ++runs;
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw std::runtime_error("first fails");
      });
    } catch (const std::runtime_error&) {
    }
  });
  while (!started) std::this_thread::yield();
  once.call([&] { ++runs; });  // waits for the first, then runs itself
  first.join();
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(once.done());
}

}  // namespace
}  // namespace vorn::base
