#include "vfs/memmapfs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "slashpath/slashpath.h"

namespace vorn::vfs {

namespace {

constexpr Mode kCreationMask = 022;
constexpr Mode kImplicitDirPerm = 0755;
constexpr int64_t kDirSize = 42;

std::atomic<uint64_t> nextObjectId{1};
// Device numbers of in-memory trees, far from any real device.
std::atomic<uint64_t> nextDevice{0xffff000000000000ull};

const base::Error kBadDescriptor{"bad file descriptor"};
const base::Error kIsDirectory{"is a directory"};
const base::Error kNotDirectory{"not a directory"};
const base::Error kNotEmpty{"directory not empty", base::kExist};
const base::Error kInvalid{"invalid argument"};

bool isRoot(const std::string& key) { return key == "/" || key == "."; }

bool below(std::string_view key, std::string_view dir) {
  if (dir == "/") return key.size() > 1 && key[0] == '/';
  return key.size() > dir.size() + 1 && key.compare(0, dir.size(), dir) == 0 &&
         key[dir.size()] == '/';
}

}  // namespace

struct MemMapFs::Node {
  using Children = std::map<std::string, std::shared_ptr<Node>, std::less<>>;

  Node(std::string n, bool isDir, Mode m, uint64_t dev)
      : name(std::move(n)),
        dir(isDir),
        mode(m),
        modtime(std::chrono::system_clock::now()),
        id{dev, nextObjectId.fetch_add(1, std::memory_order_relaxed)} {
    if (isDir) children = std::make_unique<Children>();
  }

  // Guards every field below except id. `name` also changes only under the
  // file system's lock.
  mutable std::shared_mutex mu;
  std::string name;
  std::string data;
  std::unique_ptr<Children> children;
  bool dir;
  Mode mode;
  TimePoint modtime;
  const FileId id;

  // Caller holds mu (shared or exclusive).
  FileInfo infoLocked() const {
    std::string base = name == "/" ? std::string() : slashpath::Base(name);
    return FileInfo(std::move(base), dir ? kDirSize : static_cast<int64_t>(data.size()), mode,
                    modtime, dir, id);
  }
  FileInfo info() const {
    std::shared_lock lock(mu);
    return infoLocked();
  }
};

namespace {

using Node = MemMapFs::Node;

// Files child under name in parent; a regular file that receives a child
// becomes a directory and keeps its bytes.
void addChild(Node& parent, const std::string& name, const std::shared_ptr<Node>& child) {
  std::unique_lock lock(parent.mu);
  if (!parent.children) {
    parent.children = std::make_unique<Node::Children>();
    parent.dir = true;
    parent.mode |= kModeDir;
  }
  (*parent.children)[name] = child;
}

// One open file over a shared object: offset, closed state, access mode and
// listing cursor are its own.
class MemFile final : public File {
 public:
  MemFile(std::shared_ptr<Node> node, std::string name, bool readable, bool writable, bool append)
      : node_(std::move(node)),
        name_(std::move(name)),
        readable_(readable),
        writable_(writable),
        append_(append) {}

  base::Status Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    return base::OkStatus();
  }

  std::string Name() const override { return name_; }

  base::Result<size_t> Read(std::span<char> b) override {
    std::lock_guard lock(mu_);
    VORN_RETURN_IF_ERROR(check("read", readable_));
    VORN_ASSIGN_OR_RETURN(size_t n, readAt(b, offset_));
    offset_ += static_cast<int64_t>(n);
    return n;
  }

  base::Result<size_t> ReadAt(std::span<char> b, int64_t off) override {
    std::lock_guard lock(mu_);
    VORN_RETURN_IF_ERROR(check("read", readable_));
    return readAt(b, off);
  }

  base::Result<std::vector<FileInfo>> Readdir(int32_t count) override {
    std::lock_guard lock(mu_);
    VORN_RETURN_IF_ERROR(check("readdirent", true));
    std::vector<std::shared_ptr<Node>> taken;
    {
      std::shared_lock nodeLock(node_->mu);
      if (!node_->children) return PathError("readdirent", name_, kNotDirectory);
      const auto& children = *node_->children;
      size_t start = std::min(cursor_, children.size());
      auto it = children.begin();
      std::advance(it, start);
      for (; it != children.end(); ++it) {
        if (count > 0 && taken.size() >= static_cast<size_t>(count)) break;
        taken.push_back(it->second);
      }
      cursor_ = start + taken.size();
    }
    if (count > 0 && taken.empty()) return ErrEOF;
    std::vector<FileInfo> out;
    out.reserve(taken.size());
    for (const auto& child : taken) out.push_back(child->info());
    return out;
  }

