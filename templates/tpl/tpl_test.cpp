/*
 * Exercises the template store from loading to output: layouts come from test data, temporary
 * directories or inline text, and are then looked up, executed and checked for output, collected
 * errors and log text. The fixture makes a new store for each test, and because the free functions
 * Partial and ExecuteTemplate act on the store most recently made, a test can reach the same
 * templates through store_ or through them. Parse failures are returned and gathered in the store,
 * while failures during package-level rendering show up in the log. A test that checks messages
 * therefore creates its LogCapture before the calls it wants to observe.
 */
#include "tpl/tpl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "confreg/confreg.h"
#include "notelog/capture.h"
#include "testkit/testkit.h"
#include "tpl/test_records.h"

namespace vorn::tpl {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::testdata;
using value::Value;
namespace fs = std::filesystem;

// Registration runs again on each call, so registerRecords has to tolerate repeats, including
// those from the worker threads of the concurrency test.
Value page(const std::string& title) {
  testing::registerRecords();
  auto p = std::make_shared<testing::TPage>();
  p->title = title;
  return value::refOf(p);
}

// Executes on the set passed in, not on the most recent store. On failure only the error text is
// returned, so anything written before the failure is lost to the caller; use render to see
// partial output.
std::string run(const Template& t, std::string_view name, const Value& data) {
  std::string out;
  gotmpl::Writer w(out);
  base::Status st = t.ExecuteTemplate(w, name, data);
  if (!st.ok()) return "ERROR: " + st.error().message();
  return out;
}

// Takes the package-level route, which uses the first candidate found in the most recently made
// store. There is no status to check, so a failure can be seen only in the log and in how far the
// output got.
std::string render(const Value& data, const std::vector<std::string>& layouts) {
  std::string out;
  ExecuteTemplate(data, out, layouts);
  return out;
}

std::vector<std::string> errorTexts(const GoHTMLTemplate& t) {
  std::vector<std::string> out;
  for (const auto& e : t.errors()) out.push_back(e.name + ": " + e.err.message());
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings outlive a single test, so the theme is cleared before New to keep one test's theme
    // out of the next.
    confreg::Set("theme", Value::string(""));
    store_ = New();
  }
  // A test that calls New again keeps this store alive, but render and Partial then work on the
  // newer one.
  std::shared_ptr<GoHTMLTemplate> store_;
};

TEST_F(StoreTest, SiteLayoutsLoadUnderTheirRelativeNames) {
  store_->LoadTemplates(testdata("site/layouts"));
  // These are lookup names, not file names: post/single.html, for one, is built from
  // post/single.ace, and index.html from index.amber.
  for (const char* name : {"_default/single.html", "_default/list.html", "partials/header.html",
                           "index.html", "post/single.html", "post/list.html", "page/single.html",
                           "standalone.html", "partials/inc.html", "mypartials/single.html"}) {
    EXPECT_TRUE(store_->Lookup(name)) << name;
  }
  // Backup files and base files get no template of their own, and an .ace or .amber source cannot
  // be looked up by its source name.
  for (const char* name : {"_default/single.html~", "_default/baseof.html", "_default/baseof.ace",
                           "index.amber", "post/single.ace", "page/baseof.html"}) {
    EXPECT_FALSE(store_->Lookup(name)) << name;
  }
  EXPECT_THAT(errorTexts(*store_), ::testing::IsEmpty());
}

TEST_F(StoreTest, ThemePrefixIsTrimmedOfSlashes) {
  // All three spellings must end in the same names, with exactly one slash between the prefix and
  // the relative path.
  for (const char* prefix : {"theme", "/theme/", "theme/"}) {
    auto store = New();
    store->LoadTemplatesWithPrefix(testdata("theme/layouts"), prefix);
    EXPECT_TRUE(store->Lookup("theme/_default/single.html")) << prefix;
    EXPECT_TRUE(store->Lookup("theme/partials/footer.html")) << prefix;
    EXPECT_FALSE(store->Lookup("_default/single.html")) << prefix;
  }
}

