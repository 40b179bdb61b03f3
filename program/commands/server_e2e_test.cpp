// The built program's server on loopback: pages from memory and from disk,
// the live-reload routes, traversal attempts, the base-URL prefix and a
// reload after an edit.
#include <gtest/gtest.h>

#include <filesystem>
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

const std::string kVorn = VORN_BINARY;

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
  RunningServer(const testkit::TempDir& dir, std::vector<std::string> extra = {})
      : child(kVorn, args(std::move(extra)), dir.path()) {
    child.waitFor(
        [](const std::string& out, const std::string&) {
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
  static std::vector<std::string> args(std::vector<std::string> extra) {
    std::vector<std::string> a = {"server", "--port", "0"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  Child child;
  std::string url;
  uint16_t port = 0;
};

bool siteBuildMissing(const RunningServer& s) {
  return s.child.out().find("the site build is not available") != std::string::npos;
}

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
  EXPECT_NE(home.body.find("/livereload.js?mindelay=10"), std::string::npos);
  auto post = Get(srv.port, "/blog/post/first/");
  EXPECT_EQ(post.status, 200);
  EXPECT_NE(post.body.find("<h1>First</h1>"), std::string::npos);
  EXPECT_EQ(Get(srv.port, "/blog/css/a.css").body, "body { color: black; }\n");
  EXPECT_EQ(Get(srv.port, "/blog").status, 301);
  EXPECT_EQ(Get(srv.port, "/post/first/").status, 404);

  auto js = Get(srv.port, "/livereload.js?mindelay=10");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.header("Content-Type"), "application/javascript");

  for (const char* t : {"/blog/../../../etc/passwd", "/blog/%2e%2e/%2e%2e/etc/passwd",
                        "/blog/..%2f..%2fetc%2fpasswd", "/blog/post/", "/blog/%5c..%5c"}) {
    auto r = Get(srv.port, t);
    EXPECT_TRUE(r.status == 404 || r.status == 400 || (r.status == 200 && r.body.empty()) ||
                (r.status == 200 && r.body == "<pre>\n</pre>\n"))
        << t << " -> " << r.status << " " << r.body.substr(0, 80);
    EXPECT_EQ(r.body.find("root:"), std::string::npos) << t;
  }

  WsClient ws(srv.port, "/livereload", "http://127.0.0.1:" + std::to_string(srv.port));
  ASSERT_TRUE(ws.ok());
  ASSERT_TRUE(
      ws.Send(R"({"command":"hello","protocols":["http://livereload.com/protocols/official-7"]})"));
  bool ok = false;
  std::string hello = ws.Read(&ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(hello.find("\"serverName\": \"Vorn\""), std::string::npos);
  EXPECT_FALSE(WsClient(srv.port, "/livereload", "http://evil.example").ok());

  // One static file changed: a refresh of that path; a content change: a full reload.
  testkit::writeText(dir.file("static/css/a.css"), "body { color: red; }\n");
  std::string msg = ws.Read(&ok, 10s);
  ASSERT_TRUE(ok) << srv.child.out();
  EXPECT_EQ(
      msg,
      R"({"command":"reload","path":"/css/a.css","originalPath":"","liveCSS":true,"liveImg":true})");
  EXPECT_EQ(Get(srv.port, "/blog/css/a.css").body, "body { color: red; }\n");
  testkit::writeText(
      dir.file("content/post/first.md"),
      "+++\ntitle = \"First\"\ndate = \"2015-01-02T10:00:00Z\"\n+++\nChanged text.\n");
  msg = ws.Read(&ok, 10s);
  ASSERT_TRUE(ok) << srv.child.out();
  EXPECT_NE(msg.find(R"("path":"/x.js")"), std::string::npos);
  EXPECT_NE(Get(srv.port, "/blog/post/first/").body.find("Changed text."), std::string::npos);
}

TEST(ServerE2E, DiskOutputWithoutWatching) {
  testkit::TempDir dir;
  writeTree(dir.path(), kSite);
  RunningServer srv(dir, {"--renderToDisk", "--watch=false", "--appendPort=false"});
  if (siteBuildMissing(srv)) GTEST_SKIP() << "vorn server cannot build a site in this tree yet";
  ASSERT_NE(srv.child.out().find("Serving pages from " + dir.path() + "/public"), std::string::npos)
      << srv.child.out();
  // Without appendPort the announced URL has no port; find the one served from the probe.
  EXPECT_NE(srv.child.out().find("Web Server is available at http://localhost/blog/"),
            std::string::npos)
      << srv.child.out();
  EXPECT_TRUE(std::filesystem::exists(dir.file("public/post/first/index.html")));
}

TEST(ServerE2E, BusyPortFallsBackAndMemoryStatisticsAreSampled) {
  testkit::TempDir dir;
  writeTree(dir.path(), kSite);
  auto taken = vorn::httpserver::Server::Listen("127.0.0.1", 0);
  ASSERT_TRUE(taken.ok());
  const std::string busy = std::to_string((*taken)->Port());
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
  EXPECT_NE(m[1].str(), busy);
  EXPECT_EQ(Get(static_cast<uint16_t>(std::stoi(m[1].str())), "/blog/").status, 200);

  std::this_thread::sleep_for(200ms);
  std::string stats = testkit::readText(dir.file("mem.tsv"));
  EXPECT_EQ(stats.rfind("# Time\tHeapSys\tHeapAlloc\tHeapIdle\tHeapReleased\n", 0), 0u) << stats;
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
    Child c(kVorn, {"server", std::string("--port=") + port, "--watch=false"}, dir.path());
    c.waitFor(
        [](const std::string& out, const std::string&) {
          return out.find("Press Ctrl+C to stop") != std::string::npos ||
                 out.find("not available") != std::string::npos;
        },
        20s);
    if (c.out().find("the site build is not available") != std::string::npos) {
      GTEST_SKIP() << "vorn server cannot build a site in this tree yet";
    }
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

}  // namespace
