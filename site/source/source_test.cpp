/*
 * Checks how a source directory is walked and how the resulting files describe and read
 * themselves, using real files in temporary directories wherever the disk matters. The walk tests
 * lay out a directory, build a Filesystem on it and call Files(), which does the walking, so
 * WalkErrors() and the log are examined after that call. IgnoreFiles and the log handle are
 * process-wide, so the tests that change them put them back. The reader tests take a
 * LazyFileReader through seeking, loading, releasing and loading again, directly or through
 * File::Bytes().
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "confreg/confreg.h"
#include "notelog/notelog.h"
#include "source/source.h"
#include "testkit/testkit.h"

namespace vorn::source {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the files, so one comparison checks both which files were found and the order
// of the walk.
std::vector<std::string> paths(const std::vector<FilePtr>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f->Path());
  return out;
}

TEST(File, DerivedFields) {
  // The directory keeps its trailing slash, the section is the first directory alone, and the
  // extension starts after the last dot: "a/b/archive.tar.gz" gives "a/b/", "a" and "gz", with
  // "archive.tar" as base name. A file at the top has an empty directory and section.
  struct Case {
    std::string path, dir, logical, base, ext, section;
  } cases[] = {
      {"post/first.md", "post/", "first.md", "first", "md", "post"},
      {"top.md", "", "top.md", "top", "md", ""},
      {"a/b/archive.tar.gz", "a/b/", "archive.tar.gz", "archive.tar", "gz", "a"},
      {"notes/README", "notes/", "README", "README", "", "notes"},
  };
  for (const auto& c : cases) {
    auto f = File::NewFile(c.path);
    EXPECT_EQ(f->Path(), c.path);
    EXPECT_EQ(f->Dir(), c.dir) << c.path;
    EXPECT_EQ(f->LogicalName(), c.logical) << c.path;
    EXPECT_EQ(f->BaseFileName(), c.base) << c.path;
    EXPECT_EQ(f->Extension(), c.ext) << c.path;
    EXPECT_EQ(f->Section(), c.section) << c.path;
    EXPECT_EQ(f->UniqueID().size(), 32u);
  }
  // The ID does not depend on the directory: two files of the same name share it, so it cannot
  // tell files apart across a whole tree.
  EXPECT_EQ(File::NewFile("a/index.md")->UniqueID(), File::NewFile("b/index.md")->UniqueID());
  EXPECT_FALSE(File::NewFileFromAbs("", "/abs/x.md", nullptr).ok());
}

TEST(Filesystem, WalkOrderSkippedNamesAndLinks) {
  testkit::TempDir t;
  t.write("b.md", "b");
  t.write("a/z.md", "z");
  t.write("a/B.md", "B");
  t.write(".hidden.md", "x");
  t.write("#notes.md", "x");
  t.write("notes.md~", "x");
  t.write(".git/config", "x");
  t.write("static/skip.css", "x");
  t.write("drafts/ignored.md", "x");
  ::symlink(t.file("b.md").c_str(), t.file("link.md").c_str());
  ::symlink(t.file("a").c_str(), t.file("linkdir").c_str());
  confreg::Set("IgnoreFiles", value::Value::stringList({"/drafts/"}));
  Filesystem walker(t.path(), {t.file("static")});
  EXPECT_EQ(paths(walker.Files()), (std::vector<std::string>{"a/B.md", "a/z.md", "b.md"}));
  EXPECT_TRUE(walker.WalkErrors().empty());
  // Clears the process-wide setting for later tests and for the second walk below, which therefore
  // finds drafts/ignored.md as well.
  confreg::Set("IgnoreFiles", value::Value::stringList({}));

  // The avoided directory under another spelling of its path is entered.
  Filesystem other(t.path(), {t.file("static/")});
  EXPECT_EQ(other.Files().size(), 5u);  // + drafts/ignored.md + static/skip.css
}

// Long runs of plain files are set up on several threads: the order stays the walk's, with a
// subdirectory's files in their place and skipped names left out.
TEST(Filesystem, ManyFilesKeepTheWalkOrder) {
  testkit::TempDir t;
  std::vector<std::string> want;
  // Pads the number to three digits so that order by name equals order by number: 7 becomes
  // "1007", then "007", giving "a007.md". Without the padding "a10.md" would sort before "a2.md"
  // and the expected list would be wrong.
  auto name = [](char c, int i) {
    std::string n(1, c);
    n += std::to_string(1000 + i).substr(1);
    return n + ".md";
  };
  for (int i = 0; i < 300; ++i) {
    t.write(name('a', i), "x");
    want.push_back(name('a', i));
  }
  // Sorts between a299.md and c000.md, so the directory interrupts two long runs of plain files
  // and its own file must come out exactly between them.
  t.write("b/inner.md", "x");
  want.push_back("b/inner.md");
  t.write(".c-hidden.md", "x");
  for (int i = 0; i < 300; ++i) {
    t.write(name('c', i), "x");
    want.push_back(name('c', i));
  }
  Filesystem walker(t.path(), {});
  EXPECT_EQ(paths(walker.Files()), want);
  EXPECT_TRUE(walker.WalkErrors().empty());
}

TEST(Filesystem, SymbolicLinksAreReportedNotFollowed) {
  testkit::TempDir t;
  t.write("dir/inner.md", "x");
  t.write("file.md", "x");
  ::symlink(t.file("dir").c_str(), t.file("to-dir").c_str());
  ::symlink(t.file("file.md").c_str(), t.file("to-file.md").c_str());
  // Both walks run while the log goes to memory, and the handle is reset before the first check,
  // so a failing ASSERT cannot leave later tests logging here.
  auto log = std::make_shared<notelog::MemoryHandle>();
  notelog::SetOutHandle(log);
  Filesystem walker(t.path(), {});
  auto files = paths(walker.Files());
  Filesystem viaLink(t.file("to-dir"), {});
  auto none = viaLink.Files();
  notelog::SetOutHandle(nullptr);
  EXPECT_EQ(files, (std::vector<std::string>{"dir/inner.md", "file.md"}));
  EXPECT_TRUE(none.empty());
  std::string text = log->text();
  std::string msg =
      "Symbolic links for directories not supported, skipping '" + t.file("to-dir") + "'";
  // The same message is expected twice: once when the first walk meets to-dir inside the
  // directory, and once when to-dir itself is the base of the second walk.
  size_t first = text.find(msg);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(msg, first + 1), std::string::npos) << "the base given as a link";
  // A link to a file is left out of the results too, but without a line in the log.
  EXPECT_EQ(text.find("to-file.md"), std::string::npos);
}

TEST(Filesystem, InvalidIgnoreEntryStopsTheTest) {
  // The pattern "x" would match "/a/x.md", yet the path counts as processable: the broken "("
  // before it ends the test, so later entries are not tried. The valid list that follows shows the
  // same path being ignored.
  confreg::Set("IgnoreFiles", value::Value::stringList({"(", "x"}));
  EXPECT_FALSE(isNonProcessablePath("/a/x.md"));
  confreg::Set("IgnoreFiles", value::Value::stringList({"x\\.md$"}));
  EXPECT_TRUE(isNonProcessablePath("/a/x.md"));
  confreg::Set("IgnoreFiles", value::Value::stringList({}));
}

TEST(Filesystem, UnreadableFileIsReportedAndTheWalkGoesOn) {
  // Root can read files of mode 0, so the errors expected here would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  testkit::TempDir t;
  t.write("a.md", "a");
  t.write("b.md", "b");
  t.write("c.md", "c");
  t.write("locked/d.md", "d");
  ::chmod(t.file("b.md").c_str(), 0);
  ::chmod(t.file("locked").c_str(), 0);
  Filesystem walker(t.path(), {});
  EXPECT_EQ(paths(walker.Files()), (std::vector<std::string>{"a.md", "c.md"}));
  // One error for the file and one for the directory, in walk order. The size is asserted first
  // because the next lines index into the list.
  ASSERT_EQ(walker.WalkErrors().size(), 2u);
  EXPECT_NE(walker.WalkErrors()[0].find("b.md"), std::string::npos);
  EXPECT_NE(walker.WalkErrors()[1].find("locked"), std::string::npos);
}

// A pipe is never opened (that would wait for a writer): it is reported.
TEST(Filesystem, PipeIsReportedAndTheWalkGoesOn) {
  testkit::TempDir t;
  t.write("a.md", "a");
  ASSERT_EQ(::mkfifo(t.file("b.md").c_str(), 0600), 0);
  t.write("c.md", "c");
  Filesystem walker(t.path(), {});
  EXPECT_EQ(paths(walker.Files()), (std::vector<std::string>{"a.md", "c.md"}));
  ASSERT_EQ(walker.WalkErrors().size(), 1u);
  EXPECT_EQ(walker.WalkErrors()[0], "Cannot read '" + t.file("b.md") + "': not a regular file");
}

// An empty result is not kept: the next Files() walks again and finds late.md. Once a walk has
// found something the list is fixed, so later.md is not seen. A base that does not exist counts as
// empty, not as an error.
TEST(Filesystem, EmptyBaseWalksAgain) {
  testkit::TempDir t;
  Filesystem walker(t.path(), {});
  EXPECT_TRUE(walker.Files().empty());
  t.write("late.md", "x");
  EXPECT_EQ(walker.Files().size(), 1u);
  t.write("later.md", "x");
  EXPECT_EQ(walker.Files().size(), 1u);  // walked once it found something
  Filesystem missing(t.file("nope"), {});
  EXPECT_TRUE(missing.Files().empty());
  EXPECT_TRUE(missing.WalkErrors().empty());
}

TEST(LazyFileReader, LoadsOnFirstReadOnly) {
  testkit::TempDir t;
  t.write("body.txt", "hello world");
  auto r = NewLazyFileReader(t.file("body.txt"));
  ASSERT_TRUE(r.ok());
  // The second argument picks the origin: 0 is the start, 1 the current position, 2 the end. The
  // file has 11 bytes, so -5 from the end gives 6, and the size is known without loading the
  // contents.
  auto pos = (*r)->Seek(-5, 2);
  ASSERT_TRUE(pos.ok());
  EXPECT_EQ(pos.value(), 6);
  EXPECT_FALSE((*r)->loaded());
  // A target before the start and an unknown origin are both refused. Neither moves the position,
  // as WriteTo below still starts at 6 and yields "world".
  EXPECT_FALSE((*r)->Seek(-100, 2).ok());
  EXPECT_FALSE((*r)->Seek(0, 7).ok());
  char empty[1];
  auto n = (*r)->Read(std::span<char>(empty, 0));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value(), 0u);
  std::string out;
  auto w = (*r)->WriteTo([&out](std::string_view s) -> base::Result<size_t> {
    out.append(s);
    return s.size();
  });
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(out, "world");

  auto f = File::NewFileWithContents("body.txt",
                                     std::move(NewLazyFileReader(t.file("body.txt")).value()));
  EXPECT_EQ(f->Bytes(), "hello world");
  // Bytes() reads on from the reader's position, so a second call without a seek finds nothing
  // left.
  EXPECT_EQ(f->Bytes(), "");
  // A missing file is refused when the reader is created, not at the first read.
  auto missing = NewLazyFileReader(t.file("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + t.file("missing") + ": No such file or directory");
}

TEST(LazyFileReader, AReleasedBodyIsLoadedAgainWhenReadAgain) {
  testkit::TempDir t;
  t.write("body.txt", "first");
  auto f = File::NewFileWithContents("body.txt",
                                     std::move(NewLazyFileReader(t.file("body.txt")).value()));
  EXPECT_EQ(f->Bytes(), "first");
  LazyFileReader* r = f->lazyContents();
  ASSERT_NE(r, nullptr);
  // Drops the loaded contents but keeps the position, which is 5 after "first". The file is then
  // rewritten, so byte 5 of "second", the "d", is all that the next read returns.
  r->release();
  EXPECT_FALSE(r->loaded());
  t.write("body.txt", "second");
  EXPECT_EQ(f->Bytes(), "d");  // loaded again, read from where the first read ended
  ASSERT_TRUE(r->Seek(0, 0).ok());
  EXPECT_EQ(f->Bytes(), "second");
}

// Appending the rest leaves the reader as reading to the end and releasing it would: the same
// bytes appended, the position at the end, nothing kept.
TEST(LazyFileReader, RestAppendedAndReleasedAsReadingItWould) {
  testkit::TempDir t;
  t.write("body.txt", "hello world");
  // Two rows need care: a position past the end stays at 20 instead of being pulled back to 11,
  // and a file removed before it was loaded appends nothing and leaves the position at 0.
  struct Case {
    const char* name;
    int64_t seek;      // position set first, from the start
    size_t readFirst;  // bytes read (and so loaded) before
    bool remove;       // the file removed before
    const char* want;
    int64_t pos;  // where the reader is left
  } cases[] = {
      {"from the start", 0, 0, false, "hello world", 11},
      {"from a position", 6, 0, false, "world", 11},
      {"past the end", 20, 0, false, "", 20},
      {"after a read that loaded it", 0, 5, false, " world", 11},
      {"loaded, then removed", 0, 5, true, " world", 11},
      {"removed before any read", 0, 0, true, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because some cases remove the file.
    t.write("body.txt", "hello world");
    auto r = NewLazyFileReader(t.file("body.txt"));
    ASSERT_TRUE(r.ok());
    LazyFileReader& lazy = **r;
    ASSERT_TRUE(lazy.Seek(c.seek, 0).ok());
    if (c.readFirst) {
      std::string first(c.readFirst, '\0');
      ASSERT_TRUE(lazy.Read(std::span<char>(first.data(), first.size())).ok());
    }
    // Removed after the reader exists, since creating one for a missing file fails. A reader that
    // has already loaded the contents can still deliver them.
    if (c.remove) std::filesystem::remove(t.file("body.txt"));
    // The prefix shows that the text is appended and what the string held before is kept.
    std::string out = "kept:";
    lazy.AppendRestAndRelease(out);
    EXPECT_EQ(out, std::string("kept:") + c.want);
    EXPECT_FALSE(lazy.loaded());
    // Moving by 0 from the current position reports that position without changing it.
    auto pos = lazy.Seek(0, 1);
    ASSERT_TRUE(pos.ok());
    EXPECT_EQ(pos.value(), c.pos);
  }
}

TEST(LazyFileReader, VanishedFileFailsOnRead) {
  testkit::TempDir t;
  t.write("gone.txt", "x");
  auto r = NewLazyFileReader(t.file("gone.txt"));
  ASSERT_TRUE(r.ok());
  std::filesystem::remove(t.file("gone.txt"));
  char buf[4];
  // Creating the reader succeeded while the file was there. The contents are fetched at the first
  // read, so the loss shows up here as an error result.
  auto n = (*r)->Read(buf);
  ASSERT_FALSE(n.ok());
  EXPECT_NE(n.error().message().find("failed to read content from"), std::string::npos);
}

}  // namespace
}  // namespace vorn::source
