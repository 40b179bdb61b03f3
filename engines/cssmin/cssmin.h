// CSS minification for the files a site copies to its output.
//
// The minifier is conservative: it only drops bytes that cannot change what a
// stylesheet means, and passes anything it does not understand through.
//   - comments are removed, except "/*! ... */" ones (licence notes), which
//     are kept as written;
//   - runs of white space become one blank, and the blank goes away next to
//     "{", "}", ";" and ",", after "(", ":" and "[", and before ")", "]" and "!";
//   - around the selector combinators ">", "+" and "~" the blank goes away in
//     selectors only (never inside declarations, so calc(1px + 2px) keeps its
//     spaces; a blank before ":" is always kept, "a :hover" is not "a:hover");
//   - the semicolons right before "}" are dropped;
//   - strings, unquoted url(...) contents and escapes are copied unchanged.
// Broken input (an unterminated string, comment or block) is never an error:
// it is minified as far as it goes. Minifying the output again changes nothing.
#pragma once

#include <string>
#include <string_view>

namespace vorn::cssmin {

// The minified form of the stylesheet `css`.
std::string Minify(std::string_view css);

// Appends the minified form of `css` to `out` (one buffer for many files).
void MinifyTo(std::string_view css, std::string& out);

}  // namespace vorn::cssmin
