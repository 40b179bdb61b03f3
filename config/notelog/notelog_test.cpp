/*
 * Checks the loggers from outside: tests swap the terminal and log destinations for handles that
 * can be read back, log something and compare the text that arrived. The routing state is
 * process-wide, so a Capture sets a known starting point and restores the defaults at its end. The
 * log file that can't be opened is tried in a death test's child, because it ends the process.
 * Error counts are compared as differences, because nothing resets the counter.
 */
#include "notelog/notelog.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

namespace vorn::notelog {
namespace {

// Its end goes back to the defaults and not to the settings it found, so two that overlap would
// disturb each other.
struct Capture {
  std::shared_ptr<MemoryHandle> out = std::make_shared<MemoryHandle>();
  std::shared_ptr<MemoryHandle> log = std::make_shared<MemoryHandle>();
  Capture() {
    SetOutHandle(out);
    SetLogHandle(log);
    SetLogThreshold(LevelWarn);
    SetStdoutThreshold(LevelError);
  }
  ~Capture() {
    SetOutHandle(nullptr);
    SetLogHandle(nullptr);
    SetLogThreshold(LevelWarn);
    SetStdoutThreshold(LevelError);
  }
};

TEST(Levels, Clamping) {
  struct Row {
    int in, out;
  };
  for (auto r : std::vector<Row>{{-5, 0}, {0, 0}, {3, 3}, {6, 6}, {9, 6}}) {
    EXPECT_EQ(levelCheck(r.in), r.out) << r.in;
  }
}

// Which destinations each level reaches under a pair of thresholds.
TEST(Routing, ThresholdsDecideDestinations) {
  struct Row {
    const char* rule;
    int logT, outT;
    const char* expectOut;  // one letter per level T D I W E C F: which reach stdout
    const char* expectLog;
  };
  // A letter's position is its level: with thresholds 3 for the log and 4 for the terminal, WARN
  // (3) reaches the log alone and ERROR (4) reaches both.
  std::vector<Row> rows = {
      {"defaults", 3, 4, "....ECF", "...WECF"},
      {"verbose terminal", 3, 2, "..IWECF", "...WECF"},
      {"jekyll import", 0, 3, "...WECF", "TDIWECF"},
  };
  Logger* loggers[] = {&TRACE, &DEBUG, &INFO, &WARN, &ERROR, &CRITICAL, &FATAL};
  const char* letters = "TDIWECF";
  for (const auto& r : rows) {
    // Made anew for each row, so text from the row before can't satisfy the search.
    Capture c;
    SetLogThreshold(r.logT);
    SetStdoutThreshold(r.outT);
    for (int i = 0; i < 7; ++i) loggers[i]->Print(std::string(1, letters[i]));
    std::string out = c.out->text(), log = c.log->text();
    for (int i = 0; i < 7; ++i) {
      std::string prefix = loggers[i]->prefix();
      bool inOut = out.find(prefix) != std::string::npos;
      bool inLog = log.find(prefix) != std::string::npos;
      EXPECT_EQ(inOut, r.expectOut[i] != '.') << r.rule << " level " << i;
      EXPECT_EQ(inLog, r.expectLog[i] != '.') << r.rule << " level " << i;
    }
  }
}

TEST(Lines, FormatAndOperandSpacing) {
  Capture c;
  ERROR.Println("a", 1, "b");
  // Print puts a space only between two operands when neither is a string, hence "x1 2y"; Println
  // puts one between all operands.
  ERROR.Print("x", 1, 2, "y");
  ERROR.Printf("n=%d", 5);
  ERROR.Printf("already ended\n");
  ERROR.Println("own newline\n");  // Println's newline comes on top of the operand's
  std::string out = c.out->text();
  // "ERROR: 2006/01/02 message\n"
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\n') {
      lines.push_back(out.substr(start, i - start));
      start = i + 1;
    }
  }
  // Five calls give six lines: the last message ends in two newlines, its own and Println's, which
  // leaves an empty line.
  ASSERT_EQ(lines.size(), 6u) << out;
  EXPECT_EQ(lines[5], "");
  lines.pop_back();
  for (auto& l : lines) {
    ASSERT_EQ(l.substr(0, 7), "ERROR: ");
    EXPECT_EQ(l[11], '/');
    EXPECT_EQ(l[14], '/');
    // The prefix takes 7 characters and the date with its space 11, so the message starts at 18;
    // the date's slashes are at 7 + 4 and 7 + 7.
    l = l.substr(18);
  }
  EXPECT_EQ(lines[0], "a 1 b");
  EXPECT_EQ(lines[1], "x1 2y");
  EXPECT_EQ(lines[2], "n=5");
  EXPECT_EQ(lines[3], "already ended");
  EXPECT_EQ(lines[4], "own newline");
}

