// Builds a fixture site end to end and compares the whole output tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "confreg/confreg.h"
#include "testkit/testkit.h"
#include "vfs/memmapfs.h"
#include "vfs/vfs.h"
#include "vornfs/vornfs.h"
#include "vornlib/site.h"
#include "vornlib/test_site.h"
#include "vornlib/test_util.h"

namespace vorn::vornlib {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using value::Value;
namespace fs = std::filesystem;

// The settings start-up gives a build, with the site's root at dir.
void defaults(const std::string& dir) {
  testing::buildDefaults(dir, "Fixture");
  testing::set("DefaultLayout", "post");
}

// Writes the smallest site that still reaches each kind of output: a page at the root, a section
// with two posts, tags and categories, an alias, a draft, a plain file and one layout per kind of
// page. The dates all differ, so the order the lists are compared in is fixed: Second, First,
// About, newest first. Changing a title, date or tag here changes the expected texts of many tests
// below.
void fixture(const testkit::TempDir& d) {
  d.write("config.toml", "title = \"Fixture\"\n");
  d.write("content/about.md", "+++\ntitle = \"About\"\ndate = \"2015-01-01\"\n+++\nAbout me.\n");
  // The tag "Go" here and "go" in second.md must meet in one term, tags/go with two pages, while
  // "Static Sites" becomes the path static-sites. The alias adds a redirect at
  // old/first/index.html.
  d.write("content/post/first.md",
          "+++\ntitle = \"First\"\ndate = \"2015-02-01\"\ntags = [\"Go\", \"Static Sites\"]\n"
          "categories = [\"Dev\"]\naliases = [\"/old/first/\"]\n+++\nFirst post.\n");
  d.write("content/post/second.md",
          "+++\ntitle = \"Second\"\ndate = \"2015-03-01\"\ntags = [\"go\"]\n+++\nSecond.\n");
  // A draft with the newest date and a tag of its own. If drafts slipped into a build, the file
  // trees would gain post/draft and tags/hidden, and the lists would start with Draft.
  d.write(
      "content/post/draft.md",
      "+++\ntitle = \"Draft\"\ndate = \"2015-04-01\"\ndraft = true\ntags = [\"hidden\"]\n+++\nx\n");
  // A file in the content directory that is no page: it must come out at the same relative path,
  // post/style.css, in both URL styles.
  d.write("content/post/style.css", "body {  color : red ; }\n");
  d.write("layouts/index.html", "home {{ .Title }}|{{ .RSSLink }}");
  // The list layout prints the page's own URL, its feed link and the page titles in order, so one
  // string comparison covers linking, membership and sorting.
  d.write("layouts/_default/list.html",
          "list {{ .Title }}|{{ .URL }}|{{ .RSSLink }}|"
          "{{ range .Data.Pages }}{{ .Title }},{{ end }}");
  d.write("layouts/_default/single.html", "single {{ .Title }}|{{ .Permalink }}");
  d.write(
      "layouts/_default/taxonomy.html",
      "term {{ .Title }}|{{ .URL }}|{{ .RSSLink }}|{{ range .Data.Pages }}{{ .Title }},{{ end }}");
  // Prints each term with its page count; for tags that is "go:2,static-sites:1,", which shows
  // that the two spellings of Go were merged before counting.
  d.write("layouts/_default/terms.html",
          "terms {{ .Title }}|{{ .URL }}|{{ range .Data.Terms.Alphabetical }}{{ .Name }}:{{ .Count "
          "}},{{ end }}");
  d.write("layouts/404.html", "not found {{ .Title }}|{{ .Permalink }}");
}

// Sources are real files in a temporary directory, while output goes to a file system in memory.
// googletest makes a new fixture object for each test, so layouts and content that one test
// rewrites or removes are whole again in the next.
class SiteBuild : public ::testing::Test {
 protected:
  // The defaults come first because they tie the site's root to this test's directory, and the
  // destination must be in place before a test builds.
  void SetUp() override {
    defaults(dir_.path());
    dest_ = std::make_shared<vfs::MemMapFs>();
    vornfs::SetDestinationFS(dest_);
    fixture(dir_);
  }
  // Settings and destination are process-wide and outlive the fixture object, so what is set here
  // would otherwise carry over into the next test. A test that changes a setting not listed here,
  // such as RSSUri or Sitemap, puts it back itself.
  void TearDown() override {
    vornfs::SetDestinationFS(nullptr);
    confreg::Set("theme", Value::string(""));
    confreg::Set("UglyURLs", Value::boolean(false));
    confreg::Set("DisableRSS", Value::boolean(false));
    confreg::Set("DisableSitemap", Value::boolean(false));
  }

  // Builds with a Site of its own each time, since a Site serves one build; a test may therefore
  // call this repeatedly. The ASSERT leaves just this helper, so after a failed build the test
  // goes on to its own expectations. Tests that expect a failure, or look at the Site afterwards,
  // make their own Site instead.
  void build() {
    Site s;
    auto st = s.Build();
    ASSERT_TRUE(st.ok()) << st.error().message();
  }
  // Every file under the publish directory, relative to it.
  std::set<std::string> tree() {
    // A set gives a sorted listing that does not depend on the order of the walk, so it can be
    // compared as a whole and a surplus file fails as surely as a lacking one.
    std::set<std::string> out;
    const std::string root = dir_.path() + "/public";
    (void)vfs::Walk(
        *dest_, root,
        [&](const std::string& path, const vfs::FileInfo* info, const base::Status& st) {
          // Directories and entries that could not be read are passed over, and the OK status lets
          // the walk go on. The extra 1 drops the slash after the root: "<root>/post/index.html"
          // becomes "post/index.html".
          if (st.ok() && info && !info->IsDir()) out.insert(path.substr(root.size() + 1));
          return base::Status();
        });
    return out;
  }
  // A file that cannot be read gives a marker text instead of an error, so a failed comparison
  // names the file. The marker also keeps an absent file apart from an empty one, which the tests
  // of pages without a layout rely on by expecting "".
  std::string read(const std::string& rel) {
    auto r = vfs::ReadFile(*dest_, dir_.path() + "/public/" + rel);
    return r.ok() ? r.value() : "<missing " + rel + ">";
  }

