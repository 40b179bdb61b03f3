// gofmt: the formatter behind `printf` in layouts and behind every message.
//
// Sprintf follows the printf family of the Go language over dynamic values:
//
//   verbs   %v %+v %#v %T %%  %t  %d %b %o %O %x %X %c %q %U
//           %e %E %f %F %g %G %x %X (floats)  %s %q %x %X (strings)  %p
//   flags   + - # 0 space;  width and precision as numbers or `*` (taken
//           from an integer operand);  operand indexes %[2]d, %[1]*d
//   errors  %!d(string=hi)  wrong verb for the operand's type
//           %!v(MISSING)    no operand left
//           %!(EXTRA int=3) operands left over (unless indexes were used)
//           %!(NOVERB)      a lone % at the end
//           %!v(BADINDEX)   %!(BADWIDTH) %!(BADPREC)
//
// %v prints values the way the Go runtime does: maps as map[k:v] in key
// order, lists as [a b], records as {a b} ({Name:a Other:b} with %+v), a
// reference to a record or container at the top as &{...} (nested
// references print as addresses), absent values and empty boxes as <nil>.
// Values whose type has an `Error` or `String` method (time values,
// durations, months...) print through it for %v %s %q %x %X. %#v gives Go
// syntax: []interface {}{"a", 1}, map[string]interface {}{"a":1}, "text".
// Floats print in their shortest form; %v is %g, which switches to the
// exponent form for decimal exponents below -4 and from 6 on (0.0001,
// 123456, 1.5e-05, 1e+06).
//
// Print puts a blank between two operands when neither is a string;
// Println puts blanks between all operands and ends with a newline.
//
// The C++ wrappers take plain values (numbers, strings, booleans,
// value::Value, and anything value::valueOf accepts):
//
//   gofmt::Sprintf("%s has %d pages", name, count)
//
// A single std::vector<value::Value> or std::span<const value::Value>
// argument is the operand list itself, not one list operand.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "value/record.h"
#include "value/value.h"

namespace vorn::gofmt {

// ---------------------------------------------------------------------------
// Over dynamic values

std::string Sprintf(std::string_view format, std::span<const value::Value> args);
std::string Sprint(std::span<const value::Value> args);
std::string Sprintln(std::span<const value::Value> args);
// The same, appending to `out` (no temporary string).
void Appendf(std::string& out, std::string_view format, std::span<const value::Value> args);
void Append(std::string& out, std::span<const value::Value> args);
void Appendln(std::string& out, std::span<const value::Value> args);

// ---------------------------------------------------------------------------
// Over C++ values

namespace detail {
template <typename... A>
inline constexpr bool kIsOperandList = false;
template <typename A>
inline constexpr bool kIsOperandList<A> =
    std::is_convertible_v<const A&, std::span<const value::Value>>;

template <typename... A>
std::array<value::Value, sizeof...(A)> operands(const A&... args) {
  return {value::valueOf(args)...};
}
}  // namespace detail

template <typename... A, typename = std::enable_if_t<!detail::kIsOperandList<A...>>>
std::string Sprintf(std::string_view format, const A&... args) {
  const auto ops = detail::operands(args...);
  return Sprintf(format, std::span<const value::Value>(ops.data(), ops.size()));
}

template <typename... A, typename = std::enable_if_t<!detail::kIsOperandList<A...>>>
std::string Sprint(const A&... args) {
  const auto ops = detail::operands(args...);
  return Sprint(std::span<const value::Value>(ops.data(), ops.size()));
}

template <typename... A, typename = std::enable_if_t<!detail::kIsOperandList<A...>>>
std::string Sprintln(const A&... args) {
  const auto ops = detail::operands(args...);
  return Sprintln(std::span<const value::Value>(ops.data(), ops.size()));
}

// ---------------------------------------------------------------------------
// Number and text conversions (the platform's strconv forms)

// `v` in format 'e', 'E', 'f', 'g', 'G', 'b', 'x' or 'X' with `prec` digits
// (-1: the fewest digits that read back as the same number of `bitSize` 32
// or 64). NaN is "NaN", infinities "+Inf" and "-Inf".
std::string FormatFloat(double v, char fmt, int prec, int bitSize = 64);
// A double-quoted literal with Go escapes (\n, \t, \x00, \u00ad, ...);
// printable characters are kept, invalid UTF-8 bytes become \xNN.
std::string Quote(std::string_view s);
// Like Quote, but every non-ASCII character is escaped too.
std::string QuoteToASCII(std::string_view s);
// A single-quoted character literal ('x', '\n', '☺').
std::string QuoteRune(char32_t r);
std::string QuoteRuneToASCII(char32_t r);
// Whether s can be written as a backquoted literal unchanged: valid UTF-8
// without control characters other than tab, and without a backquote.
bool CanBackquote(std::string_view s);
// Letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool IsPrint(char32_t r);

}  // namespace vorn::gofmt