  base::Result<int64_t> Seek(int64_t offset, int32_t whence) override {
    std::lock_guard lock(mu_);
    VORN_RETURN_IF_ERROR(check("seek", true));
    int64_t base;
    switch (whence) {
      case kSeekStart:
        base = 0;
        break;
      case kSeekCurrent:
        base = offset_;
        break;
      case kSeekEnd: {
        std::shared_lock nodeLock(node_->mu);
        base = static_cast<int64_t>(node_->data.size());
        break;
      }
      default:
        return offset_;
    }
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) {
      return PathError("seek", name_, ErrOutOfRange);
    }
    offset_ = target;
    return offset_;
  }

  base::Result<FileInfo> Stat() override { return node_->info(); }

  base::Status Sync() override { return base::OkStatus(); }

  base::Status Truncate(int64_t size) override {
    std::lock_guard lock(mu_);
    VORN_RETURN_IF_ERROR(check("truncate", writable_));
    if (size < 0) return PathError("truncate", name_, ErrOutOfRange);
    if (size > MemMapFs::kMaxFileSize) return PathError("truncate", name_, ErrTooLarge);
    std::unique_lock nodeLock(node_->mu);
    node_->data.resize(static_cast<size_t>(size));
    node_->modtime = std::chrono::system_clock::now();
    return base::OkStatus();
  }

  base::Result<size_t> Write(std::string_view b) override {
    std::lock_guard lock(mu_);
    VORN_RETURN_IF_ERROR(check("write", writable_));
    VORN_ASSIGN_OR_RETURN(int64_t end, writeAt(b, append_ ? -1 : offset_));
    offset_ = end;
    return b.size();
  }

  base::Result<size_t> WriteAt(std::string_view b, int64_t off) override {
    std::lock_guard lock(mu_);
    VORN_RETURN_IF_ERROR(check("write", writable_));
    if (off < 0) return PathError("writeat", name_, ErrOutOfRange);
    VORN_RETURN_IF_ERROR(writeAt(b, off));
    return b.size();
  }

 private:
  base::Status check(std::string_view op, bool allowed) const {
    if (closed_) return PathError(op, name_, ErrFileClosed);
    if (!allowed) return PathError(op, name_, kBadDescriptor);
    return base::OkStatus();
  }

  base::Result<size_t> readAt(std::span<char> b, int64_t off) const {
    if (off < 0) return PathError("read", name_, ErrOutOfRange);
    if (b.empty()) return size_t{0};
    std::shared_lock nodeLock(node_->mu);
    const std::string& data = node_->data;
    if (off >= static_cast<int64_t>(data.size())) return ErrEOF;
    size_t n = std::min(b.size(), data.size() - static_cast<size_t>(off));
    std::memcpy(b.data(), data.data() + off, n);
    return n;
  }

  // Writes b at off (at the end for off < 0); returns the offset after it.
  base::Result<int64_t> writeAt(std::string_view b, int64_t off) {
    std::unique_lock nodeLock(node_->mu);
    std::string& data = node_->data;
    if (off < 0) off = static_cast<int64_t>(data.size());
    if (off > MemMapFs::kMaxFileSize ||
        static_cast<int64_t>(b.size()) > MemMapFs::kMaxFileSize - off) {
      return PathError("write", name_, ErrTooLarge);
    }
    size_t at = static_cast<size_t>(off);
    if (at + b.size() > data.size()) data.resize(at + b.size());
    if (!b.empty()) std::memcpy(data.data() + at, b.data(), b.size());
    node_->modtime = std::chrono::system_clock::now();
    return off + static_cast<int64_t>(b.size());
  }

  const std::shared_ptr<Node> node_;
  const std::string name_;
  const bool readable_;
  const bool writable_;
  const bool append_;
  // Guards the fields below. Order: this lock before the object's lock.
  mutable std::mutex mu_;
  int64_t offset_ = 0;
  size_t cursor_ = 0;
  bool closed_ = false;
};

}  // namespace

MemMapFs::MemMapFs() : device_(nextDevice.fetch_add(1, std::memory_order_relaxed)) {}
MemMapFs::~MemMapFs() = default;

