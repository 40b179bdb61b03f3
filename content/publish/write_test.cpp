#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "publish/publish.h"
#include "testkit/testkit.h"
#include "vfs/memmapfs.h"
#include "vfs/osfs.h"

namespace vorn::publish {
namespace {

// Gives some bytes, then fails, as a disk or a pipe may.
class FailingReader final : public helpers::Reader {
 public:
  base::Result<size_t> Read(std::span<char> buf) override {
    if (done_) return base::Error("read failed");
    done_ = true;
    buf[0] = 'x';
    return size_t{1};
  }

 private:
  bool done_ = false;
};

std::string contents(vfs::Fs& fs, const std::string& path) {
  auto f = fs.Open(path);
  if (!f.ok()) return "<missing>";
  std::string out(64, '\0');
  auto n = (*f)->Read(out);
  out.resize(n.ok() ? *n : 0);
  return out;
}

TEST(ReplaceFile, AFailedWriteLeavesTheFileAndNoTemporary) {
  vfs::MemMapFs fs;
  ASSERT_TRUE(fs.MkdirAll("/d", 0777).ok());
  helpers::StringReader old("old");
  ASSERT_TRUE(writeFileAtomically(fs, "/d/f", old).ok());
  ASSERT_TRUE(fs.Chmod("/d/f", 0600).ok());

  FailingReader bad;
  EXPECT_FALSE(replaceFileKeepingMode(fs, "/d/f", bad).ok());
  EXPECT_EQ(contents(fs, "/d/f"), "old");
  auto names = (*fs.Open("/d"))->Readdirnames(-1);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, std::vector<std::string>{"f"});

  helpers::StringReader now("new");
  ASSERT_TRUE(replaceFileKeepingMode(fs, "/d/f", now).ok());
  EXPECT_EQ(contents(fs, "/d/f"), "new");
  EXPECT_EQ(fs.Stat("/d/f")->Perm(), 0600u);
}

TEST(ReplaceFile, ALinkIsWrittenThroughAndStaysALink) {
  testkit::TempDir dir;
  const std::string real = dir.write("real.md", "old");
  const std::string link = dir.file("link.md");
  std::filesystem::create_symlink(real, link);
  vfs::OsFs fs;
  helpers::StringReader now("new");
  ASSERT_TRUE(replaceFileKeepingMode(fs, link, now).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testkit::readText(real), "new");
}

TEST(ReplaceFile, AFileWithOtherNamesIsRewrittenInPlace) {
  testkit::TempDir dir;
  const std::string file = dir.write("a.md", "old and longer");
  const std::string other = dir.file("b.md");
  std::filesystem::create_hard_link(file, other);
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  vfs::OsFs fs;
  helpers::StringReader now("new");
  ASSERT_TRUE(replaceFileKeepingMode(fs, file, now).ok());
  EXPECT_EQ(testkit::readText(file), "new");
  EXPECT_EQ(testkit::readText(other), "new");
  EXPECT_EQ(fs.Stat(file)->Perm(), 0600u);
  EXPECT_EQ(std::filesystem::hard_link_count(file), 2u);

  FailingReader bad;
  EXPECT_FALSE(replaceFileKeepingMode(fs, file, bad).ok());
  EXPECT_EQ(testkit::readText(other), "new");
}

}  // namespace
}  // namespace vorn::publish
