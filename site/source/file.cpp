/*
 * Builds File objects from a relative path, optionally with a reader for the body. NewFile finds
 * the offsets of the name, extension and section once, and the accessors cut their views from the
 * stored path; the other two constructors go through it and then attach the contents.
 */
#include <utility>

#include "helpers/helpers.h"
#include "helpers/path.h"
#include "source/source.h"

namespace vorn::source {

FilePtr File::NewFile(std::string_view relpath) {
  auto f = std::make_shared<File>();
  f->relpath_ = std::string(relpath);
  const size_t slash = relpath.rfind('/');
  const size_t logical = slash == std::string_view::npos ? 0 : slash + 1;
  // The dot is sought in the last element only, so dots in directory names do not count. For
  // "post/my.page.md" logical is 5 and dot is 7, so the extension starts at 13 and reads "md".
  const size_t dot = relpath.substr(logical).rfind('.');
  f->logicalStart_ = static_cast<uint32_t>(logical);
  f->extStart_ =
      static_cast<uint32_t>(dot == std::string_view::npos ? relpath.size() : logical + dot + 1);
  // The section is one of the directory's elements: any place in the directory that holds the
  // same text serves as its view.
  const std::string_view dir = relpath.substr(0, logical);
  const std::string section = helpers::GuessSection(dir);
  if (!section.empty()) {
    f->sectionStart_ = static_cast<uint32_t>(dir.find(section));
    f->sectionLen_ = static_cast<uint32_t>(section.size());
  }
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
  // On failure no File is made, and the reader passed in is destroyed with this call.
  if (!rel.ok()) return rel.error();
  return NewFileWithContents(rel.value(), std::move(contents));
}

std::string File::String() { return helpers::ReaderToString(contents_.get()); }

std::string File::Bytes() { return helpers::ReaderToBytes(contents_.get()); }

std::string File::UniqueID() const { return helpers::Md5String(LogicalName()); }

std::string File::BaseFileName() const { return helpers::Filename(LogicalName()); }

LazyFileReader* File::lazyContents() const {
  return dynamic_cast<LazyFileReader*>(contents_.get());
}

}  // namespace vorn::source
