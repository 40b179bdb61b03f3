// Extracts the shortcodes of arbitrary text with a store that holds one shortcode with inner
// text and one without: nothing may crash, and every placeholder in the text has its shortcode.
// Templates are not executed (the built-in ones run external programs).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tpl/tpl.h"
#include "vornlib/shortcodes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  static const auto store = [] {
    auto s = tpl::New();
    if (!s->AddTemplate("shortcodes/a.html", "A").ok()) std::abort();
    if (!s->AddTemplate("shortcodes/b.html", "[{{ .Inner }}]").ok()) std::abort();
    return s;
  }();
  static const vornlib::ShortcodePage page = [] {
    vornlib::ShortcodePage p;
    p.baseFileName = "fuzz";
    p.fullFilePath = "post/fuzz.md";
    p.markupType = "markdown";
    return p;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ex = vornlib::extractShortcodes(text, page, *store);
  for (int i = 1; i <= static_cast<int>(ex.shortcodes.size()); ++i) {
    const std::string ph = vornlib::createShortcodePlaceholder(i);
    if (ex.text.find(ph) == std::string::npos || !ex.shortcodes.count(ph)) std::abort();
  }
  return 0;
}
