// The function map and the simple template functions.
#include "tpl/funcmap.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <span>
#include <string>
#include <unordered_map>

#include "base/text_hash.h"
#include "coerce/coerce.h"
#include "confreg/confreg.h"
#include "gofmt/gofmt.h"
#include "helpers/helpers.h"
#include "helpers/pygments.h"
#include "helpers/render.h"
#include "helpers/url.h"
#include "htmlent/htmlent.h"
#include "inflect/inflect.h"
#include "notelog/notelog.h"
#include "tpl/apply.h"
#include "tpl/arith.h"
#include "tpl/compare.h"
#include "tpl/data.h"
#include "tpl/sitemodel.h"
#include "tpl/tpl.h"
#include "tpl/where.h"
#include "utf8/utf8.h"
#include "value/timeval.h"

namespace vorn::tpl {

using value::Kind;
using value::Type;
using value::Value;

namespace {

// ---- Text arguments ---------------------------------------------------------------------------

base::Result<std::string> stringOf(const Value& v) {
  // Serves the functions that accept any value as text, such as chomp and replace; a value that
  // cannot be converted fails the call with the conversion's error.
  auto c = coerce::ToStringE(v);
  if (!c.ok()) return c.status.error();
  return std::move(c.value);
}

// ---- UTF-8 ----------------------------------------------------------------------------------

// Decodes the character at s[i]; an invalid byte decodes as U+FFFD of length 1.
char32_t decodeRune(std::string_view s, size_t i, size_t& len) {
  char32_t r;
  len = utf8::decodeRune(s, i, r);
  return r;
}

using utf8::appendRune;

// Calls map once per character, from left to right, so a map may carry state from one to the next,
// as Title does. Characters are replaced one for one. An invalid byte reaches map as U+FFFD and is
// written out in that character's three-byte form, so the result can be longer than the input.
template <typename Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    char32_t r = decodeRune(s, i, len);
    appendRune(out, map(r));
    i += len;
  }
  return out;
}

