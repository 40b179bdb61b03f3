/*
 * Runs both functions on real files, links and directories. Refusals are also checked by their
 * effects: a link's target keeps its size, and no file appears in another user's directory.
 */
#include "commands/fixedpath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/fixture_util.h"

namespace vorn::commands {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

TEST(FixedPath, OpensOwnFilesEmptiedAndRefusesLinks) {
  TempDir dir;
  const std::string file = dir / "profile";
  std::ofstream(file) << "old contents";
  auto fd = openOwnedFile(file);
  ASSERT_TRUE(fd.ok()) << fd.error().message();
  ::close(*fd);
  EXPECT_EQ(fs::file_size(file), 0u);

  // A link planted at the fixed path is not followed: its target stays.
  std::ofstream(dir / "victim") << "keep";
  fs::create_symlink(dir / "victim", dir / "planted");
  EXPECT_FALSE(openOwnedFile(dir / "planted").ok());
  EXPECT_EQ(fs::file_size(dir / "victim"), 4u);
}

TEST(FixedPath, DirectoriesMustBeRealAndOwn) {
  TempDir dir;
  EXPECT_TRUE(ensureOwnedDir(dir / "docs/").ok());
  EXPECT_TRUE(fs::is_directory(dir / "docs"));
  EXPECT_TRUE(ensureOwnedDir(dir / "docs/").ok());  // again: already there

  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "link");
  // The slash matters: "link/" resolves to a real directory of this user, yet must be refused.
  EXPECT_FALSE(ensureOwnedDir(dir / "link/").ok());

  // Without root the test ends here as skipped, after the checks above have run.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  fs::create_directory(dir / "theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(ensureOwnedDir(dir / "theirs/").ok());
  // Mode 0777 has no sticky bit, so the directory check refuses before open() could create the
  // file.
  fs::permissions(dir / "theirs", fs::perms::all);
  auto fd = openOwnedFile(dir / "theirs/file");
  EXPECT_FALSE(fd.ok());
  EXPECT_FALSE(fs::exists(dir / "theirs/file"));
}

}  // namespace
}  // namespace vorn::commands