  testkit::TempDir dir_;
  // Shared with the process-wide setting, so the output can still be read after the Site that
  // wrote it is gone. Tests that build in a loop replace it, and must then pass the new one to
  // SetDestinationFS as well.
  std::shared_ptr<vfs::MemMapFs> dest_;
};

// The reference build with the default settings: the whole file tree, then the exact text of each
// kind of page, the redirect, a feed and the sitemap.
TEST_F(SiteBuild, PrettyURLs) {
  build();
  // Each section and each term has a page and a feed, while the overviews of terms (tags,
  // categories) have a page alone. Nothing of the draft appears.
  const std::set<std::string> want = {
      "404.html",
      "about/index.html",
      "categories/dev/index.html",
      "categories/dev/index.xml",
      "categories/index.html",
      "index.html",
      "index.xml",
      "old/first/index.html",
      "post/first/index.html",
      "post/index.html",
      "post/index.xml",
      "post/second/index.html",
      "post/style.css",
      "sitemap.xml",
      "tags/go/index.html",
      "tags/go/index.xml",
      "tags/index.html",
      "tags/static-sites/index.html",
      "tags/static-sites/index.xml",
  };
  EXPECT_EQ(tree(), want);
  // "Posts" is the title made from section post, and "Go" the title of term go. Lists run newest
  // first, so Second (March) stands before First (February).
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"index.html", "home Fixture|http://example.org/index.xml"},
      {"about/index.html", "single About|http://example.org/about/"},
      {"post/index.html", "list Posts|/post/|http://example.org/post/index.xml|Second,First,"},
      {"tags/go/index.html",
       "term Go|/tags/go/|http://example.org/tags/go/index.xml|Second,First,"},
      {"tags/static-sites/index.html",
       "term Static "
       "Sites|/tags/static-sites/|http://example.org/tags/static-sites/index.xml|First,"},
      {"tags/index.html", "terms Tags|/tags/|go:2,static-sites:1,"},
      {"404.html", "not found 404 Page not found|http://example.org/404.html"},
  };
  for (const auto& [file, text] : pages) EXPECT_EQ(read(file), text) << file;
  // The canonical link and the refresh must both carry the absolute address of the page, not of
  // the alias.
  EXPECT_EQ(
      read("old/first/index.html"),
      "<!DOCTYPE html><html><head><link rel=\"canonical\" href=\"http://example.org/post/first/\"/>"
      "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />"
      "<meta http-equiv=\"refresh\" content=\"0;url=http://example.org/post/first/\" "
      "/></head></html>");
  // The fixture has no feed layout, so this is the text of the built-in one. The build date is
  // that of the newest page in the term, Second, not the time of the build, which keeps the output
  // repeatable. The content is HTML escaped into the description.
  EXPECT_EQ(read("tags/go/index.xml"), R"(<?xml version="1.0" encoding="utf-8" standalone="yes" ?>
<rss version="2.0" xmlns:atom="http://www.w3.org/2005/Atom">
  <channel>
    <title>Go on Fixture</title>
    <link>http://example.org/tags/go/</link>
    <description>Recent content in Go on Fixture</description>
    <generator>Vorn -- vorn.dev</generator>
    <lastBuildDate>Sun, 01 Mar 2015 00:00:00 +0000</lastBuildDate>
    <atom:link href="http://example.org/tags/go/index.xml" rel="self" type="application/rss+xml" />
    <item>
      <title>Second</title>
      <link>http://example.org/post/second/</link>
      <pubDate>Sun, 01 Mar 2015 00:00:00 +0000</pubDate>
      <guid>http://example.org/post/second/</guid>
      <description>&lt;p&gt;Second.&lt;/p&gt;
</description>
    </item>
    <item>
      <title>First</title>
      <link>http://example.org/post/first/</link>
      <pubDate>Sun, 01 Feb 2015 00:00:00 +0000</pubDate>
      <guid>http://example.org/post/first/</guid>
      <description>&lt;p&gt;First post.&lt;/p&gt;
</description>
    </item>
  </channel>
</rss>)");
  // The home page comes first and takes the date of the newest page, 2015-03-01. It prints
  // priority 0, while pages that set no priority print none. Section lists and terms are not
  // listed.
  EXPECT_EQ(read("sitemap.xml"), R"(<?xml version="1.0" encoding="utf-8" standalone="yes" ?>
<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">
  <url>
    <loc>http://example.org/</loc>
    <lastmod>2015-03-01T00:00:00+00:00</lastmod>
    <priority>0</priority>
  </url>
  <url>
    <loc>http://example.org/post/second/</loc>
    <lastmod>2015-03-01T00:00:00+00:00</lastmod>
  </url>
  <url>
    <loc>http://example.org/post/first/</loc>
    <lastmod>2015-02-01T00:00:00+00:00</lastmod>
  </url>
  <url>
    <loc>http://example.org/about/</loc>
    <lastmod>2015-01-01T00:00:00+00:00</lastmod>
  </url>
</urlset>)");
}

// The same site with pages written as name.html instead of name/index.html.
TEST_F(SiteBuild, UglyURLs) {
  confreg::Set("UglyURLs", Value::boolean(true));
  build();
  // Just the pages change their form: feeds stay in the directory of their section or term, so
  // post.html stands beside post/index.xml. The alias ends in "/" and keeps its index.html.
  const std::set<std::string> want = {
      "404.html",
      "about.html",
      "categories/dev.html",
      "categories/dev/index.xml",
      "categories.html",
      "index.html",
      "index.xml",
      "old/first/index.html",
      "post.html",
      "post/first.html",
      "post/index.xml",
      "post/second.html",
      "post/style.css",
      "sitemap.xml",
      "tags.html",
      "tags/go.html",
      "tags/go/index.xml",
      "tags/static-sites.html",
      "tags/static-sites/index.xml",
  };
  EXPECT_EQ(tree(), want);  // the root section never writes ".html"
  // Every URL names the file written, feeds included.
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"index.html", "home Fixture|http://example.org/index.xml"},
      {"about.html", "single About|http://example.org/about.html"},
      {"post.html", "list Posts|/post.html|http://example.org/post/index.xml|Second,First,"},
      {"tags/go.html", "term Go|/tags/go.html|http://example.org/tags/go/index.xml|Second,First,"},
      {"tags.html", "terms Tags|/tags.html|go:2,static-sites:1,"},
      {"404.html", "not found 404 Page not found|http://example.org/404.html"},
  };
  for (const auto& [file, text] : pages) EXPECT_EQ(read(file), text) << file;
  // The redirect itself keeps its place, but its target must follow the URL style, or old links
  // would lead to post/first/, which is not written here.
  EXPECT_THAT(read("old/first/index.html"), HasSubstr("http://example.org/post/first.html"));
  EXPECT_THAT(read("tags/go/index.xml"),
              HasSubstr("<atom:link href=\"http://example.org/tags/go/index.xml\""));
}

