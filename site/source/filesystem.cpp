#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "channel/channel.h"
#include "confreg/confreg.h"
#include "helpers/helpers.h"
#include "helpers/path.h"
#include "notelog/notelog.h"
#include "slashpath/slashpath.h"
#include "source/source.h"

namespace vorn::source {

namespace {

// Compiled IgnoreFiles entries, kept for the life of the process (the
// setting rarely changes, and every walked path is tested).
struct RegexCache {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<RE2>, std::less<>> compiled;

  std::shared_ptr<RE2> get(const std::string& pattern) {
    std::lock_guard<std::mutex> lk(mu);
    auto it = compiled.find(pattern);
    if (it != compiled.end()) return it->second;
    RE2::Options opts;
    opts.set_log_errors(false);
    auto re = std::make_shared<RE2>(pattern, opts);
    compiled.emplace(pattern, re);
    return re;
  }
};

RegexCache& regexCache() {
  static RegexCache* c = new RegexCache();
  return *c;
}

std::string lastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

bool isNonProcessablePath(std::string_view path) {
  std::string base = lastElement(path);
  if (!base.empty() && (base[0] == '.' || base[0] == '#' || base.back() == '~')) return true;
  std::vector<std::string> ignores = confreg::GetStringSlice("IgnoreFiles");
  for (const auto& entry : ignores) {
    auto re = regexCache().get(entry);
    if (!re->ok()) {
      helpers::DistinctErrorLog().Printf("Invalid regexp '%s' in ignoreFiles: %s", entry,
                                         re->error());
      return false;
    }
    if (RE2::PartialMatch(re2::StringPiece(path.data(), path.size()), *re)) return true;
  }
  return false;
}

std::vector<FilePtr> Filesystem::Files() {
  if (files_.empty()) captureFiles();
  return files_;
}

std::vector<FilePtr> Filesystem::FilesByExts(const std::vector<std::string>& exts) {
  if (exts.empty()) return Files();
  std::vector<FilePtr> all = Files();
  std::vector<FilePtr> out;
  for (const auto& f : all) {
    for (std::string_view e : exts) {
      if (!e.empty() && e[0] == '.') e.remove_prefix(1);
      if (f->Ext() == e) out.push_back(f);
    }
  }
  return out;
}

base::Status Filesystem::add(std::string_view fullpath, std::unique_ptr<helpers::Reader> r) {
  auto f = File::NewFileFromAbs(Base, fullpath, std::move(r));
  if (!f.ok()) return f.error();
  files_.push_back(std::move(f).value());
  return {};
}

base::Result<std::string> Filesystem::getRelativePath(std::string_view fullpath) const {
  return helpers::GetRelativePath(fullpath, Base);
}

bool Filesystem::avoid(std::string_view path) const {
  return std::find(AvoidPaths.begin(), AvoidPaths.end(), path) != AvoidPaths.end();
}

void Filesystem::captureFiles() {
  walkErrors_.clear();
  walk(Base, true);
}

void Filesystem::walk(const std::string& path, bool isBase) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // A missing base is an empty site (the content directory is checked
    // before the walk); a vanished entry is passed over.
    if (!isBase) {
      walkErrors_.push_back("Cannot read '" + path + "': " + std::string(std::strerror(errno)));
      notelog::ERROR.Printf("Cannot read '%s': %s", path, std::string(std::strerror(errno)));
    }
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) {
      notelog::ERROR.Printf("Cannot read symbolic link '%s', error was: %s", path,
                            std::string(std::strerror(errno)));
      return;
    }
    std::string target(buf.data(), static_cast<size_t>(n));
    if (target.empty() || target[0] != '/') {
      target = slashpath::Join(slashpath::Dir(path), target);
    }
    struct stat tst {};
    if (::stat(target.c_str(), &tst) != 0) {
      notelog::ERROR.Printf("Cannot stat '%s', error was: %s", target,
                            std::string(std::strerror(errno)));
      return;
    }
    if (!S_ISREG(tst.st_mode)) {
      notelog::ERROR.Printf("Symbolic links for directories not supported, skipping '%s'", path);
    }
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    if (avoid(path) || isNonProcessablePath(path)) return;
    DIR* d = ::opendir(path.c_str());
    if (!d) {
      std::string reason = std::strerror(errno);
      walkErrors_.push_back("Cannot read directory '" + path + "': " + reason);
      notelog::ERROR.Printf("Cannot read directory '%s': %s", path, reason);
      return;
    }
    // The directory's own listing says which entries are plain files (most of them), so
    // only the others are looked at one by one.
    std::vector<std::pair<std::string, bool>> entries;  // name, known to be a regular file
    while (struct dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      entries.emplace_back(n, e->d_type == DT_REG);
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> run;  // regular files in a row, in walk order
    for (const auto& [n, regular] : entries) {
      std::string child = path == "/" ? "/" + n : path + "/" + n;
      if (regular) {
        if (!isNonProcessablePath(child)) run.push_back(std::move(child));
        continue;
      }
      addRegularFiles(run);
      walk(child, false);
    }
    addRegularFiles(run);
    return;
  }
  if (isNonProcessablePath(path)) return;
  if (!S_ISREG(st.st_mode)) {
    // Opening a pipe or a device could block the walk or read without end.
    walkErrors_.push_back("Cannot read '" + path + "': not a regular file");
    notelog::ERROR.Printf("Cannot read '%s': not a regular file", path);
    return;
  }
  std::vector<std::string> one{path};
  addRegularFiles(one);
}

void Filesystem::addRegularFiles(std::vector<std::string>& paths) {
  if (paths.empty()) return;
  // Proving each file readable and deriving its names is most of a walk's time: a long run
  // is shared among threads, each taking whole slices; the results keep the walk's order.
  std::vector<FilePtr> found(paths.size());
  std::vector<std::string> failed(paths.size());  // why a file cannot be read
  auto make = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      auto reader = NewLazyFileReader(paths[i]);
      if (!reader.ok()) {
        failed[i] = reader.error().message();
        continue;
      }
      // A path that is not under Base has no name to give it: passed over, as ever.
      auto f = File::NewFileFromAbs(Base, paths[i], std::move(reader).value());
      if (f.ok()) found[i] = std::move(f).value();
    }
  };
  constexpr size_t kSlice = 128;
  const size_t slices = (paths.size() + kSlice - 1) / kSlice;
  const size_t threads =
      std::min<size_t>(slices, std::max(1u, std::thread::hardware_concurrency()));
  if (threads <= 1) {
    make(0, paths.size());
  } else {
    channel::Chan<size_t> queue(slices);
    for (size_t s = 0; s < slices; ++s) queue.send(s);
    queue.close();
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        while (auto s = queue.recv()) make(*s * kSlice, std::min(paths.size(), (*s + 1) * kSlice));
      });
    }
    for (auto& t : pool) t.join();
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (found[i]) {
      files_.push_back(std::move(found[i]));
    } else if (!failed[i].empty()) {
      walkErrors_.push_back("Cannot read '" + paths[i] + "': " + failed[i]);
      notelog::ERROR.Printf("Cannot read '%s': %s", paths[i], failed[i]);
    }
  }
  paths.clear();
}

}  // namespace vorn::source
