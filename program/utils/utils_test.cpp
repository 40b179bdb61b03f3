/*
 * Checks which lines, at which level, an error produces with and without context, and that the
 * stopping form ends with status 255. Cases that return are read from a memory handle with the
 * dates removed; cases that exit run in a child process, whose standard error is matched against a
 * pattern with the dates still in it.
 */
#include "utils/utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>

#include "notelog/notelog.h"

using namespace vorn;

namespace {

// Log lines with their dates taken out, so tests compare the rest exactly.
std::string undated(const std::string& text) {
  // Turns "ERROR: 2024/01/05 boom" into "ERROR: boom"; the level prefix is captured and put back.
  static const std::regex date(R"(([A-Z]+: )[0-9]{4}/[0-9]{2}/[0-9]{2} )");
  return std::regex_replace(text, date, "$1");
}

struct Capture {
  std::shared_ptr<notelog::MemoryHandle> out = std::make_shared<notelog::MemoryHandle>();
  Capture() { notelog::SetOutHandle(out); }
  ~Capture() { notelog::SetOutHandle(nullptr); }
  std::string text() const { return undated(out->text()); }
};

// Writes straight to descriptor 2, with no buffer of its own, so the lines are out before the
// process ends.
class StderrHandle : public notelog::Handle {
 public:
  bool write(std::string_view line) override {
    return ::write(2, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
};

const base::Error kBoom("boom");

}  // namespace

TEST(CheckErr, ReportsAndGoesOn) {
  struct Case {
    const char* name;
    base::Status err;
    std::vector<std::string> context;
    const char* want;
  };
  const Case cases[] = {
      {"no error prints nothing", base::OkStatus(), {"ignored"}, ""},
      {"error alone is critical", kBoom, {}, "CRITICAL: boom\n"},
      {"context lines then the error, all at error level",
       kBoom,
       {"first", "second"},
       "ERROR: first\nERROR: second\nERROR: boom\n"},
  };
  for (const Case& c : cases) {
    Capture cap;
    // Both overloads match a vector exactly, and the non-template one wins, so this tests the
    // vector form directly.
    utils::CheckErr(c.err, c.context);
    EXPECT_EQ(cap.text(), c.want) << c.name;
  }
}

TEST(CheckErr, VariadicContext) {
  Capture cap;
  utils::CheckErr(base::Status(kBoom), "Error copying static files of theme to /x/");
  EXPECT_EQ(cap.text(), "ERROR: Error copying static files of theme to /x/\nERROR: boom\n");
}

TEST(StopOnErr, NoErrorReturns) {
  Capture cap;
  utils::StopOnErr(base::OkStatus(), "never shown");
  utils::StopOnErr(base::OkStatus());
  EXPECT_EQ(cap.text(), "");
}

TEST(StopOnErrDeathTest, ExitsWith255) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    base::Status err;
    std::vector<std::string> context;
    const char* want;  // regular expression over standard error
  };
  const Case cases[] = {
      {"error alone at critical level", kBoom, {}, "^CRITICAL: [0-9/]+ boom\n$"},
      {"empty error text prints nothing", base::Error(""), {}, "^$"},
      {"only the context line, not the error",
       kBoom,
       {"Error copying static files to /site/public/"},
       "^CRITICAL: [0-9/]+ Error copying static files to /site/public/\n$"},
      {"empty context lines are skipped", kBoom, {"", "second"}, "^CRITICAL: [0-9/]+ second\n$"},
  };
  for (const Case& c : cases) {
    // The handle is installed inside the statement because only the child runs it, and the parent
    // could not see a memory handle filled there. Exit passes -1, whose low eight bits are 255.
    EXPECT_EXIT(
        {
          notelog::SetOutHandle(std::make_shared<StderrHandle>());
          utils::StopOnErr(c.err, c.context);
        },
        testing::ExitedWithCode(255), c.want)
        << c.name;
  }
}
