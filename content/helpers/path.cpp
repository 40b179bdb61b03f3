/*
 * Turns names into path text and files: it cleans names, cuts or swaps extensions, works out
 * relative paths and sections, tests what a file system holds and writes streams to it. The
 * lexical functions work on text alone, and the naming ones take their rules from a
 * FilepathPathBridge backed by slashpath. Site settings are read from confreg at the time of the
 * call, so a changed setting shows in the next result. File tests and writes go through the
 * caller's vfs::Fs, while the theme directory lookup asks the operating system directly. Temporary
 * directory names end in a slash, since names are appended to them directly.
 */
#include "helpers/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "confreg/confreg.h"
#include "gofmt/gofmt.h"
#include "helpers/helpers.h"
#include "helpers/unicode.h"
#include "notelog/notelog.h"
#include "slashpath/slashpath.h"
#include "utf8/utf8.h"
#include "vfs/osfs.h"

namespace vorn::helpers {

// ---- Lexical path rules ---------------------------------------------------------------------

std::string ExtPath(std::string_view p) {
  // Scans from the end and stops at the first slash, so a dot in a directory name does not count:
  // "x.tar.gz" gives ".gz", "v1.2/readme" gives "" and ".profile" gives the whole name.
  for (size_t i = p.size(); i > 0; --i) {
    if (p[i - 1] == '/') break;
    if (p[i - 1] == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

std::pair<std::string, std::string> SplitPath(std::string_view p) {
  const size_t i = p.rfind('/');
  // The slash stays with the directory, so the two parts joined give the input again: "a/b" splits
  // into "a/" and "b". Without a slash the directory is empty, which the writers below take as
  // nothing to create.
  if (i == std::string_view::npos) return {"", std::string(p)};
  return {std::string(p.substr(0, i + 1)), std::string(p.substr(i + 1))};
}

namespace {

class SlashBridge : public FilepathPathBridge {
 public:
  std::string Base(std::string_view in) const override { return slashpath::Base(in); }
  std::string Clean(std::string_view in) const override { return slashpath::Clean(in); }
  std::string Dir(std::string_view in) const override { return slashpath::Dir(in); }
  std::string Ext(std::string_view in) const override { return ExtPath(in); }
  std::string Join(const std::vector<std::string>& elem) const override {
    return slashpath::Join(elem);
  }
  std::string Separator() const override { return "/"; }
};

}  // namespace

const FilepathPathBridge& FilepathBridge() {
  // A function-local static is built on first use and lives until the process ends, so the
  // returned reference can be kept.
  static const SlashBridge b;
  return b;
}
const FilepathPathBridge& PathBridge() {
  static const SlashBridge b;
  return b;
}

// ---- Path-safe text -------------------------------------------------------------------------

std::string UnicodeSanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Walks by character, not by byte, and copies the original bytes of those kept. Spaces are not
  // in the kept set, which is why MakePath turns them into hyphens first.
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    const char32_t r = uni::decode(s, i, len);
    const bool keep = r == '.' || r == '/' || r == '\\' || r == '_' || r == '-' || r == '#' ||
                      uni::isLetter(r) || uni::isDigit(r) || uni::isMark(r);
    // A decoded U+FFFD from an invalid byte is a symbol, so it is never kept.
    if (keep) out.append(s.substr(i, len));
    i += len;
  }
  // Accents go last, on the filtered text; the filter keeps combining marks, so they are still
  // there for this step to work on.
  if (confreg::GetBool("RemovePathAccents")) return uni::removeAccents(out);
  return out;
}

std::string MakePath(std::string_view s) {
  std::string t(uni::trimSpace(s));
  for (char& c : t) {
    // A space byte cannot occur inside a multi-byte UTF-8 character, so replacing byte by byte is
    // correct. " My File! " becomes "My-File" once the sanitizer has dropped the exclamation mark.
    if (c == ' ') c = '-';
  }
  return UnicodeSanitize(t);
}

std::string MakePathSanitized(std::string_view s) {
  if (confreg::GetBool("DisablePathToLower")) return MakePath(s);
  return uni::toLowerString(MakePath(s));
}

std::string MakeTitle(std::string_view inpath) {
  std::string t(uni::trimSpace(inpath));
  for (char& c : t) {
    if (c == '-') c = ' ';
  }
  return t;
}

// ---- Names and extensions -------------------------------------------------------------------

static std::string extractFilename(std::string_view in, std::string_view ext, std::string_view base,
                                   std::string_view sep) {
  // The trailing separator is tested on the whole input because the base name alone may no longer
  // show it; a path that names a directory has no file name.
  if (in.empty() || in.ends_with(sep)) return "";
  if (base.empty() || base == "." || base == ".." || base == sep) return "";
  if (!ext.empty()) {
    const size_t dot = base.rfind('.');
    // Only the last extension is cut, so "b.tar.gz" gives "b.tar". A name whose sole dot comes
    // first, such as ".profile", gives an empty name.
    if (dot != std::string_view::npos) return std::string(base.substr(0, dot));
  }
  return std::string(base);
}

std::pair<std::string, std::string> fileAndExt(std::string_view in, const FilepathPathBridge& b) {
  std::string ext = b.Ext(in);
  const std::string base = b.Base(in);
  return {extractFilename(in, ext, base, b.Separator()), ext};
}

std::string Filename(std::string_view in) { return fileAndExt(in, FilepathBridge()).first; }

std::string ReplaceExtension(std::string_view path, std::string_view newExt) {
  // Only the file name survives, not its directory: "a/b.md" with "html" gives "b.html". The new
  // extension is passed without its dot.
  return fileAndExt(path, FilepathBridge()).first + "." + std::string(newExt);
}

// ---- Existence ------------------------------------------------------------------------------

base::Result<bool> Exists(std::string_view path, vfs::Fs& fs) {
  auto st = fs.Stat(path);
  if (st.ok()) return true;
  // A missing path is an answer, not a failure; other errors, such as a refused permission, are
  // handed on because existence is then unknown.
  if (st.error().is(base::kNotExist)) return false;
  return st.error();
}

base::Result<bool> DirExists(std::string_view path, vfs::Fs& fs) {
  auto st = fs.Stat(path);
  if (st.ok()) return st->IsDir();
  if (st.error().is(base::kNotExist)) return false;
  return st.error();
}

base::Result<bool> IsDir(std::string_view path, vfs::Fs& fs) {
  auto st = fs.Stat(path);
  // Unlike DirExists, a missing path is an error here, not false.
  if (!st.ok()) return st.error();
  return st->IsDir();
}

base::Result<bool> IsEmpty(std::string_view path, vfs::Fs& fs) {
  auto ex = Exists(path, fs);
  if (!ex.ok() || !*ex) return base::Error(gofmt::Quote(path) + " path does not exist");
  auto st = fs.Stat(path);
  if (!st.ok()) return st.error();
  if (st->IsDir()) {
    auto f = fs.Open(path);
    if (!f.ok()) return f.error();
    auto names = (*f)->Readdirnames(-1);
    (void)(*f)->Close();
    return !names.ok() || names->empty();
  }
  // For anything but a directory, empty means a size of zero bytes.
  return st->Size() == 0;
}

base::Result<bool> FileContains(std::string_view filename, std::string_view subslice, vfs::Fs& fs) {
  auto f = fs.Open(filename);
  if (!f.ok()) return f.error();
  FileReader r(**f);
  // The search pulls its data from the open file as it goes, so the close has to come after it.
  const bool found = ReaderContains(&r, subslice);
  (void)(*f)->Close();
  return found;
}

// ---- Site and theme directories -------------------------------------------------------------

std::string AbsPathify(std::string_view inPath) {
  if (!inPath.empty() && inPath[0] == '/') return slashpath::Clean(inPath);
  // A relative path is taken from the WorkingDir setting, not from the process's current
  // directory.
  return slashpath::Clean(slashpath::Join(confreg::GetString("WorkingDir"), inPath));
}

std::string GetStaticDirPath() { return AbsPathify(confreg::GetString("StaticDir")); }

std::string GetThemeDir() {
  if (!ThemeSet()) return "";
  return AbsPathify(slashpath::Join("themes", confreg::GetString("theme")));
}

static base::Result<std::string> getThemeDirPath(std::string_view name) {
  if (!ThemeSet()) return std::string();
  const std::string dir = slashpath::Join(GetThemeDir(), name);
  struct stat sb;
  // Only a path that does not exist becomes an error; after another stat failure the path is still
  // returned. With no theme set, the result is an empty text and no error.
  if (::stat(dir.c_str(), &sb) != 0 && errno == ENOENT) {
    return base::Error(gofmt::Sprintf("Unable to find %s directory for theme %s in %s",
                                      std::string(name), confreg::GetString("theme"), dir));
  }
  return dir;
}

base::Result<std::string> GetThemeStaticDirPath() { return getThemeDirPath("static"); }
base::Result<std::string> GetThemeDataDirPath() { return getThemeDirPath("data"); }

std::string GetThemesDirPath() {
  // The directory returned is the theme's static one, or "" when no theme is set or that directory
  // is missing.
  auto r = GetThemeStaticDirPath();
  return r.ok() ? *r : std::string();
}

RelativePath MakePathRelative(std::string_view inPath,
                              const std::vector<std::string>& possibleDirectories) {
  for (const auto& d : possibleDirectories) {
    // A plain text prefix decides, and the first match in list order wins. The rest keeps its
    // slash when the directory has none at its end: "/site/static/css/a.css" under "/site/static"
    // gives "/css/a.css".
    if (inPath.starts_with(d)) return {std::string(inPath.substr(d.size())), base::OkStatus()};
  }
  // Without a match the full input comes back beside the error, so the caller still has a path.
  return {std::string(inPath), base::Error("Can't extract relative path, unknown prefix")};
}

RelativePath MakeStaticPathRelative(std::string_view inPath) {
  return MakePathRelative(inPath, {GetStaticDirPath(), GetThemesDirPath()});
}

// ---- Relative paths -------------------------------------------------------------------------

// ".*\..{1,6}$": a "." followed by one to six characters (no line feed) at the end.
static bool looksLikeFile(std::string_view s) {
  // Counts the characters already passed, that is, those after the current position. In "a.html"
  // the dot is reached with runes at 4 and accepted; a final dot is met at 0 and merely counted.
  size_t runes = 0;
  size_t i = s.size();
  while (i > 0 && runes < 7) {
    // The last character before i; an invalid byte counts as one character.
    char32_t r;
    const size_t start = i - utf8::decodeLastRune(s.substr(0, i), r);
    // The first byte is enough, since both characters looked for are ASCII and never appear inside
    // a longer UTF-8 character.
    const char c = s[start];
    if (c == '\n') return false;
    if (c == '.' && runes >= 1 && runes <= 6) return true;
    ++runes;
    i = start;
  }
  return false;
}

std::string GetDottedRelativePath(std::string_view inPath) {
  std::string p = slashpath::Clean(inPath);
  if (p == ".") return "./";
  // Clean drops a trailing slash, so it is put back for anything that does not look like a file;
  // otherwise the last directory would be taken for a file name and one level lost.
  if (!looksLikeFile(p) && !p.ends_with('/')) p.push_back('/');
  if (!p.starts_with('/')) p.insert(p.begin(), '/');
  const std::string dir = p.substr(0, p.rfind('/') + 1);
  size_t slashes = 0;
  for (char c : dir) slashes += c == '/';
  if (slashes == 0 || dir == "/") return "./";
  std::string out;
  // The leading slash is the root and needs no step up, hence the start at 1. "/posts/first"
  // becomes "/posts/first/" with three slashes and gives "../../"; "/a/b.html" has the directory
  // "/a/" and gives "../".
  for (size_t k = 1; k < slashes; ++k) out += "../";
  return out;
}

base::Result<std::string> RelPath(std::string_view base0, std::string_view targ0) {
  // A clean path under a clean base (the walk's case) is the part after the base and its slash.
  if (base0 != "/" && slashpath::IsClean(base0) && slashpath::IsClean(targ0) &&
      targ0.size() > base0.size() + 1 && targ0.starts_with(base0) && targ0[base0.size()] == '/') {
    // "/a" and "/a/b/c" give "b/c". "/ab" fails the slash test and goes through the element
    // comparison below.
    return std::string(targ0.substr(base0.size() + 1));
  }
  std::string base = slashpath::Clean(base0);
  const std::string targ = slashpath::Clean(targ0);
  if (targ == base) return std::string(".");
  // The current directory becomes an empty text so that it splits into no elements and adds no
  // "..".
  if (base == ".") base.clear();
  const bool baseRooted = !base.empty() && base[0] == '/';
  const bool targRooted = !targ.empty() && targ[0] == '/';
  auto cannot = [&] {
    return base::Error("Rel: can't make " + targ + " relative to " + (base.empty() ? "." : base));
  };
  // A rooted and an unrooted path can only be related through the working directory, which this
  // lexical function does not consult.
  if (baseRooted != targRooted) return cannot();
  auto split = [](const std::string& p) {
    std::vector<std::string> els;
    size_t i = 0;
    while (i <= p.size()) {
      size_t j = p.find('/', i);
      if (j == std::string::npos) j = p.size();
      // Empty elements are skipped, so the leading slash of a rooted path adds nothing.
      if (j > i) els.push_back(p.substr(i, j - i));
      i = j + 1;
    }
    return els;
  };
  const auto b = split(base);
  const auto t = split(targ == "." ? std::string() : targ);
  size_t common = 0;
  while (common < b.size() && common < t.size() && b[common] == t[common]) ++common;
  for (size_t k = common; k < b.size(); ++k) {
    // Going back up out of a ".." would need the name of a directory the text does not give. A
    // ".." shared by both paths is harmless, as it falls in the common part: "../a" to "../b"
    // gives "../b".
    if (b[k] == "..") return cannot();
  }
  std::string out;
  // One ".." for each base element past the common part, then the rest of the target: from "a/b"
  // to "a/c/d" the common part is "a", giving "../c/d".
  for (size_t k = common; k < b.size(); ++k) {
    if (!out.empty()) out.push_back('/');
    out += "..";
  }
  for (size_t k = common; k < t.size(); ++k) {
    if (!out.empty()) out.push_back('/');
    out += t[k];
  }
  return out.empty() ? std::string(".") : out;
}

base::Result<std::string> GetRelativePath(std::string_view path, std::string_view base) {
  if (!path.empty() && path[0] == '/' && base.empty()) {
    return base::Error("source: missing base directory");
  }
  auto rel = RelPath(base, path);
  if (!rel.ok()) return rel.error();
  std::string r = std::move(rel).value();
  // RelPath's cleaning drops the trailing slash that marks a directory, so it is restored from the
  // input.
  if (path.ends_with('/') && !r.ends_with('/')) r.push_back('/');
  return r;
}

std::vector<std::string> ExtractRootPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    // Stays as the result when no element is found, that is, for an empty path or one of slashes
    // only. Otherwise the first non-empty element replaces it: "/a/b" gives "a".
    std::string root = p;
    size_t i = 0;
    while (i < p.size()) {
      size_t j = p.find('/', i);
      if (j == std::string::npos) j = p.size();
      if (j > i) {
        root = p.substr(i, j - i);
        break;
      }
      i = j + 1;
    }
    out.push_back(root);
  }
  return out;
}

