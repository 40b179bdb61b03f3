// Behaviours of the in-memory file system that the disk does not share, and
// its use by many threads at once.
#include "vfs/memmapfs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorn::vfs {
namespace {

// Lists one directory level as a single string, so a whole listing can be compared in one
// EXPECT_EQ. Directories end in "/ " and files in a blank, as in "a b x/ ". A failed listing
// becomes its error text in angle brackets, so the mismatch prints the reason.
std::string names(MemMapFs& fs, std::string_view dir) {
  auto list = ReadDir(dir, fs);
  if (!list.ok()) return "<" + list.error().message() + ">";
  std::string out;
  for (const FileInfo& info : *list) out += info.Name() + (info.IsDir() ? "/ " : " ");
  return out;
}

// Drops the value of a Result and keeps its error, so that calls returning different value types
// fit the one status column of the table in BoundsAreChecked.
template <typename T>
base::Status statusOf(const base::Result<T>& r) {
  return r.ok() ? base::Status() : base::Status(r.error());
}

// Reads from the file's current offset to its end and leaves the offset there, so a second call on
// the same file needs a Seek first.
std::string readAll(File& f) {
  auto data = ReadAll(f);
  return data.ok() ? *data : "<" + data.error().message() + ">";
}

TEST(MemMapFs, CreateMakesEveryMissingParentAndTheRootHasNone) {
  MemMapFs fs;
  EXPECT_EQ(fs.Name(), "MemMapFS");
  ASSERT_TRUE(fs.Create("/a/b/c.html").ok());
  // Only the direct child shows up: c.html is registered with /a/b, not with the directories above
  // it.
  EXPECT_EQ(names(fs, "/"), "a/ ");  // the root does not list itself
  EXPECT_EQ(names(fs, "/a"), "b/ ");
  EXPECT_EQ(names(fs, "/a/b"), "c.html ");
  auto root = fs.Stat("/");
  ASSERT_TRUE(root.ok());
  EXPECT_TRUE(root->IsDir());
  EXPECT_EQ(root->Name(), "");
  ASSERT_TRUE(fs.Create("rel/x").ok());  // relative names hang below "."
  EXPECT_EQ(names(fs, "."), "rel/ ");
}

// Every spelling of a path must lead to the same map key. Otherwise "/tags/" and "/tags" would be
// two directories, and the file published second would be absent from one of them.
TEST(MemMapFs, NamesAreCleanedSoOneDirectoryIsOneEntry) {
  MemMapFs fs;
  // Publishing passes a directory with its trailing "/", then files in it.
  ASSERT_TRUE(fs.MkdirAll("/tags/", 0777).ok());
  ASSERT_TRUE(WriteFile(fs, "/tags/index.html", "<html>").ok());
  EXPECT_EQ(names(fs, "/"), "tags/ ");
  EXPECT_EQ(names(fs, "/tags/"), "index.html ");
  ASSERT_TRUE(WriteFile(fs, "a//b", "x").ok());
  auto f = fs.Open("a/./b");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ((*f)->Name(), "a/./b");  // a file keeps the name it was opened under
  EXPECT_EQ(readAll(**f), "x");
}

// The reader is opened before the replacing Create and read after it. It must see "old page"
// because its file still holds the object that the map no longer names, while a lookup by name
// finds the new one.
TEST(MemMapFs, CreateOverAnEntryLeavesOldHoldersTheOldBytes) {
  MemMapFs fs;
  ASSERT_TRUE(WriteFile(fs, "/p.html", "old page").ok());
  auto reader = fs.Open("/p.html");
  ASSERT_TRUE(reader.ok());
  auto writer = fs.Create("/p.html");
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE((*writer)->Write("new").ok());
  EXPECT_EQ(readAll(**reader), "old page");
  EXPECT_EQ(*ReadFile(fs, "/p.html"), "new");
  // The replaced entry is listed once: the new object has to take the old one's place in the
  // parent and not join it.
  EXPECT_EQ(names(fs, "/"), "p.html ");
}

TEST(MemMapFs, AFileThatReceivesAChildBecomesADirectoryKeepingItsBytes) {
  MemMapFs fs;
  ASSERT_TRUE(WriteFile(fs, "/f", "bytes").ok());
  ASSERT_TRUE(fs.Create("/f/g").ok());
  auto info = fs.Stat("/f");
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->IsDir());
  EXPECT_NE(info->Mode() & kModeDir, 0u);
  EXPECT_EQ(info->Size(), 42);
  // Becoming a directory changes the mode and the reported size, but the bytes stay readable under
  // the old name.
  EXPECT_EQ(*ReadFile(fs, "/f"), "bytes");
  EXPECT_EQ(names(fs, "/f"), "g ");
  ASSERT_TRUE(fs.MkdirAll("/plain/sub", 0755).ok());  // MkdirAll below a file: same rule
  ASSERT_TRUE(WriteFile(fs, "/file", "x").ok());
  EXPECT_TRUE(fs.MkdirAll("/file/sub", 0755).ok());
  EXPECT_TRUE(fs.Stat("/file")->IsDir());
}

