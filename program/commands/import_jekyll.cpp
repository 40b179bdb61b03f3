// `vorn import jekyll`: a Jekyll site turned into a new site: the skeleton, a
// YAML configuration from _config.yml, the static files, and every post and
// draft with its front matter and template tags rewritten.
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "coerce/coerce.h"
#include "commands/commands.h"
#include "commands/runs.h"
#include "confreg/confreg.h"
#include "gofmt/gofmt.h"
#include "gotime/gotime.h"
#include "helpers/path.h"
#include "helpers/reader.h"
#include "notelog/notelog.h"
#include "osfile/osfile.h"
#include "parser/parser.h"
#include "slashpath/slashpath.h"
#include "utils/utils.h"
#include "value/value.h"
#include "vfs/vfs.h"
#include "vornfs/vornfs.h"
#include "vornlib/page.h"

namespace vorn::commands {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSampleTheme = "vorn-sample-theme";
constexpr const char* kSampleThemeRepo = "https://github.com/vornproject/vorn-sample-theme.git";

// What the import makes in the target: the skeleton directories, then the configuration file.
constexpr const char* kSiteParts[] = {"layouts", "content", "archetypes", "static",
                                      "data",    "themes",  "config.yaml"};
constexpr size_t kSiteDirCount = 6;

std::string absClean(const std::string& arg) {
  fs::path p = fs::absolute(arg.empty() ? "." : arg).lexically_normal();
  // A clean path has no trailing "/", so that it compares equal to the
  // same directory reached by a walk.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p.string();
}

// Entries of a directory sorted by name; a listing failure gives none.
std::vector<fs::directory_entry> sortedEntries(const fs::path& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(*it);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  return out;
}

// Whether a symbolic link resolves to something inside the root; links
// that leave the Jekyll tree are never followed.
bool linkStaysInside(const fs::path& link, const fs::path& root) {
  std::error_code ec;
  fs::path target = fs::canonical(link, ec);
  if (ec) return false;
  fs::path base = fs::canonical(root, ec);
  if (ec) return false;
  std::string t = target.string(), b = base.string();
  return t == b || t.starts_with(b.back() == '/' ? b : b + "/");
}

base::Status copyFile(const fs::path& source, const fs::path& dest) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return base::Error("open " + source.string() + ": " + std::strerror(errno));
  std::ofstream out(dest, std::ios::binary | std::ios::trunc);
  if (!out) return base::Error("open " + dest.string() + ": " + std::strerror(errno));
  out << in.rdbuf();
  out.flush();
  if (!out) return base::Error("write " + dest.string() + ": " + std::strerror(errno));
  out.close();
  std::error_code ec;
  fs::permissions(dest, fs::status(source, ec).permissions(), ec);
  return {};
}

// A file's identity: the same directory reached under two spellings (a
// trailing "/", a symbolic link on the way) is one directory.
struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileKey&) const = default;
};

std::optional<FileKey> keyOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileKey{st.st_dev, st.st_ino};
}

// The copy reads the Jekyll tree `root` and writes into the new site `site`,
// which may be the Jekyll tree itself or lie anywhere inside it. The new site
// and its own parts (skeleton directories, configuration) are never copied or
// walked: copying the static directory into itself would go on for ever.
struct CopyScope {
  fs::path root, site;
  std::vector<FileKey> site_keys;  // the new site itself
  std::vector<FileKey> own_keys;   // its skeleton directories and configuration file

  CopyScope(fs::path r, fs::path s) : root(std::move(r)), site(std::move(s)) {
    if (auto k = keyOf(site)) site_keys.push_back(*k);
    for (const char* part : kSiteParts)
      if (auto k = keyOf(site / part)) own_keys.push_back(*k);
  }
  // Whether the entry is the new site, or one of its parts.
  bool isSite(const fs::path& p) const { return has(site_keys, p); }
  bool isOwnPart(const fs::path& p) const { return has(own_keys, p); }

 private:
  static bool has(const std::vector<FileKey>& keys, const fs::path& p) {
    if (keys.empty()) return false;
    auto k = keyOf(p);
    return k && std::find(keys.begin(), keys.end(), *k) != keys.end();
  }
};

// A symbolic link that the import may read through: one to a regular file
// inside the Jekyll tree. Others are skipped with a warning naming them.
bool followableLink(const fs::path& link, const fs::path& root) {
  if (!linkStaysInside(link, root)) {
    notelog::WARN.Println("Skipping symbolic link out of the Jekyll site:", link.string());
    return false;
  }
  std::error_code ec;
  // A linked directory could lead back to its own parent.
  if (fs::is_directory(link, ec)) {
    notelog::WARN.Println("Skipping symbolic link to a directory:", link.string());
    return false;
  }
  return true;
}

