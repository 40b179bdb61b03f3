/*
 * Exercises the process-wide handles: their starting state, replacement and reset, and replacement
 * while other threads read. Handles outlive a test, so each test that replaces one ends with
 * operating-system file systems back in place.
 */
#include "vornfs/vornfs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vfs/memmapfs.h"

namespace vorn::vornfs {
namespace {

TEST(Handles, StartAsSeparateOsFileSystems) {
  auto src = SourceFs(), dst = DestinationFS(), os = OsFs();
  for (const auto& fs : {src, dst, os}) {
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->Name(), "OsFs");
  }
  EXPECT_NE(src, dst);
  EXPECT_NE(dst, os);
  EXPECT_EQ(SourceFs(), src);  // the same handle every time
}

TEST(Handles, DestinationCanMoveToMemoryAndBack) {
  auto mem = std::make_shared<vfs::MemMapFs>();
  SetDestinationFS(mem);
  ASSERT_TRUE(vfs::WriteFile(*DestinationFS(), "/public/index.html", "<p>").ok());
  EXPECT_EQ(*vfs::ReadFile(*mem, "/public/index.html"), "<p>");
  EXPECT_EQ(SourceFs()->Name(), "OsFs");  // the other handles stay
  // Null stands for a fresh operating-system file system, so readers do not see an empty handle.
  SetDestinationFS(nullptr);
  EXPECT_EQ(DestinationFS()->Name(), "OsFs");
}

TEST(Handles, ReadersAndAWriterAtOnce) {
  std::atomic<bool> stop{false};
  std::atomic<int> nulls{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        // This shared copy keeps the file system alive through Name() even when the writer
        // replaces the handle in between.
        auto fs = DestinationFS();
        if (!fs || fs->Name().empty()) ++nulls;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    SetDestinationFS(std::make_shared<vfs::MemMapFs>());
    SetOsFs(nullptr);
  }
  stop = true;
  // Joining first makes the count final before it is checked.
  for (auto& t : readers) t.join();
  EXPECT_EQ(nulls.load(), 0);
  EXPECT_EQ(DestinationFS()->Name(), "MemMapFS");
  SetDestinationFS(nullptr);
}

}  // namespace
}  // namespace vorn::vornfs