// A feed name of its own must reach the file names, the links that pages print and the feed's link
// to itself, even where the page beside it is an ugly URL.
TEST_F(SiteBuild, CustomRSSUriUnderUglyURLs) {
  confreg::Set("UglyURLs", Value::boolean(true));
  confreg::Set("RSSUri", Value::string("feed.xml"));
  build();
  // Put back at once, since TearDown does not reset this setting. The expectations below read the
  // finished output, so they are not affected.
  confreg::Set("RSSUri", Value::string("index.xml"));
  const auto files = tree();
  for (const char* f : {"feed.xml", "post/feed.xml", "tags/go/feed.xml"}) {
    EXPECT_TRUE(files.contains(f)) << f;
  }
  // The page is tags/go.html but its feed lies in tags/go/: the feed link is made from the term's
  // directory, not from the page's file name.
  EXPECT_EQ(read("tags/go.html"),
            "term Go|/tags/go.html|http://example.org/tags/go/feed.xml|Second,First,");
  EXPECT_EQ(read("index.html"), "home Fixture|http://example.org/feed.xml");
  EXPECT_THAT(read("post/feed.xml"),
              HasSubstr("<atom:link href=\"http://example.org/post/feed.xml\""));
}

// With both settings on, no output may end in ".xml". The fixture has no such source file, so any
// hit would be a feed or the sitemap.
TEST_F(SiteBuild, DisableRSSAndSitemap) {
  confreg::Set("DisableRSS", Value::boolean(true));
  confreg::Set("DisableSitemap", Value::boolean(true));
  build();
  for (const auto& f : tree()) {
    EXPECT_FALSE(f.ends_with(".xml")) << f;
  }
}

// Where site and theme both have a layout, the site's is used; the theme's is the fallback. The
// index and single layouts exist in both places, the terms layout in the theme alone.
TEST_F(SiteBuild, ThemeLayoutOverriddenBySite) {
  confreg::Set("theme", Value::string("t"));
  dir_.write("themes/t/layouts/_default/single.html", "theme single");
  dir_.write("themes/t/layouts/index.html", "theme home");
  dir_.write("themes/t/layouts/_default/terms.html", "theme terms");
  dir_.write("themes/t/static/x.css", "");
  // Removes the site's copy, which would otherwise win and leave the fallback to the theme
  // untested.
  fs::remove(dir_.file("layouts/_default/terms.html"));
  build();
  EXPECT_EQ(read("index.html"), "home Fixture|http://example.org/index.xml");
  EXPECT_EQ(read("post/first/index.html"), "single First|http://example.org/post/first/");
  EXPECT_EQ(read("tags/index.html"), "theme terms");
}

// A sitemap layout of the site or its theme is run in place of the build's own, wherever it
// lies; the build's own writes the site's sitemap defaults where a page has none.
TEST_F(SiteBuild, SitemapLayoutOfTheSiteOrThemeIsRun) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n";
  // Prints the count, then link, frequency and priority of each entry, to show that a custom
  // layout gets the same pages and the same merged defaults as the built-in one.
  const std::string custom =
      "custom {{ len .Data.Pages }}{{ range .Data.Pages }}|{{ .Permalink }} "
      "{{ .Sitemap.ChangeFreq }} {{ .Sitemap.Priority }}{{ end }}";
  struct Case {
    const char* file;
    const char* theme;
  };
  const std::vector<Case> cases = {
      {"layouts/sitemap.xml", ""},
      {"layouts/_default/sitemap.xml", ""},
      {"themes/t/layouts/sitemap.xml", "t"},
      {"themes/t/layouts/_default/sitemap.xml", "t"},
  };
  // The site's defaults, for pages that set nothing themselves. The home page has its own priority
  // 0, which 0.25 must not replace, but it does take the monthly frequency.
  confreg::Set("Sitemap", Value::anyMap({{Value::string("changefreq"), Value::string("monthly")},
                                         {Value::string("priority"), Value::float64(0.25)}}));
  // Replaces Second with a version that sets both values, so that a page's own settings can be
  // seen to win over the site's.
  dir_.write("content/post/second.md",
             "+++\ntitle = \"Second\"\ndate = \"2015-03-01\"\n[sitemap]\nchangefreq = \"daily\"\n"
             "priority = 0.75\n+++\nSecond.\n");
  for (const Case& c : cases) {
    confreg::Set("theme", Value::string(c.theme));
    dir_.write(c.file, custom);
    build();
    // The 4 entries are the home page and the three pages. Second keeps "daily 0.75", First and
    // About take "monthly 0.25", and the home page mixes both sources as "monthly 0".
    EXPECT_EQ(read("sitemap.xml"),
              decl +
                  "custom 4|http://example.org/ monthly 0|http://example.org/post/second/ daily "
                  "0.75|http://example.org/post/first/ monthly 0.25|http://example.org/about/ "
                  "monthly 0.25")
        << c.file;
    // Removed before the next case, so each build finds one custom sitemap layout and cannot pass
    // by using the previous one.
    fs::remove(dir_.file(c.file));
  }
  // The theme stays selected but has no sitemap layout left, so the built-in one must be used
  // again, now with the defaults filled in.
  confreg::Set("theme", Value::string("t"));
  build();
  EXPECT_EQ(read("sitemap.xml"),
            decl + R"(<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">
  <url>
    <loc>http://example.org/</loc>
    <lastmod>2015-03-01T00:00:00+00:00</lastmod>
    <changefreq>monthly</changefreq>
    <priority>0</priority>
  </url>
  <url>
    <loc>http://example.org/post/second/</loc>
    <lastmod>2015-03-01T00:00:00+00:00</lastmod>
    <changefreq>daily</changefreq>
    <priority>0.75</priority>
  </url>
  <url>
    <loc>http://example.org/post/first/</loc>
    <lastmod>2015-02-01T00:00:00+00:00</lastmod>
    <changefreq>monthly</changefreq>
    <priority>0.25</priority>
  </url>
  <url>
    <loc>http://example.org/about/</loc>
    <lastmod>2015-01-01T00:00:00+00:00</lastmod>
    <changefreq>monthly</changefreq>
    <priority>0.25</priority>
  </url>
</urlset>)");
  // Emptied again by hand, since TearDown does not reset this setting.
  confreg::Set("Sitemap", Value::anyMap());
}

