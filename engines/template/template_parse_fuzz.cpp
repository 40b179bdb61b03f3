// Fuzzes the lexer and parser: any input must parse or fail cleanly, and a
// parsed tree must print back as text that parses to the same print form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "template/lex.h"
#include "template/parse.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    gotmpl::Lexer lex(text, "", "");
    for (size_t i = 0; i <= size + 2; ++i) {
      gotmpl::Item it = lex.next();
      if (it.type == gotmpl::ItemType::kEOF || it.type == gotmpl::ItemType::kError) {
        break;
      }
    }
  }
  gotmpl::ParseOptions opts;
  opts.keepComments = size % 2 == 0;
  if (size > 0 && data[0] == '[') {
    opts.leftDelim = "[[";
    opts.rightDelim = "]]";
  }
  auto trees = gotmpl::parse("fuzz", text, opts);
  if (!trees.ok()) {
    return 0;
  }
  for (const auto& [name, tree] : *trees) {
    std::string printed = tree->String();
    auto copy = tree->copy();
    if (copy->String() != printed) {
      std::abort();
    }
    (void)gotmpl::isEmptyTree(tree->root.get());
    // The printed form uses the default delimiters and parses again (text
    // parsed with other delimiters may hold "{{" and read differently).
    if (!opts.leftDelim.empty() && opts.leftDelim != "{{") {
      continue;
    }
    gotmpl::ParseOptions again;
    again.keepComments = opts.keepComments;
    auto reparsed = gotmpl::parse(name, printed, again);
    if (!reparsed.ok()) {
      continue;  // e.g. a definition's body mentions $x declared outside it
    }
    for (const auto& [n2, t2] : *reparsed) {
      if (n2 == name && t2->String() != printed) {
        std::abort();
      }
    }
  }
  return 0;
}
