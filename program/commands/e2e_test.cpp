// End-to-end tests: the built vorn program run on fixture sites.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/fixture_util.h"
#include "commands/run_util.h"

using namespace vorn::commands::testutil;
namespace testkit = vorn::testkit;
using namespace std::chrono_literals;

namespace {

// The path of the program under test is fixed at compile time by a macro the build defines.
const std::string kVorn = VORN_BINARY;
// Base directory for the example site, the golden texts and the fixture sites. The environment
// variable wins; otherwise the paths are relative to the current directory.
const std::string kSourceDir =
    std::getenv("VORN_SOURCE_DIR") ? std::getenv("VORN_SOURCE_DIR") : ".";

#ifdef VORN_HAVE_SITE
// Tells at compile time whether the program was built with page rendering. Tests that need
// rendered pages skip themselves when it is false, while those about flags, configuration and
// static files still run.
constexpr bool kHaveSite = true;
#else
constexpr bool kHaveSite = false;
#endif

// The smallest site that builds without a message: one dated page, a layout for it, a home page
// listing titles, and one static file. The tests derive their broken or extended sites from it
// through with() and without(), so a change here reaches nearly all of them.
const Files kGoodSite = {
    {"config.toml", "baseurl = \"http://example.org/\"\ntitle = \"Fixture\"\n"},
    {"content/post/first.md",
     "+++\ntitle = \"First\"\ndate = \"2015-01-02T10:00:00Z\"\n+++\nHello *there*.\n"},
    {"layouts/_default/single.html", "<h1>{{ .Title }}</h1>{{ .Content }}"},
    {"layouts/index.html", "<ul>{{ range .Data.Pages }}<li>{{ .Title }}</li>{{ end }}</ul>"},
    {"static/css/site.css", "body { color: black; }\n"},
};

// Gives a copy of base in which a listed path replaces the file of that path, or is appended when
// base has none. For example, a change for config.toml swaps the text in place, while
// content/post/second.md is added at the end.
Files with(Files base, const Files& changes) {
  for (const auto& [rel, text] : changes) {
    bool replaced = false;
    for (auto& f : base) {
      if (f.first == rel) {
        f.second = text;
        replaced = true;
      }
    }
    if (!replaced) base.emplace_back(rel, text);
  }
  return base;
}

// Drops the files whose path starts with the prefix. "layouts/_default/" removes the single-page
// layout but keeps layouts/index.html, and "static/" leaves a theme's files alone because those
// begin with "themes/".
Files without(Files base, std::string_view prefix) {
  std::erase_if(base, [&](const auto& f) { return f.first.starts_with(prefix); });
  return base;
}

}  // namespace

