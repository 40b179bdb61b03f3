// Blocking HTTP and WebSocket clients for loopback tests of the server (and
// of what is built on it). Every operation is bounded by a time-out, so a
// server fault fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <utility>  // before asio: its C++20 parts use std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace vorn::httpserver::testing {

struct ClientResponse {
  int status = 0;  // 0: no response (connection closed or failed)
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (boost::beast::iequals(k, name)) return v;
    }
    return "";
  }
};

// Sends raw request bytes and reads one response (any target text, even one
// a normal client would refuse to send).
inline ClientResponse RawRequest(uint16_t port, const std::string& raw,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  namespace net = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  net::io_context io;
  beast::tcp_stream stream(io);
  ClientResponse out;
  beast::error_code ec;
  stream.expires_after(timeout);
  stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return out;
  net::write(stream.socket(), net::buffer(raw), ec);
  if (ec) return out;
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  if (raw.rfind("HEAD ", 0) == 0) parser.skip(true);
  bool done = false;
  http::async_read(stream, buf, parser, [&](beast::error_code e, size_t) {
    ec = e;
    done = true;
  });
  io.run_for(timeout);
  if (!done) return out;
  if (ec) return out;
  auto res = parser.release();
  out.status = static_cast<int>(res.result_int());
  out.body = res.body();
  for (const auto& f : res) out.headers.emplace_back(f.name_string(), f.value());
  return out;
}

inline ClientResponse Get(uint16_t port, const std::string& target,
                          const std::string& extraHeaders = "") {
  return RawRequest(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\n" + extraHeaders + "Connection: close\r\n\r\n");
}

// A bare upgrade request, to see the server's answer to the handshake.
inline ClientResponse UpgradeRequest(uint16_t port, const std::string& path,
                                     const std::string& origin) {
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) req += "Origin: " + origin + "\r\n";
  return RawRequest(port, req + "\r\n");
}

// A WebSocket client with bounded reads.
class WsClient {
 public:
  // Connects and upgrades; origin "" sends no Origin header. ok() tells.
  WsClient(uint16_t port, const std::string& path, const std::string& origin = "") : ws_(io_) {
    namespace net = boost::asio;
    namespace websocket = boost::beast::websocket;
    boost::beast::error_code ec;
    auto& s = boost::beast::get_lowest_layer(ws_);
    s.expires_after(std::chrono::seconds(5));
    s.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return;
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(boost::beast::http::field::origin, origin);
    }));
    ws_.handshake(res_, "127.0.0.1:" + std::to_string(port), path, ec);
    if (ec) return;
    s.expires_never();
    ok_ = true;
  }
  ~WsClient() {
    boost::beast::error_code ec;
    boost::beast::get_lowest_layer(ws_).socket().close(ec);
  }

  bool ok() const { return ok_; }

  bool Send(const std::string& text) {
    boost::beast::error_code ec;
    ws_.text(true);
    ws_.write(boost::asio::buffer(text), ec);
    return !ec;
  }

  // The next message, or "" with ok=false on close, error or time-out.
  std::string Read(bool* ok, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    namespace net = boost::asio;
    boost::beast::flat_buffer buf;
    boost::beast::error_code ec = net::error::timed_out;
    bool done = false;
    ws_.async_read(buf, [&](boost::beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    io_.restart();
    io_.run_for(timeout);
    if (!done) {
      boost::beast::get_lowest_layer(ws_).socket().close(ec);
      io_.restart();
      io_.run_for(std::chrono::seconds(1));
      ec = net::error::timed_out;
    }
    *ok = !ec;
    return ec ? std::string() : boost::beast::buffers_to_string(buf.data());
  }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::websocket::response_type res_;
  bool ok_ = false;
};

}  // namespace vorn::httpserver::testing
