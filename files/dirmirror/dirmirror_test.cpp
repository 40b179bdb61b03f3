/*
 * Mirrors small trees between a real scratch directory and in-memory file systems, in both
 * directions, and compares the results. One helper builds a fixed source tree and another renders
 * a tree as text, so content, permissions and times are checked in a single string comparison. A
 * counting file system shows which files were opened for writing, which is how the tests prove
 * that unchanged files are left alone. Links and pipes need the real disk, while the guards for
 * odd arguments run in memory.
 */
#include "dirmirror/dirmirror.h"
#include "slashpath/slashpath.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "testkit/testkit.h"
#include "vfs/memmapfs.h"
#include "vfs/osfs.h"

namespace vorn::dirmirror {
namespace {

using namespace std::chrono_literals;
using vfs::TimePoint;

// A MemMapFs that counts the files opened for writing.
class CountingFs final : public vfs::Fs {
 public:
  base::Status Chmod(std::string_view n, vfs::Mode m) override { return mem.Chmod(n, m); }
  base::Status Chtimes(std::string_view n, TimePoint a, TimePoint m) override {
    return mem.Chtimes(n, a, m);
  }
  base::Result<vfs::FilePtr> Create(std::string_view n) override {
    // Counted before forwarding, so an attempt that fails is recorded too.
    ++writes[std::string(n)];
    return mem.Create(n);
  }
  base::Status Mkdir(std::string_view n, vfs::Mode p) override { return mem.Mkdir(n, p); }
  base::Status MkdirAll(std::string_view n, vfs::Mode p) override { return mem.MkdirAll(n, p); }
  std::string Name() const override { return "counting"; }
  base::Result<vfs::FilePtr> Open(std::string_view n) override { return mem.Open(n); }
  base::Result<vfs::FilePtr> OpenFile(std::string_view n, int32_t f, vfs::Mode p) override {
    // Opens whose access bits are all zero are not counted, which keeps plain reads out of the
    // map.
    if (f & vfs::kOpenAccessMask) ++writes[std::string(n)];
    return mem.OpenFile(n, f, p);
  }
  base::Status Remove(std::string_view n) override { return mem.Remove(n); }
  base::Status RemoveAll(std::string_view n) override { return mem.RemoveAll(n); }
  base::Status Rename(std::string_view a, std::string_view b) override { return mem.Rename(a, b); }
  base::Result<vfs::FileInfo> Stat(std::string_view n) override { return mem.Stat(n); }

