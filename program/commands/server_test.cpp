/*
 * Exercises the server's parts inside the test process, without a listener. The URL cases feed the
 * configuration registry and the command's global flags to fixURL. The file cases call the opener
 * from filesOnlyFs on a memory tree and on a disk tree with links. The tracker case runs several
 * builds against one memory file system, where each Begin, the writes and Finish form one build
 * and later results depend on the earlier ones.
 */
#include "commands/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/commands.h"
#include "commands/fixture_util.h"
#include "commands/outputs.h"
#include "confreg/confreg.h"
#include "vfs/memmapfs.h"
#include "vfs/osfs.h"

namespace vorn::commands {
namespace {

TEST(FixURL, SchemeSlashHostAndPort) {
  struct Case {
    std::string configured;  // BaseURL in the registry
    std::string flag;        // --baseURL
    bool appendPort;
    std::string want;  // "" : an error
    const char* rule;
  };
  const Case cases[] = {
      {"", "", true, "http://localhost:1313/", "nothing configured"},
      {"https://example.org/blog", "", true, "http://localhost:1313/blog/",
       "configured URL: local host, port, http, slash"},
      {"example.org/docs/", "", true, "http://localhost:1313/docs/", "scheme added"},
      {"", "http://example.com:8080/", true, "http://example.com:1313/",
       "flag: port replaced, host kept"},
      {"", "https://example.com/x", true, "https://example.com:1313/x/", "flag: scheme kept"},
      {"", "example.com", true, "http://example.com:1313/", "flag without scheme"},
      {"https://example.org:99/blog/", "", false, "https://localhost/blog/",
       "no appendPort: localhost without a port, scheme kept"},
      {"", "http://example.com:8080/", false, "http://example.com:8080/",
       "no appendPort: flag unchanged"},
      {"", "http://example.com:/", true, "http://example.com:1313/", "empty port"},
      {"", "http://[::1]:8080/", true, "http://[::1]:1313/", "bracketed host"},
      {"", "http://a:b:c/", true, "", "bad host: parse error"},
  };
  // Each case sets all the inputs fixURL takes from outside its argument, so no case depends on
  // the one before.
  for (const auto& c : cases) {
    confreg::Set("BaseURL", confreg::Value::string(c.configured));
    serverAppend = c.appendPort;
    serverPort = 1313;
    auto got = fixURL(c.flag);
    if (c.want.empty()) {
      EXPECT_FALSE(got.ok()) << c.rule;
    } else {
      ASSERT_TRUE(got.ok()) << c.rule << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.rule;
    }
  }
  // The flag is shared by the whole process; the last case may leave it off, so it is put back for
  // other tests.
  serverAppend = true;
}

// The bytes a file entry serves, read the way the server reads them.
std::string contentOf(const base::Result<httpserver::FileEntry>& e) {
  // An error becomes text in angle brackets, so a failed comparison shows its cause.
  if (!e.ok()) return "<" + e.error().message() + ">";
  // Without a reader the entry carries its bytes itself.
  if (!e->readAt) return e->content;
  std::string out(static_cast<size_t>(e->size), '\0');
  size_t got = 0;
  while (got < out.size()) {
    // Reads at most three bytes at a time to exercise the offsets: "body{}" takes two reads, at 0
    // and at 3.
    auto n = e->readAt(std::span<char>(out.data() + got, std::min<size_t>(3, out.size() - got)),
                       static_cast<int64_t>(got));
    // A failure or an early end stops the loop, and only the bytes really read are returned.
    if (!n.ok() || *n == 0) break;
    got += *n;
  }
  return out.substr(0, got);
}

TEST(FilesOnlyFs, FilesAndDirectoriesNeverListingsAndNoWayOut) {
  auto mem = std::make_shared<vfs::MemMapFs>();
  ASSERT_TRUE(mem->MkdirAll("/css", 0755).ok());
  ASSERT_TRUE(vfs::WriteFile(*mem, "/css/a.css", "body{}").ok());
  ASSERT_TRUE(vfs::WriteFile(*mem, "/index.html", "home").ok());
  auto open = filesOnlyFs(mem, "/", false);
  auto css = open("/css/a.css");
  ASSERT_TRUE(css.ok());
  EXPECT_FALSE(css->isDir);
  EXPECT_EQ(contentOf(css), "body{}");
  auto dir = open("/css/");
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(dir->isDir);
  EXPECT_TRUE(dir->content.empty());
  auto missing = open("/nope.html");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(base::kNotExist));