// A site without a 404 layout still builds; the lack is logged as a message naming the layout
// looked for.
TEST_F(SiteBuild, No404Layout) {
  fs::remove(dir_.file("layouts/404.html"));
  testing::LogCapture log;
  build();
  // The file is written but empty. An absent file would read as the "<missing" marker and fail
  // here.
  EXPECT_EQ(read("404.html"), "");
  EXPECT_EQ(read("index.html"), "home Fixture|http://example.org/index.xml");
  EXPECT_THAT(log.text(), HasSubstr("Unable to locate layout for 404 page: [404.html]"));
}

// A content page without any layout is published empty with a warning, once for all the
// pages that looked for the same layouts; the rest of the site builds.
TEST_F(SiteBuild, PageWithoutLayoutIsWarnedAboutOnce) {
  // Takes away the one layout that all three content pages use, while the list and home layouts
  // stay.
  fs::remove(dir_.file("layouts/_default/single.html"));
  testing::LogCapture log;
  Site s;
  auto st = s.Build();
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(read("post/first/index.html"), "");
  // Equal counts mean that each warning of the build is about a page's layout; how many there are
  // is left open.
  EXPECT_EQ(log.count("Unable to locate layout for page "), log.count("WARN: "));
  // First and Second look for the same layouts, and their shared warning names post/first.md. The
  // bracket lists the places in the order they are tried, the site's before the theme's.
  EXPECT_THAT(log.text(),
              HasSubstr("Unable to locate layout for page post/first.md: "
                        "[post/single.html _default/single.html theme/post/single.html"));
  EXPECT_THAT(read("index.html"), HasSubstr("home Fixture"));
}

// Two pages with the same url must not silently overwrite each other: the build fails and the
// error names both sources and the file. It must not leave a mixture of the two in that file.
TEST_F(SiteBuild, TwoPagesOneOutputFailTheBuildAndKeepOneWholePage) {
  dir_.write("content/post/a.md", "+++\ntitle = \"A\"\nurl = \"/same/\"\n+++\nA\n");
  dir_.write("content/post/b.md", "+++\ntitle = \"B\"\nurl = \"/same/\"\n+++\nB\n");
  testing::LogCapture log;
  Site s;
  auto st = s.Build();
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().message(),
              HasSubstr("Error(s) rendering pages: Pages post/a.md and post/b.md are both "
                        "written to " +
                        dir_.path() + "/public/same/index.html"));
  // The other pages are still written.
  EXPECT_EQ(read("post/first/index.html"), "single First|http://example.org/post/first/");
  // Which of the two pages is kept is not fixed, so either text is accepted, but it must be one
  // page's complete text.
  const std::string out = read("same/index.html");
  EXPECT_TRUE(out == "single A|http://example.org/same/" ||
              out == "single B|http://example.org/same/")
      << out;
}

// A content page written where a list page goes (a section's list, the home page, the 404 page)
// wins over the list page, with one warning naming both; the rest of the site is built.
TEST_F(SiteBuild, ContentPageWhereAListPageGoesWins) {
  struct Row {
    const char* file;
    const char* fm;
    const char* written;
    const char* list;
  };
  // Each list page is hit both ways where possible: by a file whose own path leads there
  // (index.md) and by a url in the front matter. The last url has no leading slash and must still
  // count from the site's root.
  const Row rows[] = {
      {"content/index.md", "", "index.html", "the home page"},
      {"content/post/home.md", "url = \"/index.html\"", "index.html", "the home page"},
      {"content/post/index.md", "", "post/index.html", "the list of section post"},
      {"content/post/home.md", "url = \"/post/\"", "post/index.html", "the list of section post"},
      {"content/post/home.md", "url = \"404.html\"", "404.html", "the 404 page"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file + std::string(" ") + r.fm);
    // A new destination per row, so that a file from the row before cannot satisfy the checks.
    dest_ = std::make_shared<vfs::MemMapFs>();
    vornfs::SetDestinationFS(dest_);
    dir_.write(r.file, std::string("+++\ntitle = \"Mine\"\n") + r.fm + "\n+++\nH\n");
    testing::LogCapture log;
    build();
    // The source goes before the next row, which would otherwise have two pages for the same
    // place. The checks below need just the output and the log.
    fs::remove(dir_.file(r.file));
    EXPECT_THAT(read(r.written), HasSubstr("single Mine|"));
    const std::string file = dir_.path() + "/public/" + r.written;
    EXPECT_THAT(log.text(), HasSubstr(" and " + std::string(r.list) + " are both written to " +
                                      file + "; the page is kept"));
    EXPECT_EQ(read("post/first/index.html"), "single First|http://example.org/post/first/");
    // Losing the list page does not cost the home page its feed.
    EXPECT_THAT(read("index.xml"), HasSubstr("<rss"));
  }
}

