// Lexical rules on slash-separated paths. Nothing here touches a file system;
// every layer that names files or URLs cleans and joins them through these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn::slashpath {

// One "/" between elements, no "." elements, each ".." removes the element
// before it (dropped right after the root, kept at the start of a relative
// path), no trailing "/", "." for an empty result.
std::string Clean(std::string_view path);
// Whether Clean would give the path back unchanged, decided without making a copy. It answers
// true for "/" and for paths of non-empty elements other than "." and "..", with at most one
// leading "/" and no trailing one; anything else is left to Clean.
bool IsClean(std::string_view path);
// Everything up to the last "/", cleaned ("." when there is no "/").
std::string Dir(std::string_view path);
// The last element of the path, trailing slashes ignored; "/" for a path of
// slashes only and "." for an empty one.
std::string Base(std::string_view path);
// The elements joined with "/" and cleaned; empty elements are skipped, and
// all-empty elements give "".
std::string Join(std::string_view a, std::string_view b);
std::string Join(const std::vector<std::string>& elems);

}  // namespace vorn::slashpath
