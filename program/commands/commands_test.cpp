// In-process tests of the configuration start-up, the theme checks, the cache directory and
// the rebuild lock. Start-up fills the process-wide registry, so each start-up case runs in a
// child process of its own.
#include "commands/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <thread>

#include "commands/fixture_util.h"
#include "confreg/confreg.h"
#include "notelog/notelog.h"

using namespace vorn;
using namespace vorn::commands;
using namespace vorn::commands::testutil;
using namespace std::chrono_literals;

namespace {

// Reports a failed expectation of a child process on standard error.
bool expect(bool ok, const std::string& what) {
  // Returns its argument so that callers can fold several checks into one flag with &=. The
  // child's exit status carries the verdict to the parent; the text on standard error only names
  // the check.
  if (!ok) std::cerr << "failed: " << what << "\n";
  return ok;
}

// Runs start-up in this (child) process with the root's flags parsed from `args`.
void startUp(const std::string& siteDir, const std::vector<std::string>& args) {
  // The flags must be registered before ParseFlags can recognise them, and InitializeConfig must
  // come last because it copies the flags the user gave into the registry.
  Init();
  std::vector<std::string> all = {"--source", siteDir};
  all.insert(all.end(), args.begin(), args.end());
  // Status 3 differs from the 0 and 1 the death tests expect, so a parse failure cannot pass for a
  // successful start-up or for the missing-theme exit.
  if (!VornCmd.ParseFlags(all).ok()) std::_Exit(3);
  InitializeConfig();
}

}  // namespace

// Calls LoadDefaultSettings directly, without reading a configuration file, so the values checked
// are the registered defaults themselves.
TEST(LoadDefaultSettings, RegistersTheDefaults) {
  LoadDefaultSettings();
  const std::vector<std::pair<const char*, const char*>> texts = {
      {"MetaDataFormat", "toml"},
      {"ContentDir", "content"},
      {"LayoutDir", "layouts"},
      {"StaticDir", "static"},
      {"ArchetypeDir", "archetypes"},
      {"PublishDir", "public"},
      {"DataDir", "data"},
      {"DefaultLayout", "post"},
      {"DefaultExtension", "html"},
      {"PygmentsStyle", "monokai"},
      {"PygmentsOptions", ""},
      {"PaginatePath", "page"},
      {"RSSUri", "index.xml"},
      {"SectionPagesMenu", ""},
      {"NewContentEditor", ""},
      {"FootnoteAnchorPrefix", ""},
      {"FootnoteReturnLinkContents", ""},
  };
  for (const auto& [key, want] : texts) EXPECT_EQ(confreg::GetString(key), want) << key;
  for (const char* key :
       {"Watch", "DisableRSS", "DisableSitemap", "BuildDrafts", "BuildFuture", "UglyURLs",
        "Verbose", "IgnoreCache", "CanonifyURLs", "RelativeURLs", "RemovePathAccents",
        "PygmentsUseClasses", "PygmentsCodeFences", "DisableLiveReload", "PreserveTaxonomyNames",
        "DisablePathToLower", "HasCJKLanguage"})
    EXPECT_FALSE(confreg::GetBool(key)) << key;
  // The one boolean checked here that defaults to true, which is why it stands apart from the loop
  // above.
  EXPECT_TRUE(confreg::GetBool("PluralizeListTitles"));
  EXPECT_EQ(confreg::GetInt("paginate"), 10);
  // The whole map is compared, so an additional default taxonomy would fail here as well as a
  // missing one.
  EXPECT_EQ(confreg::GetStringMapString("taxonomies"),
            (std::map<std::string, std::string>{{"category", "categories"}, {"tag", "tags"}}));
  EXPECT_TRUE(confreg::IsSet("Permalinks"));
  EXPECT_EQ(confreg::GetStringMap("Sitemap").lookup("priority").unbox().floatValue(), -1);
  // The Markdown options are a record, not a table, so a site without its own table gets the
  // built-in options.
  value::Value bf = confreg::Get("Blackfriday");
  EXPECT_TRUE(bf.present());
  EXPECT_NE(bf.unbox().kind(), value::Kind::Map);
}

