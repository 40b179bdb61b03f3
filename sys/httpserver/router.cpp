// Request paths, the router and the static file server: everything of the
// server that does not touch a socket.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <mutex>

#include "base/ascii.h"
#include "httpserver/httpserver.h"
#include "slashpath/slashpath.h"

namespace vorn::httpserver {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

base::Error badPath(std::string_view why) {
  return base::Error(std::string("invalid request path: ") + std::string(why), kBadPath);
}

// A date header in the one form senders must use ("Sun, 06 Nov 1994 08:49:37 GMT").
std::optional<std::time_t> parseHttpDate(const std::string& s) {
  // timegm reads the fields as UTC whatever the local time zone is. The string must be used up to
  // its end, so trailing text is refused. An empty string is refused too, and a missing header
  // therefore gives nullopt.
  std::tm tm{};
  const char* end = ::strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  return ::timegm(&tm);
}

// Accepts decimal text only when it is used up to the last character. from_chars takes a minus
// sign, so the test for >= 0 is what refuses "-3"; a number too large for int64_t is refused by
// the error code.
bool parseOffset(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && ptr == s.data() + s.size() && *out >= 0;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

enum class RangeAnswer { Whole, Part, Unsatisfiable };

// One byte range of a file of `size` bytes. What cannot be read as one range
// (another unit, a list, a malformed or reversed range) is ignored: the
// whole file is sent, as a server may always do.
RangeAnswer parseRange(std::string_view header, int64_t size, int64_t* first, int64_t* count) {
  header = trimBlanks(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !base::EqualFoldAscii(header.substr(0, 6), kUnit)) {
    return RangeAnswer::Whole;
  }
  std::string_view spec = trimBlanks(header.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return RangeAnswer::Whole;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeAnswer::Whole;
  std::string_view a = trimBlanks(spec.substr(0, dash)), b = trimBlanks(spec.substr(dash + 1));
  int64_t from = 0, to = 0;
  if (a.empty()) {
    // The last `to` bytes.
    if (!parseOffset(b, &to)) return RangeAnswer::Whole;
    // A suffix of no bytes, or of an empty file, names nothing that could be sent. Otherwise the
    // length is capped at the file: for size 10, to = 3 gives first 7 and count 3, and to = 30
    // gives first 0 and count 10.
    if (to == 0 || size == 0) return RangeAnswer::Unsatisfiable;
    *count = std::min(to, size);
    *first = size - *count;
    return RangeAnswer::Part;
  }
  if (!parseOffset(a, &from)) return RangeAnswer::Whole;
  if (b.empty()) {
    to = size - 1;
  } else if (!parseOffset(b, &to) || to < from) {
    return RangeAnswer::Whole;
  }
  // Checked before the end is capped, so from <= size - 1 holds below and count is at least 1. An
  // empty file ends here as well. For size 10, "8-100" is capped to 8-9 and gives first 8, count
  // 2.
  if (from >= size) return RangeAnswer::Unsatisfiable;
  to = std::min(to, size - 1);
  *first = from;
  *count = to - from + 1;
  return RangeAnswer::Part;
}

// The last element of a rooted path without a trailing "/" ("/a/b" -> "b").
std::string_view lastElement(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string HttpDate(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

// Cuts the query, then decodes, then cleans. Cutting before decoding keeps an escaped "?" in the
// path, and decoding before cleaning lets "%2e%2e" be resolved as "..". Refusals carry kBadPath.
// The result begins with "/" and keeps a final "/" where the target named a directory, which
// Router::find and FileServer rely on.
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
      // Both digits must lie inside raw before either is read. from_chars stops at the first
      // character that is not hex, so "%4g" leaves ptr one short and is refused.
      if (i + 2 >= raw.size() || !std::isxdigit(static_cast<unsigned char>(digits[0])) ||
          std::from_chars(digits, digits + 2, v, 16).ptr != digits + 2) {
        return badPath("malformed escape");
      }
      c = static_cast<char>(v);
      // Steps over the digits, so a decoded "%" is not read again as the start of an escape:
      // "%252e" becomes "%2e" and stays so.
      i += 2;
    }
    if (c == '\0') return badPath("NUL byte");
    if (c == '\\') return badPath("backslash");
    decoded.push_back(c);
  }
  std::string out = slashpath::Clean("/" + decoded);
  // A trailing "/", "/." or "/.." names a directory: keep it one.
  bool dirLike = decoded.back() == '/' || endsWith(decoded, "/.") || endsWith(decoded, "/..");
  // Clean drops the final slash, so "/a/b/.." comes out as "/a" and becomes "/a/" here. The size
  // test keeps the root from turning into "//".
  if (dirLike && out.size() > 1) out.push_back('/');
  return out;
}

// Names match without regard to ASCII case and the first match wins. A missing header and an empty
// one both give "", so callers cannot tell them apart.
std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldAscii(k, name)) return v;
  }
  return "";
}

