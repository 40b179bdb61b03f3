/*
 * Walks a source tree and brings the destination into line entry by entry. Syncer::Sync checks the
 * top-level pair and hands over to a Mirror, whose sync and syncDir call each other down the tree.
 * For each path the content is settled first and the permissions and times after it, because
 * writing entries into a directory changes that directory's own time. The list of open source
 * directories is the only state that changes during the walk, and it serves to detect link loops.
 */
#include "dirmirror/dirmirror.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "slashpath/slashpath.h"

namespace vorn::dirmirror {

namespace {

constexpr size_t kCompareChunk = 1000;
constexpr size_t kCopyChunk = 32 * 1024;

bool notFound(const base::Error& e) { return e.is(base::kNotExist); }

// Reads until b is full or the data ends; returns the count.
base::Result<size_t> readFull(vfs::File& f, std::span<char> b) {
  // Joins short reads, so that both files in a comparison are cut at the same offsets whatever
  // their file systems return per call.
  size_t total = 0;
  while (total < b.size()) {
    auto n = f.Read(b.subspan(total));
    if (!n.ok()) {
      if (n.error().is(vfs::kEOF)) break;
      return n.error();
    }
    if (*n == 0) break;
    total += *n;
  }
  return total;
}

class Mirror {
 public:
  explicit Mirror(const Syncer& s) : s_(s) {}

  // Attributes are applied even when the content step failed, and an attribute error is returned
  // in preference to the content error.
  base::Status sync(const std::string& dst, const std::string& src) {
    base::Status body = syncEntry(dst, src);
    base::Status attrs = syncStats(dst, src);
    if (!attrs.ok()) return attrs;
    return body;
  }

 private:
  base::Status syncEntry(const std::string& dst, const std::string& src) {
    auto dstInfo = s_.DestFs->Stat(dst);
    // A missing destination is expected and gets created further down; only other errors stop
    // here.
    if (!dstInfo.ok() && !notFound(dstInfo.error())) return dstInfo.error();
    auto srcInfo = s_.SrcFs->Stat(src);
    if (!srcInfo.ok()) return notFound(srcInfo.error()) ? base::OkStatus() : srcInfo.error();

    if (srcInfo->IsDir()) return syncDir(dst, src, dstInfo, *srcInfo);
    // Opening a pipe waits for a writer and a device may never end: only plain files are copied.
    if (srcInfo->Mode() & vfs::kModeType) {
      return base::Error("dirmirror: " + src + " is not a regular file");
    }

    // The non-empty directory guard in Sync covers the top level only. Below it, a directory
    // standing where the source has a file is removed with all it holds.
    if (dstInfo.ok() && dstInfo->IsDir()) VORN_RETURN_IF_ERROR(s_.DestFs->RemoveAll(dst));
    VORN_ASSIGN_OR_RETURN(bool same, equal(dst, src));
    if (same) return base::OkStatus();
    return copy(dst, src);
  }

  base::Status syncDir(const std::string& dst, const std::string& src,
                       const base::Result<vfs::FileInfo>& dstInfo, const vfs::FileInfo& srcInfo) {
    const std::optional<vfs::FileId>& id = srcInfo.Id();
    // Only directories on the current path are compared, so a link to a sibling is copied as a
    // directory while a link to an ancestor fails. Without an id there is nothing to compare and
    // the check is skipped.
    if (id && std::find(ancestors_.begin(), ancestors_.end(), *id) != ancestors_.end()) {
      return base::Error("dirmirror: " + src + " leads back to a directory that holds it",
                         kLinkLoop);
    }
    // The error can only be "not found" here, since syncEntry has already returned on others.
    if (!dstInfo.ok()) {
      VORN_RETURN_IF_ERROR(s_.DestFs->MkdirAll(dst, 0755));
    } else if (!dstInfo->IsDir()) {
      VORN_RETURN_IF_ERROR(s_.DestFs->Remove(dst));
      VORN_RETURN_IF_ERROR(s_.DestFs->MkdirAll(dst, 0755));
    }
    auto entries = vfs::ReadDir(src, *s_.SrcFs);
    if (!entries.ok()) return notFound(entries.error()) ? base::OkStatus() : entries.error();

    std::set<std::string, std::less<>> seen;
    if (id) ancestors_.push_back(*id);
    for (const vfs::FileInfo& entry : *entries) {
      base::Status st =
          sync(slashpath::Join(dst, entry.Name()), slashpath::Join(src, entry.Name()));
      if (!st.ok()) {
        // The pop must match the push on this path too, so the list holds just the directories
        // still being walked.
        if (id) ancestors_.pop_back();
        return st;
      }
      // An entry that vanished after the listing also counts as seen, so its destination copy is
      // not removed in this run.
      seen.insert(entry.Name());
    }
    if (id) ancestors_.pop_back();

    // Reached only when every entry succeeded, so a failed copy in this directory ends the run
    // before its extra entries are removed.
    if (!s_.Delete) return base::OkStatus();
    VORN_ASSIGN_OR_RETURN(std::vector<vfs::FileInfo> present, vfs::ReadDir(dst, *s_.DestFs));
    for (const vfs::FileInfo& entry : present) {
      if (seen.count(entry.Name()) == 0) {
        VORN_RETURN_IF_ERROR(s_.DestFs->RemoveAll(slashpath::Join(dst, entry.Name())));
      }
    }
    return base::OkStatus();
  }

