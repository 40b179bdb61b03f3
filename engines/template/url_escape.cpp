// URL escaping and filtering.
#include "template/url_escape.h"

#include <array>
#include <cstdint>

#include "base/ascii.h"
#include "template/escape_util.h"
#include "template/html_escape.h"

namespace vorn::gotmpl {

bool isSafeURL(std::string_view s) {
  size_t colon = s.find(':');
  if (colon != std::string_view::npos) {
    std::string_view scheme = s.substr(0, colon);
    if (scheme.find('/') == std::string_view::npos) {
      return base::EqualFoldAscii(scheme, "http") || base::EqualFoldAscii(scheme, "https") ||
             base::EqualFoldAscii(scheme, "mailto");
    }
  }
  return true;
}

void urlFilterOnto(std::string_view s, ContentType t, std::string& out) {
  if (t == ContentType::kURL || isSafeURL(s)) {
    out.append(s);
    return;
  }
  out += '#';
  out += kFilterFailsafe;
}

std::string urlFilter(std::string_view s, ContentType t) {
  std::string out;
  urlFilterOnto(s, t, out);
  return out;
}

namespace {

// What processURLOnto does with each byte: kKept bytes always stay, kKeptNormalised ones stay
// when normalising; '%' stays when normalising and it starts a valid escape; everything else is
// percent-encoded.
constexpr uint8_t kKept = 1;
constexpr uint8_t kKeptNormalised = 2;

constexpr std::array<uint8_t, 256> makeURLByteTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kKept;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kKept;
  for (int c = '0'; c <= '9'; ++c) t[c] = kKept;
  // Unreserved.
  for (char c : std::string_view("-._~")) t[static_cast<unsigned char>(c)] = kKept;
  // Reserved characters: kept when normalising. Single quotes and parentheses are always
  // encoded so the result fits in single-quoted attributes and unquoted CSS url(...).
  for (char c : std::string_view("!#$&*+,/:;=?@[]")) {
    t[static_cast<unsigned char>(c)] = kKeptNormalised;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kURLBytes = makeURLByteTable();

}  // namespace

bool processURLOnto(std::string_view s, bool norm, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const uint8_t keep = norm ? (kKept | kKeptNormalised) : kKept;
  out.reserve(out.size() + s.size() + 16);
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto u = static_cast<unsigned char>(s[i]);
    if ((kURLBytes[u] & keep) != 0) continue;
    // When normalising, valid escapes stay.
    if (u == '%' && norm && i + 2 < s.size() && escutil::isHex(s[i + 1]) &&
        escutil::isHex(s[i + 2])) {
      continue;
    }
    out.append(s.substr(written, i - written));
    out += '%';
    out += kHex[u >> 4];
    out += kHex[u & 15];
    written = i + 1;
  }
  out.append(s.substr(written));
  return written != 0;
}

namespace {

bool isHTMLSpaceOrASCIIAlnum(char c) {
  return escutil::isHTMLSpace(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

void filterSrcsetElement(std::string_view s, size_t left, size_t right, std::string& b) {
  size_t start = left;
  while (start < right && escutil::isHTMLSpace(s[start])) {
    ++start;
  }
  size_t end = right;
  for (size_t i = start; i < right; ++i) {
    if (escutil::isHTMLSpace(s[i])) {
      end = i;
      break;
    }
  }
  std::string_view url = s.substr(start, end - start);
  if (isSafeURL(url)) {
    // Metadata of spaces and ASCII letters and digits ("2x", "100w") needs no care.
    bool metadataOk = true;
    for (size_t i = end; i < right; ++i) {
      if (!isHTMLSpaceOrASCIIAlnum(s[i])) {
        metadataOk = false;
        break;
      }
    }
    if (metadataOk) {
      b.append(s.substr(left, start - left));
      processURLOnto(url, true, b);
      b.append(s.substr(end, right - end));
      return;
    }
  }
  b += '#';
  b += kFilterFailsafe;
}

}  // namespace

void urlEscaperOnto(std::string_view s, ContentType t, std::string& out) {
  processURLOnto(s, t == ContentType::kURL, out);
}

void urlNormalizerOnto(std::string_view s, ContentType, std::string& out) {
  processURLOnto(s, true, out);
}

std::string urlEscaper(std::string_view s, ContentType t) {
  std::string out;
  urlEscaperOnto(s, t, out);
  return out;
}

std::string urlNormalizer(std::string_view s, ContentType t) {
  std::string out;
  urlNormalizerOnto(s, t, out);
  return out;
}

std::string srcsetFilterAndEscaper(std::string_view s, ContentType t) {
  if (t == ContentType::kSrcset) {
    return std::string(s);
  }
  if (t == ContentType::kURL) {
    // Normalising removes the white space that would separate a URL from
    // metadata; commas would separate sources.
    std::string n;
    processURLOnto(s, true, n);
    std::string out;
    out.reserve(n.size());
    for (char c : n) {
      if (c == ',') {
        out += "%2c";
      } else {
        out += c;
      }
    }
    return out;
  }
  std::string b;
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ',') {
      filterSrcsetElement(s, written, i, b);
      b += ',';
      written = i + 1;
    }
  }
  filterSrcsetElement(s, written, s.size(), b);
  return b;
}

}  // namespace vorn::gotmpl
