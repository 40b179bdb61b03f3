// Output publishers: they turn the site-relative path of an output into a
// file path under the publish directory and write the output there.
//
//   PagePub             rendered pages: posts/x -> posts/x/index.html
//                       ("pretty"), or posts/x.html with UglyURLs ("ugly");
//   Filesystem          feeds, the sitemap, copied content files: the path
//                       joined under the publish directory unchanged;
//   HTMLRedirectAlias   alias redirect pages (a small HTML page that sends
//                       the browser on to the page's permalink).
//
// Every publisher writes to the destination file system: the one given in
// the record's `Destination`, or else the process-wide vornfs::DestinationFS()
// read at each call.
//
// Safety rules shared by all three:
// - A target path that would land outside the publish directory is refused
//   with an error (kind kOutsidePublishDir) naming the path: ".." elements
//   that climb above the root, and the same hidden in percent-encoded
//   ("%2e%2e", "%2f"), backslash or overlong UTF-8 forms, and NUL bytes. A
//   leading "/" means the root of the site, so "/css/a.css" lands in the
//   publish directory and never at the root of the file system.
// - A file that does not exist yet is created exclusively and written; a
//   file that already holds the same bytes is left alone (its modification
//   time too); any other file is written under a temporary sibling name and
//   then renamed onto its path. So two writers of one path never mix their
//   bytes, a reader never sees half of a replaced file, and a failed write
//   never leaves a partial file behind (the previous file, if any, stays as
//   it was).
//
// Threads: the records are read-only after set-up; Publish may run from any
// number of threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "helpers/reader.h"
#include "template/template.h"
#include "vfs/vfs.h"

namespace vorn::publish {

// A target path that would leave the publish directory.
inline constexpr base::ErrorKind kOutsidePublishDir{"path leaves the publish directory"};

// ---- Publishers of rendered bytes -----------------------------------------------------------

class Output {
 public:
  virtual ~Output() = default;
  // Translates the path and writes everything the reader gives there,
  // creating missing directories and replacing an existing file.
  virtual base::Status Publish(std::string_view path, helpers::Reader& r) const = 0;
  // The file path the output goes to.
  virtual base::Result<std::string> Translate(std::string_view path) const = 0;
};

// A publisher that can also say where an output lands relative to the
// publish directory (for relative URLs).
class OptionalTranslator {
 public:
  virtual ~OptionalTranslator() = default;
  virtual base::Result<std::string> TranslateRelative(std::string_view path) const = 0;
};

// The page publisher.
//
// TranslateRelative: "/" alone gives "index.html". Otherwise the path is
// split after its last "/" into a directory part and a file part; the file
// part's extension (from its last ".") becomes ".html" for ".md" and ".rst",
// stays when it is any other, and is DefaultExtension (".html" when that is
// empty) when there is none. The ugly form dir/name.ext is used with
// UglyURLs, for a file part "index.html", and for "404.html" at the top;
// the pretty form dir/name/index.ext otherwise. Parts are joined with "/"
// and cleaned, so a leading "/" stays:
//
//   posts/my-post     posts/my-post/index.html   (ugly: posts/my-post.html)
//   /posts/my-post/   /posts/my-post/index.html  (ugly: /posts/my-post/.html)
//   posts/a.md        posts/a/index.html
//   tags/index.xml    tags/index/index.xml       (ugly: tags/index.xml)
//   blog/index.html   blog/index.html
//   archive.tar.gz    archive.tar/index.gz
//
// Translate: that result joined under PublishDir; with an empty PublishDir
// the result itself, without a leading "/" (it stays relative).
struct PagePub final : Output, OptionalTranslator {
  PagePub() = default;
  PagePub(bool uglyURLs, std::string defaultExtension, std::string publishDir)
      : UglyURLs(uglyURLs),
        DefaultExtension(std::move(defaultExtension)),
        PublishDir(std::move(publishDir)) {}

  bool UglyURLs = false;
  // The extension for a path without one, with its "."; empty means ".html".
  std::string DefaultExtension;
  std::string PublishDir;
  // Where files go; null means vornfs::DestinationFS().
  std::shared_ptr<vfs::Fs> Destination;

  base::Status Publish(std::string_view path, helpers::Reader& r) const override;
  base::Result<std::string> Translate(std::string_view path) const override;
  base::Result<std::string> TranslateRelative(std::string_view path) const override;
};

// The plain file publisher: Translate joins PublishDir and the path
// ("/css/site.css" -> "<PublishDir>/css/site.css", "a//b/../c" -> "<PublishDir>/a/c").
struct Filesystem final : Output {
  Filesystem() = default;
  explicit Filesystem(std::string publishDir) : PublishDir(std::move(publishDir)) {}

  std::string PublishDir;
  std::shared_ptr<vfs::Fs> Destination;  // null: vornfs::DestinationFS()

