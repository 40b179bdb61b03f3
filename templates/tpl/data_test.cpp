/*
 * Runs the data functions against a loopback HTTP server and a temporary directory tree, so
 * fetching, caching, retrying and logging happen for real. The DataTest fixture points the
 * process-wide settings at fresh cache and site directories, shortens the time-outs and captures
 * the error log. A test then calls a template function and judges it by the printed value, the
 * server's request count, the cache file and the log text. Server handlers run on other threads
 * than the test, so what they share with it must be atomic or constant and must outlive the
 * server.
 */
#include "tpl/data.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "confreg/confreg.h"
#include "gofmt/gofmt.h"
#include "notelog/capture.h"
#include "notelog/notelog.h"
#include "testkit/testkit.h"
#include "tpl/where.h"
#include "vornfs/vornfs.h"

namespace vorn::tpl {
namespace {

using value::Value;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// ---- A small HTTP server on 127.0.0.1 -------------------------------------------------------

struct Canned {
  // The parameters cover the first four fields in order; endless and location are set on the
  // finished object, as the limit and redirect tests do.
  Canned(int s = 200, std::string b = {}, int delay = 0, bool h = false)
      : status(s), body(std::move(b)), delayMs(delay), hang(h) {}
  int status = 200;
  std::string body;
  // Wait before the answer, in milliseconds; it holds a request in flight long enough for other
  // calls to overlap with it.
  int delayMs = 0;
  bool hang = false;     // accept the request and never answer
  bool endless = false;  // send the body again and again, without a length, until the client leaves
  std::string location;  // answer with a redirect there
};

// Answers every request with what the handler gives for its path; stops when
// destroyed, and in any case after a bounded lifetime.
class TestServer {
 public:
  // The accepting thread starts last, in the body, when every member is constructed and port_ is
  // known. A client may connect as soon as the constructor returns: the socket already listens, so
  // the connection waits in the backlog until serve() takes it.
  explicit TestServer(std::function<Canned(const std::string& path)> handler)
      : handler_(std::move(handler)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, so servers of tests running at the same time do
    // not collide; getsockname below reads back which one it was.
    addr.sin_port = 0;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 16) != 0) {
      // ASSERT macros cannot be used in a constructor, so the failure is recorded and the thread
      // is not started; the destructor's joinable() test covers this case.
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  // The order matters: the accepting thread is joined first, so conns_ can no longer grow while
  // its threads are joined, and the listening socket is closed only when nobody polls it.
  ~TestServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lk(mu_);
    for (auto& t : conns_) t.join();
    close(listenFd_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The count rises before the handler runs and so before a byte is sent: once a client has its
  // answer, its request is included.
  int requests() const { return requests_; }

 private:
  // Every waiting loop of the server tests this, which is what lets the destructor end even a
  // hanging answer.
  bool running() const { return !stop_ && Clock::now() < deadline_; }

  void serve() {
    while (running()) {
      pollfd p{listenFd_, POLLIN, 0};
      // A short poll instead of a blocking accept, so that a stop is noticed within about 20 ms
      // without a client having to connect.
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept(listenFd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lk(mu_);
      // One thread per connection, so a delayed or hanging answer does not hold up the next
      // request; otherwise overlapping requests would be served one by one.
      conns_.emplace_back([this, fd] { answer(fd); });
    }
  }

  void answer(int fd) {
    std::string request;
    char buf[1024];
    // Reads up to the blank line that ends the headers. The requests are GETs without a body, so
    // nothing has to be read after it.
    while (running() && request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // The path stands between the first two spaces: in "GET /a HTTP/1.1" they are at 3 and 6,
    // which gives the two characters from 4. If the client left before sending a request line, a
    // position is npos and the path is empty.
    size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
    std::string path = sp1 == std::string::npos || sp2 == std::string::npos
                           ? ""
                           : request.substr(sp1 + 1, sp2 - sp1 - 1);
    ++requests_;
    Canned c = handler_(path);
    auto until = Clock::now() + std::chrono::milliseconds(c.delayMs);
    // A hanging answer ignores the delay and lasts until the server stops; an ordinary delay is
    // also cut short by a stop.
    while (running() && (c.hang || Clock::now() < until))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A client that has gone makes a write fail, never raise SIGPIPE.
    auto sendAll = [&](const std::string& bytes) {
      size_t off = 0;
      // send may take only part of the bytes, so the loop goes on from where it stopped; false
      // means the client can no longer be written to.
      while (off < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
      }
      return true;
    };
    if (c.endless) {
      // Without a Content-Length the body ends only when the connection closes, so the client
      // cannot tell its size beforehand and has to count what arrives.
      if (sendAll("HTTP/1.1 200 Canned\r\nConnection: close\r\n\r\n")) {
        while (running() && sendAll(c.body)) {
        }
      }
    } else if (!c.hang) {
      // A location turns the answer into a 302 whatever status says; the body is still sent with
      // it.
      std::string response = "HTTP/1.1 " + std::to_string(c.location.empty() ? c.status : 302) +
                             " Canned\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n";
      if (!c.location.empty()) response += "Location: " + c.location + "\r\n";
      response += "Connection: close\r\n\r\n" + c.body;
      sendAll(response);
    }
    close(fd);
  }

  std::function<Canned(const std::string&)> handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  const Clock::time_point deadline_ = Clock::now() + std::chrono::seconds(60);
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::thread> conns_;
};

// A port nothing listens on (bound once, then released).
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Puts the type before the content, as in "[]interface {}:[1]", because lists of different element
// types can print the same content.
std::string show(const Value& v) { return gofmt::Sprintf("%T:%v", v, v); }

// Each search resumes one character after the last match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
int countOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Gives each test its own cache and site directories side by side under one temporary root; files
// put directly in the root are therefore outside the working directory.
class DataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    cache_ = root_ / "cache";
    site_ = root_ / "site";
    fs::create_directories(cache_);
    fs::create_directories(site_);
    // The trailing slash is needed: the cache file name is appended to this setting directly.
    confreg::Set("CacheDir", Value::string(cache_.string() + "/"));
    confreg::Set("WorkingDir", Value::string(site_.string()));
    confreg::Set("IgnoreCache", Value::boolean(false));
    // Saved before the quick settings replace them, so that TearDown can put back what the process
    // had.
    saved_ = fetchSettings();
    FetchSettings quick;
    quick.connectTimeout = std::chrono::milliseconds(2000);
    quick.totalTimeout = std::chrono::milliseconds(5000);
    // No pause between attempts: the default of two seconds would slow every test that fails on
    // purpose. It is also why the retry messages below say "0s".
    quick.retrySleep = std::chrono::milliseconds(0);
    setFetchSettings(quick);
  }
  void TearDown() override {
    setFetchSettings(saved_);
    confreg::Set("IgnoreCache", Value::boolean(false));
  }

  Value json(const std::string& url) {
    std::string parts[] = {url};
    return GetJSON(parts);
  }
  Value csv(const std::string& sep, const std::string& url) {
    std::string parts[] = {url};
    return GetCSV(sep, parts);
  }
  // Holds only for URLs whose escaped form is at most 255 bytes; the test of long URLs asks
  // cacheFileName instead.
  fs::path cacheFile(const std::string& url) { return cache_ / queryEscape(url); }
  std::string logText() const { return log_.text(); }

  testkit::TempDir tmp_;
  fs::path root_, cache_, site_;
  FetchSettings saved_;
  notelog::LogCapture log_{notelog::LevelError};
};

// ---- Names and decoders -----------------------------------------------------------------------

TEST(CacheName, QueryEscaping) {
  // The two UTF-8 bytes of "é" are escaped one by one as %C3%A9, and the space becomes "+", while
  // "~", "_", "-" and "." stay.
  EXPECT_EQ(queryEscape("https://example.org/a b?x=1&y=é~_-."),
            "https%3A%2F%2Fexample.org%2Fa+b%3Fx%3D1%26y%3D%C3%A9~_-.");
  confreg::Set("CacheDir", Value::string("/c/"));
  EXPECT_EQ(getCacheFileID("http://h/p"), "/c/http%3A%2F%2Fh%2Fp");
}

TEST(ParseCSV, RecordsQuotesAndErrors) {
  struct Row {
    const char* rule;
    std::string doc, sep, want;
  };
  std::vector<Row> rows = {
      {"plain", "a,b\n1,2\n", ",", "[[a b] [1 2]]"},
      {"field count", "a,b\n1,2,3\n", ",", "error: record on line 2: wrong number of fields"},
      {"two-byte separator", "a;;b\n", ";;", "error: Incorrect length of csv separator: ;;"},
      {"empty separator", "a\n", "", "error: Incorrect length of csv separator: "},
      {"quote as separator", "a\"b\n", "\"", "error: invalid field or comment delimiter"},
  };
  for (const auto& r : rows) {
    auto v = parseCSV(r.doc, r.sep);
    std::string got = v.ok() ? gofmt::Sprint(v.value()) : "error: " + v.error().message();
    // A row that wants just "error" accepts any message; if parsing succeeds instead, the value is
    // kept so that the mismatch shows it.
    if (r.want == "error") got = v.ok() ? got : "error";
    EXPECT_EQ(got, r.want) << r.rule;
  }
  // Checks the type itself, which the printed rows above cannot tell.
  EXPECT_EQ(parseCSV("a\n", ",").value().type(), value::listOf(value::listOf(value::stringType())));
}

// ---- Remote documents -------------------------------------------------------------------------

TEST_F(DataTest, FetchesCachesAndServesTheCacheWithoutAServer) {
  // Declared outside the block because it is used again after the server is destroyed.
  std::string url;
  {
    TestServer server([](const std::string& path) {
      // Only the exact path gives the document, so parts joined wrongly would yield an empty map
      // and fail the comparison.
      return Canned{200, path == "/data.json" ? R"({"a":[1,2],"b":"x"})" : "{}"};
    });
    url = server.url("/data.json");
    // The progress lines looked for below are not errors, so the threshold is lowered before the
    // first call.
    notelog::SetStdoutThreshold(notelog::LevelInfo);
    // The parts are joined without a separator.
    std::string parts[] = {server.url(""), "/data", ".json"};
    EXPECT_EQ(show(GetJSON(parts)), "map[string]interface {}:map[a:[1 2] b:x]");
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(testkit::readText(cacheFile(url).string()), R"({"a":[1,2],"b":"x"})");
    EXPECT_NE(logText().find("Downloading: " + url + " ..."), std::string::npos);
    EXPECT_NE(logText().find("... and cached to: " + cacheFile(url).string()), std::string::npos);
    // The second call reads the cache file.
    EXPECT_EQ(show(json(url)), "map[string]interface {}:map[a:[1 2] b:x]");
    EXPECT_EQ(server.requests(), 1);
  }
  // With the server gone, the cache still answers; no partial files are left behind.
  EXPECT_EQ(show(json(url)), "map[string]interface {}:map[a:[1 2] b:x]");
  // The one file is the finished cache entry; a temporary file left over would raise the count.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(cache_)) ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(DataTest, IgnoreCacheFetchesEveryTimeAndRewritesTheFile) {
  // Atomic because the handler runs on the server's connection threads.
  std::atomic<int> n{0};
  TestServer server([&](const std::string&) {
    return Canned{200, "[" + std::to_string(++n) + "]"};
  });
  // The setting stops reads of the cache but not writes: the second call must see a new body,
  // "[2]", and that body must also replace the file.
  confreg::Set("IgnoreCache", Value::boolean(true));
  EXPECT_EQ(show(json(server.url("/n"))), "[]interface {}:[1]");
  EXPECT_EQ(show(json(server.url("/n"))), "[]interface {}:[2]");
  EXPECT_EQ(server.requests(), 2);
  EXPECT_EQ(testkit::readText(cacheFile(server.url("/n")).string()), "[2]");
}

TEST_F(DataTest, ErrorStatusBodiesAreTakenAndCached) {
  TestServer server([](const std::string&) { return Canned{404, R"({"error":"missing"})"}; });
  EXPECT_EQ(show(json(server.url("/gone"))), "map[string]interface {}:map[error:missing]");
  EXPECT_TRUE(fs::exists(cacheFile(server.url("/gone"))));
}

TEST_F(DataTest, BadJSONIsFetchedTwiceAndItsCacheRemoved) {
  TestServer server([](const std::string&) { return Canned{200, "{not json"}; });
  Value v = json(server.url("/bad"));
  EXPECT_TRUE(v.absent());
  // Two requests show that the first failed decoding removed the cache file; had it stayed, the
  // second attempt would have read the same bad body without asking the server.
  EXPECT_EQ(server.requests(), 2);
  std::string log = logText();
  EXPECT_EQ(
      countOf(log, "Cannot read json from resource " + server.url("/bad") + " with error message"),
      2);
  EXPECT_EQ(countOf(log, "Retry #0 for " + server.url("/bad") + " and sleeping for 0s"), 1);
  EXPECT_EQ(countOf(log, "Retry #1 for " + server.url("/bad") + " and sleeping for 0s"), 1);
  EXPECT_FALSE(fs::exists(cacheFile(server.url("/bad"))));
}

TEST_F(DataTest, FailedFetchIsNotRetriedForJSONButIsForCSV) {
  std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/x";
  // getJSON gives up at once when the fetch itself fails, and repeats only after a body it cannot
  // decode; getCSV below goes through both attempts either way.
  EXPECT_TRUE(json(url).absent());
  EXPECT_EQ(countOf(logText(), "Failed to get json resource " + url + " with error message Get \"" +
                                   url + "\""),
            1);
  EXPECT_EQ(countOf(logText(), "Retry #"), 0);
  // Cleared so that the counts below see only the lines of getCSV.
  log_.clear();
  Value records = csv(",", url);
  EXPECT_TRUE(records.isNull());
  EXPECT_EQ(countOf(logText(), "Failed to read csv resource " + url), 2);
  EXPECT_EQ(countOf(logText(), "Retry #"), 2);
}

TEST_F(DataTest, OnlyHttpAndHttpsAreFetched) {
  // Each of these contains "://" and so goes to the HTTP client, which refuses the scheme; none is
  // tried as a local path.
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    auto r = resGetResource(url);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_NE(r.error().message().find("unsupported protocol scheme"), std::string::npos) << url;
  }
}

TEST_F(DataTest, RedirectsToOtherSchemesAreRefused) {
  TestServer server([](const std::string& path) {
    Canned c{200, "[\"arrived\"]"};
    if (path == "/old") c.location = "/moved";
    if (path == "/sneaky") c.location = "file:///etc/passwd";
    return c;
  });
  EXPECT_EQ(show(json(server.url("/old"))), "[]interface {}:[arrived]");
  // One request for /old and one for /moved, so the redirect was really followed.
  EXPECT_EQ(server.requests(), 2);
  auto r = resGetResource(server.url("/sneaky"));
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(fs::exists(cacheFile(server.url("/sneaky"))));
}

TEST_F(DataTest, TotalTimeOutEndsAHangingRequest) {
  // Starts from the fixture's quick settings and changes one field; TearDown restores the
  // process's own.
  FetchSettings s = fetchSettings();
  s.totalTimeout = std::chrono::milliseconds(300);
  setFetchSettings(s);
  // The connection is accepted, so the connect time-out is met and only the total time-out can end
  // the request.
  TestServer server([](const std::string&) { return Canned{200, "", 0, true}; });
  auto r = resGetResource(server.url("/slow"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("Get \"" + server.url("/slow") + "\": "), std::string::npos);
  EXPECT_FALSE(fs::exists(cacheFile(server.url("/slow"))));
}

TEST_F(DataTest, LongURLsAreCachedUnderNamesAFileSystemTakes) {
  TestServer server([](const std::string&) { return Canned{200, "[1]"}; });
  const std::string head = server.url("/");
  // 255 is the longest name kept whole and 256 the first one shortened. At 255 a temporary name
  // made by adding to the final name would itself be too long.
  for (size_t escaped : {size_t{245}, size_t{255}, size_t{256}, size_t{400}}) {
    // An "a" escapes to itself, so each one adds exactly one byte: a head that escapes to 33 bytes
    // gets 212 of them to reach 245.
    const std::string url = head + std::string(escaped - queryEscape(head).size(), 'a');
    ASSERT_EQ(queryEscape(url).size(), escaped);
    // The server is shared by all rounds of the loop, so only the increase is compared.
    const int before = server.requests();
    EXPECT_EQ(show(json(url)), "[]interface {}:[1]") << escaped;
    EXPECT_EQ(show(json(url)), "[]interface {}:[1]") << escaped;
    EXPECT_EQ(server.requests(), before + 1) << escaped << ": the second call reads the cache";
    const std::string name = cacheFileName(url);
    EXPECT_LE(name.size(), 255u);
    // Compares two truths: the name is the plain escaped URL exactly when that fits into 255
    // bytes.
    EXPECT_EQ(name == queryEscape(url), escaped <= 255) << name;
    EXPECT_EQ(testkit::readText(cache_ / name), "[1]") << name;
  }
  // Two long URLs that share their first 200 escaped bytes get names of their own.
  const std::string longer = head + std::string(300, 'b');
  // The URLs differ only in their last character, far behind the 200 bytes kept, so the digest
  // alone separates them. Such a name has 200 + 5 + 32 = 237 bytes.
  EXPECT_NE(cacheFileName(longer + "1"), cacheFileName(longer + "2"));
  EXPECT_EQ(cacheFileName(longer + "1").find("%md5-"), 200u);
  // No temporary file stays behind.
  for (const auto& e : fs::directory_iterator(cache_)) {
    EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
  }
}

TEST_F(DataTest, BodiesPastTheLimitFailNamingTheURL) {
  FetchSettings s = fetchSettings();
  s.maxBodyBytes = 64 * 1024;
  setFetchSettings(s);
  // Spaces are valid white space in JSON, so the oversized document is well formed and can fail
  // only by its size: five chunks and three characters make 81923 bytes against a limit of 65536.
  // The chunk is declared before the server because the handler refers to it.
  const std::string chunk(16 * 1024, ' ');
  TestServer server([&](const std::string& path) {
    Canned c{200, "[" + chunk + chunk + chunk + chunk + chunk + "1]"};
    if (path == "/endless") {
      c.body = chunk;
      c.endless = true;
    }
    if (path == "/small") c.body = "[1]";
    return c;
  });
  // The first answer announces its length, the second never does and has to be cut off while it
  // arrives.
  for (const std::string path : {"/declared", "/endless"}) {
    const std::string url = server.url(path);
    const auto start = Clock::now();
    EXPECT_TRUE(json(url).absent()) << path;
    // Five seconds is the fixture's total time-out, so a quicker end shows that the limit stopped
    // the transfer and not the clock.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << path;
    EXPECT_EQ(
        countOf(logText(), "Failed to get json resource " + url + " with error message Get \"" +
                               url + "\": response body larger than 65536 bytes"),
        1)
        << logText();
    EXPECT_FALSE(fs::exists(cacheFile(url))) << path;
  }
  EXPECT_EQ(show(json(server.url("/small"))), "[]interface {}:[1]");
}

TEST_F(DataTest, ConcurrentCallsForOneURLMakeOneRequest) {
  // The delay keeps the first request open while the other threads start, so they have to wait for
  // the URL's lock instead of simply finding a filled cache.
  TestServer server([](const std::string&) { return Canned{200, "[7]", 150}; });
  std::string url = server.url("/shared");
  Value results[4];
  std::vector<std::thread> ts;
  // Capturing r by reference reaches the array element itself; each thread writes its own slot,
  // and the joins come before the slots are read.
  for (auto& r : results) ts.emplace_back([&] { r = json(url); });
  for (auto& t : ts) t.join();
  for (const auto& r : results) EXPECT_EQ(show(r), "[]interface {}:[7]");
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(DataTest, CSVFetchParseAndRetries) {
  TestServer server([](const std::string& path) {
    if (path == "/ok.csv") return Canned{200, "name;n\nx;1\n"};
    if (path == "/nosep.csv") return Canned{200, "just text\n"};
    if (path == "/double.csv") return Canned{200, "a;;b\n"};
    return Canned{200, "a,b\n1,2,3\n"};
  });
  EXPECT_EQ(show(csv(";", server.url("/ok.csv"))), "[][]string:[[name n] [x 1]]");
  EXPECT_EQ(server.requests(), 1);

  log_.clear();
  Value none = csv(",", server.url("/nosep.csv"));
  EXPECT_TRUE(none.isNull());
  // Even the failed result keeps the type [][]string; it is a typed null list, unlike the absent
  // value of getJSON.
  EXPECT_EQ(none.type(), value::listOf(value::listOf(value::stringType())));
  EXPECT_EQ(countOf(logText(), "with error message Cannot find separator , in CSV."), 2);
  EXPECT_EQ(server.requests(), 3);  // fetched again after the cache file was removed

  log_.clear();
  // The body does contain ";;", so the search for the separator succeeds and it is the parser's
  // length check that fails.
  EXPECT_TRUE(csv(";;", server.url("/double.csv")).isNull());
  EXPECT_EQ(countOf(logText(), "Failed to parse csv file " + server.url("/double.csv") +
                                   " with error message Incorrect length of csv separator: ;;"),
            2);

  log_.clear();
  EXPECT_TRUE(csv(",", server.url("/count.csv")).isNull());
  EXPECT_EQ(countOf(logText(), "record on line 2: wrong number of fields"), 2);
  EXPECT_FALSE(fs::exists(cacheFile(server.url("/count.csv"))));
}

// ---- Local documents --------------------------------------------------------------------------

TEST_F(DataTest, LocalPathsStayBelowTheWorkingDirectory) {
  testkit::writeText(site_ / "data" / "x.json", R"({"local":true})");
  // The file exists, so the failures below come from the path check and not from a missing file.
  testkit::writeText(root_ / "outside.json", R"({"secret":true})");
  EXPECT_EQ(show(json("data/x.json")), "map[string]interface {}:map[local:true]");
  EXPECT_EQ(show(json("/data/x.json")), "map[string]interface {}:map[local:true]");
  // A ".." that stays inside the working directory is accepted here, whereas readDir refuses the
  // marker wherever it stands.
  EXPECT_EQ(show(json("data/../data/x.json")), "map[string]interface {}:map[local:true]");
  testkit::writeText(site_ / "data" / "x.csv", "a,b\n");
  EXPECT_EQ(show(csv(",", "data/x.csv")), "[][]string:[[a b]]");
  for (const std::string escape : {"../outside.json", "data/../../outside.json", ".."}) {
    log_.clear();
    EXPECT_TRUE(json(escape).absent()) << escape;
    EXPECT_NE(logText().find("leads out of the working directory"), std::string::npos) << escape;
  }
  // A missing local file is empty content: the decoder fails on both attempts.
  log_.clear();
  EXPECT_TRUE(json("data/missing.json").absent());
  EXPECT_EQ(countOf(logText(), "Cannot read json from resource data/missing.json"), 2);
  // No arguments at all: the empty URL behaves the same.
  log_.clear();
  EXPECT_TRUE(GetJSON({}).absent());
  EXPECT_EQ(countOf(logText(), "Cannot read json from resource  with error message"), 2);
}

TEST_F(DataTest, CacheWritesAreWholeAndEmptyBodiesReported) {
  std::shared_ptr<vfs::Fs> fsys = vornfs::SourceFs();
  ASSERT_TRUE(resWriteCache("id", "body", *fsys).ok());
  EXPECT_EQ(testkit::readText((cache_ / "id").string()), "body");
  ASSERT_TRUE(resWriteCache("id", "newer", *fsys).ok());
  EXPECT_EQ(testkit::readText((cache_ / "id").string()), "newer");
  // Writing nothing is reported as an error, yet the file is created, which the lookups below rely
  // on.
  auto empty = resWriteCache("empty", "", *fsys);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "No bytes written to file: " + (cache_ / "empty").string());
  EXPECT_TRUE(fs::exists(cache_ / "empty"));
  auto hit = resGetCache("empty", *fsys, false);
  ASSERT_TRUE(hit.ok());
  ASSERT_TRUE(hit.value().has_value());  // an empty file is a hit
  EXPECT_FALSE(resGetCache("empty", *fsys, true).value().has_value());
  // A missing entry is a miss and not an error, so the result holds a value that is itself empty.
  EXPECT_FALSE(resGetCache("none", *fsys, false).value().has_value());
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(cache_)) ++files;
  // Only "id" and "empty": the overwritten entry and the temporary names leave nothing more.
  EXPECT_EQ(files, 2);

  confreg::Set("CacheDir", Value::string((root_ / "no-such-dir").string() + "/"));
  auto failed = resWriteCache("id", "x", *fsys);
  ASSERT_FALSE(failed.ok());
  // The message has to name the final cache path, not the temporary one.
  EXPECT_EQ(failed.error().message().rfind("Error: ", 0), 0u);
  EXPECT_NE(failed.error().message().find(
                ". Failed to create file: " + (root_ / "no-such-dir").string() + "/id"),
            std::string::npos);
}

// ---- Directories ------------------------------------------------------------------------------

TEST_F(DataTest, ReadDirListsSortedEntriesBelowTheWorkingDirectory) {
  // Created out of order, so that the sorted listing cannot come from the order of creation.
  testkit::writeText(site_ / "static" / "b.txt", "bb");
  testkit::writeText(site_ / "static" / "a.txt", "a");
  fs::create_directories(site_ / "static" / "c");
  fs::create_symlink(site_ / "static" / "c", site_ / "static" / "d");
  Value entries = ReadDir("static");
  ASSERT_EQ(entries.len(), 4u);
  EXPECT_EQ(entries.typeName(), "[]tpl.FileInfo");
  // Reads a member by name as a template would; a failure becomes text, so it shows up in the
  // comparison.
  auto call = [](const Value& e, const char* name) {
    auto r = evaluateSubElem(e, name);
    return r.ok() ? gofmt::Sprint(r.value()) : "error: " + r.error().message();
  };
  std::string names;
  for (size_t i = 0; i < entries.len(); ++i) names += call(entries.index(i), "Name") + " ";
  EXPECT_EQ(names, "a.txt b.txt c d ");
  EXPECT_EQ(call(entries.index(1), "Size"), "2");
  EXPECT_EQ(call(entries.index(1), "IsDir"), "false");
  EXPECT_EQ(call(entries.index(2), "IsDir"), "true");
  EXPECT_EQ(call(entries.index(2), "Mode").substr(0, 1), "d");
  EXPECT_EQ(call(entries.index(3), "Mode").substr(0, 1), "L");  // the link itself, not followed
  EXPECT_EQ(call(entries.index(3), "IsDir"), "false");
  EXPECT_EQ(call(entries.index(0), "Sys"), "<nil>");

  // The entries work with where's key paths through their interface.
  auto only = Where(entries, Value::string("Name"), std::vector<Value>{Value::string("b.txt")});
  ASSERT_TRUE(only.ok());
  EXPECT_EQ(only.value().len(), 1u);

  EXPECT_EQ(ReadDir("/static").len(), 4u);  // an absolute path stays below the working directory
  EXPECT_EQ(ReadDir("").len(), 1u);         // the working directory itself

  // The last path has no parent step at all: the check looks for two dots anywhere in the text,
  // even within a name.
  for (const std::string bad : {"../x", "static/../..", "a..b"}) {
    log_.clear();
    Value none = ReadDir(bad);
    EXPECT_TRUE(none.isNull()) << bad;
    EXPECT_NE(logText().find("Path " + bad + " contains parent directory marker"),
              std::string::npos)
        << bad;
  }
  log_.clear();
  EXPECT_TRUE(ReadDir("missing").isNull());
  EXPECT_NE(logText().find("Failed to read Directory missing with error message open " +
                           (site_ / "missing").string() + ": No such file or directory"),
            std::string::npos)
      << logText();
}

TEST_F(DataTest, FunctionValues) {
  std::map<std::string, Value> funcs;
  addDataFunctions(funcs);
  testkit::writeText(site_ / "d" / "v.json", "[1]");
  // The parts arrive as separate arguments and are joined to "d/v.json".
  Value parts[] = {Value::string("d/"), Value::string("v.json")};
  auto r = funcs.at("getJSON").funcData()->call(parts);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(show(r.value()), "[]interface {}:[1]");
  Value dir[] = {Value::string("d")};
  EXPECT_EQ(funcs.at("readDir").funcData()->call(dir).value().len(), 1u);
  Value csvArgs[] = {Value::string(","), Value::string("d/v.json")};
  // The file holds "[1]" without a comma, so getCSV fails; the call still succeeds and gives the
  // null list, which prints as "[]".
  EXPECT_EQ(gofmt::Sprint(funcs.at("getCSV").funcData()->call(csvArgs).value()), "[]");
}

}  // namespace
}  // namespace vorn::tpl
