// Amber layouts compiled to Go-template-language text.
//
// Amber is an indentation-based HTML notation with its own expressions:
// "p Hello #{.Name}", "if $n > 1", "each $i, $x in .List", "+card(.Title)".
// The compiler turns a file (with the files it extends and imports) into one
// template text for the template engine to parse; Amber's operators become
// calls of the template function map (a + b is `add a b`, a == b is `eq a b`,
// !a is `not a`, a && b is `and a b`, ...), `extends`/`block` inheritance and
// mixins are resolved at compile time, and every literal text is written so
// that the engine reads it back unchanged. The subset understood here is
// listed in engines/amber/SUBSET.md.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vorn::amber {

// Identity of every error the compiler reports; messages read
// "PATH:LINE: what went wrong".
inline constexpr base::ErrorKind kSyntax{"amber syntax error"};

// Reads the file at `path` for parseFile, `extends` and `import`. Paths
// named in a file are taken relative to that file's directory, cleaned
// lexically ("a/../b" is "b"; a leading ".." stays) and given the extension
// ".amber" when they have none. The reader decides what a path may reach
// (the template store confines it to the layout directory) and returns an
// error for anything it refuses or cannot read.
using FileReader = std::function<base::Result<std::string>(std::string_view path)>;

struct Options {
  // Start every element on its own line, indented by nesting (not inside
  // pre, textarea, script and style).
  bool prettyPrint = true;
  FileReader readFile;
  // Longest template text compile() produces; past it (mixins calling mixins
  // can multiply a small file) it fails instead.
  size_t maxOutputBytes = 16u << 20;
};

// One compilation: parse a file, then compile it. A compiler starts with an
// empty mixin table, which the parsed files (and their imports) fill.
class Compiler {
 public:
  explicit Compiler(Options options = {});
  ~Compiler();
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  // Parses the file at `path`, read through Options::readFile.
  base::Status parseFile(std::string_view path);
  // Parses `text` as the file at `path` (used for messages and to resolve
  // the paths the file names).
  base::Status parseData(std::string_view path, std::string_view text);
  // The template text of the parsed file.
  base::Result<std::string> compile() const;

  struct Impl;  // the compiler's state, opaque outside amber.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

// parseData then compile.
base::Result<std::string> compileData(std::string_view path, std::string_view text,
                                      const Options& options = {});

}  // namespace vorn::amber
