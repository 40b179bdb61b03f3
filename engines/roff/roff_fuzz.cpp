// Any Markdown renders without failing, and every output line is either a
// request made by the renderer or text that cannot be read as one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "roff/roff.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = roff::Render(in);
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) std::abort();  // every line ends with a line feed
    std::string_view line(out.data() + pos, nl - pos);
    if (line.size() > 0 && line[0] == '\'') std::abort();
    if (line.size() > 0 && line[0] == '.') {
      static const char* const kRequests[] = {".TH ", ".nh", ".ad l", ".SH", ".SS",  ".PP", ".TP",
                                              ".RS",  ".RE", ".nf",   ".fi", ".IP ", ".br"};
      bool known = false;
      for (const char* r : kRequests) known = known || line.rfind(r, 0) == 0;
      if (!known) std::abort();
    }
    pos = nl + 1;
  }
  return 0;
}