// The link a page prints is the file it is written to, in both URL styles.
TEST_F(SiteBuild, PageLinksNameTheFilesWritten) {
  struct Row {
    const char* fm;
    bool ugly;
    const char* file;
    const char* link;
  };
  // A url that names a file is used as it is in both styles. "/b" names none, so it becomes
  // b/index.html or b.html. Upper case in a url is kept, and blanks around a slug are dropped: " c
  // " gives c.
  const Row rows[] = {
      {"url = \"/info.html\"", false, "info.html", "http://example.org/info.html"},
      {"url = \"/info.html\"", true, "info.html", "http://example.org/info.html"},
      {"url = \"/b\"", false, "b/index.html", "http://example.org/b/"},
      {"url = \"/b\"", true, "b.html", "http://example.org/b.html"},
      {"url = \"/Docs/Intro/\"", false, "Docs/Intro/index.html", "http://example.org/Docs/Intro/"},
      {"slug = \" c \"", false, "c/index.html", "http://example.org/c/"},
      {"slug = \" c \"", true, "c.html", "http://example.org/c.html"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.fm) + (r.ugly ? " (ugly)" : ""));
    dest_ = std::make_shared<vfs::MemMapFs>();
    vornfs::SetDestinationFS(dest_);
    confreg::Set("UglyURLs", Value::boolean(r.ugly));
    // The same source file is overwritten for each row, so one page P exists at a time.
    dir_.write("content/p.md", "+++\ntitle = \"P\"\n" + std::string(r.fm) + "\n+++\nP\n");
    build();
    EXPECT_EQ(read(r.file), std::string("single P|") + r.link);
    // The sitemap must carry the same link as the page itself, so that both follow the page's url,
    // slug and the URL style.
    EXPECT_THAT(read("sitemap.xml"), HasSubstr(std::string("<loc>") + r.link + "</loc>"));
  }
}

// A url that points off the site is refused for its page alone; the rest of the site is built.
TEST_F(SiteBuild, URLLeavingTheSiteIsRefused) {
  // An address that starts with "//" is read by browsers as another host, although it looks like a
  // path on the site.
  dir_.write("content/post/cdn.md",
             "+++\ntitle = \"CDN\"\nurl = \"//cdn.example.com/x/\"\n+++\nC\n");
  testing::LogCapture log;
  build();
  EXPECT_THAT(log.text(), HasSubstr("Page post/cdn.md: url \"//cdn.example.com/x/\" refused (it "
                                    "leaves the site); the page is published at its own path"));
  // The page falls back to the place its source path gives it, post/cdn/, and its link says so
  // too.
  EXPECT_EQ(read("post/cdn/index.html"), "single CDN|http://example.org/post/cdn/");
  for (const char* f : {"index.xml", "404.html", "sitemap.xml", "post/first/index.html"}) {
    EXPECT_NE(read(f).find("missing"), 0u) << f;
  }
}

// A term becomes part of an output path, so a tag made of "../" could lead out of the publish
// directory. The build must fail, name the page that carries the tag, and write nothing under such
// a path.
TEST_F(SiteBuild, TermThatClimbsOutIsRefusedNamingThePage) {
  dir_.write("content/post/evil.md", "+++\ntitle = \"Evil\"\ntags = [\"../../../x\"]\n+++\nE\n");
  Site s;
  auto st = s.Build();
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().message(), HasSubstr("Error(s) rendering taxonomies"));
  EXPECT_THAT(st.error().message(), HasSubstr("of page post/evil.md"));
  for (const auto& f : tree()) EXPECT_EQ(f.find(".."), std::string::npos) << f;
  std::error_code ec;
  // Output goes to memory, so the disk is checked for a write that went past the destination. The
  // two checks below look in memory for the file a term x would have in either URL style.
  EXPECT_FALSE(fs::exists(fs::path(dir_.path()) / "x", ec));
  EXPECT_FALSE(vfs::ReadFile(*dest_, dir_.path() + "/x.html").ok());
  EXPECT_FALSE(vfs::ReadFile(*dest_, dir_.path() + "/x/index.html").ok());
}

// Covers both notations: the output of "{{< >}}" goes into the page as it is, while what "{{% %}}"
// gives passes through Markdown with the text around it.
TEST_F(SiteBuild, ShortcodesInContent) {
  dir_.write("layouts/shortcodes/hi.html", "<b>hi {{ .Get \"name\" }}</b>");
  dir_.write("layouts/shortcodes/box.html", "<div>{{ .Inner }}</div>");
  // Reduced to the content, so the page can be compared exactly with what the shortcodes gave.
  dir_.write("layouts/_default/single.html", "{{ .Content }}");
  dir_.write("content/post/sc.md",
             "+++\ntitle = \"SC\"\n+++\n{{< hi name=\"you\" >}}\n\n"
             "{{% box %}}*x*{{% /box %}}\n");
  dir_.write("layouts/_default/list.html", "{{ range .Data.Pages }}[{{ .Summary }}]{{ end }}");
  dir_.write("content/post/sum.md",
             "+++\ntitle = \"Sum\"\nweight = -1\n+++\nLead {{< hi name=\"me\" >}} in.\n\n"
             "<!--more-->\n\nRest.\n");
  build();
  // "hi" stands alone in its paragraph and gets no <p> around it. "*x*" inside box has become
  // <em>x</em>, which shows that the inner text was converted.
  EXPECT_EQ(read("post/sc/index.html"), "<b>hi you</b>\n<div><em>x</em></div>\n");
  // Placeholders are replaced in summaries too.
  EXPECT_THAT(read("post/index.html"), HasSubstr("[<p>Lead <b>hi me</b> in.</p>"));
}

