/*
 * Exercises a site build from content files through to published files, rendered text and error
 * messages. Most cases on the SiteTest fixture change settings with testing::set, run Process or
 * Build on a local Site, then inspect its Pages, its Files, the publish directory or the returned
 * error. The fixture content holds broken files, so Process fails there, and the tests go on with
 * the pages it still leaves in the Site. Settings, the log handle and environment variables
 * outlive a single test, so they have to be put back before the next one runs.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "confreg/confreg.h"
#include "cssmin/cssmin.h"
#include "notelog/notelog.h"
#include "testkit/testkit.h"
#include "tpl/tpl.h"
#include "vornlib/pools.h"
#include "vornlib/records.h"
#include "vornlib/site.h"
#include "vornlib/test_site.h"

namespace vorn::vornlib {
namespace {

namespace fs = std::filesystem;

// VORN_SOURCE_DIR names the source root. When it is unset the path is relative to the current
// directory, so the test program must then be started from that root.
std::string fixtureDir() {
  const char* src = std::getenv("VORN_SOURCE_DIR");
  return std::string(src ? src : ".") + "/site/vornlib/testdata/site";
}

// Gives each test its own temporary publish directory and an in-memory log, with the checked-in
// site as the working directory.
class SiteTest : public ::testing::Test {
 protected:
  // The defaults go in first, so that the settings below them are the ones that stay. An empty
  // publish_ would turn paths such as publish_ + "/app.js" into paths at the file system root; the
  // fatal assertion in SetUp makes gtest skip the test body in that case.
  void SetUp() override {
    testing::siteDefaults();
    ASSERT_FALSE(publish_.empty());
    testing::set("WorkingDir", fixtureDir().c_str());
    testing::set("PublishDir", publish_.c_str());
    testing::set("Taxonomies", value::Value::anyMap());
    out_ = std::make_shared<notelog::MemoryHandle>();
    notelog::SetOutHandle(out_);
  }
  // Runs even after a failed test, so neither the memory handle nor changed settings such as
  // ContentDir reach the next one.
  void TearDown() override {
    notelog::SetOutHandle(nullptr);
    testing::siteDefaults();
  }
  // Compares the whole path, because the fixture has two files named index.md. Gives null when
  // nothing matches, so callers assert on the result before using it.
  PagePtr find(Site& s, const std::string& path) {
    for (const auto& p : s.Pages) {
      if (p->FullFilePath() == path) return p;
    }
    return nullptr;
  }
  testkit::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it: members are constructed in the order
  // of declaration.
  const std::string publish_ = tmp_.path();
  std::shared_ptr<notelog::MemoryHandle> out_;
};

// The site's Taxonomies and Sections values: made on the first read while rendering and shared by
// later reads; made afresh on every read outside rendering, so no stale copy outlives a build.
TEST(RenderValue, MadeOnceWhileRenderingAndAfreshOutside) {
  // The counter shows when make is called: two reads outside rendering give 1 and 2, two reads
  // while rendering both give 3, and the read after stopping gives 4.
  SiteInfo::RenderValue v;
  int made = 0;
  auto make = [&made] { return value::Value::integer(++made); };
  EXPECT_EQ(v.get(make).intValue(), 1);
  EXPECT_EQ(v.get(make).intValue(), 2);
  v.startRendering();
  EXPECT_EQ(v.get(make).intValue(), 3);
  EXPECT_EQ(v.get(make).intValue(), 3);
  v.stopRendering();
  EXPECT_EQ(v.get(make).intValue(), 4);
  v.startRendering();  // a new build does not see the last one's value
  EXPECT_EQ(v.get(make).intValue(), 5);
  v.stopRendering();
}

TEST_F(SiteTest, ProcessReadsAndConvertsTheFixture) {
  Site s;
  auto st = s.Process();
  ASSERT_FALSE(st.ok());
  // Errors of bad files, compared as a set of lines.
  const std::string heading = "Errors reading pages: ";
  ASSERT_EQ(st.error().message().rfind(heading, 0), 0u) << st.error().message();
  // A set drops the order of the lines, and repeated lines too; the order is covered by
  // FailuresComeInTheOrderOfTheFiles.
  std::set<std::string> lines;
  std::stringstream msg(st.error().message().substr(heading.size()));
  for (std::string line; std::getline(msg, line);) lines.insert(line);
  // The full text for bad.md is not pinned. The line is found by its ending, checked for its
  // "Error:" prefix, and then put into the expected set as it came. If it is missing, badLine
  // stays empty and the prefix check fails.
  std::string badLine;
  for (const auto& l : lines) {
    if (l.ends_with(" for bad.md")) badLine = l;
  }
  EXPECT_EQ(badLine.rfind("Error:", 0), 0u) << st.error().message();
  EXPECT_EQ(lines,
            (std::set<std::string>{
                badLine,
                "Error:both draft and published parameters were found in page's frontmatter "
                "for conflict.md",
                "Error:Only relative URLs are supported, https://elsewhere.example/ provided "
                "for abs.md"}));

  // Built pages in default order (weight 1 last; newer first).
  std::vector<std::string> order;
  for (const auto& p : s.Pages) order.push_back(p->FullFilePath());
  EXPECT_EQ(order, (std::vector<std::string>{"post/second.md", "about.html", "blog/index.md",
                                             "post/index.md", "odd.md", "post/first.md"}));
  EXPECT_EQ(s.draftCount, 1);
  EXPECT_EQ(s.futureCount, 0);

  auto first = find(s, "post/first.md");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Title, "First");
  EXPECT_EQ(first->Summary, "<p>Short intro.</p>\n");
  EXPECT_TRUE(first->Truncated);
  EXPECT_NE(first->Content.find("<h2 id=\"heading:"), std::string::npos);
  EXPECT_EQ(first->Content.find("<!--more-->"), std::string::npos);
  EXPECT_NE(first->extras().TableOfContents.find("TableOfContents"), std::string::npos);
  // The two forms differ: the target path names a file ending in .html, while the permalink ends
  // in a slash.
  EXPECT_EQ(first->TargetPath(), "post/first.html");
  EXPECT_EQ(first->Permalink().value(), "http://example.com/post/first/");
  EXPECT_EQ(first->Site, &s.Info);

  auto second = find(s, "post/second.md");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->WordCount, 100);
  // An exact hundred moves up to the next one, so 100 words give 200; odd.md below, with its empty
  // content, gives 100 and not 0.
  EXPECT_EQ(second->FuzzyWordCount, 200);
  EXPECT_EQ(second->ReadingTime, 1);
  EXPECT_TRUE(second->Truncated);
  EXPECT_TRUE(second->Summary.ends_with("end?"));
  EXPECT_EQ(second->PlainWords().size(), 100u);

  auto about = find(s, "about.html");
  ASSERT_TRUE(about);
  EXPECT_EQ(about->Content, "<p>About <!--more--> us</p>\n");  // HTML is not rendered
  // The piece before the divider, rendered: an unclosed "<p>" is inline HTML of a paragraph.
  EXPECT_EQ(about->Summary, "<p><p>About</p>\n");

  auto odd = find(s, "odd.md");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->Content, "");  // a markup no page handler claims
  EXPECT_EQ(odd->FuzzyWordCount, 100);

  // Neighbours follow the default order, by identity for same-named files
  // (a failed Process links nothing, so link here).
  EXPECT_EQ(s.Pages[1]->Position.Prev, nullptr);
  // The check before this call uses index 1 because the page at index 0 has no Prev even after
  // linking, so its null would prove nothing.
  s.setupPrevNext();
  auto postIndex = find(s, "post/index.md");
  auto blogIndex = find(s, "blog/index.md");
  // Prev is the page one place earlier in the order: post/index.md at index 3 points to
  // blog/index.md at index 2, which points to about.html at index 1.
  EXPECT_EQ(postIndex->Position.Prev, blogIndex.get());
  EXPECT_EQ(blogIndex->Position.Prev, about.get());
  EXPECT_EQ(s.Pages[0]->Position.Prev, nullptr);
  EXPECT_EQ(s.Pages[5]->Position.Next, nullptr);

  // Plain files: copied (CSS minified), upper-case MD copied unchanged.
  std::vector<std::string> files;
  for (const auto& f : s.Files) files.push_back(f->Path());
  // Sorted so that the check does not depend on the order in which files were collected.
  // Upper-case letters compare below lower-case ones, which puts UPPER.MD first.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"UPPER.MD", "app.js", "style.css"}));
  EXPECT_EQ(testkit::readText(publish_ + "/app.js"), "var x = 1;\n");
  EXPECT_EQ(testkit::readText(publish_ + "/UPPER.MD"), "upper\n");
  std::string css = testkit::readText(fixtureDir() + "/content/style.css");
  EXPECT_EQ(testkit::readText(publish_ + "/style.css"), cssmin::Minify(css));
  // Without this, a stylesheet that minifying leaves unchanged would let a plain copy pass the
  // check above.
  EXPECT_NE(cssmin::Minify(css), css);
  EXPECT_FALSE(fs::exists(publish_ + "/.hidden.md"));
}

TEST_F(SiteTest, TemplatesSeePagesAndSite) {
  // The result of Process is dropped because the fixture's broken files make it an error; the
  // pages and the template set are still there to use.
  Site s;
  (void)s.Process();
  auto first = find(s, "post/first.md");
  ASSERT_TRUE(first);
  ASSERT_TRUE(
      s.Tmpl
          ->AddTemplate(
              "t.html",
              "{{ .Title }}|{{ .Section }}|{{ .Site.BaseURL }}|{{ len .Site.Pages }}|"
              "{{ (index .Site.Pages.ByDate 0).Title }}|{{ .Scratch.Set \"k\" 1 }}"
              "{{ .Scratch.Get \"k\" }}|{{ .Vorn.Version }}|{{ .LogicalName }}|{{ .Summary }}"
              "{{ with .Prev }}prev{{ end }}{{ .Site.Pages.Len }}")
          .ok());
  std::string out;
  gotmpl::Writer w(out);
  auto st = s.Tmpl->ExecuteTemplate(w, "t.html", pageValue(first));
  ASSERT_TRUE(st.ok()) << st.error().message() << " / " << out;
  // Scratch.Set prints nothing, so the lone 1 comes from Scratch.Get. No "prev" appears since the
  // failed Process left the pages unlinked, and the last 6 follows the newline that ends the
  // summary.
  EXPECT_EQ(out, "First|post|http://example.com/|6|About|1|0.15|first.md|<p>Short intro.</p>\n6");
  EXPECT_EQ(first->Render({}).str(), "<html>First</html>\n");
}

TEST_F(SiteTest, EmptyContentAndStats) {
  fs::path empty = fs::path(publish_) / "empty-content";
  fs::create_directories(empty);
  testing::set("ContentDir", empty.c_str());
  value::MapEntries tax;
  // Maps the singular to the plural; the plural is the word that shows up in the last line of the
  // statistics, "0 tags created".
  tax.emplace(value::Value::string("tag"), value::Value::string("tags"));
  testing::set("Taxonomies", value::Value::anyMap(std::move(tax)));
  Site s;
  ASSERT_TRUE(s.Build().ok());
  EXPECT_TRUE(s.Pages.isEmpty());
  EXPECT_TRUE(s.Info.LastChange.IsZero());
  // Drops whatever the build logged, so the comparison sees the output of Stats alone.
  out_->clear();
  s.Stats();
  EXPECT_EQ(out_->text(),
            "0 draft content\n0 future content\n0 pages created\n0 paginator pages created\n"
            "0 tags created\n");
}

// The counts are set by hand and nothing is built. One Site serves all cases, so the build
// settings must be read at each call. The cases cover the wording: "them" for 3 drafts but "it"
// for 1, no hint when the kind is built, and the short "0 future content" for a zero count.
TEST_F(SiteTest, DraftAndFutureLines) {
  Site s;
  struct Case {
    int drafts, future;
    bool buildDrafts, buildFuture;
    const char* draftLine;
    const char* futureLine;
  } cases[] = {
      {3, 2, false, true, "0 of 3 drafts rendered (left out; --buildDrafts (-D) builds them)",
       "2 of 2 future rendered"},
      {3, 1, true, false, "3 of 3 drafts rendered",
       "0 of 1 future rendered (left out; --buildFuture (-F) builds it)"},
      {1, 0, false, false, "0 of 1 draft rendered (left out; --buildDrafts (-D) builds it)",
       "0 future content"},
  };
  for (const auto& c : cases) {
    s.draftCount = c.drafts;
    s.futureCount = c.future;
    testing::set("BuildDrafts", c.buildDrafts);
    testing::set("BuildFuture", c.buildFuture);
    EXPECT_EQ(s.draftStats(), c.draftLine);
    EXPECT_EQ(s.futureStats(), c.futureLine);
  }
}

TEST_F(SiteTest, ContentDirThatIsAFile) {
  testing::set("ContentDir", "layouts/_default/single.html");
  Site s;
  auto st = s.Build();
  ASSERT_FALSE(st.ok());
  // Only the start of the message is compared, as a path that depends on the machine follows it.
  EXPECT_EQ(st.error().message().rfind("No source directory found, expecting to find it at ", 0),
            0u);
}

// A plain file whose copy fails makes the build fail instead of losing it.
TEST_F(SiteTest, FailedCopyIsAConversionError) {
  // A regular file stands where the directory should be, so nothing can be created below it.
  // Unlike a change of permissions, this also holds when the tests run as root.
  std::string blocker = publish_ + "/not-a-dir";
  std::ofstream(blocker) << "x";
  testing::set("PublishDir", blocker.c_str());
  Site s;
  auto st = s.Process();
  ASSERT_FALSE(st.ok());
  const std::string& msg = st.error().message();
  // The leading newline shows that this section comes after the reading errors. Searching from
  // conv makes sure that the copy failures are listed here and not among those.
  size_t conv = msg.find("\nErrors rendering pages: ");
  ASSERT_NE(conv, std::string::npos) << msg;
  EXPECT_NE(msg.find("Failed to copy app.js to the publish directory", conv), std::string::npos);
  EXPECT_NE(msg.find("Failed to copy style.css", conv), std::string::npos);
}

// A content file the walk cannot read fails the build, naming the file,
// while the other pages are still read.
TEST_F(SiteTest, UnreadableContentFailsTheBuild) {
  fs::path content = fs::path(publish_) / "content";
  fs::create_directories(content);
  std::ofstream(content / "good.md") << "+++\ntitle = \"Good\"\n+++\nbody\n";
  // A named pipe is unreadable as content for any user. Opening one for reading normally blocks
  // until a writer appears, so the build has to look at the file type first or this test would
  // hang.
  ASSERT_EQ(::mkfifo((content / "pipe.md").c_str(), 0600), 0);
  testing::set("ContentDir", content.c_str());
  testing::set("PublishDir", (fs::path(publish_) / "public").c_str());
  Site s;
  auto st = s.Build();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "Errors reading pages: Cannot read '" +
                                      (content / "pipe.md").string() + "': not a regular file");
  ASSERT_EQ(s.Pages.size(), 1u);
  EXPECT_EQ(s.Pages[0]->Title, "Good");
}

// Failures of reading and of converting are listed in the order of the files, however the
// workers (here many more than the files) happen to finish.
TEST_F(SiteTest, FailuresComeInTheOrderOfTheFiles) {
  fs::path content = fs::path(publish_) / "content";
  std::vector<std::string> broken, failedCopies;
  for (int i = 0; i < 24; ++i) {
    // Spreads the files over three directories so that creation order and path order differ. Even
    // numbers are broken and odd ones good, 12 of each: i = 2 gives d2/p12.md and i = 4 gives
    // d1/p14.md, which sorts earlier. Starting at 10 keeps every number at two digits, so text
    // order matches numeric order.
    const std::string dir = "d" + std::to_string(i % 3) + "/";
    fs::create_directories(content / dir);
    const std::string name = dir + "p" + std::to_string(10 + i) + ".md";
    if (i % 2 == 0) {
      std::ofstream(content / name) << "+++\ntitle = \"unclosed\n+++\nbody\n";
      broken.push_back(name);
    } else {
      std::ofstream(content / name) << "+++\ntitle = \"Good\"\n+++\nbody\n";
    }
  }
  testing::set("ContentDir", content.c_str());
  ::setenv(kWorkerFactorEnv, "16", 1);
  Site s;
  // The worker factor is unset right after this call, ahead of the first ASSERT, which would
  // otherwise leave the test early with the variable still set.
  auto st = s.Process();
  ::unsetenv(kWorkerFactorEnv);
  ASSERT_FALSE(st.ok());
  std::vector<std::string> named;
  std::stringstream msg(st.error().message());
  for (std::string line; std::getline(msg, line);) {
    // Takes the name after the last " for ", whose length is the 5 added below; lines without it
    // are skipped.
    if (auto at = line.rfind(" for "); at != std::string::npos)
      named.push_back(line.substr(at + 5));
  }
  std::sort(broken.begin(), broken.end());  // the walk's order
  // Stripping the directories has to wait until after the sort. The expected names then start p10,
  // p16, p22, p28 from d0, followed by p14 from d1; sorting bare names would put p12 second.
  for (auto& b : broken) b = fs::path(b).filename().string();  // the errors name the file
  EXPECT_EQ(named, broken) << st.error().message();
  EXPECT_EQ(s.Pages.size(), 12u);
}

// Layouts reach only reading operations.
TEST(TemplateInterface, NoWritersAreRegistered) {
  ensureStarted();
  const value::Type* page = value::recordType<Page>();
  for (const char* name : {"ReadFrom", "parse", "update", "Convert", "ProcessShortcodes",
                           "SetSourceContent", "SaveSource", "SetDir", "String", "Bytes"}) {
    EXPECT_EQ(page->findMethod(name, true), nullptr) << name;
  }
  for (const char* name : {"Permalink", "TargetPath", "Plain", "Render", "Scratch", "GetParam"}) {
    EXPECT_NE(page->findMethod(name, true), nullptr) << name;
  }
  Node n;
  auto set = value::recordType<Scratch>()->findMethod("Set", true);
  ASSERT_NE(set, nullptr);
  value::Value args[] = {value::Value::string("k"), value::Value::integer(1)};
  // The inner empty shared_ptr makes this a pointer without ownership: the Scratch belongs to n,
  // is not deleted through the reference, and n must outlive it. Reading the key back from n shows
  // that the call changed that very object.
  auto r = set->call(
      value::refOf<Scratch>(std::shared_ptr<Scratch>(std::shared_ptr<Scratch>(), &n.GetScratch())),
      args);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().str(), "");
  EXPECT_EQ(n.GetScratch().Get("k").intValue(), 1);
}

// A null value means the variable is unset, as distinct from empty. Text that is not wholly a
// number, such as "2x", and numbers below 1 fall back to 1, while 100000 is cut to
// kMaxWorkerFactor.
TEST(WorkerFactor, FromTheEnvironment) {
  struct Case {
    const char* value;
    int32_t want;
  } cases[] = {{nullptr, 1}, {"", 1},   {"x", 1},  {"3", 3},
               {"0", 1},     {"-2", 1}, {"2x", 1}, {"100000", kMaxWorkerFactor}};
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv(kWorkerFactorEnv, c.value, 1);
    } else {
      ::unsetenv(kWorkerFactorEnv);
    }
    EXPECT_EQ(getWorkerFactor(), c.want) << (c.value ? c.value : "unset");
  }
  ::unsetenv(kWorkerFactorEnv);
}

}  // namespace
}  // namespace vorn::vornlib
