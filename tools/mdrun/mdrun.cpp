// mdrun: renders standard input as Markdown with the built-in default
// options and no highlighter, and prints the HTML.
//   mdrun [-toc] [-doc ID] < in.md
// -toc renders the table of contents in front; -doc gives the document id
// that footnote and header ids are made unique with.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "markdown/markdown.h"

using namespace vorn;

int main(int argc, char** argv) {
  markdown::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-toc") == 0) {
      options.htmlFlags |= markdown::kHtmlToc;
    } else if (std::strcmp(argv[i], "-doc") == 0 && i + 1 < argc) {
      std::string id = argv[++i];
      if (!id.empty()) {
        options.params.footnoteAnchorPrefix = id + ":";
        options.params.headerIdSuffix = ":" + id;
      }
    } else {
      std::fprintf(stderr, "usage: mdrun [-toc] [-doc ID] < in.md\n");
      return 2;
    }
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::string html = markdown::Render(input, options);
  std::fwrite(html.data(), 1, html.size(), stdout);
  return 0;
}
