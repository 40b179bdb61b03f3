// Fuzzes the text helpers that read rendered pages and page-supplied
// options: tag stripping, table-of-contents extraction, truncation,
// character references, highlighter option texts and path rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/content.h"
#include "helpers/path.h"
#include "helpers/pygments.h"
#include "helpers/render.h"
#include "htmlent/htmlent.h"
#include "slashpath/slashpath.h"

using namespace vorn;

// Feeds the same bytes to each helper; apart from one size check, results are dropped and only
// crashes or sanitizer reports count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)helpers::StripHTML(in);
  auto [content, toc] = helpers::ExtractTOC(in);
  // Extraction moves bytes between the two parts and adds only the 21 bytes of the id attribute,
  // so 64 leaves room.
  if (content.size() + toc.size() > in.size() + 64) __builtin_trap();
  (void)htmlent::Unescape(in);
  helpers::PygmentsOptions options;
  (void)helpers::parseOptions(options, in);

  std::vector<std::string_view> words;
  size_t i = 0;
  // Adjacent blanks give empty words, which the truncations must cope with too.
  while (i < in.size()) {
    size_t j = in.find(' ', i);
    if (j == std::string_view::npos) j = in.size();
    words.push_back(in.substr(i, j - i));
    i = j + 1;
  }
  // Keeps max within 0 to 15 so that short inputs reach the cutting code; data[0] exists only when
  // size is not 0.
  const int max = size ? data[0] % 16 : 3;
  (void)helpers::TruncateWordsByRune(words, max);
  (void)helpers::TruncateWordsToWholeSentence(words, max);

  (void)slashpath::Clean(in);
  (void)helpers::GetDottedRelativePath(in);
  (void)helpers::GuessSection(in);
  (void)helpers::PrettifyPath(in);
  (void)helpers::Filename(in);
  (void)helpers::MakeTitle(in);
  (void)helpers::UnicodeSanitize(in);
  // The first line feed splits the input into the two paths that RelPath takes.
  const size_t cut = in.find('\n');
  if (cut != std::string_view::npos) (void)helpers::RelPath(in.substr(0, cut), in.substr(cut + 1));
  return 0;
}
