// Command lines of arbitrary words through lookup, flag parsing, hooks and
// the help and usage screens of a small tree. Words are separated by NUL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cmdtree/cmdtree.h"
#include "cmdtree/test_tree.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    cmdtree::SetProcessArgs({"vorn"});
    return true;
  }();
  (void)once;
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size && words.size() < 64; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }
  cmdtree::testing::Tree tree;
  (void)tree.run(words);
  return 0;
}