// Log lines go to standard output (the terminal); the command tree's errors to standard error.
TEST(Program, ExitStatusesAndFirstLines) {
  // One row is one site and one command line with the expected results. The text fields are not
  // all optional in the same way: an empty errFirst still demands an empty first line on standard
  // error, whereas an empty outLast or wrote switches its check off.
  struct Case {
    const char* name;
    Files files;
    std::vector<std::string> args;
    // True for rows whose result depends on pages being read or rendered; they are passed over
    // when the program was built without that part. The other rows fail or finish earlier and can
    // run in either build.
    bool needsSite;
    int status;                // -1: not checked
    std::string outFirst;      // first line of standard output (dates removed); "<dir>": the site
    std::string errFirst;      // first line of standard error
    std::string outHas;        // a text standard output holds somewhere
    std::string outLast = {};  // last line of standard output, when given
    Files wrote = {};          // files of the site (relative) and a text each holds
  };
  // Last line of a build that ran to its end but logged one error. Rows using it also list written
  // files, to show that the rest of the site was still produced.
  const std::string oneError = "1 error in this build; see the ERROR lines above";
  // A theme's head partial that fails on every page that includes it.
  const Files brokenPartial =
      with(kGoodSite,
           {{"layouts/_default/single.html", "{{ partial \"head.html\" . }}<h1>{{ .Title }}</h1>"},
            {"layouts/partials/head.html", "<head>{{ index .Params.missing 0 }}</head>"},
            {"content/post/second.md", "+++\ntitle = \"Second\"\n+++\nB\n"},
            {"content/post/third.md", "+++\ntitle = \"Third\"\n+++\nC\n"}});
  // Status 255 is the program's exit(-1) cut to eight bits, while 1 comes from a FATAL log line,
  // as for the missing theme. In the row with the failing partial, three pages hit the same error,
  // yet it is logged once with "and 2 more pages" and counted once, hence the singular "1 error".
  const Case cases[] = {
      {"good build", kGoodSite, {}, true, 0, "0 draft content", "", " ms\n"},
      {"missing content directory",
       without(kGoodSite, "content/"),
       {},
       true,
       255,
       "CRITICAL: No source directory found, expecting to find it at <dir>/content (run vorn in "
       "the directory of a site or name one with --source; `vorn new site DIR` makes a new one)",
       "",
       ""},
      {"broken configuration file",
       with(kGoodSite, {{"config.toml", "baseurl = \"http://example.org/\"\ntitle = [\n"}}),
       {"--baseURL", "http://example.org/"},
       false,
       255,
       "ERROR: While parsing config: <dir>/config.toml: toml: line 2, column 11: Error while "
       "parsing array: encountered end-of-file",
       "",
       ""},
      {"broken layout",
       with(kGoodSite, {{"layouts/_default/single.html", "<h1>{{ .Title </h1>"}}),
       {},
       true,
       255,
       "",
       "",
       "ERROR: Error while rendering page post/first.md: template: \"_default/single.html\" is "
       "an incomplete or empty template\n",
       "2 errors in this build; see the ERROR lines above"},
      {"partial failing on every page",
       brokenPartial,
       {},
       true,
       255,
       "ERROR: template: partials/head.html:1:9: executing \"partials/head.html\" at <index "
       ".Params.missin...>: error calling index: index of untyped nil in partials/head.html "
       "(rendering page post/first.md) (and 2 more pages with the same error)",
       "",
       "",
       oneError,
       {{"public/post/first/index.html", "<h1>First</h1>"},
        {"public/post/second/index.html", "<h1>Second</h1>"},
        {"public/post/third/index.html", "<h1>Third</h1>"},
        {"public/index.html", "<li>Third</li>"}}},
      {"ref to a missing page",
       with(kGoodSite, {{"content/post/ref.md",
                         "+++\ntitle = \"R\"\n+++\nbefore {{< ref \"nothere.md\" >}} after\n"}}),
       {},
       true,
       255,
       "ERROR: page post/ref.md: No page found with path or logical name \"nothere.md\".",
       "",
       "",
       oneError,
       {{"public/post/ref/index.html", "<p>before nothere.md after</p>"},
        {"public/post/first/index.html", "<h1>First</h1>"}}},
      {"data file that does not decode",
       with(kGoodSite, {{"data/bad.toml", "a = [\n"},
                        {"data/good.toml", "name = \"kept\"\n"},
                        {"layouts/index.html", "{{ .Site.Data.good.name }}"}}),
       {},
       true,
       255,
       "ERROR: Failed to read data from bad.toml: toml: line 1, column 7: Error while parsing "
       "array: encountered end-of-file",
       "",
       "",
       oneError,
       {{"public/index.html", "kept"}, {"public/post/first/index.html", "<h1>First</h1>"}}},
      {"drafts and future pages left out",
       with(kGoodSite, {{"content/post/first.md", "+++\ntitle = \"D\"\ndraft = true\n+++\nD\n"},
                        {"content/post/later.md",
                         "+++\ntitle = \"L\"\npublishdate = \"2999-01-01T00:00:00Z\"\n+++\nL\n"}}),
       {},
       true,
       0,
       "0 of 1 draft rendered (left out; --buildDrafts (-D) builds it)",
       "",
       "\n0 of 1 future rendered (left out; --buildFuture (-F) builds it)\n0 pages created\n"},
      {"explicit configuration file that does not exist",
       kGoodSite,
       {"--config", "nothere.toml"},
       false,
       255,
       "ERROR: Unable to read config file nothere.toml: open nothere.toml: no such file or "
       "directory",
       "",
       ""},
      {"explicit configuration file that does not decode",
       with(kGoodSite, {{"config.toml", "title = [\n"}}),
       {"--config", "config.toml"},
       false,
       255,
       "ERROR: While parsing config: config.toml: toml: line 1, column 11: Error while parsing "
       "array: encountered end-of-file",
       "",
       ""},
      {"explicit configuration file of no known type",
       with(kGoodSite, {{"site.ini", "x"}}),
       {"--config", "site.ini"},
       false,
       255,
       "ERROR: Unable to read config file site.ini: its name must end in .toml, .yaml, .yml or "
       ".json",
       "",
       ""},
      {"destination that is a file, read through a pipe: the cause comes first",
       with(kGoodSite, {{"pubfile", "x"}}),
       {"-d", "pubfile"},
       false,
       255,
       "stat <dir>/pubfile/: not a directory",
       "",
       "\nCRITICAL: Error copying static files to <dir>/pubfile\n"},
      {"source directory that does not exist",
       kGoodSite,
       {"-s", "nothere"},
       false,
       255,
       "ERROR: source directory nothere does not exist: give --source the directory of a site, "
       "or make one there with `vorn new site nothere`",
       "",
       ""},
      {"json front matter that does not decode",
       with(kGoodSite, {{"content/post/bad.md", "{\n\"title\": \"x\",\n}\nbody\n"}}),
       {},
       true,
       255,
       "",
       "",
       "CRITICAL: Errors reading pages: Error:parse error at line 3, column 1: "},
      {"shortcode without a template",
       with(kGoodSite,
            {{"content/post/sc.md", "+++\ntitle = \"S\"\n+++\nA\n{{< nothere >}}\nB\n"}}),
       {},
       true,
       255,
       "ERROR: Unable to locate template for shortcode 'nothere' in page post/sc.md, line 5: it is "
       "left out of the page; make layouts/shortcodes/nothere.html or correct the name",
       "",
       "",
       oneError,
       {{"public/post/sc/index.html", "<p>A\n\nB</p>"}}},
      {"two pages written to one file",
       with(kGoodSite, {{"content/post/same.md", "+++\nurl = \"/post/first/\"\n+++\nB\n"}}),
       {},
       true,
       255,
       "",
       "",
       "CRITICAL: Error(s) rendering pages: Pages post/first.md and post/same.md are both "
       "written to "},
      {"page without a layout: a warning (shown with -v), and the rest builds",
       without(kGoodSite, "layouts/_default/"),
       {"-v"},
       true,
       0,
       "",
       "",
       "WARN: Unable to locate layout for page post/first.md: [post/single.html "
       "_default/single.html ",
       "",
       {{"public/index.html", "<li>First</li>"}}},
      {"missing theme",
       kGoodSite,
       {"--theme", "nothere"},
       false,
       1,
       "FATAL: Unable to find theme Directory: <dir>/themes/nothere",
       "",
       ""},
      {"unknown flag", kGoodSite, {"--bogus"}, false, 255, "", "Error: unknown flag: --bogus", ""},
      {"unknown command with its suggestion",
       kGoodSite,
       {"serv"},
       false,
       255,
       "",
       "Error: unknown command \"serv\" for \"vorn\"",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsSite && !kHaveSite) continue;
    // A new directory for each row, so output or settings left by one run cannot influence the
    // next.
    testkit::TempDir dir;
    writeTree(dir.path(), c.files);
    RunResult r = run(kVorn, c.args, dir.path());
    // An ASSERT leaves the whole test, not just this row, so a run that hangs also ends the rows
    // after it.
    ASSERT_FALSE(r.timedOut);
    auto fill = [&](std::string s) {
      // Replaces each "<dir>" (five characters) with the temporary directory. The search starts
      // again from the front every time and ends because the inserted path does not hold the
      // marker itself.
      for (size_t at; (at = s.find("<dir>")) != std::string::npos;) s.replace(at, 5, dir.path());
      return s;
    };
    if (c.status >= 0) {
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
    }
    // The first line is compared unless the row leaves it empty and gives outHas instead. With
    // both empty, as for the unknown flag, standard output must start with an empty line or hold
    // nothing at all.
    if (!c.outFirst.empty() || c.outHas.empty()) {
      EXPECT_EQ(firstLine(undated(r.out)), fill(c.outFirst)) << r.out;
    }
    // An empty outHas is found at position 0 of whatever was printed, so rows without one pass
    // here by themselves.
    EXPECT_NE(undated(r.out).find(fill(c.outHas)), std::string::npos) << r.out;
    // Separates two kinds of failure that share status 255. A run that stopped early has no
    // outLast and must not show a time line; a build that finished with errors prints its
    // statistics first and the error count last.
    if (c.status == 255 && c.outLast.empty()) {
      // A run that stopped prints no statistics and no time line.
      EXPECT_EQ(r.out.find(" ms\n"), std::string::npos) << r.out;
    }
    if (!c.outLast.empty()) {
      std::string out = r.out;
      // The final newline is removed first, or the last line would be empty. When the output is a
      // single line, rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken.
      if (!out.empty() && out.back() == '\n') out.pop_back();
      EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.outLast) << r.out;
    }
    // Proves that a failure in one page or data file did not keep the others from being written,
    // and that the failing page itself still got the part that could be rendered.
    for (const auto& [file, holds] : c.wrote) {
      EXPECT_NE(testkit::readText(dir.file(file)).find(holds), std::string::npos)
          << file << ":\n"
          << testkit::readText(dir.file(file));
    }
    EXPECT_EQ(firstLine(r.err), c.errFirst) << r.err;
  }
}

