// ASCII case rules, for names the system compares without case (header names,
// extensions, format names, keys); text of any language goes through Unicode
// case mapping instead.
#pragma once

#include <string>
#include <string_view>

namespace vorn::base {

inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// s with "A"-"Z" made "a"-"z"; every other byte as it is.
inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// a and b equal but for the case of ASCII letters.
inline bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace vorn::base