TEST(Feedback, AlwaysOnTerminalAndWholeLineInLog) {
  Capture c;
  FEEDBACK.Printf("no newline %d", 3);
  FEEDBACK.Println("done", 2);
  // Printf adds no newline on the terminal, so the two texts run together there, while emit ends
  // each line in the log.
  EXPECT_EQ(c.out->text(), "no newline 3done 2\n");
  std::string log = c.log->text();
  EXPECT_EQ(log.rfind("LOG:   ", 0), 0u);
  EXPECT_NE(log.find("no newline 3\n"), std::string::npos);
  EXPECT_NE(log.find("done 2\n"), std::string::npos);
}

// LOG names the statement that called it, whichever of its forms was used.
TEST(Log, NamesTheCallersFileAndLine) {
  Capture c;
  // The four calls must stay on consecutive lines right below this one, as call i is expected at
  // line first + i.
  const int first = __LINE__ + 1;
  LOG.Println("a", 1);
  LOG.Printf("b %d", 2);
  LOG.Print("c");
  LOG.Println();
  std::vector<std::string> lines;
  std::string log = c.log->text();
  for (size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(log.substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), 4u) << log;
  const char* tails[] = {": a 1", ": b 2", ": c", ": "};
  for (int i = 0; i < 4; ++i) {
    std::string where = "notelog_test.cpp:" + std::to_string(first + i) + tails[i];
    EXPECT_NE(lines[i].find(where), std::string::npos) << lines[i];
  }
}

