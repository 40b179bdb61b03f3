/*
 * Runs the render road against an in-memory destination and the worker pools with real threads.
 * The settings and the destination file system are global, so the fixture sets them before each
 * test, and a test changes them before the render that should see them. A test adds templates to
 * store_, makes a RenderRoad over it, renders, and reads the written files back; log lines for
 * failed layouts appear only after reportRepeats. The pool tests need no fixture and count calls
 * per item instead.
 */
#include "vornlib/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "confreg/confreg.h"
#include "tpl/tpl.h"
#include "vfs/memmapfs.h"
#include "vfs/vfs.h"
#include "vornfs/vornfs.h"
#include "vornlib/pools.h"
#include "vornlib/test_util.h"

namespace vorn::vornlib {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using value::Value;

// Settings every render test starts from, and a fresh in-memory destination.
class RenderRoadTest : public ::testing::Test {
 protected:
  // The base URL has a path and no trailing slash, so a prefix that drops "/sub" or runs into the
  // next segment shows up in the expected links.
  void SetUp() override {
    set("theme", "");
    set("BaseURL", "http://example.org/sub");
    set("PublishDir", "/public");
    setBool("UglyURLs", false);
    setBool("RelativeURLs", false);
    setBool("CanonifyURLs", false);
    // This setting alone does not bring in the live reload script: the road's own watching flag
    // must be true as well, which is why most roads here write plain output.
    setBool("watch", true);
    setBool("DisableLiveReload", false);
    dest_ = std::make_shared<vfs::MemMapFs>();
    // Publishers and read() have to meet in the same file system object, and a new one for each
    // test keeps files of an earlier test from being taken for output.
    vornfs::SetDestinationFS(dest_);
    store_ = tpl::New();
  }
  void TearDown() override {
    set("theme", "");
    vornfs::SetDestinationFS(nullptr);
  }
  static void set(const char* k, const char* v) { confreg::Set(k, Value::string(v)); }
  static void setBool(const char* k, bool v) { confreg::Set(k, Value::boolean(v)); }
  void add(const std::string& name, const std::string& text) {
    // A failed ASSERT leaves only this helper; the test itself runs on without the template.
    ASSERT_TRUE(store_->AddTemplate(name, text).ok()) << name;
  }
  std::string read(const std::string& path) {
    auto r = vfs::ReadFile(*dest_, path);
    // The marker text keeps a missing file apart from an empty one, which matters where a test
    // expects "".
    return r.ok() ? r.value() : "<missing " + path + ">";
  }
  bool exists(const std::string& path) { return vfs::ReadFile(*dest_, path).ok(); }
  // A fresh template store, as the next build has.
  void resetStore() { store_ = tpl::New(); }
  // The site's publishers over the settings of the moment.
  static SiteTargets targets() {
    SiteTargets t;
    // UglyURLs is read once, here. A test that changes it has to build its targets afterwards.
    t.Page = std::make_shared<publish::PagePub>(confreg::GetBool("UglyURLs"), "", "/public");
    t.File = std::make_shared<publish::Filesystem>("/public");
    t.Alias = std::make_shared<publish::HTMLRedirectAlias>("/public");
    return t;
  }

