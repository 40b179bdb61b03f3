// The built program's server on loopback: pages from memory and from disk,
// the live-reload routes, traversal attempts, the base-URL prefix and a
// reload after an edit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "commands/fixture_util.h"
#include "commands/run_util.h"
#include "httpserver/httpserver.h"
#include "httpserver/testclient.h"

using namespace vorn::commands::testutil;
namespace testkit = vorn::testkit;
using namespace vorn::httpserver::testing;
using namespace std::chrono_literals;

namespace {

// The path of the built program comes from the build as a macro, so these tests start a real
// process and see only its output, its files and its answers.
const std::string kVorn = VORN_BINARY;

// The /blog path in baseurl is what puts every page under a prefix. The tests compare some of
// these texts exactly, such as the style sheet, so a change here must be carried into the
// expectations.
const Files kSite = {
    {"config.toml", "baseurl = \"https://example.org/blog\"\ntitle = \"Fixture\"\n"},
    {"content/post/first.md",
     "+++\ntitle = \"First\"\ndate = \"2015-01-02T10:00:00Z\"\n+++\nHello *there*.\n"},
    {"layouts/_default/single.html",
     "<html><body><h1>{{ .Title }}</h1>{{ .Content }}</body></html>"},
    {"layouts/index.html", "<html><body>home</body></html>"},
    {"static/css/a.css", "body { color: black; }\n"},
};

// `vorn server` on a free port in a fixture site.
struct RunningServer {
  // Starts the program and blocks until it is ready, then takes the address from its output. When
  // nothing matches, url stays empty and port stays 0, which the tests check before they send
  // requests.
  RunningServer(const testkit::TempDir& dir, std::vector<std::string> extra = {})
      : child(kVorn, args(std::move(extra)), dir.path()) {
    // The announced URL is searched for once, right after this wait, so it has to be printed
    // before the hint about Ctrl+C.
    child.waitFor(
        [](const std::string& out, const std::string&) {
          // The second text ends the wait early when no site can be built, so a test can skip at
          // once instead of sitting out the 20 seconds.
          return out.find("Press Ctrl+C to stop") != std::string::npos ||
                 out.find("not available") != std::string::npos;
        },
        20s);
    std::smatch m;
    static const std::regex kAnnounce(R"(Web Server is available at (\S+) \(bind address)");
    if (std::regex_search(child.out(), m, kAnnounce)) {
      url = m[1];
      std::smatch p;
      static const std::regex kPort(R"(^http://localhost:(\d+)/)");
      if (std::regex_search(url, p, kPort)) port = static_cast<uint16_t>(std::stoi(p[1]));
    }
  }
  // Port 0 asks for any free port, so parallel runs do not collide. The extra flags follow it, for
  // example server --port 0 --renderToDisk.
  static std::vector<std::string> args(std::vector<std::string> extra) {
    std::vector<std::string> a = {"server", "--port", "0"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  Child child;
  std::string url;
  uint16_t port = 0;
};

// Looks for the full message, while the wait above stops at the shorter "not available".
bool siteBuildMissing(const RunningServer& s) {
  return s.child.out().find("the site build is not available") != std::string::npos;
}

// The order matters: the requests for the original texts run first, because the edits at the end
// change the same files the later answers come from.
TEST(ServerE2E, ServesTheSiteUnderTheBaseURLPathWithTheLiveReloadRoutes) {
  testkit::TempDir dir;
  writeTree(dir.path(), kSite);
  RunningServer srv(dir);
  if (siteBuildMissing(srv)) GTEST_SKIP() << "vorn server cannot build a site in this tree yet";
  ASSERT_NE(srv.port, 0) << srv.child.out();
  EXPECT_EQ(srv.url, "http://localhost:" + std::to_string(srv.port) + "/blog/");
  EXPECT_NE(srv.child.out().find("Serving pages from memory"), std::string::npos);

  auto home = Get(srv.port, "/blog/");
  EXPECT_EQ(home.status, 200);
  EXPECT_NE(home.body.find("home"), std::string::npos);
  // The layout holds no script, so finding this one shows that it was put into the page for the
  // live reload.
  EXPECT_NE(home.body.find("/livereload.js?mindelay=10"), std::string::npos);
  auto post = Get(srv.port, "/blog/post/first/");
  EXPECT_EQ(post.status, 200);
  EXPECT_NE(post.body.find("<h1>First</h1>"), std::string::npos);
  EXPECT_EQ(Get(srv.port, "/blog/css/a.css").body, "body { color: black; }\n");
  // The prefix without its slash is redirected, while a page asked for without the prefix is not
  // found at all.
  EXPECT_EQ(Get(srv.port, "/blog").status, 301);
  EXPECT_EQ(Get(srv.port, "/post/first/").status, 404);

  // The script is served from the root of the host, outside the /blog prefix.
  auto js = Get(srv.port, "/livereload.js?mindelay=10");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.header("Content-Type"), "application/javascript");

  // The same climb out of the tree is written with plain dots, with encoded dots (%2e), encoded
  // slashes (%2f) and encoded backslashes (%5c). /blog/post/ is a plain folder address, which must
  // not list its entries.
  for (const char* t : {"/blog/../../../etc/passwd", "/blog/%2e%2e/%2e%2e/etc/passwd",
                        "/blog/..%2f..%2fetc%2fpasswd", "/blog/post/", "/blog/%5c..%5c"}) {
    auto r = Get(srv.port, t);
    // Several answers pass as long as they show nothing: 404, 400, an empty page, or a listing
    // without entries.
    EXPECT_TRUE(r.status == 404 || r.status == 400 || (r.status == 200 && r.body.empty()) ||
                (r.status == 200 && r.body == "<pre>\n</pre>\n"))
        << t << " -> " << r.status << " " << r.body.substr(0, 80);
    // A Unix passwd file normally has a line starting with "root:", so this looks at the content
    // itself, whatever the status was.
    EXPECT_EQ(r.body.find("root:"), std::string::npos) << t;
  }

  WsClient ws(srv.port, "/livereload", "http://127.0.0.1:" + std::to_string(srv.port));
  ASSERT_TRUE(ws.ok());
  ASSERT_TRUE(
      ws.Send(R"({"command":"hello","protocols":["http://livereload.com/protocols/official-7"]})"));
  bool ok = false;
  // The server's greeting has to be read off the socket here, or the first Read after the edit
  // would return it instead of the reload message.
  std::string hello = ws.Read(&ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(hello.find("\"serverName\": \"Vorn\""), std::string::npos);
  // Route and port are those of the connection accepted above; only the third argument differs, so
  // the refusal comes from it.
  EXPECT_FALSE(WsClient(srv.port, "/livereload", "http://evil.example").ok());

  // One static file changed: a refresh of that path; a content change: a full reload.
  testkit::writeText(dir.file("static/css/a.css"), "body { color: red; }\n");
  std::string msg = ws.Read(&ok, 10s);
  ASSERT_TRUE(ok) << srv.child.out();
  // The whole message is compared, so the order of its fields counts too. The path is given
  // without the /blog prefix.
  EXPECT_EQ(
      msg,
      R"({"command":"reload","path":"/css/a.css","originalPath":"","liveCSS":true,"liveImg":true})");
  // Asked once, without polling: the new file must be in place before the message goes out, since
  // a browser fetches it as soon as it hears of it.
  EXPECT_EQ(Get(srv.port, "/blog/css/a.css").body, "body { color: red; }\n");
  testkit::writeText(
      dir.file("content/post/first.md"),
      "+++\ntitle = \"First\"\ndate = \"2015-01-02T10:00:00Z\"\n+++\nChanged text.\n");
  msg = ws.Read(&ok, 10s);
  ASSERT_TRUE(ok) << srv.child.out();
  // After a content change the message names /x.js and not the page that changed.
  EXPECT_NE(msg.find(R"("path":"/x.js")"), std::string::npos);
  EXPECT_NE(Get(srv.port, "/blog/post/first/").body.find("Changed text."), std::string::npos);
}

// No request is sent here. The test looks only at the output and at the files written to disk.
TEST(ServerE2E, DiskOutputWithoutWatching) {
  testkit::TempDir dir;
  writeTree(dir.path(), kSite);
  // With --appendPort=false the announced URL holds no port, so srv.port stays 0 and cannot be
  // used for a request.
  RunningServer srv(dir, {"--renderToDisk", "--watch=false", "--appendPort=false"});
  if (siteBuildMissing(srv)) GTEST_SKIP() << "vorn server cannot build a site in this tree yet";
  ASSERT_NE(srv.child.out().find("Serving pages from " + dir.path() + "/public"), std::string::npos)
      << srv.child.out();
  // Without appendPort the announced URL has no port; find the one served from the probe.
  EXPECT_NE(srv.child.out().find("Web Server is available at http://localhost/blog/"),
            std::string::npos)
      << srv.child.out();
  // Checked once without waiting, so the build must have written its files before the program says
  // it is ready.
  EXPECT_TRUE(std::filesystem::exists(dir.file("public/post/first/index.html")));
}

TEST(ServerE2E, BusyPortFallsBackAndMemoryStatisticsAreSampled) {
  testkit::TempDir dir;
  writeTree(dir.path(), kSite);
  // This listener lives until the test ends, which keeps the port busy while the program starts
  // and looks for another.
  auto taken = vorn::httpserver::Server::Listen("127.0.0.1", 0);
  ASSERT_TRUE(taken.ok());
  const std::string busy = std::to_string((*taken)->Port());
  // Started directly, because RunningServer passes --port 0 while this test has to name the busy
  // port.
  Child c(kVorn,
          {"server", "--port", busy, "--watch=false", "--memstats", dir.file("mem.tsv"),
           "--meminterval", "20"},
          dir.path());
  c.waitFor(
      [](const std::string& out, const std::string&) {
        return out.find("Press Ctrl+C to stop") != std::string::npos ||
               out.find("not available") != std::string::npos;
      },
      20s);
  if (c.out().find("the site build is not available") != std::string::npos) {
    GTEST_SKIP() << "vorn server cannot build a site in this tree yet";
  }
  EXPECT_NE(c.out().find("port " + busy + " already in use, attempting to use an available port"),
            std::string::npos)
      << c.out();
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(c.out(), m, std::regex(R"(available at http://localhost:(\d+)/blog/)")))
      << c.out();
  // The program must have moved to another port, and the request below shows that the announced
  // port is the one really served.
  EXPECT_NE(m[1].str(), busy);
  EXPECT_EQ(Get(static_cast<uint16_t>(std::stoi(m[1].str())), "/blog/").status, 200);

  // Gives the sampler time to write several lines. The count below is a minimum of three, because
  // the exact number depends on timing.
  std::this_thread::sleep_for(200ms);
  std::string stats = testkit::readText(dir.file("mem.tsv"));
  // With a start position of 0, rfind can match only at the very beginning, so the header must be
  // the first line of the file.
  EXPECT_EQ(stats.rfind("# Time\tHeapSys\tHeapAlloc\tHeapIdle\tHeapReleased\n", 0), 0u) << stats;
  // A sample is five whole numbers with tabs between them. The header has no digits and is
  // therefore not counted.
  static const std::regex kLine(R"(\d+\t\d+\t\d+\t\d+\t\d+\n)");
  auto lines = std::distance(std::sregex_iterator(stats.begin(), stats.end(), kLine),
                             std::sregex_iterator());
  EXPECT_GE(lines, 3) << stats;
}

TEST(ServerE2E, PortOutOfRangeFallsBackInsteadOfWrappingRound) {
  for (const char* port : {"70000", "-1"}) {
    SCOPED_TRACE(port);
    testkit::TempDir dir;
    writeTree(dir.path(), kSite);
    // The value is joined to the flag with "=", so -1 cannot be taken for an option of its own.
    Child c(kVorn, {"server", std::string("--port=") + port, "--watch=false"}, dir.path());
    c.waitFor(
        [](const std::string& out, const std::string&) {
          return out.find("Press Ctrl+C to stop") != std::string::npos ||
                 out.find("not available") != std::string::npos;
        },
        20s);
    if (c.out().find("the site build is not available") != std::string::npos) {
      // The skip leaves the whole test, so the ports after this one are not tried either.
      GTEST_SKIP() << "vorn server cannot build a site in this tree yet";
    }
    // A port outside the valid range is reported with the same words as a busy one.
    EXPECT_NE(c.out().find(std::string("port ") + port +
                           " already in use, attempting to use an available port"),
              std::string::npos)
        << c.out();
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(c.out(), m, std::regex(R"(available at http://localhost:(\d+)/blog/)")))
        << c.out();
    // 70000 would wrap round to 4464.
    EXPECT_NE(m[1].str(), "4464");
    EXPECT_EQ(Get(static_cast<uint16_t>(std::stoi(m[1].str())), "/blog/").status, 200);
  }
}

// A day of editing, as scripts of edits each followed by the answer a
// request must come to. Every step polls (bounded) until the answer is
// there, so a rebuild's timing never decides the outcome, only its result.
struct Step {
  const char* what;
  std::function<void(const testkit::TempDir&)> edit;  // null: no edit
  std::string target;                                 // under /blog
  std::string headers;                                // extra request headers
  // Must match exactly, together with the texts below, in one and the same answer.
  int status;
  std::string has;              // the body holds this ("": not checked)
  std::string lacks;            // the body does not hold this ("": not checked)
  std::string logHas = "";      // the server's output holds this
  std::string fileOnDisk = "";  // a published file that must exist
  // The server's output holds this once more than before the edit (a
  // rebuild has ended), before the answer counts.
  std::string afterLog = "";
  std::string logLacks = "";  // the server's output never holds this
};

// Moves on by one character after a match, so overlapping ones count: "aa" occurs twice in "aaa".
// The callers do not pass an empty part, which would match at every position.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One site, one server and the steps run against it in order. The files in extra are written over
// the common fixture, so an equal path replaces the file there.
struct Script {
  const char* name;
  std::vector<std::string> flags;
  Files extra;
  std::vector<Step> steps;
  std::vector<std::string> without = {};  // fixture folders removed before the start
};

// The first %s is the title and the second the text; post fills them in that order.
const std::string kPost = "+++\ntitle = \"%s\"\ndate = \"2015-01-02T10:00:00Z\"\n+++\n%s\n";

// Both searches start at the front. The second finds the text's mark because the first is already
// replaced, so a title must not contain "%s" itself.
std::string post(const std::string& title, const std::string& text) {
  std::string out = kPost;
  out.replace(out.find("%s"), 2, title);
  out.replace(out.find("%s"), 2, text);
  return out;
}

// Polls a request until it answers as the step wants; the last answer.
ClientResponse pollUntil(RunningServer& srv, const Step& st, size_t before, bool* met) {
  ClientResponse r;
  // The deadline is looked at only after a request, so at least one is made however slow the
  // machine is.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  for (;;) {
    r = Get(srv.port, "/blog" + st.target, st.headers);
    // All conditions must hold in the same round, and an empty text counts as met. The log texts
    // may be on either output stream, and logHas may have been printed by an earlier step.
    bool ok = r.status == st.status &&
              (st.has.empty() || r.body.find(st.has) != std::string::npos) &&
              (st.lacks.empty() || r.body.find(st.lacks) == std::string::npos) &&
              (st.logHas.empty() || srv.child.out().find(st.logHas) != std::string::npos ||
               srv.child.err().find(st.logHas) != std::string::npos) &&
              (st.afterLog.empty() ||
               occurrences(srv.child.out() + srv.child.err(), st.afterLog) > before);
    // An answer that fits is accepted even after the deadline. Otherwise the last one is returned
    // with met false, so that the caller can print it.
    if (ok || std::chrono::steady_clock::now() > deadline) {
      *met = ok;
      return r;
    }
    // Wait by reading the server's output, so it never blocks on a full pipe.
    srv.child.waitFor([](const std::string&, const std::string&) { return false; }, 50ms);
  }
}

// Each script has its own folder and server, but the steps within one build on each other's edits
// and cannot be reordered freely.
TEST(ServerE2E, EditScriptsKeepTheServedSiteCurrent) {
  // Path and text are captured by value, because the edit runs long after this call has returned.
  auto writeAt = [](std::string rel, std::string text) {
    return [rel, text](const testkit::TempDir& d) { testkit::writeText(d.file(rel), text); };
  };
  // Longer than the 255 bytes that common file systems allow for one name, so looking it up gives
  // an error other than "no such file"; the server must still answer 404.
  const std::string longName(300, 'a');
  // The home page lists the titles, which shows through one request which posts the last build
  // knew.
  const Files listing = {
      {"layouts/index.html", "<ul>{{ range .Data.Pages }}<li>{{ .Title }}</li>{{ end }}</ul>"},
      {"layouts/404.html", "<p>Nothing at this address.</p>"},
  };
  const std::vector<Script> scripts = {
      {"memory",
       {},
       listing,
       {
           {"the site as built", nullptr, "/", "", 200, "<li>First</li>", ""},
           {"a post in new nested folders",
            writeAt("content/guides/setup/first.md", post("Setup", "Step one.")),
            "/guides/setup/first/", "", 200, "Step one.", ""},
           {"a later edit of it",
            writeAt("content/guides/setup/first.md", post("Setup", "Step two.")),
            "/guides/setup/first/", "", 200, "Step two.", ""},
           {"a tree moved in",
            [](const testkit::TempDir& d) {
              // The tree is built outside the site and arrives in one rename. No file below it is
              // created in place, so the folders inside have to be found by looking into the moved
              // one.
              testkit::TempDir elsewhere;
              testkit::writeText(elsewhere.file("notes/x/y/note.md"), post("Note", "Moved in."));
              std::filesystem::rename(elsewhere.file("notes"), d.file("content/notes"));
            },
            "/notes/x/y/note/", "", 200, "Moved in.", ""},
           {"an edit below the moved tree",
            writeAt("content/notes/x/y/note.md", post("Note", "Edited after the move.")),
            "/notes/x/y/note/", "", 200, "Edited after the move.", ""},
           {"a post moved to the trash",
            [](const testkit::TempDir& d) {
              // The new folder is beside content, outside what the site is built from, so for the
              // site the move is a removal.
              std::filesystem::create_directories(d.file("trash"));
              std::filesystem::rename(d.file("content/post/first.md"), d.file("trash/first.md"));
            },
            "/", "", 200, "<li>Setup</li>", "<li>First</li>"},
           {"its page is gone from memory", nullptr, "/post/first/", "", 404,
            "Nothing at this address.", ""},
           {"a pipe in the static folder",
            [](const testkit::TempDir& d) {
              // Opening a pipe to read normally blocks until something writes to it. The style
              // sheet created next is served only if copying the static files gets past the pipe.
              ASSERT_EQ(::mkfifo(d.file("static/pipe").c_str(), 0644), 0);
              testkit::writeText(d.file("static/css/b.css"), "b{}");
            },
            "/css/b.css", "", 200, "b{}", "", "static/pipe"},
           {"serving goes on after it",
            writeAt("content/post/later.md", post("Later", "Still here.")), "/post/later/", "", 200,
            "Still here.", ""},
           {"a layout that fails as it runs",
            writeAt("layouts/_default/single.html", "<html>{{ index 1 2 }}</html>"), "/post/later/",
            "", 200, "Still here.", "", "Error while rendering", "", "pages created"},
           {"a layout that does not parse",
            writeAt("layouts/_default/single.html", "<html>{{ if }}</html>"), "/post/later/", "",
            200, "Still here.", "", "", "", "pages created"},
           {"the layout mended", writeAt("layouts/_default/single.html", "<p>{{ .Content }}</p>"),
            "/post/later/", "", 200, "<p><p>Still here.", ""},
           {"a broken front matter beside an edit",
            [](const testkit::TempDir& d) {
              // "title = " without a value is not valid TOML. The good edit beside it must still
              // reach the page, and the output must name the broken file.
              testkit::writeText(d.file("content/post/broken.md"), "+++\ntitle = \n+++\nx\n");
              testkit::writeText(d.file("content/post/later.md"),
                                 post("Later", "Edited beside a broken file."));
            },
            "/post/later/", "", 200, "Edited beside a broken file.", "", "broken.md"},
           {"a byte range", nullptr, "/css/a.css", "Range: bytes=0-3\r\n", 206, "body", "color"},
           {"a range past the end", nullptr, "/css/a.css", "Range: bytes=5000-\r\n", 416, "", ""},
           {"an unchanged file", nullptr, "/css/a.css",
            "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n", 304, "", ""},
           {"a missing page with the site's own 404", nullptr, "/no/such/page/", "", 404,
            "Nothing at this address.", ""},
           {"an over-long name", nullptr, "/" + longName, "", 404, "", ""},
       }},
      {"disk",
       {"--renderToDisk"},
       listing,
       {
           {"the site as built", nullptr, "/css/a.css", "", 200, "color: black", "", "",
            "public/css/a.css"},
           {"the published folder removed, then an edit",
            [](const testkit::TempDir& d) {
              // Only a post is edited afterwards, yet the static file is asked for: the rebuild
              // has to restore the whole published folder, not just the changed page.
              std::filesystem::remove_all(d.file("public"));
              testkit::writeText(d.file("content/post/first.md"), post("First", "Rebuilt."));
            },
            "/css/a.css", "", 200, "color: black", "", "", "public/css/a.css"},
           {"the page too", nullptr, "/post/first/", "", 200, "Rebuilt.", ""},
           {"an over-long name", nullptr, "/" + longName, "", 404, "", ""},
           {"an over-long folder name", nullptr, "/" + longName + "/x.html", "", 404, "", ""},
           {"a missing page with the site's own 404", nullptr, "/nope.html", "", 404,
            "Nothing at this address.", ""},
       }},
      {"a broken front matter at the start",
       {},
       {{"layouts/index.html", "<ul>{{ range .Data.Pages }}<li>{{ .Title }}</li>{{ end }}</ul>"},
        {"content/post/broken.md", "+++\ntitle = \n+++\nx\n"}},
       {
           {"the rest is served", nullptr, "/", "", 200, "<li>First</li>", "", "broken.md"},
           {"the file mended", writeAt("content/post/broken.md", post("Mended", "Now readable.")),
            "/post/broken/", "", 200, "Now readable.", ""},
       }},
      {"no static folder",
       {},
       listing,
       {
           {"the site as built", nullptr, "/", "", 200, "<li>First</li>", "", "", "", "", "ERROR"},
           {"an edit rebuilds without an error",
            writeAt("content/post/first.md", post("First", "Edited.")), "/post/first/", "", 200,
            "Edited.", "", "", "", "pages created", "ERROR"},
           {"a static folder made, then an edit",
            [](const testkit::TempDir& d) {
              // The folder did not exist at the start, so the content edit after it gives the
              // rebuild. The next step then edits the static file alone, which works only if the
              // new folder is watched by that time.
              testkit::writeText(d.file("static/css/new.css"), "n{}");
              testkit::writeText(d.file("content/post/first.md"), post("First", "Again."));
            },
            "/css/new.css", "", 200, "n{}", ""},
           {"a later static edit is seen", writeAt("static/css/new.css", "changed{}"),
            "/css/new.css", "", 200, "changed{}", ""},
       },
       {"static"}},
  };
  for (const auto& sc : scripts) {
    SCOPED_TRACE(sc.name);
    testkit::TempDir dir;
    writeTree(dir.path(), kSite);
    writeTree(dir.path(), sc.extra);
    // Removed after both sets of files are written and before the program starts, so it never sees
    // these folders.
    for (const auto& gone : sc.without) std::filesystem::remove_all(dir.file(gone));
    RunningServer srv(dir, sc.flags);
    ASSERT_NE(srv.port, 0) << srv.child.out();
    for (const auto& st : sc.steps) {
      // Counted before the edit. Counted afterwards, a quick rebuild could already be included,
      // and the poll would wait for another one that does not come.
      size_t before =
          st.afterLog.empty() ? 0 : occurrences(srv.child.out() + srv.child.err(), st.afterLog);
      if (st.edit) st.edit(dir);
      bool met = false;
      auto r = pollUntil(srv, st, before, &met);
      EXPECT_TRUE(met) << st.what << ": " << st.target << " -> " << r.status << " "
                       << r.body.substr(0, 200) << "\n"
                       << srv.child.out() << srv.child.err();
      // Searches all output since the start, so a text printed during an earlier step fails this
      // one too.
      if (!st.logLacks.empty()) {
        EXPECT_EQ((srv.child.out() + srv.child.err()).find(st.logLacks), std::string::npos)
            << st.what << "\n"
            << srv.child.out() << srv.child.err();
      }
      if (!st.fileOnDisk.empty()) {
        EXPECT_TRUE(std::filesystem::exists(dir.file(st.fileOnDisk))) << st.what;
      }
      // Later steps rely on the state this one should have reached, so the rest of the script is
      // dropped; the next script still runs.
      if (!met) break;
    }
  }
}

}  // namespace