// The pages' directories are made ahead of the pages: none stays empty, whether the pages were
// written without a layout or with one that failed.
TEST(Program, ABuildLeavesNoEmptyDirectories) {
  // Forty extra pages beside first.md make 41 page directories, so that many directories are
  // prepared before the pages are rendered.
  Files many = kGoodSite;
  for (int i = 0; i < 40; ++i) {
    many.emplace_back("content/post/p" + std::to_string(i) + ".md",
                      "+++\ntitle = \"P\"\n+++\nText.\n");
  }
  // Three ways for a prepared directory to stay without its page. The second layout parses well
  // and fails only when run: index 5 is past the end of the title "P", and of "First" too, whose
  // last index is 4.
  const struct {
    const char* name;
    Files files;
    int status;
  } cases[] = {
      {"page without a layout", without(many, "layouts/_default/"), 0},
      {"layout failing while it runs",
       with(many, {{"layouts/_default/single.html", "{{ index .Title 5 }}"}}), 255},
      {"two pages written to one file",
       with(many, {{"content/post/same.md", "+++\nurl = \"/post/first/\"\n+++\nB\n"}}), 255},
  };
  for (const auto& [name, files, status] : cases) {
    SCOPED_TRACE(name);
    testkit::TempDir dir;
    writeTree(dir.path(), files);
    RunResult r = run(kVorn, {}, dir.path());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, status) << r.out << r.err;
    std::error_code ec;
    // The error code form is needed because a run may leave no public directory: the constructor
    // then sets ec, the loop is not entered, and the case passes, since there is no directory that
    // could be empty.
    for (std::filesystem::recursive_directory_iterator it(dir.file("public"), ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->is_directory()) {
        EXPECT_FALSE(std::filesystem::is_empty(it->path())) << it->path();
      }
    }
  }
}

