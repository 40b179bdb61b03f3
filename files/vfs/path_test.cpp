#include <gtest/gtest.h>

#include "vfs/vfs.h"

namespace vorn::vfs {
namespace {

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      {"abc/", "abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"///abc//", "/abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {"/../x", "/x"},
      {"/..", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(PathParts, DirBaseJoin) {
  EXPECT_EQ(DirPath("/a/b/c.html"), "/a/b");
  EXPECT_EQ(DirPath("/tags/"), "/tags");
  EXPECT_EQ(DirPath("/a"), "/");
  EXPECT_EQ(DirPath("a"), ".");
  EXPECT_EQ(DirPath("/"), "/");
  EXPECT_EQ(BasePath("/a/b.txt"), "b.txt");
  EXPECT_EQ(BasePath("/a/b/"), "b");
  EXPECT_EQ(BasePath("///"), "/");
  EXPECT_EQ(BasePath(""), ".");
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "/b/"), "/a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(JoinPath("a", ""), "a");
  EXPECT_EQ(JoinPath("a", "../.."), "..");
}

TEST(PathError, KeepsTheKind) {
  base::Error e = PathError("remove", "/x", ErrFileNotFound);
  EXPECT_EQ(e.message(), "remove /x: file does not exist");
  EXPECT_TRUE(e.is(base::kNotExist));
  EXPECT_EQ(ErrFileExists.message(), "file already exists");
  EXPECT_TRUE(ErrDestinationExists.is(base::kExist));
  EXPECT_EQ(ErrFileClosed.message(), "File is closed");
  EXPECT_EQ(ErrOutOfRange.message(), "Out of range");
  EXPECT_EQ(ErrTooLarge.message(), "Too large");
}

}  // namespace
}  // namespace vorn::vfs
