#include "tpl/data.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "confreg/confreg.h"
#include "notelog/notelog.h"
#include "tpl/compare.h"
#include "value/timeval.h"
#include "vornfs/vornfs.h"

namespace vorn::tpl {

using value::Value;

namespace {

// ---- Settings ---------------------------------------------------------------------------------

std::mutex settingsMu;
FetchSettings currentSettings;

std::string sleepText(std::chrono::milliseconds d) {
  return gotime::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(d)).String();
}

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

// ---- Local paths ------------------------------------------------------------------------------

// path cleaned and made relative, or nothing when it climbs out of its root.
std::optional<std::string> belowRoot(std::string_view path) {
  std::string cleaned = vfs::CleanPath(path);
  size_t lead = cleaned.find_first_not_of('/');
  cleaned.erase(0, lead == std::string::npos ? cleaned.size() : lead);
  if (cleaned.empty()) cleaned = ".";
  if (cleaned == ".." || cleaned.rfind("../", 0) == 0) return std::nullopt;
  return cleaned;
}

std::string underWorkingDir(const std::string& workingDir, const std::string& rel) {
  if (workingDir.empty()) return rel;
  if (workingDir.back() == '/') return workingDir + rel;
  return workingDir + "/" + rel;
}

// ---- HTTP -------------------------------------------------------------------------------------

size_t appendBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host of a URL ("scheme://user@host:port/path"), lower-cased.
std::string hostOf(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view rest = url.substr(start + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') return lower(rest.substr(0, rest.find(']') + 1));
  return lower(rest.substr(0, rest.find(':')));
}

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]";
}

// ---- JSON -------------------------------------------------------------------------------------

constexpr size_t kMaxJSONDepth = 10000;

// Builds dynamic values straight from the parser's events, without recursion.
class ValueBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return add(Value()); }
  bool boolean(bool b) { return add(Value::boolean(b)); }
  bool number_integer(json::number_integer_t n) {
    return add(Value::float64(static_cast<double>(n)));
  }
  bool number_unsigned(json::number_unsigned_t n) {
    return add(Value::float64(static_cast<double>(n)));
  }
  bool number_float(json::number_float_t f, const std::string& text) {
    if (!std::isfinite(f)) return fail("number " + text + " is out of range");
    return add(Value::float64(f));
  }
  bool string(std::string& s) { return add(Value::string(std::move(s))); }
  bool binary(json::binary_t&) { return fail("unexpected binary value"); }
  bool start_object(size_t) { return open(true); }
  bool key(std::string& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(false); }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!what.empty() && what.front() == '[') {
      size_t end = what.find("] ");
      if (end != std::string::npos) what.erase(0, end + 2);
    }
    return fail(what);
  }

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    bool object = false;
    std::vector<Value> items;
    value::MapEntries entries;
    std::string key;
  };

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (stack_.back().object) {
      stack_.back().entries.insert_or_assign(Value::string(std::move(stack_.back().key)),
                                             std::move(v));
    } else {
      stack_.back().items.push_back(std::move(v));
    }
    return true;
  }
  bool open(bool object) {
    if (stack_.size() >= kMaxJSONDepth) return fail("exceeded max depth");
    stack_.emplace_back();
    stack_.back().object = object;
    return true;
  }
  bool close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return add(f.object ? Value::anyMap(std::move(f.entries)) : Value::anyList(std::move(f.items)));
  }

  std::vector<Frame> stack_;
  Value root_;
  std::string error_;
};

// ---- CSV --------------------------------------------------------------------------------------

class CSVReader {
 public:
  CSVReader(std::string_view in, char sep) : in_(in), sep_(sep) {}

  // One record, or nothing at the end of the input.
  base::Result<std::optional<std::vector<std::string>>> next() {
    std::string_view line;
    do {
      if (!readLine(line)) return std::optional<std::vector<std::string>>();
    } while (line == "\n");
    std::vector<std::string> fields;
    size_t column = 1;  // 1-based byte column of line's start within its physical line
    for (;;) {
      std::string field;
      if (line.empty() || line.front() != '"') {
        size_t end = line.find(sep_);
        std::string_view raw =
            end == std::string_view::npos ? line.substr(0, line.size() - 1) : line.substr(0, end);
        size_t quote = raw.find('"');
        if (quote != std::string_view::npos)
          return parseError(line_, column + quote, "bare \" in non-quoted-field");
        fields.emplace_back(raw);
        if (end == std::string_view::npos) break;
        line.remove_prefix(end + 1);
        column += end + 1;
        continue;
      }
      // A quoted field, possibly over several lines.
      line.remove_prefix(1);
      column += 1;
      bool recordDone = false;
      for (;;) {
        size_t quote = line.find('"');
        if (quote != std::string_view::npos) {
          field.append(line.substr(0, quote));
          line.remove_prefix(quote + 1);
          column += quote + 1;
          if (!line.empty() && line.front() == '"') {
            field.push_back('"');
            line.remove_prefix(1);
            column += 1;
          } else if (!line.empty() && line.front() == sep_) {
            line.remove_prefix(1);
            column += 1;
            break;
          } else if (line == "\n" || line.empty()) {
            recordDone = true;
            break;
          } else {
            return parseError(line_, column - 1, "extraneous \" in field");
          }
        } else {
          field.append(line);
          if (!readLine(line))
            return parseError(line_, column + field.size(), "extraneous \" in field");
          column = 1;
        }
      }
      fields.push_back(std::move(field));
      if (recordDone) break;
    }
    return std::optional<std::vector<std::string>>(std::move(fields));
  }