TEST(MemMapFs, ModesAndTimesOfNewEntries) {
  MemMapFs fs;
  // Taken ahead of the first Create, so any creation time stamped by the file system must be equal
  // or later.
  auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(fs.Create("/d/f").ok());
  auto file = fs.Stat("/d/f");
  EXPECT_EQ(file->Mode(), kModeTemporary | 0644);
  EXPECT_GE(file->ModTime(), before);
  auto parent = fs.Stat("/d");
  EXPECT_EQ(parent->Mode(), kModeDir | 0755);
  EXPECT_GE(parent->ModTime(), before);
  ASSERT_TRUE(fs.MkdirAll("/m/n", 0777).ok());
  // 0777 less the mask 022 leaves 0755. The parent /m, made on the way, and the leaf /m/n come out
  // alike.
  EXPECT_EQ(fs.Stat("/m")->Mode(), kModeDir | 0755);  // creation mask 022
  EXPECT_EQ(fs.Stat("/m/n")->Mode(), kModeDir | 0755);
  EXPECT_TRUE(fs.Mkdir("/m/n", 0700).ok());  // an existing directory is no error
  // Chmod sets the whole word; the kind of entry does not change with it.
  ASSERT_TRUE(fs.Chmod("/d/f", kModeDir | 0600).ok());
  EXPECT_EQ(fs.Stat("/d/f")->Mode(), kModeDir | 0600);
  // IsDir has to come from the entry itself and not from the mode word, which now carries kModeDir
  // although /d/f is still a regular file.
  EXPECT_FALSE(fs.Stat("/d/f")->IsDir());
}

TEST(MemMapFs, EveryOpenHasItsOwnOffsetAndClosedState) {
  MemMapFs fs;
  ASSERT_TRUE(WriteFile(fs, "/f", "0123456789").ok());
  auto a = fs.Open("/f");
  auto b = fs.Open("/f");
  ASSERT_TRUE(a.ok() && b.ok());
  char buf[4];
  // This read moves only a's offset, to 4. So b still reads all ten bytes, and a then goes on with
  // "456789".
  EXPECT_EQ(*(*a)->Read(std::span<char>(buf, 4)), 4u);
  EXPECT_EQ(readAll(**b), "0123456789");
  EXPECT_EQ(readAll(**a), "456789");
  ASSERT_TRUE((*a)->Close().ok());
  EXPECT_TRUE((*a)->Read(std::span<char>(buf, 4)).error().is(kFileClosed));
  // The earlier readAll left b at the end. The rewind shows that b still works after a was closed.
  EXPECT_EQ(*(*b)->Seek(0, kSeekStart), 0);
  EXPECT_EQ(readAll(**b), "0123456789");
}

