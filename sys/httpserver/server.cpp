// The socket side of the server, on Boost.Beast: one io_context run by a few
// threads, one strand per connection, asynchronous reads and writes with
// time-outs, so a slow or silent peer holds nothing but its own connection.
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <utility>  // before asio: its C++20 parts use std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/ascii.h"
#include "httpserver/httpserver.h"

namespace vorn::httpserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

class WsSession;
class HttpSession;

std::string nowDate() { return HttpDate(std::chrono::system_clock::now()); }

// Counts an open connection for as long as it lives.
struct Ticket {
  // The count is shared rather than borrowed: handlers still queued in io are destroyed with io,
  // and the sessions they hold then lower the count after Impl's own pointer to it is gone.
  explicit Ticket(std::shared_ptr<std::atomic<size_t>> c) : count(std::move(c)) { ++*count; }
  ~Ticket() { --*count; }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  std::shared_ptr<std::atomic<size_t>> count;
};

// An Origin header ("http://host:port") names the same host as Host.
bool sameOrigin(std::string_view origin, std::string_view host) {
  size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view rest = origin.substr(sep + 3);
  rest = rest.substr(0, std::min(rest.find('/'), rest.size()));
  return !rest.empty() && base::EqualFoldAscii(rest, host);
}

}  // namespace

// State shared by the accept loop, the sessions and the public calls. io is declared first so that
// it is destroyed last, after the strand, acceptor and timer built on it. Sessions keep a raw
// pointer to this struct, so Serve must have returned before the Server is destroyed.
struct Server::Impl {
  net::io_context io;
  // Accepting, its retries and closing the acceptor run one at a time.
  net::strand<net::io_context::executor_type> acceptStrand = net::make_strand(io);
  tcp::acceptor acceptor{acceptStrand};
  net::steady_timer retry{acceptStrand};
  Limits limits;
  std::string host;
  uint16_t port = 0;
  std::shared_ptr<std::atomic<size_t>> open = std::make_shared<std::atomic<size_t>>(0);
  std::shared_ptr<std::atomic<size_t>> wsOpen = std::make_shared<std::atomic<size_t>>(0);
  // Plain connections in the order they came, for making room when full;
  // touched on acceptStrand only.
  std::deque<std::weak_ptr<HttpSession>> conns;

  std::mutex mu;  // guards what follows
  std::shared_ptr<Router> router;
  bool serving = false;
  bool stopping = false;
  std::vector<std::weak_ptr<WsSession>> sockets;
  struct HandlerThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<HandlerThread> handlers;

  std::shared_ptr<Router> currentRouter() {
    std::lock_guard lk(mu);
    return router;
  }
  void doAccept();
  bool makeRoom();
  void startHandler(WebSocketHandler h, std::shared_ptr<WsSession> s);
};

