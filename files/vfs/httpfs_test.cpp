#include "vfs/httpfs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "vfs/memmapfs.h"

namespace vorn::vfs {
namespace {

// Records every name the web view asks for.
class RecordingFs final : public Fs {
 public:
  base::Status Chmod(std::string_view n, Mode m) override { return mem.Chmod(n, m); }
  base::Status Chtimes(std::string_view n, TimePoint a, TimePoint m) override {
    return mem.Chtimes(n, a, m);
  }
  base::Result<FilePtr> Create(std::string_view n) override {
    note(n);
    return mem.Create(n);
  }
  base::Status Mkdir(std::string_view n, Mode p) override { return mem.Mkdir(n, p); }
  base::Status MkdirAll(std::string_view n, Mode p) override { return mem.MkdirAll(n, p); }
  std::string Name() const override { return "recording"; }
  base::Result<FilePtr> Open(std::string_view n) override {
    note(n);
    return mem.Open(n);
  }
  base::Result<FilePtr> OpenFile(std::string_view n, int32_t f, Mode p) override {
    note(n);
    return mem.OpenFile(n, f, p);
  }
  base::Status Remove(std::string_view n) override { return mem.Remove(n); }
  base::Status RemoveAll(std::string_view n) override { return mem.RemoveAll(n); }
  base::Status Rename(std::string_view a, std::string_view b) override { return mem.Rename(a, b); }
  base::Result<FileInfo> Stat(std::string_view n) override {
    note(n);
    return mem.Stat(n);
  }

  void note(std::string_view n) {
    std::lock_guard lock(mu);
    last = std::string(n);
    ++calls;
  }

  MemMapFs mem;
  std::mutex mu;
  std::string last;
  int calls = 0;
};

class HttpView : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFile(fs->mem, "/site/index.html", "home").ok());
    ASSERT_TRUE(WriteFile(fs->mem, "/site/x", "inside x").ok());
    ASSERT_TRUE(WriteFile(fs->mem, "/site/etc/x", "inside etc").ok());
    ASSERT_TRUE(WriteFile(fs->mem, "/etc/x", "SECRET").ok());
    ASSERT_TRUE(WriteFile(fs->mem, "/x", "SECRET").ok());
    ASSERT_TRUE(WriteFile(fs->mem, "index.html", "relative home").ok());
  }

  std::string body(base::Result<FilePtr> f) {
    if (!f.ok()) return "<" + f.error().message() + ">";
    auto data = ReadAll(**f);
    return data.ok() ? *data : "<" + data.error().message() + ">";
  }

  std::shared_ptr<RecordingFs> fs = std::make_shared<RecordingFs>();
  HttpFs http{fs};
  HttpDir site = http.Dir("/site");
};

TEST_F(HttpView, OpenConfinesDotDotToTheRoot) {
  struct Case {
    const char* request;
    const char* opened;
    const char* body;
  } cases[] = {
      {"/index.html", "/site/index.html", "home"},
      {"/a/../../etc/x", "/site/etc/x", "inside etc"},
      {"../x", "/site/x", "inside x"},
      {"/../../../../x", "/site/x", "inside x"},
      {"//etc//x", "/site/etc/x", "inside etc"},
      {"etc/./x/", "/site/etc/x", "inside etc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(body(site.Open(c.request)), c.body) << c.request;
    EXPECT_EQ(fs->last, c.opened) << c.request;
  }
  auto root = site.Open("/");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(fs->last, "/site");
  EXPECT_TRUE((*root)->Stat()->IsDir());
  auto missing = site.Open("/nope.html");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(base::kNotExist));
}

TEST_F(HttpView, EmptyBaseIsTheWorkingDirectory) {
  HttpDir here = http.Dir("");
  EXPECT_EQ(body(here.Open("/index.html")), "relative home");
  EXPECT_EQ(fs->last, "index.html");
}

TEST_F(HttpView, NulFailsBeforeTheFileSystemIsTouched) {
  int before = fs->calls;
  auto f = site.Open(std::string_view("/index.html\0/x", 14));
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(), "http: invalid character in file path");
  EXPECT_TRUE(f.error().is(kInvalidPath));
  EXPECT_EQ(fs->calls, before);
}

TEST_F(HttpView, RequestTargetsAreDecodedOnceAndEscapesRefused) {
  struct Case {
    const char* target;
    const char* resolved;  // nullptr: refused
  } cases[] = {
      {"/index.html", "/site/index.html"},
      {"/", "/site"},
      {"/a%20b.html", "/site/a b.html"},
      {"/etc/x?v=../../y", "/site/etc/x"},
      {"//etc/x", "/site/etc/x"},
      {"/./etc/./x", "/site/etc/x"},
      {"/%252e%252e/x", "/site/%2e%2e/x"},  // decoded once: a plain name
      {"/a/../x", nullptr},
      {"/..", nullptr},
      {"/%2e%2e/x", nullptr},
      {"/%2E%2e%2Fx", nullptr},
      {"/..%2fx", nullptr},
      {"/a%2f..%2f..%2fx", nullptr},
      {"/a\\..\\x", nullptr},
      {"/a%5c..%5cx", nullptr},
      {"/index.html%00.png", nullptr},
      {"/bad%zzescape", nullptr},
      {"/cut%2", nullptr},
      {"/cut%", nullptr},
      {"etc/x", nullptr},
      {"http://host/x", nullptr},
      {"", nullptr},
  };
  int before = fs->calls;
  for (const Case& c : cases) {
    auto got = site.ResolveRequest(c.target);
    if (c.resolved == nullptr) {
      ASSERT_FALSE(got.ok()) << c.target << " -> " << *got;
      EXPECT_TRUE(got.error().is(kInvalidPath)) << c.target;
      EXPECT_NE(got.error().message().find("http: "), std::string::npos);
    } else {
      ASSERT_TRUE(got.ok()) << c.target << ": " << got.error().message();
      EXPECT_EQ(*got, c.resolved) << c.target;
    }
  }
  EXPECT_EQ(fs->calls, before);
  EXPECT_EQ(body(site.OpenRequest("/etc/x")), "inside etc");
  EXPECT_FALSE(site.OpenRequest("/%2e%2e/x").ok());
}

TEST_F(HttpView, ForwardsToItsSourceAndNamesItself) {
  EXPECT_EQ(http.Name(), "h HttpFs");
  EXPECT_EQ(HttpFs(std::make_shared<MemMapFs>()).Name(), "h HttpFs");
  ASSERT_TRUE(http.MkdirAll("/site/new", 0755).ok());
  auto f = http.Create("/site/new/page.html");
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE((*f)->Write("fresh").ok());
  EXPECT_EQ(body(site.Open("/new/page.html")), "fresh");
  EXPECT_TRUE(http.Stat("/site/new")->IsDir());
  ASSERT_TRUE(http.Rename("/site/new/page.html", "/site/new/moved.html").ok());
  EXPECT_TRUE(http.Remove("/site/new/moved.html").ok());
  EXPECT_TRUE(http.RemoveAll("/site/new").ok());
  EXPECT_FALSE(http.Stat("/site/new").ok());
  EXPECT_EQ(site.basePath(), "/site");
}

TEST_F(HttpView, ServesFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto f = site.OpenRequest("/index.html");
        if (!f.ok() || *ReadAll(**f) != "home") ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vorn::vfs