// Only a TOML float counts as a minimum version. The string 0.99 and the integer 2 would both be
// newer than the program, yet neither is reported as a mismatch.
TEST(ThemeVersion, MinimumVersionOfTheDescriptor) {
  struct Case {
    const char* name;
    const char* descriptor;  // nullptr: no theme.toml
    bool mismatch;
    const char* version;
  };
  // The first two rows bracket the program's version: 0.15 is satisfied and 0.16 is not. The row
  // with 1.0 shows that the reported version drops a zero fraction, giving 1.
  const Case cases[] = {
      {"same version", "min_version = 0.15\n", false, ""},
      {"newer version", "min_version = 0.16\n", true, "0.16"},
      {"whole number written as float", "min_version = 1.0\n", true, "1"},
      {"older version", "min_version = 0.12\n", false, ""},
      {"string is ignored", "min_version = \"0.99\"\n", false, ""},
      {"integer is ignored", "min_version = 2\n", false, ""},
      {"no key", "name = \"t\"\n", false, ""},
      {"not TOML", "min_version = = 3\n", false, ""},
      {"no descriptor", nullptr, false, ""},
  };
  testkit::TempDir dir;
  confreg::Set("WorkingDir", value::Value::string(dir.path()));
  confreg::Set("theme", value::Value::string("t"));
  for (const Case& c : cases) {
    // Each case starts from an empty theme folder. Without the removal, the row with no descriptor
    // would read the theme.toml left by the row before it.
    std::filesystem::remove_all(dir.file("themes"));
    std::filesystem::create_directories(dir.file("themes/t"));
    if (c.descriptor) testkit::writeText(dir.file("themes/t/theme.toml"), c.descriptor);
    auto [mismatch, version] = isThemeVsVornVersionMismatch();
    EXPECT_EQ(mismatch, c.mismatch) << c.name;
    EXPECT_EQ(version, c.version) << c.name;
  }
  confreg::Set("theme", value::Value::string(""));
  EXPECT_EQ(isThemeVsVornVersionMismatch(), std::make_pair(false, std::string()));
}

TEST(BuildSite, ElapsedMillisecondsAreTruncated) {
  // 1.9996 s is 1999.6 ms and must give 1999, where rounding would give 2000. Likewise 0.0009 s is
  // 0.9 ms and gives 0.
  EXPECT_EQ(wholeMilliseconds(1.9996), 1999);
  EXPECT_EQ(wholeMilliseconds(0.0009), 0);
  EXPECT_EQ(wholeMilliseconds(12.0), 12000);
}

TEST(CacheDir, GivenDirectoryGetsASlashAndIsCreatedPrivate) {
  testkit::TempDir dir;
  // The parent folder does not exist yet either, so this also covers creating the missing levels
  // of the path.
  const std::string got = chooseCacheDir(dir.file("cache/sub"));
  EXPECT_EQ(got, dir.file("cache/sub/"));
  struct stat sb;
  ASSERT_EQ(::stat((dir.file("cache/sub")).c_str(), &sb), 0);
  // The mode is compared exactly: the owner has full access, and group and others have none.
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  // An existing private directory is kept as given.
  EXPECT_EQ(chooseCacheDir(dir.file("cache/sub/")), dir.file("cache/sub/"));
}

TEST(CacheDir, DirectoriesOthersControlAreRefused) {
  testkit::TempDir dir;
  std::filesystem::create_directories(dir.file("real"));
  ::chmod((dir.file("real")).c_str(), 0700);
  // The link leads to a private directory of this user, so a refusal can only be due to the link
  // itself.
  std::filesystem::create_symlink(dir.file("real"), dir.file("link"));
  std::filesystem::create_directories(dir.file("open"));
  ::chmod((dir.file("open")).c_str(), 0777);
  EXPECT_EQ(chooseCacheDir(dir.file("link")), "") << "a symbolic link";
  EXPECT_EQ(chooseCacheDir(dir.file("open")), "") << "writable by others";
  // Only a privileged process can give a directory to another user, so this case is skipped for
  // ordinary users. The mode is 0700, which leaves ownership as the sole ground for refusal.
  if (::geteuid() == 0) {
    std::filesystem::create_directories(dir.file("foreign"));
    ::chmod((dir.file("foreign")).c_str(), 0700);
    ASSERT_EQ(::chown((dir.file("foreign")).c_str(), 54321, 54321), 0);
    EXPECT_EQ(chooseCacheDir(dir.file("foreign")), "") << "owned by another user";
  }
}

TEST(CacheDir, DefaultIsPrivateAndEndsWithSlash) {
  const std::string got = chooseCacheDir("");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), '/');
  struct stat sb;
  // The final slash is cut off before lstat, since a path ending in a slash would be resolved
  // through a symbolic link and the link would go unnoticed.
  ASSERT_EQ(::lstat(got.substr(0, got.size() - 1).c_str(), &sb), 0);
  EXPECT_TRUE(S_ISDIR(sb.st_mode));
  EXPECT_EQ(sb.st_uid, ::geteuid());
  // The mask 077 covers the group and other bits, so none of them may be set; the owner's bits are
  // left open.
  EXPECT_EQ(sb.st_mode & 077, 0u);
}

