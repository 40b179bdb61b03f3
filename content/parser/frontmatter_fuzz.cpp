// Feeds arbitrary bytes through the page-file reader and every decoder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/fuzzing.h"

#include "parser/parser.h"

using namespace vorn;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vorn::base::addFuzzDefaults(argc, argv, 1 << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The view borrows the fuzzer's buffer, which may hold NULs and invalid UTF-8, so the length
  // comes from size and not from a terminator.
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto page = parser::ReadFrom(in);
  if (page.ok()) {
    auto md = page->Metadata();
    if (md.status.ok() && md.value.present()) {
      // What a writer writes, its own reader must read.
      for (char lead : {'-', '+', '{'}) {
        auto text = parser::InterfaceToFrontMatter(md.value, lead);
        // A value read in one notation may have no form in another, such as NaN in JSON, so a
        // writer's refusal is accepted here.
        if (!text.ok()) continue;
        // The leads of the loop are the three DetectFrontMatter knows, so its optional holds a
        // value.
        auto back = parser::DetectFrontMatter(lead)->Parse(*text);
        if (!back.status.ok()) {
          std::fprintf(stderr, "%c writer wrote what its reader refuses: %s\n%s\n", lead,
                       back.status.error().message().c_str(), text->c_str());
          std::abort();
        }
      }
    }
  }
  (void)parser::HandleYAMLMetaData(in);
  (void)parser::HandleTOMLMetaData(in);
  (void)parser::HandleJSONMetaData(in);
  return 0;
}
