#include "vfs/vfs.h"

#include <algorithm>
#include <set>

namespace vorn::vfs {

base::Error PathError(std::string_view op, std::string_view path, const base::Error& cause) {
  std::string msg;
  msg.reserve(op.size() + path.size() + cause.message().size() + 3);
  msg.append(op).append(" ").append(path).append(": ").append(cause.message());
  return base::Error(std::move(msg), cause.kind());
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  // Where ".." may no longer back up: after the root, or after leading ".."s.
  size_t dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < n && path[r] != '/') out.push_back(path[r++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string DirPath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

std::string BasePath(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined;
  joined.reserve(a.size() + b.size() + 1);
  joined.append(a).append("/").append(b);
  return CleanPath(joined);
}

base::Result<std::vector<FileInfo>> ReadDir(std::string_view dirname, Fs& fs) {
  VORN_ASSIGN_OR_RETURN(FilePtr f, fs.Open(dirname));
  auto list = f->Readdir(-1);
  (void)f->Close();
  if (!list.ok()) return list.error();
  std::vector<FileInfo> entries = std::move(list).value();
  std::sort(entries.begin(), entries.end(),
            [](const FileInfo& x, const FileInfo& y) { return x.Name() < y.Name(); });
  return entries;
}

base::Result<std::string> ReadAll(File& f) {
  std::string out;
  size_t chunk = 4096;
  for (;;) {
    size_t have = out.size();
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
    bool loop =
        info.Id() && std::find(ancestors.begin(), ancestors.end(), *info.Id()) != ancestors.end();
    base::Status st = fn(path, &info, base::OkStatus());
    if (!st.ok()) return st.error().is(kSkipDir) ? base::OkStatus() : st;
    if (loop) return base::OkStatus();

    auto entries = ReadDir(path, fs);
    if (!entries.ok()) {
      st = fn(path, &info, entries.error());
      if (!st.ok() && !st.error().is(kSkipDir)) return st;
      return base::OkStatus();
    }
    if (info.Id()) ancestors.push_back(*info.Id());
    for (const FileInfo& entry : *entries) {
      std::string child = JoinPath(path, entry.Name());
      auto childInfo = fs.Stat(child);
      if (!childInfo.ok()) {
        st = fn(child, nullptr, childInfo.error());
        if (!st.ok() && !st.error().is(kSkipDir)) break;
        st = base::OkStatus();
        continue;
      }
      st = walk(child, *childInfo);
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

}  // namespace vorn::vfs