  std::shared_ptr<vfs::MemMapFs> dest_;
  std::shared_ptr<tpl::GoHTMLTemplate> store_;
};

TEST_F(RenderRoadTest, ThemeExtensionOrder) {
  RenderRoad road(store_, false, targets());
  const std::vector<std::string> in = {"index.html", "_internal/_default/rss.xml",
                                       "_default/list.html"};
  EXPECT_EQ(road.appendThemeTemplates(in), in);
  set("theme", "t");
  // The built-in stands second in the input and last in the result. Left in place, it would be
  // found before the theme's own templates.
  EXPECT_THAT(road.appendThemeTemplates(in),
              ElementsAre("index.html", "_default/list.html", "theme/index.html",
                          "theme/_default/list.html", "_internal/_default/rss.xml"));
}

TEST_F(RenderRoadTest, FirstLayoutPrefersSiteOverThemeOverBuiltIn) {
  set("theme", "t");
  RenderRoad road(store_, false, targets());
  // The candidates are rss.xml, theme/rss.xml and the built-in, which a new store already holds.
  // Templates are added from the lowest rank to the highest, so each addition has to take over
  // from the one before.
  const auto cands = road.appendThemeTemplates({"rss.xml", "_internal/_default/rss.xml"});
  EXPECT_EQ(road.findFirstLayout(cands), "_internal/_default/rss.xml");
  add("theme/rss.xml", "theme");
  EXPECT_EQ(road.findFirstLayout(cands), "theme/rss.xml");
  add("rss.xml", "site");
  EXPECT_EQ(road.findFirstLayout(cands), "rss.xml");
  EXPECT_FALSE(road.layoutExists({"nothing.html"}));
}

TEST_F(RenderRoadTest, MissingLayoutWritesEmptyOutputsAndWarnsOncePerCandidateList) {
  RenderRoad road(store_, false, targets());
  testing::LogCapture log;
  // y is rendered before x, yet the warning names x: the smallest label is chosen, not the first
  // to come, so the text does not depend on the order in which threads render.
  ASSERT_TRUE(road.renderAndWritePage("page y", "post/y", Value(), {"a.html", "b.html"}).ok());
  ASSERT_TRUE(road.renderAndWritePage("page x", "post/x", Value(), {"a.html", "b.html"}).ok());
  EXPECT_EQ(read("/public/post/x/index.html"), "");
  ASSERT_TRUE(road.renderAndWriteXML("feed", "post/index.xml", Value(), {"a.xml"}).ok());
  EXPECT_EQ(read("/public/post/index.xml"), std::string(kXMLDeclaration));
  EXPECT_EQ(log.text(), "");  // reported when the build has rendered everything
  road.reportRepeats();
  // Three outputs had no layout, but they used two distinct candidate lists, hence two warnings.
  EXPECT_EQ(log.count("WARN: "), 2) << log.text();
  EXPECT_THAT(log.text(), HasSubstr("Unable to locate layout for page x: [a.html b.html] (and 1 "
                                    "more page alike)\n"));
  EXPECT_THAT(log.text(), HasSubstr("Unable to locate layout for feed: [a.xml]\n"));
  // The first report emptied the groups, so a second one adds no lines.
  road.reportRepeats();
  EXPECT_EQ(log.count("WARN: "), 2);
}

TEST_F(RenderRoadTest, UrlPrefixes) {
  add("page.html", R"(<a href="/x">x</a><img src="/i.png"></body>)");
  // Quotes inside feed markup are escaped, so the XML transformer has to recognise a link behind
  // &#34; as well.
  add("feed.xml", R"(<a href=&#34;/x&#34;>)");
  struct Case {
    const char* rule;
    bool relative, canonify, watching;
    std::string page;  // post/x/index.html
    std::string feed;  // post/index.xml after the declaration
  };
  const std::string reload = "<script data-no-instant>";
  // The page lands in post/x/index.html, two levels down, and the feed in post/index.xml, one
  // level down, which gives "../../" and "../" in the relative case. The feed's link is made
  // absolute even where the page's stays as written.
  const std::vector<Case> cases = {
      {"plain", false, false, false, R"(<a href="/x">x</a><img src="/i.png"></body>)",
       R"(<a href=&#34;http://example.org/sub/x&#34;>)"},
      {"canonify gets a trailing slash", false, true, false,
       R"(<a href="http://example.org/sub/x">x</a><img src="http://example.org/sub/i.png"></body>)",
       R"(<a href=&#34;http://example.org/sub/x&#34;>)"},
      {"relative wins over canonify", true, true, false,
       R"(<a href="../../x">x</a><img src="../../i.png"></body>)", R"(<a href=&#34;../x&#34;>)"},
      {"live reload only in watch mode", false, false, true,
       R"(<a href="/x">x</a><img src="/i.png">)" + reload,
       R"(<a href=&#34;http://example.org/sub/x&#34;>)"},
  };
  for (const auto& c : cases) {
    setBool("RelativeURLs", c.relative);
    setBool("CanonifyURLs", c.canonify);
    RenderRoad road(store_, c.watching, targets());
    ASSERT_TRUE(road.renderAndWritePage("p", "post/x", Value(), {"page.html"}).ok());
    ASSERT_TRUE(road.renderAndWriteXML("f", "post/index.xml", Value(), {"feed.xml"}).ok());
    const std::string page = read("/public/post/x/index.html");
    // Only the start of the injected script is compared, directly after the image; the rest of it
    // is left open.
    if (c.watching) {
      EXPECT_THAT(page, HasSubstr(c.page)) << c.rule;
    } else {
      EXPECT_EQ(page, c.page) << c.rule;
    }
    EXPECT_EQ(read("/public/post/index.xml"), std::string(kXMLDeclaration) + c.feed) << c.rule;
  }
  setBool("DisableLiveReload", true);
  RenderRoad road(store_, true, targets());
  ASSERT_TRUE(road.renderAndWritePage("p", "post/x", Value(), {"page.html"}).ok());
  EXPECT_THAT(read("/public/post/x/index.html"), Not(HasSubstr(reload)));
}

// A failing template keeps what it wrote, the build goes on, and the failure is one line per
// build naming the least page and how many more it hit, in and out of watch mode.
TEST_F(RenderRoadTest, ExecutionErrorKeepsPartialOutputAndIsReportedOncePerBuild) {
  // The template parses, so adding it succeeds, and it fails while running because 1 cannot be
  // indexed. By then "before" is written and "after" is not.
  add("bad.html", "before{{ index 1 2 }}after");
  add("good.html", "good");
  testing::LogCapture log(notelog::LevelError);
  for (bool watching : {false, true}) {
    SCOPED_TRACE(watching);
    log.clear();
    RenderRoad road(store_, watching, targets());
    for (const char* name : {"bad-3", "bad-1", "bad-2"}) {
      ASSERT_TRUE(
          road.renderAndWritePage(std::string("page ") + name, name, Value(), {"bad.html"}).ok());
      // In the watching pass the file from the first pass is still there and is published again,
      // so both passes read the same text by different ways.
      EXPECT_EQ(read(std::string("/public/") + name + "/index.html"), "before");
    }
    ASSERT_TRUE(road.renderAndWritePage("page good", "good", Value(), {"good.html"}).ok());
    EXPECT_EQ(read("/public/good/index.html"), "good");
    // Taken just before the report, so that the difference shows what flushing adds: one error for
    // three failed pages.
    const int64_t before = notelog::ErrorCount();
    road.reportRepeats();
    EXPECT_EQ(notelog::ErrorCount() - before, 1);
    EXPECT_EQ(log.count("ERROR: "), 1) << log.text();
    EXPECT_THAT(log.text(), HasSubstr("Error while rendering page bad-1: "));
    EXPECT_THAT(log.text(), HasSubstr(" (and 2 more pages with the same error)\n"));
  }
}

// While watching, a page or feed whose layout fails or goes missing keeps the
// version the last good build wrote.
TEST_F(RenderRoadTest, WatchModeKeepsTheLastGoodVersionWhenTheLayoutFails) {
  struct Case {
    const char* broken;  // the layout's text in the later build; nullptr: the layout is gone
    const char* rule;
  };
  const Case cases[] = {
      {"before{{ index 1 2 }}after", "an execution error"},
      {nullptr, "a layout that did not load"},
  };
  for (const auto& c : cases) {
    testing::LogCapture log(notelog::LevelError);
    add("page.html", "good page");
    add("feed.xml", "<good/>");
    {
      RenderRoad road(store_, true, targets());
      ASSERT_TRUE(road.renderAndWritePage("p", "post/x", Value(), {"page.html"}).ok());
      ASSERT_TRUE(road.renderAndWriteXML("f", "post/index.xml", Value(), {"feed.xml"}).ok());
    }
    ASSERT_THAT(read("/public/post/x/index.html"), HasSubstr("good page")) << c.rule;
    // Stands for the next build: the good layouts are gone while the files they produced stay in
    // dest_. With broken left null, nothing is added and the layout is simply missing.
    resetStore();
    if (c.broken) {
      add("page.html", c.broken);
      add("feed.xml", c.broken);
    }
    RenderRoad road(store_, true, targets());
    EXPECT_TRUE(road.renderAndWritePage("p", "post/x", Value(), {"page.html"}).ok()) << c.rule;
    EXPECT_TRUE(road.renderAndWriteXML("f", "post/index.xml", Value(), {"feed.xml"}).ok())
        << c.rule;
    // The good version was written with live reload on, so it is searched for the text and not
    // compared whole.
    EXPECT_THAT(read("/public/post/x/index.html"), HasSubstr("good page")) << c.rule;
    EXPECT_THAT(read("/public/post/index.xml"), HasSubstr("<good/>")) << c.rule;
    resetStore();
  }
}

TEST_F(RenderRoadTest, Permalinks) {
  EXPECT_EQ(filePermalink("tags/go/index.xml"), "http://example.org/sub/tags/go/index.xml");
  EXPECT_EQ(filePermalink("404.html"), "http://example.org/sub/404.html");
  // Pretty or ugly, the URL must stay the same, because the file is written under exactly this
  // name.
  setBool("UglyURLs", true);
  EXPECT_EQ(filePermalink("tags/go/index.xml"), "http://example.org/sub/tags/go/index.xml");
  setBool("UglyURLs", false);
}

TEST(RenderPool, CollectsErrorsAndStops) {
  std::atomic<int> done{0};
  auto r = runRenderPool(
      20, 4,
      [&](size_t i) -> base::Status {
        ++done;
        // Items 0, 5, 10 and 15 fail. The other items still run, and the four texts are joined by
        // three newlines; their order depends on the threads, so each is looked for by itself.
        if (i % 5 == 0) return base::Error("e" + std::to_string(i));
        return base::OkStatus();
      },
      nullptr);
  EXPECT_EQ(done.load(), 20);
  ASSERT_TRUE(r.has_value());
  for (const char* e : {"e0", "e5", "e10", "e15"}) EXPECT_THAT(*r, HasSubstr(e));
  EXPECT_EQ(std::count(r->begin(), r->end(), '\n'), 3);

  EXPECT_FALSE(runRenderPool(
      3, 2, [](size_t) { return base::OkStatus(); }, nullptr));
  std::atomic<bool> stop{false};
  std::atomic<int> worked{0};
  (void)runRenderPool(
      100, 4,
      [&](size_t) {
        // How many items run after the third depends on timing, as other workers may already hold
        // a claim. The test therefore asks only that the pool ended early.
        if (++worked == 3) stop = true;
        return base::OkStatus();
      },
      [&] { return stop.load(); });
  EXPECT_LT(worked.load(), 100);
}

// Every item is worked exactly once, whether there are more workers than
// items or far more items than workers.
TEST(RenderPool, WorksEachItemOnce) {
  struct Case {
    size_t count;
    int workers;
  };
  // Covers no items at all, more workers than items, a worker count of zero, which must still work
  // all three items, and many items contended for by seven threads.
  for (const Case c : {Case{0, 4}, Case{1, 8}, Case{3, 0}, Case{5000, 7}}) {
    SCOPED_TRACE(std::to_string(c.count) + " items, " + std::to_string(c.workers) + " workers");
    // Atomic counters let an item claimed twice show up as 2 instead of being a data race.
    std::vector<std::atomic<int>> seen(c.count);
    auto r = runRenderPool(
        c.count, c.workers,
        [&](size_t i) {
          seen[i].fetch_add(1);
          return base::OkStatus();
        },
        nullptr);
    EXPECT_FALSE(r.has_value());
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
  }
}

// One pool runs loop after loop: each loop calls every index once, and returns only when all of
// its calls are done (what a loop writes is there for the next one to read).
TEST(LoopPool, EachLoopWorksEachItemOnceAndFinishesBeforeTheNext) {
  for (const auto& [threads, started] : std::vector<std::pair<int, bool>>{
           {0, false}, {1, false}, {7, false}, {0, true}, {7, true}}) {
    SCOPED_TRACE(std::to_string(threads) + (started ? " threads started first" : " threads"));
    LoopPool pool(threads);
    // Threads started before the first loop wait for it, and take part in it.
    if (started) pool.start();
    std::vector<int> before;
    for (const size_t count :
         {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{5000}, size_t{64}}) {
      SCOPED_TRACE(std::to_string(count) + " items");
      // These vectors end with the iteration, and the calls write to them by reference, so a call
      // still running after run returned would touch freed memory.
      std::vector<std::atomic<int>> seen(count);
      std::vector<int> read(count, -1);
      pool.run(count, [&](size_t i) {
        seen[i].fetch_add(1);
        // The previous loop's items are all written by now.
        read[i] = before.empty() ? 0 : before[i % before.size()];
      });
      for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(seen[i].load(), 1) << "item " << i;
        ASSERT_EQ(read[i], before.empty() ? 0 : 1) << "item " << i;
      }
      before.assign(count, 1);
    }
    // A call that throws: the exception reaches the caller once the loop is over, and the pool
    // runs the next loop as usual.
    EXPECT_THROW(pool.run(1000,
                          [&](size_t i) {
                            if (i == 10) throw std::runtime_error("item 10");
                          }),
                 std::runtime_error);
    // The exception belongs to the loop that threw it: the next loop must neither throw again nor
    // skip items.
    std::atomic<int> after{0};
    pool.run(100, [&](size_t) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 100);
  }
}

}  // namespace
}  // namespace vorn::vornlib
