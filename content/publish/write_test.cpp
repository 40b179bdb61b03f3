/*
 * Exercises writeFileAtomically and replaceFileKeepingMode on a memory file system and in real
 * temporary directories. Beyond the resulting text, the tests look at what a write leaves behind:
 * inode, links, mode bits and stray temporary files. The link and inode cases need OsFs, because
 * replaceFileKeepingMode resolves symbolic links and counts hard links only there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    // Set on the first call, so the error comes only after one byte was delivered; a writer that
    // passed bytes on as they came would already have put "x" somewhere.
    done_ = true;
    buf[0] = 'x';
    return size_t{1};
  }

 private:
  bool done_ = false;
};

// One Read into 64 bytes is enough for the short texts used here; a longer file would come back
// cut. The marker keeps a missing file apart from an empty one.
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
  // Differs from the 0666 the writer asks for when it creates a file, so the last check can tell a
  // kept mode from a fresh one.
  ASSERT_TRUE(fs.Chmod("/d/f", 0600).ok());

  FailingReader bad;
  // The reader is drained before a temporary file is opened, so its error returns while "/d/f" is
  // still untouched.
  EXPECT_FALSE(replaceFileKeepingMode(fs, "/d/f", bad).ok());
  EXPECT_EQ(contents(fs, "/d/f"), "old");
  // A leftover temporary would be listed here, as its name is ".f.tmp" plus process id and counter
  // in the same directory.
  auto names = (*fs.Open("/d"))->Readdirnames(-1);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, std::vector<std::string>{"f"});

  helpers::StringReader now("new");
  // The file's mode is passed along, which skips the direct create: the bytes go to a sibling, get
  // 0600 there and are then renamed into place.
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
  // Renaming onto the link's own path would have turned it into a plain file, so the target is
  // resolved first.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testkit::readText(real), "new");
}

TEST(ReplaceFile, AFileWithOtherNamesIsRewrittenInPlace) {
  testkit::TempDir dir;
  // Longer than "new" on purpose: overwriting without the final truncation would leave "new and
  // longer".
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
  // A renamed replacement would be a new inode with a single name, and b.md would still hold the
  // old text.
  EXPECT_EQ(std::filesystem::hard_link_count(file), 2u);

  FailingReader bad;
  // In place there is no old copy to fall back on, so the source must be read to its end before
  // the file is opened for writing.
  EXPECT_FALSE(replaceFileKeepingMode(fs, file, bad).ok());
  EXPECT_EQ(testkit::readText(other), "new");
}

// The file's inode number, 0 when it cannot be looked at (links not followed).
ino_t inode(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Rewriting a file with the bytes it holds leaves it alone (same inode, same
// modification time); other bytes, or a link in its place, replace it whole.
TEST(WriteFile, SkipsAFileThatHoldsTheSameBytes) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file there; "->" prefix: a link to a file with the rest
    const char* bytes;
    bool kept;  // the old inode stays
  };
  const Case cases[] = {
      {"new file", nullptr, "<p>a</p>", false},
      {"same bytes", "<p>a</p>", "<p>a</p>", true},
      {"same bytes, empty", "", "", true},
      {"other bytes, same size", "<p>b</p>", "<p>a</p>", false},
      {"old file longer", "<p>a</p>tail", "<p>a</p>", false},
      {"old file shorter", "<p>a", "<p>a</p>", false},
      {"link to the same bytes", "-><p>a</p>", "<p>a</p>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    // In the "new file" case nothing has made out/d yet, so the writer has to create it.
    const std::string path = dir.file("out/d/index.html");
    std::string linked;
    if (c.before != nullptr) {
      std::string_view before = c.before;
      if (before.starts_with("->")) {
        linked = dir.write("elsewhere.html", before.substr(2));
        std::filesystem::create_directories(dir.file("out/d"));
        std::filesystem::create_symlink(linked, path);
      } else {
        dir.write("out/d/index.html", before);
      }
    }
    const ino_t old = inode(path);
    vfs::OsFs fs;
    helpers::StringReader r(c.bytes);
    ASSERT_TRUE(writeFileAtomically(fs, path, r).ok());
    EXPECT_EQ(testkit::readText(path), c.bytes);
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    if (c.before != nullptr) {
      // Inode numbers can be compared because the temporary sibling exists while the old file
      // still does, so the two cannot share a number.
      EXPECT_EQ(inode(path) == old, c.kept);
    }
    if (!linked.empty()) {
      EXPECT_EQ(testkit::readText(linked), std::string(c.before + 2));
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("out/d"))) {
      names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"index.html"});
  }
}

// A page over a directory of the same name is refused, and the directory
// stays as it was.
TEST(WriteFile, RefusesToWriteOverADirectory) {
  testkit::TempDir dir;
  // Creating a file below it makes out/a.html a directory that is not empty, and shows afterwards
  // whether it was disturbed.
  dir.write("out/a.html/keep", "k");
  vfs::OsFs fs;
  helpers::StringReader r("x");
  EXPECT_FALSE(writeFileAtomically(fs, dir.file("out/a.html"), r).ok());
  EXPECT_EQ(testkit::readText(dir.file("out/a.html/keep")), "k");
}

}  // namespace
}  // namespace vorn::publish