// ---- Sections and output paths --------------------------------------------------------------

std::string PaginateAliasPath(std::string_view base, int32_t page) {
  // The path text of the pagers' own links ("Seite n" -> "seite-n").
  const std::string paginatePath = MakePathSanitized(confreg::GetString("paginatePath"));
  // With the setting "page", base "posts" and page 2 give "/posts/page/2", or "/posts/page/2.html"
  // under UglyURLs. The base is inserted unchanged, while the setting is sanitized.
  std::string p = base.empty() ? gofmt::Sprintf("/%s/%d", paginatePath, page)
                               : gofmt::Sprintf("/%s/%s/%d", std::string(base), paginatePath, page);
  if (confreg::GetBool("UglyURLs")) p += ".html";
  return p;
}

std::string GuessSection(std::string_view in) {
  // The elements of the path, split at every "/" (empty ones included); only the first three
  // and their count matter.
  std::string_view first[3];
  size_t count = 0;
  size_t i = 0;
  for (;;) {
    const size_t j = in.find('/', i);
    std::string_view part = j == std::string_view::npos ? in.substr(i) : in.substr(i, j - i);
    // Later elements are counted but not stored, which keeps the writes within the array.
    if (count < 3) first[count] = part;
    ++count;
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  if (count < 2) return "";
  std::string_view* parts = first;
  if (parts[0].empty()) {
    // A leading slash makes the first element empty, so "/a.md" has two elements but no section.
    if (count < 3) return "";
    ++parts;
    --count;
  }
  if (parts[0] == "content") {
    // Below "content" a section needs a further element after it: "content/posts/a.md" gives
    // "posts", "content/a.md" gives "". Elsewhere the first element is the section, so
    // "/posts/a.md" gives "posts".
    if (count > 2) return std::string(parts[1]);
    return "";
  }
  return std::string(parts[0]);
}

std::string prettifyPath(std::string_view in, const FilepathPathBridge& b) {
  if (ExtPath(in).empty()) {
    // Counted in characters: a one-character name such as "é" is the root too.
    if (uni::runeCount(in) < 2) return b.Separator();
    return b.Join({b.Clean(in), "index.html"});
  }
  auto [name, ext] = fileAndExt(in, b);
  // An index file already has the pretty form and is only cleaned. Other files move into a
  // directory of their own name and keep their extension: "/a/feed.xml" becomes
  // "/a/feed/index.xml".
  if (name == "index") return b.Clean(in);
  return b.Join({b.Dir(in), name, "index" + ext});
}

std::string PrettifyPath(std::string_view in) { return prettifyPath(in, FilepathBridge()); }

// ---- Writing files --------------------------------------------------------------------------

static base::Status copyInto(vfs::File& f, Reader& r) {
  char chunk[32 * 1024];
  for (;;) {
    auto n = r.Read(std::span<char>(chunk, sizeof chunk));
    if (!n.ok()) {
      // End of stream arrives as an error value and is the normal way out; a read of zero bytes
      // also ends the copy.
      if (n.error().is(vfs::kEOF)) return base::OkStatus();
      return n.error();
    }
    if (*n == 0) return base::OkStatus();
    std::string_view data(chunk, *n);
    // A write may take only part of the data, so the rest is offered again. A write of zero bytes
    // is an error, since the loop would otherwise never end.
    while (!data.empty()) {
      auto w = f.Write(data);
      if (!w.ok()) return w.error();
      if (*w == 0) return base::Error("short write");
      data.remove_prefix(*w);
    }
  }
}

static base::Status createAndCopy(std::string_view inpath, Reader& r, vfs::Fs& fs) {
  auto f = fs.Create(inpath);
  if (!f.ok()) return f.error();
  base::Status st = copyInto(**f, r);
  // The file is closed even after a failed copy. The copy's error takes precedence, but a close
  // error is reported too, because delayed write failures can surface there.
  base::Status closed = (*f)->Close();
  if (!st.ok()) return st;
  return closed;
}

base::Status WriteToDisk(std::string_view inpath, Reader& r, vfs::Fs& fs) {
  const auto [dir, file] = SplitPath(inpath);
  if (!dir.empty()) {
    base::Status st = fs.MkdirAll(dir, 0777);
    // A directory that already exists is accepted; other failures go to the fatal logger instead
    // of being returned.
    if (!st.ok() && !st.error().is(base::kExist)) notelog::FATAL.Fatal(st.error().message());
  }
  return createAndCopy(inpath, r, fs);
}

base::Status SafeWriteToDisk(std::string_view inpath, Reader& r, vfs::Fs& fs) {
  const auto [dir, file] = SplitPath(inpath);
  if (!dir.empty()) {
    base::Status st = fs.MkdirAll(dir, 0777);
    if (!st.ok()) return st;
  }
  auto ex = Exists(inpath, fs);
  if (!ex.ok()) return ex.error();
  if (*ex) return base::Error(std::string(inpath) + " already exists", base::kExist);
  // Exclusive, so a file that appears after the test is not replaced either.
  auto f = fs.OpenFile(inpath, vfs::kOpenWriteOnly | vfs::kOpenCreate | vfs::kOpenExclusive, 0666);
  if (!f.ok()) {
    // Losing the race gives the same message and error kind as the test above, so callers need to
    // recognise only one case.
    if (f.error().is(base::kExist))
      return base::Error(std::string(inpath) + " already exists", base::kExist);
    return f.error();
  }
  base::Status st = copyInto(**f, r);
  base::Status closed = (*f)->Close();
  if (!st.ok()) return st;
  return closed;
}

// ---- Temporary and cache directories --------------------------------------------------------

static std::string addSlash(std::string p) {
  if (!p.ends_with('/')) p.push_back('/');
  return p;
}

std::string OsTempDir() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, giving "/tmp/".
  return addSlash(t && *t ? std::string(t) : std::string("/tmp"));
}