  base::Status Publish(std::string_view path, helpers::Reader& r) const override;
  base::Result<std::string> Translate(std::string_view path) const override;
};

// ---- Alias redirect pages -------------------------------------------------------------------

class AliasPublisher {
 public:
  virtual ~AliasPublisher() = default;
  virtual base::Status Publish(std::string_view alias, std::string_view permalink) const = 0;
  virtual base::Result<std::string> Translate(std::string_view alias) const = 0;
};

// What the redirect templates see: {{ .Permalink }}.
struct AliasNode {
  std::string Permalink;
};

// The built-in HTML template set, made once on first use, with the templates
// "alias" and "alias-xhtml" (the same page with the XHTML namespace on the
// html element): a canonical link and a zero-delay refresh to the
// permalink, no body.
const gotmpl::Template& DefaultAliasTemplates();
// The template texts (the "alias" text is 219 bytes).
extern const std::string_view kAliasTemplate;
extern const std::string_view kAliasXHTMLTemplate;

// The alias publisher.
//
// Translate: the alias is cleaned (a rooted alias never climbs above its
// root). Refused, with these messages: an empty alias ("Alias \"\" is an
// empty string"), one that cleans to "/" ("Alias \"%s\" resolves to website
// root directory"), one that climbs out ("Alias \"%s\" traverses outside
// the website root directory"; also for the encoded forms above). Names
// that Windows file systems reject are only warned about (WARN lines).
// Then one leading "/" is dropped, "/index.html" appended unless the alias
// ends in ".html" or ".xhtml" (an INFO line tells when the result differs
// from the alias), and the result joined under PublishDir:
//
//   /old/post/       old/post/index.html
//   old/post.html    old/post.html          (no INFO line)
//   /old/post.xhtml  old/post.xhtml         (written from "alias-xhtml")
//   /a/./b//c/../d   a/b/d/index.html
//
// Publish: a refused alias is logged at ERROR as "<reason>, skipping." and
// reported as success, so one bad alias never stops a build; otherwise the
// template ("alias-xhtml" for a ".xhtml" path, else "alias") is executed
// with an AliasNode into a fresh buffer and written. Template and file
// errors are returned.
//
// With RelativeURLs, a permalink given as a path from the site root
// ("/post/a/") is written relative to the redirect page's own file, so the
// redirect works from disk and under any host: the alias /old/a/ sends to
// "../../post/a/", old.html to "./post/a/". Other permalinks stay as given.
struct HTMLRedirectAlias final : AliasPublisher {
  HTMLRedirectAlias() = default;
  explicit HTMLRedirectAlias(std::string publishDir) : PublishDir(std::move(publishDir)) {}

  std::string PublishDir;
  // A template set holding "alias" and "alias-xhtml"; an invalid handle
  // means DefaultAliasTemplates().
  gotmpl::Template Templates;
  std::shared_ptr<vfs::Fs> Destination;  // null: vornfs::DestinationFS()
  bool RelativeURLs = false;

  base::Status Publish(std::string_view alias, std::string_view permalink) const override;
  base::Result<std::string> Translate(std::string_view alias) const override;

 private:
  // The redirect page's file relative to PublishDir.
  base::Result<std::string> translateRelative(std::string_view alias) const;
};

// The 22 device names Windows reserves ("CON", "PRN", "AUX", "NUL",
// "COM1".."COM9", "LPT1".."LPT9").
extern const std::string_view reservedNames[22];

// ---- Shared rules ---------------------------------------------------------------------------

// `path` (relative to the publish directory; a leading "/" is its root)
// cleaned and without leading "/", or a kOutsidePublishDir error when it
// would climb out, openly or in an encoded form, or holds a NUL byte.
base::Result<std::string> publishRelative(std::string_view path);
// The same check, for a caller that needs only the verdict (copies nothing for a clean path).
base::Status checkInsidePublishDir(std::string_view path);

// Writes everything r gives to path on fs: missing parent directories are
// made, the bytes go to a temporary sibling file that is then renamed onto
// path (replacing an existing file). On failure the temporary file is
// removed and path is left as it was. Bytes in memory (a StringReader) are
// written straight into a new file created exclusively when path does not
// exist, and not written at all when path is a regular file (not a link)
// holding the same bytes.
base::Status writeFileAtomically(vfs::Fs& fs, std::string_view path, helpers::Reader& r);
// The same, the file getting the permission bits `mode` (when given) before
// it is renamed onto path.
base::Status writeFileAtomically(vfs::Fs& fs, std::string_view path, helpers::Reader& r,
                                 std::optional<vfs::Mode> mode);
// writeFileAtomically keeping the permission bits of the file it replaces.
base::Status replaceFileKeepingMode(vfs::Fs& fs, std::string_view path, helpers::Reader& r);

}  // namespace vorn::publish