TEST_F(StoreTest, GeneratedNames) {
  EXPECT_EQ(GoHTMLTemplate::GenerateTemplateNameFrom("/a/layouts", "/a/layouts/_default/list.html"),
            "_default/list.html");
  // A trailing slash on the base directory must not change the name or leave a slash in front of
  // it.
  EXPECT_EQ(GoHTMLTemplate::GenerateTemplateNameFrom("/a/layouts/", "/a/layouts/x.html"), "x.html");
  EXPECT_TRUE(isDotFile("/a/.gitignore"));
  // Only the last path element counts, so an ordinary file inside a directory starting with a dot
  // is still loaded.
  EXPECT_FALSE(isDotFile("/a/.git/config.html"));
}

TEST_F(StoreTest, CandidatesAndPartialsResolveSiteBeforeTheme) {
  store_->LoadTemplates(testdata("site/layouts"));
  store_->LoadTemplatesWithPrefix(testdata("theme/layouts"), "theme");
  notelog::LogCapture log(notelog::LevelError);
  // ".html" is tried after each candidate as written.
  EXPECT_EQ(render(page("Hi"), {"section/post", "_default/list"}), "list of Hi");
  EXPECT_EQ(render(page("Hi"), {"_default/single.html"}), "<h1>Hi</h1><header>Hi</header>");
  // The theme's version stays reachable when its prefix is written out, even though the plain name
  // gives the site's version.
  EXPECT_EQ(render(page("Hi"), {"theme/_default/single.html"}), "theme single Hi");

  // The partials/ folder and the .html ending may both be left out. The theme has a header too, so
  // this output also shows that the site's one is tried first.
  for (const char* name : {"header", "header.html", "partials/header.html"}) {
    Value arg = Value::string("x");
    EXPECT_EQ(Partial(name, std::span<const Value>(&arg, 1)).str(), "<header>x</header>") << name;
  }
  Value arg = Value::string("y");
  // The footer is found through the theme, after the site's partials/footer.html has been tried
  // without success.
  EXPECT_EQ(Partial("footer.html", std::span<const Value>(&arg, 1)).str(), "<footer>y</footer>");
  EXPECT_EQ(Partial("footer", std::span<const Value>(&arg, 1)).str(), "<footer>y</footer>");
  // Candidates that are passed over before a match must not be logged; only a search that finds
  // nothing is.
  EXPECT_EQ(log.text(), "");
}

TEST_F(StoreTest, ThemeOnlyPartialIsFound) {
  store_->LoadTemplatesWithPrefix(testdata("theme/layouts"), "theme");
  Value arg = Value::string("z");
  EXPECT_EQ(Partial("header.html", std::span<const Value>(&arg, 1)).str(),
            "<header>theme z</header>");
  // With no argument the partial still runs, on data that prints as empty text.
  EXPECT_EQ(Partial("partials/header.html", {}).str(), "<header>theme </header>");
}

// What a partial's name was found as is remembered per thread; loading more layouts into the
// store, and making a new store, must both show in the next call.
TEST_F(StoreTest, PartialsFollowTheStoreAsItChanges) {
  store_->LoadTemplatesWithPrefix(testdata("theme/layouts"), "theme");
  Value arg = Value::string("z");
  // The first round does the search and the second meets the remembered result; both must print
  // the same.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Partial("header.html", std::span<const Value>(&arg, 1)).str(),
              "<header>theme z</header>");
  }
  // The site's header now comes before the theme's one that this thread has remembered. A stale
  // entry would still print "theme z".
  store_->LoadTemplates(testdata("site/layouts"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Partial("header.html", std::span<const Value>(&arg, 1)).str(), "<header>z</header>");
  }
  // The new store has no such partial, so an entry carried over from the old store would show up
  // as output here instead of a logged failure.
  store_ = New();
  notelog::LogCapture log(notelog::LevelError);
  EXPECT_EQ(Partial("header.html", std::span<const Value>(&arg, 1)).str(), "");
  EXPECT_THAT(log.text(), HasSubstr("Unable to render [partials/header.html"));
}

