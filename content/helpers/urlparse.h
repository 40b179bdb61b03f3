// Our URL parser, serialiser and normaliser (RFC 3986 syntax).
//
//   [scheme:][//[userinfo@]host][/]path[?query][#fragment]
//   scheme:opaque[?query][#fragment]
//
// Parse keeps the path, query and fragment in escaped form. The text form
// (String) writes them back with the standard percent-encoding: escapes
// that were written stay as written, and bytes that may not appear in that
// part (blanks, controls, non-ASCII bytes, a "\" ...) are escaped with
// upper-case hex digits. So a URL read and written again is unchanged
// unless it needed escaping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vorn::helpers {

struct URL {
  std::string scheme;       // lower-cased
  std::string opaque;       // "b" of "a:b" (no "//", no "/" after the scheme)
  bool hasUser = false;     // userinfo present (possibly empty)
  std::string user;         // userinfo, escaped form
  std::string host;         // host[:port], as written
  bool omitHost = false;    // "scheme:/path": the text had no "//"
  std::string path;         // escaped form
  bool forceQuery = false;  // a "?" with nothing after it
  std::string rawQuery;
  bool hasFragment = false;
  std::string fragment;  // escaped form

  // The decoded path ("%2F" decoded too).
  std::string Path() const;
  // Sets the path from decoded text (escaping what must be).
  void SetPath(std::string_view decoded);
  std::string String() const;
};

// Parses an absolute URL or a URL reference. Errors name the text:
// parse "x": <reason>.
base::Result<URL> ParseURL(std::string_view raw);

// %XX decoding; an invalid escape is an error.
base::Result<std::string> Unescape(std::string_view s);

// Escapes every byte that may not appear in a URL path ('/' kept).
std::string EscapePath(std::string_view s);

// Normalisation rules, applied in the order of the enumerators.
enum NormalizeFlag : uint32_t {
  kLowercaseScheme = 1u << 0,
  kLowercaseHost = 1u << 1,
  kRemoveDefaultPort = 1u << 2,
  kRemoveDotSegments = 1u << 3,
  kRemoveDuplicateSlashes = 1u << 4,
  kRemoveUnnecessaryHostDots = 1u << 5,
  kRemoveEmptyPortSeparator = 1u << 6,
  kRemoveTrailingSlash = 1u << 7,
  kAddTrailingSlash = 1u << 8,
  // Applied when the URL is written back.
  kUppercaseEscapes = 1u << 9,
  kDecodeUnnecessaryEscapes = 1u << 10,
  kEncodeNecessaryEscapes = 1u << 11,
  kRemoveEmptyQuerySeparator = 1u << 12,
};

inline constexpr uint32_t kNormalizeSafe = kLowercaseScheme | kLowercaseHost | kUppercaseEscapes |
                                           kDecodeUnnecessaryEscapes | kEncodeNecessaryEscapes |
                                           kRemoveDefaultPort | kRemoveEmptyQuerySeparator;

// Parses, applies the rules and writes the URL back.
base::Result<std::string> NormalizeURLString(std::string_view raw, uint32_t flags);

}  // namespace vorn::helpers
