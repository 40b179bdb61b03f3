// Renders arbitrary bytes with every extension and HTML flag on (and, chosen
// by the first byte, with every one off), with a code-block hook.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "markdown/markdown.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  markdown::Options options;
  bool allOn = data[0] & 1;
  options.extensions = allOn ? 0xFFFFFFFFu : 0u;
  options.htmlFlags = allOn ? 0xFFFFFFFFu : 0u;
  options.params.footnoteAnchorPrefix = "doc:";
  options.params.headerIdSuffix = ":doc";
  options.params.absolutePrefix = "http://h";
  if (data[0] & 2) {
    options.codeBlock = [](std::string_view code, std::string_view lang) {
      return std::optional<std::string>(std::string(lang) + std::string(code));
    };
  }
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  markdown::Render(text, options);
  options.htmlFlags &= ~uint32_t{markdown::kHtmlToc};
  markdown::Render(text, options);
  return 0;
}
