// URL filtering, escaping and normalising, and srcset values.
#include "template/url_escape.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vorn::gotmpl {
namespace {

using CT = ContentType;

// Runs through the shared signature of the filter, escaper, normaliser and srcset functions, so a
// row needs only a function pointer. The type column matters as much as the input: kURL lets the
// filter pass "javascript:ok()", turns the escaper into the normaliser and makes srcset encode
// commas, while kSrcset returns the value untouched.
TEST(UrlEscapers, Table) {
  const struct {
    const char* rule;
    std::string (*fn)(std::string_view, ContentType);
    std::string in;
    ContentType type;
    // Worked row: in "%41%zz%4" the first '%' is followed by two hex digits and stays. The second
    // is followed by "zz" and becomes "%25", and the last has only one character after it, so it
    // becomes "%25" too, giving "%41%25zz%254".
    std::string want;
  } cases[] = {
      {"filter: http", urlFilter, "http://example.com/a?b", CT::kPlain, "http://example.com/a?b"},
      {"filter: scheme case", urlFilter, "HTTPS://x", CT::kPlain, "HTTPS://x"},
      {"filter: mailto", urlFilter, "mailto:a@b.c", CT::kPlain, "mailto:a@b.c"},
      {"filter: relative", urlFilter, "/a:b", CT::kPlain, "/a:b"},
      {"filter: javascript", urlFilter, "javascript:alert(1)", CT::kPlain, "#ZgotmplZ"},
      {"filter: mixed case javascript", urlFilter, "JavaScript:x", CT::kPlain, "#ZgotmplZ"},
      {"filter: data", urlFilter, "data:text/html,x", CT::kPlain, "#ZgotmplZ"},
      {"filter: trusted URL passes", urlFilter, "javascript:ok()", CT::kURL, "javascript:ok()"},
      {"escaper: everything reserved", urlEscaper, "a b&c=d/e?f#g", CT::kPlain,
       "a%20b%26c%3dd%2fe%3ff%23g"},
      {"escaper: non-ASCII bytes", urlEscaper, "\xC3\xA9", CT::kPlain, "%c3%a9"},
      {"escaper: unreserved kept", urlEscaper, "aZ09-._~", CT::kPlain, "aZ09-._~"},
      {"escaper: trusted URL normalised", urlEscaper, "a b&c", CT::kURL, "a%20b&c"},
      {"normalizer: reserved kept", urlNormalizer, "http://x/a b?c=d&e#f", CT::kPlain,
       "http://x/a%20b?c=d&e#f"},
      {"normalizer: valid escapes kept", urlNormalizer, "%41%zz%4", CT::kPlain, "%41%25zz%254"},
      {"normalizer: quotes and parens", urlNormalizer, "'()\"<>", CT::kPlain, "%27%28%29%22%3c%3e"},
      {"srcset: safe list", srcsetFilterAndEscaper, "/a.png 1x, /b.png 2x", CT::kPlain,
       "/a.png 1x, /b.png 2x"},
      {"srcset: dotted metadata", srcsetFilterAndEscaper, "/b c.png", CT::kPlain, "#ZgotmplZ"},
      {"srcset: unsafe element", srcsetFilterAndEscaper, "/a.png 1x, javascript:x 2x", CT::kPlain,
       "/a.png 1x,#ZgotmplZ"},
      {"srcset: odd metadata", srcsetFilterAndEscaper, "/a.png 1x;", CT::kPlain, "#ZgotmplZ"},
      {"srcset: URL normalised", srcsetFilterAndEscaper, " /a\"b.png 100w", CT::kPlain,
       " /a%22b.png 100w"},
      {"srcset: trusted URL", srcsetFilterAndEscaper, "/a b,c", CT::kURL, "/a%20b%2cc"},
      {"srcset: trusted srcset", srcsetFilterAndEscaper, "javascript:x", CT::kSrcset,
       "javascript:x"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed rule names the row that
  // failed.
  for (const auto& c : cases) {
    EXPECT_EQ(c.fn(c.in, c.type), c.want) << c.rule;
  }
}

// Each byte on its own, against a reading of the rules: letters, digits and "-._~" always stay,
// the reserved characters stay when normalising, anything else is encoded (a '%' that starts no
// valid escape included).
TEST(UrlEscapers, EveryByte) {
  auto isAlnum = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  const std::string_view unreserved = "-._~";
  const std::string_view reserved = "!#$&*+,/:;=?@[]";
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    // The trailing "x" is no hex digit, so a '%' under test starts no valid escape and must be
    // encoded by the normaliser as well. Building from a count and a char also keeps the zero
    // byte.
    const std::string in = std::string(1, static_cast<char>(c)) + "x";
    char hex[4];
    // Two lower-case digits match the digits the encoder writes: byte 10 gives "%0a". The array
    // holds those three characters and the terminator.
    std::snprintf(hex, sizeof hex, "%%%02x", b);
    const bool kept = isAlnum(c) || unreserved.find(static_cast<char>(c)) != std::string::npos;
    const bool keptNormalised = kept || reserved.find(static_cast<char>(c)) != std::string::npos;
    // For '&' the escaper must give "%26x", while the normaliser below must leave "&x".
    EXPECT_EQ(urlEscaper(in, CT::kPlain), (kept ? in.substr(0, 1) : std::string(hex)) + "x") << b;
    EXPECT_EQ(urlNormalizer(in, CT::kPlain),
              (keptNormalised ? in.substr(0, 1) : std::string(hex)) + "x")
        << b;
  }
}

}  // namespace
}  // namespace vorn::gotmpl
