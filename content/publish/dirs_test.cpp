#include "publish/dirs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "testkit/testkit.h"
#include "vfs/osfs.h"

namespace vorn::publish {
namespace {

namespace fs = std::filesystem;

bool isDir(const std::string& p) { return fs::is_directory(p); }

TEST(DirectoryMaker, MakesNestedAndRepeatedDirectoriesAndKeepsThemWhenTheBuildSucceeds) {
  testkit::TempDir tmp;
  fs::create_directories(tmp.file("public/old"));
  auto osfs = std::make_shared<vfs::OsFs>();
  // Some listed up front, some handed over as they are known.
  DirectoryMaker maker(osfs, [&] {
    return std::vector<std::string>{tmp.file("public/posts/b"), tmp.file("public/posts/a")};
  });
  for (const char* d : {"public/posts/a", "public/deep/x/y/z", "public/old"}) {
    maker.add(tmp.file(d));
  }
  maker.finish(true);
  for (const char* d : {"public/posts/a", "public/posts/b", "public/deep/x/y/z", "public/old"}) {
    EXPECT_TRUE(isDir(tmp.file(d))) << d;
  }
}

TEST(DirectoryMaker, AFailedBuildLeavesOnlyWhatWasWrittenOrWasThereBefore) {
  testkit::TempDir tmp;
  fs::create_directories(tmp.file("public/old/empty"));
  auto osfs = std::make_shared<vfs::OsFs>();
  DirectoryMaker maker(osfs);
  for (const char* d : {"public/posts/written", "public/posts/lost", "public/old/empty",
                        "public/old/new", "public/tags/t/page/2"}) {
    maker.add(tmp.file(d));
  }
  // Let it finish its work, then write into one of its directories as a page would.
  while (!isDir(tmp.file("public/tags/t/page/2"))) std::this_thread::yield();
  testkit::writeText(tmp.file("public/posts/written/index.html"), "page");
  maker.finish(false);

  EXPECT_EQ(testkit::readText(tmp.file("public/posts/written/index.html")), "page");
  EXPECT_FALSE(fs::exists(tmp.file("public/posts/lost")));
  EXPECT_FALSE(fs::exists(tmp.file("public/tags")));  // made empty, removed from the bottom up
  EXPECT_FALSE(fs::exists(tmp.file("public/old/new")));
  EXPECT_TRUE(isDir(tmp.file("public/old/empty")));  // there before the build
  maker.finish(false);                               // a second call does nothing
  EXPECT_TRUE(isDir(tmp.file("public/posts/written")));
}

TEST(DirectoryMaker, AFileInTheWayIsLeftToTheWriterToReport) {
  testkit::TempDir tmp;
  testkit::writeText(tmp.file("public/posts"), "not a directory");
  auto osfs = std::make_shared<vfs::OsFs>();
  DirectoryMaker maker(osfs);
  maker.add(tmp.file("public/posts/a"));
  maker.add(tmp.file("public/other"));
  maker.finish(false);
  EXPECT_EQ(testkit::readText(tmp.file("public/posts")), "not a directory");
  EXPECT_FALSE(fs::exists(tmp.file("public/other")));
}

}  // namespace
}  // namespace vorn::publish
