#include "publish/dirs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

TEST(DirectoryMaker, TakesBatchesFromSeveralThreadsAtOnce) {
  testkit::TempDir tmp;
  auto osfs = std::make_shared<vfs::OsFs>();
  DirectoryMaker maker(osfs);
  constexpr int kThreads = 4, kBatches = 20, kPerBatch = 8;
  std::vector<std::thread> feeders;
  for (int t = 0; t < kThreads; ++t) {
    feeders.emplace_back([&, t] {
      for (int b = 0; b < kBatches; ++b) {
        std::vector<std::string> batch;
        for (int i = 0; i < kPerBatch; ++i) {
          // Siblings under one parent from every thread, and repeats of another thread's.
          batch.push_back(
              tmp.file("public/posts/" + std::to_string((t * kBatches + b) * kPerBatch + i)));
          batch.push_back(tmp.file("public/shared/" + std::to_string(i)));
        }
        maker.add(std::move(batch));
      }
      maker.add(std::vector<std::string>{});  // nothing to hand over
    });
  }
  for (auto& f : feeders) f.join();
  maker.finish(true);
  size_t made = 0;
  for (const auto& e : fs::directory_iterator(tmp.file("public/posts"))) made += e.is_directory();
  EXPECT_EQ(made, static_cast<size_t>(kThreads * kBatches * kPerBatch));
  for (int i = 0; i < kPerBatch; ++i)
    EXPECT_TRUE(isDir(tmp.file("public/shared/" + std::to_string(i))));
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
