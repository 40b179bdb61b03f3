// The absolute-URL rewriter: a small hand-written scanner that makes one pass
// over the content. It stops only at "=" signs, so almost all of the content
// is skipped with memchr and goes out in long unchanged runs.

#include <array>
#include <cstdint>
#include <cstring>

#include "transform/transform.h"
#include "utf8/utf8.h"

namespace vorn::transform {

namespace {

// A quote followed by "/", and the quote alone.
struct absURLMatcher {
  std::string_view match;
  std::string_view quote;
};

using matcherSet = std::array<absURLMatcher, 2>;

struct absURLReplacer {
  matcherSet htmlMatchers;
  matcherSet xmlMatchers;
};

constexpr absURLReplacer newAbsURLReplacer() {
  return absURLReplacer{
      {{{"\"/", "\""}, {"'/", "'"}}},
      {{{"&#34;/", "&#34;"}, {"&#39;/", "&#39;"}}},
  };
}

// The one replacer of the module, read-only.
constexpr absURLReplacer kReplacer = newAbsURLReplacer();

// The state of one rewriting pass.
struct absurllexer {
  std::string_view content;
  contentTransformer& w;
  std::string_view path;
  size_t pos = 0;    // next byte to read
  size_t start = 0;  // first byte not yet written out
  const matcherSet& matchers;

  // Writes the pending run [start, pos).
  void emit() {
    if (pos > start) w.Write(content.substr(start, pos - start));
    start = pos;
  }
  bool at(std::string_view s) const { return content.substr(pos).starts_with(s); }

  void replace();
};

using prefixHandler = void (*)(absurllexer& l);

// An attribute name with its "=", and what to do right after it.
struct prefix {
  std::string_view r;
  prefixHandler f;
};

// After src= or href=: a quoted value opening with a single "/" gets the
// path in place of that "/".
void checkCandidateBase(absurllexer& l) {
  for (const absURLMatcher& m : l.matchers) {
    if (!l.at(m.match)) continue;
    size_t after = l.pos + m.match.size();
    if (after == l.content.size()) return;  // nothing follows the slash
    if (l.content[after] == '/') return;    // protocol-relative
    l.emit();
    l.pos = after;
    l.w.Write(m.quote);
    l.w.Write(l.path);
    l.start = l.pos;
  }
}

// Decodes the character at s[i] and says whether it is white space (the
// Unicode White_Space property as Go's unicode.IsSpace has it). `width` gets
// its byte length; an invalid byte counts as one character.
bool spaceAt(std::string_view s, size_t i, size_t& width) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    width = 1;
    return b0 == ' ' || (b0 >= '\t' && b0 <= '\r');
  }
  char32_t r;
  width = utf8::decodeRune(s, i, r);
  return utf8::isSpace(r);
}

// After srcset=: when the value opens with a single "/", every entry of it
// that starts with a single "/" is rewritten and the entries are written
// with one blank between them.
void checkCandidateSrcset(absurllexer& l) {
  for (const absURLMatcher& m : l.matchers) {
    if (!l.at(m.match)) continue;
    size_t after = l.pos + m.match.size();
    if (after == l.content.size()) return;
    if (l.content[after] == '/') continue;  // protocol-relative first entry
    // The closing quote, searched from one byte into the opening one and
    // never further than kMaxSrcsetLookahead bytes.
    std::string_view window = l.content.substr(l.pos + 1, kMaxSrcsetLookahead + m.quote.size());
    size_t rel = window.find(m.quote);
    if (rel == std::string_view::npos || rel > kMaxSrcsetLookahead) return;
    size_t valueStart = l.pos + m.quote.size();
    size_t close = l.pos + 1 + rel;
    std::string_view value = l.content.substr(valueStart, close - valueStart);

    l.emit();
    l.w.Write(m.quote);
    bool first = true;
    size_t i = 0;
    size_t width = 0;
    while (i < value.size()) {
      if (spaceAt(value, i, width)) {
        i += width;
        continue;
      }
      size_t fieldStart = i;
      while (i < value.size() && !spaceAt(value, i, width)) i += width;
      std::string_view field = value.substr(fieldStart, i - fieldStart);
      if (!first) l.w.Write(" ");
      first = false;
      if (field.starts_with('/') && !field.starts_with("//")) {
        l.w.Write(l.path);
        l.w.Write(field.substr(1));
      } else {
        l.w.Write(field);
      }
    }
    l.w.Write(m.quote);
    l.pos = close + m.quote.size();
    l.start = l.pos;
  }
}

constexpr std::array<prefix, 3> prefixes = {{
    {"src=", checkCandidateBase},
    {"href=", checkCandidateBase},
    {"srcset=", checkCandidateSrcset},
}};

// A handler runs exactly where a blank (U+0020 only) is directly followed by
// one of the names and its "=", the blank lying at or after the scan
// position. Every byte of those patterns is ASCII and no UTF-8 sequence
// holds an ASCII byte, so searching the raw bytes finds the same places as
// decoding every character would. The search goes from "=" to "=" ("=" is
// far rarer than the blank in text) and looks back over the name.
void absurllexer::replace() {
  const char* data = content.data();
  const size_t n = content.size();
  while (pos < n) {
    const void* eq = std::memchr(data + pos, '=', n - pos);
    if (eq == nullptr) break;
    const size_t e = static_cast<size_t>(static_cast<const char*>(eq) - data);
    const prefix* hit = nullptr;
    for (const prefix& p : prefixes) {
      const size_t nameLen = p.r.size() - 1;  // without the "="
      if (e < pos + nameLen + 1) continue;    // the blank must not lie behind the scan
      if (data[e - nameLen - 1] == ' ' &&
          content.compare(e - nameLen, nameLen, p.r, 0, nameLen) == 0) {
        hit = &p;
        break;
      }
    }
    pos = e + 1;
    if (hit != nullptr) hit->f(*this);
  }
  pos = n;
  emit();
}

void doReplace(contentTransformer& ct, const matcherSet& matchers) {
  absurllexer l{ct.Content(), ct, ct.Path(), 0, 0, matchers};
  l.replace();
}

}  // namespace

void AbsURL(contentTransformer& ct) { doReplace(ct, kReplacer.htmlMatchers); }

void AbsURLInXML(contentTransformer& ct) { doReplace(ct, kReplacer.xmlMatchers); }

}  // namespace vorn::transform
