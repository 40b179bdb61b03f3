/*
 * Pins down the path rules with tables of inputs and expected results. Clean is checked alone,
 * IsClean is checked against both its table and Clean, and the last test covers the functions
 * built on these two. Rows near the edges matter most: empty text, the bare root, repeated
 * slashes, and ".." with nothing left to remove.
 */
#include "slashpath/slashpath.h"

#include <gtest/gtest.h>

namespace vorn::slashpath {
namespace {

// Each relative row with too many ".." has a rooted counterpart: "abc/def/../../.." keeps one
// "..", while "/abc/def/../../.." stops at "/".
TEST(Clean, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {".", "."},
      {"./", "."},
      {"a/../../b", "../b"},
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
  for (const Case& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

// IsClean must never say yes where Clean would change the path.
TEST(IsClean, Table) {
  // Dots count only as whole elements, so "a/.b/..c" is clean, and a backslash is an ordinary
  // character, so "a\..\b" is a single element.
  struct Case {
    const char* in;
    bool want;
  } cases[] = {
      {"", false},     {"/", true},    {"a", true},        {"a/b/c.html", true},
      {"/a/b", true},  {"a/", false},  {"//a", false},     {"a//b", false},
      {".", false},    {"./a", false}, {"a/./b", false},   {"a/..", false},
      {"../a", false}, {"/..", false}, {"a/.b/..c", true}, {"a\\..\\b", true},
      {"...", true},   {"/a/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsClean(c.in), c.want) << c.in;
    if (IsClean(c.in)) {
      EXPECT_EQ(Clean(c.in), c.in) << c.in;
    }
  }
}

TEST(Parts, DirBaseJoin) {
  EXPECT_EQ(Dir("/a/b/c.html"), "/a/b");
  // The last element is empty after a trailing slash, so the directory is the path without that
  // slash.
  EXPECT_EQ(Dir("/tags/"), "/tags");
  EXPECT_EQ(Dir("/a"), "/");
  EXPECT_EQ(Dir("a"), ".");
  EXPECT_EQ(Dir("/"), "/");
  EXPECT_EQ(Dir("//x"), "/");
  EXPECT_EQ(Dir("a//b"), "a");
  EXPECT_EQ(Dir("a/./b/c"), "a/b");
  // The text before the last slash is "a/b/..", which fails IsClean and goes through Clean, where
  // ".." removes "b".
  EXPECT_EQ(Dir("a/b/../c"), "a");
  EXPECT_EQ(Base("/a/b.txt"), "b.txt");
  EXPECT_EQ(Base("/a/b/"), "b");
  EXPECT_EQ(Base("///"), "/");
  EXPECT_EQ(Base(""), ".");
  EXPECT_EQ(Join("/a", "b"), "/a/b");
  EXPECT_EQ(Join("/a/", "/b/"), "/a/b");
  EXPECT_EQ(Join("", "b"), "b");
  EXPECT_EQ(Join("a", ""), "a");
  // The first ".." uses up "a" and the second has nothing to remove, so it stays.
  EXPECT_EQ(Join("a", "../.."), "..");
  EXPECT_EQ(Join("", ""), "");
  EXPECT_EQ(Join(std::vector<std::string>{"", ""}), "");
  // The empty element adds no slash of its own; the text before cleaning is "a//b/".
  EXPECT_EQ(Join(std::vector<std::string>{"a", "", "/b/"}), "a/b");
  EXPECT_EQ(Dir(""), ".");
}

}  // namespace
}  // namespace vorn::slashpath