std::string MemMapFs::Name() const { return "MemMapFS"; }

MemMapFs::NodePtr MemMapFs::find(const std::string& key) const {
  auto it = data_.find(key);
  return it == data_.end() ? nullptr : it->second;
}

MemMapFs::NodePtr MemMapFs::makeNode(const std::string& key, bool dir, Mode mode) {
  return std::make_shared<Node>(key, dir, mode, device_);
}

void MemMapFs::registerWithParent(const NodePtr& node, const std::string& key, Mode parentPerm) {
  if (isRoot(key)) return;
  // Find the nearest existing ancestor, then make the missing ones below it,
  // outermost first, each filed in its parent.
  std::vector<std::string> missing;
  std::string parentKey = slashpath::Dir(key);
  NodePtr parent = find(parentKey);
  while (!parent) {
    missing.push_back(parentKey);
    if (isRoot(parentKey)) break;
    parentKey = slashpath::Dir(parentKey);
    parent = find(parentKey);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    NodePtr dir = makeNode(*it, true, kModeDir | (parentPerm & kModePerm & ~kCreationMask));
    data_[*it] = dir;
    if (parent) addChild(*parent, slashpath::Base(*it), dir);
    parent = dir;
  }
  addChild(*parent, slashpath::Base(key), node);
}

void MemMapFs::unregisterFromParent(const NodePtr& node, const std::string& key) {
  if (isRoot(key)) return;
  NodePtr parent = find(slashpath::Dir(key));
  if (!parent) return;
  std::unique_lock lock(parent->mu);
  if (!parent->children) return;
  auto it = parent->children->find(slashpath::Base(key));
  if (it != parent->children->end() && it->second == node) parent->children->erase(it);
}

base::Result<FilePtr> MemMapFs::Create(std::string_view name) {
  std::string key = slashpath::Clean(name);
  std::unique_lock lock(mu_);
  NodePtr node = makeNode(key, false, kModeTemporary | (0666 & ~kCreationMask));
  NodePtr old = find(key);
  if (old) unregisterFromParent(old, key);
  data_[key] = node;
  registerWithParent(node, key, kImplicitDirPerm);
  return FilePtr(std::make_unique<MemFile>(node, std::string(name), true, true, false));
}

base::Status MemMapFs::mkdirLocked(std::string_view name, Mode perm) {
  std::string key = slashpath::Clean(name);
  if (NodePtr existing = find(key)) {
    std::shared_lock nodeLock(existing->mu);
    if (!existing->dir) return PathError("mkdir", name, ErrFileExists);
    return base::OkStatus();
  }
  NodePtr dir = makeNode(key, true, kModeDir | (perm & kModePerm & ~kCreationMask));
  data_[key] = dir;
  registerWithParent(dir, key, perm);
  return base::OkStatus();
}

base::Status MemMapFs::Mkdir(std::string_view name, Mode perm) {
  std::unique_lock lock(mu_);
  return mkdirLocked(name, perm);
}

base::Status MemMapFs::MkdirAll(std::string_view path, Mode perm) {
  std::unique_lock lock(mu_);
  return mkdirLocked(path, perm);
}

base::Result<FilePtr> MemMapFs::Open(std::string_view name) {
  std::string key = slashpath::Clean(name);
  std::shared_lock lock(mu_);
  NodePtr node = find(key);
  if (!node) return PathError("open", name, ErrFileNotFound);
  return FilePtr(std::make_unique<MemFile>(node, std::string(name), true, false, false));
}

base::Result<FilePtr> MemMapFs::OpenFile(std::string_view name, int32_t flag, Mode perm) {
  const int32_t access = flag & kOpenAccessMask;
  const bool readable = access == kOpenReadOnly || access == kOpenReadWrite;
  const bool writable = access == kOpenWriteOnly || access == kOpenReadWrite;
  std::string key = slashpath::Clean(name);
  std::unique_lock lock(mu_);
  NodePtr node = find(key);
  if (node) {
    if ((flag & kOpenCreate) && (flag & kOpenExclusive)) {
      return PathError("open", name, ErrFileExists);
    }
    std::unique_lock nodeLock(node->mu);
    if (writable && node->dir) return PathError("open", name, kIsDirectory);
    if (writable && (flag & kOpenTruncate)) {
      node->data.clear();
      node->modtime = std::chrono::system_clock::now();
    }
  } else {
    if (!(flag & kOpenCreate)) return PathError("open", name, ErrFileNotFound);
    node = makeNode(key, false, kModeTemporary | (perm & kModePerm & ~kCreationMask));
    data_[key] = node;
    registerWithParent(node, key, kImplicitDirPerm);
  }
  return FilePtr(std::make_unique<MemFile>(node, std::string(name), readable, writable,
                                           (flag & kOpenAppend) != 0));
}

