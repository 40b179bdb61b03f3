/*
 * Turns AsciiDoc and reStructuredText into HTML by piping the text through a converter program.
 * Both entry points take the same path: cut the first summary divider, look up the preferred
 * program and then its alternative, run it with the cleaned text on standard input, and log a
 * failed run while still using its output. The reStructuredText path then cuts the body out of the
 * full page it gets back.
 */
#include "helpers/external.h"

#include <vector>

#include "helpers/content.h"
#include "helpers/exec.h"
#include "notelog/notelog.h"

namespace vorn::helpers {

namespace {

// Later dividers stay and reach the converter as part of the text.
std::string withoutFirstDivider(std::string_view content) {
  std::string s(content);
  const size_t at = s.find(SummaryDivider);
  if (at != std::string::npos) s.erase(at, SummaryDivider.size());
  return s;
}

base::Result<std::string> findFirst(std::string_view a, std::string_view b) {
  auto p = LookPath(a);
  if (p.ok()) return p;
  // If both lookups fail, the error names the second program; callers test only ok() and log a
  // message of their own.
  return LookPath(b);
}

}  // namespace

std::string GetAsciidocContent(std::string_view content) {
  const std::string cleaned = withoutFirstDivider(content);
  auto path = findFirst("asciidoctor", "asciidoc");
  if (!path.ok()) {
    notelog::ERROR.Println("asciidoctor / asciidoc not found in $PATH: Please install.\n",
                           "                 Leaving AsciiDoc content unrendered.");
    // Returns `content` rather than `cleaned`, so unrendered text keeps its first divider.
    return std::string(content);
  }
  notelog::INFO.Println("Rendering with", *path, "...");
  RunOutput run = RunProgram(*path, {"--no-header-footer", "--safe", "-"}, cleaned, false);
  if (!run.status.ok()) notelog::ERROR.Println(run.status.error().message());
  return std::move(run.stdoutText);
}

std::string GetRstContent(std::string_view content) {
  const std::string cleaned = withoutFirstDivider(content);
  auto path = findFirst("rst2html", "rst2html.py");
  if (!path.ok()) {
    notelog::ERROR.Println("rst2html / rst2html.py not found in $PATH: Please install.\n",
                           "                 Leaving reStructuredText content unrendered.");
    return std::string(content);
  }
  RunOutput run = RunProgram(*path, {"--leave-comments"}, cleaned, false);
  if (!run.status.ok()) notelog::ERROR.Println(run.status.error().message());

  // The views in `lines` point into this string, so run.stdoutText must stay unchanged until `out`
  // is built.
  const std::string& result = run.stdoutText;
  std::vector<std::string_view> lines;
  size_t i = 0;
  for (;;) {
    const size_t j = result.find('\n', i);
    if (j == std::string::npos) {
      // Output that ends in a newline yields an empty last line here, which the count of three
      // below relies on.
      lines.emplace_back(std::string_view(result).substr(i));
      break;
    }
    lines.emplace_back(std::string_view(result).substr(i, j - i));
    i = j + 1;
  }
  size_t body = lines.size();
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].starts_with("<body>")) {
      body = k;
      break;
    }
  }
  if (body == lines.size()) return result;
  // The lines after "<body>" up to the closing body and html tags and the
  // empty last line. Fewer lines than that give an empty body.
  const size_t from = body + 1;
  // For html, head, body, A, B, /body, /html and the empty line there are 8 lines and `body` is 2,
  // so `from` is 3 and `to` is 5: A and B remain.
  const size_t to = lines.size() >= 3 ? lines.size() - 3 : 0;
  std::string out;
  for (size_t k = from; k < to; ++k) {
    if (k > from) out.push_back('\n');
    out.append(lines[k]);
  }
  return out;
}

}  // namespace vorn::helpers
