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
// backslash (also encoded) is answered with 400. Header sizes, body sizes and
// the number of open connections are bounded (Limits); idle connections are
// closed.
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

// Lexical cleaning of a rooted path: one "/" between elements, no "."
// elements, ".." removes the element before it and is dropped at the root,
// a trailing "/" kept when the input had one. The result starts with "/".
std::string CleanRooted(std::string_view path);

struct Request {
  std::string method;
  std::string target;  // as received
  std::string path;    // CleanRequestPath of the target
  std::string query;   // the raw text after "?", without it
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (compared without case), or "".
  std::string header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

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
  std::string content;  // the bytes of a file
  std::optional<std::chrono::system_clock::time_point> modTime;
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
// outside the prefix is not found.
Handler FileServer(FileOpener open, std::string prefix = "");

// The content type the file server gives a file name.
std::string ContentTypeFor(std::string_view name);

struct Limits {
  size_t maxConnections = 256;
  size_t maxHeaderBytes = 16 * 1024;
  size_t maxBodyBytes = 64 * 1024;
  size_t maxMessageBytes = 64 * 1024;  // incoming WebSocket messages
  std::chrono::milliseconds idleTimeout{30000};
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