namespace {

// Gives a handler thread blocking Read and Write over a stream that is used on its strand. Each
// call posts its work there and sleeps on cv_ until finish() marks its Op done, markDead() ends
// the wait or, for Write, the deadline passes. Neither may be called on an io thread, which could
// be the one needed to complete it. The posted closures hold shared_from_this(), so the session
// outlives operations under way.
class WsSession : public WebSocket, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& s, Server::Impl* srv, std::shared_ptr<Ticket> ticket)
      : ws_(std::move(s)), srv_(srv), limits_(srv->limits), ticket_(std::move(ticket)) {}

  void accept(http::request<http::string_body> req, WebSocketHandler handler) {
    req_ = std::move(req);
    handler_ = std::move(handler);
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(limits_.maxMessageBytes);
    ws_.async_accept(req_, [self = shared_from_this()](beast::error_code ec) {
      self->req_ = {};
      if (ec) return;
      self->srv_->startHandler(std::move(self->handler_), self);
    });
  }

  base::Result<std::string> Read() override {
    // Beast allows one read and one write under way at a time, so each direction has its own mutex
    // and a Read may wait while another thread writes.
    std::lock_guard one(readMu_);
    // Shared with the strand, since wait() can return before the operation ends and the completion
    // would then write to an object that is gone.
    auto op = std::make_shared<Op>();
    if (closed_) return base::Error("websocket: connection closed");
    net::post(ws_.get_executor(), [self = shared_from_this(), op] {
      // Tested again on the strand: a Close may have been queued between the test of closed_ and
      // this closure.
      if (self->closedOnStrand_) return self->finish(*op, "websocket: connection closed");
      self->ws_.async_read(self->rbuf_, [self, op](beast::error_code ec, size_t) {
        if (ec) return self->finish(*op, "websocket: " + ec.message());
        op->text = beast::buffers_to_string(self->rbuf_.data());
        self->rbuf_.consume(self->rbuf_.size());
        self->finish(*op, "");
      });
    });
    if (!wait(*op, nullptr)) return base::Error("websocket: connection closed");
    if (!op->err.empty()) return base::Error(op->err);
    return std::move(op->text);
  }

  base::Status Write(std::string_view text) override {
    std::lock_guard one(writeMu_);
    if (closed_) return base::Error("websocket: connection closed");
    auto op = std::make_shared<Op>();
    op->text.assign(text);
    net::post(ws_.get_executor(), [self = shared_from_this(), op] {
      if (self->closedOnStrand_) return self->finish(*op, "websocket: connection closed");
      self->ws_.text(true);
      self->ws_.async_write(net::buffer(op->text), [self, op](beast::error_code ec, size_t) {
        self->finish(*op, ec ? "websocket: " + ec.message() : "");
      });
    });
    // The deadline covers the time in the strand's queue as well as the write. When it passes the
    // connection is closed, since a message may be half sent and the stream could not carry
    // another after it.
    auto deadline = std::chrono::steady_clock::now() + limits_.writeTimeout;
    if (!wait(*op, &deadline)) {
      Close();
      return base::Error("websocket: write timed out or connection closed");
    }
    if (!op->err.empty()) return base::Error(op->err);
    return base::OkStatus();
  }

  void Close() override {
    // Only the first call posts the closing. Closing the socket cancels a pending read or write,
    // whose completion then wakes its waiter through finish(). The peer sees the TCP connection
    // end without a WebSocket close frame.
    if (closed_.exchange(true)) return;
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      self->closedOnStrand_ = true;
      beast::error_code ec;
      auto& sock = beast::get_lowest_layer(self->ws_).socket();
      sock.shutdown(tcp::socket::shutdown_both, ec);
      sock.close(ec);
    });
  }

  // The server is going away: its threads will run no more handlers, so
  // waiters are released here.
  void markDead() {
    // dead_ is set under mu_, so a waiter cannot test it and then miss the wake-up. Shutdown calls
    // this while holding Impl::mu, so code that holds mu_ must not take Impl::mu.
    closed_ = true;
    std::lock_guard lk(mu_);
    dead_ = true;
    cv_.notify_all();
  }

 private:
  struct Op {
    bool done = false;
    std::string err;
    std::string text;
  };

  void finish(Op& op, std::string err) {
    std::lock_guard lk(mu_);
    op.err = std::move(err);
    op.done = true;
    cv_.notify_all();
  }
  // False when the server died or the deadline passed before the op ended.
  bool wait(Op& op, const std::chrono::steady_clock::time_point* deadline) {
    std::unique_lock lk(mu_);
    auto ready = [&] { return op.done || dead_; };
    if (deadline) {
      cv_.wait_until(lk, *deadline, ready);
    } else {
      cv_.wait(lk, ready);
    }
    return op.done;
  }

  websocket::stream<beast::tcp_stream> ws_;
  Server::Impl* srv_;
  Limits limits_;
  std::shared_ptr<Ticket> ticket_;
  http::request<http::string_body> req_;
  WebSocketHandler handler_;
  beast::flat_buffer rbuf_;
  bool closedOnStrand_ = false;  // touched on the strand only
  std::atomic<bool> closed_{false};
  std::mutex readMu_, writeMu_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool dead_ = false;
};

