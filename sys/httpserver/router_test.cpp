/*
 * Checks path cleaning, routing, file serving and content types in memory, without a socket. The
 * tables give raw targets, and for routing and serving get() turns them into Requests through
 * CleanRequestPath, so the code under test sees paths as the server would pass them. FileServer is
 * driven by two fake openers: one backed by a map of names, one giving a single dated file either
 * whole or through a read function. bodyOf hides that difference when the answers are compared.
 */
#include <gtest/gtest.h>

#include <map>

#include "httpserver/httpserver.h"

namespace vorn::httpserver {
namespace {

// Two rows fix the order of the steps: "%2e%2e" must be resolved, which fails if cleaning comes
// before decoding, and "%252e%252e" must survive as "%2e%2e", which fails if the path is decoded
// twice.
TEST(CleanRequestPath, DecodesOnceCleansRootedAndRefusesBadBytes) {
  struct Case {
    const char* target;
    const char* want;  // nullptr: refused
    const char* rule;
  };
  const Case cases[] = {
      {"/", "/", "root"},
      {"/index.html?x=1", "/index.html", "query dropped"},
      {"/a/./b//c", "/a/b/c", "dot and empty elements"},
      {"/a/b/", "/a/b/", "trailing slash kept"},
      {"/../../etc/passwd", "/etc/passwd", "dot-dot stops at the root"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/etc/passwd", "encoded dot-dot is cleaned too"},
      {"/a/..%2f..%2fsecret", "/secret", "encoded slashes are slashes"},
      {"/blog/..", "/", "dot-dot at the end names a directory"},
      {"/%252e%252e/x", "/%2e%2e/x", "decoded once only"},
      {"/caf%C3%A9", "/caf\xC3\xA9", "UTF-8 escapes"},
      {"/a%5c..%5csecret", nullptr, "encoded backslash"},
      {"/a\\b", nullptr, "backslash"},
      {"/a%00b", nullptr, "NUL"},
      {"/a%zz", nullptr, "malformed escape"},
      {"/a%2", nullptr, "truncated escape"},
      {"a/b", nullptr, "not rooted"},
      {"http://example.com/a", nullptr, "absolute form"},
      {"", nullptr, "empty"},
  };
  for (const auto& c : cases) {
    auto got = CleanRequestPath(c.target);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.ok()) << c.rule;
      if (!got.ok()) {
        EXPECT_TRUE(got.error().is(kBadPath)) << c.rule;
      }
    } else {
      // ASSERT, because *got below needs a value; it ends the whole test at the first row that is
      // wrongly refused.
      ASSERT_TRUE(got.ok()) << c.rule << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.rule;
    }
  }
}

// Fills a Request the way HttpSession does, with the query taken from the raw target. The target
// must be one that CleanRequestPath accepts, since value() is called unchecked.
Request get(std::string target) {
  Request r;
  r.method = "GET";
  r.target = target;
  if (size_t q = target.find('?'); q != std::string::npos) r.query = target.substr(q + 1);
  r.path = CleanRequestPath(target).value();
  return r;
}

TEST(Router, LongestPatternWinsAndSubtreesRedirectWithoutSlash) {
  Router router;
  auto tag = [](std::string name) {
    return [name](const Request&, Response& res) { res.body = name; };
  };
  router.Handle("/", tag("root"));
  router.Handle("/blog/", tag("blog"));
  router.Handle("/livereload.js", tag("js"));
  // No plain handler goes with this pattern, so an ordinary GET for it must give 400 and not fall
  // back to "/".
  router.HandleWebSocket("/livereload", [](std::shared_ptr<WebSocket>) {});

  struct Case {
    const char* target;
    int status;
    const char* body;
    const char* location;
  };
  // "/livereload.js/x" goes to "/" because a pattern without a final slash matches only itself.
  // "/blog" is redirected although "/" covers it too, and the query goes along.
  const Case cases[] = {
      {"/", 200, "root", ""},
      {"/x/y", 200, "root", ""},
      {"/blog/", 200, "blog", ""},
      {"/blog/a/b.css", 200, "blog", ""},
      {"/blog", 301, "", "/blog/"},
      {"/blog?p=2", 301, "", "/blog/?p=2"},
      {"/livereload.js", 200, "js", ""},
      {"/livereload.js/x", 200, "root", ""},
      {"/livereload", 400, nullptr, ""},
  };
  for (const auto& c : cases) {
    Response res;
    router.Serve(get(c.target), res);
    EXPECT_EQ(res.status, c.status) << c.target;
    if (c.body) {
      EXPECT_EQ(res.body, c.body) << c.target;
    }
    std::string loc;
    for (auto& [k, v] : res.headers) {
      if (k == "Location") loc = v;
    }
    EXPECT_EQ(loc, c.location) << c.target;
  }
  EXPECT_TRUE(router.FindWebSocket("/livereload").has_value());
  EXPECT_FALSE(router.FindWebSocket("/livereload.js").has_value());

  Router empty;
  Response res;
  empty.Serve(get("/"), res);
  EXPECT_EQ(res.status, 404);
}

// A served tree as a map: paths ending in "/" are directories.
FileOpener mapOpener(std::map<std::string, std::string> files) {
  return [files = std::move(files)](const std::string& path) -> base::Result<FileEntry> {
    std::string key = path;
    // The trailing slash is dropped before the lookup, so "/css/a.css/" finds the file and
    // FileServer itself has to answer 404 for it.
    if (key.size() > 1 && key.back() == '/') key.pop_back();
    // The root needs no entry of its own; another directory is known by its key with "/" added, so
    // "/post" is found through "/post/".
    if (files.count(key + "/") || key == "/") return FileEntry{true, "", std::nullopt, nullptr, 0};
    auto it = files.find(key);
    if (it == files.end()) return base::Error("open " + path + ": not found", base::kNotExist);
    if (it->second == "<secret>") return base::Error("open: denied", base::kPermission);
    return FileEntry{false, it->second, std::nullopt, nullptr, 0};
  };
}

TEST(FileServer, FilesIndexPagesEmptyListingsAndPrefix) {
  auto opener = mapOpener({
      {"/index.html", "home"},
      {"/css/", ""},
      {"/css/a.css", "body{}"},
      {"/post/", ""},
      {"/post/index.html", "post"},
      {"/locked.txt", "<secret>"},
  });
  struct Case {
    const char* prefix;
    const char* target;
    int status;
    const char* body;  // nullptr: not checked
    const char* type;  // "" : not checked
    const char* location;
  };
  // "/blog/../css/a.css" is cleaned to "/css/a.css" before the handler sees it and so lies outside
  // the prefix. "/blogger/css/a.css" shares the letters of the prefix but not the element. "/post"
  // gives the relative "post/".
  const Case cases[] = {
      {"", "/", 200, "home", "text/html; charset=utf-8", ""},
      {"", "/css/a.css", 200, "body{}", "text/css; charset=utf-8", ""},
      {"", "/post/", 200, "post", "text/html; charset=utf-8", ""},
      {"", "/post", 301, nullptr, "", "post/"},
      {"", "/css/", 200, "<pre>\n</pre>\n", "text/html; charset=utf-8", ""},
      {"", "/css/a.css/", 404, nullptr, "", ""},
      {"", "/missing.html", 404, nullptr, "", ""},
      {"", "/locked.txt", 403, nullptr, "", ""},
      {"/blog/", "/blog/", 200, "home", "", ""},
      {"/blog/", "/blog/css/a.css", 200, "body{}", "", ""},
      {"/blog/", "/blog/../css/a.css", 404, nullptr, "", ""},
      {"/blog/", "/blogger/css/a.css", 404, nullptr, "", ""},
      {"/blog/", "/css/a.css", 404, nullptr, "", ""},
  };
  for (const auto& c : cases) {
    Handler h = FileServer(opener, c.prefix);
    Response res;
    h(get(c.target), res);
    std::string where = std::string(c.prefix) + " " + c.target;
    EXPECT_EQ(res.status, c.status) << where;
    if (c.body) {
      EXPECT_EQ(res.body, c.body) << where;
    }
    std::string type, loc;
    for (auto& [k, v] : res.headers) {
      if (k == "Content-Type") type = v;
      if (k == "Location") loc = v;
    }
    if (*c.type) {
      EXPECT_EQ(type, c.type) << where;
    }
    // Compared for each row, so an empty location also proves that no redirect was sent.
    EXPECT_EQ(loc, c.location) << where;
  }

  // The method is refused before the opener is asked, so an existing file still gives 405.
  Handler h = FileServer(opener);
  Request post = get("/index.html");
  post.method = "POST";
  Response res;
  h(post, res);
  EXPECT_EQ(res.status, 405);
}

// A file of "0123456789" changed at a known second, held whole or read in pieces.
FileOpener datedOpener(bool streamed, bool with404) {
  return [streamed, with404](const std::string& path) -> base::Result<FileEntry> {
    static const std::string kDigits = "0123456789";
    FileEntry e;
    if (path == "/") {
      e.isDir = true;
      return e;
    }
    // Points at a static string, so the read function made below stays valid after this call has
    // returned.
    const std::string* text = nullptr;
    static const std::string kNotFound = "<h1>not here</h1>";
    if (path == "/d.txt") text = &kDigits;
    if (path == "/404.html" && with404) text = &kNotFound;
    if (!text) return base::Error("open " + path + ": not found", base::kNotExist);
    e.modTime = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
    if (!streamed) {
      e.content = *text;
      return e;
    }
    e.size = static_cast<int64_t>(text->size());
    e.readAt = [text](std::span<char> buf, int64_t off) -> base::Result<size_t> {
      // off must not exceed the size, or the subtraction wraps; the offsets FileServer hands out
      // lie inside the file.
      size_t n = std::min(buf.size(), text->size() - static_cast<size_t>(off));
      std::copy_n(text->data() + off, n, buf.data());
      return n;
    };
    return e;
  };
}

// The body a response carries, whichever way it is held.
std::string bodyOf(const Response& res) {
  if (!res.stream) return res.body;
  std::string out(static_cast<size_t>(res.streamSize), '\0');
  // One call is enough because the read function above fills the buffer as far as the text goes; a
  // shorter read would show as a shorter body.
  auto n = res.stream(std::span<char>(out.data(), out.size()), res.streamOffset);
  return n.ok() ? out.substr(0, *n) : "<read failed>";
}

TEST(FileServer, RangesConditionalRequestsAndTheSitesNotFoundPage) {
  struct Case {
    const char* target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    const char* body;
    const char* contentRange;  // "": none
  };
  const std::string kLast = "Sun, 06 Nov 1994 08:49:37 GMT";
  // The file is 10 bytes long. "-30" is capped to all 10 bytes but is still a 206, "8-100" ends at
  // 9, and "10-" starts just past the end and gives 416. Headers that cannot be read as one range
  // give a plain 200, and so does an If-Range with a different date. An If-Modified-Since that
  // does not parse is ignored.
  const Case cases[] = {
      {"/d.txt", {}, 200, "0123456789", ""},
      {"/d.txt", {{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/10"},
      {"/d.txt", {{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {"/d.txt", {{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
      {"/d.txt", {{"Range", "bytes=-30"}}, 206, "0123456789", "bytes 0-9/10"},
      {"/d.txt", {{"Range", "bytes=8-100"}}, 206, "89", "bytes 8-9/10"},
      {"/d.txt", {{"Range", "bytes=10-"}}, 416, nullptr, "bytes */10"},
      {"/d.txt", {{"Range", "bytes=-0"}}, 416, nullptr, "bytes */10"},
      {"/d.txt", {{"Range", "bytes=5-2"}}, 200, "0123456789", ""},
      {"/d.txt", {{"Range", "bytes=0-1,4-5"}}, 200, "0123456789", ""},
      {"/d.txt", {{"Range", "items=0-1"}}, 200, "0123456789", ""},
      {"/d.txt", {{"Range", "bytes=x-1"}}, 200, "0123456789", ""},
      {"/d.txt", {{"Range", "bytes=0-1"}, {"If-Range", kLast}}, 206, "01", "bytes 0-1/10"},
      {"/d.txt",
       {{"Range", "bytes=0-1"}, {"If-Range", "Mon, 07 Nov 1994 08:49:37 GMT"}},
       200,
       "0123456789",
       ""},
      {"/d.txt", {{"If-Modified-Since", kLast}}, 304, "", ""},
      {"/d.txt", {{"If-Modified-Since", "Mon, 07 Nov 1994 08:49:37 GMT"}}, 304, "", ""},
      {"/d.txt", {{"If-Modified-Since", "Sat, 05 Nov 1994 08:49:37 GMT"}}, 200, "0123456789", ""},
      {"/d.txt", {{"If-Modified-Since", "yesterday"}}, 200, "0123456789", ""},
      {"/missing/", {}, 404, "<h1>not here</h1>", ""},
      {"/d.txt/", {}, 404, "<h1>not here</h1>", ""},
  };
  // Both forms must give the same answers; the streamed pass is what checks streamOffset and
  // streamSize.
  for (bool streamed : {false, true}) {
    Handler h = FileServer(datedOpener(streamed, true));
    for (const auto& c : cases) {
      Request req = get(c.target);
      req.headers = c.headers;
      Response res;
      h(req, res);
      std::string where = std::string(c.target) + (streamed ? " streamed" : " whole") +
                          (c.headers.empty() ? "" : " " + c.headers[0].second);
      EXPECT_EQ(res.status, c.status) << where;
      if (c.body) {
        EXPECT_EQ(bodyOf(res), c.body) << where;
      }
      std::string range, last;
      for (auto& [k, v] : res.headers) {
        if (k == "Content-Range") range = v;
        if (k == "Last-Modified") last = v;
      }
      EXPECT_EQ(range, c.contentRange) << where;
      // The site's own 404 page is sent without Last-Modified, though its entry has a date.
      if (c.status != 404) {
        EXPECT_EQ(last, kLast) << where;
      }
    }
  }
  // Without a 404.html the plain text stays.
  Response res;
  FileServer(datedOpener(false, false))(get("/missing"), res);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "404 page not found\n");
}

TEST(ContentTypeFor, ByExtensionWithoutCase) {
  EXPECT_EQ(ContentTypeFor("/a/b.JS"), "application/javascript");
  EXPECT_EQ(ContentTypeFor("/index.xml"), "text/xml; charset=utf-8");
  // The dot belongs to the directory here, so the file has no extension and gets the fallback
  // type.
  EXPECT_EQ(ContentTypeFor("/a.d/file"), "application/octet-stream");
  EXPECT_EQ(ContentTypeFor("/img.svg"), "image/svg+xml");
}

}  // namespace
}  // namespace vorn::httpserver
