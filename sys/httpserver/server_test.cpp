#include <gtest/gtest.h>

#include <thread>

#include "httpserver/httpserver.h"
#include "httpserver/testclient.h"

namespace vorn::httpserver {
namespace {

using testing::Get;
using testing::RawRequest;
using testing::UpgradeRequest;
using testing::WsClient;

// A server on a free loopback port, serving on a thread of its own.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::shared_ptr<Router> router, Limits limits = {}) {
    auto s = Server::Listen("127.0.0.1", 0, limits);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
    server_ = std::move(s).value();
    thread_ = std::thread([this, router] { (void)server_->Serve(router); });
  }
  ~LoopbackServer() {
    server_->Shutdown();
    thread_.join();
  }
  uint16_t port() const { return server_->Port(); }
  Server& server() { return *server_; }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

std::shared_ptr<Router> siteRouter() {
  auto router = std::make_shared<Router>();
  router->Handle("/", FileServer([](const std::string& path) -> base::Result<FileEntry> {
                   if (path == "/" || path == "/sub/" || path == "/sub")
                     return FileEntry{true, "", std::nullopt};
                   if (path == "/index.html") return FileEntry{false, "<p>home</p>", std::nullopt};
                   return base::Error("not found", base::kNotExist);
                 }));
  // Echoes every message back until the peer goes.
  router->HandleWebSocket("/echo", [](std::shared_ptr<WebSocket> ws) {
    for (;;) {
      auto msg = ws->Read();
      if (!msg.ok()) return;
      if (!ws->Write("echo:" + *msg).ok()) return;
    }
  });
  return router;
}

TEST(Server, ServesPagesAndAnswersTraversalAndBadPathsWithoutLeaving) {
  LoopbackServer srv(siteRouter());
  auto home = Get(srv.port(), "/");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body, "<p>home</p>");
  EXPECT_EQ(home.header("Content-Type"), "text/html; charset=utf-8");

  auto head = RawRequest(srv.port(), "HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "11");

  struct Case {
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"/../../../../etc/passwd", 404},
      {"/%2e%2e/%2e%2e/etc/passwd", 404},
      {"/..%2f..%2fetc%2fpasswd", 404},
      {"/%5c..%5cetc", 400},
      {"/a%00.html", 400},
      {"/a%zz", 400},
      {"/sub/", 200},
      {"/sub", 301},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(srv.port(), c.target).status, c.status) << c.target;

  // Keep-alive: two requests on one connection.
  auto two = RawRequest(srv.port(),
                        "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n"
                        "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(two.status, 404);
}

TEST(Server, BoundsHeadersAndConnections) {
  Limits limits;
  limits.maxHeaderBytes = 1024;
  limits.maxConnections = 2;
  LoopbackServer srv(siteRouter(), limits);
  auto big = Get(srv.port(), "/", "X-Big: " + std::string(4096, 'a') + "\r\n");
  EXPECT_EQ(big.status, 431);

  // Two idle WebSocket connections take both places; the third is turned away.
  WsClient a(srv.port(), "/echo");
  WsClient b(srv.port(), "/echo");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(Get(srv.port(), "/").status, 0);
  bool ok = false;
  ASSERT_TRUE(a.Send("still here"));
  EXPECT_EQ(a.Read(&ok), "echo:still here");
  EXPECT_TRUE(ok);
}

TEST(Server, WebSocketOriginRuleAndMessageCap) {
  Limits limits;
  limits.maxMessageBytes = 1024;
  LoopbackServer srv(siteRouter(), limits);
  struct Case {
    std::string origin;
    bool accepted;
  };
  const std::string self = "http://127.0.0.1:" + std::to_string(srv.port());
  const Case cases[] = {
      {"", true},
      {self, true},
      {"HTTP://127.0.0.1:" + std::to_string(srv.port()), true},
      {"http://evil.example", false},
      {"http://127.0.0.1:1", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    WsClient ws(srv.port(), "/echo", c.origin);
    EXPECT_EQ(ws.ok(), c.accepted) << "origin " << c.origin;
    EXPECT_EQ(UpgradeRequest(srv.port(), "/echo", c.origin).status, c.accepted ? 101 : 403)
        << "origin " << c.origin;
  }

  WsClient ws(srv.port(), "/echo");
  ASSERT_TRUE(ws.ok());
  bool ok = false;
  ASSERT_TRUE(ws.Send("hi"));
  EXPECT_EQ(ws.Read(&ok), "echo:hi");
  ASSERT_TRUE(ok);
  ws.Send(std::string(4096, 'x'));
  ws.Read(&ok);
  EXPECT_FALSE(ok) << "a message over the cap ends the connection";

  WsClient nowhere(srv.port(), "/nothing-here");
  EXPECT_FALSE(nowhere.ok());
}

TEST(Server, ListenReportsABusyPortAndShutdownEndsIdleWebSockets) {
  auto first = Server::Listen("127.0.0.1", 0);
  ASSERT_TRUE(first.ok());
  auto second = Server::Listen("127.0.0.1", (*first)->Port());
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().message().find("listen tcp 127.0.0.1:"), std::string::npos);

  auto srv = std::make_unique<LoopbackServer>(siteRouter());
  WsClient ws(srv->port(), "/echo");
  ASSERT_TRUE(ws.ok());
  srv.reset();  // returns only once the echo handler has ended
  bool ok = true;
  ws.Read(&ok, std::chrono::seconds(2));
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace vorn::httpserver