// Serves one plain connection on its strand as a cycle: doRead waits, readRequest parses, onRead
// answers through send or sendStream, and the end of the write closes or goes back to doRead. The
// strand guards the members; waiting_ is atomic because the accept strand reads it. The pending
// handler's shared pointer keeps the session alive, and when none is left the socket closes and
// the ticket is given back.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& s, Server::Impl* srv)
      : stream_(std::move(s)),
        srv_(srv),
        limits_(srv->limits),
        ticket_(std::make_shared<Ticket>(srv->open)) {}

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->doRead(); });
  }

  // True while the connection waits for (the rest of) a request.
  bool waiting() const { return waiting_.load(); }

  // Closes the connection if it still waits for a request; from any thread.
  void evict() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      // Tested again on the strand, because the request may have arrived whole since makeRoom
      // looked; a session already answering is left alone.
      if (!self->waiting_) return;
      beast::error_code ec;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
      self->stream_.socket().close(ec);
    });
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;

  void doRead() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(limits_.maxHeaderBytes));
    parser_->body_limit(limits_.maxBodyBytes);
    waiting_ = true;
    // A new connection gets the header time at once and no idle time. Bytes already in buf_ are
    // the start of a request sent ahead, and waiting for more from the socket could then last
    // until the idle time-out.
    if (fresh_ || buf_.size() > 0) {
      fresh_ = false;
      return readRequest();
    }
    // Kept alive: the next request may come within the idle time; once it
    // begins, it has the header time to arrive whole.
    stream_.expires_after(limits_.idleTimeout);
    stream_.async_read_some(buf_.prepare(1024),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->buf_.commit(n);
                              if (ec) return self->onRead(ec);
                              self->readRequest();
                            });
  }

  void readRequest() {
    // One deadline covers the whole read, body included, and is not renewed as bytes arrive, so a
    // trickling peer still runs into it.
    stream_.expires_after(limits_.headerTimeout);
    http::async_read(
        stream_, buf_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    waiting_ = false;
    // These mean that the peer is gone, too slow or evicted, so there is no one to answer. No
    // further read is started, and the session ends once this handler is done.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset ||
        ec == net::error::eof || ec == net::error::bad_descriptor) {
      return closeSend();
    }
    if (ec == http::error::header_limit) return reply(431, "431 Request Header Fields Too Large");
    if (ec == http::error::body_limit) return reply(413, "413 Request Entity Too Large");
    if (ec) return reply(400, "400 Bad Request");

    auto req = parser_->release();
    auto path = CleanRequestPath(std::string_view(req.target().data(), req.target().size()));
    if (!path.ok()) return reply(400, "400 Bad Request: " + path.error().message());
    auto router = srv_->currentRouter();
    if (!router) return reply(503, "503 Service Unavailable");

    if (websocket::is_upgrade(req)) {
      auto h = router->FindWebSocket(*path);
      if (!h) return reply(404, "404 page not found");
      auto origin = req[http::field::origin];
      auto host = req[http::field::host];
      if (!origin.empty() && !sameOrigin(std::string_view(origin.data(), origin.size()),
                                         std::string_view(host.data(), host.size()))) {
        return reply(403, "403 Forbidden: origin not allowed");
      }
      // Live sockets have their own count: when it is full, pages are still served.
      if (srv_->wsOpen->load() >= limits_.maxWebSockets) {
        return reply(503, "503 Service Unavailable: too many WebSocket connections");
      }
      auto ws = std::make_shared<WsSession>(stream_.release_socket(), srv_,
                                            std::make_shared<Ticket>(srv_->wsOpen));
      // The socket has moved to the WsSession, which has its own ticket, so the plain slot is free
      // at once. This session starts nothing more and goes away.
      ticket_.reset();
      ws->accept(std::move(req), std::move(*h));
      return;
    }

    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.path = std::move(*path);
    if (size_t q = r.target.find('?'); q != std::string::npos) r.query = r.target.substr(q + 1);
    for (const auto& f : req) {
      r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    Response out;
    try {
      router->Serve(r, out);
    } catch (const std::exception&) {
      out = Response{};
      out.error(500, "500 Internal Server Error");
    }
    send(out, req.version(), req.keep_alive(), req.method() == http::verb::head);
  }

  void reply(int status, std::string text) {
    Response out;
    out.error(status, text);
    // The connection is closed after these answers. When a header or body is over its limit, the
    // rest of that request may still be on the wire and could not be told from a next one.
    send(out, 11, false, false);
  }

  // Picks one of three ways: a stream over 64 KiB goes to sendStream, a smaller one is read whole
  // into the body, and for HEAD nothing is read and only the length is declared. The response is
  // built in res_, because the asynchronous write still needs it after out is gone.
  void send(Response& out, unsigned version, bool keepAlive, bool head) {
    if (out.stream && !head && out.streamSize > static_cast<int64_t>(kChunk)) {
      return sendStream(out, version, keepAlive);
    }
    if (out.stream && !head) {
      // A small file goes out with its header in one write.
      std::string body(static_cast<size_t>(out.streamSize), '\0');
      size_t got = 0;
      while (got < body.size()) {
        auto n = out.stream(std::span<char>(body.data() + got, body.size() - got),
                            out.streamOffset + static_cast<int64_t>(got));
        if (!n.ok() || *n == 0) return abort();
        got += *n;
      }
      out.stream = nullptr;
      out.body = std::move(body);
    }
    res_ = {};
    res_.version(version);
    res_.result(static_cast<unsigned>(out.status));
    for (auto& [k, v] : out.headers) res_.set(k, v);
    res_.set(http::field::date, nowDate());
    res_.keep_alive(keepAlive);
    if (out.stream) {
      res_.content_length(static_cast<uint64_t>(out.streamSize));
    } else if (head) {
      res_.content_length(out.body.size());
    } else {
      res_.body() = std::move(out.body);
      res_.prepare_payload();
    }
    stream_.expires_after(limits_.writeTimeout);
    bool close = !keepAlive;
    http::async_write(stream_, res_,
                      [self = shared_from_this(), close](beast::error_code ec, size_t) {
                        if (ec) return;
                        if (close) return self->closeSend();
                        self->doRead();
                      });
  }

  // A file body goes out a piece at a time, each read only once the one
  // before has been taken, each with its own write time.
  void sendStream(Response& out, unsigned version, bool keepAlive) {
    sres_.emplace();
    sres_->version(version);
    sres_->result(static_cast<unsigned>(out.status));
    for (auto& [k, v] : out.headers) sres_->set(k, v);
    sres_->set(http::field::date, nowDate());
    sres_->keep_alive(keepAlive);
    sres_->content_length(static_cast<uint64_t>(out.streamSize));
    sres_->body().data = nullptr;
    sres_->body().more = true;
    ser_.emplace(*sres_);
    reader_ = std::move(out.stream);
    next_ = out.streamOffset;
    left_ = out.streamSize;
    closeAfter_ = !keepAlive;
    stream_.expires_after(limits_.writeTimeout);
    http::async_write_header(stream_, *ser_,
                             [self = shared_from_this()](beast::error_code ec, size_t) {
                               if (ec) return self->abort();
                               self->writePiece();
                             });
  }

  void writePiece() {
    auto& body = sres_->body();
    if (left_ == 0) {
      body.data = nullptr;
      body.size = 0;
      body.more = false;
    } else {
      chunk_.resize(kChunk);
      // A file of 150 KiB, 153600 bytes, goes out as 65536, 65536 and 22528 when the reads are
      // full. A short read is allowed: next_ and left_ move on by what came, and the rest is asked
      // for again.
      size_t want = static_cast<size_t>(std::min<int64_t>(left_, kChunk));
      auto n = reader_(std::span<char>(chunk_.data(), want), next_);
      // The file shrank or went away meanwhile: the promised length cannot
      // be kept, so the connection ends.
      if (!n.ok() || *n == 0) return abort();
      next_ += static_cast<int64_t>(*n);
      left_ -= static_cast<int64_t>(*n);
      body.data = chunk_.data();
      body.size = *n;
      body.more = left_ > 0;
    }
    stream_.expires_after(limits_.writeTimeout);
    http::async_write(stream_, *ser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      // need_buffer is how the serializer says that this piece is used up and more is expected, so
      // it is not a failure.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return self->abort();
      if (!self->ser_->is_done()) return self->writePiece();
      // The serializer refers to *sres_, so it goes first.
      self->ser_.reset();
      self->sres_.reset();
      self->reader_ = nullptr;
      self->chunk_ = {};
      if (self->closeAfter_) return self->closeSend();
      self->doRead();
    });
  }

  void abort() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  // Ends only the sending side, so an answer already written can still reach the peer; the socket
  // itself is closed when the session is destroyed.
  void closeSend() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  Server::Impl* srv_;
  Limits limits_;
  std::shared_ptr<Ticket> ticket_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  std::optional<http::response<http::buffer_body>> sres_;
  std::optional<http::response_serializer<http::buffer_body>> ser_;
  ReadAtFunc reader_;
  std::vector<char> chunk_;
  int64_t next_ = 0, left_ = 0;
  bool closeAfter_ = false;
  bool fresh_ = true;
  std::atomic<bool> waiting_{false};
};

}  // namespace

