// The shared rules of the publishers: where a path may lead, and how a file
// is written.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "bufferpool/bufferpool.h"
#include "helpers/reader.h"
#include "publish/publish.h"
#include "slashpath/slashpath.h"
#include "vfs/osfs.h"

namespace vorn::publish {

namespace {

// Whether the slash- or backslash-separated path climbs above its start.
bool climbsOut(std::string_view p) {
  int64_t depth = 0;
  size_t i = 0;
  while (i <= p.size()) {
    // A plain loop: find_first_of searches its set once for every byte.
    size_t end = i;
    while (end < p.size() && p[end] != '/' && p[end] != '\\') ++end;
    std::string_view seg = p.substr(i, end - i);
    if (seg == "..") {
      if (depth == 0) return true;
      --depth;
    } else if (!seg.empty() && seg != ".") {
      ++depth;
    }
    i = end + 1;
  }
  return false;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One round of the decodings a later reader of the path might apply:
// percent escapes, and the overlong UTF-8 forms of "." and "/" that broken
// decoders accept. Returns whether anything changed.
bool decodeOnce(std::string_view in, std::string& out) {
  out.clear();
  bool changed = false;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hexValue(in[i + 1]);
      int lo = hexValue(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        changed = true;
        continue;
      }
    }
    if (static_cast<unsigned char>(in[i]) == 0xC0 && i + 1 < in.size()) {
      auto next = static_cast<unsigned char>(in[i + 1]);
      if (next == 0xAE || next == 0xAF) {
        out.push_back(next == 0xAE ? '.' : '/');
        ++i;
        changed = true;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return changed;
}

std::atomic<uint64_t> tempCounter{0};

// A sibling of path that no other writer uses.
std::string tempSibling(std::string_view path) {
  std::string dir = slashpath::Dir(path);
  std::string base = slashpath::Base(path);
  if (base.size() > 64) base.resize(64);  // keep the name under the length limit
  std::string name = "." + base + ".tmp" + std::to_string(getpid()) + "-" +
                     std::to_string(tempCounter.fetch_add(1, std::memory_order_relaxed));
  return slashpath::Join(dir, name);
}

base::Status writeAll(std::string_view chunk, vfs::File& f) {
  while (!chunk.empty()) {
    auto w = f.Write(chunk);
    if (!w.ok()) return w.error();
    if (*w == 0) return base::Error("short write");
    chunk.remove_prefix(*w);
  }
  return base::OkStatus();
}

base::Status copyAll(helpers::Reader& r, vfs::File& f) {
  // Rendered pages come as bytes in memory: written as they are, in one call.
  if (auto* bytes = dynamic_cast<helpers::StringReader*>(&r)) return writeAll(bytes->Take(), f);
  bufferpool::Borrowed buf;
  buf->resize(32 * 1024);
  int idle = 0;
  for (;;) {
    auto n = r.Read(std::span<char>(buf->data(), buf->size()));
    if (!n.ok()) {
      if (n.error().is(vfs::kEOF)) return base::OkStatus();
      return n.error();
    }
    if (*n == 0) {
      if (++idle >= 100) return base::Error("multiple Read calls return no data or error");
      continue;
    }
    idle = 0;
    VORN_RETURN_IF_ERROR(writeAll(std::string_view(buf->data(), *n), f));
  }
}

// Whether path is a regular file (not a link to one) holding exactly bytes.
// Anything that cannot be read counts as different.
bool holdsSameBytes(vfs::Fs& fs, std::string_view path, std::string_view bytes) {
  auto f = fs.OpenFile(path, vfs::kOpenReadOnly | O_NOFOLLOW, 0);
  if (!f.ok()) return false;
  bool same = false;
  if (auto info = (*f)->Stat(); info.ok() && (info->Mode() & vfs::kModeType) == 0 &&
                                info->Size() == static_cast<int64_t>(bytes.size())) {
    bufferpool::Borrowed buf;
    // One byte more than expected, so a file that grew since is seen.
    buf->resize(bytes.size() + 1);
    helpers::FileReader r(**f);
    base::Status stop;
    size_t n = helpers::ReadFull(r, std::span<char>(buf->data(), buf->size()), &stop);
    same = n == bytes.size() && std::string_view(buf->data(), n) == bytes;
  }
  (void)(*f)->Close();
  return same;
}

// Writes bytes to path when no file is there yet, creating it exclusively so
// that no other writer's file is ever written into. Returns kExist when path
// exists; other errors name what failed, and a file left half written is
// removed.
base::Status createWithBytes(vfs::Fs& fs, std::string_view path, std::string_view bytes) {
  const int flags = vfs::kOpenWriteOnly | vfs::kOpenCreate | vfs::kOpenExclusive;
  auto f = fs.OpenFile(path, flags, 0666);
  std::string dir = slashpath::Dir(path);
  if (!f.ok() && f.error().is(base::kNotExist) && dir != "." && dir != "/") {
    base::Status made = fs.MkdirAll(dir, 0777);
    if (!made.ok() && !made.error().is(base::kExist)) return made;
    f = fs.OpenFile(path, flags, 0666);
  }
  if (!f.ok()) return f.error();
  base::Status st = writeAll(bytes, **f);
  base::Status closed = (*f)->Close();
  if (st.ok()) st = closed;
  if (!st.ok()) (void)fs.Remove(path);
  // A failure here must not read as "the file exists".
  if (!st.ok() && st.error().is(base::kExist)) return base::Error(st.error().message());
  return st;
}

}  // namespace

namespace {

// The rule of publishRelative. The cleaned path goes to `cleanedOut` when given; when the path
// is already clean, `*clean` is set to the view of it instead, and nothing is copied.
base::Status checkPublishRelative(std::string_view path, std::string* cleanedOut,
                                  std::string_view* clean) {
  auto refuse = [&] {
    std::string msg = "\"";
    msg.append(path).append("\" leaves the publish directory");
    return base::Error(std::move(msg), kOutsidePublishDir);
  };
  if (path.find('\0') != std::string_view::npos) return refuse();
  if (climbsOut(path)) return refuse();
  // Each round can only shorten the text, so this ends; a handful of rounds
  // covers every double encoding seen in practice. Only a '%' or a 0xC0 byte
  // starts an encoded form.
  if (std::any_of(path.begin(), path.end(), [](char c) { return c == '%' || c == '\xC0'; })) {
    std::string cur(path), next;
    for (int round = 0; round < 4 && decodeOnce(cur, next); ++round) {
      if (next.find('\0') != std::string::npos || climbsOut(next)) return refuse();
      cur.swap(next);
    }
  }
  size_t lead = path.find_first_not_of('/');
  if (lead == std::string_view::npos) {
    if (clean) *clean = std::string_view();
    if (cleanedOut) cleanedOut->clear();
    return {};
  }
  std::string_view rest = path.substr(lead);
  if (slashpath::IsClean(rest)) {
    if (clean) {
      *clean = rest;
    } else if (cleanedOut) {
      cleanedOut->assign(rest);
    }
    return {};
  }
  std::string cleaned = slashpath::Clean(rest);
  // The checks above also split at backslashes, the cleaning only at slashes:
  // a\b/../.. stays inside for them but cleans to "..". What is returned is
  // what counts, so it is checked too.
  if (cleaned == ".." || cleaned.starts_with("../")) return refuse();
  if (cleaned == ".") cleaned.clear();
  if (cleanedOut) *cleanedOut = std::move(cleaned);
  if (clean) *clean = std::string_view();
  return {};
}

}  // namespace

base::Result<std::string> publishRelative(std::string_view path) {
  std::string cleaned;
  VORN_RETURN_IF_ERROR(checkPublishRelative(path, &cleaned, nullptr));
  return cleaned;
}

base::Status checkInsidePublishDir(std::string_view path) {
  std::string cleaned;
  std::string_view clean;
  return checkPublishRelative(path, &cleaned, &clean);
}

base::Status writeFileAtomically(vfs::Fs& fs, std::string_view path, helpers::Reader& r) {
  return writeFileAtomically(fs, path, r, std::nullopt);
}

base::Status writeFileAtomically(vfs::Fs& fs, std::string_view path, helpers::Reader& r,
                                 std::optional<vfs::Mode> mode) {
  auto failed = [&](const base::Status& st) {
    return base::Status(st.error().wrap("write " + std::string(path)));
  };
  // Bytes in memory (rendered pages, feeds, redirects) go straight into a new
  // file, and are not written at all when the file already holds them: a
  // rebuild leaves unchanged pages as they were, modification time included.
  // Only a file that changed is replaced through a temporary sibling, so a
  // reader never sees half of it.
  std::optional<helpers::StringReader> held;
  if (auto* bytes = dynamic_cast<helpers::StringReader*>(&r); bytes != nullptr && !mode) {
    std::string_view data = bytes->Take();
    base::Status created = createWithBytes(fs, path, data);
    if (created.ok()) return created;
    if (!created.error().is(base::kExist)) return failed(created);
    if (holdsSameBytes(fs, path, data)) return base::OkStatus();
    held.emplace(data);
  }
  helpers::Reader& src = held ? static_cast<helpers::Reader&>(*held) : r;
  std::string tmp = tempSibling(path);
  const int flags = vfs::kOpenWriteOnly | vfs::kOpenCreate | vfs::kOpenExclusive;
  base::Status st;
  {
    // The directory is made only when the file cannot be opened for want of
    // it: asking to make one that exists still takes the parent's lock in the
    // kernel, and writers of sibling directories would queue on it.
    auto f = fs.OpenFile(tmp, flags, 0666);
    std::string dir = slashpath::Dir(path);
    if (!f.ok() && f.error().is(base::kNotExist) && dir != "." && dir != "/") {
      base::Status made = fs.MkdirAll(dir, 0777);
      if (!made.ok() && !made.error().is(base::kExist)) return failed(made);
      f = fs.OpenFile(tmp, flags, 0666);
    }
    if (!f.ok()) return failed(f.error());
    st = copyAll(src, **f);
    base::Status closed = (*f)->Close();
    if (st.ok()) st = closed;
  }
  // Set before the rename, so the file is never seen with other bits.
  if (st.ok() && mode) st = fs.Chmod(tmp, *mode);
  if (st.ok()) {
    // A file system whose Rename does not replace (MemMapFs) refuses with
    // kExist: the old file is removed and the rename tried again, a few
    // times in case another writer of the same path gets in between.
    for (int attempt = 0; attempt < 8; ++attempt) {
      st = fs.Rename(tmp, path);
      if (st.ok() || !st.error().is(base::kExist)) break;
      base::Status removed = fs.Remove(path);
      if (!removed.ok() && !removed.error().is(base::kNotExist)) {
        st = removed;
        break;
      }
    }
    if (st.ok()) return st;
  }
  (void)fs.Remove(tmp);
  return failed(st);
}

namespace {

// Writes the bytes over the existing file itself: its inode, links, owner
// and mode stay. The file is not made when it has gone, and it is cut to the
// new length only after the bytes are in.
base::Status rewriteInPlace(vfs::Fs& fs, const std::string& path, std::string_view bytes) {
  auto failed = [&](const base::Status& st) {
    return base::Status(st.error().wrap("write " + path));
  };
  auto f = fs.OpenFile(path, vfs::kOpenWriteOnly, 0);
  if (!f.ok()) return failed(f.error());
  base::Status st = writeAll(bytes, **f);
  if (st.ok()) st = (*f)->Truncate(static_cast<int64_t>(bytes.size()));
  base::Status closed = (*f)->Close();
  if (st.ok()) st = closed;
  return st.ok() ? st : failed(st);
}

// Everything the reader gives, or the error that stopped it.
base::Result<std::string> drain(helpers::Reader& r) {
  if (auto* bytes = dynamic_cast<helpers::StringReader*>(&r)) return std::string(bytes->Take());
  std::string out;
  char buf[32 * 1024];
  for (int idle = 0; idle < 100;) {
    auto n = r.Read(std::span<char>(buf, sizeof buf));
    if (!n.ok()) {
      if (n.error().is(vfs::kEOF)) return out;
      return n.error();
    }
    idle = *n == 0 ? idle + 1 : 0;
    out.append(buf, *n);
  }
  return base::Error("multiple Read calls return no data or error");
}

}  // namespace

base::Status replaceFileKeepingMode(vfs::Fs& fs, std::string_view path, helpers::Reader& r) {
  // Renaming onto a symbolic link would make it a plain file and leave its
  // target as it was; the file the link names is the one to replace.
  std::string target(path);
  // A new file renamed over one with other names (hard links) would part it
  // from them; in a directory the user cannot write no new file can be made.
  // Both are rewritten in place instead.
  bool inPlace = false;
  if (dynamic_cast<vfs::OsFs*>(&fs) != nullptr) {
    std::error_code ec;
    if (std::filesystem::is_symlink(target, ec)) {
      std::filesystem::path real = std::filesystem::canonical(target, ec);
      if (!ec) target = real.string();
    }
    struct stat sb {};
    if (::stat(target.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) {
      const std::string dir = slashpath::Dir(target);
      inPlace = sb.st_nlink > 1 || ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0;
    }
  }
  std::optional<vfs::Mode> mode;
  auto info = fs.Stat(target);
  if (info.ok()) mode = info->Perm();
  if (!info.ok() || info->IsDir()) return writeFileAtomically(fs, target, r, mode);
  // Kept, so that a write refused for the temporary file can be made again in place.
  auto read = drain(r);
  if (!read.ok()) return base::Status(read.error().wrap("write " + target));
  const std::string& bytes = *read;
  if (inPlace) return rewriteInPlace(fs, target, bytes);
  helpers::StringReader again(bytes);
  base::Status st = writeFileAtomically(fs, target, again, mode);
  if (!st.ok() && st.error().is(base::kPermission)) return rewriteInPlace(fs, target, bytes);
  return st;
}

}  // namespace vorn::publish
