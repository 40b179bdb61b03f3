// Writing a page back as a content file, for the commands that create or
// rewrite content. The site build never saves pages.
#include <string>

#include "bufferpool/bufferpool.h"
#include "helpers/path.h"
#include "helpers/reader.h"
#include "notelog/notelog.h"
#include "parser/parser.h"
#include "publish/publish.h"
#include "vfs/vfs.h"
#include "vornfs/vornfs.h"
#include "vornlib/page.h"

namespace vorn::vornlib {

namespace {

base::Status saveSource(const std::string& by, std::string_view inpath, bool safe) {
  std::string path(inpath);
  if (!path.starts_with('/')) path = helpers::AbsPathify(path);
  notelog::INFO.Println("creating", path);
  helpers::StringReader r(by);
  std::shared_ptr<vfs::Fs> fs = vornfs::SourceFs();
  if (safe) return helpers::SafeWriteToDisk(path, r, *fs);
  // A rewrite that fails half-way must leave the old file whole.
  return publish::replaceFileKeepingMode(*fs, path, r);
}

}  // namespace

void Page::SetSourceContent(std::string_view content) {
  mutableExtras().sourceContent = std::string(content);
}

base::Status Page::SetSourceMetaData(const value::Value& in, char mark) {
  auto by = parser::InterfaceToFrontMatter(in, mark);
  if (!by.ok()) return by.error();
  std::string& block = mutableExtras().sourceFrontmatter;
  block = std::move(*by);
  block.push_back('\n');
  return {};
}

static base::Status saveSourceAs(const Page& p, std::string_view path, bool safe) {
  std::string bytes;
  {
    bufferpool::Borrowed buf;
    buf->append(p.extras().sourceFrontmatter);
    buf->append(p.extras().sourceContent);
    bytes = *buf;
  }
  return saveSource(bytes, path, safe);
}

base::Status Page::SaveSourceAs(std::string_view path) { return saveSourceAs(*this, path, false); }

base::Status Page::SafeSaveSourceAs(std::string_view path) {
  return saveSourceAs(*this, path, true);
}

base::Status Page::SaveSource() { return SaveSourceAs(FullFilePath()); }

}  // namespace vorn::vornlib