  // On disk, a link that leads out of the published tree is not followed.
  testkit::TempDir t;
  testkit::writeText(t.file("public/index.html"), "home");
  testkit::writeText(t.file("secret.txt"), "secret");
  std::filesystem::create_symlink(t.file("secret.txt"), t.file("public/leak.txt"));
  // This link leads to the folder above the published one, so /up/secret.txt passes through a
  // directory link, while /leak.txt is itself the link.
  std::filesystem::create_directory_symlink(t.path(), t.file("public/up"));
  testkit::writeText(t.file("public/real.txt"), "real");
  // Its target lies inside the published tree, so confinement must still let it through.
  std::filesystem::create_symlink(t.file("public/real.txt"), t.file("public/inside.txt"));
  auto disk = filesOnlyFs(std::make_shared<vfs::OsFs>(), t.file("public"), true);
  EXPECT_TRUE(disk("/index.html").ok());
  EXPECT_EQ(contentOf(disk("/inside.txt")), "real");
  // Names no file system holds are missing, on disk as in memory.
  const std::string longName = "/" + std::string(300, 'a');
  // One name is over the usual limit of 255 bytes, and this path is over the usual 4096. Both must
  // count as missing, not as another kind of error.
  const std::string longPath = std::string(5000, '/') + "x";
  for (auto* fs : {&disk, &open}) {
    for (const std::string& p :
         {std::string("/leak.txt"), std::string("/up/secret.txt"), std::string("/up/"), longName,
          longName + "/index.html", "/x" + longPath}) {
      // The memory tree has no links, so the two /up paths are tried on disk only.
      if (fs == &open && p.find("up") != std::string::npos) continue;
      auto r = (*fs)(p);
      EXPECT_FALSE(r.ok()) << p.substr(0, 40);
      if (!r.ok()) {
        EXPECT_TRUE(r.error().is(base::kNotExist)) << p.substr(0, 40) << r.error().message();
      }
    }
  }
}

// The in-memory site across builds: what a build stops writing goes, along
// with folders it leaves empty; static files and what a failed build wrote stay.
TEST(OutputTracker, RemovesWhatTheLastBuildNoLongerWrote) {
  auto mem = std::make_shared<vfs::MemMapFs>();
  // Writes through the tracker reach the same memory tree and are noted as the build's. Writes
  // made to mem directly are not.
  OutputTracker t(mem);
  auto build = [&](std::vector<std::string> files) {
    for (const auto& f : files) ASSERT_TRUE(vfs::WriteFile(t, f, "x").ok()) << f;
  };
  // Finish asks this about paths, so that static files are not taken for leftovers of a build.
  auto isStatic = [](const std::string& p) { return p == "/css/a.css"; };
  auto exists = [&](const std::string& p) { return mem->Stat(p).ok(); };

  t.Begin();
  build({"/index.html", "/post/a/index.html", "/post/b/index.html"});
  // The first build has no earlier one to compare with, so nothing is removed.
  EXPECT_TRUE(t.Finish(true, isStatic).empty());
  // Copied in between builds, not by one.
  ASSERT_TRUE(vfs::WriteFile(*mem, "/css/a.css", "a{}").ok());

  t.Begin();
  build({"/index.html", "/post/a/index.html"});
  // Only b was written last time and not this time. Its folder is then empty and goes as well,
  // while /post stays because a is still in it.
  EXPECT_EQ(t.Finish(true, isStatic), std::vector<std::string>{"/post/b/index.html"});
  EXPECT_FALSE(exists("/post/b/index.html"));
  EXPECT_FALSE(exists("/post/b"));
  EXPECT_TRUE(exists("/post/a/index.html"));
  EXPECT_TRUE(exists("/css/a.css"));

  // A failed build takes nothing away; what it wrote is tracked from then on.
  t.Begin();
  build({"/index.html", "/post/c/index.html"});
  // The build did not write a, but after a failure that does not mean the page is gone, so it is
  // kept.
  EXPECT_TRUE(t.Finish(false, isStatic).empty());
  EXPECT_TRUE(exists("/post/a/index.html"));
  t.Begin();
  build({"/index.html"});
  auto removed = t.Finish(true, isStatic);
  // Both a, kept through the failed build, and c, written by it, are missing from this successful
  // build. With them gone /post is empty and is removed too.
  EXPECT_EQ(removed, (std::vector<std::string>{"/post/a/index.html", "/post/c/index.html"}));
  EXPECT_FALSE(exists("/post"));
  EXPECT_TRUE(exists("/index.html"));
  EXPECT_TRUE(exists("/css/a.css"));
}

}  // namespace
}  // namespace vorn::commands