base::Status copyTree(const fs::path& source, const fs::path& dest, const CopyScope& scope,
                      bool top);

// One entry of a copied directory: links out of the tree are skipped.
void copyEntry(const fs::directory_entry& e, const fs::path& dest, const CopyScope& scope) {
  std::error_code ec;
  const fs::path to = dest / e.path().filename();
  if (e.is_symlink(ec)) {
    if (!followableLink(e.path(), scope.root)) return;
  } else if (scope.isSite(e.path())) {
    // Copying the new site would copy the copy into itself, deeper at every turn.
    notelog::WARN.Println("Skipping the new site inside the Jekyll site:", e.path().string());
    return;
  } else if (scope.isOwnPart(e.path())) {
    // The Jekyll site is the new site: its skeleton is not one of the Jekyll files.
    notelog::INFO.Println("Skipping a part of the new site:", e.path().string());
    return;
  }
  base::Status st;
  if (e.is_directory(ec))
    st = copyTree(e.path(), to, scope, false);
  else
    st = copyFile(e.path(), to);
  if (!st.ok()) notelog::ERROR.Println(st.error().message());
}

bool excludedAtRoot(const fs::directory_entry& e) {
  const std::string name = e.path().filename().string();
  if (name.starts_with('.') || name.starts_with('_')) return true;
  std::error_code ec;
  if (e.is_directory(ec)) return false;
  const std::string l = base::AsciiLower(name);
  for (std::string_view end :
       {".md", ".markdown", ".html", ".htm", ".xml", ".textile", "rakefile", "gemfile", ".lock"})
    if (l.ends_with(end)) return true;
  return false;
}

// The status of a directory, or why the path is not one.
base::Result<fs::file_status> directoryStatus(const fs::path& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec) return base::Error("stat " + path.string() + ": " + ec.message());
  if (!fs::is_directory(st)) return base::Error(path.string() + " is not a directory");
  return st;
}

base::Status copyTree(const fs::path& source, const fs::path& dest, const CopyScope& scope,
                      bool top) {
  auto dir = directoryStatus(source);
  if (!dir.ok()) return dir.error();
  const fs::file_status st = *dir;
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return base::Error("mkdir " + dest.string() + ": " + ec.message());
  fs::permissions(dest, st.permissions(), ec);
  for (const fs::directory_entry& e : sortedEntries(source)) {
    if (top && excludedAtRoot(e)) continue;
    copyEntry(e, dest, scope);
  }
  return {};
}

value::Value loadJekyllConfig(const std::string& root) {
  auto text = osfile::ReadFile((fs::path(root) / "_config.yml").string());
  if (!text.ok()) return {};
  parser::Decoded d = parser::HandleYAMLMetaData(*text);
  if (!d.status.ok()) return {};
  return d.value;
}

base::Status createConfigFromJekyll(const std::string& target, const std::string& kind,
                                    const value::Value& jekyll) {
  std::string title = "My New Vorn Site";
  std::string baseurl = kPlaceholderBaseURL;
  if (const value::MapEntries* es = jekyll.unbox().entries()) {
    for (const auto& [k, raw] : *es) {
      value::Value v = raw.unbox();
      if (!v.isString()) continue;
      const std::string key = base::AsciiLower(std::string(k.str()));
      if (key == "title") title = std::string(v.str());
      if (key == "url") baseurl = std::string(v.str());
    }
  }
  value::Value m = value::Value::anyMap();
  m.set("baseurl", value::Value::string(baseurl));
  m.set("title", value::Value::string(title));
  m.set("languageCode", value::Value::string("en-us"));
  m.set("disablePathToLower", value::Value::boolean(true));
  const std::string format = parser::FormatSanitize(kind);
  auto by = parser::InterfaceToConfig(m, parser::FormatToLeadRune(format));
  if (!by.ok()) return by.error();
  helpers::StringReader r(*by);
  return helpers::WriteToDisk(slashpath::Join(target, "config." + format), r, *vornfs::SourceFs());
}

