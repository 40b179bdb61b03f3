#include "livereload/livereload.h"

#include "codecs/codecs.h"
#include "value/value.h"

namespace vorn::livereload {

const std::string_view kHelloReply =
    "{\n"
    "\t\t\t\t\"command\": \"hello\",\n"
    "\t\t\t\t\"protocols\": [ \"http://livereload.com/protocols/official-7\" ],\n"
    "\t\t\t\t\"serverName\": \"Vorn\"\n"
    "\t\t\t}";

std::string ReloadMessage(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  std::string quoted = codecs::EncodeJSON(value::Value::string(std::move(p)), "");
  std::string msg = "{\"command\":\"reload\",\"path\":\"";
  msg.append(quoted, 1, quoted.size() - 2);
  msg.append("\",\"originalPath\":\"\",\"liveCSS\":true,\"liveImg\":true}");
  return msg;
}

void Connection::reader() {
  for (;;) {
    auto msg = ws->Read();
    if (!msg.ok()) break;
    // The exact bytes a greeting holds; anything else a browser says is ignored.
    if (msg->find("\"command\":\"hello\"") != std::string::npos) {
      // Refused once the hub has closed the queue: a dropped browser gets no answer.
      send.send(std::string(kHelloReply));
    }
  }
  ws->Close();
}

void Connection::writer() {
  while (auto msg = send.recv()) {
    if (!ws->Write(*msg).ok()) break;
  }
  ws->Close();
}

Hub::~Hub() { Stop(); }

void Hub::Start() {
  bool expected = false;
  if (!running_.compare_exchange_strong(expected, true)) return;
  task_ = std::thread([this] { run(); });
}

void Hub::Stop() {
  ops_.close();
  if (task_.joinable()) task_.join();
}

void Hub::run() {
  while (auto op = ops_.recv()) {
    switch (op->kind) {
      case OpKind::Register:
        connections_.insert(op->conn);
        break;
      case OpKind::Unregister:
        // Already gone when a broadcast dropped it: its queue is closed once only.
        if (connections_.erase(op->conn) > 0) op->conn->send.close();
        break;
      case OpKind::Broadcast:
        for (auto it = connections_.begin(); it != connections_.end();) {
          std::string copy = op->message;
          if ((*it)->send.trySend(copy)) {
            ++it;
          } else {
            (*it)->send.close();
            it = connections_.erase(it);
          }
        }
        break;
      case OpKind::Count:
        op->count->set_value(connections_.size());
        break;
    }
  }
  for (const auto& c : connections_) c->send.close();
  connections_.clear();
}

bool Hub::Register(std::shared_ptr<Connection> c) {
  return ops_.send(Op{OpKind::Register, std::move(c), {}, nullptr});
}

bool Hub::Unregister(std::shared_ptr<Connection> c) {
  return ops_.send(Op{OpKind::Unregister, std::move(c), {}, nullptr});
}

bool Hub::Broadcast(std::string message) {
  return ops_.send(Op{OpKind::Broadcast, nullptr, std::move(message), nullptr});
}

size_t Hub::Size() {
  auto reply = std::make_shared<std::promise<size_t>>();
  auto result = reply->get_future();
  if (!ops_.send(Op{OpKind::Count, nullptr, {}, reply})) return 0;
  return result.get();
}

void Hub::Serve(std::shared_ptr<httpserver::WebSocket> ws) {
  auto c = std::make_shared<Connection>(std::move(ws));
  if (!Register(c)) {
    c->ws->Close();
    return;
  }
  std::thread writer([c] { c->writer(); });
  c->reader();
  // A stopped hub closes no queue any more: close it here so the writer ends.
  if (!Unregister(c)) c->send.close();
  writer.join();
}

void Hub::RefreshPath(std::string_view path) { Broadcast(ReloadMessage(path)); }

// A path that names no stylesheet or image, so every browser reloads the page.
void Hub::ForceRefresh() { RefreshPath("/x.js"); }

Hub& ProcessHub() {
  static Hub* hub = new Hub();  // never destroyed: its task runs until the process ends
  return *hub;
}

void Initialize() { ProcessHub().Start(); }
bool Running() { return ProcessHub().Running(); }

void ServeJS(const httpserver::Request&, httpserver::Response& res) {
  res.status = 200;
  res.set("Content-Type", "application/javascript");
  res.body.assign(kClientScript);
}

void Handler(std::shared_ptr<httpserver::WebSocket> ws) { ProcessHub().Serve(std::move(ws)); }

void RefreshPath(std::string_view path) {
  if (Running()) ProcessHub().RefreshPath(path);
}

void ForceRefresh() {
  if (Running()) ProcessHub().ForceRefresh();
}

}  // namespace vorn::livereload
