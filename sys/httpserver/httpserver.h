// A small HTTP/1.1 and WebSocket server on one port, for serving a site
// during development.
//
// A Server is made by Listen, which binds and listens at once, so the port it
// reports is the one it holds (no gap between choosing a port and using it).
// Serve then answers requests through a Router until Shutdown.
//
// Requests: the path of every request target is percent-decoded once and
// cleaned as a rooted path ("/a/./b/../c/" -> "/a/c/", ".." never climbs
// above "/") before any handler sees it; a malformed escape, a NUL byte or a
// backslash (also encoded) is answered with 400. Header sizes, body sizes,
// the time to send a request and the number of open connections are bounded
// (Limits); idle connections are closed. Every response carries a Date.
//
// WebSocket: a pattern registered with HandleWebSocket accepts upgrade
// requests whose Origin header, when present, names the request's own Host;
// others get 403. Incoming messages are capped. The handler runs on a thread
// of its own and owns the connection until it returns.
//
// Nothing here knows about sites: files reach the file server through a
// FileOpener the caller supplies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vorn::httpserver {

// Error kind of a request path refused before routing.
inline constexpr base::ErrorKind kBadPath{"bad request path"};

// The path part of a request target (up to "?"), decoded once and cleaned as
// a rooted path; a trailing "/" is kept ("/a/" stays "/a/", "/" stays "/").
// Fails (kBadPath) for a path not starting with "/", a malformed escape, a
// NUL byte or a backslash.
base::Result<std::string> CleanRequestPath(std::string_view target);

struct Request {
  std::string method;
  std::string target;  // as received
  std::string path;    // CleanRequestPath of the target
  std::string query;   // the raw text after "?", without it
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (compared without case), or "".
  std::string header(std::string_view name) const;
};

// Reads up to `buf.size()` bytes of a file from `offset` on; 0 at its end.
using ReadAtFunc = std::function<base::Result<size_t>(std::span<char> buf, int64_t offset)>;

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A body sent in pieces instead of `body`: `streamSize` bytes from
  // `streamOffset` on, read through `stream` only as fast as the peer takes
  // them, so a large file never sits in memory whole.
  ReadAtFunc stream;
  int64_t streamOffset = 0;
  int64_t streamSize = 0;

  // Replaces a header of that name, or adds it.
  void set(std::string_view name, std::string value);
  // Sets status, a plain-text content type and the body.
  void error(int code, std::string_view text);
};

using Handler = std::function<void(const Request&, Response&)>;

// One WebSocket connection as its handler sees it. Read and Write may run at
// the same time on different threads; Close may be called from any thread,
// any number of times, and makes pending and later Reads and Writes fail.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // The next complete message (text or binary); an error once the peer has
  // gone, sent a message over the limit, or the connection was closed.
  virtual base::Result<std::string> Read() = 0;
  // Writes one text message; fails when the connection is closed or the
  // peer does not take it within the write time-out.
  virtual base::Status Write(std::string_view text) = 0;
  virtual void Close() = 0;
};

using WebSocketHandler = std::function<void(std::shared_ptr<WebSocket>)>;

// Maps request paths to handlers. A pattern ending in "/" matches every path
// below it, any other pattern only itself; the longest matching pattern
// wins. A request for a subtree pattern without its trailing "/" ("/blog"
// for "/blog/") is redirected to it. Safe to change while serving.
class Router {
 public:
  void Handle(std::string pattern, Handler h);
  void HandleWebSocket(std::string pattern, WebSocketHandler h);

  struct Match {
    const Handler* http = nullptr;
    const WebSocketHandler* ws = nullptr;
    std::string redirect;  // non-empty: answer with a redirect here
  };

  // Runs the handler for a plain (non-upgrade) request.
  void Serve(const Request& req, Response& res) const;
  // The WebSocket handler for a path, if any.
  std::optional<WebSocketHandler> FindWebSocket(std::string_view path) const;

 private:
  struct Entry {
    std::string pattern;
    Handler http;
    WebSocketHandler ws;
  };
  void add(std::string pattern, Handler http, WebSocketHandler ws);
  const Entry* find(std::string_view path, std::string* redirect) const;

  mutable std::shared_mutex mu_;
  std::vector<Entry> entries_;
};

// What a FileOpener finds at a path.
struct FileEntry {
  bool isDir = false;
  std::string content;  // the bytes of a file, when `readAt` is not set
  std::optional<std::chrono::system_clock::time_point> modTime;
  // A file read in pieces as it is sent: `size` bytes through `readAt`.
  ReadAtFunc readAt;
  int64_t size = 0;
};

// Opens a cleaned rooted path ("/", "/css/a.css") of the served tree. A
// missing file is an error of kind base::kNotExist (answered 404),
// base::kPermission is answered 403, anything else 500.
using FileOpener = std::function<base::Result<FileEntry>(const std::string& path)>;

// A static file server: a file is answered with its bytes and a content type
// from its extension; a directory without a trailing "/" is redirected to
// one; a directory is answered with its index.html, or with an empty listing
// when it has none (entries are never listed). With a prefix ("/blog/"), the
// prefix less its final "/" is taken off the request path first; a path
// outside the prefix is not found. A path not found is answered 404 with the
// tree's "/404.html" when there is one.
//
// Files carry Last-Modified when their time is known, and Accept-Ranges.
// If-Modified-Since not older than the file's time is answered 304. One
// byte range ("bytes=0-99", "bytes=100-", "bytes=-100") is answered 206 with
// Content-Range, a range wholly past the end 416; a list of ranges, or an
// If-Range that does not name the file's time, gets the whole file.
Handler FileServer(FileOpener open, std::string prefix = "");

// The date form of HTTP headers ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string HttpDate(std::chrono::system_clock::time_point t);

// The content type the file server gives a file name.
std::string ContentTypeFor(std::string_view name);

// Connections: ordinary ones and WebSockets are counted apart, so open
// live-reload sockets never keep pages from being served. A connection must
// send its request headers within headerTimeout of opening (or, kept alive,
// of the first byte of its next request); while maxConnections are open, a
// new one takes the place of the oldest that is still waiting for its
// request. A response is written with a limit on time without progress
// (writeTimeout per piece of a file), not on the whole response.
struct Limits {
  size_t maxConnections = 256;
  size_t maxWebSockets = 256;
  size_t maxHeaderBytes = 16 * 1024;
  size_t maxBodyBytes = 64 * 1024;
  size_t maxMessageBytes = 64 * 1024;  // incoming WebSocket messages
  std::chrono::milliseconds idleTimeout{30000};
  std::chrono::milliseconds headerTimeout{5000};
  std::chrono::milliseconds writeTimeout{10000};
  int threads = 4;
};

class Server {
 public:
  // Binds host:port and listens (port 0: a free port of the system's
  // choice). The error names the address.
  static base::Result<std::unique_ptr<Server>> Listen(std::string_view host, uint16_t port,
                                                      Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t Port() const;
  const std::string& Host() const;

  // Answers requests through the router until Shutdown; blocks. Returns an
  // error when serving could not start.
  base::Status Serve(std::shared_ptr<Router> router);
  // Stops accepting, closes every connection, ends Serve and waits for the
  // WebSocket handlers to return. Safe from any thread; once only matters.
  // Destroy the Server only after Serve has returned, and after every
  // WebSocket it handed out has been let go.
  void Shutdown();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::httpserver