TEST(MemMapFs, BoundsAreChecked) {
  MemMapFs fs;
  auto f = fs.Create("/f");
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE((*f)->Write("hello").ok());
  // The calls run while the array is being built, before the loop checks any of them. A refused
  // call must leave the object alone; the later comparison with "hello" at the front depends on
  // that.
  struct Case {
    const char* name;
    base::Status status;
    const base::ErrorKind& kind;
  } cases[] = {
      {"write_at_far_offset", statusOf((*f)->WriteAt("x", int64_t{1} << 40)), kTooLarge},
      {"write_far_past_end", statusOf((*f)->WriteAt("x", MemMapFs::kMaxFileSize)), kTooLarge},
      {"write_at_negative", statusOf((*f)->WriteAt("x", -1)), kOutOfRange},
      {"read_at_negative", statusOf((*f)->ReadAt(std::span<char>(), -1)), kOutOfRange},
      {"truncate_huge", (*f)->Truncate(int64_t{1} << 40), kTooLarge},
      {"truncate_negative", (*f)->Truncate(-5), kOutOfRange},
      {"seek_before_start", statusOf((*f)->Seek(-1, kSeekStart)), kOutOfRange},
      {"seek_overflow", statusOf((*f)->Seek(INT64_MAX, kSeekEnd)), kOutOfRange},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.status.ok()) << c.name;
    EXPECT_TRUE(c.status.error().is(c.kind)) << c.name << ": " << c.status.error().message();
  }
  // Seeking past the end is allowed; a read there is the end of data and a
  // write fills the gap.
  EXPECT_EQ(*(*f)->Seek(100, kSeekStart), 100);
  char buf[4];
  EXPECT_TRUE((*f)->Read(std::span<char>(buf, 4)).error().is(kEOF));
  // The object ends at 5, so writing one byte at 7 fills positions 5 and 6 with zeros and gives 8
  // bytes in all.
  EXPECT_EQ(*(*f)->Seek(7, kSeekStart), 7);
  ASSERT_TRUE((*f)->Write("!").ok());
  // The length 8 is passed explicitly because a string built from the literal alone would stop at
  // the first zero byte, after "hello".
  EXPECT_EQ(*ReadFile(fs, "/f"), std::string("hello\0\0!", 8));
  // An unknown origin leaves the offset as it is.
  EXPECT_EQ(*(*f)->Seek(3, 5), 8);
  EXPECT_EQ(fs.Stat("/f")->Size(), 8);
}

TEST(MemMapFs, RenameRefusesExistingTargetsAndMovesSubtrees) {
  MemMapFs fs;
  ASSERT_TRUE(WriteFile(fs, "/a", "1").ok());
  ASSERT_TRUE(WriteFile(fs, "/b", "2").ok());
  auto onto = fs.Rename("/a", "/b");
  ASSERT_FALSE(onto.ok());
  EXPECT_TRUE(onto.error().is(base::kExist));
  EXPECT_EQ(onto.error().message(), "rename /a /b: file already exists");
  EXPECT_EQ(*ReadFile(fs, "/b"), "2");
  ASSERT_TRUE(WriteFile(fs, "/d/e/f", "deep").ok());
  // A directory cannot move below itself: its new parent would be part of the subtree being moved.
  EXPECT_FALSE(fs.Rename("/d", "/d/e/inside").ok());
  // The target's parent /x does not exist yet and is made by the rename, just as Create makes
  // missing parents.
  ASSERT_TRUE(fs.Rename("/d", "/x/y").ok());
  EXPECT_EQ(names(fs, "/"), "a b x/ ");
  EXPECT_EQ(names(fs, "/x"), "y/ ");
  EXPECT_EQ(names(fs, "/x/y/e"), "f ");
  EXPECT_EQ(fs.Stat("/x/y")->Name(), "y");
  EXPECT_EQ(*ReadFile(fs, "/x/y/e/f"), "deep");
  // The old keys must be gone at every depth, not only the key of the directory that was named.
  EXPECT_FALSE(fs.Stat("/d/e/f").ok());
}

