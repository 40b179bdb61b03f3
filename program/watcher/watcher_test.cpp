/*
 * Checks the way from raw file events to rebuild and reload requests, first stage by stage and
 * then end to end. Table tests feed batches to PlanBatch and HandleBatch and compare the plan, or
 * the order of the calls a Recorder noted. The Batcher gets its events from a FakeNotifier and its
 * ticks by hand, so no clock decides which events share a batch. GetDirList walks a temporary tree
 * while its log is caught in memory. The last test runs RunLoop on its own thread over a real
 * Batcher and waits for each change on disk to be counted.
 */
#include "watcher/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "notelog/notelog.h"
#include "testkit/testkit.h"

namespace vorn::watcher {
namespace {

namespace fs = std::filesystem;

// Only the last path element decides: con.tmp and backup~ are directories here, so the files
// inside them still count as ordinary.
TEST(IsEditorTemporary, ExtensionRules) {
  struct Case {
    const char* name;
    bool temp;
  };
  const Case cases[] = {
      {"/s/content/post.md", false},      {"/s/content/post.md~", true},
      {"/s/content/.post.md.swp", true},  {"/s/content/.post.md.swx", true},
      {"/s/content/x.tmp", true},         {"/s/content/.goutputstream-AB12", true},
      {"/s/con.tmp/post.md", false},      {"/s/content/4913", false},
      {"/s/content/backup~/a.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsEditorTemporary(c.name), c.temp) << c.name;
}

// Static files are reported relative to the root that holds them, with a leading slash:
// /s/themes/t/static/js/b.js comes out as /js/b.js.
const StaticRoots kRoots{"/s/static", "/s/themes/t/static"};

TEST(PlanBatch, DropsTemporariesAndModeChangesAndSplitsStaticFromDynamic) {
  struct Case {
    std::vector<Event> batch;
    bool staticChanged, dynamicChanged;
    std::vector<std::string> staticFiles;
    const char* rule;
  };
  const Case cases[] = {
      {{{"/s/content/post.md", Op::Write},
        {"/s/content/post.md~", Op::Create},
        {"/s/content/.post.md.swp", Op::Write}},
       false,
       true,
       {},
       "editor files do not count"},
      {{{"/s/content/a.md", Op::Chmod}, {"/s/static/a.css", Op::Chmod}},
       false,
       false,
       {},
       "mode changes dropped"},
      {{{"/s/content/a.md", Op::Rename}}, false, true, {}, "a page moved away counts"},
      {{{"/s/static/a.css", Op::Rename | Op::Chmod}},
       true,
       false,
       {"/a.css"},
       "a static file moved away counts"},
      {{{"/s/static/css/site.css", Op::Write}, {"/s/static/css/site.css", Op::Write}},
       true,
       false,
       {"/css/site.css"},
       "one static file, once"},
      {{{"/s/static/a.css", Op::Write}, {"/s/themes/t/static/js/b.js", Op::Create}},
       true,
       false,
       {"/a.css", "/js/b.js"},
       "site and theme static"},
      {{{"/s/content/a.md", Op::Write}, {"/s/static/a.css", Op::Write}},
       true,
       true,
       {"/a.css"},
       "both kinds"},
      {{{"/s/layouts/_default/single.html", Op::Remove}}, false, true, {}, "removal counts"},
  };
  for (const auto& c : cases) {
    // No directory test is passed, so the plan has to cope with a null one even where a batch
    // holds Create events.
    auto plan = PlanBatch(c.batch, kRoots, nullptr);
    EXPECT_EQ(plan.staticChanged, c.staticChanged) << c.rule;
    EXPECT_EQ(plan.dynamicChanged, c.dynamicChanged) << c.rule;
    EXPECT_EQ(plan.staticFiles, c.staticFiles) << c.rule;
  }

  // The predicate calls everything but new.md a directory, gone included. So gone is kept out of
  // newDirs by its Remove event alone, and new.md by the predicate alone.
  auto plan = PlanBatch({{"/s/content/new", Op::Create},
                         {"/s/content/new.md", Op::Create},
                         {"/s/content/gone", Op::Remove}},
                        kRoots, [](const std::string& p) { return p != "/s/content/new.md"; });
  EXPECT_EQ(plan.newDirs, std::vector<std::string>{"/s/content/new"});
}

// Records what the watch loop asked for, in order.
struct Recorder {
  std::vector<std::string> calls;
  bool live = true;
  // The callbacks hold this, so the Recorder must stay in place for as long as the Actions are
  // used. isDir says no to every path, which keeps "watch" lines out of the expected calls.
  Actions actions() {
    Actions a;
    a.roots = kRoots;
    a.isDir = [](const std::string&) { return false; };
    a.addWatch = [this](std::string_view p) {
      calls.push_back("watch " + std::string(p));
      return base::OkStatus();
    };
    a.syncStatic = [this] { calls.push_back("sync"); };
    a.rebuild = [this] { calls.push_back("rebuild"); };
    a.liveReload = [this] { return live; };
    a.refreshPath = [this](std::string_view p) { calls.push_back("refresh " + std::string(p)); };
    a.forceRefresh = [this] { calls.push_back("reload"); };
    return a;
  }
};

// The number of static files picks the kind of reload: one is refreshed by its path, two ask for a
// full reload. A rebuild is followed by a full reload of its own, so a mixed batch gives four
// calls.
TEST(HandleBatch, StaticPartFirstThenRebuildEachWithItsReload) {
  struct Case {
    std::vector<Event> batch;
    bool live;
    std::vector<std::string> calls;
    const char* rule;
  };
  const Case cases[] = {
      {{{"/s/static/css/site.css", Op::Write}},
       true,
       {"sync", "refresh /css/site.css"},
       "one static file refreshed by path"},
      {{{"/s/static/a.css", Op::Write}, {"/s/static/b.css", Op::Write}},
       true,
       {"sync", "reload"},
       "two static files reload the page"},
      {{{"/s/content/a.md", Op::Write}, {"/s/static/a.css", Op::Write}},
       true,
       {"sync", "refresh /a.css", "rebuild", "reload"},
       "static first, then rebuild"},
      {{{"/s/content/a.md", Op::Write}, {"/s/static/a.css", Op::Write}},
       false,
       {"sync", "rebuild"},
       "no hub: no reload requests"},
      {{{"/s/content/a.md~", Op::Write}}, true, {}, "nothing to do"},
  };
  for (const auto& c : cases) {
    Recorder r;
    r.live = c.live;
    HandleBatch(c.batch, r.actions());
    EXPECT_EQ(r.calls, c.calls) << c.rule;
  }
}

// A notifier fed by the test.
class FakeNotifier : public Notifier {
 public:
  base::Status Add(std::string_view path) override {
    added.emplace_back(path);
    return base::OkStatus();
  }
  // Closing both channels lets a receiver that waits on either of them wake up and see the end.
  base::Status Close() override {
    events_.close();
    errors_.close();
    return base::OkStatus();
  }
  channel::Chan<Event>& Events() override { return events_; }
  channel::Chan<base::Error>& Errors() override { return errors_; }
  std::vector<std::string> added;

 private:
  channel::Chan<Event> events_{16};
  channel::Chan<base::Error> errors_{4};
};

// Polls for about two seconds at the least before giving up. The final check wants exactly n, so
// surplus events fail too; a failed ASSERT leaves only this helper, not the calling test.
void waitPending(Batcher& b, size_t n) {
  for (int i = 0; i < 2000 && b.Pending() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(b.Pending(), n);
}

TEST(Batcher, DeliversEachTicksEventsAsOneBatchAndSkipsEmptyTicks) {
  auto notifier = std::make_unique<FakeNotifier>();
  // Taken before the move below, since the batcher owns the notifier afterwards; this pointer only
  // feeds and inspects it.
  auto* fake = notifier.get();
  channel::Chan<int> ticks;       // unbuffered: a send returns once the batcher took the tick
  std::atomic<int> tickWaits{0};  // how often the batcher has come to wait for a tick
  // The callback is true for a tick sent and false once ticks is closed. The batcher is declared
  // after ticks and tickWaits, so it is destroyed before the variables its callback refers to.
  Batcher b(std::move(notifier), std::chrono::hours(1), [&] {
    ++tickWaits;
    return ticks.recv().has_value();
  });
  // Taking a tick and handling it are two steps: wait until the batcher is back for the next
  // tick, so that the one before has been handled in full.
  auto waitTickWaits = [&](int n) {
    for (int i = 0; i < 2000 && tickWaits.load() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(tickWaits.load(), n);
  };

  fake->Events().send({"/s/content/a.md", Op::Write});
  fake->Events().send({"/s/content/b.md", Op::Create});
  // Both events must have been gathered before the tick goes out, or the first batch could hold
  // just one of them.
  waitPending(b, 2);
  ticks.send(1);
  auto first = b.Events().recv();
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].name, "/s/content/a.md");
  EXPECT_EQ((*first)[1].name, "/s/content/b.md");

  ticks.send(1);  // nothing gathered: no batch
  // The batcher waits once at the start, a second time after the first tick and a third time after
  // the empty one. Reaching three shows that the empty tick is done with, so c.md cannot be swept
  // up by it.
  waitTickWaits(3);
  fake->Events().send({"/s/content/c.md", Op::Write});
  waitPending(b, 1);
  ticks.send(1);
  auto second = b.Events().recv();
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].name, "/s/content/c.md");

  EXPECT_TRUE(b.Add("/s/new").ok());
  EXPECT_EQ(fake->added, std::vector<std::string>{"/s/new"});
  // Closing ticks first makes the callback return false, so the batcher is not left blocked in
  // recv while it is being closed.
  ticks.close();
  b.Close();
  EXPECT_FALSE(b.Events().recv().has_value());
}

TEST(GetDirList, WalksRootsSkipsToolDirectoriesAndLinksAndWarnsOnMissingData) {
  testkit::TempDir t;
  for (const char* d : {"content/post", "content/.git/objects", "content/node_modules/x",
                        "layouts/_default", "static/css", "static/bower_components", "elsewhere"}) {
    fs::create_directories(t.path() + "/" + d);
  }
  t.write("content/post/a.md", "a");
  // A link to a directory must be warned about and not entered, while the link to a file on the
  // next line must be passed over without a word.
  fs::create_directory_symlink(t.path() + "/elsewhere", t.path() + "/content/linked");
  fs::create_symlink(t.path() + "/content/post/a.md", t.path() + "/content/file-link.md");

  auto lines = std::make_shared<notelog::MemoryHandle>();
  notelog::SetOutHandle(lines);
  int threshold = notelog::StdoutThreshold();
  notelog::SetStdoutThreshold(notelog::LevelWarn);
  auto dirs = GetDirList(
      {t.path() + "/data", t.path() + "/content", t.path() + "/layouts", t.path() + "/static", ""});
  // The log settings are shared by the whole process, so they are put back before any check can
  // fail.
  notelog::SetStdoutThreshold(threshold);
  notelog::SetOutHandle(nullptr);

  // Roots keep the order of the arguments, each followed by what lies below it. The missing data
  // directory and the empty last argument add nothing.
  std::vector<std::string> want;
  for (const char* d :
       {"/content", "/content/post", "/layouts", "/layouts/_default", "/static", "/static/css"}) {
    want.push_back(t.path() + d);
  }
  EXPECT_EQ(dirs, want);
  std::string log = lines->text();
  EXPECT_NE(log.find("WARN"), std::string::npos) << log;
  EXPECT_NE(log.find("Skip DataDir:"), std::string::npos) << log;
  EXPECT_NE(log.find("Symbolic links for directories not supported, skipping '" + t.path() +
                     "/content/linked'"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("file-link.md"), std::string::npos) << log;
}

// The batcher on the real notifier: a directory created while watching is
// watched from the batch that reports it, with every directory below it, and
// a file written into any of them, or moved out of the site, counts.
TEST(WatchLoop, NewDirectoriesAreWatchedAndTheirFilesRebuild) {
  testkit::TempDir t;
  fs::create_directories(t.path() + "/content");
  fs::create_directories(t.path() + "/static");
  auto made = Batcher::New(std::chrono::milliseconds(20));
  ASSERT_TRUE(made.ok()) << made.error().message();
  auto& b = **made;
  for (const auto& d : GetDirList({"", t.path() + "/content", "", t.path() + "/static", ""})) {
    ASSERT_TRUE(b.Add(d).ok());
  }

  std::mutex mu;
  std::condition_variable cv;
  int rebuilds = 0;
  Actions a;
  a.roots = {t.path() + "/static", ""};
  a.isDir = [](const std::string& p) { return fs::is_directory(p); };
  a.addWatch = [&b](std::string_view p) { return b.Add(p); };
  a.rebuild = [&] {
    std::lock_guard lk(mu);
    ++rebuilds;
    cv.notify_all();
  };
  // Shares the counter with rebuild, so the steps below can wait in one way for static and content
  // changes alike.
  a.syncStatic = a.rebuild;
  // With live reload off no refresh is requested, which is why refreshPath and forceRefresh can
  // stay unset.
  a.liveReload = [] { return false; };
  std::thread loop([&] { RunLoop(b, a); });
  auto waitRebuilds = [&](int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(5), [&] { return rebuilds >= n; });
  };

  // Each step changes the site once more; every step must be seen.
  testkit::TempDir outside;
  // Built outside the watched site so that one rename brings in the whole tree at once; the
  // directories below its top must then be found without events of their own.
  fs::create_directories(outside.path() + "/tree/x/y");
  outside.write("tree/x/y/moved.md", "moved in");
  outside.write("tree/x/y/img/logo.png", "png");
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"a directory made", [&] { fs::create_directories(t.path() + "/content/new"); }},
      {"a file in it", [&] { t.write("content/new/post.md", "hello"); }},
      {"nested directories made at once",
       [&] {
         fs::create_directories(t.path() + "/content/a/b/c");
         t.write("content/a/b/c/deep.md", "deep");
       }},
      {"an edit in the deepest of them", [&] { t.write("content/a/b/c/deep.md", "edited"); }},
      {"a tree moved in",
       [&] { fs::rename(outside.path() + "/tree", t.path() + "/content/tree"); }},
      {"an edit below the moved tree", [&] { t.write("content/tree/x/y/moved.md", "edited"); }},
      {"a file moved out of the site",
       [&] { fs::rename(t.path() + "/content/a/b/c/deep.md", outside.path() + "/deep.md"); }},
      {"a static tree made at once",
       [&] {
         fs::create_directories(t.path() + "/static/img/icons");
         t.write("static/img/icons/a.svg", "<svg/>");
       }},
      {"an edit in it", [&] { t.write("static/img/icons/a.svg", "<svg></svg>"); }},
  };
  for (const auto& [what, step] : steps) {
    // Let the previous step's events drain (a few ticks), then count from here.
    for (int i = 0; i < 400 && b.Pending() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An empty Pending shows only that the events were taken, not that their batch was handled.
    // Three ticks of 20 ms give that batch time to be counted before the new starting value is
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    int before;
    {
      std::lock_guard lk(mu);
      before = rebuilds;
    }
    step();
    // A static change syncs, a content change rebuilds; both are counted.
    ASSERT_TRUE(waitRebuilds(before + 1)) << what;
  }
  // Closing the batcher ends RunLoop; the join then keeps the thread from touching mu, cv and the
  // counter after they are gone.
  b.Close();
  loop.join();
}

}  // namespace
}  // namespace vorn::watcher
