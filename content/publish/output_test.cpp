#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "helpers/reader.h"
#include "publish/publish.h"
#include "testkit/testkit.h"
#include "vfs/memmapfs.h"
#include "vfs/osfs.h"

namespace vorn::publish {
namespace {

// Every regular file of the file system, in walk order.
std::vector<std::string> files(vfs::Fs& fs, std::string_view root = "/") {
  std::vector<std::string> out;
  auto st = vfs::Walk(
      fs, root,
      [&](const std::string& path, const vfs::FileInfo* info, const base::Status&) -> base::Status {
        if (info != nullptr && !info->IsDir()) out.push_back(path);
        return base::OkStatus();
      });
  EXPECT_TRUE(st.ok());
  return out;
}

std::string read(vfs::Fs& fs, std::string_view name) {
  auto r = vfs::ReadFile(fs, name);
  return r.ok() ? *r : "<" + r.error().message() + ">";
}

TEST(PagePub, TranslateRelative) {
  struct Case {
    std::string path, pretty, ugly;
  };
  const std::vector<Case> cases = {
      {"/", "index.html", "index.html"},
      {"posts/my-post", "posts/my-post/index.html", "posts/my-post.html"},
      {"/posts/my-post/", "/posts/my-post/index.html", "/posts/my-post/.html"},
      {"posts/a.md", "posts/a/index.html", "posts/a.html"},
      {"notes/b.rst", "notes/b/index.html", "notes/b.html"},
      {"tags/index.xml", "tags/index/index.xml", "tags/index.xml"},
      {"blog/index.html", "blog/index.html", "blog/index.html"},
      {"404.html", "404.html", "404.html"},
      {"/404.html", "/404/index.html", "/404.html"},
      {"archive.tar.gz", "archive.tar/index.gz", "archive.tar.gz"},
      {"about", "about/index.html", "about.html"},
      {"data.json", "data/index.json", "data.json"},
      {"a//b/./c", "a/b/c/index.html", "a/b/c.html"},
      {"//x", "/x/index.html", "/x.html"},
      {"a//x.md", "a/x/index.html", "a/x.html"},
      {"/a/../b/x", "/b/x/index.html", "/b/x.html"},
      {"a/", "a/index.html", "a/.html"},
      {".md", "index.html", ".html"},
  };
  for (const Case& c : cases) {
    PagePub pretty(false, "", "");
    PagePub ugly(true, "", "");
    auto p = pretty.TranslateRelative(c.path);
    auto u = ugly.TranslateRelative(c.path);
    ASSERT_TRUE(p.ok() && u.ok()) << c.path;
    EXPECT_EQ(*p, c.pretty) << c.path;
    EXPECT_EQ(*u, c.ugly) << c.path;
  }
}

TEST(PagePub, DefaultExtensionOnlyForPathsWithoutOne) {
  PagePub p(false, ".htm", "");
  EXPECT_EQ(*p.TranslateRelative("posts/x"), "posts/x/index.htm");
  EXPECT_EQ(*p.TranslateRelative("posts/x.json"), "posts/x/index.json");
  EXPECT_EQ(*p.TranslateRelative("posts/x.md"), "posts/x/index.html");
  PagePub u(true, ".htm", "");
  EXPECT_EQ(*u.TranslateRelative("posts/x"), "posts/x.htm");
}

TEST(PagePub, TranslateJoinsThePublishDir) {
  EXPECT_EQ(*PagePub(false, "", "/site/public").Translate("posts/x"),
            "/site/public/posts/x/index.html");
  EXPECT_EQ(*PagePub(false, "", "/site/public").Translate("/posts/x/"),
            "/site/public/posts/x/index.html");
  EXPECT_EQ(*PagePub(true, "", "/site/public").Translate("/"), "/site/public/index.html");
  EXPECT_EQ(*PagePub(false, "", "").Translate("posts/x"), "posts/x/index.html");
  // With no publish directory the result stays relative.
  EXPECT_EQ(*PagePub(false, "", "").Translate("/posts/x"), "posts/x/index.html");
}

TEST(Filesystem, TranslateJoinsAndCleans) {
  Filesystem f("/site/public");
  EXPECT_EQ(*f.Translate("/css/site.css"), "/site/public/css/site.css");
  EXPECT_EQ(*f.Translate("a//b/../c"), "/site/public/a/c");
  EXPECT_EQ(*f.Translate("index.xml"), "/site/public/index.xml");
  EXPECT_EQ(*Filesystem("").Translate("/sitemap.xml"), "sitemap.xml");
}

// Paths that would put a file outside the publish directory, whatever the
// publisher.
TEST(Publishers, RefusePathsLeavingThePublishDir) {
  const std::vector<std::string> bad = {
      "../x",
      "/../x",
      "a/../../x",
      "..",
      "posts/../../../etc/passwd",
      "%2e%2e/x",
      "%2E%2E/%2e%2E/x",
      "a%2f..%2f..%2fx",
      "%252e%252e/x",  // encoded twice
      "..%5cx",
      "..\\..\\x",
      "\xC0\xAE\xC0\xAE/x",
      std::string("a\0b", 3),
      // Backslashes split the climb check's segments but not the cleaning's.
      "a\\b/../..",
      "a\\b/../../x",
      "%=%%5\332\262\005\\...%]5%5\332\262\005\\...%]5/../..",
  };
  PagePub pretty(false, "", "/site/public");
  PagePub ugly(true, "", "/site/public");
  Filesystem file("/site/public");
  for (const std::string& p : bad) {
    for (const Output* out : std::vector<const Output*>{&pretty, &ugly, &file}) {
      auto r = out->Translate(p);
      ASSERT_FALSE(r.ok()) << p << " -> " << *r;
      EXPECT_TRUE(r.error().is(kOutsidePublishDir)) << p;
      EXPECT_NE(r.error().message().find("leaves the publish directory"), std::string::npos);
    }
    EXPECT_FALSE(pretty.TranslateRelative(p).ok()) << p;
  }
  // The refusal names the page's path.
  EXPECT_EQ(pretty.Translate("../x").error().message(),
            "cannot publish page \"../x\": \"../x\" leaves the publish directory");
}

TEST(Publishers, AcceptPathsThatStayInside) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"a/../b", "/p/b"},          {"a/b/../../c", "/p/c"}, {"..a/b..", "/p/..a/b.."},
      {"100%25/x", "/p/100%25/x"}, {"%2e/x", "/p/%2e/x"},   {"a%2fb/../c", "/p/c"},
  };
  Filesystem f("/p");
  for (const auto& [in, want] : good) {
    auto r = f.Translate(in);
    ASSERT_TRUE(r.ok()) << in << ": " << r.error().message();
    EXPECT_EQ(*r, want);
  }
}

