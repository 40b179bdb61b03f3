/*
 * Builds site URLs by combining the parser and normaliser with slash-path joining and the base URL
 * setting. Functions that can reject a URL return a base::Result, while the sanitising and styling
 * ones fall back to text they already hold. URLizeAndPrep runs the longest chain: URLize turns the
 * text into URL path form, SanitizeURL normalises it, then Uglify or PrettifyURL gives it the
 * output style.
 */
#include "helpers/url.h"

#include <cstdio>

#include "confreg/confreg.h"
#include "gofmt/gofmt.h"
#include "helpers/path.h"
#include "helpers/unicode.h"
#include "slashpath/slashpath.h"

namespace vorn::helpers {

namespace {

constexpr uint32_t kSanitizeFlags = kNormalizeSafe | kRemoveTrailingSlash | kRemoveDotSegments |
                                    kRemoveDuplicateSlashes | kRemoveUnnecessaryHostDots |
                                    kRemoveEmptyPortSeparator;
constexpr uint32_t kSanitizeKeepSlashFlags = kSanitizeFlags & ~kRemoveTrailingSlash;
constexpr uint32_t kPrettyFlags = kAddTrailingSlash;

std::string sanitizeURLWithFlags(std::string_view in, uint32_t flags) {
  auto normalized = NormalizeURLString(in, flags);
  if (!normalized.ok()) return std::string(in);
  // The second parse gives access to the normalised path, so that a relative one can be rooted. An
  // empty path stays empty, so "/" stripped of its trailing slash ends as "".
  auto u = ParseURL(*normalized);
  if (!u.ok()) return std::string(in);
  if (!u->path.empty() && u->path[0] != '/') u->path.insert(u->path.begin(), '/');
  return u->String();
}

}  // namespace

std::string SanitizeURL(std::string_view in) { return sanitizeURLWithFlags(in, kSanitizeFlags); }

std::string SanitizeURLKeepTrailingSlash(std::string_view in) {
  return sanitizeURLWithFlags(in, kSanitizeKeepSlashFlags);
}

std::string URLize(std::string_view uri) {
  const std::string sanitized = MakePathSanitized(uri);
  auto u = ParseURL(sanitized);
  // The sanitised text holds no ":", "%", "?" or controls, so it always parses.
  if (!u.ok()) return EscapePath(sanitized);
  return u->String();
}

base::Result<URL> MakePermalink(std::string_view host, std::string_view plink) {
  auto base = ParseURL(host);
  if (!base.ok()) return base.error();
  auto p = ParseURL(plink);
  if (!p.ok()) return p.error();
  if (!p->host.empty()) {
    return base::Error("Can't make permalink from absolute link " + gofmt::Quote(plink));
  }
  URL u = std::move(base).value();
  // Both paths are decoded before joining because SetPath escapes its argument; joining escaped
  // text would turn "%20" into "%2520".
  const std::string linkPath = p->Path();
  u.SetPath(slashpath::Join(u.Path(), linkPath));
  // The join drops a final slash, so it is put back: "/blog/" with an empty plink becomes "/blog"
  // and then "/blog/".
  if (((plink.empty() && host.ends_with('/')) || linkPath.ends_with('/')) &&
      !u.path.ends_with('/')) {
    u.path.push_back('/');
  }
  return u;
}

base::Result<std::string> AbsURL(std::string_view path) {
  if (path.starts_with("http") || path.starts_with("//")) return std::string(path);
  auto u = MakePermalink(confreg::GetString("BaseURL"), path);
  if (!u.ok()) return u.error();
  return u->String();
}

base::Result<std::string> RelURL(std::string_view path) {
  const std::string baseURL = confreg::GetString("BaseURL");
  const bool underBase = path.starts_with(baseURL);
  if ((!underBase && path.starts_with("http")) || path.starts_with("//")) return std::string(path);
  std::string u(underBase ? path.substr(baseURL.size()) : path);
  if (!confreg::GetBool("canonifyURLs")) {
    auto withRoot = AddContextRoot(baseURL, u);
    if (!withRoot.ok()) return withRoot.error();
    u = std::move(withRoot).value();
  }
  if (path.empty() && !u.ends_with('/') && baseURL.ends_with('/')) u.push_back('/');
  // A base URL without a path joins to "post" with no leading slash, so it is added here.
  if (!u.starts_with('/')) u.insert(u.begin(), '/');
  return u;
}

base::Result<std::string> AddContextRoot(std::string_view baseURL, std::string_view relativePath) {
  auto u = ParseURL(baseURL);
  if (!u.ok()) return u.error();
  std::string p = slashpath::Join(u->Path(), relativePath);
  if (p != "/" && relativePath.ends_with('/')) p.push_back('/');
  return p;
}

std::string URLizeAndPrep(std::string_view in) {
  return URLPrep(confreg::GetBool("UglyURLs"), URLize(in));
}

std::string URLPrep(bool ugly, std::string_view in) {
  if (ugly) return Uglify(SanitizeURL(in));
  const std::string x = PrettifyURL(SanitizeURL(in));
  // The extension is tested after prettifying, so "/sitemap.xml" is already "/sitemap/index.xml"
  // and goes on naming a file.
  if (PathBridge().Ext(x) == ".xml") return x;
  auto url = NormalizeURLString(x, kPrettyFlags);
  if (!url.ok()) {
    const std::string line = gofmt::Sprintf(
        "ERROR returned by NormalizeURLString. Returning in = %q\n", std::string(in));
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return std::string(in);
  }
  return std::move(url).value();
}

std::string PrettifyURL(std::string_view in) {
  const std::string x = PrettifyURLPath(in);
  if (PathBridge().Base(x) == "index.html") return PathBridge().Dir(x);
  if (in.empty()) return "/";
  return x;
}

std::string PrettifyURLPath(std::string_view in) { return prettifyPath(in, PathBridge()); }

std::string Uglify(std::string_view in) {
  const FilepathPathBridge& b = PathBridge();
  // Lengths below are counted in characters, not bytes.
  if (b.Ext(in).empty()) {
    // Too short to name a file: "", "/" and "a" become "/".
    if (uni::runeCount(in) < 2) return "/";
    return b.Clean(in) + ".html";
  }
  auto [name, ext] = fileAndExt(in, b);
  if (name == "index") {
    const std::string dir = b.Dir(in);
    // A one-character directory such as "/" has no name to carry the extension, so "/index.html"
    // stays as it is, while "/a/index.html" has the directory "/a" and gives "/a.html".
    if (uni::runeCount(dir) > 1) return dir + ext;
    return std::string(in);
  }
  return b.Clean(in);
}

}  // namespace vorn::helpers