  // A file missing on either side counts as different. The copy that follows then creates the
  // destination, or does nothing if the source is gone.
  base::Result<bool> equal(const std::string& dst, const std::string& src) {
    auto dstInfo = s_.DestFs->Stat(dst);
    if (!dstInfo.ok())
      return notFound(dstInfo.error()) ? base::Result<bool>(false) : dstInfo.error();
    auto srcInfo = s_.SrcFs->Stat(src);
    if (!srcInfo.ok())
      return notFound(srcInfo.error()) ? base::Result<bool>(false) : srcInfo.error();
    if (dstInfo->Size() != srcInfo->Size()) return false;

    VORN_ASSIGN_OR_RETURN(vfs::FilePtr a, s_.DestFs->Open(dst));
    VORN_ASSIGN_OR_RETURN(vfs::FilePtr b, s_.SrcFs->Open(src));
    char bufA[kCompareChunk];
    char bufB[kCompareChunk];
    for (;;) {
      VORN_ASSIGN_OR_RETURN(size_t na, readFull(*a, bufA));
      VORN_ASSIGN_OR_RETURN(size_t nb, readFull(*b, bufB));
      // Testing the counts first keeps memcmp within bytes that were read on both sides. Two equal
      // 2500-byte files compare as 1000, 1000 and 500 bytes, then 0 and 0 ends the loop with true.
      if (na != nb || std::memcmp(bufA, bufB, na) != 0) return false;
      if (na == 0) return true;
    }
  }

  base::Status copy(const std::string& dst, const std::string& src) {
    // The source is opened before the destination is created, so a source that has vanished leaves
    // no empty file behind.
    auto in = s_.SrcFs->Open(src);
    if (!in.ok()) return notFound(in.error()) ? base::OkStatus() : in.error();
    VORN_ASSIGN_OR_RETURN(vfs::FilePtr out, s_.DestFs->Create(dst));
    std::string buf(kCopyChunk, '\0');
    for (;;) {
      auto n = (*in)->Read(std::span<char>(buf.data(), buf.size()));
      if (!n.ok()) {
        if (n.error().is(vfs::kEOF)) break;
        (void)out->Close();
        return notFound(n.error()) ? base::OkStatus() : n.error();
      }
      auto w = out->Write(std::string_view(buf.data(), *n));
      if (!w.ok()) {
        (void)out->Close();
        return w.error();
      }
    }
    // The status of Close is the result, so a failure that shows up only on closing is still
    // reported.
    return out->Close();
  }

  base::Status syncStats(const std::string& dst, const std::string& src) {
    auto dstInfo = s_.DestFs->Stat(dst);
    if (!dstInfo.ok()) return notFound(dstInfo.error()) ? base::OkStatus() : dstInfo.error();
    auto srcInfo = s_.SrcFs->Stat(src);
    if (!srcInfo.ok()) return notFound(srcInfo.error()) ? base::OkStatus() : srcInfo.error();
    if (dstInfo->Perm() != srcInfo->Perm()) {
      // Only the permission bits travel; the destination keeps its flags.
      vfs::Mode mode = (dstInfo->Mode() & ~vfs::kModePerm) | srcInfo->Perm();
      VORN_RETURN_IF_ERROR(s_.DestFs->Chmod(dst, mode));
    }
    if (!s_.NoTimes && dstInfo->ModTime() != srcInfo->ModTime()) {
      // The source's modification time is set as the access time as well.
      VORN_RETURN_IF_ERROR(s_.DestFs->Chtimes(dst, srcInfo->ModTime(), srcInfo->ModTime()));
    }
    return base::OkStatus();
  }

  const Syncer& s_;
  std::vector<vfs::FileId> ancestors_;  // source directories being mirrored
};

}  // namespace

base::Status Syncer::Sync(std::string_view dstView, std::string_view srcView) const {
  if (!SrcFs || !DestFs) return base::Error("dirmirror: source or destination file system not set");
  std::string dst(dstView), src(srcView);
  // A missing source is an error at the top level, while one that vanishes further down is
  // skipped.
  VORN_ASSIGN_OR_RETURN(vfs::FileInfo srcInfo, SrcFs->Stat(src));

  // A file must not replace a directory that still holds something.
  auto dstInfo = DestFs->Stat(dst);
  if (dstInfo.ok()) {
    if (dstInfo->IsDir() && !srcInfo.IsDir()) {
      VORN_ASSIGN_OR_RETURN(std::vector<vfs::FileInfo> present, vfs::ReadDir(dst, *DestFs));
      if (!present.empty()) return ErrFileOverDir;
    }
  } else if (!notFound(dstInfo.error())) {
    return dstInfo.error();
  }
  // Each call gets its own Mirror, so the loop check starts with an empty list.
  return Mirror(*this).sync(dst, src);
}

base::Status Syncer::SyncTo(std::string_view dstDir, const std::vector<std::string>& srcs) const {
  for (const std::string& src : srcs) {
    // "/a/x" mirrored into "/d" lands at "/d/x". Sources that share a last element therefore share
    // a destination.
    VORN_RETURN_IF_ERROR(Sync(slashpath::Join(dstDir, slashpath::Base(src)), src));
  }
  return base::OkStatus();
}

}  // namespace vorn::dirmirror
