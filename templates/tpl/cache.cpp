// The download cache: one file per URL below "CacheDir", and the per-URL locks.
#include "tpl/data.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "confreg/confreg.h"
#include "helpers/helpers.h"
#include "notelog/notelog.h"

namespace vorn::tpl {

using value::Value;

namespace {

// ---- The per-URL lock table -------------------------------------------------------------------

struct RemoteLock {
  std::shared_mutex mu;
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> m;
};

RemoteLock& remoteURLLock() {
  static RemoteLock* table = new RemoteLock();
  return *table;
}

// Holds a URL's lock for the rest of a scope.
class URLLockGuard {
 public:
  explicit URLLockGuard(const std::string& url) : url_(url) { URLLock(url_); }
  ~URLLockGuard() { URLUnlock(url_); }
  URLLockGuard(const URLLockGuard&) = delete;
  URLLockGuard& operator=(const URLLockGuard&) = delete;

 private:
  const std::string& url_;
};

}  // namespace

// ---- Locks ------------------------------------------------------------------------------------

void URLLock(const std::string& url) {
  RemoteLock& t = remoteURLLock();
  std::mutex* m = nullptr;
  {
    std::unique_lock lk(t.mu);
    auto& slot = t.m[url];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  m->lock();
}

void URLUnlock(const std::string& url) {
  RemoteLock& t = remoteURLLock();
  std::shared_lock lk(t.mu);
  auto it = t.m.find(url);
  if (it != t.m.end()) it->second->unlock();
}

// ---- Cache ------------------------------------------------------------------------------------

std::string queryEscape(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

namespace {

// The longest name of one directory entry most file systems take.
constexpr size_t kMaxFileName = 255;
// How much of an escaped URL a shortened name keeps, for a reader of the directory.
constexpr size_t kShortenedHead = 200;

}  // namespace

std::string cacheFileName(const std::string& id) {
  std::string name = queryEscape(id);
  if (name.size() <= kMaxFileName) return name;
  // A head of the escaped URL and the digest of the whole URL. "%m" never occurs in an escaped
  // URL (a "%" is followed by two upper-case hexadecimal digits), so no URL short enough to be
  // named by its escaping alone gets this name.
  size_t head = kShortenedHead;
  if (name[head - 1] == '%') {
    head -= 1;
  } else if (name[head - 2] == '%') {
    head -= 2;
  }
  return name.substr(0, head) + "%md5-" + helpers::Md5String(id);
}

std::string getCacheFileID(const std::string& id) {
  return confreg::GetString("CacheDir") + cacheFileName(id);
}

// An empty "CacheDir" (the cache directory was refused at start-up) means no cache at all.
bool cacheOff() { return confreg::GetString("CacheDir").empty(); }

base::Result<std::optional<std::string>> resGetCache(const std::string& id, vfs::Fs& fs,
                                                     bool ignoreCache) {
  if (ignoreCache || cacheOff()) return std::optional<std::string>();
  std::string fID = getCacheFileID(id);
  VORN_ASSIGN_OR_RETURN(bool exists, vfs::Exists(fs, fID));
  if (!exists) return std::optional<std::string>();
  VORN_ASSIGN_OR_RETURN(std::string content, vfs::ReadFile(fs, fID));
  return std::optional<std::string>(std::move(content));
}

base::Status resWriteCache(const std::string& id, std::string_view content, vfs::Fs& fs) {
  if (cacheOff()) return base::OkStatus();
  static std::atomic<uint64_t> sequence{0};
  const std::string fID = getCacheFileID(id);
  // A name of its own beside the cache files, short whatever the URL's length.
  const std::string tmp = confreg::GetString("CacheDir") + ".part-" + std::to_string(getpid()) +
                          "-" + std::to_string(++sequence);
  auto created = fs.Create(tmp);
  if (!created.ok())
    return base::Error("Error: " + created.error().message() + ". Failed to create file: " + fID);
  vfs::FilePtr f = std::move(created).value();
  auto written = f->Write(content);
  auto closed = f->Close();
  auto writeFailed = [&](const base::Error& e) {
    (void)fs.Remove(tmp);
    return base::Error("Error: " + e.message() + ". Failed to write to file: " + fID);
  };
  // Moves the finished file into place; a reader sees the old file or the whole new one.
  auto publish = [&]() -> base::Status {
    auto st = fs.Rename(tmp, fID);
    if (!st.ok() && st.error().is(base::kExist)) {
      (void)fs.Remove(fID);
      st = fs.Rename(tmp, fID);
    }
    return st;
  };
  if (written.ok() && written.value() == 0) {
    // An empty body still leaves its (empty) cache file behind.
    auto st = publish();
    if (!st.ok()) (void)fs.Remove(tmp);
    return base::Error("No bytes written to file: " + fID);
  }
  if (!written.ok()) return writeFailed(written.error());
  if (!closed.ok()) return writeFailed(closed.error());
  auto st = publish();
  if (!st.ok()) return writeFailed(st.error());
  return base::OkStatus();
}

base::Status resDeleteCache(const std::string& id, vfs::Fs& fs) {
  if (cacheOff()) return base::OkStatus();
  return fs.Remove(getCacheFileID(id));
}

base::Result<std::string> resGetRemote(const std::string& url, vfs::Fs& fs, const HttpGet& get) {
  {
    VORN_ASSIGN_OR_RETURN(auto cached, resGetCache(url, fs, confreg::GetBool("IgnoreCache")));
    if (cached) return std::move(*cached);
  }
  URLLockGuard lock(url);
  // Another task may have fetched the URL while this one waited.
  VORN_ASSIGN_OR_RETURN(auto cached, resGetCache(url, fs, confreg::GetBool("IgnoreCache")));
  if (cached) return std::move(*cached);
  notelog::INFO.Printf("Downloading: %s ...", url);
  VORN_ASSIGN_OR_RETURN(std::string body, get(url));
  VORN_RETURN_IF_ERROR(resWriteCache(url, body, fs));
  notelog::INFO.Printf("... and cached to: %s", getCacheFileID(url));
  return body;
}

}  // namespace vorn::tpl