bool isAsciiAlnumOrUnderscore(char32_t r) {
  return (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r == '_';
}

bool isNonAsciiSpace(char32_t r) { return r > 0x7F && utf8::isSpace(r); }

// Where a word ends for `title`: ASCII other than letters, digits and "_",
// and non-ASCII white space.
bool isWordSeparator(char32_t r) {
  // Apostrophes and hyphens count as separators, so "it's" becomes "It'S" in Title; non-ASCII
  // punctuation does not, so a letter after a long dash stays as it is.
  if (r <= 0x7F) return !isAsciiAlnumOrUnderscore(r);
  return isNonAsciiSpace(r);
}

// ---- Base64 ---------------------------------------------------------------------------------

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Filled at compile time. 0xFF marks bytes outside the alphabet and cannot be mistaken for a
// value, as those end at 63.
constexpr std::array<uint8_t, 256> makeDecodeMap() {
  std::array<uint8_t, 256> m{};
  for (auto& b : m) b = 0xFF;
  for (size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    // The cast to an unsigned type matters where char is signed: a negative index would otherwise
    // be possible.
    m[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<uint8_t>(i);
  }
  return m;
}
constexpr std::array<uint8_t, 256> kBase64Decode = makeDecodeMap();

base::Error corruptInput(size_t offset) {
  return base::Error("illegal base64 data at input byte " + std::to_string(offset));
}

// Works in groups of four characters, each giving three bytes, with line breaks skipped wherever
// they stand. Padding is required. For example "TQ==" has the values 19 and 16, and 19 * 4 + 16 /
// 16 = 77 is "M".
base::Result<std::string> decodeBase64(std::string_view src) {
  std::string out;
  out.reserve(src.size() / 4 * 3);
  size_t si = 0;
  auto skipNewlines = [&] {
    while (si < src.size() && (src[si] == '\n' || src[si] == '\r')) ++si;
  };
  // Leading line breaks go first, so that input made only of them decodes to empty text instead of
  // failing as an unfinished group.
  skipNewlines();
  bool end = false;
  while (si < src.size() && !end) {
    uint8_t quantum[4] = {0, 0, 0, 0};
    size_t have = 4;
    for (size_t j = 0; j < 4; ++j) {
      // Input that ends inside a group is refused, which includes text without its padding: "TWE"
      // stops at j = 3 and reports offset 3 - 3 = 0, where the group began.
      if (si == src.size()) return corruptInput(si - j);
      const char in = src[si++];
      // Skipped straight after each character, so the tests for the end and for the second "="
      // below see the next real character.
      skipNewlines();
      if (in == '=') {
        // Padding: allowed in the last two places of the final quantum only.
        if (j < 2) return corruptInput(si - 1);
        if (j == 2) {
          // With two data characters the padding must be a pair; a single "=" at the end is
          // reported at the input's length.
          if (si == src.size()) return corruptInput(src.size());
          if (src[si] != '=') return corruptInput(si - 1);
          ++si;
          skipNewlines();
        }
        // Nothing but line breaks may follow the padding, so two encoded texts put one after the
        // other are refused.
        if (si < src.size()) return corruptInput(si);
        // The number of data characters before the padding: 2 gives one byte and 3 gives two.
        have = j;
        end = true;
        break;
      }
      quantum[j] = kBase64Decode[static_cast<uint8_t>(in)];
      if (quantum[j] == 0xFF) return corruptInput(si - 1);
    }
    // Four values of six bits form one 24-bit number; places taken by padding stay zero. The bytes
    // are then cut from the top, each cast keeping the low eight bits.
    const uint32_t v = uint32_t{quantum[0]} << 18 | uint32_t{quantum[1]} << 12 |
                       uint32_t{quantum[2]} << 6 | uint32_t{quantum[3]};
    out.push_back(static_cast<char>(v >> 16));
    if (have >= 3) out.push_back(static_cast<char>(v >> 8));
    if (have == 4) out.push_back(static_cast<char>(v));
  }
  return out;
}

std::string encodeBase64(std::string_view src) {
  std::string out;
  // The exact length of the result, since a started group of three takes four characters: 4 bytes
  // give (4 + 2) / 3 * 4 = 8.
  out.reserve((src.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= src.size(); i += 3) {
    // Each byte is made unsigned first; a negative char would spread ones over the bits of its
    // neighbours.
    const uint32_t v = uint32_t{static_cast<uint8_t>(src[i])} << 16 |
                       uint32_t{static_cast<uint8_t>(src[i + 1])} << 8 |
                       uint32_t{static_cast<uint8_t>(src[i + 2])};
    out.push_back(kBase64Alphabet[v >> 18 & 0x3F]);
    out.push_back(kBase64Alphabet[v >> 12 & 0x3F]);
    out.push_back(kBase64Alphabet[v >> 6 & 0x3F]);
    out.push_back(kBase64Alphabet[v & 0x3F]);
  }
  const size_t rest = src.size() - i;
  // One or two bytes are left, and the missing ones count as zero. A lone "M" (77) gives 77 / 4 =
  // 19, "T", then its low two bits moved up, 16, "Q", and two "=".
  if (rest > 0) {
    uint32_t v = uint32_t{static_cast<uint8_t>(src[i])} << 16;
    if (rest == 2) v |= uint32_t{static_cast<uint8_t>(src[i + 1])} << 8;
    out.push_back(kBase64Alphabet[v >> 18 & 0x3F]);
    out.push_back(kBase64Alphabet[v >> 12 & 0x3F]);
    out.push_back(rest == 2 ? kBase64Alphabet[v >> 6 & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

// ---- References -----------------------------------------------------------------------------

base::Result<Value> refPage(const Value& page, std::string_view ref, std::string_view methodName) {
  // Only a missing page fails the template; each later failure is reported and gives back the
  // reference text, so the page is still rendered.
  if (page.absent() || page.boxEmpty()) {
    return base::Error("can't create a reference from a nil page");
  }
  const value::Method* m = page.method(methodName);
  // The signature is checked as well as the name, so an object whose method takes or returns
  // something else falls through to the report at the end.
  if (m != nullptr && m->params.size() == 1 && m->results.size() == 2) {
    const Value arg = Value::string(std::string(ref));
    auto link = page.callMethod(*m, std::span<const Value>(&arg, 1));
    if (!link.ok()) {
      // The page keeps the reference itself, not the message, where the link would be.
      notelog::ReportRepeatable(notelog::ERROR, link.error().message());
      return Value::html(std::string(ref));
    }
    // Empty text means that the page found no target, which is reported like a failure.
    const Value text = link->unbox();
    if (!text.str().empty()) return Value::html(std::string(text.str()));
    notelog::ReportRepeatable(notelog::ERROR, gofmt::Sprintf("ref %s could not be found\n", ref));
    return Value::html(std::string(ref));
  }
  // A layout's reference is reported once for all the pages it runs for.
  notelog::ReportRepeatable(notelog::ERROR,
                            "Can only create references from Page and Node objects.");
  return Value::html(std::string(ref));
}

// A found element of `echoParam`, by its kind as stored.
Value echoElement(const Value& e) {
  // Numbers come back in their 64-bit form and strings as plain strings, whatever their type in
  // the container; anything else becomes empty text.
  if (e.isInt()) return Value::int64(e.intValue());
  if (e.isUint()) return Value::uint64(e.uintValue());
  if (e.isFloat()) return Value::float64(e.floatValue());
  if (e.kind() == Kind::String) return Value::string(std::string(e.str()));
  return Value::string("");
}

}  // namespace

// ---- Simple functions -------------------------------------------------------------------------

base::Result<bool> IsSet(const Value& a, const Value& key) {
  switch (a.kind()) {
    case Kind::List:
    case Kind::Array:
    case Kind::Queue: {
      // Lists are asked by position: of three elements, index 2 is set and index 3 is not. Any
      // other kind of key is an error and not just "not set".
      if (!key.isInt()) {
        return base::Error("isset: index of type " + key.typeName() +
                           " on a list; want a signed integer");
      }
      return static_cast<int64_t>(a.len()) > key.intValue();
    }
    case Kind::Map: {
      if (key.absent()) return base::Error("isset: nil key on a map");
      // A key of another type cannot be in the map, so the answer is a plain false. The types must
      // be identical here, while echoParam accepts any assignable key.
      if (key.type() != a.type()->key()) return false;
      // A null map has no entries to search and counts as holding nothing.
      const auto* entries = a.entries();
      return entries != nullptr && entries->find(key) != entries->end();
    }
    default:
      return false;
  }
}

base::Result<Value> ReturnWhenSet(const Value& a0, const Value& k) {
  bool isNil = false;
  // Looks through to the value behind a pointer or interface; a nil on the way gives empty text
  // and no error.
  const Value a = value::indirect(a0, &isNil);
  if (isNil) return Value::string("");
  switch (a.kind()) {
    case Kind::List:
    case Kind::Array:
      // The sign is tested before the conversion to unsigned, where a negative index would turn
      // into a huge one. An index outside the list gives empty text.
      if (k.kind() == Kind::Int && k.intValue() >= 0 &&
          static_cast<uint64_t>(k.intValue()) < a.len()) {
        return echoElement(a.index(static_cast<size_t>(k.intValue())));
      }
      break;
    case Kind::Map: {
      if (k.absent()) return base::Error("echoParam: nil key on a map");
      // A key that could not be stored in this map is treated like one that is not there, and
      // gives empty text.
      if (!value::assignable(k.type(), a.type()->key())) break;
      const auto* entries = a.entries();
      if (entries == nullptr) break;
      auto it = entries->find(k);
      if (it != entries->end()) return echoElement(a.asElement(it->second));
      break;
    }
    default:
      break;
  }
  return Value::string("");
}

// This and the next three leave the text's bytes as they are and change only the type of the
// value.
Value SafeHTML(std::string_view text) {
  return Value::stringOf(value::htmlType(), std::string(text));
}
Value SafeCSS(std::string_view text) {
  return Value::stringOf(value::cssType(), std::string(text));
}
Value SafeJS(std::string_view text) { return Value::stringOf(value::jsType(), std::string(text)); }
Value SafeURL(std::string_view text) {
  return Value::stringOf(value::urlType(), std::string(text));
}

Value Markdownify(std::string_view text) {
  helpers::RenderingContext ctx{.Content = text, .PageFmt = "markdown"};
  std::string out = helpers::RenderBytes(ctx);
  // Removes the paragraph the renderer puts around a single line, so that the result can stand
  // inside other text: "<p>Hi</p>\n" becomes "Hi". The view points into out, so the result is
  // copied before out goes away.
  std::string_view rest = out;
  if (rest.starts_with("<p>")) rest.remove_prefix(3);
  if (rest.ends_with("</p>\n")) rest.remove_suffix(5);
  return Value::html(std::string(rest));
}

Value Highlight(const Value& in, std::string_view lang, std::string_view opts) {
  std::string code;
  // Undoes entities first, so the highlighter sees "<" where the text had "&lt;". A value that is
  // not a string leaves the code empty instead of failing.
  if (in.kind() == Kind::String) code = htmlent::Unescape(in.str());
  return Value::html(helpers::Highlight(code, lang, opts));
}

base::Result<Value> Ref(const Value& page, std::string_view ref) {
  return refPage(page, ref, sitemodel::kRefMethod);
}
base::Result<Value> RelRef(const Value& page, std::string_view ref) {
  return refPage(page, ref, sitemodel::kRelRefMethod);
}

std::string Lower(std::string_view s) {
  return mapRunes(s, [](char32_t r) {
    // The simple mapping turns one character into one, so the number of characters stays the same.
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
  });
}

// U+00DF (sharp s) has no simple upper-case or title-case mapping; the
// library maps it to the capital sharp s, which the simple mapping does not.
constexpr char32_t kSharpS = 0xDF;

std::string Upper(std::string_view s) {
  return mapRunes(s, [](char32_t r) {
    if (r == kSharpS) return r;
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
  });
}

std::string Title(std::string_view s) {
  // Starting with a space makes the first character count as the start of a word.
  char32_t prev = ' ';
  return mapRunes(s, [&prev](char32_t r) {
    // Decided before prev is overwritten, since it depends on the character before this one. Only
    // first letters change and the rest is not lowered: "fOO bar" becomes "FOO Bar".
    const bool startsWord = isWordSeparator(prev);
    prev = r;
    if (!startsWord || r == kSharpS) return r;
    return static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(r)));
  });
}

base::Result<std::string> Chomp(const Value& text) {
  // All line breaks at the end go, in any mixture: "a\n\r\n" becomes "a". Those inside the text
  // stay.
  VORN_ASSIGN_OR_RETURN(std::string s, stringOf(text));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

base::Result<std::string> Trim(const Value& a, std::string_view cutset) {
  VORN_ASSIGN_OR_RETURN(std::string s, stringOf(a));
  // The cutset is a set of characters and not a prefix or suffix: trimming "abcba" with "ab"
  // leaves "c". Invalid bytes on both sides decode as U+FFFD and therefore match each other.
  auto inCutset = [cutset](char32_t r) {
    for (size_t i = 0; i < cutset.size();) {
      size_t len = 1;
      if (decodeRune(cutset, i, len) == r) return true;
      i += len;
    }
    return false;
  };
  struct Rune {
    size_t start, len;
    char32_t r;
  };
  // The characters are located first, so that the cuts fall between whole characters and the text
  // can be trimmed from the right as well.
  std::vector<Rune> runes;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    char32_t r = decodeRune(s, i, len);
    runes.push_back({i, len, r});
    i += len;
  }
  size_t lo = 0, hi = runes.size();
  while (lo < hi && inCutset(runes[lo].r)) ++lo;
  while (hi > lo && inCutset(runes[hi - 1].r)) --hi;
  // Covers empty text and text made only of cutset characters; without it the access to hi - 1
  // could fall before the first element.
  if (lo == hi) return std::string();
  // The result is cut from the original bytes, so invalid bytes inside the text survive, unlike in
  // mapRunes.
  const size_t begin = runes[lo].start;
  const size_t end = runes[hi - 1].start + runes[hi - 1].len;
  return s.substr(begin, end - begin);
}

base::Result<std::string> Replace(const Value& a, const Value& b, const Value& c) {
  VORN_ASSIGN_OR_RETURN(std::string s, stringOf(a));
  VORN_ASSIGN_OR_RETURN(std::string old, stringOf(b));
  VORN_ASSIGN_OR_RETURN(std::string repl, stringOf(c));
  std::string out;
  // Empty text matches before each character and at the end: "ab" with "-" gives "-a-b-". It needs
  // its own loop because the search below would find it at the same place for ever.
  if (old.empty()) {
    // Enough for the worst case, where every byte is a character of its own and one more
    // replacement stands at the end.
    out.reserve(s.size() + (s.size() + 1) * repl.size());
    out += repl;
    for (size_t i = 0; i < s.size();) {
      size_t len = 1;
      decodeRune(s, i, len);
      out.append(s, i, len);
      out += repl;
      i += len;
    }
    return out;
  }
  size_t from = 0;
  // The search goes on behind each match, so matches do not overlap and inserted text is not
  // searched again: replacing "aa" by "b" in "aaa" gives "ba".
  for (size_t at = s.find(old); at != std::string::npos; at = s.find(old, from)) {
    out.append(s, from, at - from);
    out += repl;
    from = at + old.size();
  }
  // The rest after the last match, or the whole text if there was none.
  out.append(s, from, std::string::npos);
  return out;
}

base::Result<std::string> DateFormat(std::string_view layout, const Value& v) {
  auto t = coerce::ToTimeE(v);
  if (!t.ok()) return t.status.error();
  return t.value.Format(layout);
}

std::string Getenv(std::string_view varName) {
  // Copied into a string because getenv needs a terminating zero, which a view does not promise.
  const char* v = std::getenv(std::string(varName).c_str());
  // An unset variable and an empty one give the same result.
  return v == nullptr ? std::string() : std::string(v);
}

base::Result<std::string> Base64Decode(const Value& content) {
  VORN_ASSIGN_OR_RETURN(std::string s, stringOf(content));
  return decodeBase64(s);
}

base::Result<std::string> Base64Encode(const Value& content) {
  VORN_ASSIGN_OR_RETURN(std::string s, stringOf(content));
  return encodeBase64(s);
}

base::Result<std::string> Pluralize(const Value& v) {
  VORN_ASSIGN_OR_RETURN(std::string s, stringOf(v));
  return inflect::Pluralize(s);
}

base::Result<std::string> Singularize(const Value& v) {
  VORN_ASSIGN_OR_RETURN(std::string s, stringOf(v));
  return inflect::Singularize(s);
}

// ---- The map --------------------------------------------------------------------------------

namespace {

using Args = std::span<const Value>;

const Type* anyT() { return value::anyType(); }
// Parameters declared with this type are read with textArg in the function bodies below; those
// declared as any value are converted by the called function itself.
const Type* textT() { return textParamType(); }
const Type* strT() { return value::stringType(); }
const Type* htmlT() { return value::htmlType(); }
const Type* errT() { return value::errorType(); }

// Text results of fallible functions.
base::Result<Value> textResult(base::Result<std::string> r) {
  if (!r.ok()) return r.error();
  return Value::string(std::move(r).value());
}

// (text) -> result, where the body maps the one text.
template <typename Fn>
Value textFunc(const Type* result, Fn fn) {
  // fn is captured by copy, because the function value lives on in the map after this call has
  // returned.
  return makeTemplateFunc({textT()}, false, {result, errT()}, [fn](Args a) -> base::Result<Value> {
    VORN_ASSIGN_OR_RETURN(std::string s, textArg(a[0]));
    return fn(s);
  });
}

// As textFunc, for a body that depends only on the text and the settings: while a build holds
// the settings still (confreg::FrozenGeneration), each thread keeps what the body gave for each
// text, so a layout making the same few links on every page works each out once. Failures are
// not kept.
template <typename Fn>
Value keptTextFunc(const Type* result, Fn fn) {
  return makeTemplateFunc({textT()}, false, {result, errT()}, [fn](Args a) -> base::Result<Value> {
    VORN_ASSIGN_OR_RETURN(std::string s, textArg(a[0]));
    // Zero means that the settings may still change, so an answer kept now could be wrong later;
    // the text is worked out afresh.
    const uint64_t generation = confreg::FrozenGeneration();
    if (generation == 0) return fn(s);
    struct Kept {
      uint64_t generation = 0;
      std::unordered_map<std::string, Value, base::TextHash, std::equal_to<>> results;
    };
    // Small on purpose: a layout that passes every page's own link through here would
    // otherwise keep thousands of answers on each of the build's threads.
    constexpr size_t kMostKept = 256;
    // There is one table per thread, so no lock is needed, and one per Fn. Each lambda has its own
    // type, which keeps the answers of urlize, absURL and relURL apart; two functions made from
    // the same Fn type would share a table and mix up their answers.
    thread_local Kept kept;
    // The table is emptied as a whole, when the settings have a new generation or when it is full.
    // This comes before the lookup, so an answer from older settings is never returned.
    if (kept.generation != generation || kept.results.size() >= kMostKept) {
      kept.results.clear();
      kept.generation = generation;
    }
    if (auto it = kept.results.find(s); it != kept.results.end()) return it->second;
    base::Result<Value> r = fn(s);
    // The text is moved into the table only now, after fn has finished reading it.
    if (r.ok()) kept.results.emplace(std::move(s), *r);
    return r;
  });
}

// The same functions in the two map types that apply and the template engine take, with the names
// in the order in which build() puts them.
struct Built {
  FuncMap forApply;
  gotmpl::FuncMap forEngine;
  std::vector<std::string> names;
};

Built build() {
  Built b;
  FuncMap m;
  // Each name must be put only once: a second put would replace the function but list the name
  // twice.
  auto put = [&](const std::string& name, Value fn) {
    m[name] = std::move(fn);
    b.names.push_back(name);
  };
  const Type* anyList = value::listOf(anyT());

  // The families of the other files, installed into a scratch map and then
  // moved into the table's order.
  FuncMap families;
  addComparisonFunctions(families);
  addArithmeticFunctions(families);
  addWhereFunctions(families);
  addApplyFunctions(families);
  addDataFunctions(families);
  // Copies one function out of the scratch map. A function that a family adds but that is not
  // named below does not reach the templates.
  auto family = [&](const std::string& name) {
    auto it = families.find(name);
    if (it == families.end()) std::abort();  // programming error: a family lost a function
    put(name, it->second);
  };

  put("urlize",
      keptTextFunc(strT(), [](std::string_view s) { return Value::string(helpers::URLize(s)); }));
  Value sanitize =
      textFunc(strT(), [](std::string_view s) { return Value::string(helpers::SanitizeURL(s)); });
  put("sanitizeURL", sanitize);
  put("sanitizeurl", sanitize);
  for (const char* n : {"eq", "ne", "gt", "ge", "lt", "le", "dict", "in", "slicestr", "substr",
                        "split", "intersect"}) {
    family(n);
  }
  Value isSet = makeTemplateFunc({anyT(), anyT()}, false, {value::boolType(), errT()},
                                 [](Args a) -> base::Result<Value> {
                                   VORN_ASSIGN_OR_RETURN(bool set, IsSet(a[0], a[1]));
                                   return Value::boolean(set);
                                 });
  put("isSet", isSet);
  put("isset", isSet);
  put("echoParam", makeTemplateFunc({anyT(), anyT()}, false, {anyT(), errT()},
                                    [](Args a) { return ReturnWhenSet(a[0], a[1]); }));
  put("safeHTML", textFunc(htmlT(), SafeHTML));
  put("safeCSS", textFunc(value::cssType(), SafeCSS));
  put("safeJS", textFunc(value::jsType(), SafeJS));
  put("safeURL", textFunc(value::urlType(), SafeURL));
  // The return type is spelled out because the body returns an error on one path and a value on
  // the other.
  put("absURL", keptTextFunc(htmlT(), [](std::string_view s) -> base::Result<Value> {
        VORN_ASSIGN_OR_RETURN(std::string u, helpers::AbsURL(s));
        return Value::html(std::move(u));
      }));
  put("relURL", keptTextFunc(htmlT(), [](std::string_view s) -> base::Result<Value> {
        VORN_ASSIGN_OR_RETURN(std::string u, helpers::RelURL(s));
        return Value::html(std::move(u));
      }));
  put("markdownify", textFunc(htmlT(), Markdownify));
  for (const char* n : {"first", "last", "after", "where", "delimit", "sort"}) family(n);
  // The code stays an untyped argument, so Highlight can take a value that is not a string as
  // empty code; only the language and the options must be text.
  put("highlight", makeTemplateFunc({anyT(), textT(), textT()}, false, {htmlT(), errT()},
                                    [](Args a) -> base::Result<Value> {
                                      VORN_ASSIGN_OR_RETURN(std::string lang, textArg(a[1]));
                                      VORN_ASSIGN_OR_RETURN(std::string opts, textArg(a[2]));
                                      return Highlight(a[0], lang, opts);
                                    }));
  for (const char* n : {"add", "sub", "div", "mod", "mul", "modBool"}) family(n);
  put("lower", textFunc(strT(), [](std::string_view s) { return Value::string(Lower(s)); }));
  put("upper", textFunc(strT(), [](std::string_view s) { return Value::string(Upper(s)); }));
  put("title", textFunc(strT(), [](std::string_view s) { return Value::string(Title(s)); }));
  // Has two bodies for the same call: one returns the rendered text as a value, the other appends
  // it to the output being written. Both take the name first and pass on the remaining arguments,
  // possibly none, so a change to one belongs in the other too.
  put("partial", makeWritingTemplateFunc(
                     {textT(), anyList}, true, {htmlT(), errT()},
                     [](Args a) -> base::Result<Value> {
                       VORN_ASSIGN_OR_RETURN(std::string name, textArg(a[0]));
                       return Partial(name, a.subspan(1));
                     },
                     [](Args a, std::string& out) -> base::Status {
                       VORN_ASSIGN_OR_RETURN(std::string name, textArg(a[0]));
                       PartialOnto(name, a.subspan(1), out);
                       return base::OkStatus();
                     }));
  // Ref and RelRef share a signature, so a plain function pointer is enough to tell them apart; it
  // is copied into the function value.
  auto refFunc = [&](base::Result<Value> (*fn)(const Value&, std::string_view)) {
    return makeTemplateFunc({anyT(), textT()}, false, {htmlT(), errT()},
                            [fn](Args a) -> base::Result<Value> {
                              VORN_ASSIGN_OR_RETURN(std::string ref, textArg(a[1]));
                              return fn(a[0], ref);
                            });
  };
  put("ref", refFunc(Ref));
  put("relref", refFunc(RelRef));
  family("apply");
  put("chomp", makeTemplateFunc({anyT()}, false, {strT(), errT()},
                                [](Args a) { return textResult(Chomp(a[0])); }));
  put("replace", makeTemplateFunc({anyT(), anyT(), anyT()}, false, {strT(), errT()},
                                  [](Args a) { return textResult(Replace(a[0], a[1], a[2])); }));
  put("trim", makeTemplateFunc({anyT(), textT()}, false, {strT(), errT()},
                               [](Args a) -> base::Result<Value> {
                                 VORN_ASSIGN_OR_RETURN(std::string cutset, textArg(a[1]));
                                 return textResult(Trim(a[0], cutset));
                               }));
  put("dateFormat", makeTemplateFunc({textT(), anyT()}, false, {strT(), errT()},
                                     [](Args a) -> base::Result<Value> {
                                       VORN_ASSIGN_OR_RETURN(std::string layout, textArg(a[0]));
                                       return textResult(DateFormat(layout, a[1]));
                                     }));
  for (const char* n : {"getJSON", "getCSV", "readDir"}) family(n);
  // The arguments are passed on unconverted, so Seq judges their number and types, and its error
  // becomes the function's.
  put("seq", makeTemplateFunc({anyList}, true, {value::listOf(value::intType()), errT()},
                              [](Args a) -> base::Result<Value> {
                                VORN_ASSIGN_OR_RETURN(std::vector<int32_t> s, helpers::Seq(a));
                                return value::valueOf(s);
                              }));
  put("getenv", textFunc(strT(), [](std::string_view s) { return Value::string(Getenv(s)); }));
  put("base64Decode", makeTemplateFunc({anyT()}, false, {strT(), errT()},
                                       [](Args a) { return textResult(Base64Decode(a[0])); }));
  put("base64Encode", makeTemplateFunc({anyT()}, false, {strT(), errT()},
                                       [](Args a) { return textResult(Base64Encode(a[0])); }));
  put("pluralize", makeTemplateFunc({anyT()}, false, {strT(), errT()},
                                    [](Args a) { return textResult(Pluralize(a[0])); }));
  put("singularize", makeTemplateFunc({anyT()}, false, {strT(), errT()},
                                      [](Args a) { return textResult(Singularize(a[0])); }));

  b.forApply = m;
  for (auto& [name, fn] : m) b.forEngine.emplace(name, fn);
  return b;
}

const Built& built() {
  // A local static is built once, even when several threads make the first call together.
  static const Built b = [] {
    Built x = build();
    return x;
  }();
  // Runs after b is complete and in its final place, because the address of its map is handed out.
  // The apply function therefore gets this map on the first call of funcMap or funcMapNames.
  static const bool installed = [] {
    setFuncMapForApply(&b.forApply);
    return true;
  }();
  (void)installed;
  return b;
}

}  // namespace

// Both accessors refer to the one static table, so callers can keep the reference and need not
// copy it.
const gotmpl::FuncMap& funcMap() { return built().forEngine; }
const std::vector<std::string>& funcMapNames() { return built().names; }

}  // namespace vorn::tpl
