/*
 * Drives the queue with real threads for the unbuffered hand-over, and from a single thread for
 * the buffered rules on capacity, refusal and draining after close.
 */
#include "channel/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vorn::channel {
namespace {

TEST(Chan, UnbufferedDeliversEveryValueOnceAcrossWorkers) {
  Chan<int> ch;
  std::atomic<long> sum{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      while (auto v = ch.recv()) sum += *v;
    });
  }
  // Each send returns once a worker has taken the value, so the close after the loop leaves
  // nothing behind.
  for (int i = 1; i <= 1000; ++i) ASSERT_TRUE(ch.send(i));
  ch.close();
  for (auto& t : workers) t.join();
  EXPECT_EQ(sum.load(), 1000L * 1001 / 2);
}

TEST(Chan, BufferedQueuesUpToCapacityAndDrainsAfterClose) {
  Chan<int> ch(3);
  EXPECT_TRUE(ch.send(1));
  EXPECT_TRUE(ch.send(2));
  EXPECT_EQ(ch.size(), 2u);
  ch.close();
  // Two of three places are used, so the refusal comes from the close and not from a full queue.
  EXPECT_FALSE(ch.send(3));
  EXPECT_EQ(ch.recv(), 1);
  EXPECT_EQ(ch.recv(), 2);
  EXPECT_EQ(ch.recv(), std::nullopt);
}

TEST(Chan, TrySendRefusesWhenFullClosedOrUnbuffered) {
  Chan<std::string> ch(2);
  std::string a = "a", b = "b", c = "c";
  EXPECT_TRUE(ch.trySend(a));
  EXPECT_TRUE(ch.trySend(b));
  EXPECT_FALSE(ch.trySend(c));
  EXPECT_EQ(c, "c");  // a refused value stays with the caller
  EXPECT_EQ(ch.recv(), "a");
  EXPECT_TRUE(ch.trySend(c));
  ch.close();
  std::string d = "d";
  EXPECT_FALSE(ch.trySend(d));
  EXPECT_EQ(ch.recv(), "b");
  EXPECT_EQ(ch.recv(), "c");

  Chan<int> unbuffered;
  int v = 1;
  EXPECT_FALSE(unbuffered.trySend(v));
}

TEST(Chan, UnbufferedSendWaitsForReceiver) {
  Chan<int> ch;
  std::atomic<bool> sent{false};
  std::thread t([&] {
    ch.send(7);
    sent = true;
  });
  // A thread slow to start cannot fail the check below, since sent stays false until the recv.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch.recv(), 7);
  t.join();
  EXPECT_TRUE(sent.load());
}

}  // namespace
}  // namespace vorn::channel
