/*
 * Exercises the path helpers through their public functions, mostly with tables of input and
 * expected output. Tests that depend on settings install them through testing::Settings and change
 * them between assertions, so the order of the assertions in such a test matters. File checks and
 * writes run on an in-memory file system; the theme and cache directory tests use a real temporary
 * directory, because those helpers consult the operating system. The two tests that redirect
 * TMPDIR save the old value and put it back at their end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers/path.h"
#include "helpers/test_util.h"
#include "notelog/capture.h"
#include "vfs/memmapfs.h"
#include "vfs/osfs.h"

namespace vorn::helpers {
namespace {

using testing::B;
using testing::S;

TEST(PathRules, Lexical) {
  // The dot sits in the directory a.b; the last element c has none, so there is no extension.
  EXPECT_EQ(ExtPath("a.b/c"), "");
  EXPECT_EQ(ExtPath("c.tar.gz"), ".gz");
}

TEST(PathSafeText, MakePathAndFriends) {
  testing::Settings s{{"DisablePathToLower", B(false)}, {"RemovePathAccents", B(false)}};
  // The outer blanks are trimmed before the inner one becomes "-", so no dash appears at either
  // end; "!" is not a kept character.
  EXPECT_EQ(MakePath(" Hello World! "), "Hello-World");
  EXPECT_EQ(MakePathSanitized(" Hello World! "), "hello-world");
  EXPECT_EQ(MakePath("a\tb"), "ab");  // other white space inside is dropped
  EXPECT_EQ(UnicodeSanitize("a#b\\c_d:e?f%g&h i"),
            "a#b\\c_defgh"
            "i");
  EXPECT_EQ(UnicodeSanitize("caf\xC3\xA9"), "café");
  // The byte 0xFF cannot occur in UTF-8; it vanishes without a replacement character.
  EXPECT_EQ(UnicodeSanitize("x\xffy"), "xy");
  EXPECT_EQ(MakeTitle(" my-first-post "), "my first post");
  s.set("DisablePathToLower", B(true));
  EXPECT_EQ(MakePathSanitized(" Hello World! "), "Hello-World");
  s.set("RemovePathAccents", B(true));
  // Accents are removed but the letters keep their case: lower-casing belongs to
  // MakePathSanitized.
  EXPECT_EQ(UnicodeSanitize("Café Noël"), "CafeNoel");
}

TEST(Names, FilenameAndExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/c.tar.gz", "c.tar"}, {"/a/b/", ""}, {"..", ""},
      {"README", "README"},       {"", ""},      {".", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Filename(in), want) << in;
  // The directory is lost as well: post/hello.md gives hello.html, so a caller who needs post/
  // must add it again.
  EXPECT_EQ(ReplaceExtension("post/hello.md", "html"), "hello.html");
  EXPECT_EQ(ReplaceExtension("a/b/c.md", "html"), "c.html");
}

TEST(Existence, OnMemoryFs) {
  vfs::MemMapFs fs;
  ASSERT_TRUE(fs.MkdirAll("/d/empty", 0755).ok());
  ASSERT_TRUE(vfs::WriteFile(fs, "/d/f.txt", "hello world").ok());
  ASSERT_TRUE(vfs::WriteFile(fs, "/d/zero", "").ok());

  EXPECT_TRUE(*Exists("/d/f.txt", fs));
  // A missing path is an ordinary false value, which is why the result can be dereferenced without
  // checking for an error.
  EXPECT_FALSE(*Exists("/nope", fs));
  EXPECT_TRUE(*DirExists("/d", fs));
  EXPECT_FALSE(*DirExists("/d/f.txt", fs));
  EXPECT_FALSE(*DirExists("/nope", fs));
  EXPECT_TRUE(*IsDir("/d", fs));
  // Unlike DirExists, IsDir reports a missing path as an error, so its result must be checked
  // before the value is read.
  EXPECT_FALSE(IsDir("/nope", fs).ok());

  EXPECT_TRUE(*IsEmpty("/d/empty", fs));
  // /d holds the directory empty and two files, and one entry is enough to make it non-empty.
  EXPECT_FALSE(*IsEmpty("/d", fs));
  EXPECT_TRUE(*IsEmpty("/d/zero", fs));
  EXPECT_FALSE(*IsEmpty("/d/f.txt", fs));
  auto missing = IsEmpty("/nope", fs);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "\"/nope\" path does not exist");

  EXPECT_TRUE(*FileContains("/d/f.txt", "lo wo", fs));
  EXPECT_FALSE(*FileContains("/d/f.txt", "xyz", fs));
  EXPECT_FALSE(FileContains("/nope", "x", fs).ok());
}

TEST(SiteDirs, AbsPathifyAndThemes) {
  // The theme gets a static directory but no data directory, so both the found and the missing
  // outcome can be tested below.
  testing::TempDir tmp;
  ::mkdir(tmp.file("themes").c_str(), 0755);
  ::mkdir(tmp.file("themes/hyde").c_str(), 0755);
  ::mkdir(tmp.file("themes/hyde/static").c_str(), 0755);
  testing::Settings s{{"WorkingDir", value::Value::string(tmp.path())},
                      {"theme", S("")},
                      {"StaticDir", S("static")}};

  // A rooted path ignores WorkingDir and is only cleaned: ".." cancels "a", leaving /b.
  EXPECT_EQ(AbsPathify("/a/../b"), "/b");
  EXPECT_EQ(AbsPathify("content"), tmp.path() + "/content");
  EXPECT_EQ(GetStaticDirPath(), tmp.path() + "/static");
  EXPECT_EQ(GetThemeDir(), "");
  EXPECT_EQ(*GetThemeStaticDirPath(), "");

  // No theme: the second candidate is empty, so any path comes back unchanged.
  auto rel = MakeStaticPathRelative("/elsewhere/x.css");
  EXPECT_TRUE(rel.status.ok());
  EXPECT_EQ(rel.path, "/elsewhere/x.css");

  s.set("theme", S("hyde"));
  EXPECT_EQ(GetThemeDir(), tmp.path() + "/themes/hyde");
  EXPECT_EQ(*GetThemeStaticDirPath(), tmp.path() + "/themes/hyde/static");
  auto data = GetThemeDataDirPath();
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error().message(),
            "Unable to find data directory for theme hyde in " + tmp.path() + "/themes/hyde/data");
  // Despite its name, this gives the static directory of the one current theme.
  EXPECT_EQ(GetThemesDirPath(), tmp.path() + "/themes/hyde/static");

  // The site's static directory does not match, so the theme's is tried. Candidates carry no final
  // slash, which is why the result keeps its leading one.
  rel = MakeStaticPathRelative(tmp.path() + "/themes/hyde/static/css/a.css");
  EXPECT_EQ(rel.path, "/css/a.css");
  rel = MakeStaticPathRelative(tmp.path() + "/static/img/b.png");
  EXPECT_EQ(rel.path, "/img/b.png");
  rel = MakeStaticPathRelative("/other/x");
  // On failure the path still comes back whole, so only the status tells this case from a match on
  // an empty candidate.
  EXPECT_EQ(rel.path, "/other/x");
  ASSERT_FALSE(rel.status.ok());
  EXPECT_EQ(rel.status.error().message(), "Can't extract relative path, unknown prefix");
}

TEST(RelativePaths, MakePathRelativeIsAPlainPrefix) {
  // The comparison ignores element boundaries: removing the 12 characters of /site/static from
  // /site/static2/x leaves 2/x.
  EXPECT_EQ(MakePathRelative("/site/static2/x", {"/site/static"}).path, "2/x");
  EXPECT_EQ(MakePathRelative("/x", {""}).path, "/x");
}

// Directories are counted, and a last element with an extension is taken as a file. So a/b climbs
// two levels, while /a/b.c/ climbs one despite its final slash. In /a/file.toolong/ the long
// suffix does not count as an extension, and the element is a directory again.
TEST(RelativePaths, Dotted) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "./"},
      {".", "./"},
      {"/", "./"},
      {"index.html", "./"},
      {"/a/index.html", "../"},
      {"/a/b/index.html", "../../"},
      {"a/b", "../../"},
      {"a", "../"},
      {"/a/b.c/", "../"},
      {"/a/file.toolong/", "../../"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(GetDottedRelativePath(in), want) << in;
}

TEST(RelativePaths, GetRelativePath) {
  EXPECT_EQ(*GetRelativePath("/site/content/post/", "/site/content"), "post/");
  EXPECT_EQ(*GetRelativePath("content/x", ""), "content/x");
  EXPECT_EQ(*GetRelativePath("/a/b", "/a/c"), "../b");
  EXPECT_EQ(*GetRelativePath("/a", "/a"), ".");
  // An empty base stands for the current directory, which works for content/x above but cannot be
  // related to a rooted path.
  auto noBase = GetRelativePath("/site/x", "");
  ASSERT_FALSE(noBase.ok());
  EXPECT_EQ(noBase.error().message(), "source: missing base directory");
  EXPECT_FALSE(GetRelativePath("a/b", "/a").ok());
  // Where "../b" lies depends on the name of the current directory, which a purely lexical rule
  // cannot know.
  EXPECT_FALSE(GetRelativePath("a", "../b").ok());
  // Clean paths under a clean base, and the near misses that must take the long way.
  const std::pair<std::pair<const char*, const char*>, const char*> under[] = {
      {{"/site/content/post/a.md", "/site/content"}, "post/a.md"},
      {{"/site/contents/a.md", "/site/content"}, "../contents/a.md"},
      {{"/site/content//a.md", "/site/content"}, "a.md"},
      {{"/site/content/./a.md", "/site/content/"}, "a.md"},
      {{"/site/content/a/../b.md", "/site/content"}, "b.md"},
      {{"/x/a.md", "/"}, "x/a.md"},
      {{"site/a", "site"}, "a"},
  };
  // The row with /site/contents shares the text of the base but not its last element, so the
  // answer climbs out with "../". Rows with "//", "." or ".." match only after cleaning.
  for (const auto& [in, want] : under) {
    auto rel = GetRelativePath(in.first, in.second);
    ASSERT_TRUE(rel.ok()) << in.first;
    EXPECT_EQ(*rel, want) << in.first << " from " << in.second;
  }
}

TEST(SectionsAndOutputPaths, Table) {
  // A name counts as a section only when a slash follows it: "post/" gives post, but "/post" gives
  // "". Only one leading slash is skipped, so "//post/x.md" starts with an empty element and has
  // no section.
  const std::pair<const char*, const char*> sections[] = {
      {"post/one.md", "post"},
      {"/post/one.md", "post"},
      {"content/post/one.md", "post"},
      {"content/one.md", ""},
      {"/post", ""},
      {"post/", "post"},
      {"one.md", ""},
      {"content/", ""},
      {"/content/post/x.md", "post"},
      {"/content/x.md", ""},
      {"//post/x.md", ""},
      {"a/b/c/d/e.md", "a"},
      {"", ""},
  };
  for (const auto& [in, want] : sections) EXPECT_EQ(GuessSection(in), want) << in;

  const std::pair<const char*, const char*> pretty[] = {
      {"/section/name.html", "/section/name/index.html"},
      {"/section/name/index.html", "/section/name/index.html"},
      {"/section/name/", "/section/name/index.html"},
      {"", "/"},
      {"/", "/"},
      {"x", "/"},
      {"\xC3\xA9", "/"},  // one character, two bytes
      {"ab", "ab/index.html"},
  };
  for (const auto& [in, want] : pretty) EXPECT_EQ(PrettifyPath(in), want) << in;

  // "/a/b" begins with an empty element, which is skipped to reach a. The empty path has no other
  // element and stands for itself.
  EXPECT_EQ(ExtractRootPaths({"/a/b", "c/d", ""}), (std::vector<std::string>{"a", "c", ""}));
}

TEST(SectionsAndOutputPaths, PaginateAliasPath) {
  testing::Settings s{{"paginatePath", S("page")}, {"UglyURLs", B(false)}};
  EXPECT_EQ(PaginateAliasPath("tags/go", 2), "/tags/go/page/2");
  EXPECT_EQ(PaginateAliasPath("", 2), "/page/2");
  s.set("UglyURLs", B(true));
  EXPECT_EQ(PaginateAliasPath("tags/go", 2), "/tags/go/page/2.html");
  // The setting passes through the path-safe rules, so "Seite n" becomes seite-n. Page 1 gets a
  // number like any other page.
  s.set("paginatePath", S("Seite n"));
  EXPECT_EQ(PaginateAliasPath("tags/go", 1), "/tags/go/seite-n/1.html");
}

TEST(WritingFiles, SafeAndPlain) {
  vfs::MemMapFs fs;
  StringReader first("first");
  ASSERT_TRUE(WriteToDisk("/out/a/b.txt", first, fs).ok());
  EXPECT_EQ(*vfs::ReadFile(fs, "/out/a/b.txt"), "first");

  // Reading consumes a reader, so each write needs a fresh one.
  StringReader second("second");
  base::Status st = SafeWriteToDisk("/out/a/b.txt", second, fs);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "/out/a/b.txt already exists");
  // The refused write must leave the old content intact, which shows that the check comes before
  // the file is opened for writing.
  EXPECT_EQ(*vfs::ReadFile(fs, "/out/a/b.txt"), "first");

  StringReader third("third");
  ASSERT_TRUE(WriteToDisk("/out/a/b.txt", third, fs).ok());
  EXPECT_EQ(*vfs::ReadFile(fs, "/out/a/b.txt"), "third");

  StringReader fresh("new");
  ASSERT_TRUE(SafeWriteToDisk("/out/c/d.txt", fresh, fs).ok());
  EXPECT_EQ(*vfs::ReadFile(fs, "/out/c/d.txt"), "new");
}

TEST(TempDirs, GetTempDir) {
  testing::TempDir tmp;
  const char* old = ::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards old only tells
  // whether the variable was set, so that an unset one is removed again rather than left empty.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  vfs::MemMapFs fs;
  EXPECT_EQ(GetTempDir("", fs), tmp.path() + "/");
  // TMPDIR supplies only the path text; the directory itself is made in the file system passed in,
  // here in memory.
  const std::string d = GetTempDir("my cache!", fs);
  EXPECT_EQ(d, tmp.path() + "/my-cache/");
  EXPECT_TRUE(*DirExists(d, fs));
  EXPECT_EQ(GetTempDir("my cache!", fs), d);  // made once, then found
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST(TempDirs, CacheDirIsPerUserAndPrivate) {
  testing::TempDir tmp;
  const char* old = ::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  // Owner, mode and link checks need the real file system.
  vfs::OsFs fs;

  const std::string want = tmp.path() + "/vorn_cache-" + std::to_string(::geteuid()) + "/";
  EXPECT_EQ(GetCacheDir("", fs), want);
  struct stat sb;
  ASSERT_EQ(::lstat(want.c_str(), &sb), 0);
  // The mask strips the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  EXPECT_EQ(GetCacheDir("", fs), want);  // found again

  // Loosened permissions are put back.
  ::chmod(want.c_str(), 0777);
  EXPECT_EQ(GetCacheDir("", fs), want);
  ASSERT_EQ(::lstat(want.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);

  // A symbolic link in its place (another user's trick) is refused.
  ::rmdir(want.substr(0, want.size() - 1).c_str());
  ::mkdir(tmp.file("elsewhere").c_str(), 0700);
  // The final slash is cut off because the link itself must be named. Its target is a 0700
  // directory of the same user, so the refusal can only be due to the link.
  ASSERT_EQ(::symlink(tmp.file("elsewhere").c_str(), want.substr(0, want.size() - 1).c_str()), 0);
  {
    notelog::LogCapture log(notelog::LevelInfo);
    EXPECT_EQ(GetCacheDir("", fs), "");
    EXPECT_NE(log.text().find("caching is off"), std::string::npos);
  }

  // An explicit directory is used as given, with a slash, and created.
  EXPECT_EQ(GetCacheDir(tmp.file("mine"), fs), tmp.file("mine") + "/");
  EXPECT_TRUE(*DirExists(tmp.file("mine"), fs));

  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace vorn::helpers