base::Status MemMapFs::Remove(std::string_view name) {
  std::string key = slashpath::Clean(name);
  std::unique_lock lock(mu_);
  NodePtr node = find(key);
  if (!node) return PathError("remove", name, ErrFileNotFound);
  {
    std::shared_lock nodeLock(node->mu);
    if (node->children && !node->children->empty()) return PathError("remove", name, kNotEmpty);
  }
  unregisterFromParent(node, key);
  data_.erase(key);
  return base::OkStatus();
}

base::Status MemMapFs::RemoveAll(std::string_view path) {
  if (path.empty()) return base::OkStatus();
  std::string key = slashpath::Clean(path);
  if (key == "." || key == ".." || slashpath::Base(key) == "..") {
    return PathError("RemoveAll", path, kInvalid);
  }
  std::unique_lock lock(mu_);
  if (NodePtr node = find(key)) {
    unregisterFromParent(node, key);
    data_.erase(key);
  }
  std::string prefix = key == "/" ? key : key + "/";
  auto it = data_.lower_bound(prefix);
  while (it != data_.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
    it = data_.erase(it);
  }
  return base::OkStatus();
}

base::Status MemMapFs::Rename(std::string_view oldname, std::string_view newname) {
  std::string from = slashpath::Clean(oldname);
  std::string to = slashpath::Clean(newname);
  auto fail = [&](const base::Error& cause) {
    std::string msg = "rename ";
    msg.append(oldname).append(" ").append(newname).append(": ").append(cause.message());
    return base::Status(base::Error(std::move(msg), cause.kind()));
  };
  std::unique_lock lock(mu_);
  NodePtr node = find(from);
  if (!node) return fail(ErrFileNotFound);
  if (from == to) return base::OkStatus();
  if (find(to)) return fail(ErrDestinationExists);
  if (isRoot(from) || below(to, from)) return fail(kInvalid);

  unregisterFromParent(node, from);
  // Re-file every entry below the old name under the new one.
  std::vector<std::pair<std::string, NodePtr>> moved;
  std::string prefix = from == "/" ? from : from + "/";
  for (auto it = data_.lower_bound(prefix);
       it != data_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
    moved.emplace_back(to + it->first.substr(from.size()), it->second);
    it = data_.erase(it);
  }
  data_.erase(from);
  {
    std::unique_lock nodeLock(node->mu);
    node->name = to;
  }
  data_[to] = node;
  for (auto& [key, child] : moved) {
    {
      std::unique_lock childLock(child->mu);
      child->name = key;
    }
    data_[key] = child;
  }
  registerWithParent(node, to, kImplicitDirPerm);
  return base::OkStatus();
}

base::Result<FileInfo> MemMapFs::Stat(std::string_view name) {
  std::string key = slashpath::Clean(name);
  std::shared_lock lock(mu_);
  NodePtr node = find(key);
  if (!node) return PathError("stat", name, ErrFileNotFound);
  return node->info();
}

base::Status MemMapFs::Chmod(std::string_view name, Mode mode) {
  std::string key = slashpath::Clean(name);
  std::shared_lock lock(mu_);
  NodePtr node = find(key);
  if (!node) return PathError("chmod", name, ErrFileNotFound);
  std::unique_lock nodeLock(node->mu);
  node->mode = mode;
  return base::OkStatus();
}

base::Status MemMapFs::Chtimes(std::string_view name, TimePoint /*atime*/, TimePoint mtime) {
  std::string key = slashpath::Clean(name);
  std::shared_lock lock(mu_);
  NodePtr node = find(key);
  if (!node) return PathError("chtimes", name, ErrFileNotFound);
  std::unique_lock nodeLock(node->mu);
  node->modtime = mtime;
  return base::OkStatus();
}

void MemMapFs::List(std::FILE* out) const {
  std::shared_lock lock(mu_);
  for (const auto& [key, node] : data_) {
    FileInfo info = node->info();
    std::fprintf(out, "%s %lld\n", key.c_str(), static_cast<long long>(info.Size()));
  }
}

}  // namespace vorn::vfs
