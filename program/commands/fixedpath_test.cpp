#include "commands/fixedpath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/fixture_util.h"

namespace vorn::commands {
namespace {

namespace fs = std::filesystem;

TEST(FixedPath, OpensOwnFilesEmptiedAndRefusesLinks) {
  testkit::TempDir dir;
  const std::string file = dir.file("profile");
  std::ofstream(file) << "old contents";
  auto fd = openOwnedFile(file);
  ASSERT_TRUE(fd.ok()) << fd.error().message();
  ::close(*fd);
  EXPECT_EQ(fs::file_size(file), 0u);

  // A link planted at the fixed path is not followed: its target stays.
  std::ofstream(dir.file("victim")) << "keep";
  fs::create_symlink(dir.file("victim"), dir.file("planted"));
  EXPECT_FALSE(openOwnedFile(dir.file("planted")).ok());
  EXPECT_EQ(fs::file_size(dir.file("victim")), 4u);
}

TEST(FixedPath, DirectoriesMustBeRealAndOwn) {
  testkit::TempDir dir;
  EXPECT_TRUE(ensureOwnedDir(dir.file("docs/")).ok());
  EXPECT_TRUE(fs::is_directory(dir.file("docs")));
  EXPECT_TRUE(ensureOwnedDir(dir.file("docs/")).ok());  // again: already there

  fs::create_directory(dir.file("elsewhere"));
  fs::create_directory_symlink(dir.file("elsewhere"), dir.file("link"));
  EXPECT_FALSE(ensureOwnedDir(dir.file("link/")).ok());

  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  fs::create_directory(dir.file("theirs"));
  ASSERT_EQ(::chown((dir.file("theirs")).c_str(), 65534, 65534), 0);
  EXPECT_FALSE(ensureOwnedDir(dir.file("theirs/")).ok());
  fs::permissions(dir.file("theirs"), fs::perms::all);
  auto fd = openOwnedFile(dir.file("theirs/file"));
  EXPECT_FALSE(fd.ok());
  EXPECT_FALSE(fs::exists(dir.file("theirs/file")));
}

}  // namespace
}  // namespace vorn::commands
