#include "transform/transform.h"

namespace vorn::transform {

namespace {

// Writes content with every occurrence of tag replaced by the loader; false
// (and nothing written) when the tag does not occur.
bool replaceBodyEnd(contentTransformer& ct, std::string_view content, std::string_view tag) {
  size_t at = content.find(tag);
  if (at == std::string_view::npos) return false;
  size_t start = 0;
  while (at != std::string_view::npos) {
    ct.Write(content.substr(start, at - start));
    ct.Write(kLiveReloadScript);
    start = at + tag.size();
    at = content.find(tag, start);
  }
  ct.Write(content.substr(start));
  return true;
}

}  // namespace

void LiveReloadInject(contentTransformer& ct) {
  std::string_view content = ct.Content();
  if (replaceBodyEnd(ct, content, "</body>")) return;
  if (replaceBodyEnd(ct, content, "</BODY>")) return;
  ct.Write(content);
}

}  // namespace vorn::transform
