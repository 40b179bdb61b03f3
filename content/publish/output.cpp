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
  auto inside = publishRelative(rel);
  if (!inside.ok()) {
    std::string context = "cannot publish \"";
    context.append(given).append("\"");
    return inside.error().wrap(context);
  }
  if (publishDir.empty()) return std::move(inside).value();
  return slashpath::Join(publishDir, *inside);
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

    if (UglyURLs || file == "index.html" || (dir.empty() && file == "404.html")) {
      rel = slashpath::Join({std::string(dir), std::string(name) + outExt});
    } else {
      rel = slashpath::Join({std::string(dir), std::string(name), "index" + outExt});
    }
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
