/*
 * Checks program running, the two markup converters and the Pygments highlighter against small
 * scripts instead of real tools. A test writes scripts into a temporary directory and points $PATH
 * at it, so the scripts present decide which program is found. The scripts call tools such as
 * /bin/cat by full path because that $PATH does not reach them. They record their arguments or
 * echo their input, which lets a test see both what was passed and what came back. The last test
 * is the exception and uses the pygmentize of the machine, if there is one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "helpers/exec.h"
#include "helpers/external.h"
#include "helpers/pygments.h"
#include "helpers/test_util.h"
#include "notelog/capture.h"
#include "testkit/testkit.h"

namespace vorn::helpers {
namespace {

using testing::B;
using testing::S;
using value::Value;

TEST(Exec, LookPathAndRun) {
  testing::TempDir bin;
  // Copies input to output, reports the argument count and first argument on standard error and
  // exits with 3, so a single run checks both streams, the arguments and the status.
  bin.script("tool", "/bin/cat\n/bin/echo \"args:$#:$1\" >&2\nexit 3\n");
  // Has a name that can be found but no execute permission, so the lookup must pass it over.
  std::ofstream(bin.file("notexec")) << "x";
  // The leading colon makes an empty entry and "relative" a relative one; both must be skipped
  // before the real directory is reached.
  testing::ScopedPath path(":relative:" + bin.path());

  auto tool = LookPath("tool");
  ASSERT_TRUE(tool.ok()) << tool.error().message();
  EXPECT_EQ(*tool, bin.file("tool"));
  EXPECT_FALSE(LookPath("notexec").ok());
  auto missing = LookPath("nothing-here");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "exec: \"nothing-here\": executable file not found in $PATH");

  // Arguments reach the program as they are: no shell ever reads them.
  RunOutput out =
      RunProgram(*tool, {"$(touch " + bin.file("pwned") + "); a b"}, "stdin text", true);
  EXPECT_EQ(out.stdoutText, "stdin text");
  EXPECT_EQ(out.stderrText, "args:1:$(touch " + bin.file("pwned") + "); a b\n");
  ASSERT_FALSE(out.status.ok());
  EXPECT_EQ(out.status.error().message(), "exit status 3");
  // The file would exist only if something had expanded the $(touch ...) text.
  EXPECT_FALSE(std::ifstream(bin.file("pwned")).good());

  // A program that reads nothing while we write a lot must not hurt us.
  bin.script("deaf", "exit 0\n");
  // 1 MiB is more than a pipe normally holds, so the writer is still busy when the reader goes
  // away. That must neither block nor end the test process by SIGPIPE, and the status stays that
  // of the program.
  RunOutput deaf = RunProgram(bin.file("deaf"), {}, std::string(1 << 20, 'x'), false);
  EXPECT_TRUE(deaf.status.ok());
  // A program that cannot be started is reported through the same status as one that fails.
  RunOutput gone = RunProgram(bin.file("no-such"), {}, "", false);
  EXPECT_FALSE(gone.status.ok());
}

// A program that does not end within its limit is killed with what it started, and what it wrote
// so far is kept.
TEST(Exec, TimeLimit) {
  testing::TempDir bin;
  struct Row {
    const char* rule;
    const char* script;
    const char* output;
  };
  // Three ways to outlast the limit. In the second, end of output comes early but the process
  // lives on; in the third, the script ends at once while its child keeps the output pipe open.
  // Neither event alone may count as the end of the run.
  std::vector<Row> rows = {
      {"runs on", "printf early\n/bin/sleep 30\n", "early"},
      {"closes its output and runs on", "printf early\nexec 1>&-\n/bin/sleep 30\n", "early"},
      {"leaves a child holding the output", "/bin/sleep 30 &\nprintf done\n", "done"},
  };
  for (const auto& r : rows) {
    bin.script("slow", r.script);
    const auto start = std::chrono::steady_clock::now();
    RunOutput out = RunProgram(bin.file("slow"), {}, "", false, std::chrono::milliseconds(300));
    const auto took = std::chrono::steady_clock::now() - start;
    // Well below the 30 second sleeps, so passing proves the kill, yet far above 300 ms to allow
    // for a slow machine.
    EXPECT_LT(took, std::chrono::seconds(10)) << r.rule;
    EXPECT_TRUE(out.timedOut) << r.rule;
    ASSERT_FALSE(out.status.ok()) << r.rule;
    EXPECT_EQ(out.status.error().message(),
              bin.file("slow") + ": ended after running longer than 300ms")
        << r.rule;
    EXPECT_EQ(out.stdoutText, r.output) << r.rule;
  }
  // The counterpart: a program that ends in time must not be marked as timed out.
  bin.script("quick", "printf ok\n");
  RunOutput quick = RunProgram(bin.file("quick"), {}, "", false, std::chrono::milliseconds(5000));
  EXPECT_TRUE(quick.status.ok());
  EXPECT_FALSE(quick.timedOut);
  EXPECT_EQ(quick.stdoutText, "ok");
}

// The steps build on each other: first no converter, then asciidoc alone, then asciidoctor beside
// it, which must win from there on.
TEST(Asciidoc, ConverterAndFallback) {
  testing::TempDir bin;
  testing::ScopedPath path(bin.path());
  notelog::LogCapture log(notelog::LevelInfo);

  const std::string content = "a<!--more-->b<!--more-->c";
  EXPECT_EQ(GetAsciidocContent(content), content);
  // The repeated call shows that the missing converter is reported each time, not once per
  // process; the count below expects 2.
  EXPECT_EQ(GetAsciidocContent(content), content);
  const std::string text = log.text();
  // Println puts a space between its two operands, so the second line is indented by one space
  // more than the literal in the code.
  const std::string line =
      "asciidoctor / asciidoc not found in $PATH: Please install.\n                  Leaving "
      "AsciiDoc content "
      "unrendered.";
  size_t n = 0;
  for (size_t p = text.find(line); p != std::string::npos; p = text.find(line, p + 1)) ++n;
  EXPECT_EQ(n, 2u) << text;

  bin.script("asciidoc", "echo plain-asciidoc\n");
  EXPECT_EQ(GetAsciidocContent("x"), "plain-asciidoc\n");

  // Saves its arguments to a file and puts "<p>" before the copied input, so both can be compared
  // exactly.
  bin.script("asciidoctor", "echo \"$@\" > " + bin.file("args") + "\nprintf '<p>'\n/bin/cat\n");
  log.clear();
  // The first divider is gone and the second has passed through: "a", "b", divider, "c".
  EXPECT_EQ(GetAsciidocContent(content), "<p>ab<!--more-->c");
  EXPECT_EQ(testkit::readText(bin.file("args")), "--no-header-footer --safe -\n");
  EXPECT_NE(log.text().find("Rendering with " + bin.file("asciidoctor") + " ..."),
            std::string::npos);

  // Output written before a failure is still returned, and the exit status goes to the log.
  bin.script("asciidoctor", "printf partial\nexit 1\n");
  log.clear();
  EXPECT_EQ(GetAsciidocContent("x"), "partial");
  EXPECT_NE(log.text().find("exit status 1"), std::string::npos);
}

TEST(Rst, BodyExtraction) {
  testing::TempDir bin;
  testing::ScopedPath path(bin.path());
  {
    notelog::LogCapture log(notelog::LevelInfo);
    // With an empty directory as $PATH, the text comes back as it was given.
    EXPECT_EQ(GetRstContent("*x*"), "*x*");
    EXPECT_NE(log.text().find("rst2html / rst2html.py not found in $PATH: Please install.\n"),
              std::string::npos);
  }
  // At this point only the second program name exists, so the run also checks the fallback. The
  // script prints three lines up to "<body>", then the input, then the two closing tags, as a real
  // page would end.
  bin.script("rst2html.py", "echo \"$@\" > " + bin.file("args") +
                                "\nprintf '<html>\\n<head></head>\\n<body>\\n'\n/bin/cat\nprintf "
                                "'\\n</body>\\n</html>\\n'\n");
  EXPECT_EQ(GetRstContent("line one<!--more-->\nline two"), "line one\nline two");
  EXPECT_EQ(testkit::readText(bin.file("args")), "--leave-comments\n");

  // The preferred name now exists as well and must be taken. Its output has no "<body>" line, so
  // it comes back whole, final newline included.
  bin.script("rst2html", "printf 'no body here\\nat all\\n'\n");
  EXPECT_EQ(GetRstContent("x"), "no body here\nat all\n");
}

// Replaces pygmentize with a script that adds its arguments to the file `calls`, one line per run,
// and wraps its input in a highlight block. Tests can so tell how often it ran and with what.
class Pygments : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_.script("pygmentize",
                "echo \"$@\" >> " + bin_.file("calls") +
                    "\nprintf '<div class=\"highlight\"><pre>'\n/bin/cat\nprintf '</pre></div>'\n");
  }
  int calls() const {
    const std::string s = testkit::readText(bin_.file("calls"));
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }
  std::string lastCall() const {
    // The final newline is dropped first; otherwise rfind would stop at it and give an empty line.
    std::string s = testkit::readText(bin_.file("calls"));
    if (!s.empty()) s.pop_back();
    return s.substr(s.rfind('\n') == std::string::npos ? 0 : s.rfind('\n') + 1);
  }

  testing::TempDir bin_;
  testing::TempDir cache_;
  // Must be declared after bin_, because members are initialized in order of declaration and this
  // one reads bin_.path().
  testing::ScopedPath path_{bin_.path()};
  testing::Settings settings_{{"PygmentsOptions", S("")},
                              {"PygmentsStyle", S("monokai")},
                              {"PygmentsUseClasses", B(false)},
                              {"CacheDir", S("")}};
};

TEST_F(Pygments, OptionParsing) {
  EXPECT_EQ(*parsePygmentsOpts(""), "encoding=utf8,noclasses=true,style=monokai");
  PygmentsOptions m;
  // The space after "table" stays in the value, while spaces before a name and at the end of the
  // whole text are dropped.
  ASSERT_TRUE(parseOptions(m, " linenos=table , style=emacs ").ok());
  EXPECT_EQ(m["linenos"], "table ");
  EXPECT_EQ(m["style"], "emacs");
  EXPECT_EQ(*parsePygmentsOpts("style=emacs"), "encoding=utf8,noclasses=true,style=emacs");
  // Option names match without regard to case.
  EXPECT_EQ(*parsePygmentsOpts("STYLE=x"), "encoding=utf8,noclasses=true,style=x");

  // The message names the part before "=", or the whole piece when it has none. The trailing comma
  // of the first row makes an empty piece, hence the empty name.
  const std::pair<const char*, const char*> bad[] = {
      {"style=emacs,", "invalid Pygments option: "},
      {"linenos", "invalid Pygments option: linenos"},
      {"a=b=c", "invalid Pygments option: a"},
      {"foo=bar", "invalid Pygments option: foo"},
  };
  for (const auto& [in, want] : bad) {
    auto r = parsePygmentsOpts(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error().message(), want);
  }

  // The two sources disagree on the style alone: noclasses=false and PygmentsUseClasses=true ask
  // for the same thing.
  settings_.set("PygmentsOptions", S("style=emacs,noclasses=false"));
  settings_.set("PygmentsUseClasses", B(true));
  // The dedicated settings win over "PygmentsOptions"...
  EXPECT_EQ(*parsePygmentsOpts(""), "encoding=utf8,noclasses=false,style=monokai");
  // ... and the call's text wins over both.
  EXPECT_EQ(*parsePygmentsOpts("style=vim,encoding=latin1"),
            "encoding=latin1,noclasses=false,style=vim");
}

TEST_F(Pygments, RunsWithArgumentsAndWrapsCode) {
  EXPECT_TRUE(HasPygments());
  // The script returns the code inside a plain <pre>; the code element with the language is added
  // around it afterwards.
  EXPECT_EQ(Highlight("x < y", "go", ""),
            "<div class=\"highlight\"><pre><code class=\"language-go\" data-lang=\"go\">x < "
            "y</code></pre></div>");
  EXPECT_EQ(lastCall(), "-lgo -fhtml -O encoding=utf8,noclasses=true,style=monokai");

  // Without a language, -g replaces -l in the arguments and no code element is added.
  EXPECT_EQ(Highlight("code", "", ""), "<div class=\"highlight\"><pre>code</pre></div>");
  EXPECT_EQ(lastCall(), "-g -fhtml -O encoding=utf8,noclasses=true,style=monokai");

  // The language comes from page text: it cannot break out of the attribute.
  EXPECT_EQ(Highlight("c", "x\"><script>", ""),
            "<div class=\"highlight\"><pre><code class=\"language-x&#34;&gt;&lt;script&gt;\" "
            "data-lang=\"x&#34;&gt;&lt;script&gt;\">c</code></pre></div>");
}

// A <pre> with attributes is not the plain tag that the code element is attached to, so the output
// passes through unchanged.
TEST_F(Pygments, NoBarePreNoCodeElement) {
  bin_.script("pygmentize", "printf '<pre class=\"x\">'\n/bin/cat\nprintf '</pre>'\n");
  EXPECT_EQ(Highlight("c", "go", ""), "<pre class=\"x\">c</pre>");
}

// Goes through a bad option, a failing program and a missing program. In each case Highlight falls
// back to the escaped code and logs the cause.
TEST_F(Pygments, FailuresGiveEscapedCode) {
  notelog::LogCapture log(notelog::LevelInfo);
  EXPECT_EQ(Highlight("<b>&", "go", "bogus=1"), "&lt;b&gt;&amp;");
  EXPECT_NE(log.text().find("invalid Pygments option: bogus"), std::string::npos);
  // TryHighlight reports the same failure as an absent value, so a caller can choose its own
  // fallback.
  EXPECT_FALSE(TryHighlight("x", "go", "bogus=1").has_value());

  bin_.script("pygmentize", "echo 'no lexer' >&2\nexit 1\n");
  log.clear();
  EXPECT_EQ(Highlight("<i>", "nope", ""), "&lt;i&gt;");
  EXPECT_NE(log.text().find("no lexer"), std::string::npos);

  testing::TempDir empty;
  // Overrides the fixture's $PATH for the rest of the test, so the failing script is no longer
  // found.
  testing::ScopedPath none(empty.path());
  log.clear();
  EXPECT_FALSE(HasPygments());
  EXPECT_EQ(Highlight("<i>", "go", ""), "&lt;i&gt;");
  EXPECT_NE(log.text().find("Highlighting requires Pygments to be installed and in the path"),
            std::string::npos);
}

// Counts runs of the script: the first call runs it, the repeat does not, and a change of options
// or of language runs it again, which makes 3.
TEST_F(Pygments, CacheAnswersRepeats) {
  settings_.set("CacheDir", Value::string(cache_.path() + "/"));
  const std::string first = Highlight("a := 1", "go", "");
  EXPECT_EQ(calls(), 1);
  EXPECT_EQ(Highlight("a := 1", "go", ""), first);
  EXPECT_EQ(calls(), 1);
  Highlight("a := 1", "go", "linenos=table");
  Highlight("a := 1", "python", "");
  EXPECT_EQ(calls(), 3);

  // One file per block, named by the SHA-1 of code, language and options,
  // holding exactly the result; no temporary files left behind.
  size_t files = 0;
  bool found = false;
  for (const auto& e : std::filesystem::directory_iterator(cache_.path())) {
    ++files;
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.starts_with("pygments-")) << name;
    // 9 characters for "pygments-" and 40 for a SHA-1 in hexadecimal.
    EXPECT_EQ(name.size(), 9u + 40u) << name;
    if (testkit::readText(e.path().string()) == first) found = true;
  }
  EXPECT_EQ(files, 3u);
  EXPECT_TRUE(found);

  // Without a cache directory nothing is read or written.
  settings_.set("CacheDir", S(""));
  // This block is in the cache directory already, yet the script runs again and the count goes
  // from 3 to 4.
  Highlight("a := 1", "go", "");
  EXPECT_EQ(calls(), 4);
}

TEST(PygmentsReal, HighlightsWhenInstalled) {
  if (!HasPygments()) GTEST_SKIP() << "pygmentize is not installed";
  testing::Settings s{{"PygmentsOptions", S("")},
                      {"PygmentsStyle", S("monokai")},
                      {"PygmentsUseClasses", B(true)},
                      {"CacheDir", S("")}};
  auto out = TryHighlight("package main\n", "go", "");
  // A pygmentize that is found may still fail to run, for instance without its Python modules;
  // that says nothing about this code.
  if (!out) GTEST_SKIP() << "pygmentize is present but does not run here";
  EXPECT_NE(out->find("<code class=\"language-go\" data-lang=\"go\">"), std::string::npos) << *out;
  EXPECT_NE(out->find("package"), std::string::npos);
}

}  // namespace
}  // namespace vorn::helpers