  vfs::MemMapFs mem;
  std::map<std::string, int> writes;
};

// A scratch directory; the expected modes assume the usual creation mask.
class TempDir : public testkit::TempDir {
 public:
  // The mask belongs to the whole process and is not restored. With 022, directories asked for as
  // 0755 and files as 0644 get exactly those bits.
  TempDir() { umask(022); }
  std::string operator/(std::string_view rel) const { return file(rel); }
};

void put(vfs::Fs& fs, const std::string& path, std::string_view data, vfs::Mode perm = 0644) {
  // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not the
  // test that called it. The mode is set last, so it doesn't depend on how the file was created.
  ASSERT_TRUE(fs.MkdirAll(slashpath::Dir(path), 0755).ok());
  ASSERT_TRUE(vfs::WriteFile(fs, path, data).ok());
  ASSERT_TRUE(fs.Chmod(path, perm).ok());
}

// The 250 ms part makes a copy that keeps only whole seconds fail the time comparisons.
const TimePoint kOld = std::chrono::system_clock::from_time_t(1400000000) + 250ms;

// A tree of files and directories with settled times and a few odd modes.
void makeSourceTree(vfs::Fs& fs, const std::string& root) {
  put(fs, root + "/index.html", "<html>home</html>");
  put(fs, root + "/css/site.css", "body{}", 0600);
  // 2500 bytes fill two comparison chunks of 1000 and half of a third, so both full and partial
  // chunks are exercised.
  put(fs, root + "/img/deep/pic.bin", std::string(2500, '\x7f'));
  ASSERT_TRUE(fs.Chmod(root + "/img", 0700).ok());
  // Times are set once all files exist, because creating an entry updates the time of the
  // directory that holds it. The empty string stands for the root itself.
  for (const char* p :
       {"/index.html", "/css/site.css", "/img/deep/pic.bin", "/img/deep", "/img", "/css", ""}) {
    ASSERT_TRUE(fs.Chtimes(root + p, kOld, kOld).ok());
  }
}

// "path perm [time-matches]" for every entry below root, in walk order.
std::string describe(vfs::Fs& fs, const std::string& root, vfs::Fs& ref,
                     const std::string& refRoot) {
  std::string out;
  auto st = vfs::Walk(
      fs, root, [&](const std::string& path, const vfs::FileInfo* info, const base::Status& err) {
        if (!err.ok()) return err;
        // Cutting off the root leaves a path that is valid under both trees; the root itself
        // becomes empty and is shown as ".".
        std::string rel = path.substr(root.size());
        char perm[8];
        std::snprintf(perm, sizeof perm, "%03o", info->Perm());
        out += (rel.empty() ? "." : rel) + " " + perm;
        // The "t" appears only when the same relative path exists in the reference tree with an
        // equal time. A missing twin simply leaves it out.
        auto twin = ref.Stat(refRoot + rel);
        if (twin.ok() && twin->ModTime() == info->ModTime()) out += " t";
        if (!info->IsDir()) out += " " + vfs::ReadFile(fs, path).valueOr("?");
        out += "\n";
        return base::OkStatus();
      });
  EXPECT_TRUE(st.ok()) << st.error().message();
  return out;
}

// Stops just before the 2500 bytes of pic.bin, so the tests compare it as a prefix. The line for
// index.html comes after those bytes and is searched for separately.
const char* kMirrored =
    ". 755 t\n"
    "/css 755 t\n"
    "/css/site.css 600 t body{}\n"
    "/img 700 t\n"
    "/img/deep 755 t\n"
    "/img/deep/pic.bin 644 t " /* 2500 bytes */;

TEST(Sync, DiskToMemoryCopiesBytesModesAndTimes) {
  TempDir disk;
  vfs::OsFs os;
  makeSourceTree(os, disk / "static");
  auto mem = std::make_shared<CountingFs>();
  // The two flags are Delete and NoTimes, in the order of the fields.
  Syncer s{false, false, std::make_shared<vfs::OsFs>(), mem};
  ASSERT_TRUE(s.Sync("/public", disk / "static").ok());
  std::string got = describe(*mem, "/public", os, disk / "static");
  EXPECT_EQ(got.substr(0, std::strlen(kMirrored)), kMirrored);
  EXPECT_NE(got.find("/index.html 644 t <html>home</html>\n"), std::string::npos) << got;
  // The map is keyed by path, so 3 means three distinct files were written: index.html, site.css
  // and pic.bin.
  EXPECT_EQ(mem->writes.size(), 3u);

  // A second run writes nothing: every file is found equal.
  mem->writes.clear();
  ASSERT_TRUE(s.Sync("/public", disk / "static").ok());
  EXPECT_TRUE(mem->writes.empty());

  // A change in the second 1000-byte chunk of an equal-sized file is found;
  // only that file is written, and a destination time out of line is put
  // back without rewriting its file.
  std::string changed(2500, '\x7f');
  changed[1500] = 'X';
  // The size stays 2500 and only byte 1500 differs, so the size check passes and the first chunk
  // matches. The difference shows in the chunk covering bytes 1000 to 1999.
  put(os, disk / "static/img/deep/pic.bin", changed);
  ASSERT_TRUE(mem->Chtimes("/public/index.html", {}, std::chrono::system_clock::now()).ok());
  ASSERT_TRUE(s.Sync("/public", disk / "static").ok());
  // Comparing the whole map also proves that index.html, whose time was altered above, was not
  // rewritten.
  EXPECT_EQ(mem->writes, (std::map<std::string, int>{{"/public/img/deep/pic.bin", 1}}));
  EXPECT_EQ(*vfs::ReadFile(*mem, "/public/img/deep/pic.bin"), changed);
  EXPECT_EQ(mem->Stat("/public/index.html")->ModTime(), kOld);
}

TEST(Sync, MemoryToDiskWithAndWithoutDelete) {
  auto mem = std::make_shared<vfs::MemMapFs>();
  makeSourceTree(*mem, "/src");
  TempDir disk;
  auto os = std::make_shared<vfs::OsFs>();
  std::string dst = disk / "out";
  put(*os, dst + "/stale.txt", "stale");
  put(*os, dst + "/staledir/x", "x");
  // This and the next entry set up both type clashes. The file is removed and replaced by a
  // directory, and the non-empty directory is removed whole, which is allowed because it lies
  // below the top level.
  put(*os, dst + "/css", "a file where the source has a directory");
  put(*os, dst + "/index.html/inner", "a directory where the source has a file");

  Syncer keep{false, false, mem, os};
  ASSERT_TRUE(keep.Sync(dst, "/src").ok());
  EXPECT_TRUE(*vfs::Exists(*os, dst + "/stale.txt"));
  EXPECT_TRUE(*vfs::Exists(*os, dst + "/staledir/x"));
  EXPECT_EQ(*vfs::ReadFile(*os, dst + "/index.html"), "<html>home</html>");
  EXPECT_EQ(*vfs::ReadFile(*os, dst + "/css/site.css"), "body{}");

  // The second run over the same destination differs only in Delete, so the stale entries
  // disappearing is down to that flag.
  Syncer prune{true, false, mem, os};
  ASSERT_TRUE(prune.Sync(dst, "/src").ok());
  EXPECT_FALSE(*vfs::Exists(*os, dst + "/stale.txt"));
  EXPECT_FALSE(*vfs::Exists(*os, dst + "/staledir"));
  std::string got = describe(*os, dst, *mem, "/src");
  EXPECT_EQ(got.substr(0, std::strlen(kMirrored)), kMirrored);
  EXPECT_NE(got.find("/index.html 644 t <html>home</html>\n"), std::string::npos) << got;
}

TEST(Sync, NoTimesStillCopiesPermissions) {
  auto mem = std::make_shared<vfs::MemMapFs>();
  makeSourceTree(*mem, "/src");
  auto dst = std::make_shared<vfs::MemMapFs>();
  Syncer s{false, true, mem, dst};
  ASSERT_TRUE(s.Sync("/dst", "/src").ok());
  EXPECT_EQ(dst->Stat("/dst/css/site.css")->Perm(), 0600u);
  EXPECT_EQ(dst->Stat("/dst/img")->Perm(), 0700u);
  // With NoTimes the destination keeps the time it got when written, which is not the source's
  // fixed old time.
  EXPECT_NE(dst->Stat("/dst/css/site.css")->ModTime(), kOld);
  EXPECT_NE(dst->Stat("/dst")->ModTime(), kOld);
}

TEST(Sync, TopLevelGuardsAndMissingSource) {
  auto src = std::make_shared<vfs::MemMapFs>();
  auto dst = std::make_shared<vfs::MemMapFs>();
  Syncer s{false, false, src, dst};
  auto missing = s.Sync("/d", "/nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(base::kNotExist));

  put(*src, "/file", "new bytes");
  put(*dst, "/full/kept", "kept");
  // Both sides exist, so the refusal comes from the guard in Sync, before anything is changed; the
  // kept file is read back below to show it.
  auto over = s.Sync("/full", "/file");
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(over.error().is(kFileOverDir));
  EXPECT_EQ(over.error().message(),
            "dirmirror: trying to overwrite a non-empty directory with a file");
  EXPECT_EQ(*vfs::ReadFile(*dst, "/full/kept"), "kept");

  // An empty directory passes that guard and is then removed to make room for the file.
  ASSERT_TRUE(dst->Mkdir("/empty", 0755).ok());
  ASSERT_TRUE(s.Sync("/empty", "/file").ok());
  EXPECT_FALSE(dst->Stat("/empty")->IsDir());
  EXPECT_EQ(*vfs::ReadFile(*dst, "/empty"), "new bytes");

  // Both file system pointers are null, and Sync returns an error before using either.
  Syncer unset;
  EXPECT_FALSE(unset.Sync("/a", "/b").ok());
}

TEST(SyncTo, MirrorsEachSourceByItsLastElementAndStopsAtAFailure) {
  auto src = std::make_shared<vfs::MemMapFs>();
  auto dst = std::make_shared<vfs::MemMapFs>();
  put(*src, "/a/x/1.txt", "one");
  put(*src, "/b/y", "why");
  Syncer s{false, false, src, dst};
  ASSERT_TRUE(s.SyncTo("/d", {"/a/x", "/b/y"}).ok());
  EXPECT_EQ(*vfs::ReadFile(*dst, "/d/x/1.txt"), "one");
  EXPECT_EQ(*vfs::ReadFile(*dst, "/d/y"), "why");
  // "/a/x" is finished and stays, "/missing" ends the run, and "/b/y" is not reached.
  auto st = s.SyncTo("/e", {"/a/x", "/missing", "/b/y"});
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(base::kNotExist));
  EXPECT_TRUE(*vfs::Exists(*dst, "/e/x/1.txt"));
  EXPECT_FALSE(*vfs::Exists(*dst, "/e/y"));
}

TEST(Sync, ASymbolicLinkLoopFailsInsteadOfRecursing) {
  TempDir disk;
  vfs::OsFs os;
  put(os, disk / "static/a/file", "f");
  put(os, disk / "static/shared/s", "s");
  // A link to a sibling is copied like a directory; a link to an ancestor
  // is a loop.
  ASSERT_EQ(symlink("../shared", (disk / "static/a/alias").c_str()), 0);
  auto mem = std::make_shared<vfs::MemMapFs>();
  Syncer s{false, false, std::make_shared<vfs::OsFs>(), mem};
  ASSERT_TRUE(s.Sync("/pub", disk / "static").ok());
  // The link is followed and arrives as a real directory with its own copy of the file.
  EXPECT_EQ(*vfs::ReadFile(*mem, "/pub/a/alias/s"), "s");

  // From static/a the link leads to static, which is still on the list of open directories when
  // the walk reaches it.
  ASSERT_EQ(symlink("..", (disk / "static/a/up").c_str()), 0);
  auto st = s.Sync("/pub2", disk / "static");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(kLinkLoop));
  // The message names the link's path, which tells the user where the loop closes.
  EXPECT_NE(st.error().message().find("static/a/up"), std::string::npos);
}

// Opening a pipe for reading waits for a writer; a socket cannot be opened at all. Such an entry
// in a static tree is reported by name instead of hanging or failing with a bare open error.
TEST(Sync, PipesAndSocketsAreReportedNotOpened) {
  TempDir disk;
  vfs::OsFs os;
  put(os, disk / "static/a.txt", "a");
  ASSERT_EQ(mkfifo((disk / "static/pipe").c_str(), 0644), 0);
  auto mem = std::make_shared<vfs::MemMapFs>();
  Syncer s{false, false, std::make_shared<vfs::OsFs>(), mem};
  auto st = s.Sync("/pub", disk / "static");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "dirmirror: " + (disk / "static/pipe") + " is not a regular file");
  // Work done before the failure remains, and a.txt is handled before the pipe.
  EXPECT_EQ(*vfs::ReadFile(*mem, "/pub/a.txt"), "a");
  // The entry is refused before its destination is touched, and the attribute step then finds no
  // destination and does nothing.
  EXPECT_FALSE(*vfs::Exists(*mem, "/pub/pipe"));
}

}  // namespace
}  // namespace vorn::dirmirror