TEST(InitializeConfigDeathTest, StartUpCases) {
  // The threadsafe style starts the test binary afresh for each child instead of only forking. The
  // child's registry therefore holds nothing that earlier tests set, and the set-up lines before
  // the death test run again in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testkit::TempDir dir;
  // The indexes table has one entry while the default taxonomies have two, so a size of 1 below
  // shows that the alias replaced the defaults rather than being merged with them.
  writeTree(dir.path(), {{"config.toml", "title = \"x\"\n[indexes]\n  tag = \"tags\"\n"}});

  // The pattern accepts only empty standard error, so start-up with a base URL must report nothing
  // there. The slash is checked in both the registry and the flag variable, because start-up has
  // to update both.
  EXPECT_EXIT(
      {
        startUp(dir.path(), {"--baseURL", "http://example.org/blog"});
        bool ok =
            expect(confreg::GetString("BaseURL") == "http://example.org/blog/", "slash added");
        ok &= expect(BaseURL == "http://example.org/blog/", "flag variable keeps the slash");
        ok &= expect(confreg::GetStringMapString("taxonomies").size() == 1, "indexes alias");
        ok &= expect(confreg::GetString("WorkingDir") == dir.path(), "working dir");
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^$");

  // A base URL that already ends in a slash must not gain a second one. The verbose flag lowers
  // the terminal threshold to info but leaves the log threshold at warn. Any text on standard
  // error is accepted here.
  EXPECT_EXIT(
      {
        startUp(dir.path(), {"--baseURL", "http://example.org/", "--buildDrafts", "-v",
                             "--cacheDir", dir.file("mycache")});
        bool ok = expect(confreg::GetString("BaseURL") == "http://example.org/", "slash kept");
        ok &= expect(confreg::GetBool("BuildDrafts"), "drafts given");
        ok &= expect(notelog::StdoutThreshold() == notelog::LevelInfo, "verbose terminal");
        ok &= expect(notelog::LogThreshold() == notelog::LevelWarn, "log threshold unchanged");
        ok &= expect(confreg::GetString("CacheDir") == dir.file("mycache/"), "cache dir");
        ok &= expect(std::filesystem::is_directory(dir.file("mycache")), "cache dir created");
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");

  // Without flags nothing of theirs is copied in, and a missing base URL is logged.
  EXPECT_EXIT(
      {
        notelog::SetOutHandle(std::make_shared<notelog::MemoryHandle>());
        startUp(dir.path(), {});
        bool ok = expect(!confreg::IsSet("BuildDrafts") || !confreg::GetBool("BuildDrafts"),
                         "drafts default");
        ok &= expect(notelog::StdoutThreshold() == notelog::LevelError, "terminal threshold");
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(InitializeConfigDeathTest, RelativeUrlsNeedNoBaseUrl) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testkit::TempDir dir;
  writeTree(dir.path(), {{"config.toml", "relativeURLs = true\n"}});
  // The memory handle is installed before start-up so that it catches what start-up logs. Its text
  // is then copied to standard error, where the pattern demands nothing: with relative URLs on, a
  // missing base URL is not worth a message.
  EXPECT_EXIT(
      {
        auto out = std::make_shared<notelog::MemoryHandle>();
        notelog::SetOutHandle(out);
        startUp(dir.path(), {});
        std::cerr << out->text();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^$");
}

TEST(InitializeConfigDeathTest, MissingThemeEndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testkit::TempDir dir;
  // The base URL is given, so the theme folder that does not exist is what should end start-up. If
  // InitializeConfig returned instead, the child would exit with 0 and the test would fail.
  writeTree(dir.path(), {{"config.toml", "baseurl = \"http://x/\"\ntheme = \"gone\"\n"}});
  EXPECT_EXIT(
      {
        startUp(dir.path(), {});
        std::_Exit(0);
      },
      testing::ExitedWithCode(1), "");
}

// Runs last in this process: it ends the configuration callback for good.
TEST(RebuildLock, ConfigurationChangeWaitsForTheRunningBuildAndStopsAtShutdown) {
  testkit::TempDir dir;
  confreg::Set("WorkingDir", value::Value::string(dir.path()));
  auto quiet = std::make_shared<notelog::MemoryHandle>();
  notelog::SetOutHandle(quiet);

  std::atomic<bool> returned{false};
  // Holding the lock here plays the part of a build under way. The thread below stands in for the
  // registry's watch thread: configChanged gets past its first stop check and then blocks on this
  // lock.
  std::unique_lock<std::mutex> held(rebuildLock());
  std::thread callback([&] {
    configChanged(inotify::Event{dir.file("config.toml"), inotify::Op::Write});
    returned = true;
  });
  // The wait gives the callback time to reach the lock. A thread that is slow to start cannot make
  // the check below fail, since the flag would still be false.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load()) << "rebuilt while another build held the lock";
  held.unlock();
  // Polls for up to 200 times 10 ms, about two seconds, for the rebuild to finish once the lock is
  // free. Whether that build succeeds does not matter, as configChanged reports a failure and
  // returns.
  for (int i = 0; i < 200 && !returned.load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(returned.load());
  callback.join();

  // After shutdown a change builds nothing: the lock is free and stays free.
  shutdown();
  // Drops what the first callback logged, so that the text checked below can come only from the
  // call made after shutdown. That call returns at its first stop check, before it takes the lock.
  quiet->clear();
  configChanged(inotify::Event{dir.file("config.toml"), inotify::Op::Write});
  EXPECT_EQ(quiet->text(), "");
  // This thread released the lock earlier, as try_lock requires of a plain mutex. Success shows
  // that neither shutdown nor the ignored change still holds it.
  EXPECT_TRUE(rebuildLock().try_lock());
  rebuildLock().unlock();
  notelog::SetOutHandle(nullptr);
}