// A shortcode that cannot be extracted cuts the page's text short at that shortcode: the build
// fails naming the page and the line instead of publishing the rest of the page lost.
TEST_F(SiteBuild, ShortcodeThatCannotBeExtractedFailsTheBuild) {
  struct Row {
    const char* rule;
    const char* file;
    std::string body;  // the shortcode stands on line 4 of the file
    const char* want;
  };
  const Row rows[] = {
      {"tag never closed", "post/sc.md", "{{< figure src=\"x\"\nafter\n",
       "sc:5: got positional parameter 'after'"},
      {"closing tag with nothing open", "post/sc.md", "{{< /figure >}}\nafter\n",
       "sc:4: got closing shortcode, but none is open"},
      {"quote never closed", "post/sc.md", "{{< figure src=\"x >}}\nafter\n",
       "sc:4: unterminated quoted string"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rule);
    dir_.write(std::string("content/") + r.file, "+++\ntitle = \"SC\"\n+++\n" + r.body);
    testing::LogCapture log(notelog::LevelFatal);
    Site s;
    auto st = s.Build();
    fs::remove(dir_.file(std::string("content/") + r.file));
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(st.error().message(),
                HasSubstr("Errors rendering pages: page " + std::string(r.file) + ": " + r.want));
    // A page with a broken shortcode must not be published, not even as an empty file.
    EXPECT_EQ(read("post/sc/index.html"), "<missing post/sc/index.html>");
  }
}

// A shortcode without a template is an error naming the page and the line; the page is
// written without it.
TEST_F(SiteBuild, ShortcodeWithoutTemplateIsLeftOutOfThePage) {
  dir_.write("layouts/_default/single.html", "{{ .Content }}");
  // Markdown and HTML sources take different paths through conversion and must behave alike here.
  // Both lead to post/sc/index.html, so the first must be removed before the second is built, or
  // the two would collide.
  for (const char* file : {"post/sc.md", "post/sc.html"}) {
    SCOPED_TRACE(file);
    dir_.write(std::string("content/") + file,
               "+++\ntitle = \"SC\"\n+++\nbefore\n{{< nothere >}}\nafter\n");
    testing::LogCapture log(notelog::LevelError);
    Site s;
    auto st = s.Build();
    fs::remove(dir_.file(std::string("content/") + file));
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_THAT(log.text(), HasSubstr("Unable to locate template for shortcode 'nothere' in page " +
                                      std::string(file) + ", line 5: "));
    const std::string page = read("post/sc/index.html");
    EXPECT_THAT(page, HasSubstr("before"));
    EXPECT_THAT(page, HasSubstr("after"));
    // During conversion a placeholder stands where the shortcode was. It has to be taken out even
    // when there is no output to put in its place.
    EXPECT_THAT(page, Not(HasSubstr("VORNSHORTCODE")));
  }
}

TEST_F(SiteBuild, PageBodyAsItsOwnTemplate) {
  // A body that starts with "<" has no front matter and is a template of its own.
  dir_.write("content/raw.html", "<p>{{ .Site.Title }}</p>\n");
  build();
  // The page is the body's own result, with .Site.Title filled in. Had the single layout been
  // used, the text would start with "single".
  EXPECT_EQ(read("raw/index.html"), "<p>Fixture</p>\n");
}

TEST_F(SiteBuild, PageBodyThatIsNoTemplateFailsThePageStage) {
  // The action is never closed, so the body cannot be parsed as a template. This fails the build,
  // unlike a layout that parses but fails while it runs, as in the next test.
  dir_.write("content/raw.html", "<p>{{ .Title </p>\n");
  testing::LogCapture log(notelog::LevelFatal);
  Site s;
  auto st = s.Build();
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().message(), HasSubstr("Error(s) rendering pages: "));
  // The other pages are still written.
  EXPECT_EQ(read("post/first/index.html"), "single First|http://example.org/post/first/");
}

// A layout that fails on every page: every page is written with what the layout wrote before
// the failure, and the failure is one ERROR line naming a page and the number of others.
TEST_F(SiteBuild, TemplateErrorKeepsBuildingAndIsReportedOnce) {
  // The layout parses; it fails when it runs, because no title has 100 bytes. By then "before "
  // has been written, and " after" is never reached.
  dir_.write("layouts/_default/single.html", "before {{ index .Title 99 }} after");
  for (bool watching : {false, true}) {
    SCOPED_TRACE(watching);
    testing::LogCapture log(notelog::LevelError);
    Site s;
    s.RunMode.Watching = watching;
    // The counter belongs to the process and may already hold errors from earlier tests or from
    // the first round, so the difference is what counts.
    const int64_t before = notelog::ErrorCount();
    ASSERT_TRUE(s.Build().ok());
    EXPECT_EQ(read("post/first/index.html"), "before ");
    EXPECT_EQ(read("index.html"), "home Fixture|http://example.org/index.xml");
    // Three pages use this layout and fail, yet the errors rise by one: the line names one page
    // and gives the others as a number.
    EXPECT_EQ(notelog::ErrorCount() - before, 1) << log.text();
    EXPECT_THAT(log.text(), HasSubstr("Error while rendering page "));
    EXPECT_THAT(log.text(), HasSubstr("_default/single.html:1:10: "));
    EXPECT_THAT(log.text(), HasSubstr("more pages with the same error)\n"));
  }
}

