// A hash of texts for unordered containers keyed by std::string, so that a look-up by
// std::string_view makes no string (use it with std::equal_to<>).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace vorn::base {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

}  // namespace vorn::base
