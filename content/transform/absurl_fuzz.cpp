// Runs both absolute-URL rewriters over arbitrary bytes and checks them
// against the plain character-by-character model.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transform/absurl_reference.h"
#include "transform/transform.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (bool xml : {false, true}) {
    std::string out;
    (void)transform::NewChain({xml ? transform::AbsURLInXML : transform::AbsURL})
        .Apply(out, in, "../");
    if (out != transform::reference::absURL(in, "../", xml)) std::abort();
  }
  return 0;
}
