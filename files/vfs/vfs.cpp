/*
 * Implements the helpers that work on any file system through the Fs and File interfaces alone.
 * The whole-file helpers open, transfer and close in one call, so no handle outlives them. Walk
 * recurses through ReadDir for a sorted listing and Stat for each entry, and keeps the identities
 * of the directories it is inside to notice loops.
 */
#include "vfs/vfs.h"

#include <algorithm>
#include <set>

#include "slashpath/slashpath.h"

namespace vorn::vfs {

base::Error PathError(std::string_view op, std::string_view path, const base::Error& cause) {
  std::string msg;
  // The extra 3 covers the space and the colon with its space.
  msg.reserve(op.size() + path.size() + cause.message().size() + 3);
  msg.append(op).append(" ").append(path).append(": ").append(cause.message());
  return base::Error(std::move(msg), cause.kind());
}

base::Result<std::vector<FileInfo>> ReadDir(std::string_view dirname, Fs& fs) {
  VORN_ASSIGN_OR_RETURN(FilePtr f, fs.Open(dirname));
  auto list = f->Readdir(-1);
  (void)f->Close();
  if (!list.ok()) return list.error();
  std::vector<FileInfo> entries = std::move(list).value();
  // Readdir promises no order, and Walk relies on this sort for its own.
  std::sort(entries.begin(), entries.end(),
            [](const FileInfo& x, const FileInfo& y) { return x.Name() < y.Name(); });
  return entries;
}

base::Result<std::string> ReadAll(File& f) {
  std::string out;
  size_t chunk = 4096;
  for (;;) {
    size_t have = out.size();
    // Grows the string first and reads straight into the new tail; each path below trims it back
    // to the bytes received. The chunk doubles from 4096 up to 1 MiB, so large files take few
    // reads.
    out.resize(have + chunk);
    auto n = f.Read(std::span<char>(out.data() + have, chunk));
    if (!n.ok()) {
      out.resize(have);
      if (n.error().is(kEOF)) return out;
      return n.error();
    }
    out.resize(have + *n);
    if (chunk < (1u << 20)) chunk *= 2;
  }
}

base::Result<std::string> ReadFile(Fs& fs, std::string_view name) {
  VORN_ASSIGN_OR_RETURN(FilePtr f, fs.Open(name));
  auto data = ReadAll(*f);
  (void)f->Close();
  return data;
}

base::Status WriteFile(Fs& fs, std::string_view name, std::string_view data, Mode perm) {
  VORN_ASSIGN_OR_RETURN(FilePtr f,
                        fs.OpenFile(name, kOpenWriteOnly | kOpenCreate | kOpenTruncate, perm));
  auto n = f->Write(data);
  // Closes even after a failed write, and the write error takes precedence; a close failure is
  // still reported.
  auto closed = f->Close();
  if (!n.ok()) return n.error();
  return closed;
}

base::Result<bool> Exists(Fs& fs, std::string_view name) {
  auto info = fs.Stat(name);
  if (info.ok()) return true;
  if (info.error().is(base::kNotExist)) return false;
  return info.error();
}

base::Result<bool> DirExists(Fs& fs, std::string_view name) {
  auto info = fs.Stat(name);
  if (info.ok()) return info->IsDir();
  if (info.error().is(base::kNotExist)) return false;
  return info.error();
}

namespace {

struct Walker {
  Fs& fs;
  const WalkFunc& fn;
  std::vector<FileId> ancestors;  // directories being walked, outermost first

  base::Status walk(const std::string& path, const FileInfo& info) {
    if (!info.IsDir()) return fn(path, &info, base::OkStatus());
    // Found before fn runs but acted on after it, so the repeated directory is still reported
    // once. Without an id no loop can be noticed.
    bool loop =
        info.Id() && std::find(ancestors.begin(), ancestors.end(), *info.Id()) != ancestors.end();
    base::Status st = fn(path, &info, base::OkStatus());
    if (!st.ok()) return st.error().is(kSkipDir) ? base::OkStatus() : st;
    if (loop) return base::OkStatus();

    auto entries = ReadDir(path, fs);
    if (!entries.ok()) {
      // Second call for this directory, now with the listing error; fn may return OK to carry on
      // with its siblings.
      st = fn(path, &info, entries.error());
      if (!st.ok() && !st.error().is(kSkipDir)) return st;
      return base::OkStatus();
    }
    // Holds only the current chain, so a directory reached through two separate branches is walked
    // in both.
    if (info.Id()) ancestors.push_back(*info.Id());
    for (const FileInfo& entry : *entries) {
      std::string child = slashpath::Join(path, entry.Name());
      // Stat follows symbolic links, which the listed entry need not have done.
      auto childInfo = fs.Stat(child);
      if (!childInfo.ok()) {
        st = fn(child, nullptr, childInfo.error());
        if (!st.ok() && !st.error().is(kSkipDir)) break;
        st = base::OkStatus();
        continue;
      }
      st = walk(child, *childInfo);
      // Leaves by break rather than return so that the pop below matches the push.
      if (!st.ok()) break;
    }
    if (info.Id()) ancestors.pop_back();
    return st;
  }
};

}  // namespace

base::Status Walk(Fs& fs, std::string_view root, const WalkFunc& fn) {
  std::string path(root);
  auto info = fs.Stat(path);
  if (!info.ok()) {
    base::Status st = fn(path, nullptr, info.error());
    if (!st.ok() && st.error().is(kSkipDir)) return base::OkStatus();
    return st;
  }
  Walker w{fs, fn, {}};
  return w.walk(path, *info);
}

base::Result<std::vector<std::string>> File::Readdirnames(int32_t n) {
  VORN_ASSIGN_OR_RETURN(std::vector<FileInfo> infos, Readdir(n));
  std::vector<std::string> names;
  names.reserve(infos.size());
  for (const FileInfo& info : infos) names.push_back(info.Name());
  return names;
}

}  // namespace vorn::vfs
