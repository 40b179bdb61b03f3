/*
 * Runs the Watcher against a real temporary directory: tests change files on disk and expect the
 * matching events. The fixture starts a fresh watcher for each test; waitFor receives events and
 * stores them in seen_, and sawBefore then searches that store for events that came ahead of the
 * awaited one. That an event is absent is shown by waiting for a later one, not by a fixed delay.
 * The closing tests check that Close ends a blocked receiver as well as a reader facing a full
 * queue.
 */
#include "inotify/inotify.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vorn::inotify {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Events arrive within milliseconds; the limit only bounds a failing test.
constexpr auto kLimit = std::chrono::seconds(5);

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    auto w = Watcher::New();
    // A fatal failure in SetUp skips the test body, so the tests may use watcher_ without a null
    // check.
    ASSERT_TRUE(w.ok()) << w.error().message();
    watcher_ = std::move(w).value();
  }
  // Ends the reader thread through the watcher's destructor before the other fixture members are
  // destroyed.
  void TearDown() override { watcher_.reset(); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Receives events until one matches; the events seen on the way are kept.
  bool waitFor(const std::function<bool(const Event&)>& match) {
    // Polls with tryRecv instead of blocking in recv, so an event that never comes gives false
    // after kLimit and not a hang.
    auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      while (auto ev = watcher_->Events().tryRecv()) {
        // Stored before the match is tested, so seen_ also holds the matching event. Events behind
        // it stay queued for the next call.
        seen_.push_back(*ev);
        if (match(*ev)) return true;
      }
      std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
  }
  bool waitFor(const std::string& name, Op op) {
    return waitFor([&](const Event& e) { return e.name == name && e.has(op); });
  }
  // Receives nothing itself, so it must follow a waitFor whose awaited event comes later in the
  // queue.
  bool sawBefore(const std::string& name, Op op) const {
    for (const auto& e : seen_) {
      if (e.name == name && e.has(op)) return true;
    }
    return false;
  }

  testkit::TempDir tmp_;
  std::string dir_;
  std::unique_ptr<Watcher> watcher_;
  // Not cleared between waits: it covers the whole test.
  std::vector<Event> seen_;
};

// Each change is awaited before the next one is made. waitFor looks only at newly received events,
// so the four operations must arrive in this order.
TEST_F(WatcherTest, ReportsCreateWriteChmodRemoveInADirectory) {
  ASSERT_TRUE(watcher_->Add(dir_).ok());
  std::string f = path("post.md");

  testkit::writeText(f, "");
  EXPECT_TRUE(waitFor(f, Op::Create));
  testkit::writeText(f, "hello");
  EXPECT_TRUE(waitFor(f, Op::Write));
  ASSERT_EQ(chmod(f.c_str(), 0600), 0);
  EXPECT_TRUE(waitFor(f, Op::Chmod));
  ASSERT_EQ(std::remove(f.c_str()), 0);
  EXPECT_TRUE(waitFor(f, Op::Remove));
}

// The slash must vanish both from event names (no "//a") and from the key that Remove looks up.
TEST_F(WatcherTest, TrailingSlashNamesTheSameDirectory) {
  ASSERT_TRUE(watcher_->Add(dir_ + "/").ok());
  testkit::writeText(path("a"), "x");
  EXPECT_TRUE(waitFor(path("a"), Op::Create));
  EXPECT_TRUE(watcher_->Remove(dir_).ok());
}

// The target exists before the watch starts, so its Create event can only come from the rename.
TEST_F(WatcherTest, SaveByRenameOverIsSeenAndTheWatchSurvives) {
  std::string target = path("config.toml");
  testkit::writeText(target, "a = 1");
  ASSERT_TRUE(watcher_->Add(dir_).ok());

  // An editor's save: write a temporary file, rename it over the original.
  std::string tmp = path(".config.toml.tmp");
  testkit::writeText(tmp, "a = 2");
  ASSERT_EQ(std::rename(tmp.c_str(), target.c_str()), 0);
  EXPECT_TRUE(waitFor(target, Op::Create));
  EXPECT_TRUE(sawBefore(tmp, Op::Rename));

  // The directory watch goes on: a second save, in place this time.
  testkit::writeText(target, "a = 3");
  EXPECT_TRUE(waitFor(target, Op::Write));
}

TEST_F(WatcherTest, RenameReportsOldNameAndNewName) {
  ASSERT_TRUE(watcher_->Add(dir_).ok());
  testkit::writeText(path("old"), "x");
  ASSERT_EQ(std::rename(path("old").c_str(), path("new").c_str()), 0);
  EXPECT_TRUE(waitFor(path("new"), Op::Create));
  EXPECT_TRUE(sawBefore(path("old"), Op::Rename));
}

// Here the event carries the added path itself, with no entry name appended. The Remove may follow
// a Chmod, which waitFor passes over.
TEST_F(WatcherTest, WatchingAFileNamesItAsAdded) {
  std::string f = path("site.yml");
  testkit::writeText(f, "x");
  ASSERT_TRUE(watcher_->Add(f).ok());
  testkit::writeText(f, "y");
  EXPECT_TRUE(waitFor(f, Op::Write));
  ASSERT_EQ(std::remove(f.c_str()), 0);
  EXPECT_TRUE(waitFor(f, Op::Remove));
}