void createSiteFromJekyll(const std::string& root, const std::string& target) {
  for (size_t i = 0; i < kSiteDirCount; ++i) {
    const char* d = kSiteParts[i];
    std::error_code ec;
    fs::create_directories(fs::path(target) / d, ec);
    if (ec)
      notelog::FATAL.Fatalln("mkdir " + (fs::path(target) / d).string() + ": " + ec.message());
  }
  base::Status st = createConfigFromJekyll(target, "yaml", loadJekyllConfig(root));
  if (!st.ok()) notelog::ERROR.Println("Writing the configuration:", st.error().message());
  const fs::path dest = fs::path(target) / "static";
  if (auto from = keyOf(root); from && from == keyOf(dest)) {
    // Copying a directory onto itself would empty every file on the way.
    notelog::WARN.Println("Not copying the Jekyll site into itself:", dest.string());
    return;
  }
  st = copyTree(root, dest, CopyScope(root, target), true);
  if (!st.ok()) notelog::ERROR.Println("Copying the static files:", st.error().message());
}

// A configuration file the new site's own would lose to: the configuration
// search takes the first type it finds, and config.yaml comes after most.
std::string rivalConfig(const std::string& target) {
  for (const std::string& ext : confreg::SupportedExts) {
    if (ext == "yaml") continue;
    const fs::path p = fs::path(target) / ("config." + ext);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p, ec)) || fs::is_symlink(p, ec)) return p.string();
  }
  return "";
}