TEST_F(StoreTest, MissingCandidatesLogTwoLinesAndRenderNothing) {
  notelog::LogCapture log(notelog::LevelError);
  Value out = Partial("nowhere.html", {});
  // The result keeps the HTML type even when nothing was found, so it is an empty HTML value and
  // not an absent one.
  EXPECT_EQ(out.type(), value::htmlType());
  EXPECT_EQ(out.str(), "");
  EXPECT_THAT(log.text(), HasSubstr("ERROR: "));
  EXPECT_THAT(log.text(),
              HasSubstr("Unable to render [partials/nowhere.html theme/partials/nowhere.html]\n"));
  EXPECT_THAT(
      log.text(),
      HasSubstr(
          "Expecting to find a template in either the theme/layouts or /layouts in one of the "
          "following relative locations [partials/nowhere.html theme/partials/nowhere.html]\n"));
  // Output is appended to the caller's buffer, so a search that finds no template has to leave the
  // existing text alone.
  std::string buf = "kept";
  ExecuteTemplate(Value(), buf, std::vector<std::string>{"a", "b"});
  EXPECT_EQ(buf, "kept");
}

TEST_F(StoreTest, AceBaseAndInnerFiles) {
  store_->LoadTemplates(testdata("site/layouts"));
  // post/single.ace takes _default/baseof.ace; the yield without content keeps its default.
  EXPECT_EQ(run(*store_, "post/single.html", page("Hi")),
            "<!DOCTYPE html><html><body><h2>post Hi</h2><footer><p>default "
            "foot</p></footer></body></html>");
  // A second inner file over the same base keeps its own blocks.
  EXPECT_EQ(run(*store_, "post/list.html", page("Hi")),
            "<!DOCTYPE html><html><body><h2>post list Hi</h2><footer><p>list "
            "foot</p></footer></body></html>");
  // single-baseof.ace beside the file wins over baseof.ace beside it.
  EXPECT_EQ(run(*store_, "page/single.html", page("Hi")), "<article><p>page Hi</p></article>");
  // Inside a directory whose name ends in "partials" no base is looked for.
  EXPECT_THAT(run(*store_, "mypartials/single.html", page("Hi")), Not(HasSubstr("DOCTYPE")));
  // An include inside the layout directory.
  EXPECT_EQ(run(*store_, "standalone.html", page("Hi")),
            "<div class=\"box\"><span>included Hi</span></div>");
  // The blocks are named relative to the layout directory, never by the absolute path.
  std::vector<std::string> names;
  // The content blocks of an inner file become templates in the set, named after the source file
  // and the block, so they can be checked in the listing.
  for (const auto& t : store_->Templates()) names.push_back(t.Name());
  EXPECT_THAT(names, ::testing::Contains("post/single.ace:main"));
  EXPECT_THAT(names, ::testing::Contains("post/list.ace:main"));
  EXPECT_THAT(names, ::testing::Each(Not(HasSubstr(testdata()))));
  // The load prefix goes in front of block names as well, which keeps a theme's blocks apart from
  // those of a site file with the same relative path.
  auto theme = New();
  theme->LoadTemplatesWithPrefix(testdata("site/layouts"), "theme");
  names.clear();
  for (const auto& t : theme->Templates()) names.push_back(t.Name());
  EXPECT_THAT(names, ::testing::Contains("theme/post/single.ace:main"));
}

TEST_F(StoreTest, AceFallsBackToTheThemeBase) {
  testkit::TempDir dir;
  // The site tree below has no baseof.ace at all, so the base can only be reached through the
  // theme and WorkingDir settings, as themes/t/layouts under the working directory.
  dir.write("themes/t/layouts/_default/baseof.ace", "main\n  = yield main\n");
  const std::string inner =
      dir.write("site/layouts/x/single.ace", "= content main\n  p from theme base\n");
  confreg::Set("theme", Value::string("t"));
  confreg::Set("WorkingDir", Value::string(dir.path()));
  auto store = New();
  store->LoadTemplates(dir.path() + "/site/layouts");
  EXPECT_EQ(run(*store, "x/single.html", page("")), "<main><p>from theme base</p></main>")
      << ::testing::PrintToString(errorTexts(*store));
  confreg::Set("theme", Value::string(""));
}

TEST_F(StoreTest, AceAddedDirectlyWithAndWithoutBase) {
  // The arguments are the name, the base path, the inner path, the base text and the inner text.
  // The texts are handed in, so the paths need not exist; with an empty base path and text the
  // inner file stands alone.
  ASSERT_TRUE(
      store_->AddAceTemplate("a/one.ace", "", "/x/a/one.ace", "", "p one {{.Title}}\n").ok());
  EXPECT_EQ(run(*store_, "a/one.html", page("T")), "<p>one T</p>");
  // Paths written with backslashes must work too, and the .ace name is again registered with an
  // .html ending.
  ASSERT_TRUE(store_
                  ->AddAceTemplate("a/two.ace", "C:\\x\\base.ace", "C:\\x\\a\\two.ace",
                                   "div\n  = yield main\n", "= content main\n  p two\n")
                  .ok());
  EXPECT_EQ(run(*store_, "a/two.html", page("")), "<div><p>two</p></div>");
}

