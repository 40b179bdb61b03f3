/*
 * Checks how a page is written back to disk, using real files in a temporary directory. The
 * fixture points the working directory and the source file system there, and its page helper fills
 * in front matter and body, which a save joins in that order. The tests cover relative paths,
 * rejected metadata, the save that refuses an existing file, and the one that replaces it while
 * keeping its mode.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "confreg/confreg.h"
#include "testkit/testkit.h"
#include "value/value.h"
#include "vfs/osfs.h"
#include "vornfs/vornfs.h"
#include "vornlib/page.h"

namespace vorn::vornlib {
namespace {

namespace fs = std::filesystem;

// A temporary working directory on the operating system's file system.
class PageSave : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test writes with an empty working
    // directory.
    ASSERT_FALSE(dir_.empty());
    confreg::Set("WorkingDir", value::Value::string(dir_));
    vornfs::SetSourceFs(std::make_shared<vfs::OsFs>());
  }
  PagePtr page(const char* body) {
    auto p = Page::NewPage("post/a.md");
    EXPECT_TRUE(p.ok());
    value::Value m = value::Value::anyMap();
    m.set("title", value::Value::string("A"));
    EXPECT_TRUE((*p)->SetSourceMetaData(m, '+').ok());
    (*p)->SetSourceContent(body);
    return *p;
  }
  testkit::TempDir tmp_;
  // Has to be declared after tmp_, because members are initialised in order of declaration and
  // this one reads its path.
  const std::string dir_ = tmp_.path();
};

TEST_F(PageSave, WritesFrontMatterThenBodyBelowTheWorkingDirectory) {
  PagePtr p = page("word");
  ASSERT_TRUE(p->SaveSourceAs("content/post/a.md").ok());
  const std::string got = testkit::readText(dir_ + "/content/post/a.md");
  EXPECT_TRUE(got.starts_with("+++\n")) << got;
  // The blank line comes from the newline that SetSourceMetaData adds after the closing marker.
  EXPECT_TRUE(got.ends_with("+++\n\nword")) << got;
}

TEST_F(PageSave, MetadataErrorsKeepThePreviousBlock) {
  PagePtr p = page("");
  const std::string before = p->extras().sourceFrontmatter;
  EXPECT_EQ(p->SetSourceMetaData(value::Value(), '+').error().message(), "input was nil");
  EXPECT_EQ(p->SetSourceMetaData(value::Value::anyMap(), 'x').error().message(),
            "Unsupported Format provided");
  // Both calls fail before the stored block is touched, so it still holds the title set by the
  // helper.
  EXPECT_EQ(p->extras().sourceFrontmatter, before);
}

TEST_F(PageSave, SafeSaveNeverReplaces) {
  PagePtr p = page("first");
  const std::string path = dir_ + "/a.md";
  ASSERT_TRUE(p->SafeSaveSourceAs(path).ok());
  p->SetSourceContent("second");
  base::Status st = p->SafeSaveSourceAs(path);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), path + " already exists");
  EXPECT_TRUE(testkit::readText(path).ends_with("first"));
}

TEST_F(PageSave, ReplacingKeepsTheModeAndLeavesNoTemporaryFile) {
  const std::string path = dir_ + "/a.md";
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0640);
  PagePtr p = page("new");
  ASSERT_TRUE(p->SaveSourceAs(path).ok());
  EXPECT_TRUE(testkit::readText(path).ends_with("new"));
  struct stat st {};
  ::stat(path.c_str(), &st);
  // 0640 differs from the usual mode of a new file, so a replacement that lost the old mode would
  // show.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // One entry means that only a.md is left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(PageSave, AFailedWriteLeavesTheOriginal) {
  // The temporary sibling cannot be made inside a directory that is a file.
  const std::string path = dir_ + "/a.md";
  std::ofstream(path) << "old";
  PagePtr p = page("new");
  EXPECT_FALSE(p->SaveSourceAs(path + "/inside.md").ok());
  EXPECT_EQ(testkit::readText(path), "old");
}

}  // namespace
}  // namespace vorn::vornlib
