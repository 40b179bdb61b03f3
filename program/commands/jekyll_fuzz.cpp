// Outside input of the Jekyll import and of undraft: post file names, front
// matter and bodies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/runs.h"
#include "parser/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  using namespace vorn;
  (void)commands::parseJekyllFilename(in);
  auto page = parser::ReadFrom(in);
  if (!page.ok()) return 0;
  (void)commands::undraftContent(*page);
  parser::Decoded meta = page->Metadata();
  if (!meta.status.ok()) return 0;
  auto converted =
      commands::convertJekyllMetaData(meta.value, "post", vorn::gotime::Date(2014, 5, 1), true);
  if (converted.ok()) (void)commands::convertJekyllContent(*converted, page->Content());
  return 0;
}
