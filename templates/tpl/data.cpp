// The data-file functions getJSON, getCSV and readDir, and local resources.
#include "tpl/data.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "codecs/codecs.h"
#include "codecs/csv.h"
#include "confreg/confreg.h"
#include "notelog/notelog.h"
#include "slashpath/slashpath.h"
#include "tpl/compare.h"
#include "value/timeval.h"
#include "vornfs/vornfs.h"

namespace vorn::tpl {

using value::Value;

namespace {

// Duration counts nanoseconds, so 1500 ms has to become 1500000000 before it is formatted for the
// log.
std::string sleepText(std::chrono::milliseconds d) {
  return gotime::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(d)).String();
}

// ---- Local paths ------------------------------------------------------------------------------

// path cleaned and made relative, or nothing when it climbs out of its root.
std::optional<std::string> belowRoot(std::string_view path) {
  // Cleaning comes first because ".." can hide inside a path: a/../../b only shows that it climbs
  // out once it is reduced to ../b.
  std::string cleaned = slashpath::Clean(path);
  size_t lead = cleaned.find_first_not_of('/');
  // Leading slashes are dropped, so /a/b is read as a/b below the root. A path of slashes alone
  // becomes empty and then ".".
  cleaned.erase(0, lead == std::string::npos ? cleaned.size() : lead);
  if (cleaned.empty()) cleaned = ".";
  // Only a whole ".." element is refused. A name such as ..data merely begins with two dots and
  // passes.
  if (cleaned == ".." || cleaned.rfind("../", 0) == 0) return std::nullopt;
  return cleaned;
}

std::string underWorkingDir(const std::string& workingDir, const std::string& rel) {
  // With no working directory set, the path stays relative to the current directory of the
  // process. A leading slash here would turn it into an absolute path.
  if (workingDir.empty()) return rel;
  if (workingDir.back() == '/') return workingDir + rel;
  return workingDir + "/" + rel;
}

// ---- Directory entries ------------------------------------------------------------------------

struct DirEntry {
  std::string name;
  int64_t size = 0;
  // Uses the mode bits of vfs, not those of struct stat. modeOf translates between them.
  uint32_t mode = 0;
  gotime::Time modTime;
  bool isDir = false;
};

// The nine permission bits have the same places in both layouts and are copied. The file type and
// the setuid, setgid and sticky bits lie outside 0777 and are mapped one by one.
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
      // A character device carries two bits, so a test for devices in general finds it as well.
      m |= vfs::kModeDevice | vfs::kModeCharDevice;
      break;
    case S_IFBLK:
      m |= vfs::kModeDevice;
      break;
    // A regular file gets no type bit, and modeString shows that as a leading dash.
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
  // Walks from bit 31 down to bit 19, one letter per bit, so several letters can appear in front
  // of the permissions.
  for (int i = 0; i < 13; ++i) {
    if (m & (1u << (31 - i))) out.push_back(letters[i]);
  }
  if (out.empty()) out.push_back('-');
  static const char rwx[] = "rwxrwxrwx";
  // Bits 8 down to 0 give the nine permission places: 0644 is 110 100 100 in binary and prints as
  // rw-r--r--, after a dash if no type bit is set.
  for (int i = 0; i < 9; ++i) out.push_back(m & (1u << (8 - i)) ? rwx[i] : '-');
  return out;
}