// Random paths built from the pieces that matter: whatever a publisher
// accepts lands inside the publish directory.
TEST(Publishers, AcceptedPathsAlwaysLandInside) {
  const std::vector<std::string> pieces = {
      "..",  ".", "/", "//",   "\\",       "%2e",      "%2E",        "%2f",      "%5c",
      "%25", "%", "a", "b.md", "\xC0\xAE", "\xC0\xAF", "index.html", "404.html", "x.xhtml"};
  PagePub pretty(false, "", "/pub");
  PagePub ugly(true, "", "/pub");
  Filesystem file("/pub");
  HTMLRedirectAlias alias("/pub");
  auto inside = [](const std::string& p) {
    if (p != "/pub" && !p.starts_with("/pub/")) return false;
    return p.find("/../") == std::string::npos && !p.ends_with("/..");
  };
  std::mt19937 rng(7);
  int accepted = 0, refused = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string path;
    size_t n = 1 + rng() % 8;
    for (size_t k = 0; k < n; ++k) path += pieces[rng() % pieces.size()];
    // The verdict-only check agrees with the cleaning one.
    ASSERT_EQ(checkInsidePublishDir(path).ok(), publishRelative(path).ok()) << path;
    for (const Output* out : std::vector<const Output*>{&pretty, &ugly, &file}) {
      auto r = out->Translate(path);
      if (r.ok()) {
        ++accepted;
        ASSERT_TRUE(inside(*r)) << path << " -> " << *r;
      } else {
        ++refused;
        ASSERT_TRUE(r.error().is(kOutsidePublishDir)) << path << ": " << r.error().message();
      }
    }
    auto a = alias.Translate(path);
    if (a.ok()) {
      ASSERT_TRUE(inside(*a)) << path << " -> " << *a;
    }
  }
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 1000);
}

TEST(PagePub, PublishWritesThroughATemporaryName) {
  auto fs = std::make_shared<vfs::MemMapFs>();
  PagePub p(false, "", "/public");
  p.Destination = fs;
  helpers::StringReader r1("<p>one</p>");
  ASSERT_TRUE(p.Publish("posts/x", r1).ok());
  EXPECT_EQ(read(*fs, "/public/posts/x/index.html"), "<p>one</p>");

  // Replacing an existing file.
  helpers::StringReader r2("<p>two</p>");
  ASSERT_TRUE(p.Publish("posts/x", r2).ok());
  EXPECT_EQ(read(*fs, "/public/posts/x/index.html"), "<p>two</p>");
  EXPECT_EQ(files(*fs), std::vector<std::string>{"/public/posts/x/index.html"});
}

