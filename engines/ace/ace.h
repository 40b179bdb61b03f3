// Ace layouts compiled to Go-template-language text.
//
// Ace is an indentation-based HTML notation whose dynamic parts are Go
// template actions written in place ("{{.Title}}"). A layout is a base file
// (the page skeleton, with "= yield NAME" holes) and an inner file (the
// "= content NAME" blocks that fill them); either may pull in shared pieces
// with "= include NAME PIPELINE". The subset understood here is listed in
// engines/ace/SUBSET.md.
//
// compile() turns one base/inner pair into a single template text for the
// template engine to parse:
//
//   <the base's body, each yield written as {{template "OWNER:NAME" .}}>
//   {{define "OWNER:NAME"}}<a content block of the inner file>{{end}}
//   {{define "OWNER:include:PATH"}}<an included file>{{end}}
//
// OWNER is Options::owner, or else the inner file's path (the base's path
// when there is no inner file), so the blocks of two inner files sharing one
// base never meet in the engine's name table, where a second non-empty
// definition of a name fails.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vorn::ace {

// Identity of every error the compiler reports; messages read
// "PATH:LINE: what went wrong".
inline constexpr base::ErrorKind kSyntax{"ace syntax error"};

struct File {
  std::string path;
  std::string content;
};

// A base file, an inner file (empty path and content when the base stands
// alone) and include files known in advance.
struct Source {
  File base;
  File inner;
  std::vector<File> includes;
};

// Fetches the text of an include the source does not carry. It receives the
// name as written after "= include" (no extension added); the caller decides
// where that may point (the template store confines it to the layout
// directory) and returns an error for anything it refuses or cannot read.
using IncludeReader = std::function<base::Result<std::string>(std::string_view name)>;

struct Options {
  IncludeReader readInclude;  // may be empty: then only Source::includes are found
  // The name the blocks are defined under (a template store passes the
  // layout's name relative to its layout directory); when empty, the inner
  // file's path, or the base's when there is no inner file.
  std::string owner;
  // Longest template text compile() produces; a source past it (many includes
  // that each name many others add up) fails instead.
  size_t maxOutputBytes = 16u << 20;
};

// The template text of a base/inner pair, or the first error found.
base::Result<std::string> compile(const Source& source, const Options& options = {});

// The name under which compile() defines content block `name` of `owner`
// (what a yield in the base executes), and include `path`.
std::string contentTemplateName(std::string_view owner, std::string_view name);
std::string includeTemplateName(std::string_view owner, std::string_view path);

}  // namespace vorn::ace