// Runs on acceptStrand and starts itself again after each connection, while the accepted socket
// gets a strand of its own. A closed acceptor ends the loop; that test comes before ec, since
// closing also completes the pending accept with an error and would otherwise lead to a retry.
void Server::Impl::doAccept() {
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket s) {
    if (!acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly instead of spinning.
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this](beast::error_code) { doAccept(); });
      return;
    }
    if (open->load() >= limits.maxConnections && !makeRoom()) {
      beast::error_code ignored;
      s.close(ignored);
    } else {
      // Answers are written whole or in large pieces: nothing is gained by
      // holding a short last piece back for the peer's acknowledgement.
      beast::error_code ignored;
      s.set_option(tcp::no_delay(true), ignored);
      auto session = std::make_shared<HttpSession>(std::move(s), this);
      conns.push_back(session);
      session->run();
    }
    doAccept();
  });
}

// Full: the oldest connection still waiting for its request makes way, so
// peers that hold sockets open without asking keep no one else out.
bool Server::Impl::makeRoom() {
  while (!conns.empty() && conns.front().expired()) conns.pop_front();
  // Expired entries behind a live one are not reached by popping the front, so the list is swept
  // once it passes twice the limit: with a limit of 100, at 201 entries.
  if (conns.size() > 2 * limits.maxConnections)
    std::erase_if(conns, [](const auto& w) { return w.expired(); });
  for (auto it = conns.begin(); it != conns.end(); ++it) {
    auto c = it->lock();
    if (c && c->waiting()) {
      // evict only posts the closing, so the count can stay above the limit for a moment. The
      // entry is erased so that the next call picks another connection.
      c->evict();
      conns.erase(it);
      return true;
    }
  }
  return false;
}