TEST(Filesystem, PublishWritesUnderThePublishDir) {
  auto fs = std::make_shared<vfs::MemMapFs>();
  Filesystem f("/public");
  f.Destination = fs;
  helpers::StringReader r("<rss/>");
  ASSERT_TRUE(f.Publish("/tags/go/index.xml", r).ok());
  EXPECT_EQ(files(*fs), std::vector<std::string>{"/public/tags/go/index.xml"});

  std::string bytes(100000, 'x');  // more than one copy chunk
  for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>('a' + i % 26);
  helpers::StringReader big(bytes);
  ASSERT_TRUE(f.Publish("big.css", big).ok());
  std::string got = read(*fs, "/public/big.css");
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);

  helpers::StringReader none("");
  ASSERT_TRUE(f.Publish("empty.txt", none).ok());
  EXPECT_EQ(read(*fs, "/public/empty.txt"), "");
}

TEST(Publishers, RefusedPathWritesNothing) {
  auto fs = std::make_shared<vfs::MemMapFs>();
  Filesystem f("/site/public");
  f.Destination = fs;
  helpers::StringReader r("x");
  base::Status st = f.Publish("../../etc/passwd", r);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(kOutsidePublishDir));
  EXPECT_TRUE(files(*fs).empty());
}

// Gives some bytes, then fails.
class FailingReader final : public helpers::Reader {
 public:
  base::Result<size_t> Read(std::span<char> buf) override {
    if (done_) return base::Error("disk on fire");
    done_ = true;
    buf[0] = 'p';
    return size_t{1};
  }

 private:
  bool done_ = false;
};

TEST(Publishers, FailedWriteLeavesTheOldFileAndNoTemporary) {
  auto fs = std::make_shared<vfs::MemMapFs>();
  PagePub p(true, "", "/public");
  p.Destination = fs;
  helpers::StringReader good("old");
  ASSERT_TRUE(p.Publish("a", good).ok());

  FailingReader bad;
  base::Status st = p.Publish("a", bad);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("disk on fire"), std::string::npos);
  EXPECT_NE(st.error().message().find("/public/a.html"), std::string::npos);
  EXPECT_EQ(read(*fs, "/public/a.html"), "old");
  EXPECT_EQ(files(*fs), std::vector<std::string>{"/public/a.html"});
}

TEST(Publishers, PathOverADirectoryFails) {
  auto fs = std::make_shared<vfs::MemMapFs>();
  ASSERT_TRUE(fs->MkdirAll("/public/a.html/sub", 0755).ok());
  ASSERT_TRUE(vfs::WriteFile(*fs, "/public/a.html/sub/f", "keep").ok());
  PagePub p(true, "", "/public");
  p.Destination = fs;
  helpers::StringReader r("x");
  EXPECT_FALSE(p.Publish("a", r).ok());
  EXPECT_EQ(read(*fs, "/public/a.html/sub/f"), "keep");
  EXPECT_EQ(files(*fs), std::vector<std::string>{"/public/a.html/sub/f"});
}

// Two writers of one path: the file ends up as exactly one writer's bytes.
TEST(Publishers, ConcurrentWritersOfOnePathNeverInterleave) {
  auto fs = std::make_shared<vfs::MemMapFs>();
  Filesystem f("/public");
  f.Destination = fs;
  const std::string a(50000, 'a');
  const std::string b(60000, 'b');
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> writers;
    std::vector<base::Status> results(4);
    for (int i = 0; i < 4; ++i) {
      writers.emplace_back([&, i] {
        helpers::StringReader r(i % 2 == 0 ? a : b);
        results[i] = f.Publish("same.html", r);
      });
    }
    for (auto& t : writers) t.join();
    for (const auto& st : results) EXPECT_TRUE(st.ok()) << st.error().message();
    std::string got = read(*fs, "/public/same.html");
    EXPECT_TRUE(got == a || got == b) << "mixed file of " << got.size() << " bytes";
    EXPECT_EQ(files(*fs), std::vector<std::string>{"/public/same.html"});
  }
}

// On the operating system's file system the rename replaces the old file in
// one step.
TEST(Publishers, WritesOnTheOsFileSystem) {
  testkit::TempDir tmp;
  const std::string dir = tmp.path();
  auto fs = std::make_shared<vfs::OsFs>();
  PagePub p(false, "", dir + "/public");
  p.Destination = fs;
  helpers::StringReader one("one"), two("two");
  ASSERT_TRUE(p.Publish("a/b", one).ok());
  ASSERT_TRUE(p.Publish("a/b", two).ok());
  EXPECT_EQ(read(*fs, dir + "/public/a/b/index.html"), "two");
  EXPECT_EQ(files(*fs, dir), std::vector<std::string>{dir + "/public/a/b/index.html"});
  ASSERT_TRUE(fs->RemoveAll(dir).ok());
}

}  // namespace
}  // namespace vorn::publish
