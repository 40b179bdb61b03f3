// Fuzzes what the store does with layout text of its own (Ace base/inner
// pairs and their include names) and the text functions of the map.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "tpl/funcmap.h"
#include "tpl/tpl.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  using value::Value;
  switch (data[0] % 3) {
    case 0: {
      // "base\n---\ninner", or an inner file standing alone.
      // A store only grows (errors, block names), so start a new one now and then.
      static std::shared_ptr<tpl::GoHTMLTemplate> store;
      static int uses = 0;
      if (!store || ++uses % 1000 == 0) store = tpl::New();
      const size_t cut = in.find("\n---\n");
      if (cut == std::string_view::npos) {
        (void)store->AddAceTemplate("fuzz/one.ace", "", "/nonexistent/fuzz/one.ace", "", in);
      } else {
        (void)store->AddAceTemplate("fuzz/two.ace", "/nonexistent/fuzz/baseof.ace",
                                    "/nonexistent/fuzz/two.ace", in.substr(0, cut),
                                    in.substr(cut + 5));
      }
      break;
    }
    case 1: {
      const Value text = Value::string(std::string(in));
      (void)tpl::Base64Decode(text);
      (void)tpl::Base64Encode(text);
      (void)tpl::Chomp(text);
      (void)tpl::Title(in);
      (void)tpl::Lower(in);
      (void)tpl::Upper(in);
      break;
    }
    default: {
      const size_t cut = in.find('\0');
      const std::string_view a = in.substr(0, cut);
      const std::string_view b =
          cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
      (void)tpl::Trim(Value::string(std::string(a)), b);
      if (b.size() < 8)
        (void)tpl::Replace(Value::string(std::string(a)), Value::string(std::string(b)),
                           Value::string("-"));
      break;
    }
  }
  return 0;
}
