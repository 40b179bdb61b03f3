// The page and file publishers.

#include "helpers/path.h"
#include "publish/publish.h"
#include "slashpath/slashpath.h"
#include "vornfs/vornfs.h"

namespace vorn::publish {

namespace {

std::shared_ptr<vfs::Fs> destination(const std::shared_ptr<vfs::Fs>& given) {
  return given ? given : vornfs::DestinationFS();
}

// The publish directory and a checked relative path, joined.
base::Result<std::string> underPublishDir(std::string_view publishDir, std::string_view rel,
                                          std::string_view given) {
  if (auto verdict = checkInsidePublishDir(rel); !verdict.ok()) {
    std::string context = "cannot publish \"";
    context.append(given).append("\"");
    return verdict.error().wrap(context);
  }
  // An accepted path that is clean once its leading slashes are dropped is what
  // publishRelative would give, so it is joined without being copied first.
  std::string_view stripped = rel.substr(std::min(rel.size(), rel.find_first_not_of('/')));
  if (!stripped.empty() && slashpath::IsClean(stripped)) {
    if (publishDir.empty()) return std::string(stripped);
    return slashpath::Join(publishDir, stripped);
  }
  auto inside = publishRelative(rel);
  if (!inside.ok()) return inside.error();
  if (publishDir.empty()) return std::move(inside).value();
  return slashpath::Join(publishDir, *inside);
}

// What slashpath::Join gives for the elements folder, name + nameExt and file + fileExt (the
// empty ones skipped), made in one string.
std::string joinCleaned(std::string_view folder, std::string_view name, std::string_view nameExt,
                        std::string_view file, std::string_view fileExt) {
  std::string joined;
  joined.reserve(folder.size() + name.size() + nameExt.size() + file.size() + fileExt.size() + 2);
  auto add = [&](std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return;
    if (!joined.empty()) joined.push_back('/');
    joined.append(a).append(b);
  };
  add(folder, {});
  add(name, nameExt);
  add(file, fileExt);
  if (joined.empty()) return joined;
  if (slashpath::IsClean(joined)) return joined;
  return slashpath::Clean(joined);
}

}  // namespace

base::Result<std::string> PagePub::TranslateRelative(std::string_view path) const {
  // Checked here, once, for every caller: front matter (url, slugs) and
  // taxonomy terms reach these paths. Both the path given and the file name
  // made from it must stay inside.
  auto refused = [&](const base::Error& err) {
    std::string context = "cannot publish page \"";
    context.append(path).append("\"");
    return err.wrap(context);
  };
  if (auto given = checkInsidePublishDir(path); !given.ok()) return refused(given.error());

  std::string rel;
  if (path == "/") {
    rel = "index.html";
  } else {
    size_t slash = path.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? "" : path.substr(0, slash + 1);
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);

    size_t dot = file.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? "" : file.substr(dot);
    std::string_view name = file.substr(0, file.size() - ext.size());
    std::string outExt;
    if (ext == ".md" || ext == ".rst") {
      outExt = ".html";
    } else if (!ext.empty()) {
      outExt = ext;
    } else {
      outExt = DefaultExtension.empty() ? ".html" : DefaultExtension;
    }

    // The folder's trailing slashes would only be cleaned away again (a folder of slashes
    // keeps one, for the root).
    std::string_view folder = dir;
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    const bool ugly = UglyURLs || file == "index.html" || (dir.empty() && file == "404.html");
    rel = joinCleaned(folder, name, ugly ? outExt : std::string_view(), ugly ? "" : "index",
                      ugly ? std::string_view() : outExt);
  }
  if (auto made = checkInsidePublishDir(rel); !made.ok()) return refused(made.error());
  return rel;
}

base::Result<std::string> PagePub::Translate(std::string_view path) const {
  VORN_ASSIGN_OR_RETURN(std::string rel, TranslateRelative(path));
  return underPublishDir(PublishDir, rel, path);
}

base::Status PagePub::Publish(std::string_view path, helpers::Reader& r) const {
  VORN_ASSIGN_OR_RETURN(std::string file, Translate(path));
  return writeFileAtomically(*destination(Destination), file, r);
}

base::Result<std::string> Filesystem::Translate(std::string_view path) const {
  // The path is already in this platform's separator form.
  return underPublishDir(PublishDir, path, path);
}

base::Status Filesystem::Publish(std::string_view path, helpers::Reader& r) const {
  VORN_ASSIGN_OR_RETURN(std::string file, Translate(path));
  return writeFileAtomically(*destination(Destination), file, r);
}

}  // namespace vorn::publish
