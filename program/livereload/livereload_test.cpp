/*
 * Exercises the hub from two sides: with in-memory sockets, which let a test play the browser and
 * hold back its writes, and with a real server on the loopback address. Each in-memory socket is
 * served on its own thread, so browsers join, leave and receive asynchronously. Where a test has
 * to wait for that, it polls the hub's size or waits for written messages, with a time limit.
 * Teardown runs from the sockets to their threads and last to the hub.
 */
#include "livereload/livereload.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "codecs/codecs.h"
#include "httpserver/testclient.h"

namespace vorn::livereload {
namespace {

// A browser connection in memory: the test feeds what the browser says and
// sees what the server wrote; a stalled one takes no writes until closed.
class FakeSocket : public httpserver::WebSocket {
 public:
  explicit FakeSocket(bool stalled = false) : stalled_(stalled) {}

  base::Result<std::string> Read() override {
    auto m = inbox.recv();
    if (!m) return base::Error("closed");
    return *m;
  }
  base::Status Write(std::string_view text) override {
    std::unique_lock lk(mu_);
    // The wait gives up the mutex, so Close can take it and release a stalled write. The flag is
    // tested again afterwards because an unstalled socket passes the same wait.
    cv_.wait(lk, [&] { return !stalled_ || closed_; });
    if (closed_) return base::Error("closed");
    written_.emplace_back(text);
    cv_.notify_all();
    return base::OkStatus();
  }
  void Close() override {
    inbox.close();
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  // Waits (bounded) until n messages were written; returns what was.
  std::vector<std::string> waitWritten(size_t n) {
    std::unique_lock lk(mu_);
    // After five seconds this gives up and returns fewer than n messages, so a missing one shows
    // as a failed comparison and not as a hang.
    cv_.wait_for(lk, std::chrono::seconds(5), [&] { return written_.size() >= n; });
    return written_;
  }

  channel::Chan<std::string> inbox{16};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stalled_;
  bool closed_ = false;
  std::vector<std::string> written_;
};

// A hub with browsers attached the way the WebSocket route attaches them.
class HubFixture : public ::testing::Test {
 protected:
  void SetUp() override { hub.Start(); }
  void TearDown() override {
    // A serving thread can be joined only after its socket's Read and Write have begun to fail,
    // and the hub stops after the last thread using it has ended.
    for (auto& s : sockets) s->Close();
    for (auto& t : serving) t.join();
    hub.Stop();
  }
  std::shared_ptr<FakeSocket> attach(bool stalled = false) {
    auto s = std::make_shared<FakeSocket>(stalled);
    sockets.push_back(s);
    // Registration happens on the new thread, so a change from this count is the sign that the
    // browser has joined; browsers must therefore be attached one after another.
    size_t before = hub.Size();
    serving.emplace_back([this, s] { hub.Serve(s); });
    for (int i = 0; i < 500 && hub.Size() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return s;
  }

  Hub hub;
  std::vector<std::shared_ptr<FakeSocket>> sockets;
  std::vector<std::thread> serving;
};

TEST_F(HubFixture, GreetingWithExactBytesGetsTheHelloReply) {
  auto a = attach();
  a->inbox.send(R"({"command": "hello","protocols":[]})");  // blank after the colon
  a->inbox.send(R"({"command":"info"})");
  a->inbox.send(
      R"({"command":"hello","protocols":["http://livereload.com/protocols/official-7"]})");
  auto got = a->waitWritten(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0],
            "{\n\t\t\t\t\"command\": \"hello\",\n"
            "\t\t\t\t\"protocols\": [ \"http://livereload.com/protocols/official-7\" ],\n"
            "\t\t\t\t\"serverName\": \"Vorn\"\n\t\t\t}");
  auto decoded = codecs::DecodeJSON(got[0]);
  EXPECT_TRUE(decoded.status.ok());
}

TEST(ReloadMessage, EscapesThePathAndStaysValidJson) {
  struct Case {
    const char* path;
    const char* sent;
    const char* rule;
  };
  // The sent column is raw JSON text, spliced unchanged into the expected message: the path
  // /a"b.css must appear there as /a\"b.css, backslash included.
  const Case cases[] = {
      {"/css/site.css", "/css/site.css", "plain"},
      {"\\css\\site.css", "/css/site.css", "backslashes become slashes"},
      {"/a\"b.css", "/a\\\"b.css", "quote escaped"},
      {"/<x>&.css", "/\\u003cx\\u003e\\u0026.css", "markup characters escaped"},
  };
  for (const auto& c : cases) {
    std::string msg = ReloadMessage(c.path);
    EXPECT_EQ(msg, std::string("{\"command\":\"reload\",\"path\":\"") + c.sent +
                       "\",\"originalPath\":\"\",\"liveCSS\":true,\"liveImg\":true}")
        << c.rule;
    EXPECT_TRUE(codecs::DecodeJSON(msg).status.ok()) << c.rule;
  }
}

TEST_F(HubFixture, ReloadReachesEveryBrowserAndNotTheGoneOnes) {
  auto a = attach();
  auto b = attach();
  auto gone = attach();
  gone->Close();
  // Close only makes the socket fail; the hub forgets it later, on the serving thread.
  // Broadcasting before the count falls from 3 to 2 would test something else.
  for (int i = 0; i < 500 && hub.Size() != 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(hub.Size(), 2u);
  hub.ForceRefresh();
  hub.RefreshPath("/css/site.css");
  std::string full = ReloadMessage("/x.js");
  EXPECT_EQ(a->waitWritten(2), (std::vector<std::string>{full, ReloadMessage("/css/site.css")}));
  EXPECT_EQ(b->waitWritten(2), (std::vector<std::string>{full, ReloadMessage("/css/site.css")}));
  EXPECT_TRUE(gone->waitWritten(0).empty());
}

TEST_F(HubFixture, AStalledBrowserIsDroppedWithoutHoldingUpTheOthers) {
  auto fast = attach();
  auto slow = attach(/*stalled=*/true);
  ASSERT_EQ(hub.Size(), 2u);
  // One message sits in the stalled writer, 256 in its queue; the next drops it.
  const int n = 1 + static_cast<int>(Connection::kSendCapacity) + 1;
  // With a capacity of 256, n is 258. Should the stalled writer not have taken its message yet,
  // the queue fills one message sooner, so the drop falls within the loop either way.
  for (int i = 0; i < n; ++i) hub.RefreshPath("/p" + std::to_string(i));
  // Read without polling: the drop has to be complete when the last RefreshPath returns.
  EXPECT_EQ(hub.Size(), 1u);
  EXPECT_EQ(fast->waitWritten(n).size(), static_cast<size_t>(n));
  hub.ForceRefresh();
  EXPECT_EQ(fast->waitWritten(n + 1).size(), static_cast<size_t>(n + 1));
  EXPECT_TRUE(slow->waitWritten(0).empty());
}

// The real server with the hub's two routes.
TEST(LiveReloadRoutes, ScriptAndHelloOverTheWire) {
  // Declared first and so destroyed last, because the WebSocket route holds the hub by reference.
  Hub hub;
  hub.Start();
  auto router = std::make_shared<httpserver::Router>();
  router->Handle("/livereload.js", ServeJS);
  router->HandleWebSocket("/livereload",
                          [&hub](std::shared_ptr<httpserver::WebSocket> ws) { hub.Serve(ws); });
  // Port 0 lets the system pick a free port, which is read back below.
  auto server = httpserver::Server::Listen("127.0.0.1", 0);
  ASSERT_TRUE(server.ok());
  std::thread serving([&] { (void)(*server)->Serve(router); });
  uint16_t port = (*server)->Port();

  auto js = httpserver::testing::Get(port, "/livereload.js?mindelay=10");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.header("Content-Type"), "application/javascript");
  EXPECT_EQ(js.body, kClientScript);
  EXPECT_NE(js.body.find("/livereload"), std::string::npos);

  {
    httpserver::testing::WsClient ws(port, "/livereload",
                                     "http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(ws.ok());
    ASSERT_TRUE(ws.Send(
        R"({"command":"hello","protocols":["http://livereload.com/protocols/official-7"]})"));
    bool ok = false;
    EXPECT_EQ(ws.Read(&ok), kHelloReply);
    ASSERT_TRUE(ok);
    // A reload sent before the hub has registered this browser would not reach it, and the Read
    // below would wait for nothing.
    for (int i = 0; i < 500 && hub.Size() != 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    hub.RefreshPath("/css/a.css");
    EXPECT_EQ(ws.Read(&ok), ReloadMessage("/css/a.css"));
    EXPECT_TRUE(ok);
  }
  (*server)->Shutdown();
  serving.join();
  hub.Stop();
}

}  // namespace
}  // namespace vorn::livereload