std::string GetTempDir(std::string_view subPath, vfs::Fs& fs) {
  const std::string tmp = OsTempDir();
  if (subPath.empty()) return tmp;
  const std::string dir = tmp + MakePath(subPath);
  auto ex = Exists(dir, fs);
  if (ex.ok() && *ex) return addSlash(dir);
  base::Status st = fs.MkdirAll(dir, 0777);
  if (!st.ok()) {
    notelog::ERROR.Printf("Unable to create the directory %s: %s", dir, st.error().message());
    // Falls back to the temporary root, so the caller still gets a directory, though not the one
    // asked for.
    return tmp;
  }
  return addSlash(dir);
}

std::string GetCacheDir(std::string_view cacheDirOption, vfs::Fs& fs) {
  if (!cacheDirOption.empty()) {
    const std::string dir = addSlash(std::string(cacheDirOption));
    auto ex = DirExists(dir, fs);
    if (!ex.ok() || !*ex) {
      base::Status st = fs.MkdirAll(dir, 0777);
      if (!st.ok())
        notelog::ERROR.Printf("Unable to create the cache directory %s: %s", dir,
                              st.error().message());
    }
    // A directory named by the option is returned even if creating it failed; only the default
    // directory below answers "" to turn caching off.
    return dir;
  }
  // A name of our own in the shared temporary directory: another user may
  // have made it first, so ownership is checked before anything is cached.
  const std::string dir = OsTempDir() + "vorn_cache-" + std::to_string(::geteuid());
  base::Status st = fs.MkdirAll(dir, 0700);
  if (!st.ok()) {
    notelog::ERROR.Printf("Unable to create the cache directory %s: %s; caching is off", dir,
                          st.error().message());
    return "";
  }
  // The checks below ask the operating system, so they make sense only when fs is the real file
  // system; for another one they would examine an unrelated directory.
  if (dynamic_cast<vfs::OsFs*>(&fs) != nullptr) {
    struct stat sb;
    // lstat describes a symbolic link itself, so a planted link fails the directory test below.
    // The path must have no trailing slash here, since that would make the system follow the link;
    // the slash is added only on return.
    if (::lstat(dir.c_str(), &sb) != 0) {
      notelog::ERROR.Printf("Unable to examine the cache directory %s: %s; caching is off", dir,
                            std::string(std::strerror(errno)));
      return "";
    }
    if (!S_ISDIR(sb.st_mode) || sb.st_uid != ::geteuid()) {
      notelog::ERROR.Printf(
          "The cache directory %s is not a directory owned by this user; caching is off", dir);
      return "";
    }
    // The mask 077 picks the group and other permissions. A directory found with 0755 leaves 055
    // and is narrowed to 0700; one with 0700 leaves 0 and is not touched. Ownership is tested
    // first, so only the user's own directory is changed.
    if ((sb.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
      notelog::ERROR.Printf("Unable to restrict the cache directory %s: %s; caching is off", dir,
                            std::string(std::strerror(errno)));
      return "";
    }
  }
  return addSlash(dir);
}

}  // namespace vorn::helpers