void Response::set(std::string_view name, std::string value) {
  for (auto& [k, v] : headers) {
    if (base::EqualFoldAscii(k, name)) {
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
  // Only a handler that was given is stored: adding a WebSocket handler keeps the plain one under
  // the same pattern, and registering the same kind again replaces it.
  if (http) it->http = std::move(http);
  if (ws) it->ws = std::move(ws);
}

// The caller must hold mu_, and the pointer is good only while it does. A pattern ending in "/"
// covers what lies below it, another matches only itself, and the longest match wins: "/blog/a"
// takes "/blog/" over "/". Null means no match or, when *redirect has been filled, a redirect.
const Router::Entry* Router::find(std::string_view path, std::string* redirect) const {
  const Entry* best = nullptr;
  for (const auto& e : entries_) {
    bool subtree = !e.pattern.empty() && e.pattern.back() == '/';
    bool match = subtree ? path.substr(0, e.pattern.size()) == e.pattern : path == e.pattern;
    if (match && (!best || e.pattern.size() > best->pattern.size())) best = &e;
  }
  // "/blog" when only the subtree "/blog/" is registered: send the browser there.
  if (redirect && !path.empty() && path.back() != '/' && !(best && best->pattern == path)) {
    // An exact entry for the path rules the redirect out, while a shorter subtree does not: with
    // "/" and "/blog/" registered, "/blog" is redirected rather than given to "/".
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
  // Tested before e, because find returns null for a redirect too and the request would otherwise
  // end as a 404.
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
      if (base::EqualFoldAscii(e, ext)) return std::string(type);
    }
  }
  return "application/octet-stream";
}

// Returns a handler that takes the prefix off the path, opens what is left and answers with a
// file, a redirect, an index page, an empty listing or an error. Server threads may run it at the
// same time, so open must allow concurrent calls.
Handler FileServer(FileOpener open, std::string prefix) {
  // "/blog/" serves the tree under "/blog"; "" and "/" serve it at the root.
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return [open = std::move(open), prefix = std::move(prefix)](const Request& req, Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
      res.error(405, "405 method not allowed");
      res.set("Allow", "GET, HEAD");
      return;
    }
    auto answerFile = [&](FileEntry& f, std::string_view fileName) {
      res.status = 200;
      res.set("Content-Type", ContentTypeFor(fileName));
      const int64_t size = f.readAt ? f.size : static_cast<int64_t>(f.content.size());
      std::optional<std::time_t> modified;
      if (f.modTime) {
        modified = std::chrono::system_clock::to_time_t(*f.modTime);
        res.set("Last-Modified", HttpDate(*f.modTime));
      }
      if (modified) {
        auto since = parseHttpDate(req.header("If-Modified-Since"));
        // If-None-Match outranks the date by the HTTP rules, so its presence rules out the 304.
        // With no date or an unreadable one, since is empty and the file is sent.
        if (since && *modified <= *since && req.header("If-None-Match").empty()) {
          res.status = 304;
          res.headers.erase(std::remove_if(res.headers.begin(), res.headers.end(),
                                           [](const auto& h) {
                                             return base::EqualFoldAscii(h.first, "Content-Type");
                                           }),
                            res.headers.end());
          return;
        }
      }
      res.set("Accept-Ranges", "bytes");
      int64_t first = 0, count = size;
      std::string range = req.header("Range");
      if (!range.empty()) {
        // A range is for the version the client has: an If-Range naming
        // another one asks for the whole file.
        std::string ifRange = req.header("If-Range");
        // The test of modified matters: without it, a file with no date and an If-Range that does
        // not parse as one, such as an entity tag, would compare as two empty optionals and count
        // as equal.
        bool current = ifRange.empty() || (modified && parseHttpDate(ifRange) == modified);
        RangeAnswer a = current ? parseRange(range, size, &first, &count) : RangeAnswer::Whole;
        if (a == RangeAnswer::Unsatisfiable) {
          res.error(416, "416 Requested Range Not Satisfiable");
          res.set("Content-Range", "bytes */" + std::to_string(size));
          return;
        }
        if (a == RangeAnswer::Part) {
          res.status = 206;
          res.set("Content-Range", "bytes " + std::to_string(first) + "-" +
                                       std::to_string(first + count - 1) + "/" +
                                       std::to_string(size));
        } else {
          first = 0;
          count = size;
        }
      }
      if (f.readAt) {
        res.stream = std::move(f.readAt);
        res.streamOffset = first;
        res.streamSize = count;
      } else if (first == 0 && count == size) {
        res.body = std::move(f.content);
      } else {
        res.body = f.content.substr(static_cast<size_t>(first), static_cast<size_t>(count));
      }
    };
    // The site's own not-found page, when it has one.
    auto notFound = [&] {
      // Opened directly and not through answerError, so a missing 404.html ends in the plain text
      // below instead of coming back here.
      auto page = open("/404.html");
      if (page.ok() && !page->isDir) {
        FileEntry f = std::move(*page);
        res.status = 404;
        res.set("Content-Type", "text/html; charset=utf-8");
        if (f.readAt) {
          res.stream = std::move(f.readAt);
          res.streamSize = f.size;
        } else {
          res.body = std::move(f.content);
        }
        return;
      }
      res.error(404, "404 page not found");
    };
    auto answerError = [&](const base::Error& err) {
      if (err.is(base::kNotExist)) {
        notFound();
      } else if (err.is(base::kPermission)) {
        res.error(403, "403 Forbidden");
      } else {
        res.error(500, "500 Internal Server Error");
      }
    };

    std::string_view path = req.path;
    if (!prefix.empty()) {
      // The prefix must end at an element boundary: under "/blog", "/blogger/x" has "g" at index 5
      // and is refused, while "/blog" itself leaves an empty path and is served as "/".
      if (path.substr(0, prefix.size()) != prefix ||
          (path.size() > prefix.size() && path[prefix.size()] != '/')) {
        return notFound();
      }
      path.remove_prefix(prefix.size());
    }
    std::string name = path.empty() ? "/" : std::string(path);

    auto entry = open(name);
    if (!entry.ok()) return answerError(entry.error());
    if (!entry->isDir) {
      // "/a.css/" is not the file "/a.css", even when open accepts the trailing slash.
      if (name.back() == '/') return notFound();
      return answerFile(*entry, name);
    }
    // Without the final slash a browser would resolve the page's relative links against the parent
    // directory. For "/blog/post" under "/blog" the Location is "post/", which resolves to
    // "/blog/post/".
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
    // A missing index falls through to the empty listing, as does an index.html that is itself a
    // directory; another failure is answered as 403 or 500.
    if (!index.ok() && !index.error().is(base::kNotExist)) return answerError(index.error());
    // A directory without an index page: an empty listing, never its entries.
    res.status = 200;
    res.set("Content-Type", "text/html; charset=utf-8");
    res.body = "<pre>\n</pre>\n";
  };
}

}  // namespace vorn::httpserver
