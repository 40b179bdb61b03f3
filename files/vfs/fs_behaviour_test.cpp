// One table of file-system behaviours, run against the disk (in a fresh
// temporary directory) and against memory: both must agree on every row.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "slashpath/slashpath.h"
#include "testkit/testkit.h"
#include "vfs/memmapfs.h"
#include "vfs/osfs.h"
#include "vfs/vfs.h"

namespace vorn::vfs {
namespace {

using namespace std::chrono_literals;

// One file system under test. make gives each test a fresh instance, and onDisk decides whether
// the tree is rooted in a real temporary directory or at a fixed path in memory.
struct Backend {
  std::string name;
  std::function<std::shared_ptr<Fs>()> make;
  bool onDisk;
};

// A tree to work in: root is an existing, empty directory of fs.
struct Tree {
  std::shared_ptr<Fs> fs;
  std::string root;
  // rel must not begin with a slash, as one is added here.
  std::string p(std::string_view rel) const { return root + "/" + std::string(rel); }
};

// Writes a file, creating its parent directories first. A failed ASSERT leaves only this helper;
// the calling row carries on.
void put(const Tree& t, std::string_view rel, std::string_view data) {
  ASSERT_TRUE(t.fs->MkdirAll(slashpath::Dir(t.p(rel)), 0755).ok());
  auto st = WriteFile(*t.fs, t.p(rel), data);
  ASSERT_TRUE(st.ok()) << st.error().message();
}

// A failure is recorded here and also yields "<error>", so the caller's comparison fails too
// instead of reading a missing value.
std::string read(const Tree& t, std::string_view rel) {
  auto data = ReadFile(*t.fs, t.p(rel));
  EXPECT_TRUE(data.ok()) << data.error().message();
  return data.valueOr("<error>");
}

// Makes a single Read and returns just the bytes delivered, so short reads stay visible. An error
// becomes its kind's name in angle brackets, such as "<EOF>", letting rows compare data and errors
// alike.
std::string readFrom(File& f, size_t n) {
  std::string buf(n, '\0');
  auto got = f.Read(std::span<char>(buf.data(), buf.size()));
  if (!got.ok()) return "<" + std::string(got.error().kind().name) + ">";
  buf.resize(*got);
  return buf;
}

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores.
struct Behaviour {
  const char* name;
  std::function<void(const Tree&)> check;
};

// Each row gets its own empty root, so rows can reuse names such as "f" and don't depend on order.
// A new row runs against both backends without further registration.
const Behaviour kBehaviours[] = {
    {"write_then_read_back",
     [](const Tree& t) {
       auto f = t.fs->Create(t.p("f.txt"));
       ASSERT_TRUE(f.ok());
       EXPECT_EQ((*f)->Name(), t.p("f.txt"));
       EXPECT_EQ(*(*f)->WriteString("hello"), 5u);
       // Writing left the offset at 5; without going back, the first read would meet the end of
       // the file.
       EXPECT_EQ(*(*f)->Seek(0, kSeekStart), 0);
       EXPECT_EQ(readFrom(**f, 3), "hel");
       // Asking for 10 with 2 bytes left gives the 2; the end of the file is reported by the
       // following read.
       EXPECT_EQ(readFrom(**f, 10), "lo");
       EXPECT_EQ(readFrom(**f, 10), "<EOF>");
       EXPECT_EQ(readFrom(**f, 0), "");  // an empty buffer is no end of file
       EXPECT_TRUE((*f)->Close().ok());
       EXPECT_EQ(read(t, "f.txt"), "hello");
     }},
    {"create_empties_existing_file",
     [](const Tree& t) {
       put(t, "f", "old content");
       auto f = t.fs->Create(t.p("f"));
       ASSERT_TRUE(f.ok());
       // The new size must show both through the open handle and by name, before the file is
       // closed.
       EXPECT_EQ((*f)->Stat()->Size(), 0);
       EXPECT_EQ(t.fs->Stat(t.p("f"))->Size(), 0);
     }},
    {"write_at_replaces_in_place_and_keeps_offset",
     [](const Tree& t) {
       auto f = t.fs->Create(t.p("f"));
       ASSERT_TRUE(f.ok());
       ASSERT_TRUE((*f)->Write("hello").ok());
       ASSERT_TRUE((*f)->WriteAt("EY", 1).ok());
       // WriteAt must not move the offset: it is still 5 from "hello", so "!" lands behind the
       // word.
       EXPECT_EQ(*(*f)->Seek(0, kSeekCurrent), 5);
       ASSERT_TRUE((*f)->Write("!").ok());
       EXPECT_EQ(read(t, "f"), "hEYlo!");
     }},
    {"write_continues_after_the_bytes_written",
     [](const Tree& t) {
       put(t, "f", "0123456789");
       auto f = t.fs->OpenFile(t.p("f"), kOpenReadWrite, 0);
       ASSERT_TRUE(f.ok());
       ASSERT_TRUE((*f)->Write("ab").ok());
       // Opening without truncation starts at offset 0; "ab" takes 0 and 1, "cd" takes 2 and 3,
       // and the other six digits stay.
       EXPECT_EQ(*(*f)->Seek(0, kSeekCurrent), 2);
       ASSERT_TRUE((*f)->Write("cd").ok());
       EXPECT_EQ(read(t, "f"), "abcd456789");
     }},
    {"write_past_end_fills_with_zero_bytes",
     [](const Tree& t) {
       put(t, "f", "hello");
       auto f = t.fs->OpenFile(t.p("f"), kOpenReadWrite, 0);
       ASSERT_TRUE(f.ok());
       // The file ends at 5 and the write starts at 8, so bytes 5 to 7 read as zero and the size
       // becomes 11. The expected string gives its length because it contains zero bytes.
       ASSERT_TRUE((*f)->WriteAt("xyz", 8).ok());
       EXPECT_EQ(read(t, "f"), std::string("hello\0\0\0xyz", 11));
     }},
    {"seek_origins_and_negative_target",
     [](const Tree& t) {
       put(t, "f", "0123456789");
       auto f = t.fs->Open(t.p("f"));
       ASSERT_TRUE(f.ok());
       EXPECT_EQ(*(*f)->Seek(3, kSeekStart), 3);
       EXPECT_EQ(*(*f)->Seek(2, kSeekCurrent), 5);
       EXPECT_EQ(*(*f)->Seek(-1, kSeekEnd), 9);
       EXPECT_EQ(readFrom(**f, 5), "9");
       // After the read the offset is 10, so the target would be -10. The refused seek must leave
       // the offset where it was.
       EXPECT_FALSE((*f)->Seek(-20, kSeekCurrent).ok());
       EXPECT_EQ(*(*f)->Seek(0, kSeekCurrent), 10);
     }},
    {"truncate_then_short_read_then_eof",
     [](const Tree& t) {
       put(t, "f", "0123456789");
       auto f = t.fs->OpenFile(t.p("f"), kOpenReadWrite, 0);
       ASSERT_TRUE(f.ok());
       ASSERT_TRUE((*f)->Truncate(2).ok());
       // Truncate did not move the offset from 0, so the two remaining bytes are read first, then
       // the end is met.
       EXPECT_EQ(readFrom(**f, 10), "01");
       EXPECT_EQ(readFrom(**f, 10), "<EOF>");
       // Growing from 2 to 4 adds zero bytes and must not bring back the digits cut off before.
       ASSERT_TRUE((*f)->Truncate(4).ok());
       EXPECT_EQ(read(t, "f"), std::string("01\0\0", 4));
       auto neg = (*f)->Truncate(-1);
       ASSERT_FALSE(neg.ok());
       EXPECT_TRUE(neg.error().is(kOutOfRange));
     }},
    {"read_at_leaves_offset_alone",
     [](const Tree& t) {
       put(t, "f", "0123456789");
       auto f = t.fs->Open(t.p("f"));
       ASSERT_TRUE(f.ok());
       std::string buf(4, '\0');
       EXPECT_EQ(*(*f)->ReadAt(std::span<char>(buf.data(), 4), 3), 4u);
       EXPECT_EQ(buf, "3456");
       // From offset 8 of 10 bytes only two can be read. Starting exactly at 10 gives the
       // end-of-file error instead of a count of 0.
       EXPECT_EQ(*(*f)->ReadAt(std::span<char>(buf.data(), 4), 8), 2u);  // short, no error
       auto eof = (*f)->ReadAt(std::span<char>(buf.data(), 4), 10);
       ASSERT_FALSE(eof.ok());
       EXPECT_TRUE(eof.error().is(kEOF));
       // The ReadAt calls left the offset at 0, so an ordinary read begins with the first bytes.
       EXPECT_EQ(readFrom(**f, 3), "012");
       EXPECT_FALSE((*f)->ReadAt(std::span<char>(buf.data(), 4), -1).ok());
     }},
    {"missing_names_are_not_exist_errors_naming_the_path",
     [](const Tree& t) {
       std::string missing = t.p("nope");
       auto open = t.fs->Open(missing);
       ASSERT_FALSE(open.ok());
       EXPECT_TRUE(open.error().is(base::kNotExist));
       // The message has to contain the full path that was asked for.
       EXPECT_NE(open.error().message().find(missing), std::string::npos);
       auto stat = t.fs->Stat(missing);
       ASSERT_FALSE(stat.ok());
       EXPECT_TRUE(stat.error().is(base::kNotExist));
       auto remove = t.fs->Remove(missing);
       ASSERT_FALSE(remove.ok());
       EXPECT_TRUE(remove.error().is(base::kNotExist));
       // A position of 0 makes rfind test the beginning: operation, path, then the reason.
       EXPECT_EQ(remove.error().message().rfind("remove " + missing + ": ", 0), 0u);
       EXPECT_TRUE(t.fs->Chmod(missing, 0644).error().is(base::kNotExist));
       EXPECT_TRUE(t.fs->Chtimes(missing, {}, {}).error().is(base::kNotExist));
       EXPECT_TRUE(t.fs->Rename(missing, t.p("other")).error().is(base::kNotExist));
       EXPECT_TRUE(t.fs->OpenFile(missing, kOpenReadOnly, 0).error().is(base::kNotExist));
       // A missing name is an ordinary answer for these helpers: the result holds false and no
       // error, so it can be dereferenced.
       EXPECT_FALSE(*Exists(*t.fs, missing));
       EXPECT_FALSE(*DirExists(*t.fs, missing));
     }},
    {"mkdir_all_of_existing_directory_and_mkdir_over_file",
     [](const Tree& t) {
       ASSERT_TRUE(t.fs->MkdirAll(t.p("a/b/c"), 0755).ok());
       // Repeating the call, or naming a directory further up the same path, succeeds without
       // changing anything.
       EXPECT_TRUE(t.fs->MkdirAll(t.p("a/b/c"), 0755).ok());
       EXPECT_TRUE(t.fs->MkdirAll(t.p("a/b"), 0755).ok());
       EXPECT_TRUE(*DirExists(*t.fs, t.p("a/b/c")));
       put(t, "file", "x");
       // Mkdir, unlike MkdirAll above, fails when the name is taken, even by a plain file, and the
       // file stays a file.
       auto over = t.fs->Mkdir(t.p("file"), 0755);
       ASSERT_FALSE(over.ok());
       EXPECT_TRUE(over.error().is(base::kExist));
       EXPECT_FALSE(*DirExists(*t.fs, t.p("file")));
       EXPECT_TRUE(*Exists(*t.fs, t.p("file")));
     }},
    {"stat_reports_kind_name_size_and_mode",
     [](const Tree& t) {
       put(t, "d/f.html", "12345");
       auto f = t.fs->Stat(t.p("d/f.html"));
       ASSERT_TRUE(f.ok());
       EXPECT_EQ(f->Name(), "f.html");
       EXPECT_EQ(f->Size(), 5);
       EXPECT_FALSE(f->IsDir());
       EXPECT_EQ(f->Mode() & kModeDir, 0u);
       // This and the 0755 below are the permissions left under the creation mask 022 set in
       // backends().
       EXPECT_EQ(f->Perm(), 0644u);
       auto d = t.fs->Stat(t.p("d"));
       ASSERT_TRUE(d.ok());
       EXPECT_EQ(d->Name(), "d");
       EXPECT_TRUE(d->IsDir());
       EXPECT_NE(d->Mode() & kModeDir, 0u);
       EXPECT_EQ(d->Perm(), 0755u);
       EXPECT_TRUE(d->Id().has_value());
       // Ids tell files apart: two entries differ, while a second Stat of the same directory gives
       // an equal id.
       EXPECT_FALSE(*d->Id() == *f->Id());
       EXPECT_TRUE(*t.fs->Stat(t.p("d"))->Id() == *d->Id());
     }},
    {"remove_file_empty_directory_but_not_a_full_one",
     [](const Tree& t) {
       put(t, "d/f", "x");
       auto full = t.fs->Remove(t.p("d"));
       ASSERT_FALSE(full.ok());
       // Removing a directory that still has entries fails with kExist, the same kind as a taken
       // name, and leaves its content alone.
       EXPECT_TRUE(full.error().is(base::kExist));
       EXPECT_TRUE(*Exists(*t.fs, t.p("d/f")));
       EXPECT_TRUE(t.fs->Remove(t.p("d/f")).ok());
       EXPECT_TRUE(t.fs->Remove(t.p("d")).ok());
       EXPECT_FALSE(*Exists(*t.fs, t.p("d")));
       // put made the directory d as well, so the root is empty again once both are gone.
       EXPECT_TRUE(ReadDir(t.root, *t.fs)->empty());
     }},
    {"remove_all_takes_the_subtree_only",
     [](const Tree& t) {
       put(t, "a/b/x", "1");
       put(t, "a/b/y/z", "2");
       put(t, "a/bc", "3");
       put(t, "a/b.txt", "4");
       // "a/bc" and "a/b.txt" begin with the same characters as "a/b" but are siblings. Matching
       // by bare string prefix would remove them too.
       EXPECT_TRUE(t.fs->RemoveAll(t.p("a/b")).ok());
       EXPECT_FALSE(*Exists(*t.fs, t.p("a/b")));
       EXPECT_FALSE(*Exists(*t.fs, t.p("a/b/y/z")));
       EXPECT_EQ(read(t, "a/bc"), "3");
       EXPECT_EQ(read(t, "a/b.txt"), "4");
       auto names = ReadDir(t.p("a"), *t.fs);
       ASSERT_TRUE(names.ok());
       ASSERT_EQ(names->size(), 2u);
       // Names sort by byte, and '.' comes before 'c'.
       EXPECT_EQ((*names)[0].Name(), "b.txt");
       EXPECT_EQ((*names)[1].Name(), "bc");
       // RemoveAll of something absent counts as done, where Remove reports kNotExist.
       EXPECT_TRUE(t.fs->RemoveAll(t.p("never/was")).ok());
       EXPECT_TRUE(t.fs->RemoveAll(t.p("a/bc")).ok());  // a plain file
       EXPECT_FALSE(*Exists(*t.fs, t.p("a/bc")));
     }},
    {"read_dir_sorts_in_byte_order",
     [](const Tree& t) {
       for (const char* n : {"b", "B", "a", "_"}) put(t, n, n);
       ASSERT_TRUE(t.fs->Mkdir(t.p("Z"), 0755).ok());
       auto list = ReadDir(t.root, *t.fs);
       ASSERT_TRUE(list.ok());
       std::string order;
       for (const FileInfo& info : *list) order += info.Name() + (info.IsDir() ? "/ " : " ");
       // Upper case sorts before '_' and '_' before lower case. The directory Z is sorted among
       // the files and not grouped apart.
       EXPECT_EQ(order, "B Z/ _ a b ");
       auto missing = ReadDir(t.p("missing"), *t.fs);
       ASSERT_FALSE(missing.ok());
       EXPECT_TRUE(missing.error().is(base::kNotExist));
     }},
    {"readdir_with_a_count_pages_then_ends",
     [](const Tree& t) {
       put(t, "d/one", "1");
       put(t, "d/two", "2");
       auto d = t.fs->Open(t.p("d"));
       ASSERT_TRUE(d.ok());
       std::vector<std::string> seen;
       // Each call continues where the last one stopped. The order of the pages is left open, so
       // the names are sorted before comparing.
       for (int i = 0; i < 2; ++i) {
         auto page = (*d)->Readdirnames(1);
         ASSERT_TRUE(page.ok());
         ASSERT_EQ(page->size(), 1u);
         seen.push_back((*page)[0]);
       }
       std::sort(seen.begin(), seen.end());
       EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
       // At the end a positive count gives the end-of-file error, while a negative one, meaning
       // all that is left, gives an empty list without error.
       auto end = (*d)->Readdir(1);
       ASSERT_FALSE(end.ok());
       EXPECT_TRUE(end.error().is(kEOF));
       auto rest = (*d)->Readdir(-1);
       ASSERT_TRUE(rest.ok());
       EXPECT_TRUE(rest->empty());
     }},
    {"rename_moves_files_and_directories",
     [](const Tree& t) {
       put(t, "old.txt", "content");
       ASSERT_TRUE(t.fs->Rename(t.p("old.txt"), t.p("new.txt")).ok());
       EXPECT_FALSE(*Exists(*t.fs, t.p("old.txt")));
       EXPECT_EQ(read(t, "new.txt"), "content");
       put(t, "src/sub/leaf", "deep");
       // The directory must bring its whole subtree: the leaf two levels down is looked for under
       // both the old and the new name.
       ASSERT_TRUE(t.fs->Rename(t.p("src"), t.p("dst")).ok());
       EXPECT_FALSE(*Exists(*t.fs, t.p("src/sub/leaf")));
       EXPECT_EQ(read(t, "dst/sub/leaf"), "deep");
       auto top = ReadDir(t.root, *t.fs);
       ASSERT_TRUE(top.ok());
       std::string names;
       for (const FileInfo& info : *top) names += info.Name() + " ";
       // Just these two names may remain at the top, so neither old name lingers in the listing.
       EXPECT_EQ(names, "dst new.txt ");
       EXPECT_EQ(ReadDir(t.p("dst/sub"), *t.fs)->at(0).Name(), "leaf");
     }},
    {"chtimes_and_chmod_show_in_stat",
     [](const Tree& t) {
       put(t, "f", "x");
       // The fraction of a second makes the comparison fail if a backend rounds modification
       // times.
       TimePoint when = std::chrono::system_clock::from_time_t(1577934245) + 123456789ns;
       ASSERT_TRUE(t.fs->Chtimes(t.p("f"), when, when).ok());
       EXPECT_EQ(t.fs->Stat(t.p("f"))->ModTime(), when);
       ASSERT_TRUE(t.fs->Chmod(t.p("f"), 0600).ok());
       EXPECT_EQ(t.fs->Stat(t.p("f"))->Perm(), 0600u);
       // The mask 022 takes no bits from 0700, so the mode must come back exactly as given.
       ASSERT_TRUE(t.fs->Mkdir(t.p("d"), 0700).ok());
       EXPECT_EQ(t.fs->Stat(t.p("d"))->Perm(), 0700u);
       ASSERT_TRUE(t.fs->Chtimes(t.p("d"), when, when).ok());
       EXPECT_EQ(t.fs->Stat(t.p("d"))->ModTime(), when);
     }},
    {"writes_move_the_modification_time",
     [](const Tree& t) {
       put(t, "f", "x");
       // Setting the time far back first means the write need not be separated from it by a sleep.
       TimePoint past = std::chrono::system_clock::from_time_t(1000000000);
       ASSERT_TRUE(t.fs->Chtimes(t.p("f"), past, past).ok());
       auto f = t.fs->OpenFile(t.p("f"), kOpenWriteOnly, 0);
       ASSERT_TRUE(f.ok());
       ASSERT_TRUE((*f)->Write("y").ok());
       // The handle is still open here, so the new time must show without waiting for Close.
       EXPECT_GT(t.fs->Stat(t.p("f"))->ModTime(), past);
     }},
    {"closed_files_refuse_io",
     [](const Tree& t) {
       put(t, "f", "data");
       auto f = t.fs->OpenFile(t.p("f"), kOpenReadWrite, 0);
       ASSERT_TRUE(f.ok());
       ASSERT_TRUE((*f)->Close().ok());
       EXPECT_TRUE((*f)->Close().ok());  // twice is fine
       // The closed state has its own error kind, distinct from the end of the file.
       EXPECT_EQ(readFrom(**f, 4), "<File is closed>");
       auto w = (*f)->Write("x");
       ASSERT_FALSE(w.ok());
       EXPECT_TRUE(w.error().is(kFileClosed));
       EXPECT_TRUE((*f)->Seek(0, kSeekStart).error().is(kFileClosed));
       EXPECT_TRUE((*f)->Truncate(0).error().is(kFileClosed));
       // The refused Write and Truncate must not have touched the stored bytes.
       EXPECT_EQ(read(t, "f"), "data");
       auto again = t.fs->Open(t.p("f"));
       ASSERT_TRUE(again.ok());
       EXPECT_EQ(readFrom(**again, 4), "data");
     }},
    {"access_modes_are_kept",
     [](const Tree& t) {
       put(t, "f", "data");
       auto ro = t.fs->Open(t.p("f"));
       ASSERT_TRUE(ro.ok());
       EXPECT_FALSE((*ro)->Write("x").ok());
       EXPECT_FALSE((*ro)->Truncate(0).ok());
       auto wo = t.fs->OpenFile(t.p("f"), kOpenWriteOnly, 0);
       ASSERT_TRUE(wo.ok());
       // Reading a write-only handle fails with a kind that is neither the end of the file nor a
       // closed file.
       EXPECT_EQ(readFrom(**wo, 4), "<error>");
       // The refused write and truncation left the content whole, and opening for writing without
       // the truncate flag did not empty it.
       EXPECT_EQ(read(t, "f"), "data");
     }},
    {"open_file_flags",
     [](const Tree& t) {
       auto made = t.fs->OpenFile(t.p("new"), kOpenWriteOnly | kOpenCreate, 0600);
       ASSERT_TRUE(made.ok());
       ASSERT_TRUE((*made)->Write("abc").ok());
       EXPECT_EQ(t.fs->Stat(t.p("new"))->Perm(), 0600u);
       auto app = t.fs->OpenFile(t.p("new"), kOpenWriteOnly | kOpenAppend, 0);
       ASSERT_TRUE(app.ok());
       ASSERT_TRUE((*app)->Write("de").ok());
       // This handle's own offset is still 3, so "!" replaces the "d" of "abcde". The append
       // handle then writes at the end, 5, which gives "abc!ef".
       ASSERT_TRUE((*made)->Write("!").ok());  // another writer moves the end
       ASSERT_TRUE((*app)->Write("f").ok());   // appends still land at the end
       EXPECT_EQ(read(t, "new"), "abc!ef");
       auto trunc = t.fs->OpenFile(t.p("new"), kOpenReadWrite | kOpenTruncate, 0);
       ASSERT_TRUE(trunc.ok());
       EXPECT_EQ(read(t, "new"), "");
       // With the exclusive flag, creation must fail if the name exists.
       auto excl = t.fs->OpenFile(t.p("new"), kOpenWriteOnly | kOpenCreate | kOpenExclusive, 0644);
       ASSERT_FALSE(excl.ok());
       EXPECT_TRUE(excl.error().is(base::kExist));
       // Without the create flag a missing file stays an error, whatever permissions are passed.
       auto missing = t.fs->OpenFile(t.p("absent"), kOpenReadWrite, 0644);
       ASSERT_FALSE(missing.ok());
       EXPECT_TRUE(missing.error().is(base::kNotExist));
     }},
    {"helpers_read_write_walk",
     [](const Tree& t) {
       ASSERT_TRUE(t.fs->MkdirAll(t.p("w/b"), 0755).ok());
       ASSERT_TRUE(WriteFile(*t.fs, t.p("w/b/2"), "two").ok());
       ASSERT_TRUE(WriteFile(*t.fs, t.p("w/a"), "one").ok());
       ASSERT_TRUE(WriteFile(*t.fs, t.p("w/c"), "three").ok());
       // The 70000 bytes replace the five of "three", and the comparison shows that both helpers
       // carry large content through whole.
       std::string big(70000, 'q');
       ASSERT_TRUE(WriteFile(*t.fs, t.p("w/c"), big).ok());
       EXPECT_EQ(read(t, "w/c"), big);
       std::string visited;
       auto st = Walk(*t.fs, t.p("w"),
                      [&](const std::string& path, const FileInfo* info, const base::Status& err) {
                        EXPECT_TRUE(err.ok());
                        // Cutting off the root gives both backends the same text, though their
                        // trees lie at different paths.
                        visited += path.substr(t.root.size()) + (info->IsDir() ? "/ " : " ");
                        return base::OkStatus();
                      });
       EXPECT_TRUE(st.ok());
       // A directory is visited before its content and siblings come in name order, so b's child 2
       // appears before c.
       EXPECT_EQ(visited, "/w/ /w/a /w/b/ /w/b/2 /w/c ");
       visited.clear();
       st = Walk(*t.fs, t.p("w"),
                 [&](const std::string& path, const FileInfo* info, const base::Status&) {
                   visited += path.substr(t.root.size()) + " ";
                   // Returning ErrSkipDir for b leaves out "/w/b/2" but goes on with c, and Walk
                   // itself still reports success.
                   if (info->IsDir() && info->Name() == "b") return base::Status(ErrSkipDir);
                   return base::OkStatus();
                 });
       EXPECT_TRUE(st.ok());
       EXPECT_EQ(visited, "/w /w/a /w/b /w/c ");
     }},
};

class FsBehaviour : public ::testing::TestWithParam<std::tuple<Backend, Behaviour>> {};

// Runs one row on one backend: builds the tree, hands it to the row's check, then removes the disk
// directory. tempDir stays empty for memory rows, which is what skips the removal.
TEST_P(FsBehaviour, Agrees) {
  const auto& [backend, behaviour] = GetParam();
  Tree t{backend.make(), ""};
  testkit::TempDir disk;
  std::string tempDir;
  if (backend.onDisk) {
    tempDir = disk.path();
    t.root = tempDir;
  } else {
    t.root = "/mem/site";
    // A new MemMapFs is made for each test, so the fixed path can't clash, but the root has to be
    // created before a row may rely on it.
    ASSERT_TRUE(t.fs->MkdirAll(t.root, 0755).ok());
  }
  // An ASSERT failing inside the check returns from the check alone, so the removal below still
  // takes place.
  behaviour.check(t);
  if (!tempDir.empty()) {
    EXPECT_TRUE(OsFs().RemoveAll(tempDir).ok());
  }
}

std::vector<Backend> backends() {
  // umask applies to the whole process. It is set while the parameter list is built, before the
  // tests run, because rows compare exact permissions such as 0644 and 0755.
  umask(022);  // the disk rows assume the usual creation mask
  return {{"OsFs", [] { return std::make_shared<OsFs>(); }, true},
          {"MemMapFs", [] { return std::make_shared<MemMapFs>(); }, false}};
}

// Combine pairs every backend with every row, and the last argument names each pair, for example
// OsFs_write_then_read_back.
INSTANTIATE_TEST_SUITE_P(Table, FsBehaviour,
                         ::testing::Combine(::testing::ValuesIn(backends()),
                                            ::testing::ValuesIn(kBehaviours)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

TEST(OsFs, NameAndOsSpecifics) {
  OsFs fs;
  EXPECT_EQ(fs.Name(), "OsFs");
  testkit::TempDir disk;
  const std::string tmpl = disk.path();
  // MkdirAll below a regular file fails on disk.
  ASSERT_TRUE(WriteFile(fs, tmpl + "/file", "x").ok());
  // "file" is a regular file, so it can't serve as a parent directory.
  auto st = fs.MkdirAll(tmpl + "/file/sub", 0755);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("not a directory"), std::string::npos);
  // So does MkdirAll of the regular file itself, and of an existing directory it does not.
  st = fs.MkdirAll(tmpl + "/file", 0755);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("not a directory"), std::string::npos);
  // The trailing slash must not keep the existing directory from being recognised.
  EXPECT_TRUE(fs.MkdirAll(tmpl + "/", 0755).ok());
  // The system's reason reads in lower case after the path.
  auto open = fs.Open(tmpl + "/absent");
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().message(), "open " + tmpl + "/absent: no such file or directory");
  // A symbolic link is followed by Stat and shows as a link in listings.
  ASSERT_EQ(symlink("file", (tmpl + "/link").c_str()), 0);
  // Stat describes the target, a regular file; the link itself shows in the listing below.
  EXPECT_FALSE(fs.Stat(tmpl + "/link")->IsDir());
  auto list = ReadDir(tmpl, fs);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  // The listing is sorted, so index 0 is "file" and index 1 is "link".
  EXPECT_NE((*list)[1].Mode() & kModeSymlink, 0u);
  EXPECT_TRUE(fs.RemoveAll(tmpl).ok());
  EXPECT_FALSE(*Exists(fs, tmpl));
}

TEST(Walk, DoesNotFollowALinkLoopForever) {
  OsFs fs;
  testkit::TempDir disk;
  const std::string tmpl = disk.path();
  ASSERT_TRUE(fs.MkdirAll(tmpl + "/a/b", 0755).ok());
  // The target ".." is resolved from the directory holding the link, so up leads back to /a. A
  // walk that followed it would go on through /a/b/up/b/up without end.
  ASSERT_EQ(symlink("..", (tmpl + "/a/b/up").c_str()), 0);
  std::vector<std::string> seen;
  auto st =
      Walk(fs, tmpl + "/a", [&](const std::string& path, const FileInfo*, const base::Status&) {
        seen.push_back(path.substr(tmpl.size()));
        return base::OkStatus();
      });
  EXPECT_TRUE(st.ok());
  // The link is reported once as an entry and not descended into.
  EXPECT_EQ(seen, (std::vector<std::string>{"/a", "/a/b", "/a/b/up"}));
  EXPECT_TRUE(fs.RemoveAll(tmpl).ok());
}

}  // namespace
}  // namespace vorn::vfs
