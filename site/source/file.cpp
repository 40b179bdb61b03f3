#include <utility>

#include "helpers/helpers.h"
#include "helpers/path.h"
#include "source/source.h"

namespace vorn::source {

namespace {

void fillDerived(File& f, std::string_view relpath, std::string& relOut, std::string& logical,
                 std::string& dir, std::string& ext, std::string& section) {
  (void)f;
  relOut = std::string(relpath);
  size_t slash = relpath.rfind('/');
  if (slash == std::string_view::npos) {
    dir.clear();
    logical = std::string(relpath);
  } else {
    dir = std::string(relpath.substr(0, slash + 1));
    logical = std::string(relpath.substr(slash + 1));
  }
  size_t dot = logical.rfind('.');
  ext = dot == std::string::npos ? std::string() : logical.substr(dot + 1);
  section = helpers::GuessSection(dir);
}

}  // namespace

FilePtr File::NewFile(std::string_view relpath) {
  auto f = std::make_shared<File>();
  fillDerived(*f, relpath, f->relpath_, f->logicalName_, f->dir_, f->ext_, f->section_);
  return f;
}

FilePtr File::NewFileWithContents(std::string_view relpath,
                                  std::unique_ptr<helpers::Reader> contents) {
  FilePtr f = NewFile(relpath);
  f->contents_ = std::move(contents);
  return f;
}

base::Result<FilePtr> File::NewFileFromAbs(std::string_view base, std::string_view fullpath,
                                           std::unique_ptr<helpers::Reader> contents) {
  auto rel = helpers::GetRelativePath(fullpath, base);
  if (!rel.ok()) return rel.error();
  return NewFileWithContents(rel.value(), std::move(contents));
}

std::string File::String() { return helpers::ReaderToString(contents_.get()); }

std::string File::Bytes() { return helpers::ReaderToBytes(contents_.get()); }

std::string File::UniqueID() const { return helpers::Md5String(logicalName_); }

std::string File::BaseFileName() const { return helpers::Filename(logicalName_); }

LazyFileReader* File::lazyContents() const {
  return dynamic_cast<LazyFileReader*>(contents_.get());
}

}  // namespace vorn::source