  int line() const { return line_; }

 private:
  // The next physical line with a final "\n" ("\r\n" normalised); false at the end.
  bool readLine(std::string_view& line) {
    if (pos_ >= in_.size()) return false;
    size_t nl = in_.find('\n', pos_);
    std::string_view raw =
        nl == std::string_view::npos ? in_.substr(pos_) : in_.substr(pos_, nl - pos_);
    pos_ = nl == std::string_view::npos ? in_.size() : nl + 1;
    ++line_;
    if (!raw.empty() && raw.back() == '\r' && nl != std::string_view::npos) raw.remove_suffix(1);
    buf_.assign(raw);
    buf_.push_back('\n');
    line = buf_;
    return true;
  }

  static base::Error parseError(int line, size_t column, const char* reason) {
    return base::Error("line " + std::to_string(line) + ", column " + std::to_string(column) +
                       ": " + reason);
  }

  std::string_view in_;
  char sep_;
  size_t pos_ = 0;
  int line_ = 0;
  std::string buf_;
};

// ---- Directory entries ------------------------------------------------------------------------

struct DirEntry {
  std::string name;
  int64_t size = 0;
  uint32_t mode = 0;
  gotime::Time modTime;
  bool isDir = false;
};

uint32_t modeOf(const struct stat& st) {
  uint32_t m = st.st_mode & 0777;
  switch (st.st_mode & S_IFMT) {
    case S_IFDIR:
      m |= vfs::kModeDir;
      break;
    case S_IFLNK:
      m |= vfs::kModeSymlink;
      break;
    case S_IFIFO:
      m |= vfs::kModeNamedPipe;
      break;
    case S_IFSOCK:
      m |= vfs::kModeSocket;
      break;
    case S_IFCHR:
      m |= vfs::kModeDevice | vfs::kModeCharDevice;
      break;
    case S_IFBLK:
      m |= vfs::kModeDevice;
      break;
    default:
      break;
  }
  if (st.st_mode & S_ISUID) m |= vfs::kModeSetuid;
  if (st.st_mode & S_ISGID) m |= vfs::kModeSetgid;
  if (st.st_mode & S_ISVTX) m |= vfs::kModeSticky;
  return m;
}

// "drwxr-xr-x": the type letters of the set type bits, then the permissions.
std::string modeString(uint32_t m) {
  static const char letters[] = "dalTLDpSugct?";
  std::string out;
  for (int i = 0; i < 13; ++i) {
    if (m & (1u << (31 - i))) out.push_back(letters[i]);
  }
  if (out.empty()) out.push_back('-');
  static const char rwx[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) out.push_back(m & (1u << (8 - i)) ? rwx[i] : '-');
  return out;
}

const value::Type* fileModeType() {
  static const value::Type* t = [] {
    auto* mt = const_cast<value::Type*>(value::namedType("tpl.FileMode", value::Kind::Uint32));
    value::Method s;
    s.name = "String";
    s.results = {value::stringType()};
    s.call = [](const Value& self, std::span<const Value>) -> base::Result<Value> {
      return Value::string(modeString(static_cast<uint32_t>(self.uintValue())));
    };
    mt->addMethod(std::move(s));
    return mt;
  }();
  return t;
}

const value::Type* fileInfoType() {
  static const value::Type* t = [] {
    fileModeType();
    value::Traits<gotime::Time>::type();
    value::RecordBuilder<DirEntry> b("tpl.dirEntry");
    b.method("Name", [](const DirEntry& e) { return e.name; });
    b.method("Size", [](const DirEntry& e) { return e.size; });
    b.rawMethod([] {
      value::Method m;
      m.name = "Mode";
      m.results = {fileModeType()};
      m.call = [](const Value& self, std::span<const Value>) -> base::Result<Value> {
        const auto* e = static_cast<const DirEntry*>(self.object());
        if (!e) return base::Error("method called on a nil value");
        return Value::unsignedOf(fileModeType(), e->mode);
      };
      return m;
    }());
    b.method("ModTime", [](const DirEntry& e) { return e.modTime; });
    b.method("IsDir", [](const DirEntry& e) { return e.isDir; });
    b.method("Sys", [](const DirEntry&) { return Value(); });
    return value::abstractType("tpl.FileInfo", {"IsDir", "ModTime", "Mode", "Name", "Size", "Sys"});
  }();
  return t;
}

