// URL rules: URL-safe path text (URLize), normalised URLs (SanitizeURL),
// permalinks and absolute URLs under the site's base URL (MakePermalink,
// AbsURL), root-relative links (RelURL, AddContextRoot) and the two output
// URL styles: pretty URLs naming a directory (/section/post/) and ugly URLs
// naming a file (/section/post.html).
//
// Settings read at each call: "BaseURL", "canonifyURLs", "UglyURLs", and
// through MakePathSanitized "DisablePathToLower" and "RemovePathAccents".
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "helpers/urlparse.h"

namespace vorn::helpers {

// The URL normalised (lower-case scheme and host, no default port, no dot
// segments or duplicate slashes, standard escapes) without a trailing
// slash; a relative path becomes root-relative ("post/x" -> "/post/x").
// Text that does not parse comes back unchanged.
std::string SanitizeURL(std::string_view in);
// The same, keeping a trailing slash (for the site's base URL).
std::string SanitizeURLKeepTrailingSlash(std::string_view in);

// A title or path as URL path text: MakePathSanitized, then percent-encoded
// ("Hello World" -> "hello-world", "C# Tips" -> "c#-tips").
std::string URLize(std::string_view uri);

// plink's path joined under host's path (cleaned); query and fragment of
// plink dropped; a trailing "/" when plink's path has one, or when plink is
// empty and host ends in "/". Errors: either text does not parse, or plink
// has a host ("Can't make permalink from absolute link \"...\"").
base::Result<URL> MakePermalink(std::string_view host, std::string_view plink);

// path under "BaseURL"; "http..." and "//..." come back unchanged.
base::Result<std::string> AbsURL(std::string_view path);
// The root-relative URL of path (under the base URL's path unless
// "canonifyURLs"); other hosts' "http..." URLs and "//..." come back unchanged.
base::Result<std::string> RelURL(std::string_view path);
// relativePath joined under the path part of baseURL; "/" appended again
// when relativePath ends in "/" (and the result is not "/").
base::Result<std::string> AddContextRoot(std::string_view baseURL, std::string_view relativePath);

// URLPrep of URLize of in, in the style of "UglyURLs".
std::string URLizeAndPrep(std::string_view in);
// The final URL of a path: ugly (Uglify) or pretty (PrettifyURL, then a
// trailing "/", ".xml" files left alone).
std::string URLPrep(bool ugly, std::string_view in);
// The pretty form without the index file name: /a/b.html -> /a/b, "" -> /.
std::string PrettifyURL(std::string_view in);
// prettifyPath with URL path rules: /a/b.html -> /a/b/index.html.
std::string PrettifyURLPath(std::string_view in);
// The ugly form: /a/b/ -> /a/b.html, /a/index.html -> /a.html.
std::string Uglify(std::string_view in);

}  // namespace vorn::helpers
