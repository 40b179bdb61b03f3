// A deliberately plain, character-by-character model of the absolute-URL
// rewriter (attribute-name state machine, UTF-8 decoding of every character,
// unbounded searches cut afterwards), used by the tests and the fuzzer to
// check the fast scanner against. Not part of the library.
#pragma once

#include <string>
#include <string_view>

namespace vorn::transform::reference {

// xml: use the "&#34;" / "&#39;" quotes instead of '"' / '\''.
std::string absURL(std::string_view content, std::string_view path, bool xml);

}  // namespace vorn::transform::reference
