// The rendering engine behind Render, with the features of other Markdown
// dialects that the standard option bits do not reach. The Mmark layer
// (engines/mmark) switches them on; standard Markdown leaves them off.
#pragma once

#include <string>
#include <string_view>

#include "markdown/markdown.h"

namespace vorn::markdown {

struct DialectFeatures {
  // "[@id]" (also "[@a; @b]", an id may start with "?" or "!") becomes a link
  // to "#id" written "[id]" with class "cite".
  bool citations = false;
  // "(#id)" becomes a link to "#id"; its text is the header of that id, or the
  // id itself when no header has it.
  bool crossReferences = false;
  // Leading lines starting with "%", when every one is a "key = value" line,
  // are a title block: a "title" key is written as <h1 class="title">, the
  // other keys are dropped. Otherwise the lines are ordinary text.
  bool keyValueTitleBlock = false;
  // Repeated header ids get "-1", "-2", ...; without it repeats stay as they
  // are.
  bool uniqueHeaderIds = true;
};

void RenderDialect(std::string& out, std::string_view text, const Options& options,
                   const DialectFeatures& dialect);

}  // namespace vorn::markdown