TEST(MemMapFs, OddListingsAndRemovals) {
  MemMapFs fs;
  ASSERT_TRUE(WriteFile(fs, "/file", "x").ok());
  auto f = fs.Open("/file");
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE((*f)->Readdir(-1).ok());  // a regular file has no entries
  // The cursor stays sane when entries go between two listings.
  for (const char* n : {"/d/1", "/d/2", "/d/3"}) ASSERT_TRUE(fs.Create(n).ok());
  auto d = fs.Open("/d");
  ASSERT_TRUE(d.ok());
  // The cursor now stands at 2 of 3 entries. The two removals leave one entry, so the cursor lies
  // past the end of the list and must not be used as an index unchecked.
  EXPECT_EQ((*d)->Readdirnames(2)->size(), 2u);
  ASSERT_TRUE(fs.RemoveAll("/d/1").ok());
  ASSERT_TRUE(fs.RemoveAll("/d/2").ok());
  EXPECT_TRUE((*d)->Readdir(1).error().is(kEOF));
  // The end of a listing has two forms: an end-of-data error when a positive count was asked for,
  // and an empty list without error when the count is negative.
  EXPECT_TRUE((*d)->Readdir(-1)->empty());
  // A child whose directory was replaced by a file can still be removed.
  ASSERT_TRUE(fs.Create("/p/child").ok());
  ASSERT_TRUE(fs.Create("/p").ok());
  EXPECT_TRUE(fs.Remove("/p/child").ok());
  EXPECT_FALSE(fs.Stat("/p/child").ok());
  // The absolute root can be removed with all it holds, but "." is refused.
  EXPECT_TRUE(fs.RemoveAll("/").ok());
  EXPECT_FALSE(fs.Stat("/file").ok());
  EXPECT_FALSE(fs.RemoveAll(".").ok());
}

TEST(MemMapFs, OpenFileReadsOnlyTheFlagsItKnows) {
  MemMapFs fs;
  ASSERT_TRUE(WriteFile(fs, "/f", "keep").ok());
  // Truncation needs write access.
  auto ro = fs.OpenFile("/f", kOpenReadOnly | kOpenTruncate, 0);
  ASSERT_TRUE(ro.ok());
  EXPECT_EQ(readAll(**ro), "keep");
  auto app = fs.OpenFile("/f", kOpenReadWrite | kOpenAppend, 0);
  ASSERT_TRUE(app.ok());
  ASSERT_TRUE((*app)->Write("!").ok());
  // The file held 4 bytes, so the append lands at 4 and leaves the offset at 5. An append that
  // began at offset 0 would have overwritten the "k".
  EXPECT_EQ(*(*app)->Seek(0, kSeekCurrent), 5);
  EXPECT_EQ(*ReadFile(fs, "/f"), "keep!");
  ASSERT_TRUE(fs.Mkdir("/dir", 0755).ok());
  EXPECT_FALSE(fs.OpenFile("/dir", kOpenWriteOnly, 0).ok());
}

TEST(MemMapFs, ListPrintsEveryEntry) {
  MemMapFs fs;
  ASSERT_TRUE(WriteFile(fs, "/s/a.txt", "abc").ok());
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  fs.List(out);
  // Moves back to the start; the C library also requires a repositioning call between writing to a
  // stream and reading from it.
  std::rewind(out);
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  // Parents made on the way get their own lines, with the fixed directory size 42. The root "."
  // has no line, since no relative name was used.
  EXPECT_EQ(std::string(buf, n), "/ 42\n/s 42\n/s/a.txt 3\n");
}