const value::Type* fileModeType() {
  // Built once, on the first call, so later calls return the same type pointer and String is added
  // only once.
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
    // Written by hand so that the result has the type from fileModeType, with its String method.
    // Returning e.mode directly would give a plain number.
    b.rawMethod([] {
      value::Method m;
      m.name = "Mode";
      m.results = {fileModeType()};
      m.call = [](const Value& self, std::span<const Value>) -> base::Result<Value> {
        const auto* e = static_cast<const DirEntry*>(self.object());
        // A reference without an entry gives an error here, since reading the mode through it
        // would crash.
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

// Lists one directory level, sorted by name, without "." and "..". The entries are shared pointers
// so that the template values made from them can keep them alive.
base::Result<std::vector<std::shared_ptr<DirEntry>>> listDirectory(const std::string& dir) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) {
    // errno is copied first, because building the message runs other library calls that may change
    // it.
    int e = errno;
    return base::Error("open " + dir + ": " +
                       std::error_code(e, std::generic_category()).message());
  }
  std::vector<std::shared_ptr<DirEntry>> out;
  // The descriptor belongs to d and is closed by closedir, so it must not be closed on its own.
  int fd = dirfd(d);
  while (struct dirent* ent = readdir(d)) {
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // The lookup is relative to the open directory, so it needs no joined path. Links are not
    // followed: a link to a directory is listed as a link, with isDir false.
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
  // readdir returns names in no fixed order. Sorting by bytes makes the result the same from run
  // to run.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
  return out;
}

// Parts are joined without a separator, so any slash or "?" between them has to be in the parts
// themselves.
std::string joinParts(std::span<const std::string> parts) {
  std::string url;
  for (const auto& p : parts) url += p;
  return url;
}

}  // namespace

base::Result<std::string> resGetLocal(const std::string& url, vfs::Fs& fs) {
  std::optional<std::string> rel = belowRoot(url);
  if (!rel) return base::Error("path " + url + " leads out of the working directory");
  std::string jFile = underWorkingDir(confreg::GetString("WorkingDir"), *rel);
  VORN_ASSIGN_OR_RETURN(bool exists, vfs::Exists(fs, jFile));
  // A missing file is not an error but empty content. GetCSV then fails on the absent separator,
  // while GetJSON passes the empty text to the decoder.
  if (!exists) return std::string();
  return vfs::ReadFile(fs, jFile);
}

base::Result<std::string> resGetResource(const std::string& url) {
  if (url.empty()) return std::string();
  std::shared_ptr<vfs::Fs> fs = vornfs::SourceFs();
  // Only a "://" in the text makes the resource remote. Anything else is looked up as a file below
  // the working directory.
  if (url.find("://") != std::string::npos) return resGetRemote(url, *fs, httpGet);
  return resGetLocal(url, *fs);
}

// ---- Template functions -----------------------------------------------------------------------

base::Result<Value> parseCSV(std::string_view content, std::string_view sep) {
  // The length is counted in bytes, so a single character outside ASCII is refused too.
  if (sep.size() != 1) return base::Error("Incorrect length of csv separator: " + std::string(sep));
  char rSep = sep[0];
  if (rSep == '"' || rSep == '\r' || rSep == '\n')
    return base::Error("invalid field or comment delimiter");
  VORN_ASSIGN_OR_RETURN(auto records, codecs::DecodeCSV(content, rSep));
  const value::Type* recordType = value::listOf(value::stringType());
  std::vector<Value> out;
  out.reserve(records.size());
  for (auto& r : records) out.push_back(Value::stringList(std::move(r)));
  // The list type is given explicitly, so content without records still yields a typed, empty list
  // of string lists.
  return Value::list(value::listOf(recordType), std::move(out));
}

Value GetJSON(std::span<const std::string> urlParts) {
  const std::string url = joinParts(urlParts);
  constexpr int kRetries = 1;
  // Runs for i = 0 and i = 1, so there are two attempts. Only undecodable content leads to the
  // second one; a failed fetch returns an absent value at once.
  for (int i = 0; i <= kRetries; ++i) {
    auto content = resGetResource(url);
    if (!content.ok()) {
      notelog::ERROR.Printf("Failed to get json resource %s with error message %s", url,
                            content.error().message());
      return Value();
    }
    codecs::Decoded decoded = codecs::DecodeJSON(content.value());
    if (decoded.status.ok()) return std::move(decoded.value);
    const auto pause = fetchSettings().retrySleep;
    notelog::ERROR.Printf("Cannot read json from resource %s with error message %s", url,
                          decoded.status.error().message());
    notelog::ERROR.Printf("Retry #%d for %s and sleeping for %s", i, url, sleepText(pause));
    // The pause gives the source time to recover. The cache entry is then deleted so that the next
    // attempt does not read the same bad content again.
    std::this_thread::sleep_for(pause);
    (void)resDeleteCache(url, *vornfs::SourceFs());
  }
  return Value();
}

Value GetCSV(std::string_view sep, std::span<const std::string> urlParts) {
  const std::string url = joinParts(urlParts);
  constexpr int kRetries = 1;
  // Shared by both failure paths of the loop, so fetch errors and parse errors wait and clear the
  // cache alike. In GetJSON a fetch error is not retried.
  auto clearCacheSleep = [&](int i) {
    const auto pause = fetchSettings().retrySleep;
    notelog::ERROR.Printf("Retry #%d for %s and sleeping for %s", i, url, sleepText(pause));
    std::this_thread::sleep_for(pause);
    (void)resDeleteCache(url, *vornfs::SourceFs());
  };
  for (int i = 0; i <= kRetries; ++i) {
    auto content = resGetResource(url);
    // Content without the separator is treated as a failed fetch, so a file with a single column
    // is refused. An empty separator is found at position 0, passes here and is then rejected by
    // parseCSV.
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
  // After the last failure the caller gets a null list of the declared result type, so a template
  // can range over it without a special case.
  return Value::nullList(value::listOf(value::listOf(value::stringType())));
}

Value ReadDir(std::string_view path) {
  const std::string workingDir = confreg::GetString("WorkingDir");
  const Value none = Value::nullList(dirListType());
  // Refuses two dots anywhere in the path, even inside a name such as a..b, which is stricter than
  // belowRoot.
  if (path.find("..") != std::string_view::npos) {
    notelog::ERROR.Printf("Path %s contains parent directory marker", path);
    return none;
  }
  std::optional<std::string> rel = belowRoot(path);
  // An empty path or "/" becomes "." and lists the working directory itself.
  std::string dir = underWorkingDir(workingDir, rel.value_or("."));
  auto entries = listDirectory(dir);
  if (!entries.ok()) {
    notelog::ERROR.Printf("Failed to read Directory %s with error message %s", path,
                          entries.error().message());
    return none;
  }
  std::vector<Value> items;
  items.reserve(entries.value().size());
  // Each entry's ownership moves into its template value, which leaves the pointers in entries
  // empty.
  for (auto& e : entries.value()) items.push_back(value::refOf<DirEntry>(std::move(e)));
  return Value::list(dirListType(), std::move(items));
}

void addDataFunctions(std::map<std::string, Value>& funcs) {
  const value::Type* text = textParamType();
  const value::Type* texts = value::listOf(text);
  const value::Type* records = value::listOf(value::listOf(value::stringType()));
  // Converts the arguments in order and stops at the first that is not usable as text. It is
  // copied into the functions below because they outlive this call.
  auto textsOf = [](std::span<const Value> args) -> base::Result<std::vector<std::string>> {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const auto& a : args) {
      VORN_ASSIGN_OR_RETURN(std::string part, textArg(a));
      out.push_back(std::move(part));
    }
    return out;
  };
  funcs["getJSON"] = makeTemplateFunc({texts}, true, {value::anyType()},
                                      [textsOf](std::span<const Value> a) -> base::Result<Value> {
                                        VORN_ASSIGN_OR_RETURN(auto parts, textsOf(a));
                                        return GetJSON(parts);
                                      });
  // The first argument is the separator and the others are URL parts. They arrive as one flat span
  // even though the last parameter is declared as a list, hence the subspan from 1.
  funcs["getCSV"] = makeTemplateFunc({text, texts}, true, {records},
                                     [textsOf](std::span<const Value> a) -> base::Result<Value> {
                                       VORN_ASSIGN_OR_RETURN(std::string sep, textArg(a[0]));
                                       VORN_ASSIGN_OR_RETURN(auto parts, textsOf(a.subspan(1)));
                                       return GetCSV(sep, parts);
                                     });
  funcs["readDir"] = makeTemplateFunc({text}, false, {dirListType()},
                                      [](std::span<const Value> a) -> base::Result<Value> {
                                        VORN_ASSIGN_OR_RETURN(std::string path, textArg(a[0]));
                                        return ReadDir(path);
                                      });
}

}  // namespace vorn::tpl
