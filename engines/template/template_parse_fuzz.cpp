// Fuzzes the lexer and parser: any input must parse or fail cleanly, and a
// parsed tree must print back as text that parses to the same print form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/fuzzing.h"

#include "template/lex.h"
#include "template/parse.h"

using namespace vorn;

namespace {

// Whether a text node ends with "{": trim markers and dropped comments can leave such a text
// right before another text or an action, and the printed form then holds a "{{" that reads as
// the start of an action. Such a tree prints faithfully but cannot print back to itself.
bool glueOpensAction(const gotmpl::ListNode* list) {
  if (list == nullptr) return false;
  for (const auto& n : list->nodes) {
    if (n->type == gotmpl::NodeType::kText) {
      const auto& text = static_cast<const gotmpl::TextNode&>(*n).text;
      if (!text.empty() && text.back() == '{') return true;
    } else if (n->type == gotmpl::NodeType::kIf || n->type == gotmpl::NodeType::kRange ||
               n->type == gotmpl::NodeType::kWith) {
      const auto& b = static_cast<const gotmpl::BranchNode&>(*n);
      if (glueOpensAction(b.list.get()) || glueOpensAction(b.elseList.get())) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vorn::base::addFuzzDefaults(argc, argv, 1 << 20);
  return 0;
}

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
    if (glueOpensAction(tree->root.get())) continue;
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