// A paginated section, a permalink pattern, a menu from the configuration and front matter, a
// data file read by a layout and a ref shortcode, in both URL styles.
TEST_F(SiteBuild, PaginationPermalinksMenusDataAndRefs) {
  struct Style {
    bool ugly;
    std::set<std::string> files;
    std::vector<std::pair<std::string, std::string>> pages;
  } styles[] = {
      {false,
       {"blog/index.html", "blog/page/1/index.html", "blog/page/2/index.html",
        "2015/one/index.html", "2015/two/index.html", "2015/three/index.html"},
       {{"blog/index.html",
         "blog 1/2 Three,Two,|next /blog/page/2/|Fixture team|Main:/,Blog:/blog/,"},
        {"blog/page/2/index.html", "blog 2/2 One,|prev /blog/|Fixture team|Main:/,Blog:/blog/,"},
        {"2015/two/index.html", "single Two|http://example.org/2015/two/"}}},
      {true,
       // A pattern ending in "/" gives an index file in both URL styles.
       {"blog.html", "blog/page/1.html", "blog/page/2.html", "2015/one/index.html",
        "2015/two/index.html", "2015/three/index.html"},
       {{"blog.html",
         "blog 1/2 Three,Two,|next /blog/page/2.html|Fixture team|Main:/,Blog:/blog.html,"},
        {"blog/page/2.html", "blog 2/2 One,|prev /blog.html|Fixture team|Main:/,Blog:/blog.html,"},
        {"2015/two/index.html", "single Two|http://example.org/2015/two/"}}},
  };
  for (const auto& style : styles) {
    confreg::Set("UglyURLs", Value::boolean(style.ugly));
    // The year comes from the page's date and the title is lower-cased, so "One" of 2015-05-01 is
    // written to 2015/one/index.html.
    confreg::Set("Permalinks",
                 Value::anyMap({{Value::string("blog"), Value::string("/:year/:title/")}}));
    // The weight -5 puts Main before the Blog entry that One.md adds to the same menu without a
    // weight.
    confreg::Set("menu", Value::anyMap({{Value::string("main"),
                                         Value::anyList({Value::anyMap(
                                             {{Value::string("name"), Value::string("Main")},
                                              {Value::string("url"), Value::string("/")},
                                              {Value::string("weight"), Value::integer(-5)}})})}}));
    // One day apart, so the list order is Three, Two, One. The expected pages hold two entries
    // each: Three and Two on the first, One on the second.
    for (const char* t : {"One", "Two", "Three"}) {
      const std::string day = std::string(t) == "One"   ? "01"
                              : std::string(t) == "Two" ? "02"
                                                        : "03";
      dir_.write(
          "content/blog/" + std::string(t) + ".md",
          "+++\ntitle = \"" + std::string(t) + "\"\ndate = \"2015-05-" + day + "\"\n+++\nx\n");
    }
    dir_.write("data/team.toml", "name = \"Fixture team\"\n");
    // Replaces the fixture's page with one that links to another source file through ref, which
    // must give that page's published address.
    dir_.write("content/about.md",
               "+++\ntitle = \"About\"\ndate = \"2015-01-01\"\n+++\nSee {{< ref \"post/first.md\" "
               ">}}.\n");
    // More specific than _default/single.html, so About is rendered with this layout while the
    // posts and blog pages keep the default one.
    dir_.write("layouts/page/single.html", "about {{ .Content }}");
    // The section's own layout. It pages through the filtered list and prints the position, the
    // titles, a neighbour's link, the data file's value and the menu, so each expected line checks
    // all of these at once.
    dir_.write("layouts/section/blog.html",
               "{{ $p := .Paginate (where .Data.Pages \"Section\" \"blog\") }}blog "
               "{{ $p.PageNumber }}/{{ $p.TotalPages }} {{ range $p.Pages }}{{ .Title }},{{ end }}|"
               "{{ if $p.HasNext }}next {{ $p.Next.URL }}{{ else }}prev {{ $p.Prev.URL }}{{ end }}|"
               "{{ .Site.Data.team.name }}|{{ range .Site.Menus.main }}{{ .Name }}:{{ .URL }},"
               "{{ end }}");
    // The section's own menu entry, from front matter of one of its pages.
    dir_.write("content/blog/One.md",
               "+++\ntitle = \"One\"\ndate = \"2015-05-01\"\n[menu.main]\nname = \"Blog\"\n"
               "url = \"" +
                   std::string(style.ugly ? "/blog.html" : "/blog/") + "\"\n+++\nx\n");
    testing::LogCapture log;
    build();
    const auto files = tree();
    // Checks just that these files exist; the rest of the fixture's output is not compared here.
    for (const auto& f : style.files) EXPECT_TRUE(files.count(f)) << f << " ugly=" << style.ugly;
    for (const auto& [file, text] : style.pages) EXPECT_EQ(read(file), text) << file;
    // The first pager page redirects to the list page.
    const std::string redirect = read(style.ugly ? "blog/page/1.html" : "blog/page/1/index.html");
    EXPECT_THAT(redirect, HasSubstr(style.ugly ? "url=http://example.org/blog.html"
                                               : "url=http://example.org/blog/"));
    const std::string about = read(style.ugly ? "about.html" : "about/index.html");
    // The ref link follows the URL style of its target: post/first/ or post/first.html.
    EXPECT_EQ(about, "about <p>See http://example.org/post/first" +
                         std::string(style.ugly ? ".html" : "/") + ".</p>\n");
    // The next style gets an empty destination, so files of the first style cannot answer for it.
    // The first round uses the one from SetUp.
    dest_ = std::make_shared<vfs::MemMapFs>();
    vornfs::SetDestinationFS(dest_);
  }
  // Both settings are emptied by hand, since TearDown does not reset them; left in place they
  // would move pages and add menu entries in later tests.
  confreg::Set("Permalinks", Value::anyMap());
  confreg::Set("menu", Value::anyMap());
}

// Terms and the home page written over several pager pages, with the first-page redirects.
TEST_F(SiteBuild, PaginatedTermsAndHomePage) {
  // One page per pager, so tag go with two pages gives two pager pages and the home page with
  // three pages gives three.
  dir_.write("layouts/_default/taxonomy.html",
             "term {{ $p := .Paginator 1 }}{{ $p.PageNumber }}/{{ $p.TotalPages }} "
             "{{ range $p.Pages }}{{ .Title }}{{ end }}");
  // Prints the year as well, because the first home page has no date: a zero time has the year 1,
  // which is the last "1" in "home 1 Second 1".
  dir_.write("layouts/index.html",
             "home {{ $p := .Paginator 1 }}{{ $p.PageNumber }} {{ range $p.Pages }}{{ .Title }}"
             "{{ end }} {{ .Date.Year }}");
  // Made here instead of through build(), because the pager count is read from the Site after the
  // build.
  Site s;
  auto st = s.Build();
  ASSERT_TRUE(st.ok()) << st.error().message();
  const auto files = tree();
  for (const char* f : {"tags/go/page/1/index.html", "tags/go/page/2/index.html",
                        "page/1/index.html", "page/2/index.html", "page/3/index.html"}) {
    EXPECT_TRUE(files.count(f)) << f;
  }
  EXPECT_EQ(read("tags/go/index.html"), "term 1/2 Second");
  EXPECT_EQ(read("tags/go/page/2/index.html"), "term 2/2 First");
  // The home page has no date of its own; later pager pages carry their first page's.
  EXPECT_EQ(read("index.html"), "home 1 Second 1");
  EXPECT_EQ(read("page/3/index.html"), "home 3 About 2015");
  EXPECT_THAT(read("page/1/index.html"), HasSubstr("url=http://example.org/"));
  // The statistics count the pagers of the home page (3), tags go (2), static-sites (1) and
  // dev (1).
  EXPECT_EQ(s.Info.paginationPageCount.load(), 7u);
}