TEST(LogFiles, AppendAndTemporaryFiles) {
  Capture c;
  testkit::TempDir dir;
  auto path = dir.file("site.log");
  {
    // Text already in the file shows that opening it for the log neither truncates nor overwrites.
    std::ofstream f(path);
    f << "old line\n";
  }
  SetLogFile(path);
  WARN.Print("appended");
  std::string content = testkit::readText(path);
  EXPECT_EQ(content.rfind("old line\n", 0), 0u);
  EXPECT_NE(content.find("WARN: "), std::string::npos);
  EXPECT_NE(content.find("appended"), std::string::npos);

  setenv("TMPDIR", dir.path().c_str(), 1);
  // A separate handle, so that the feedback about the name is the first thing in it.
  auto printed = std::make_shared<MemoryHandle>();
  SetOutHandle(printed);
  UseTempLogFile("vorn");
  SetOutHandle(nullptr);
  unsetenv("TMPDIR");
  // Nobody chose the name, so it is printed.
  EXPECT_EQ(printed->text().rfind("Logging to " + dir.path() + "/vorn", 0), 0u) << printed->text();
  bool found = false;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    auto name = e.path().filename().string();
    if (name.rfind("vorn", 0) == 0) {
      found = true;
      struct stat st;
      ASSERT_EQ(stat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
  EXPECT_TRUE(found);
}

// Standard error, so that a death test can see what the dying process wrote.
class StderrHandle : public Handle {
 public:
  bool write(std::string_view line) override {
    return ::write(2, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
};

TEST(LogFilesDeathTest, UnopenableLogFileEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The handle is set inside the statement, so only the child's log goes to standard error, the
  // stream whose text EXPECT_EXIT matches.
  EXPECT_EXIT(
      {
        SetOutHandle(std::make_shared<StderrHandle>());
        SetLogFile("/nonexistent-notelog-dir/site.log");
      },
      testing::ExitedWithCode(255),
      "CRITICAL: [0-9/]+ Failed to open log file: /nonexistent-notelog-dir/site.log open "
      "/nonexistent-notelog-dir/site.log: no such file or directory\n");
}

TEST(LogFiles, TemporaryFileThatCannotBeMadeIsReportedAndLoggingGoesOn) {
  Capture c;
  setenv("TMPDIR", "/nonexistent-notelog-dir", 1);
  UseTempLogFile("vorn");
  unsetenv("TMPDIR");
  std::string out = c.out->text();
  EXPECT_EQ(out.rfind("CRITICAL: ", 0), 0u) << out;
  // The random digits after the prefix can't be predicted, so the text on either side of them is
  // checked.
  EXPECT_NE(out.find(" open /nonexistent-notelog-dir/vorn"), std::string::npos) << out;
  EXPECT_NE(out.find(": no such file or directory\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Logging to"), std::string::npos) << out;
  // The CRITICAL line went to the log as well; once that is cleared, a new line proves that the
  // old destination is still in place.
  c.log->clear();
  WARN.Print("still here");
  EXPECT_NE(c.log->text().find("still here"), std::string::npos);
}

}  // namespace
}  // namespace vorn::notelog

namespace vorn::notelog {
namespace {

// Lines at ERROR and above are counted on every path, from any thread, also when no
// destination takes them; lower levels, LOG and feedback are not.
TEST(ErrorCount, CountsErrorsAndAboveFromEveryThread) {
  Capture c;
  struct Row {
    const char* name;
    std::function<void()> log;
    int64_t counted;
  };
  const Row rows[] = {
      {"warning", [] { WARN.Println("w"); }, 0},
      {"log file only", [] { LOG.Println("l"); }, 0},
      {"feedback", [] { FEEDBACK.Println("f"); }, 0},
      {"error", [] { ERROR.Printf("e %d", 1); }, 1},
      {"critical", [] { CRITICAL.Print("c"); }, 1},
      {"formatted elsewhere", [] { ERROR.emit("already formatted"); }, 1},
      {"dropped by the thresholds",
       [] {
         // With both thresholds at 6, ERROR (4) is routed to the discard handle, yet it is still
         // formatted and counted.
         SetStdoutThreshold(LevelFatal);
         SetLogThreshold(LevelFatal);
         ERROR.Println("nowhere");
         SetLogThreshold(LevelWarn);
         SetStdoutThreshold(LevelError);
       },
       1},
      {"eight threads",
       [] {
         std::vector<std::thread> ts;
         // 8 threads with 50 lines each make 400; an increment lost between threads would show as
         // less.
         for (int i = 0; i < 8; ++i) {
           ts.emplace_back([] {
             for (int j = 0; j < 50; ++j) ERROR.Println("t");
           });
         }
         for (auto& t : ts) t.join();
       },
       400},
  };
  for (const Row& r : rows) {
    const int64_t before = ErrorCount();
    r.log();
    EXPECT_EQ(ErrorCount() - before, r.counted) << r.name;
  }
}

}  // namespace
}  // namespace vorn::notelog

namespace vorn::notelog {
namespace {

// Outside a scope a report is logged at once; inside one it waits for flush, which logs each
// message once with the least subject and the number of others.
TEST(RepeatGroups, OneLinePerMessageWithTheNumberOfSubjects) {
  Capture c;
  // Lowered from ERROR so that the WARN group also shows in the captured terminal text.
  SetStdoutThreshold(LevelWarn);
  ReportRepeatable(ERROR, "at once");
  EXPECT_NE(c.out->text().find("ERROR: "), std::string::npos);
  c.out->clear();

  RepeatGroups groups;
  std::vector<std::thread> ts;
  // The threads may note in any order; "page a" has to win each time, as the least in text order.
  for (const char* page : {"page c", "page a", "page b"}) {
    ts.emplace_back([&groups, page] {
      RepeatScope scope(groups, page);
      ReportRepeatable(ERROR, "broken partial\n");
      {
        RepeatScope inner(groups, std::string(page) + " inner");
        ReportRepeatable(WARN, "inner only");
      }
    });
  }
  for (auto& t : ts) t.join();
  // Noted for one subject only, so its line must end without a count of further pages.
  groups.note(ERROR, "alone", "page z", "alone for page z");
  EXPECT_EQ(c.out->text(), "");
  groups.flush();
  const std::string out = c.out->text();
  const char* wants[] = {
      "ERROR: [0-9/]+ alone for page z\n",
      "ERROR: [0-9/]+ broken partial \\(rendering page a\\) \\(and 2 more pages with the same "
      "error\\)\n",
      "WARN: [0-9/]+ inner only \\(rendering page a inner\\) \\(and 2 more pages alike\\)\n",
  };
  for (const char* want : wants) {
    EXPECT_TRUE(std::regex_search(out, std::regex(want))) << want << "\n" << out;
  }
  // The searches above would also pass with extra lines in the output; the count rules them out.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
  c.out->clear();
  // The first flush emptied the groups, so a second one has nothing to write.
  groups.flush();
  EXPECT_EQ(c.out->text(), "");
}

}  // namespace
}  // namespace vorn::notelog