const value::Type* dirListType() { return value::listOf(fileInfoType()); }

base::Result<std::vector<std::shared_ptr<DirEntry>>> listDirectory(const std::string& dir) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) {
    int e = errno;
    return base::Error("open " + dir + ": " +
                       std::error_code(e, std::generic_category()).message());
  }
  std::vector<std::shared_ptr<DirEntry>> out;
  int fd = dirfd(d);
  while (struct dirent* ent = readdir(d)) {
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int e = errno;
      if (e == ENOENT) continue;  // removed while listing
      closedir(d);
      return base::Error("lstat " + dir + "/" + std::string(name) + ": " +
                         std::error_code(e, std::generic_category()).message());
    }
    auto entry = std::make_shared<DirEntry>();
    entry->name = std::string(name);
    entry->size = static_cast<int64_t>(st.st_size);
    entry->mode = modeOf(st);
    entry->modTime = gotime::Unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    entry->isDir = S_ISDIR(st.st_mode);
    out.push_back(std::move(entry));
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
  return out;
}

std::string joinParts(std::span<const std::string> parts) {
  std::string url;
  for (const auto& p : parts) url += p;
  return url;
}

}  // namespace

// ---- Tuning -----------------------------------------------------------------------------------

FetchSettings fetchSettings() {
  std::lock_guard lk(settingsMu);
  return currentSettings;
}

void setFetchSettings(const FetchSettings& s) {
  std::lock_guard lk(settingsMu);
  currentSettings = s;
}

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

std::string getCacheFileID(const std::string& id) {
  return confreg::GetString("CacheDir") + queryEscape(id);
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
  const std::string tmp =
      fID + ".part-" + std::to_string(getpid()) + "-" + std::to_string(++sequence);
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

// ---- Resources --------------------------------------------------------------------------------

base::Result<std::string> httpGet(const std::string& url) {
  size_t colon = url.find("://");
  std::string scheme = lower(url.substr(0, colon == std::string::npos ? 0 : colon));
  if (scheme != "http" && scheme != "https") {
    return base::Error("Get \"" + url + "\": unsupported protocol scheme \"" + scheme + "\"");
  }
  static std::once_flag curlInit;
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return base::Error("Get \"" + url + "\": cannot start an HTTP client");
  const FetchSettings s = fetchSettings();
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(s.totalTimeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "vorn");
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  // As usual for HTTP clients, requests to this machine never go through a proxy.
  if (isLoopbackHost(hostOf(url))) curl_easy_setopt(h, CURLOPT_PROXY, "");
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return base::Error("Get \"" + url + "\": " + detail);
  }
  return body;
}

