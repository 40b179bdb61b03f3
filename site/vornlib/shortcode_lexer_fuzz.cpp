// Lexes arbitrary text to its end: every item lies inside the text, the stream ends with one
// end or error item, and the lexer never stalls.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vornlib/shortcode_lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t at = input.find("{{");
  vorn::vornlib::PageLexer lexer("fuzz", input, at == std::string_view::npos ? 0 : at);
  vorn::vornlib::PageTokens tokens(lexer);
  // Every item consumes input or ends the stream, so the count is bounded by the size.
  for (size_t i = 0; i <= 4 * size + 8; ++i) {
    const auto it = tokens.next();
    if (it.pos > size) std::abort();
    if (it.typ != vorn::vornlib::itemError && it.pos + it.val.size() > size) std::abort();
    if (it.typ == vorn::vornlib::itemEOF || it.typ == vorn::vornlib::itemError) {
      (void)lexer.lineNum();
      (void)it.String();
      return 0;
    }
  }
  std::abort();  // the stream never ended
}
