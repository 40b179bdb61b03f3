// Arbitrary permalink patterns (they come from the configuration) checked
// and expanded for a fixed page. Nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "confreg/confreg.h"
#include "helpers/reader.h"
#include "vornlib/permalinks.h"
#include "vornlib/site.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  static vornlib::PagePtr page = [] {
    confreg::Set("DefaultExtension", value::Value::string("html"));
    auto p = vornlib::Page::NewPage("post/fuzz.md").value();
    helpers::StringReader r(
        "+++\ntitle = \"A Title\"\nslug = \"-s-\"\ndate = 2015-03-07T10:00:00Z\n+++\nx");
    (void)p->ReadFrom(r);
    return p;
  }();
  vornlib::PathPattern pattern(std::string(reinterpret_cast<const char*>(data), size));
  (void)pattern.validate();
  (void)pattern.Expand(*page);
  return 0;
}