base::Result<std::string> resGetLocal(const std::string& url, vfs::Fs& fs) {
  std::optional<std::string> rel = belowRoot(url);
  if (!rel) return base::Error("path " + url + " leads out of the working directory");
  std::string jFile = underWorkingDir(confreg::GetString("WorkingDir"), *rel);
  VORN_ASSIGN_OR_RETURN(bool exists, vfs::Exists(fs, jFile));
  if (!exists) return std::string();
  return vfs::ReadFile(fs, jFile);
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

base::Result<std::string> resGetResource(const std::string& url) {
  if (url.empty()) return std::string();
  std::shared_ptr<vfs::Fs> fs = vornfs::SourceFs();
  if (url.find("://") != std::string::npos) return resGetRemote(url, *fs, httpGet);
  return resGetLocal(url, *fs);
}

// ---- Decoders ---------------------------------------------------------------------------------

base::Result<Value> decodeJSON(std::string_view content) {
  ValueBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(content.data(), content.data() + content.size(), &builder);
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
  if (!ok) return base::Error(builder.error().empty() ? "invalid JSON" : builder.error());
  return builder.take();
}

base::Result<Value> parseCSV(std::string_view content, std::string_view sep) {
  if (sep.size() != 1) return base::Error("Incorrect length of csv separator: " + std::string(sep));
  char rSep = sep[0];
  if (rSep == '"' || rSep == '\r' || rSep == '\n')
    return base::Error("invalid field or comment delimiter");
  CSVReader reader(content, rSep);
  const value::Type* recordType = value::listOf(value::stringType());
  std::vector<Value> records;
  size_t fieldsPerRecord = 0;
  for (;;) {
    VORN_ASSIGN_OR_RETURN(auto record, reader.next());
    if (!record) break;
    if (records.empty()) {
      fieldsPerRecord = record->size();
    } else if (record->size() != fieldsPerRecord) {
      return base::Error("line " + std::to_string(reader.line()) +
                         ", column 0: wrong number of fields in line");
    }
    records.push_back(Value::stringList(*record));
  }
  return Value::list(value::listOf(recordType), std::move(records));
}

// ---- Template functions -----------------------------------------------------------------------

Value GetJSON(std::span<const std::string> urlParts) {
  const std::string url = joinParts(urlParts);
  constexpr int kRetries = 1;
  for (int i = 0; i <= kRetries; ++i) {
    auto content = resGetResource(url);
    if (!content.ok()) {
      notelog::ERROR.Printf("Failed to get json resource %s with error message %s", url,
                            content.error().message());
      return Value();
    }
    auto decoded = decodeJSON(content.value());
    if (decoded.ok()) return std::move(decoded).value();
    const auto pause = fetchSettings().retrySleep;
    notelog::ERROR.Printf("Cannot read json from resource %s with error message %s", url,
                          decoded.error().message());
    notelog::ERROR.Printf("Retry #%d for %s and sleeping for %s", i, url, sleepText(pause));
    std::this_thread::sleep_for(pause);
    (void)resDeleteCache(url, *vornfs::SourceFs());
  }
  return Value();
}

Value GetCSV(std::string_view sep, std::span<const std::string> urlParts) {
  const std::string url = joinParts(urlParts);
  constexpr int kRetries = 1;
  auto clearCacheSleep = [&](int i) {
    const auto pause = fetchSettings().retrySleep;
    notelog::ERROR.Printf("Retry #%d for %s and sleeping for %s", i, url, sleepText(pause));
    std::this_thread::sleep_for(pause);
    (void)resDeleteCache(url, *vornfs::SourceFs());
  };
  for (int i = 0; i <= kRetries; ++i) {
    auto content = resGetResource(url);
    if (content.ok() && content.value().find(sep) == std::string::npos) {
      content = base::Error("Cannot find separator " + std::string(sep) + " in CSV.");
    }
    if (!content.ok()) {
      notelog::ERROR.Printf("Failed to read csv resource %s with error message %s", url,
                            content.error().message());
      clearCacheSleep(i);
      continue;
    }
    auto records = parseCSV(content.value(), sep);
    if (!records.ok()) {
      notelog::ERROR.Printf("Failed to parse csv file %s with error message %s", url,
                            records.error().message());
      clearCacheSleep(i);
      continue;
    }
    return std::move(records).value();
  }
  return Value::nullList(value::listOf(value::listOf(value::stringType())));
}

Value ReadDir(std::string_view path) {
  const std::string workingDir = confreg::GetString("WorkingDir");
  const Value none = Value::nullList(dirListType());
  if (path.find("..") != std::string_view::npos) {
    notelog::ERROR.Printf("Path %s contains parent directory marker", path);
    return none;
  }
  std::optional<std::string> rel = belowRoot(path);
  std::string dir = underWorkingDir(workingDir, rel.value_or("."));
  auto entries = listDirectory(dir);
  if (!entries.ok()) {
    notelog::ERROR.Printf("Failed to read Directory %s with error message %s", path,
                          entries.error().message());
    return none;
  }
  std::vector<Value> items;
  items.reserve(entries.value().size());
  for (auto& e : entries.value()) items.push_back(value::refOf<DirEntry>(std::move(e)));
  return Value::list(dirListType(), std::move(items));
}

void addDataFunctions(std::map<std::string, Value>& funcs) {
  const value::Type* str = value::stringType();
  const value::Type* strList = value::listOf(str);
  auto texts = [](std::span<const Value> args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const auto& a : args) out.emplace_back(a.unbox().str());
    return out;
  };
  funcs["getJSON"] = makeTemplateFunc({strList}, true, {value::anyType()},
                                      [texts](std::span<const Value> a) -> base::Result<Value> {
                                        auto parts = texts(a);
                                        return GetJSON(parts);
                                      });
  funcs["getCSV"] = makeTemplateFunc({str, strList}, true, {value::listOf(strList)},
                                     [texts](std::span<const Value> a) -> base::Result<Value> {
                                       auto parts = texts(a.subspan(1));
                                       return GetCSV(a[0].unbox().str(), parts);
                                     });
  funcs["readDir"] = makeTemplateFunc(
      {str}, false, {dirListType()},
      [](std::span<const Value> a) -> base::Result<Value> { return ReadDir(a[0].unbox().str()); });
}

}  // namespace vorn::tpl
