// Defaults for the libFuzzer targets of parsers.
//
// The faults that matter in our parsers are of size and depth (deep nesting, keys of tens of
// thousands of parts), which libFuzzer's default input size of a few kilobytes never reaches. A
// parser's harness calls this from LLVMFuzzerInitialize so that every run, however started,
// may grow inputs to `maxLen` bytes; a -max_len given on the command line wins.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace vorn::base {

inline void addFuzzDefaults(int* argc, char*** argv, size_t maxLen) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return;
  }
  // libFuzzer keeps pointers into argv for the whole run: the new vector lives as long.
  static std::vector<std::string> texts;
  static std::vector<char*> args;
  texts.assign((*argv), (*argv) + *argc);
  texts.insert(texts.begin() + 1, "-max_len=" + std::to_string(maxLen));
  args.clear();
  for (auto& t : texts) args.push_back(t.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(texts.size());
  *argv = args.data();
}

}  // namespace vorn::base