// Compares both streams whole, so the suggestion, the usage hint and the blank lines between them
// are fixed. The empty directory shows that the command name is rejected before any site is looked
// for: no configuration message appears on standard output.
TEST(Program, UnknownCommandSuggestsTheClosestOne) {
  testkit::TempDir dir;
  RunResult r = run(kVorn, {"serv"}, dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: unknown command \"serv\" for \"vorn\"\n\nDid you mean this?\n\tserver\n\n"
            "Run 'vorn --help' for usage.\n");
}

TEST(Program, SubcommandsAcceptTheRootsPersistentFlagsButNotItsLocalOnes) {
  testkit::TempDir dir;
  // An empty content directory is enough for the list command to succeed with nothing to list.
  std::filesystem::create_directories(dir.file("content"));
  // -D after a subcommand is the root's persistent flag; --noTimes is the root's own.
  RunResult drafts = run(kVorn, {"list", "drafts", "-D", "--baseUrl", "http://x/"}, dir.path());
  EXPECT_EQ(drafts.status, 0);
  EXPECT_EQ(drafts.err, "");
  // The counterpart of the run above: the same parser rejects a root flag that is not persistent.
  // This is also why InitializeConfig looks noTimes up apart from the other flags.
  RunResult noTimes = run(kVorn, {"check", "--noTimes"}, dir.path());
  EXPECT_EQ(noTimes.status, 255);
  EXPECT_EQ(firstLine(noTimes.err), "Error: unknown flag: --noTimes");
  // A command without a run operation shows its help and ends well.
  RunResult convert = run(kVorn, {"convert"}, dir.path());
  EXPECT_EQ(convert.status, 0);
  EXPECT_EQ(firstLine(convert.err),
            "Convert your content (e.g. front matter) to different formats.");
}

