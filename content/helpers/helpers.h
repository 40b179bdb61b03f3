// General helpers shared by the site model, the template functions and the
// command layer: list and text operations, the markup-type guess, stream
// reading, a once-only error logger, the integer sequence and arithmetic
// behind the template functions, the flag-name normaliser, a free-port
// probe and the program's version.
//
// The rest of the module's surface lives beside this header:
//   helpers/reader.h    byte streams (Reader) for the stream and file helpers
//   helpers/path.h      path rules and file helpers
//   helpers/url.h       URL rules (and helpers/urlparse.h, the URL parser)
//   helpers/content.h   summaries, table of contents, text helpers
//   helpers/render.h    Markdown/Mmark rendering and the markup dispatch
//   helpers/external.h  AsciiDoc and reStructuredText through external programs
//   helpers/pygments.h  syntax highlighting through pygmentize, with its cache
//   helpers/exec.h      finding and running external programs (no shell)
#pragma once

#include <cstdint>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "gofmt/gofmt.h"
#include "helpers/reader.h"
#include "notelog/notelog.h"
#include "optset/optset.h"
#include "value/value.h"

namespace vorn::helpers {

// ---- Lists and texts ------------------------------------------------------------------------

// Whether s equals an element of list (exact comparison).
bool InStringArray(const std::vector<std::string>& list, std::string_view s);

// The markup kind of a file extension or markup name (without the dot),
// compared lower-cased: md/markdown/mdown give "markdown", asciidoc/adoc/ad
// "asciidoc", mmark "mmark", rst/rest "rst", html/htm "html", anything else
// "unknown".
std::string GuessType(std::string_view in);

// The text with its first character upper-cased (Unicode simple case
// mapping); an invalid first byte becomes U+FFFD. "" stays "".
std::string FirstUpper(std::string_view s);

// The list without repeats, first occurrences in their order.
std::vector<std::string> UniqueStrings(const std::vector<std::string>& list);

// A new list with every element lower-cased (Unicode case mapping).
std::vector<std::string> SliceToLower(const std::vector<std::string>& list);

// The text lower-cased (Unicode case mapping); invalid bytes become U+FFFD.
std::string ToLower(std::string_view s);
// The text without Unicode white space at either end.
std::string_view TrimSpace(std::string_view s);
// The number of characters (an invalid byte counts as one).
size_t RuneCount(std::string_view s);

// The MD5 digest of the bytes as 32 lower-case hexadecimal digits.
std::string Md5String(std::string_view s);

// Whether the "theme" setting is a non-empty text.
bool ThemeSet();

// ---- Streams --------------------------------------------------------------------------------

// Everything the stream still gives (read through a pooled buffer). A null
// stream gives an empty result; a read error ends the result early and is
// not reported.
std::string ReaderToBytes(Reader* r);
// The same, appended to `out` (a pooled buffer, say, read in place).
void AppendReader(Reader* r, std::string& out);
std::string ReaderToString(Reader* r);

// Whether the byte sequence occurs in the stream. Reads chunks of twice the
// sequence's length and searches the previous chunk together with the new
// one, so a match across a chunk border is found. A null stream or an empty
// sequence gives false.
bool ReaderContains(Reader* r, std::string_view subslice);

// ---- Once-only error logger -----------------------------------------------------------------

// Prints each distinct message once, on the ERROR logger, for the life of
// the process. Safe from many threads: the common case (already printed) is
// answered under the read lock.
class DistinctErrorLogger {
 public:
  DistinctErrorLogger() = default;
  DistinctErrorLogger(const DistinctErrorLogger&) = delete;
  DistinctErrorLogger& operator=(const DistinctErrorLogger&) = delete;

  template <typename... A>
  void Printf(std::string_view format, const A&... args) {
    print(gofmt::Sprintf(format, args...));
  }
  // Prints an already formatted message once.
  void print(const std::string& msg);

  // The record's lock, offered to callers that need to hold it.
  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }
  void lock_shared() { mu_.lock_shared(); }
  void unlock_shared() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
  std::set<std::string, std::less<>> m_;
};

std::unique_ptr<DistinctErrorLogger> NewDistinctErrorLogger();

// The module's shared once-only logger (shortcode parameter lookup, the
// content walker).
DistinctErrorLogger& DistinctErrorLog();

// ---- Template arithmetic --------------------------------------------------------------------

// The sequence behind the template function `seq`: one value n (1..n, or
// -1..n for n < 0, empty for 0), two (first, last) or three (first,
// increment, last). At most 2000 numbers; see the error texts in the code.
base::Result<std::vector<int32_t>> Seq(std::span<const value::Value> args);

// The arithmetic of two values (operator '+', '-', '*' or '/'): signed,
// unsigned and floating operands mix as the template functions define;
// two texts may be joined with '+'. Errors: "Can't apply the operator to
// the values", "Can't divide the value by 0", "There is no such an
// operation".
base::Result<value::Value> DoArithmetic(const value::Value& a, const value::Value& b, char op);

// ---- Command line ---------------------------------------------------------------------------

// The root command's flag-name normaliser: "baseUrl" gives "baseURL" and
// "uglyUrls" gives "uglyURLs"; every other name is returned unchanged.
optset::NormalizedName NormalizeVornFlags(const optset::FlagSet& f, std::string_view name);

// A TCP address: host address and port.
struct TCPAddr {
  std::string ip;  // "::" or "0.0.0.0" for all interfaces
  int32_t port = 0;
  // "[::]:1313" / "0.0.0.0:1313"
  std::string String() const;
};

// Asks the operating system for a free TCP port on all interfaces (listens
// on port 0 and closes the listener before returning).
base::Result<TCPAddr> FindAvailablePort();

// ---- Version --------------------------------------------------------------------------------

inline constexpr float kVornVersionNumber = 0.15f;
inline constexpr std::string_view kVornVersionSuffix = "";

// "0.15": the number with at most two significant digits, then the suffix.
std::string VornVersion();
// "0.15": the number alone.
std::string VornReleaseVersion();
std::string vornVersion(float version, std::string_view suffix);
std::string vornVersionNoSuffix(float version);

}  // namespace vorn::helpers
