/*
 * Checks where a page is written, which links it gets and which layouts it tries. The fixture's
 * page helper ties each page it makes to one shared SiteInfo, so a test steers the outcome through
 * front matter, the patterns in that SiteInfo and the global settings. Outside frozen settings a
 * change shows on the next call; one test freezes them to check the kept link texts, with several
 * threads reading while the settings change. The others cover failing patterns, paths that climb
 * out of the publish directory and the order of layout candidates.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "confreg/confreg.h"
#include "vornlib/records.h"
#include "vornlib/site.h"
#include "vornlib/test_site.h"

namespace vorn::vornlib {
namespace {

using testing::readPage;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::siteDefaults(); }
  // The settings are global to the process, so they are put back after a test as well, or a
  // changed UglyURLs would reach whatever test runs next.
  void TearDown() override { testing::siteDefaults(); }
  // A page with the site information it is read under.
  PagePtr page(const std::string& path, const std::string& fm) {
    auto p = readPage(path, "+++\n" + fm + "\n+++\nbody\n");
    // The base URL is set again on each call, so a test that wants another one has to change info_
    // after making its page.
    info_.BaseURL = "http://example.com/";
    // The page points at the fixture's info_, so later changes to its patterns or base URL reach
    // pages that already exist.
    p->Site = &info_;
    return p;
  }
  SiteInfo info_;
};

// Each row gives the output file beside the link, since the two differ on purpose: the url "/b" is
// written to "/b" but linked as "/b/", or as "/b.html" with ugly URLs.
TEST_F(PathsTest, TargetPathAndPermalinks) {
  struct Case {
    const char* rule;
    const char* path;
    const char* fm;
    const char* pattern;  // for section "post"
    bool ugly;
    const char* target;
    const char* permalink;
  } cases[] = {
      {"file name keeps its case", "post/My File.md", "", "", false, "post/My File.html",
       "http://example.com/post/My%20File/"},
      {"url wins", "post/a.md", "url = \"/about/\"", "/:year/", false, "/about/index.html",
       "http://example.com/about/"},
      {"short url taken as given", "p.md", "url = \"/b\"", "", false, "/b",
       "http://example.com/b/"},
      {"short url, ugly", "p.md", "url = \"/b\"", "", true, "/b", "http://example.com/b.html"},
      {"url without extension", "post/a.md", "url = \"/x/y\"", "", false, "/x/y",
       "http://example.com/x/y/"},
      {"url naming a file", "a.md", "url = \"/about.html\"", "", false, "/about.html",
       "http://example.com/about.html"},
      {"url naming a file, ugly", "a.md", "url = \"/about.html\"", "", true, "/about.html",
       "http://example.com/about.html"},
      {"url keeps its case and blanks", "a.md", "url = \"/About Me/\"", "", false,
       "/About Me/index.html", "http://example.com/About%20Me/"},
      {"slug trimmed", "post/a.md", "slug = \" my-slug \"", "", false, "post/my-slug.html",
       "http://example.com/post/my-slug/"},
      {"slug trimmed at the top", "a.md", "slug = \" c \"", "", false, "c.html",
       "http://example.com/c/"},
      {"pattern", "post/a.md", "date = 2015-03-07T00:00:00Z\nslug = \"-hello-\"",
       "/:year/:month/:day/:slug/", false, "/2015/03/07/hello/index.html",
       "http://example.com/2015/03/07/hello/"},
      {"ugly", "post/a.md", "", "", true, "post/a.html", "http://example.com/post/a.html"},
      {"top level", "a.md", "", "", false, "a.html", "http://example.com/a/"},
      {"directory lower-cased", "Post/Sub/b.md", "", "", false, "post/sub/b.html",
       "http://example.com/post/sub/b/"},
  };
  for (const auto& c : cases) {
    testing::set("UglyURLs", c.ugly);
    // emplace leaves an existing key alone, so without the clear a row would keep the pattern of
    // an earlier one.
    info_.Permalinks.clear();
    if (*c.pattern) info_.Permalinks.emplace("post", PathPattern(c.pattern));
    auto p = page(c.path, c.fm);
    EXPECT_EQ(p->TargetPath(), c.target) << c.rule;
    auto link = p->Permalink();
    ASSERT_TRUE(link.ok()) << c.rule << ": " << link.error().message();
    EXPECT_EQ(link.value(), c.permalink) << c.rule;
    EXPECT_TRUE(p->targetPathError().ok()) << c.rule;
    // Only the two rows whose url is "/about.html" are to name a file. Targets such as
    // "post/a.html" come from the source name and count as false.
    EXPECT_EQ(p->TargetNamesFile(), std::string(c.target).ends_with("about.html")) << c.rule;
  }
}

TEST_F(PathsTest, RelativePermalinkAndCanonify) {
  info_.BaseURL = "http://example.com/sub/";
  testing::set("BaseURL", "http://example.com/sub/");
  // Read directly instead of through page(), which would put the base URL back to the host root
  // and lose "/sub/".
  auto p = readPage("a/b.md", "+++\ntitle = \"t\"\n+++\nx");
  info_.BaseURL = "http://example.com/sub/";
  p->Site = &info_;
  EXPECT_EQ(p->RelPermalink().value(), "/sub/a/b/");
  // The settings are not frozen here, so the same page object answers by the new setting on the
  // next call.
  testing::set("CanonifyURLs", true);
  EXPECT_EQ(p->RelPermalink().value(), "/a/b/");
}

// A layout's .Permalink during a build reads the text the page keeps for the settings of the
// moment: a change of settings gives the new text, and what was read before stays as it was read,
// even after the page is gone.
TEST_F(PathsTest, KeptPermalinksFollowTheSettings) {
  // Goes through the value's method, as a layout does, and turns failures into text, so that links
  // and errors can be compared in the same way and from the reader threads.
  auto permalink = [](const value::Value& page) -> std::string {
    const value::Method* m = page.method("Permalink");
    if (m == nullptr) return "no method";
    auto r = page.callMethod(*m, {});
    if (!r.ok()) return "error: " + r.error().message();
    EXPECT_EQ(r.value().type(), value::stringType());
    return std::string(r.value().str());
  };
  auto p = page("post/a.md", "");
  value::Value v = pageValue(p);
  // Outside a build nothing is kept: a change to the page's site shows at once.
  EXPECT_EQ(permalink(v), "http://example.com/post/a/");
  info_.BaseURL = "http://example.org/";
  EXPECT_EQ(permalink(v), "http://example.org/post/a/");
  info_.BaseURL = "http://example.com/";
  std::vector<value::Value> read;
  {
    // While this object lives the page keeps its link texts by settings generation. A call to
    // testing::set inside the scope must lead to a new generation, or the old text would be given
    // again.
    confreg::ReadsFrozen frozen;
    const value::Method* m = v.method("Permalink");
    ASSERT_NE(m, nullptr);
    // The values are collected here to be read again at the end, when the page's newer record has
    // replaced theirs and p is gone.
    read.push_back(v.callMethod(*m, {}).value());
    EXPECT_EQ(read.back().str(), "http://example.com/post/a/");
    EXPECT_EQ(p->Permalink().value(), "http://example.com/post/a/");
    EXPECT_EQ(p->RelPermalink().value(), "/post/a/");
    testing::set("UglyURLs", true);
    read.push_back(v.callMethod(*m, {}).value());
    EXPECT_EQ(read.back().str(), "http://example.com/post/a.html");
    EXPECT_EQ(p->Permalink().value(), "http://example.com/post/a.html");
    EXPECT_EQ(p->RelPermalink().value(), "/post/a.html");
    // Many readers while the settings change: each gets the text of one setting or the other.
    std::atomic<bool> stop{false};
    // Four threads may count a wrong text at the same time, hence the atomic. Each reads at least
    // one link only if it starts before stop is set.
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
      readers.emplace_back([&] {
        while (!stop.load()) {
          const std::string got = permalink(v);
          if (got != "http://example.com/post/a/" && got != "http://example.com/post/a.html") {
            ++wrong;
          }
        }
      });
    }
    // Even steps turn ugly URLs on and odd ones off, so the last step, 19, leaves them off.
    for (int i = 0; i < 20; ++i) testing::set("UglyURLs", i % 2 == 0);
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // An error is given as Permalink gives it.
    info_.Permalinks.emplace("post", PathPattern("/:foo/"));
    // UglyURLs is off already; the call is needed to retire the kept link, which does not notice
    // that a pattern was added to info_.
    testing::set("UglyURLs", false);
    EXPECT_EQ(permalink(v), "error: " + p->Permalink().error().message());
  }
  std::weak_ptr<Page> alive = p;
  p.reset();
  // With p and v let go, the two values in read are what still holds the page.
  v = value::Value();
  EXPECT_FALSE(alive.expired());  // the texts read keep it
  // This text belongs to the first record, which was superseded several times since, so it is
  // still readable only because older records are kept.
  EXPECT_EQ(read[0].str(), "http://example.com/post/a/");
  EXPECT_EQ(read[1].str(), "http://example.com/post/a.html");
}

TEST_F(PathsTest, PatternErrorsFallBack) {
  info_.Permalinks.emplace("post", PathPattern("/:foo/"));
  auto p = page("post/a.md", "");
  auto link = p->Permalink();
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().message(),
            "error expanding \"/:foo/\" section \"<all>\": permalink ill-formed");
  // The same broken pattern that fails the permalink leaves the output path to the file name.
  EXPECT_EQ(p->TargetPath(), "post/a.html");
  // The key "post" has to go first, since emplace would not replace its pattern.
  info_.Permalinks.clear();
  info_.Permalinks.emplace("post", PathPattern("/:Year/"));
  // Attribute names are case-sensitive: ":year" works in the table above, ":Year" is not
  // recognised.
  EXPECT_EQ(p->Permalink().error().message(),
            "error expanding \"/:Year/\" section \"1\": permalink attribute not recognised");
}

// Output paths from front matter that climb out of the publish directory
// are refused, naming the page.
TEST_F(PathsTest, ClimbingOutputPathsAreRefused) {
  struct Case {
    const char* rule;
    const char* fm;
    const char* pattern;
  } cases[] = {
      {"url", "url = \"/../../etc/passwd\"", ""},
      {"slug", "slug = \"../../../x\"", ""},
      {"pattern", "slug = \"x\"", "/../../:slug/"},
      {"escaped pattern", "title = \"t\"", "/%2e%2e/%2e%2e/:title/"},
  };
  for (const auto& c : cases) {
    info_.Permalinks.clear();
    if (*c.pattern) info_.Permalinks.emplace("post", PathPattern(c.pattern));
    auto p = page("post/a.md", c.fm);
    auto st = p->targetPathError();
    ASSERT_FALSE(st.ok()) << c.rule << " gave " << p->TargetPath();
    // The error has to name the source file, so that whoever wrote the front matter can find it.
    EXPECT_NE(st.error().message().find("post/a.md"), std::string::npos) << c.rule;
  }
}

TEST_F(PathsTest, LayoutCandidates) {
  // The type is lower-cased, and the site's candidates all come before the theme's.
  EXPECT_EQ(layouts("Blog/Tech", "summary"),
            (std::vector<std::string>{"blog/tech/summary.html", "blog/summary.html",
                                      "_default/summary.html", "theme/blog/tech/summary.html",
                                      "theme/blog/summary.html", "theme/_default/summary.html"}));
  auto plain = page("x.md", "");
  EXPECT_EQ(plain->Type(), "page");
  EXPECT_EQ(plain->layouts(),
            (std::vector<std::string>{"page/single.html", "_default/single.html",
                                      "theme/page/single.html", "theme/_default/single.html"}));
  auto wide = page("post/a.md", "layout = \"wide\"");
  // The layout from the front matter wins over the name asked for; the next line shows that the
  // name counts without it.
  EXPECT_EQ(wide->layouts({"summary"})[0], "post/wide.html");
  EXPECT_EQ(page("post/a.md", "")->layouts({"summary"})[0], "post/summary.html");
  EXPECT_EQ(page("post/a.md", "")->Extension(), "html");
}

}  // namespace
}  // namespace vorn::vornlib
