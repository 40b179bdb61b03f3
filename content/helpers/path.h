// Path rules and file helpers: path-safe text from titles, the site's and
// the theme's directories, absolute and relative paths, names, sections,
// the pretty form of output paths, paginated paths, writing streams to any
// file system, and the temporary and cache directories.
//
// Settings are read at each call: "DisablePathToLower", "RemovePathAccents",
// "WorkingDir", "StaticDir", "theme", "paginatePath", "UglyURLs".
// Existence checks take the file system to use; the theme-directory checks
// go to the operating system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "helpers/reader.h"
#include "vfs/vfs.h"

namespace vorn::helpers {

// ---- Lexical path rules ---------------------------------------------------------------------

// The path rules shared by code that serves both file paths and URL paths.
// On this platform both use "/" only and behave alike; callers pick one for
// its meaning.
class FilepathPathBridge {
 public:
  virtual ~FilepathPathBridge() = default;
  virtual std::string Base(std::string_view in) const = 0;
  virtual std::string Clean(std::string_view in) const = 0;
  virtual std::string Dir(std::string_view in) const = 0;
  virtual std::string Ext(std::string_view in) const = 0;
  virtual std::string Join(const std::vector<std::string>& elem) const = 0;
  virtual std::string Separator() const = 0;
};

// File-path rules.
const FilepathPathBridge& FilepathBridge();
// URL path rules (slash-separated).
const FilepathPathBridge& PathBridge();

// Slash-separated paths are cleaned, split and joined with slashpath.
// From the last "." of the last element, or "".
std::string ExtPath(std::string_view p);
// (dir, file) split after the last "/".
std::pair<std::string, std::string> SplitPath(std::string_view p);

// ---- Path-safe text -------------------------------------------------------------------------

// Trimmed, blanks turned into "-", only letters, digits, marks and . / \ _ - #
// kept (accents removed with "RemovePathAccents").
std::string MakePath(std::string_view s);
// MakePath, lower-cased unless "DisablePathToLower".
std::string MakePathSanitized(std::string_view s);
// Trimmed and every "-" turned into a blank.
std::string MakeTitle(std::string_view inpath);
std::string UnicodeSanitize(std::string_view s);

// ---- Names and extensions -------------------------------------------------------------------

// The file name of path without directory and extension, then "." and newExt.
std::string ReplaceExtension(std::string_view path, std::string_view newExt);
// The last element without its extension; "" when the path ends in "/" or
// its last element is "", ".", "..".
std::string Filename(std::string_view in);
// (name, ext) of in under the bridge's rules.
std::pair<std::string, std::string> fileAndExt(std::string_view in, const FilepathPathBridge& b);

// ---- Existence ------------------------------------------------------------------------------

// true when path can be examined; false without error when it does not
// exist; false with the error when examining fails otherwise.
base::Result<bool> Exists(std::string_view path, vfs::Fs& fs);
// true for a directory; false without error when missing or not a directory.
base::Result<bool> DirExists(std::string_view path, vfs::Fs& fs);
// Whether path is a directory; any examination error is returned.
base::Result<bool> IsDir(std::string_view path, vfs::Fs& fs);
// A directory without entries or a file of size 0. A missing path is the
// error "\"path\" path does not exist".
base::Result<bool> IsEmpty(std::string_view path, vfs::Fs& fs);
// Whether the file's content contains subslice.
base::Result<bool> FileContains(std::string_view filename, std::string_view subslice, vfs::Fs& fs);

// ---- Site and theme directories -------------------------------------------------------------

// A rooted path cleaned; any other joined under "WorkingDir" and cleaned.
std::string AbsPathify(std::string_view inPath);
std::string GetStaticDirPath();
// AbsPathify of "themes/<theme>", or "" when no theme is set.
std::string GetThemeDir();
// The theme's static/data directory: "" and no error without a theme; ""
// and "Unable to find %s directory for theme %s in %s" when it is missing.
base::Result<std::string> GetThemeStaticDirPath();
base::Result<std::string> GetThemeDataDirPath();
// GetThemeStaticDirPath with its error dropped.
std::string GetThemesDirPath();
// inPath without the first candidate that is a plain text prefix of it;
// "Can't extract relative path, unknown prefix" when none is (the error
// comes with inPath itself).
struct RelativePath {
  std::string path;
  base::Status status;
};
RelativePath MakePathRelative(std::string_view inPath,
                              const std::vector<std::string>& possibleDirectories);
// MakePathRelative with the site's and the theme's static directories.
RelativePath MakeStaticPathRelative(std::string_view inPath);

// ---- Relative paths -------------------------------------------------------------------------

// "./" or "../" repeated, leading from an output path back to the root.
std::string GetDottedRelativePath(std::string_view inPath);
// path relative to base (both cleaned); a trailing "/" of path is kept.
base::Result<std::string> GetRelativePath(std::string_view path, std::string_view base);
// The lexical relation between two paths (filepath rules), without the
// trailing-slash rule.
base::Result<std::string> RelPath(std::string_view base, std::string_view targ);
// For each path its first non-empty element (or the path itself).
std::vector<std::string> ExtractRootPaths(const std::vector<std::string>& paths);

// ---- Sections and output paths --------------------------------------------------------------

// "/<base>/<paginatePath>/<page>" ("/<paginatePath>/<page>" for an empty
// base), ".html" appended with "UglyURLs".
std::string PaginateAliasPath(std::string_view base, int32_t page);
// The section of a content path: post/x.md, /post/x.md, post/ and
// content/post/x.md give "post"; content/x.md and x.md give "".
std::string GuessSection(std::string_view in);
// dir/name.ext -> dir/name/index.ext; an index file is only cleaned; a path
// without extension gets "index.html" joined to it ("/" when shorter than 2
// characters).
std::string PrettifyPath(std::string_view in);
std::string prettifyPath(std::string_view in, const FilepathPathBridge& b);

// ---- Writing files --------------------------------------------------------------------------

// Creates the missing parent directories (a failure other than "exists"
// is logged at FATAL and ends the process with status 1), then creates or
// truncates the file and copies everything from r into it.
base::Status WriteToDisk(std::string_view inpath, Reader& r, vfs::Fs& fs);
// The same, but directory errors are returned and an existing file fails
// with "<path> already exists" without being touched.
base::Status SafeWriteToDisk(std::string_view inpath, Reader& r, vfs::Fs& fs);

// ---- Temporary and cache directories --------------------------------------------------------

// The operating system's temporary directory ($TMPDIR or /tmp) ending in "/".
std::string OsTempDir();

// The temporary directory ending in "/"; with a sub-path, the sub-directory
// MakePath(subPath) created (0777 before the umask) when missing, ending in
// "/". When it cannot be created, the error is logged and the temporary
// directory itself is returned.
std::string GetTempDir(std::string_view subPath, vfs::Fs& fs);

// The cache directory for "CacheDir", as the command layer chooses it at
// start-up:
//  - cacheDirOption given (--cacheDir): it, with "/" appended, created when
//    DirExists says it is missing;
//  - otherwise a per-user directory in the temporary directory,
//    "<tmp>/vorn_cache-<uid>/", created with mode 0700. On the operating
//    system's file system it must be a real directory owned by this user;
//    one owned by another user (or a symbolic link) is refused: the refusal
//    is logged and "" is returned, which turns the caches off.
std::string GetCacheDir(std::string_view cacheDirOption, vfs::Fs& fs);

}  // namespace vorn::helpers