// Pager pages of a term that cannot be written fail the stage together, in the pagers' order;
// the term's other pager pages, its feed and the other terms are written all the same.
TEST_F(SiteBuild, FailingPagerPagesOfATermAreReportedInOrder) {
  dir_.write("layouts/_default/taxonomy.html",
             "term {{ $p := .Paginator 1 }}{{ $p.PageNumber }}/{{ $p.TotalPages }}");
  // Three more pages tagged go, which with First and Second makes five, so one page per pager
  // gives pagers 1 to 5.
  for (const char* name : {"c", "d", "e"}) {
    dir_.write(std::string("content/post/") + name + ".md",
               std::string("+++\ntitle = \"") + name +
                   "\"\ndate = \"2015-01-02\"\ntags = [\"go\"]\n+++\nx\n");
  }
  // A directory that holds a file, where the pages of pagers 2 and 4 of tag go must go.
  for (const char* blocked :
       {"/public/tags/go/page/4/index.html/keep", "/public/tags/go/page/2/index.html/keep"}) {
    // With a file below it, index.html is a directory in the destination, so the page of that name
    // cannot be written there. Pager 4 is blocked before pager 2 so that the order of the report
    // cannot come from this list.
    ASSERT_TRUE(vfs::WriteFile(*dest_, dir_.path() + blocked, "in the way").ok());
  }
  Site s;
  auto st = s.Build();
  ASSERT_FALSE(st.ok());
  const std::string msg = st.error().message();
  EXPECT_THAT(msg, HasSubstr("Error(s) rendering taxonomies: "));
  // Pager 2 must be reported before pager 4, so that the message is the same from one build to the
  // next.
  const size_t second = msg.find("go/page/2"), fourth = msg.find("go/page/4");
  ASSERT_NE(second, std::string::npos) << msg;
  ASSERT_NE(fourth, std::string::npos) << msg;
  EXPECT_LT(second, fourth) << msg;
  // The report holds just the pagers that failed; 3 lies between the two and is written normally.
  EXPECT_EQ(msg.find("go/page/3"), std::string::npos) << msg;
  EXPECT_EQ(read("tags/go/page/3/index.html"), "term 3/5");
  EXPECT_EQ(read("tags/go/page/5/index.html"), "term 5/5");
  EXPECT_THAT(read("tags/go/index.xml"), HasSubstr("<rss"));
  EXPECT_EQ(read("tags/static-sites/index.html"), "term 1/1");
}

// A redirect page (an alias, the first pager) sends the browser to its target: an absolute link
// unless relative URLs are on, then a link from the redirect's own file, so it works from disk
// and under any host.
TEST_F(SiteBuild, RedirectsFollowTheURLSettings) {
  dir_.write("layouts/index.html", "home {{ $p := .Paginator 1 }}{{ $p.PageNumber }}");
  struct Case {
    bool relative, canonify, ugly;
    const char* base;
    const char* alias;  // the alias's file; the target is post/first
    const char* pager;  // the home page's first pager
    const char* toAlias;
    const char* toPager;
  };
  // Relative URLs win when canonify is on too. The alias lies two directories deep, so "../../"
  // reaches the site's root. With ugly URLs the first pager is page/1.html, one directory deep, so
  // "../" is enough. A base with a path, one without its final slash and an empty one all give the
  // same relative links, since the base plays no part in them.
  const std::vector<Case> cases = {
      {false, false, false, "http://example.org/", "old/first/index.html", "page/1/index.html",
       "http://example.org/post/first/", "http://example.org/"},
      {false, true, false, "http://example.org/", "old/first/index.html", "page/1/index.html",
       "http://example.org/post/first/", "http://example.org/"},
      {true, false, false, "http://example.org/", "old/first/index.html", "page/1/index.html",
       "../../post/first/", "../../"},
      {true, true, false, "http://example.org/", "old/first/index.html", "page/1/index.html",
       "../../post/first/", "../../"},
      {true, false, false, "http://example.org/site/", "old/first/index.html", "page/1/index.html",
       "../../post/first/", "../../"},
      {true, false, false, "http://example.org/site", "old/first/index.html", "page/1/index.html",
       "../../post/first/", "../../"},
      {true, false, false, "", "old/first/index.html", "page/1/index.html", "../../post/first/",
       "../../"},
      {true, false, true, "http://example.org/", "old/first/index.html", "page/1.html",
       "../../post/first.html", "../"},
  };
  for (const auto& c : cases) {
    // All four settings are set in each case, so none carries over from the case before.
    confreg::Set("RelativeURLs", Value::boolean(c.relative));
    confreg::Set("CanonifyURLs", Value::boolean(c.canonify));
    confreg::Set("UglyURLs", Value::boolean(c.ugly));
    confreg::Set("BaseURL", Value::string(c.base));
    build();
    const std::string rule = std::string(c.base) + (c.relative ? " relative" : "") +
                             (c.canonify ? " canonify" : "") + (c.ugly ? " ugly" : "");
    for (const auto& [file, want] : {std::pair{c.alias, c.toAlias}, {c.pager, c.toPager}}) {
      const std::string page = read(file);
      // The page names its target twice, as canonical link and as refresh, and both must agree.
      // The closing quote is part of the text looked for, so a longer address that merely starts
      // with the target does not pass.
      EXPECT_THAT(page, HasSubstr("href=\"" + std::string(want) + "\"")) << rule << " " << file;
      EXPECT_THAT(page, HasSubstr("url=" + std::string(want) + "\"")) << rule << " " << file;
    }
  }
}

}  // namespace
}  // namespace vorn::vornlib
