// Permalink patterns: per section, a URL layout such as /:year/:month/:title/
// expanded for each page of the section that has no "url" of its own.
#pragma once

#include <map>
#include <string>

#include "base/result.h"

namespace vorn::vornlib {

class Page;

class PathPattern {
 public:
  PathPattern() = default;
  explicit PathPattern(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  // Segments after the first character split at "/": an empty segment only
  // last, every attribute (":" + word characters, lower-cased) known. The
  // empty pattern is ill-formed.
  bool validate() const;
  // The pattern with each attribute replaced by the page's value; errors
  // read "error expanding %q section %q: %s".
  base::Result<std::string> Expand(const Page& p) const;

 private:
  std::string text_;
};

// Section name to pattern, from the `Permalinks` setting.
using PermalinkOverrides = std::map<std::string, PathPattern>;

}  // namespace vorn::vornlib