// Build workers publish into shared sections while web readers read one page
// that keeps being replaced and list the sections.
TEST(MemMapFs, ManyWritersAndReadersAtOnce) {
  MemMapFs fs;
  constexpr int kWriters = 8;
  constexpr int kPagesEach = 60;
  constexpr int kReaders = 6;
  // The two versions differ in both length and letter, so a read that mixed them, or caught part
  // of one, would equal neither.
  const std::string versionA(3000, 'a');
  const std::string versionB(5000, 'b');
  ASSERT_TRUE(WriteFile(fs, "/public/hot.html", versionA).ok());

  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // A failed ASSERT leaves only this thread's function, so the joins below still complete and
    // the failure is still reported.
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPagesEach; ++i) {
        // Pages are spread over four sections that all writers share, so the same directories are
        // created and filled concurrently. Writer and page number together make each page name
        // unique.
        std::string section = "/public/s" + std::to_string(i % 4);
        ASSERT_TRUE(fs.MkdirAll(section + "/", 0777).ok());
        std::string page = section + "/p" + std::to_string(w) + "_" + std::to_string(i);
        auto f = fs.Create(page + "/index.html");
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE((*f)->WriteString(page).ok());
        ASSERT_TRUE((*f)->Close().ok());
        // Each writer replaces the hot page six times, at i = 0, 10, 20, 30, 40 and 50, taking
        // turns between versionB and versionA.
        if (i % 10 == 0) {
          auto hot = fs.Create("/public/hot.html");
          ASSERT_TRUE(hot.ok());
          ASSERT_TRUE((*hot)->Write(i % 20 == 0 ? versionB : versionA).ok());
        }
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        if (auto f = fs.Open("/public/hot.html"); f.ok()) {
          std::string got = readAll(**f);
          // A page is seen whole: either version, or the instant between a
          // replacing Create and its one Write.
          if (!got.empty() && got != versionA && got != versionB) ++badReads;
          char c;
          (void)(*f)->ReadAt(std::span<char>(&c, 1), 2);
        }
        (void)ReadDir("/public/s1", fs);
        (void)fs.Stat("/public/s2");
      }
    });
  }
  // The writers are joined before stop is set, so readers are active for as long as anything is
  // being written. Joining the readers before setting stop would wait forever.
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  stop = true;
  for (size_t i = kWriters; i < threads.size(); ++i) threads[i].join();

  EXPECT_EQ(badReads.load(), 0);
  EXPECT_EQ(names(fs, "/public"), "hot.html s0/ s1/ s2/ s3/ ");
  size_t pages = 0;
  for (int s = 0; s < 4; ++s) {
    auto list = ReadDir("/public/s" + std::to_string(s), fs);
    ASSERT_TRUE(list.ok());
    pages += list->size();
    for (const FileInfo& dir : *list) {
      std::string page = "/public/s" + std::to_string(s) + "/" + dir.Name();
      EXPECT_EQ(*ReadFile(fs, page + "/index.html"), page);
    }
  }
  // 8 writers with 60 pages each make 480. A child lost while two threads registered entries in
  // the same section would lower the sum.
  EXPECT_EQ(pages, size_t{kWriters * kPagesEach});
}

// Many threads share one open file: reads, writes and seeks through it are
// each whole.
TEST(MemMapFs, OneFileSharedByThreads) {
  MemMapFs fs;
  auto f = fs.Create("/log");
  ASSERT_TRUE(f.ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE((*f)->Write("0123456789").ok());
        char buf[10];
        (void)(*f)->ReadAt(std::span<char>(buf, 10), 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string data = *ReadFile(fs, "/log");
  // All threads write through one offset, so 1600 writes of 10 bytes must give 16000. Two writes
  // that took the same offset would leave the data short, and interleaved ones would break a
  // ten-byte slice in the loop below.
  ASSERT_EQ(data.size(), 8u * 200 * 10);
  for (size_t i = 0; i < data.size(); i += 10) ASSERT_EQ(data.substr(i, 10), "0123456789");
}

}  // namespace
}  // namespace vorn::vfs