// The page is written only after the second Add, because a watch does not report what happened
// before it.
TEST_F(WatcherTest, NewSubdirectoryNeedsItsOwnWatch) {
  ASSERT_TRUE(watcher_->Add(dir_).ok());
  std::string sub = path("sub");
  ASSERT_TRUE(fs::create_directory(sub));
  ASSERT_TRUE(waitFor(sub, Op::Create));
  ASSERT_TRUE(watcher_->Add(sub).ok());
  testkit::writeText(sub + "/page.md", "x");
  EXPECT_TRUE(waitFor(sub + "/page.md", Op::Create));
}

TEST_F(WatcherTest, RemovedPathReportsNothingMore) {
  std::string a = path("a"), b = path("b");
  ASSERT_TRUE(fs::create_directory(a));
  ASSERT_TRUE(fs::create_directory(b));
  ASSERT_TRUE(watcher_->Add(a).ok());
  ASSERT_TRUE(watcher_->Add(b).ok());
  ASSERT_TRUE(watcher_->Remove(a).ok());
  testkit::writeText(a + "/x", "1");
  testkit::writeText(b + "/y", "1");
  // Events of one watcher arrive in order, so the one for b comes after any for a.
  ASSERT_TRUE(waitFor(b + "/y", Op::Create));
  for (const auto& e : seen_) EXPECT_NE(e.name, a + "/x") << e.String();
}

// Adding twice makes one watch, not a count of two: the first Remove succeeds and the next one
// fails.
TEST_F(WatcherTest, AddAndRemoveErrors) {
  auto missing = watcher_->Add(path("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(base::kNotExist)) << missing.error().message();
  EXPECT_NE(missing.error().message().find(path("missing")), std::string::npos);

  EXPECT_FALSE(watcher_->Add("").ok());
  EXPECT_FALSE(watcher_->Remove(dir_).ok());  // never added
  ASSERT_TRUE(watcher_->Add(dir_).ok());
  EXPECT_TRUE(watcher_->Add(dir_).ok());  // again: fine
  EXPECT_TRUE(watcher_->Remove(dir_).ok());
  EXPECT_FALSE(watcher_->Remove(dir_).ok());
}

// Nothing changes in the directory, so no leftover event precedes the nullopt from recv.
TEST_F(WatcherTest, CloseEndsTheQueuesAndRefusesNewWatches) {
  ASSERT_TRUE(watcher_->Add(dir_).ok());
  ASSERT_TRUE(watcher_->Close().ok());
  EXPECT_TRUE(watcher_->Events().closed());
  EXPECT_TRUE(watcher_->Errors().closed());
  EXPECT_EQ(watcher_->Events().recv(), std::nullopt);
  EXPECT_FALSE(watcher_->Add(dir_).ok());
  EXPECT_TRUE(watcher_->Close().ok());  // again: nothing to do
}

// got starts with an event, so nullopt at the end proves that recv returned. Close may run before
// or after the receiver starts waiting; both orders must end the same way.
TEST_F(WatcherTest, CloseWakesAReceiverWaitingOnEvents) {
  std::optional<Event> got = Event{"placeholder", Op::None};
  std::thread receiver([&] { got = watcher_->Events().recv(); });
  ASSERT_TRUE(watcher_->Close().ok());
  receiver.join();
  EXPECT_EQ(got, std::nullopt);
}

// Builds its own watcher, since the fixture's queue of 256 would not fill. The watcher is declared
// after tmp and so is destroyed first.
TEST(Watcher, CloseEndsAReaderThatWaitsForAReceiver) {
  testkit::TempDir tmp;
  const std::string tmpl = tmp.path();
  auto w = Watcher::New(1);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE((*w)->Add(tmpl).ok());
  // Nobody receives: the one free place fills and the reader waits to send.
  for (int i = 0; i < 20; ++i) std::ofstream(tmpl + "/f" + std::to_string(i)) << "x";
  auto deadline = std::chrono::steady_clock::now() + kLimit;
  // Twenty new files raise at least twenty events for one place, so once it is filled the reader
  // has more to send.
  while ((*w)->Events().size() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(2));
  }
  EXPECT_EQ((*w)->Events().size(), 1u);
  EXPECT_TRUE((*w)->Close().ok());  // must not hang
}

TEST(Event, PrintedForm) {
  EXPECT_EQ((Event{"content/post.md", Op::Write}.String()), "\"content/post.md\": WRITE");
  // The bits are combined out of order to show that the output order is fixed.
  EXPECT_EQ(OpString(Op::Chmod | Op::Create | Op::Rename), "CREATE|RENAME|CHMOD");
  EXPECT_EQ(OpString(Op::None), "");
  EXPECT_TRUE(Has(Op::Create | Op::Write, Op::Write));
  EXPECT_FALSE(Has(Op::Create, Op::Write));
  EXPECT_FALSE(Has(Op::Create, Op::None));
}

}  // namespace
}  // namespace vorn::inotify