TEST_F(StoreTest, AmberLayoutsCallTheFunctionMap) {
  store_->LoadTemplates(testdata("site/layouts"));
  const std::string out = run(*store_, "index.html", page("Hi"));
  EXPECT_THAT(out, HasSubstr("<h1>Hi</h1>"));
  // The title in upper case cannot come from printing the field, so this line shows that a
  // function was called from the Amber layout.
  EXPECT_THAT(out, HasSubstr("<p>HI</p>"));
}

TEST_F(StoreTest, BrokenFilesAreCollectedAndPrinted) {
  store_->LoadTemplates(testdata("broken/layouts"));
  const auto errs = errorTexts(*store_);
  // The name is matched together with its colon, so an entry for escape2.html cannot pass as one
  // for escape.html.
  auto has = [&](const std::string& prefix, const std::string& text) {
    for (const auto& e : errs) {
      if (e.starts_with(prefix + ": ") && e.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("bad.html", "bad.html")) << ::testing::PrintToString(errs);
  EXPECT_TRUE(has("undefined.html", "nosuchfunc")) << ::testing::PrintToString(errs);
  // The entry carries the template's .html name, while the message points to the .ace or .amber
  // source that has to be edited.
  EXPECT_TRUE(has("badattr.html", "badattr.ace:")) << ::testing::PrintToString(errs);
  EXPECT_TRUE(has("badexpr.html", "badexpr.amber:")) << ::testing::PrintToString(errs);
  EXPECT_TRUE(has("escape.html", "escape.ace:")) << ::testing::PrintToString(errs);
  EXPECT_TRUE(has("escape2.html", "outside the layout directory"))
      << ::testing::PrintToString(errs);
  EXPECT_TRUE(has("redefine.html", "redefinition of template")) << ::testing::PrintToString(errs);
  // The exact count catches an extra or repeated entry, which the searches above would let
  // through.
  EXPECT_EQ(errs.size(), 7u) << ::testing::PrintToString(errs);

  // The good file still works; the built-in keeps its definition.
  EXPECT_EQ(run(*store_, "good.html", page("G")), "good G");

  notelog::LogCapture log(notelog::LevelError);
  store_->PrintErrors();
  const std::string once = log.text();
  size_t lines = 0;
  for (char c : once) lines += c == '\n';
  // One line per collected error: seven entries must give seven newlines.
  EXPECT_EQ(lines, errs.size());
  EXPECT_THAT(once, HasSubstr("ERROR: "));
  // Printing does not empty the list, so a second call writes the same text again and the log then
  // holds it twice.
  store_->PrintErrors();
  EXPECT_EQ(log.text(), once + once);
}

TEST_F(StoreTest, AFailedParseKeepsItsNameAndDoesNotFallBack) {
  store_->LoadTemplates(testdata("broken/layouts"));
  EXPECT_TRUE(store_->Lookup("bad.html"));
  notelog::LogCapture log(notelog::LevelError);
  EXPECT_EQ(render(page("x"), {"bad.html", "good.html"}), "");
  EXPECT_THAT(log.text(), HasSubstr("incomplete or empty template in bad.html\n"));
}

TEST_F(StoreTest, PrintErrorsOnACleanStorePrintsNothing) {
  notelog::LogCapture log(notelog::LevelError);
  store_->PrintErrors();
  EXPECT_EQ(log.text(), "");
}

TEST_F(StoreTest, AddTemplateCollectsParseErrors) {
  EXPECT_TRUE(store_->AddTemplate("ok.html", "fine").ok());
  base::Status st = store_->AddTemplate("no.html", "{{ end }}");
  // The failure is reported twice over, as the returned status and as an entry in errors(), and
  // both must carry the same message.
  ASSERT_FALSE(st.ok());
  ASSERT_EQ(store_->errors().size(), 1u);
  EXPECT_EQ(store_->errors()[0].name, "no.html");
  EXPECT_EQ(store_->errors()[0].err.message(), st.error().message());
  // An empty first argument adds no folder, so the name becomes _internal/mine.html without a
  // doubled slash.
  EXPECT_TRUE(store_->AddInternalTemplate("", "mine.html", "m").ok());
  EXPECT_TRUE(store_->Lookup("_internal/mine.html"));
}

TEST_F(StoreTest, ExecutionErrorKeepsEarlierOutputAndIsLogged) {
  ASSERT_TRUE(store_->AddTemplate("fails.html", "before {{ .Nope }} after").ok());
  notelog::LogCapture log(notelog::LevelError);
  // Output is not rolled back on failure: the text ahead of the failing action stays, and the text
  // after it is missing.
  EXPECT_EQ(ExecuteTemplateToHTML(page("x"), std::vector<std::string>{"fails.html"}).str(),
            "before ");
  EXPECT_THAT(log.text(), HasSubstr("Nope"));
  EXPECT_THAT(log.text(), HasSubstr(" in fails.html\n"));
}

TEST_F(StoreTest, TemplatesListsRootAndBuiltins) {
  auto all = store_->Templates();
  std::vector<std::string> names;
  for (const auto& t : all) names.push_back(t.Name());
  EXPECT_THAT(names, ::testing::Contains(""));
  EXPECT_THAT(names, ::testing::Contains("_internal/shortcodes/figure.html"));
  EXPECT_THAT(names, ::testing::Contains("_internal/_default/rss.xml"));
  // Twenty is the root, whose name is empty, plus the built-in templates.
  // MissingDirectoryLoadsNothingSilently and PerPageTemplatesAddedWhileOthersExecute use the same
  // number, so a new built-in means changing all three.
  EXPECT_EQ(names.size(), 20u);
  EXPECT_THAT(errorTexts(*store_), ::testing::IsEmpty());
}

TEST_F(StoreTest, CurrentStoreAndMostRecentSet) {
  // Two notions of the current store are kept apart here. InitializeT replaces what T() returns
  // and also the set used by render, whereas a plain New replaces only the latter.
  auto first = InitializeT();
  EXPECT_EQ(T(), first);
  auto second = InitializeT();
  EXPECT_NE(second, first);
  EXPECT_EQ(T(), second);
  ASSERT_TRUE(second->AddTemplate("only-second.html", "two").ok());
  EXPECT_EQ(render(Value(), {"only-second.html"}), "two");
  // Any New replaces the set the package operations use, current store or not.
  auto third = New();
  notelog::LogCapture log(notelog::LevelError);
  EXPECT_EQ(render(Value(), {"only-second.html"}), "");
  // T() still returns the second store, although render no longer sees the template added to it.
  EXPECT_EQ(T(), second);
}

TEST_F(StoreTest, DotFilesBackupsAndLinks) {
  testkit::TempDir dir;
  dir.write("l/.gitignore", "x");
  dir.write("l/.git/config.html", "in git");
  dir.write("l/a.html~", "backup");
  const std::string target = dir.write("target.html", "t");
  fs::create_directories(dir.path() + "/otherdir");
  fs::create_symlink(target, dir.path() + "/l/linkfile.html");
  fs::create_symlink(dir.path() + "/otherdir", dir.path() + "/l/linkdir");
  fs::create_symlink(dir.path() + "/missing", dir.path() + "/l/dangling.html");
  // Opening a pipe for reading blocks until a writer appears, so the loader must pass these over
  // by file type. Were it to open one, the test would hang instead of failing.
  ASSERT_EQ(::mkfifo((dir.path() + "/l/pipe.ace").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir.path() + "/l/pipe.html").c_str(), 0600), 0);

  notelog::LogCapture log(notelog::LevelError);
  store_->LoadTemplates(dir.path() + "/l");
  EXPECT_TRUE(store_->Lookup(".git/config.html"));
  EXPECT_FALSE(store_->Lookup(".gitignore"));
  EXPECT_FALSE(store_->Lookup("a.html~"));
  EXPECT_FALSE(store_->Lookup("linkfile.html"));
  EXPECT_FALSE(store_->Lookup("linkdir"));
  EXPECT_FALSE(store_->Lookup("pipe.html"));
  EXPECT_THAT(log.text(), HasSubstr("Symbolic links for directories not supported, skipping '" +
                                    dir.path() + "/l/linkdir'"));
  EXPECT_THAT(log.text(), HasSubstr("Cannot read symbolic link '" + dir.path() +
                                    "/l/dangling.html', error was: "));
  // A link to a regular file is skipped without a message, unlike a link to a directory or one
  // whose target is missing.
  EXPECT_THAT(log.text(), Not(HasSubstr("linkfile")));

  // A layout directory that is itself a link loads nothing.
  fs::create_symlink(dir.path() + "/l", dir.path() + "/linkedlayouts");
  // Messages from the first load are dropped, so the check below sees only those about the linked
  // directory.
  log.clear();
  auto store = New();
  store->LoadTemplates(dir.path() + "/linkedlayouts");
  EXPECT_FALSE(store->Lookup(".git/config.html"));
  EXPECT_THAT(log.text(), HasSubstr("Symbolic links for directories not supported, skipping '" +
                                    dir.path() + "/linkedlayouts'"));
}

// Drops the calling thread's power to read past permission bits while it lives,
// so that a test run as root meets an unreadable file as other users do.
class NoPermissionOverride {
 public:
  // Clears the two overrides in the effective set only. They stay in the permitted set, which is
  // what lets the destructor raise them again. If either system call fails, dropped_ stays false
  // and the destructor changes nothing.
  NoPermissionOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    // The two capabilities are numbers 1 and 2, so the mask clears bits 2 and 4 of the first word;
    // the second word, for numbers from 32 up, stays as read.
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~NoPermissionOverride() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }
  // A copy would write the saved capabilities back when it ends, possibly while the other guard
  // should still hold them down.
  NoPermissionOverride(const NoPermissionOverride&) = delete;
  NoPermissionOverride& operator=(const NoPermissionOverride&) = delete;

 private:
  // Version 3 of the interface carries its bits in two data structs, hence the arrays of two. A
  // pid of 0 means the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

TEST_F(StoreTest, UnreadableFilesAreLoggedAndSkipped) {
  testkit::TempDir dir;
  dir.write("l/a.ace", "= content main\n  p a\n");
  dir.write("l/b.html", "b");
  dir.write("l/c.html", "c");
  dir.write("l/d.ace", "p d\n");
  for (const char* name : {"/l/a.ace", "/l/c.html"})
    fs::permissions(dir.path() + name, fs::perms::none);
  // Declared after dir and so destroyed before it: the directory is removed with the original
  // capabilities back in place.
  NoPermissionOverride guard;
  // Probes one file first. Where it still opens despite having no permission bits, the
  // expectations below cannot hold.
  if (std::ifstream(dir.path() + "/l/a.ace").good()) GTEST_SKIP() << "permission bits not enforced";

  notelog::LogCapture log;
  store_->LoadTemplates(dir.path() + "/l");
  // Each unreadable file is reported and the walk goes on past it.
  EXPECT_TRUE(store_->Lookup("b.html"));
  EXPECT_TRUE(store_->Lookup("d.html"));
  EXPECT_FALSE(store_->Lookup("a.html"));
  EXPECT_FALSE(store_->Lookup("c.html"));
  for (const char* name : {"/l/a.ace", "/l/c.html"}) {
    EXPECT_THAT(log.text(), HasSubstr("ERROR: "));
    EXPECT_THAT(log.text(),
                HasSubstr("Cannot read template file '" + dir.path() + name + "', error was: "));
  }
  // A file that cannot be read is only logged; the store's error list is not touched.
  EXPECT_THAT(errorTexts(*store_), ::testing::IsEmpty());
}

TEST_F(StoreTest, MissingDirectoryLoadsNothingSilently) {
  notelog::LogCapture log(notelog::LevelError);
  store_->LoadTemplates("/nonexistent/tplstore/layouts");
  EXPECT_EQ(log.text(), "");
  // The count is that of a store nothing was added to.
  EXPECT_EQ(store_->Templates().size(), 20u);
}

TEST_F(StoreTest, SelfIncludingPartialStops) {
  // Each level writes its x before calling itself, so the leading run of x shows that nested
  // output survives when the depth limit ends the recursion.
  ASSERT_TRUE(store_->AddTemplate("partials/loop.html", "x{{ partial \"loop.html\" . }}").ok());
  notelog::LogCapture log(notelog::LevelError);
  const std::string out(
      ExecuteTemplateToHTML(Value(), std::vector<std::string>{"partials/loop.html"}).str());
  EXPECT_THAT(out, ::testing::StartsWith("xxx"));
  EXPECT_THAT(log.text(), HasSubstr("exceeded maximum template nesting depth"));
}

// A partial printed as it stands is written straight into the caller's output; everywhere else
// its value is used. Both give what the partial's HTML value prints as.
TEST_F(StoreTest, PartialsPrintTheSameWhereverTheyAreCalled) {
  ASSERT_TRUE(store_->AddTemplate("partials/p.html", "<i>{{ . }}</i>").ok());
  ASSERT_TRUE(store_->AddTemplate("partials/bad.html", "<u>before{{ .Nope }}</u>").ok());
  // The cases differ in where the partial's value ends up. A piped value becomes the last
  // argument; printf turns the HTML value into plain text, so its markup is escaped; inside an
  // attribute the tags are stripped and "a" remains. An error within bad.html does not stop the
  // caller, which still prints its closing bracket, but a name of the wrong type ends the caller
  // right after "[".
  struct Case {
    const char* layout;
    const char* out;
    const char* logged;  // "" when nothing is
  } cases[] = {
      {R"([{{ partial "p.html" "a&b" }}])", "[<i>a&amp;b</i>]", ""},
      {R"([{{ "a" | partial "p.html" }}])", "[<i>a</i>]", ""},
      {R"([{{ partial "p.html" "a" | printf "%s" }}])", "[&lt;i&gt;a&lt;/i&gt;]", ""},
      {R"({{ $x := partial "p.html" "a" }}[{{ $x }}])", "[<i>a</i>]", ""},
      {R"(<a title="{{ partial "p.html" "a" }}">)", R"(<a title="a">)", ""},
      {R"([{{ partial "bad.html" "s" }}])", "[<u>before]", "can't evaluate field Nope"},
      {R"([{{ partial "none.html" "s" }}])", "[]", "Unable to render [partials/none.html"},
      {R"([{{ partial 3 }}])", "[",
       "error calling partial: wrong type for value; expected string; got int"},
      {R"([{{ partial "p.html" "a" }}{{ partial "p.html" "b" }}])", "[<i>a</i><i>b</i>]", ""},
  };
  // One store serves the whole loop, so the counter gives each layout its own name: layout0.html,
  // layout1.html and so on.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const std::string name = "layout" + std::to_string(n++) + ".html";
    ASSERT_TRUE(store_->AddTemplate(name, c.layout).ok());
    notelog::LogCapture log(notelog::LevelError);
    EXPECT_EQ(render(Value(), {name}), c.out);
    // An empty expectation needs its own branch, because HasSubstr with an empty string matches
    // any log.
    if (*c.logged == 0) {
      EXPECT_EQ(log.text(), "");
    } else {
      EXPECT_THAT(log.text(), HasSubstr(c.logged));
    }
  }
}

TEST_F(StoreTest, PerPageTemplatesAddedWhileOthersExecute) {
  ASSERT_TRUE(store_->AddTemplate("_default/single.html", "<p>{{ .Title }}</p>").ok());
  // Written by several workers, hence atomic; the threads only raise the flag and the check waits
  // until they have been joined.
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        // Worker and round are both part of the name, as in __/p2-17/index.html, so no two threads
        // define the same template.
        const std::string name =
            "__/p" + std::to_string(w) + "-" + std::to_string(i) + "/index.html";
        // The member New adds a template to this store's set; unlike the free New, it does not
        // make another store.
        gotmpl::Template t = store_->New(name);
        if (!t.Parse("own {{ .Title }}").ok()) failed = true;
        if (run(*store_, name, page("a")) != "own a") failed = true;
        if (run(*store_, "_default/single.html", page("b")) != "<p>b</p>") failed = true;
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_FALSE(failed);
  // The built-in twenty, the shared single.html and 4 workers times 50 pages: 221 in all.
  EXPECT_EQ(store_->Templates().size(), 20u + 1 + 200);
}

}  // namespace
}  // namespace vorn::tpl
