#include <gtest/gtest.h>

#include <atomic>
#include <functional>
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
                     return FileEntry{true, "", std::nullopt, nullptr, 0};
                   if (path == "/index.html")
                     return FileEntry{false, "<p>home</p>", std::nullopt, nullptr, 0};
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
  EXPECT_FALSE(home.header("Date").empty());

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

// A plain socket on the server's port that sends what it is told, as a
// slow or silent client would.
struct RawConn {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock{io};
  explicit RawConn(uint16_t port) {
    boost::system::error_code ec;
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  }
  bool send(const std::string& text) {
    boost::system::error_code ec;
    boost::asio::write(sock, boost::asio::buffer(text), ec);
    return !ec;
  }
  // Whether the server closes the connection within `limit`, reading (and
  // dropping) what it sends meanwhile.
  bool closedWithin(std::chrono::milliseconds limit) {
    bool closed = false;
    char buf[4096];
    std::function<void()> next = [&] {
      sock.async_read_some(boost::asio::buffer(buf), [&](boost::system::error_code ec, size_t) {
        if (ec) {
          closed = true;
          return;
        }
        next();
      });
    };
    next();
    io.restart();
    io.run_for(limit);
    return closed;
  }
};

TEST(Server, BoundsHeadersAndConnections) {
  Limits limits;
  limits.maxHeaderBytes = 1024;
  limits.maxConnections = 2;
  limits.maxWebSockets = 2;
  limits.headerTimeout = std::chrono::milliseconds(300);
  LoopbackServer srv(siteRouter(), limits);
  auto big = Get(srv.port(), "/", "X-Big: " + std::string(4096, 'a') + "\r\n");
  EXPECT_EQ(big.status, 431);

  {
    // Live sockets have their own limit: pages are served while it is full,
    // and one more live socket is refused.
    WsClient a(srv.port(), "/echo");
    WsClient b(srv.port(), "/echo");
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(Get(srv.port(), "/").status, 200);
    EXPECT_EQ(UpgradeRequest(srv.port(), "/echo", "").status, 503);
    bool ok = false;
    ASSERT_TRUE(a.Send("still here"));
    EXPECT_EQ(a.Read(&ok), "echo:still here");
    EXPECT_TRUE(ok);
  }

  struct Case {
    std::string sent;  // what each of the idle clients sent before going quiet
    const char* what;
  };
  const Case cases[] = {
      {"", "clients that send nothing"},
      {"GET / HTTP/1.1\r\nHost: x\r\n", "clients that never end their headers"},
  };
  for (const auto& c : cases) {
    // More idle clients than places: a real request still gets its answer.
    std::vector<std::unique_ptr<RawConn>> idle;
    for (int i = 0; i < 4; ++i) {
      idle.push_back(std::make_unique<RawConn>(srv.port()));
      ASSERT_TRUE(idle.back()->send(c.sent)) << c.what;
    }
    EXPECT_EQ(Get(srv.port(), "/").status, 200) << c.what;
    // And each idle one is closed once its header time is up.
    RawConn late(srv.port());
    ASSERT_TRUE(late.send(c.sent));
    EXPECT_TRUE(late.closedWithin(std::chrono::seconds(3))) << c.what;
  }
}

// A large file sent to a client that reads slowly: every byte arrives,
// although the whole takes longer than the write limit, and a client that
// stops reading is dropped.
TEST(Server, StreamsLargeFilesWithALimitOnStalledProgress) {
  const int64_t size = 4 << 20;
  auto reads = std::make_shared<std::atomic<int>>(0);
  auto router = std::make_shared<Router>();
  router->Handle(
      "/", FileServer([reads, size](const std::string& path) -> base::Result<FileEntry> {
        if (path != "/big.bin") return base::Error("not found", base::kNotExist);
        FileEntry e;
        e.size = size;
        e.readAt = [reads, size](std::span<char> buf, int64_t off) -> base::Result<size_t> {
          ++*reads;
          size_t n =
              static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), size - off));
          for (size_t i = 0; i < n; ++i)
            buf[i] = static_cast<char>((off + static_cast<int64_t>(i)) % 251);
          return n;
        };
        return e;
      }));
  Limits limits;
  limits.writeTimeout = std::chrono::milliseconds(400);
  LoopbackServer srv(router, limits);

  RawConn slow(srv.port());
  // A small receive buffer, so the server feels the slow reader.
  slow.sock.set_option(boost::asio::socket_base::receive_buffer_size(64 * 1024));
  ASSERT_TRUE(slow.send("GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string got;
  char buf[64 * 1024];
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    boost::system::error_code ec;
    size_t n = slow.sock.read_some(boost::asio::buffer(buf), ec);
    got.append(buf, n);
    if (ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }
  const auto took = std::chrono::steady_clock::now() - start;
  size_t head = got.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos);
  EXPECT_NE(got.substr(0, head).find("Content-Length: 4194304"), std::string::npos);
  std::string body = got.substr(head + 4);
  ASSERT_EQ(body.size(), static_cast<size_t>(size));
  bool same = true;
  for (size_t i = 0; i < body.size() && same; ++i) same = body[i] == static_cast<char>(i % 251);
  EXPECT_TRUE(same);
  // The file was read a piece at a time as the client took it.
  EXPECT_GT(reads->load(), 16);
  ASSERT_GT(took, limits.writeTimeout) << "the reader was not slow enough to show anything";

  // A client that asks and never reads is let go once a piece stalls.
  RawConn stalled(srv.port());
  stalled.sock.set_option(boost::asio::socket_base::receive_buffer_size(16 * 1024));
  ASSERT_TRUE(stalled.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(2 * limits.writeTimeout);
  EXPECT_TRUE(stalled.closedWithin(std::chrono::seconds(5)));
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
