// AsciiDoc and reStructuredText through external programs found in $PATH
// (asciidoctor, else asciidoc; rst2html, else rst2html.py). Conversion
// never fails: without a converter the content comes back unrendered and
// an error is logged; a converter that fails is logged and whatever it
// wrote is used.
#pragma once

#include <string>
#include <string_view>

namespace vorn::helpers {

// The HTML the AsciiDoc converter writes for the content (its first summary
// divider removed), run as `<prog> --no-header-footer --safe -`.
std::string GetAsciidocContent(std::string_view content);

// The body part of the HTML the reStructuredText converter writes, run as
// `<prog> --leave-comments`: the lines after the "<body>" line, without the
// last three lines of the output.
std::string GetRstContent(std::string_view content);

}  // namespace vorn::helpers