// Jekyll reads a text of categories or tags as words separated by blanks.
std::vector<std::string> words(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !blank(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

base::Result<std::pair<gotime::Time, std::string>> parseJekyllFilename(const std::string& name) {
  static const RE2 re(R"((\d+-\d+-\d+)-(.+)\..*)");
  std::string date, post;
  if (!RE2::PartialMatch(name, re, &date, &post)) return base::Error("filename not match");
  auto t = gotime::Parse("2006-01-02", date);
  if (!t.ok()) return t.error();
  return std::make_pair(*t, post);
}

namespace {

// A post's date and name, from its file name. Jekyll names drafts without a
// date; such a draft is dated the day its file was last changed, as Jekyll
// itself dates it.
base::Result<std::pair<gotime::Time, std::string>> postNamed(const fs::path& path, bool draft) {
  const std::string name = path.filename().string();
  auto dated = parseJekyllFilename(name);
  if (dated.ok() || !draft) return dated;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return dated;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return base::Error("stat " + path.string() + ": " + std::strerror(errno));
  const gotime::Time changed = gotime::Unix(st.st_mtim.tv_sec).UTC();
  return std::make_pair(
      gotime::Date(changed.Year(), changed.Month(), changed.Day(), 0, 0, 0, 0, gotime::UTC()),
      name.substr(0, dot));
}

}  // namespace

base::Result<value::Value> convertJekyllMetaData(const value::Value& m, const std::string& postName,
                                                 gotime::Time postDate, bool draft) {
  const std::string url = postDate.Format("/2006/01/02/") + postName + "/";
  if (m.absent() || m.isNull()) {
    return base::Error(
        "the post has no front matter; Jekyll posts begin with a \"---\" block, which may be "
        "empty: add one and import again");
  }
  auto conv = coerce::ToStringMapE(m);
  if (!conv.ok()) return base::Error("its front matter is not a table of keys and values");
  value::Value meta = conv.value;
  if (meta.absent() || meta.isNull()) meta = value::Value::anyMap();
  if (draft) meta.set("draft", value::Value::boolean(true));

  std::vector<value::Value> keys;
  for (const auto& [k, v] : *meta.entries()) keys.push_back(k);
  std::string finalURL = url;
  static const RE2 timeRe(R"((\d+):(\d+):(\d+))");
  for (const value::Value& key : keys) {
    const value::Value v = meta.lookup(key).unbox();
    const std::string lk = base::AsciiLower(std::string(key.str()));
    value::MapEntries* es = meta.mutableEntries();
    if (lk == "layout") {
      es->erase(key);
    } else if (lk == "permalink") {
      es->erase(key);
      if (v.isString()) finalURL = std::string(v.str());
    } else if (lk == "category") {
      es->erase(key);
      if (v.isString()) meta.set("categories", value::Value::stringList({std::string(v.str())}));
    } else if (lk == "categories" || lk == "tags") {
      if (v.isString()) meta.set(key, value::Value::stringList(words(v.str())));
    } else if (lk == "excerpt_separator") {
      if (key.str() != lk) {
        es->erase(key);
        meta.set(lk, v);
      }
    } else if (lk == "date") {
      es->erase(key);
      int h = 0, mi = 0, s = 0;
      if (v.isString() && RE2::PartialMatch(v.str(), timeRe, &h, &mi, &s))
        postDate = gotime::Date(postDate.Year(), postDate.Month(), postDate.Day(), h, mi, s, 0,
                                gotime::UTC());
    }
  }
  meta.set("url", value::Value::string(finalURL));
  meta.set("date", value::Value::string(postDate.UTC().Format(gotime::RFC3339)));
  return meta;
}

std::string convertJekyllContent(const value::Value& m, const std::string& content) {
  value::Value meta = coerce::ToStringMap(m);
  std::string body;
  size_t start = 0;
  while (true) {
    size_t nl = content.find('\n', start);
    std::string piece =
        content.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    size_t b = piece.find_first_not_of("\r\n");
    size_t e = piece.find_last_not_of("\r\n");
    piece = b == std::string::npos ? "" : piece.substr(b, e - b + 1);
    if (start > 0) body += '\n';
    body += piece;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  value::Value sep = meta.lookup("excerpt_separator").unbox();
  if (sep.isString()) {
    std::string s(sep.str());
    size_t b = s.find_first_not_of(" \t\r\n\v\f");
    size_t e = s.find_last_not_of(" \t\r\n\v\f");
    s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
    // An empty separator marks nothing.
    if (!s.empty()) {
      for (size_t pos = 0; (pos = body.find(s, pos)) != std::string::npos; pos += 11)
        body.replace(pos, s.size(), "<!--more-->");
    }
  }
  static const RE2 more("<!-- more -->");
  static const RE2 raw(R"(\{%\s*raw\s*%\}\s*(.*?)\s*\{%\s*endraw\s*%\})");
  static const RE2 hl(R"({%\s*highlight\s*(.*?)\s*%})");
  static const RE2 endhl(R"({%\s*endhighlight\s*%})");
  RE2::GlobalReplace(&body, more, "<!--more-->");
  RE2::GlobalReplace(&body, raw, "\\1");
  RE2::GlobalReplace(&body, hl, "{{< highlight \\1 >}}");
  RE2::GlobalReplace(&body, endhl, "{{< / highlight >}}");
  return body;
}

base::Status convertJekyllPost(const std::string& path, const std::string& relPath,
                               const std::string& targetDir, bool draft) {
  notelog::TRACE.Println("Converting", path);
  const std::string filename = fs::path(path).filename().string();
  auto parsed = postNamed(path, draft);
  if (!parsed.ok()) {
    notelog::ERROR.Println("Parse filename error:", filename);
    return base::Error(
        gofmt::Sprintf("%s: the names of Jekyll posts start with their date as YYYY-MM-DD, such as "
                       "2014-05-01-my-post.md; rename the file and import again (%s)",
                       path, parsed.error().message()));
  }
  auto [postDate, postName] = *parsed;
  const std::string targetFile = slashpath::Join(targetDir, relPath);
  const std::string targetParent = fs::path(targetFile).parent_path().string();
  std::error_code ec;
  fs::create_directories(targetParent, ec);

  auto text = osfile::ReadFile(path);
  if (!text.ok()) {
    notelog::ERROR.Println("Read file error:", path);
    return text.error();
  }
  auto psr = parser::ReadFrom(*text);
  if (!psr.ok()) {
    notelog::ERROR.Println("Parse file error:", path);
    return psr.error();
  }
  parser::Decoded meta = psr->Metadata();
  if (!meta.status.ok()) {
    notelog::ERROR.Println("Processing file error:", path);
    return meta.status;
  }
  auto newMeta = convertJekyllMetaData(meta.value, postName, postDate, draft);
  if (!newMeta.ok()) {
    notelog::ERROR.Println("Convert metadata error:", path);
    return newMeta.error();
  }
  const std::string content = convertJekyllContent(*newMeta, psr->Content());
  auto page = vornlib::Page::NewPage(filename);
  if (!page.ok()) {
    notelog::ERROR.Println("New page error", filename);
    return page.error();
  }
  (*page)->file().SetDir(targetParent + "/");
  (*page)->SetSourceContent(content);
  // Unlike a dropped result, a post that is not written stops the import.
  base::Status st = (*page)->SetSourceMetaData(*newMeta, '-');
  if (st.ok()) st = (*page)->SaveSourceAs(targetFile);
  if (!st.ok()) {
    notelog::ERROR.Println("Save file error:", targetFile);
    return st;
  }
  notelog::TRACE.Println("Target file:", targetFile);
  return {};
}

void importFromJekyll(cmdtree::Command*, const std::vector<std::string>& args) {
  notelog::SetLogThreshold(notelog::LevelTrace);
  notelog::SetStdoutThreshold(notelog::LevelWarn);
  const int64_t errorsBefore = notelog::ErrorCount();
  if (args.size() < 2) {
    notelog::ERROR.Println(
        "Import from Jekyll requires two paths, e.g. `vorn import jekyll jekyll_root_path "
        "target_path`.");
    utils::Exit(-1);
  }
  std::string root, target;
  try {
    root = absClean(args[0]);
  } catch (const std::exception&) {
    notelog::ERROR.Println("Path error:", args[0]);
    utils::Exit(-1);
  }
  try {
    target = absClean(args[1]);
  } catch (const std::exception&) {
    notelog::ERROR.Println("Path error:", args[1]);
    utils::Exit(-1);
  }
  // A root that is not a directory has nothing to import; making the site
  // anyway would announce an import that never happened.
  if (auto dir = directoryStatus(root); !dir.ok()) {
    notelog::ERROR.Println(dir.error().message());
    utils::Exit(-1);
  }
  // The import writes config.yaml; a configuration of another type in the
  // target would win over it, and the imported title and base URL would be lost.
  if (const std::string rival = rivalConfig(target); !rival.empty()) {
    notelog::ERROR.Println("The target already holds a site configuration:", rival);
    utils::Exit(-1);
  }
  createSiteFromJekyll(root, target);
  notelog::INFO.Println("Import Jekyll from:", root, "to:", target);
  std::cout << "Importing...\n";

  const CopyScope scope(root, target);
  int32_t count = 0, skipped = 0;
  // Depth first, each directory's entries in name order; a link is read
  // through when it leads to a file inside the Jekyll tree.
  std::function<base::Status(const fs::path&)> walk = [&](const fs::path& dir) -> base::Status {
    for (const fs::directory_entry& e : sortedEntries(dir)) {
      std::error_code ec;
      std::string rel = fs::path(e.path()).lexically_relative(root).generic_string();
      if (rel.empty()) {
        notelog::ERROR.Println("Get rel path error:", e.path().string());
        return base::Error("Get rel path error: " + e.path().string());
      }
      const bool post = rel.starts_with("_posts/"), draft = rel.starts_with("_drafts/");
      if (e.is_symlink(ec)) {
        if (!post && !draft) continue;
        if (!followableLink(e.path(), root)) {
          ++skipped;
          continue;
        }
      } else if (e.is_directory(ec)) {
        // The new site is not part of the Jekyll site, even when it lies inside it.
        if (scope.isSite(e.path()) || scope.isOwnPart(e.path())) continue;
        VORN_RETURN_IF_ERROR(walk(e.path()));
        continue;
      }
      if (!post && !draft) continue;
      const std::string relPath =
          post ? "content/post" + rel.substr(6) : "content/draft" + rel.substr(7);
      // A file that is no post (a README beside the posts) is left out; the rest go on.
      if (auto named = postNamed(e.path(), draft); !named.ok()) {
        notelog::WARN.Println(
            "Skipping a file without a date prefix in its name:", e.path().string(),
            "(the names of Jekyll posts start with their date as YYYY-MM-DD, "
            "such as 2014-05-01-my-post.md)");
        ++skipped;
        continue;
      }
      ++count;
      VORN_RETURN_IF_ERROR(convertJekyllPost(e.path().string(), relPath, target, draft));
    }
    return {};
  };
  base::Status st = walk(root);
  if (!st.ok()) {
    std::cout << st.error().message() << "\n";
    utils::Exit(-1);
  }
  std::cout << "Congratulations! " << count << " posts imported!";
  if (skipped > 0) std::cout << " " << skipped << " files skipped.";
  std::cout << "\n";
  std::cout << "Now, start Vorn by yourself: \n"
            << "$ git clone " << kSampleThemeRepo << " " << args[1] << "/themes/" << kSampleTheme
            << "\n";
  std::cout << "$ cd " << args[1] << "\n$ vorn server -w --theme=" << kSampleTheme << "\n";
  // A configuration or static file that was not written leaves the new site incomplete.
  if (const int64_t errors = notelog::ErrorCount() - errorsBefore; errors > 0) {
    notelog::FEEDBACK.Println(gofmt::Sprintf("%d %s during the import; see the ERROR lines above",
                                             errors, errors == 1 ? "error" : "errors"));
    utils::Exit(-1);
  }
}

}  // namespace vorn::commands
