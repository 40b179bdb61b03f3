// The live-reload hub: tells every connected browser to reload.
//
// Pages built while the server watches load "/livereload.js", which opens a
// WebSocket to "/livereload", greets the server (LiveReload protocol 7) and
// afterwards swaps a stylesheet or image in place, or reloads the page, when
// told to. One hub owns the set of browser connections; registrations,
// removals and messages reach it through one unbuffered queue, and it hands
// each message to every connection without waiting: a connection has a queue
// of 256 messages, and one whose queue is full is dropped (its browser
// reconnects by itself), so a slow browser never holds up the others or the
// rebuild that asked for the reload.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "channel/channel.h"
#include "httpserver/httpserver.h"

namespace vorn::livereload {

// The greeting reply sent to a browser that greets.
extern const std::string_view kHelloReply;
// The client script served at "/livereload.js".
extern const std::string_view kClientScript;

// The reload message for a path (backslashes become slashes, the path is
// escaped as a JSON string).
std::string ReloadMessage(std::string_view path);

class Hub;

// One browser. Its reader runs on the request's thread, its writer on a
// thread of its own.
struct Connection {
  static constexpr size_t kSendCapacity = 256;
  explicit Connection(std::shared_ptr<httpserver::WebSocket> w) : ws(std::move(w)) {}

  std::shared_ptr<httpserver::WebSocket> ws;
  channel::Chan<std::string> send{kSendCapacity};

  // Reads until the browser goes; answers each greeting; closes the socket.
  void reader();
  // Writes what is queued until the queue closes or a write fails; closes
  // the socket.
  void writer();
};

class Hub {
 public:
  Hub() = default;
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Starts the hub's task; later calls do nothing.
  void Start();
  bool Running() const { return running_.load(); }
  // Ends the hub's task, closing every connection's queue (for tests and
  // orderly ends; the program's hub never stops).
  void Stop();

  // Each waits until the hub has taken the item; they return false once the
  // hub has stopped.
  bool Register(std::shared_ptr<Connection> c);
  bool Unregister(std::shared_ptr<Connection> c);
  bool Broadcast(std::string message);

  // Serves one browser for the WebSocket route: registers it, runs its
  // reader and writer, unregisters it when the reader ends.
  void Serve(std::shared_ptr<httpserver::WebSocket> ws);

  // Asks every browser to refresh `path` (a stylesheet or image is swapped
  // in place, anything else reloads the page).
  void RefreshPath(std::string_view path);
  // Asks every browser to reload the whole page.
  void ForceRefresh();

  // The number of connections in the set (read through the hub's task).
  size_t Size();

 private:
  enum class OpKind { Register, Unregister, Broadcast, Count };
  struct Op {
    OpKind kind;
    std::shared_ptr<Connection> conn;
    std::string message;
    std::shared_ptr<std::promise<size_t>> count;
  };
  void run();

  channel::Chan<Op> ops_;                              // unbuffered
  std::set<std::shared_ptr<Connection>> connections_;  // the hub's task only
  std::atomic<bool> running_{false};
  std::thread task_;
};

// The process-wide hub and its routes.
Hub& ProcessHub();
// Starts the process-wide hub.
void Initialize();
// Whether Initialize has run: reloads are asked for only then.
bool Running();
// The handler for "/livereload.js": the script as "application/javascript",
// whatever the query.
void ServeJS(const httpserver::Request& req, httpserver::Response& res);
// The WebSocket handler for "/livereload".
void Handler(std::shared_ptr<httpserver::WebSocket> ws);
// RefreshPath and ForceRefresh of the process-wide hub.
void RefreshPath(std::string_view path);
void ForceRefresh();

}  // namespace vorn::livereload
