// Helpers of the registry: text helpers, key-map lower-casing, sizes, search paths.
#include <utf8proc.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "coerce/coerce.h"
#include "confreg/confreg.h"
#include "confreg/internal.h"
#include "gofmt/gofmt.h"
#include "notelog/notelog.h"
#include "slashpath/slashpath.h"
#include "utf8/utf8.h"

namespace vorn::confreg {

using value::Kind;

namespace detail {

namespace {

// Appends s[from, to) with every character mapped by `map` (which appends what the character
// becomes); an invalid byte is copied unchanged.
template <typename Map>
void mapChars(std::string_view s, std::string& out, Map map) {
  // ASCII bytes do not go through `map`: lower-casing and full case folding agree on them, so both
  // callers get the same result without a table lookup.
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(std::tolower(c)));
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t n = utf8::decodeRune(s, i, cp);
    // A U+FFFD that is really in the text takes three bytes, so n == 1 is what tells an
    // undecodable byte from it.
    if (cp == utf8::kRuneError && n == 1) {
      out.push_back(s[i]);
    } else {
      map(cp, out);
    }
    i += n;
  }
}

void foldChar(char32_t cp, std::string& out) {
  // Full case folding gives at most three characters (U+0390 folds to three).
  utf8proc_int32_t folded[8];
  utf8proc_int32_t boundclass = 0;
  const utf8proc_ssize_t n =
      utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), folded, 8,
                              static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD), &boundclass);
  // utf8proc returns a negative number on an error and the needed length when the buffer is too
  // small; either way the character is kept as it was.
  if (n <= 0 || n > 8) {
    utf8::appendRune(out, cp);
    return;
  }
  for (utf8proc_ssize_t k = 0; k < n; ++k) utf8::appendRune(out, static_cast<char32_t>(folded[k]));
}

void lowerChar(char32_t cp, std::string& out) {
  utf8::appendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
}

}  // namespace

// The two halves are mapped differently, so "Straße.Straße" becomes "strasse.straße". Without a
// dot, substr(0, npos) folds the whole key.
std::string keyOf(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  const size_t dot = key.find('.');
  mapChars(key.substr(0, dot), out, foldChar);
  if (dot != std::string_view::npos) {
    out.push_back('.');
    mapChars(key.substr(dot + 1), out, lowerChar);
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Empty pieces are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty piece, so
// callers may use element 0 unchecked. delim must not be empty, or start would not advance.
std::vector<std::string> split(std::string_view s, std::string_view delim) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(delim, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + delim.size();
  }
}

std::string quote(std::string_view s) {
  Value args[] = {Value::string(std::string(s))};
  return gofmt::Sprintf("%q", args);
}

std::string bracketList(const std::vector<std::string>& xs) {
  std::string s = "[";
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i) s += " ";
    s += xs[i];
  }
  return s + "]";
}

}  // namespace detail

using namespace detail;

// Renames the top-level keys to their keyOf form; maps held as values are not entered. The renamed
// entries wait in a list, since inserting during the walk could put them ahead of the iterator.
void insensitiviseMap(std::map<std::string, Value, std::less<>>& m) {
  std::vector<std::pair<std::string, Value>> moved;
  for (auto it = m.begin(); it != m.end();) {
    std::string l = keyOf(it->first);
    if (l != it->first) {
      moved.emplace_back(std::move(l), it->second);
      it = m.erase(it);
    } else {
      ++it;
    }
  }
  // A renamed entry replaces one already stored under the new name: with "Key" and "key" both
  // present, the value of "Key" remains.
  for (auto& [k, v] : moved) m[k] = v;
}

uint32_t parseSizeInBytes(std::string_view s0) {
  auto trim = [](std::string_view s) {
    char32_t c = 0;
    while (!s.empty()) {
      size_t n = utf8::decodeRune(s, 0, c);
      if (!utf8::isSpace(c)) break;
      s.remove_prefix(n);
    }
    while (!s.empty()) {
      size_t n = utf8::decodeLastRune(s, c);
      if (!utf8::isSpace(c)) break;
      s.remove_suffix(n);
    }
    return s;
  };
  std::string_view s = trim(s0);
  uint64_t multiplier = 1;
  if (s.size() >= 2 && (s.back() == 'b' || s.back() == 'B')) {
    if (s.size() >= 3) {
      // The unit letter counts only before a final b: "10kb" is 10 * 1024 = 10240, while "10b"
      // just loses its b. The second trim lets "10 kb" work too.
      char unit = static_cast<char>(std::tolower(static_cast<unsigned char>(s[s.size() - 2])));
      if (unit == 'k' || unit == 'm' || unit == 'g') {
        multiplier = unit == 'k' ? 1ULL << 10 : unit == 'm' ? 1ULL << 20 : 1ULL << 30;
        s = trim(s.substr(0, s.size() - 2));
      } else {
        s = trim(s.substr(0, s.size() - 1));
      }
    }
  }
  int64_t n = coerce::ToInt(Value::string(std::string(s)));
  if (n < 0) n = 0;
  uint64_t product = static_cast<uint64_t>(n) * multiplier;
  // A scaled size that does not fit 32 bits gives 0, as a negative one does: "3gb" is 3221225472
  // and fits, "4gb" is 4294967296 and does not.
  if (n > 1 && multiplier > 1 && product > UINT32_MAX) return 0;
  return static_cast<uint32_t>(product);
}

std::string absPathify(std::string_view path) {
  notelog::INFO.Println("Trying to resolve absolute path to", path);
  std::string p(path);
  if (p.rfind("$HOME", 0) == 0) {
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    const char* home = std::getenv("HOME");
    p = std::string(home ? home : "") + p.substr(5);
  }
  if (!p.empty() && p[0] == '$') {
    size_t slash = p.find('/');
    // For "$DATA/x" the slash is at 5, so the name is the 4 characters after "$". The slash stays
    // with the rest, so an unset variable leaves "/x", an absolute path.
    std::string name = p.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const char* v = std::getenv(name.c_str());
    p = std::string(v ? v : "") + (slash == std::string::npos ? "" : p.substr(slash));
  }
  if (!p.empty() && p[0] == '/') return slashpath::Clean(p);
  std::error_code ec;
  // The error_code overload reports a missing working directory without throwing; the caller then
  // gets an empty string.
  auto cwd = std::filesystem::current_path(ec);
  if (ec) {
    notelog::ERROR.Println("Couldn't discover absolute path");
    notelog::ERROR.Println(ec.message());
    return "";
  }
  return slashpath::Clean((cwd / p).string());
}

}  // namespace vorn::confreg