// Compares the help screens with golden files byte for byte, so a new flag or a reworded
// description means updating the files under testdata. "help server" and "serve --help" must give
// the same text, which also covers the serve alias.
TEST(Program, HelpScreensMatchTheirTexts) {
  struct Case {
    std::vector<std::string> args;
    const char* golden;
    bool onStdout;  // only the root's help screen goes to standard output
  };
  const Case cases[] = {
      {{"--help"}, "help_root.txt", true},
      {{"help"}, "help_root.txt", true},
      {{"help", "server"}, "help_server.txt", false},
      {{"serve", "--help"}, "help_server.txt", false},
      {{"new", "--help"}, "help_new.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    testkit::TempDir dir;
    RunResult r = run(kVorn, c.args, dir.path());
    const std::string want =
        testkit::readText(kSourceDir + "/program/commands/testdata/" + c.golden);
    // Guards the comparison below: if the golden file were missing or empty, a program that
    // printed nothing could otherwise pass.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(r.status, 0);
    // The stream that should carry the text is compared with it, and the other one must stay
    // empty, so help printed to both streams fails.
    EXPECT_EQ(c.onStdout ? r.out : r.err, want);
    EXPECT_EQ(c.onStdout ? r.err : r.out, "");
  }
}

// The flags also exist as --baseURL and --uglyURLs. Only the absence of the "unknown flag" message
// is checked, not the exit status, which lets the test run with or without the site build.
TEST(Program, BaseUrlAndUglyUrlsSpellingsAreAccepted) {
  testkit::TempDir dir;
  writeTree(dir.path(), kGoodSite);
  for (const char* flag : {"--baseUrl=http://example.org", "--uglyUrls"}) {
    RunResult r = run(kVorn, {flag}, dir.path());
    EXPECT_EQ(r.err.find("unknown flag"), std::string::npos) << flag << r.err;
  }
}

TEST(Program, NoBaseUrlAndNoConfigurationAreReportedAndTheBuildGoesOn) {
  testkit::TempDir dir;
  // The static files are removed along with the configuration, so the site consists only of
  // content and layouts.
  writeTree(dir.path(), without(without(kGoodSite, "config.toml"), "static/"));
  RunResult r = run(kVorn, {}, dir.path());
  const std::string err = undated(r.out);
  // Position 0 makes this the very first message. It precedes the base URL message because
  // InitializeConfig reads the file before it checks for a base URL. Despite its name, err holds
  // standard output, where the log lines go.
  EXPECT_EQ(err.find("ERROR: Unable to locate Config file. Perhaps you need to create a new site. "
                     "Run `vorn help new` for details"),
            0u)
      << err;
  // The leading newline in the searched text makes sure that the message starts a line of its own.
  EXPECT_NE(err.find("\nERROR: No 'baseurl' set in configuration or as a flag. Features like "
                     "page menus will not work without one.\n"),
            std::string::npos)
      << err;
  // Neither message is fatal, so the build must end with 0; without the site build the status says
  // nothing about that and is left alone.
  if (kHaveSite) {
    EXPECT_EQ(r.status, 0) << err;
  }
}

// The theme asks for 0.16 and the program is 0.15, so isThemeVsVornVersionMismatch answers true
// with "0.16". The report must be the first line, which means that nothing before it in
// InitializeConfig complained.
TEST(Program, ThemeAskingForANewerVersionIsReportedAndTheBuildGoesOn) {
  testkit::TempDir dir;
  writeTree(dir.path(),
            with(kGoodSite, {{"config.toml", "baseurl = \"http://example.org/\"\ntheme = \"t\"\n"},
                             {"themes/t/theme.toml", "min_version = 0.16\n"},
                             {"themes/t/static/x.css", "x"}}));
  RunResult r = run(kVorn, {}, dir.path());
  EXPECT_EQ(firstLine(undated(r.out)),
            "ERROR: Current theme does not support Vorn version 0.15. Minimum version required is "
            "0.16");
}

// Both trees hold css/site.css, and the site's text must win, as it does when the theme is copied
// first and the site over it. The file only the theme has must survive, so the second copy may not
// clear away what the first one wrote.
TEST(Program, StaticTreesAreMirroredThemeFirstThenSite) {
  if (!kHaveSite) GTEST_SKIP() << "needs the site build";
  testkit::TempDir dir;
  writeTree(dir.path(),
            with(kGoodSite, {{"config.toml", "baseurl = \"http://example.org/\"\ntheme = \"t\"\n"},
                             {"themes/t/static/css/site.css", "theme's"},
                             {"themes/t/static/theme-only.txt", "theme"}}));
  RunResult r = run(kVorn, {}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::readText(dir.file("public/css/site.css")), "body { color: black; }\n");
  EXPECT_EQ(testkit::readText(dir.file("public/theme-only.txt")), "theme");
}

TEST(Program, StaticCopyTakesWhicheverStaticFolderExists) {
  if (!kHaveSite) GTEST_SKIP() << "needs the site build";
  // The theme has a layout but no static folder; the first case uses it as it is, and the second
  // moves the static files from the site to the theme.
  const Files themed =
      with(kGoodSite, {{"config.toml", "baseurl = \"http://example.org/\"\ntheme = \"t\"\n"},
                       {"themes/t/layouts/index.html", "theme index"}});
  struct Case {
    const char* name;
    Files files;
    // The missing list shows that css/site.css really came from the site's folder: once that
    // folder is gone, the file must not appear in the output.
    std::vector<std::string> copied, missing;  // below public/
  } cases[] = {
      {"a theme without static files", themed, {"css/site.css"}, {}},
      {"a site without static files",
       with(without(themed, "static/"), {{"themes/t/static/theme.txt", "theme"}}),
       {"theme.txt"},
       {"css/site.css"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeTree(dir.path(), c.files);
    RunResult r = run(kVorn, {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A folder that does not exist is a normal state and may not be logged as an error.
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    for (const std::string& f : c.copied)
      EXPECT_TRUE(std::filesystem::exists(dir.file("public/" + f))) << f;
    for (const std::string& f : c.missing)
      EXPECT_FALSE(std::filesystem::exists(dir.file("public/" + f))) << f;
  }
}

TEST(Program, FailedStaticCopyEndsWithItsMessage) {
  testkit::TempDir dir;
  // The publish directory's place is taken by a file, so nothing can be copied into it.
  writeTree(dir.path(), with(kGoodSite, {{"public", "not a directory"}}));
  RunResult r = run(kVorn, {}, dir.path());
  EXPECT_EQ(r.status, 255);
  // The newline after the path belongs to the check: the message must end with the publish
  // directory and carry nothing behind it.
  EXPECT_NE(
      undated(r.out).find("CRITICAL: Error copying static files to " + dir.path() + "/public\n"),
      std::string::npos)
      << r.out;
  // The static copy runs before the pages are rendered, so its failure must end the run without
  // page statistics. That order is also why this test needs no site build.
  EXPECT_EQ(r.out.find("pages created"), std::string::npos) << r.out;
}

// Standard output is a pipe here: the error the program prints itself comes before the log
// line that belongs to it.
TEST(Program, PipeInTheStaticTreeIsReportedInsteadOfWaitedOn) {
  testkit::TempDir dir;
  writeTree(dir.path(), kGoodSite);
  // Opening a named pipe for reading blocks until someone opens it for writing, and nobody does
  // here. A copier that simply opened every entry would wait forever.
  ASSERT_EQ(::mkfifo(dir.file("static/pipe").c_str(), 0644), 0);
  // The time limit turns such a wait into timedOut, which the next line reports, instead of
  // hanging the test run.
  RunResult r = run(kVorn, {}, dir.path(), 10s);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 255);
  // The output is compared whole because the order is the point. Output to a pipe is buffered, so
  // the program's own line could come out after the log line if it were not flushed in time.
  EXPECT_EQ(undated(r.out), "dirmirror: " + dir.path() +
                                "/static/pipe is not a regular file\nCRITICAL: Error copying "
                                "static files to " +
                                dir.path() + "/public\n");
}

TEST(Program, WatchRebuildsAfterAContentChange) {
  if (!kHaveSite) GTEST_SKIP() << "needs the site build";
  testkit::TempDir dir;
  writeTree(dir.path(), kGoodSite);
  // Child keeps the program running in the background, so that the test can change files while the
  // program watches them.
  Child c(kVorn, {"--watch"}, dir.path());
  // Counts how often a text occurs, moving on by one character after each hit.
  auto count = [](const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(c.waitFor(
      [](const std::string& out, const std::string&) {
        return out.find("Press Ctrl+C to stop") != std::string::npos;
      },
      10s))
      << c.out() << c.err();
  // The watch is set up right after the message; a short pause lets it start.
  std::this_thread::sleep_for(500ms);
  testkit::writeText(dir.file("content/post/first.md"),
                     "+++\ntitle = \"Changed\"\ndate = \"2015-01-02T10:00:00Z\"\n+++\nNew text.\n");
  // Each finished build prints one time line ending in " ms". The first build accounts for one, so
  // two of them mean that the rebuild has ended and its files can be examined.
  EXPECT_TRUE(c.waitFor(
      [&](const std::string& out, const std::string&) { return count(out, " ms\n") >= 2; }, 8s))
      << c.out() << c.err();
  // Ties the second build to the file change, and the check after it shows that the new title
  // reached the written page.
  EXPECT_NE(c.out().find("Change detected, rebuilding site"), std::string::npos) << c.out();
  EXPECT_NE(testkit::readText(dir.file("public/post/first/index.html")).find("Changed"),
            std::string::npos);
}

// A build with errors does not end the watch: each rebuild prints its own count, and a rebuild
// that has none prints none.
TEST(Program, WatchCountsTheErrorsOfEachRebuildAndKeepsRunning) {
  if (!kHaveSite) GTEST_SKIP() << "needs the site build";
  testkit::TempDir dir;
  // The site starts with an error on purpose: sc.md calls a shortcode that has no template.
  writeTree(
      dir.path(),
      with(kGoodSite, {{"content/post/sc.md", "+++\ntitle = \"S\"\n+++\n{{< nothere >}}\n"}}));
  Child c(kVorn, {"--watch"}, dir.path());
  auto count = [](const std::string& s, const std::string& what) {
    size_t n = 0;
    // Moving on by one character, not by the length of the text, matters here: the searched line
    // begins and ends with a newline, and two such lines in a row share one.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  };
  // The newlines on both sides make the match a whole line, so "11 error" or a longer count cannot
  // pass for it.
  const std::string line = "\n1 error in this build; see the ERROR lines above\n";
  ASSERT_TRUE(c.waitFor(
      [&](const std::string& out, const std::string&) {
        return count(out, line) == 1 && out.find("Press Ctrl+C to stop") != std::string::npos;
      },
      10s))
      << c.out() << c.err();
  std::this_thread::sleep_for(500ms);
  // Another shortcode without a template, so the rebuild has exactly one error again. A counter
  // that was not reset would now say "2 errors", the line would not match a second time, and the
  // wait below would run out.
  testkit::writeText(dir.file("content/post/sc.md"), "+++\ntitle = \"S\"\n+++\n{{< still >}}\n");
  EXPECT_TRUE(c.waitFor(
      [&](const std::string& out, const std::string&) { return count(out, line) >= 2; }, 8s))
      << c.out() << c.err();
  // Leaves a gap between the rebuild just seen and the next write, so that the mended page is
  // noticed as a change of its own.
  std::this_thread::sleep_for(200ms);
  testkit::writeText(dir.file("content/post/sc.md"), "+++\ntitle = \"S\"\n+++\nmended\n");
  // Three time lines: the first build, the rebuild with the other missing shortcode, and the
  // rebuild of the mended page.
  EXPECT_TRUE(c.waitFor(
      [&](const std::string& out, const std::string&) { return count(out, " ms\n") >= 3; }, 8s))
      << c.out() << c.err();
  // Still two after three builds, so the rebuild without errors printed no count line.
  EXPECT_EQ(count(c.out(), line), 2u) << c.out();
  EXPECT_NE(testkit::readText(dir.file("public/post/sc/index.html")).find("mended"),
            std::string::npos);
}

// Changes only config.toml and leaves the content alone, so a rebuild can come from nothing but
// the watch on the configuration file.
TEST(Program, WatchedConfigurationChangeRebuilds) {
  if (!kHaveSite) GTEST_SKIP() << "needs the site build";
  testkit::TempDir dir;
  writeTree(dir.path(), kGoodSite);
  Child c(kVorn, {"--watch"}, dir.path());
  ASSERT_TRUE(c.waitFor(
      [](const std::string& out, const std::string&) {
        return out.find("Press Ctrl+C to stop") != std::string::npos;
      },
      10s))
      << c.out() << c.err();
  std::this_thread::sleep_for(500ms);
  testkit::writeText(dir.file("config.toml"),
                     "baseurl = \"http://example.org/\"\ntitle = \"Changed\"\n");
  EXPECT_TRUE(c.waitFor(
      [&](const std::string& out, const std::string&) {
        // The time line is searched from the position of the change message onwards. The first
        // build has already printed one, and a search from the start would succeed before the
        // rebuild had finished.
        return out.find("Config file changed: ") != std::string::npos &&
               out.find(" ms\n", out.find("Config file changed: ")) != std::string::npos;
      },
      8s))
      << c.out() << c.err();
}

// Builds the site shipped under examples and looks for one telling text per feature, rather than
// comparing whole pages, so its wording can change without breaking the test.
TEST(Program, ExampleSiteOutputTree) {
  if (!kHaveSite) GTEST_SKIP() << "needs the site build";
  testkit::TempDir out;
  // The destination lies in a temporary directory, which keeps the output out of the source tree.
  RunResult r =
      run(kVorn, {"--source", kSourceDir + "/examples/site", "--destination", out.file("public")},
          out.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The first line is already the statistics, so no warning or error was logged before them.
  EXPECT_EQ(firstLine(r.out), "0 draft content") << r.out;
  struct Want {
    const char* file;
    const char* holds;  // a text the file holds
  };
  // A file may appear in several rows, one for each text. The relative links follow the depth of
  // the page: index.html uses "./", post/hello-vorn/index.html lies two directories down and needs
  // "../../", and the alias 2026/01/hello/index.html lies three down and needs "../../../".
  const Want wants[] = {
      // Links relative to the page (relativeURLs), so the files work opened from disk.
      {"index.html", "<a href=\"./project/\">Projects</a>"},  // the main menu of config.toml
      {"index.html", "<a href=\"./about/\">About</a>"},       // a menu entry from front matter
      {"index.html", "<link rel=\"stylesheet\" href=\"./css/style.css\">"},
      {"post/hello-vorn/index.html", "<link rel=\"stylesheet\" href=\"../../css/style.css\">"},
      {"post/hello-vorn/index.html",
       "type=\"application/rss+xml\" title=\"Vorn Notes\" href=\"../../index.xml\">"},
      {"tags/vorn/index.html", "href=\"../../tags/vorn/index.xml\">"},      // a term's own feed
      {"index.html", "<a href=\"./tags/themes/\">themes</a> (3)"},          // the tag cloud
      {"index.html", "<a href=\"./post/static-files/\">Static files</a>"},  // categories widget
      {"index.html", "<meta name=\"generator\" content=\"Vorn"},
      {"post/hello-vorn/index.html", "<meta property=\"og:type\" content=\"article\" />"},
      {"post/hello-vorn/index.html", "· by Ada Example"},  // an author from the data file
      {"post/hello-vorn/index.html", "min read"},
      {"post/writing-content/index.html",
       "<aside class=\"toc\"><h2>Contents</h2><nav id=\"TableOfContents\">"},
      {"page/3/index.html", "Read more"},  // a summary cut at the divider
      {"index.html", "<span>Page 1 of 3</span>"},
      {"page/2/index.html", "<span>Page 2 of 3</span>"},
      {"page/1/index.html", "url=../../\""},  // the first pager redirects home
      {"index.html", ">Source</a>"},          // from the data file
      {"post/hello-vorn/index.html", "<h1>Hello, vorn</h1>"},
      {"post/writing-content/index.html", "<div class=\"note\"><strong>Tip:</strong>"},
      {"about/index.html", "TableOfContents"},
      {"project/example-site/index.html", "This example site"},
      {"post/index.html", "Writing content"},
      {"project/index.html", "The vorn-plain theme"},
      {"tags/themes/index.html", "Static files"},
      {"categories/guides/index.html", "Themes and layouts"},
      {"tags/index.html", "getting-started/\">getting-started</a> (2)"},
      {"2026/01/hello/index.html", "url=../../../post/hello-vorn/\""},  // an alias
      {"css/style.css", "vorn-plain"},
      {"css/site.css", ".note"},
      {"index.xml", "<rss"},
      {"sitemap.xml", "<urlset"},
      {"404.html", "Page not found"},
  };
  for (const Want& w : wants) {
    const std::string text = testkit::readText(out.file("public/") + w.file);
    // EXPECT lets the loop go on, so one run names every text that is missing.
    EXPECT_NE(text.find(w.holds), std::string::npos) << w.file << ":\n" << text;
  }
}

// A theme written the way themes were written in late 2015 (a head partial with the generator
// tag, the stylesheets and the opengraph and twitter built-ins, a tag cloud that counts each
// tag's pages, a categories widget, per-post authors looked up in the data files, a list layout
// ranging with one variable and a comma, the site's authors) builds unchanged.
TEST(Program, ThemeOfLate2015BuildsUnchanged) {
  // Without page rendering there would be no tree to compare.
  if (!kHaveSite) GTEST_SKIP() << "needs the site build";
  testkit::TempDir out;
  const std::string fixture = kSourceDir + "/program/commands/testdata/theme-site";
  RunResult r = run(kVorn, {"--source", fixture, "--destination", out.file("public")}, out.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Checked apart from the status, so a logged error fails the test even if the program ended with
  // 0.
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  std::set<std::string> tree;
  const std::string root = out.file("public");
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // Cuts the root and the slash after it from each path, so "<root>/tags/index.html" is stored
    // as "tags/index.html". Directories are left out; only the files count.
    if (e.is_regular_file()) tree.insert(e.path().string().substr(root.size() + 1));
  }
  // The complete list of files, not a selection: a file too many fails the comparison just as a
  // missing one does. A change that adds or drops pager, feed or redirect pages has to be entered
  // here.
  const std::set<std::string> want = {
      "404.html",
      "about/index.html",
      "categories/howto/index.html",
      "categories/howto/index.xml",
      "categories/howto/page/1/index.html",
      "categories/index.html",
      "categories/notes/index.html",
      "categories/notes/index.xml",
      "categories/notes/page/1/index.html",
      "css/style.css",
      "index.html",
      "index.xml",
      "page/1/index.html",
      "page/2/index.html",
      "post/alpha/index.html",
      "post/beta/index.html",
      "post/gamma/index.html",
      "post/index.html",
      "post/index.xml",
      "post/page/1/index.html",
      "post/page/2/index.html",
      "sitemap.xml",
      "tags/go/index.html",
      "tags/go/index.xml",
      "tags/go/page/1/index.html",
      "tags/index.html",
      "tags/templates/index.html",
      "tags/templates/index.xml",
      "tags/templates/page/1/index.html",
      "tags/themes/index.html",
      "tags/themes/index.xml",
      "tags/themes/page/1/index.html",
  };
  EXPECT_EQ(tree, want);
  // Four pages are compared byte for byte with stored copies: both pages of the home list, one
  // post and the tag overview. The tree check above has already shown whether they were written.
  for (const char* page :
       {"index.html", "page/2/index.html", "post/alpha/index.html", "tags/index.html"}) {
    EXPECT_EQ(
        testkit::readText(root + "/" + page),
        testkit::readText(kSourceDir + "/program/commands/testdata/theme-site-expected/" + page))
        << page;
  }
}

// More themes written the way theme authors wrote them in late 2015, each on a small site of
// its own: a blog (menus with children, where-filtered pagination, dated archives, a shortcode
// with positional or named parameters, a feed layout), a manual (data files in YAML, JSON and
// TOML, a docs menu from front matter, sections, weights, string functions) and a portfolio
// (paginated sections and term pages, the pagination built-in, grouping by parameter,
// `.Render`). Each builds with exit 0 and no ERROR line; the written tree is
// testdata/<site>-expected/tree.txt and the named pages are compared whole.
TEST(Program, MoreThemesOfLate2015BuildUnchanged) {
  if (!kHaveSite) GTEST_SKIP() << "needs the site build";
  // Names a fixture directory and those of its pages that are compared whole; the remaining files
  // are checked only by their paths.
  struct Case {
    const char* site;
    std::vector<std::string> pages;
  };
  const std::vector<Case> cases = {
      {"journal-site",
       {"index.html", "page/2/index.html", "post/index.html", "post/second/index.html",
        "post/third/index.html", "tags/index.html", "tags/start/index.html", "post/index.xml"}},
      {"manual-site",
       {"index.html", "guide/configure/index.html", "guide/install/index.html",
        "reference/index.html", "reference/functions/index.html"}},
      {"folio-site",
       {"index.html", "work/index.html", "work/page/2/index.html", "work/piece-2/index.html",
        "categories/index.html", "categories/print/page/2/index.html", "contact/index.html"}},
  };
  for (const auto& c : cases) {
    testkit::TempDir out;
    const std::string fixture = kSourceDir + "/program/commands/testdata/" + c.site;
    // The expected results lie beside the fixture in a directory with the suffix "-expected", so a
    // new site needs a row here, its fixture, and that directory with tree.txt and the named
    // pages.
    const std::string expected = fixture + "-expected/";
    const std::string root = out.file("public");
    RunResult r = run(kVorn, {"--source", fixture, "--destination", root}, out.path());
    // A failed build ends the test at once, because the directory walk below needs the output
    // tree; the sites after it are then not tried.
    ASSERT_EQ(r.status, 0) << c.site << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << c.site << "\n" << r.out;
    EXPECT_EQ(r.err, "") << c.site;
    // The set sorts the paths, since a directory walk yields them in no fixed order.
    std::set<std::string> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) tree.insert(e.path().string().substr(root.size() + 1));
    }
    // One path per line with a newline after the last one too. tree.txt must have the same form
    // and the same byte order, in which "index.html" comes before "index.xml".
    std::string listing;
    for (const auto& f : tree) listing += f + "\n";
    EXPECT_EQ(listing, testkit::readText(expected + "tree.txt")) << c.site;
    // Goes on after a difference, so all differing pages of a site are reported together with the
    // site's name.
    for (const auto& page : c.pages) {
      EXPECT_EQ(testkit::readText(root + "/" + page), testkit::readText(expected + page))
          << c.site << " " << page;
    }
  }
}
