#include "commands/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/commands.h"
#include "commands/fixture_util.h"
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
  serverAppend = true;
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
  EXPECT_EQ(css->content, "body{}");
  auto dir = open("/css/");
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(dir->isDir);
  EXPECT_TRUE(dir->content.empty());
  auto missing = open("/nope.html");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(base::kNotExist));

  // On disk, a link that leads out of the published tree is not followed.
  testutil::TempDir t;
  testutil::writeFile(t / "public/index.html", "home");
  testutil::writeFile(t / "secret.txt", "secret");
  std::filesystem::create_symlink(t / "secret.txt", t / "public/leak.txt");
  std::filesystem::create_directory_symlink(t.path(), t / "public/up");
  testutil::writeFile(t / "public/real.txt", "real");
  std::filesystem::create_symlink(t / "public/real.txt", t / "public/inside.txt");
  auto disk = filesOnlyFs(std::make_shared<vfs::OsFs>(), t / "public", true);
  EXPECT_TRUE(disk("/index.html").ok());
  EXPECT_EQ(disk("/inside.txt").valueOr({}).content, "real");
  for (const char* p : {"/leak.txt", "/up/secret.txt", "/up/"}) {
    auto r = disk(p);
    EXPECT_FALSE(r.ok()) << p;
    if (!r.ok()) {
      EXPECT_TRUE(r.error().is(base::kNotExist)) << p;
    }
  }
}

}  // namespace
}  // namespace vorn::commands
