// Request paths, the router and the static file server: everything of the
// server that does not touch a socket.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <mutex>

#include "httpserver/httpserver.h"

namespace vorn::httpserver {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

base::Error badPath(std::string_view why) {
  return base::Error(std::string("invalid request path: ") + std::string(why), kBadPath);
}

std::string httpDate(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

// The last element of a rooted path without a trailing "/" ("/a/b" -> "b").
std::string_view lastElement(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string CleanRooted(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view elem = path.substr(i, slash - i);
    if (elem == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!elem.empty() && elem != ".") {
      parts.push_back(elem);
    }
    i = slash + 1;
  }
  std::string out = "/";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  // A trailing "/", "/." or "/.." names a directory: keep it one.
  bool dirLike = !path.empty() && (path.back() == '/' || endsWith(path, "/.") ||
                                   endsWith(path, "/..") || path == "." || path == "..");
  if (dirLike && out.size() > 1) out.push_back('/');
  return out;
}

base::Result<std::string> CleanRequestPath(std::string_view target) {
  std::string_view raw = target.substr(0, std::min(target.find('?'), target.size()));
  if (raw.empty() || raw[0] != '/') return badPath("not absolute");
  std::string decoded;
  decoded.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      unsigned v = 0;
      const char* digits = raw.data() + i + 1;
      if (i + 2 >= raw.size() || !std::isxdigit(static_cast<unsigned char>(digits[0])) ||
          std::from_chars(digits, digits + 2, v, 16).ptr != digits + 2) {
        return badPath("malformed escape");
      }
      c = static_cast<char>(v);
      i += 2;
    }
    if (c == '\0') return badPath("NUL byte");
    if (c == '\\') return badPath("backslash");
    decoded.push_back(c);
  }
  return CleanRooted(decoded);
}

std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return "";
}

void Response::set(std::string_view name, std::string value) {
  for (auto& [k, v] : headers) {
    if (equalFold(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

void Response::error(int code, std::string_view text) {
  status = code;
  set("Content-Type", "text/plain; charset=utf-8");
  body.assign(text);
  body.push_back('\n');
}

void Router::Handle(std::string pattern, Handler h) {
  add(std::move(pattern), std::move(h), nullptr);
}

void Router::HandleWebSocket(std::string pattern, WebSocketHandler h) {
  add(std::move(pattern), nullptr, std::move(h));
}

// One entry per pattern: a plain and a WebSocket handler may share it.
void Router::add(std::string pattern, Handler http, WebSocketHandler ws) {
  std::unique_lock lk(mu_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.pattern == pattern; });
  if (it == entries_.end()) it = entries_.insert(entries_.end(), Entry{std::move(pattern), {}, {}});
  if (http) it->http = std::move(http);
  if (ws) it->ws = std::move(ws);
}

const Router::Entry* Router::find(std::string_view path, std::string* redirect) const {
  const Entry* best = nullptr;
  for (const auto& e : entries_) {
    bool subtree = !e.pattern.empty() && e.pattern.back() == '/';
    bool match = subtree ? path.substr(0, e.pattern.size()) == e.pattern : path == e.pattern;
    if (match && (!best || e.pattern.size() > best->pattern.size())) best = &e;
  }
  // "/blog" when only the subtree "/blog/" is registered: send the browser there.
  if (redirect && !path.empty() && path.back() != '/' && !(best && best->pattern == path)) {
    std::string withSlash = std::string(path) + "/";
    for (const auto& e : entries_) {
      if (e.pattern == withSlash) {
        *redirect = withSlash;
        return nullptr;
      }
    }
  }
  return best;
}

void Router::Serve(const Request& req, Response& res) const {
  std::shared_lock lk(mu_);
  std::string redirect;
  const Entry* e = find(req.path, &redirect);
  if (!redirect.empty()) {
    res.status = 301;
    res.set("Location", req.query.empty() ? redirect : redirect + "?" + req.query);
    return;
  }
  if (!e) {
    res.error(404, "404 page not found");
    return;
  }
  if (!e->http) {
    res.error(400, "Bad Request: not a WebSocket handshake");
    return;
  }
  Handler h = e->http;  // a copy, so the handler may run without the lock
  lk.unlock();
  h(req, res);
}

std::optional<WebSocketHandler> Router::FindWebSocket(std::string_view path) const {
  std::shared_lock lk(mu_);
  const Entry* e = find(path, nullptr);
  if (!e || !e->ws) return std::nullopt;
  return e->ws;
}

std::string ContentTypeFor(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "application/javascript"},
      {".mjs", "application/javascript"},
      {".json", "application/json"},
      {".xml", "text/xml; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".mp3", "audio/mpeg"},
      {".zip", "application/zip"},
  };
  std::string_view base = lastElement(name);
  size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = base.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (equalFold(e, ext)) return std::string(type);
    }
  }
  return "application/octet-stream";
}

Handler FileServer(FileOpener open, std::string prefix) {
  // "/blog/" serves the tree under "/blog"; "" and "/" serve it at the root.
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return [open = std::move(open), prefix = std::move(prefix)](const Request& req, Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
      res.error(405, "405 method not allowed");
      res.set("Allow", "GET, HEAD");
      return;
    }
    std::string_view path = req.path;
    if (!prefix.empty()) {
      if (path.substr(0, prefix.size()) != prefix ||
          (path.size() > prefix.size() && path[prefix.size()] != '/')) {
        res.error(404, "404 page not found");
        return;
      }
      path.remove_prefix(prefix.size());
    }
    std::string name = path.empty() ? "/" : std::string(path);

    auto answerError = [&](const base::Error& err) {
      if (err.is(base::kNotExist)) {
        res.error(404, "404 page not found");
      } else if (err.is(base::kPermission)) {
        res.error(403, "403 Forbidden");
      } else {
        res.error(500, "500 Internal Server Error");
      }
    };
    auto answerFile = [&](FileEntry& f, std::string_view fileName) {
      res.status = 200;
      res.set("Content-Type", ContentTypeFor(fileName));
      if (f.modTime) res.set("Last-Modified", httpDate(*f.modTime));
      res.body = std::move(f.content);
    };

    auto entry = open(name);
    if (!entry.ok()) return answerError(entry.error());
    if (!entry->isDir) {
      if (name.back() == '/') return res.error(404, "404 page not found");
      return answerFile(*entry, name);
    }
    if (name.back() != '/') {
      // Relative, so it holds under any prefix.
      std::string loc = std::string(lastElement(name)) + "/";
      if (!req.query.empty()) loc += "?" + req.query;
      res.status = 301;
      res.set("Location", loc);
      return;
    }
    auto index = open(name + "index.html");
    if (index.ok() && !index->isDir) return answerFile(*index, "index.html");
    if (!index.ok() && !index.error().is(base::kNotExist)) return answerError(index.error());
    // A directory without an index page: an empty listing, never its entries.
    res.status = 200;
    res.set("Content-Type", "text/html; charset=utf-8");
    res.body = "<pre>\n</pre>\n";
  };
}

}  // namespace vorn::httpserver
