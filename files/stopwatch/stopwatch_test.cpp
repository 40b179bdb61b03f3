/*
 * Checks the text of durations and reports exactly, and the timer with real sleeps and
 * allocations. Steps are written to a temporary file and read back, so the report can be compared
 * as a string. Tests that switch AnalysisOn on turn it off again, as the flag is shared by the
 * whole process. Where a time can't be predicted, the checks cover the fixed parts of the report
 * or a lower bound.
 */
#include "stopwatch/stopwatch.h"

#include <gtest/gtest.h>

#include <thread>

#include "stopwatch/duration_format.h"

namespace vorn::stopwatch {
namespace {

using namespace std::chrono_literals;

// The rows sit around the unit changes: 999ns is still whole nanoseconds, 1100ns moves to
// microseconds, and 120s keeps its zero seconds as "2m0s".
TEST(FormatDuration, CompactForm) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {0ns, "0"},          {1ns, "1ns"},
      {999ns, "999ns"},    {1100ns, "1.1µs"},
      {750us, "750µs"},    {1ms, "1ms"},
      {2200us, "2.2ms"},   {12345678ns, "12.345678ms"},
      {1s, "1s"},          {1500ms, "1.5s"},
      {62500ms, "1m2.5s"}, {120s, "2m0s"},
      {3600s, "1h0m0s"},   {3723500ms, "1h2m3.5s"},
      {-1500ms, "-1.5s"},  {Duration(1000000001), "1.000000001s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

TEST(FormatDuration, PadsByCharacters) {
  // "750µs" is six bytes but five characters, so no space is added.
  EXPECT_EQ(PadLeft("750µs", 5), "750µs");
  EXPECT_EQ(PadLeft("2s", 5), "   2s");
  EXPECT_EQ(PadLeft("1m2.5s", 5), "1m2.5s");
}

TEST(FormatReport, TwoLines) {
  // The fields are total, step time, allocations, bytes; the report prints the step time first and
  // the total in parentheses.
  R r{1200ms, 12345678ns, 12, 1500000};
  EXPECT_EQ(FormatReport("render and write aliases", r),
            "render and write aliases:\n\t12.345678ms ( 1.2s)\t    1.50 MB \t12 Allocs\n");
  R big{62500ms, 750us, 3, 1234567890};
  EXPECT_EQ(FormatReport("x", big), "x:\n\t750µs (1m2.5s)\t 1234.57 MB \t3 Allocs\n");
  EXPECT_EQ(FormatReport("zero", R{}), "zero:\n\t0 (    0)\t    0.00 MB \t0 Allocs\n");
}

// Appends the report of one step to text, whose storage the caller has
// reserved: nothing is allocated around the step, so the next step counts
// only the caller's allocations.
void capture(B& b, std::string_view name, std::string& text) {
  std::FILE* out = std::tmpfile();
  b.Step(name, out);
  std::rewind(out);
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
  std::fclose(out);
}

std::string capture(B& b, std::string_view name) {
  std::string text;
  capture(b, name, text);
  return text;
}

TEST(Step, SilentWhenAnalysisIsOff) {
  AnalysisOn = false;
  B b = Initalize();
  std::this_thread::sleep_for(1ms);
  EXPECT_EQ(capture(b, "load data"), "");
  EXPECT_EQ(b.results().T, Duration::zero());  // nothing was stopped or reset
}

TEST(Step, EachReportCoversTheWorkSinceThePreviousOne) {
  AnalysisOn = true;
  std::vector<char*> blocks;
  // Room for all twelve pointers is made before the timer starts, so push_back never allocates
  // inside the measured step.
  blocks.reserve(12);
  std::string first, second;
  first.reserve(1024);
  second.reserve(1024);
  B b = Initialize();
  std::this_thread::sleep_for(2ms);
  capture(b, "first", first);

  // Nothing but the twelve allocations between the two reports.
  MemCounters before = ReadMemCounters();
  // 12 blocks of 125000 bytes make 1500000 bytes, the 1.50 MB expected below.
  for (int i = 0; i < 12; ++i) blocks.push_back(new char[125000]);
  MemCounters after = ReadMemCounters();
  capture(b, "second", second);
  for (char* p : blocks) delete[] p;
  AnalysisOn = false;

  // rfind with position 0 tests for a prefix; the elapsed times after it vary from run to run.
  ASSERT_EQ(first.rfind("first:\n\t", 0), 0u) << first;
  ASSERT_EQ(second.rfind("second:\n\t", 0), 0u) << second;
  if (MemoryCountersAvailable()) {
    EXPECT_EQ(after.allocs - before.allocs, 12u);
    EXPECT_EQ(after.bytes - before.bytes, 1500000u);
    EXPECT_NE(second.find(")\t    1.50 MB \t12 Allocs\n"), std::string::npos) << second;
  } else {
    EXPECT_NE(second.find(")\t    0.00 MB \t0 Allocs\n"), std::string::npos) << second;
  }
}

TEST(Step, TotalTimeKeepsGrowing) {
  AnalysisOn = true;
  B b = Initialize();
  (void)capture(b, "a");
  R afterFirst = b.results();
  std::this_thread::sleep_for(1ms);
  (void)capture(b, "b");
  R afterSecond = b.results();
  AnalysisOn = false;
  // Step resets the step's time but not initialTime_, so the total includes the sleep between the
  // reports.
  EXPECT_GT(afterSecond.C, afterFirst.C);
  EXPECT_GE(afterSecond.C, 1ms);
}

TEST(MemCounters, CountOtherThreadsToo) {
  if (!MemoryCountersAvailable()) GTEST_SKIP() << "no allocation hook in this build";
  auto churn = [] {
    // Joining before the second reading makes sure the worker's counts are in. Starting a thread
    // may allocate too, hence the lower bounds.
    std::thread([] {
      for (int i = 0; i < 100; ++i) ::operator delete(::operator new(sizeof(int)));
    }).join();
  };
  AnalysisOn = true;
  MemCounters before = ReadMemCounters();
  churn();
  MemCounters after = ReadMemCounters();
  AnalysisOn = false;
  EXPECT_GE(after.allocs - before.allocs, 100u);
  EXPECT_GE(after.bytes - before.bytes, 100 * sizeof(int));

  // With analysis off the hook counts nothing: the shared counters would
  // otherwise be written by every allocation of every worker.
  before = ReadMemCounters();
  for (int i = 0; i < 100; ++i) ::operator delete(::operator new(sizeof(int)));
  after = ReadMemCounters();
  EXPECT_EQ(after.allocs, before.allocs);
}

}  // namespace
}  // namespace vorn::stopwatch