void Server::Impl::startHandler(WebSocketHandler h, std::shared_ptr<WsSession> s) {
  std::lock_guard lk(mu);
  // Covers a handshake that ends after Shutdown took the handlers: a thread started now would be
  // joined by no one.
  if (stopping) {
    s->Close();
    return;
  }
  // Join the handlers that have finished, so threads do not pile up.
  for (auto it = handlers.begin(); it != handlers.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = handlers.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(sockets, [](const std::weak_ptr<WsSession>& w) { return w.expired(); });
  sockets.push_back(s);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([h = std::move(h), s = std::move(s), done]() mutable {
    try {
      h(s);
    } catch (const std::exception&) {
    }
    s->Close();
    // The session and the handler's captures are released before done is set, so little but the
    // thread's exit is left when startHandler joins it under mu.
    s.reset();
    h = nullptr;
    *done = true;
  });
  handlers.push_back(HandlerThread{std::move(t), std::move(done)});
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  Shutdown();
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

base::Result<std::unique_ptr<Server>> Server::Listen(std::string_view host, uint16_t port,
                                                     Limits limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  impl->host = std::string(host);
  std::string where = std::string(host) + ":" + std::to_string(port);
  try {
    beast::error_code ec;
    net::ip::address addr = net::ip::make_address(std::string(host), ec);
    if (ec) {
      tcp::resolver resolver(impl->io);
      auto results = resolver.resolve(std::string(host), std::to_string(port), ec);
      if (ec || results.empty()) {
        return base::Error("listen tcp " + where + ": unknown host: " + ec.message());
      }
      addr = results.begin()->endpoint().address();
    }
    tcp::endpoint ep(addr, port);
    impl->acceptor.open(ep.protocol(), ec);
    if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(ep, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return base::Error("listen tcp " + where + ": " + ec.message());
    impl->port = impl->acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    return base::Error("listen tcp " + where + ": " + e.what());
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

uint16_t Server::Port() const { return impl_->port; }
const std::string& Server::Host() const { return impl_->host; }

// Blocks until Shutdown stops io, and works once per server, since serving is never set back.
// After a Shutdown it returns OK at once.
base::Status Server::Serve(std::shared_ptr<Router> router) {
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->stopping) return base::OkStatus();
    if (impl_->serving) return base::Error("http: server already serving");
    impl_->serving = true;
    impl_->router = std::move(router);
  }
  // Keeps run() from returning while there is nothing to do. A Shutdown that comes before run() is
  // not lost, because run() returns at once on a stopped io_context.
  auto work = net::make_work_guard(impl_->io);
  net::post(impl_->acceptStrand, [impl = impl_.get()] { impl->doAccept(); });
  auto runIo = [impl = impl_.get()] {
    for (;;) {
      try {
        impl->io.run();
        return;
      } catch (const std::exception&) {
        // A handler failed beyond its own connection; keep serving.
      }
    }
  };
  std::vector<std::thread> threads;
  try {
    // Counts from 1 because the calling thread is one of them: limits.threads = 4 starts 3 more.
    for (int i = 1; i < impl_->limits.threads; ++i) threads.emplace_back(runIo);
  } catch (const std::exception& e) {
    impl_->io.stop();
    for (auto& t : threads) t.join();
    return base::Error(std::string("http: cannot start serving threads: ") + e.what());
  }
  runIo();
  for (auto& t : threads) t.join();
  return base::OkStatus();
}

// Only the first call does the work. Waiters are released before io stops, since no completion
// could wake them afterwards, and the threads are joined outside mu, which startHandler also
// takes. The join lasts until each handler returns, so a WebSocket handler must not call this: it
// would wait for its own thread.
void Server::Shutdown() {
  std::vector<Impl::HandlerThread> handlers;
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->stopping) return;
    impl_->stopping = true;
    for (auto& w : impl_->sockets) {
      if (auto s = w.lock()) s->markDead();
    }
    impl_->sockets.clear();
    handlers = std::move(impl_->handlers);
  }
  net::post(impl_->acceptStrand, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  impl_->io.stop();
  for (auto& h : handlers) h.thread.join();
}

}  // namespace vorn::httpserver
