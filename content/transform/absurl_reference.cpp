/*
 * Computes the expected output of the rewriter with one Lexer per call. run() decodes the content
 * character by character until a blank, a known name and "=" have gone by, then hands over to
 * base() or srcset() with pos just after the "=". These either leave pos alone or write the
 * changed value and move pos and start past what they consumed, so unchanged text is copied once,
 * by emit().
 */
#include "transform/absurl_reference.h"

#include <cstdint>
#include <vector>

#include "utf8/utf8.h"

namespace vorn::transform::reference {

namespace {

// Decodes one character: (code point, width); an invalid byte is U+FFFD, 1.
std::pair<uint32_t, size_t> decode(std::string_view s, size_t i) {
  char32_t r;
  size_t width = utf8::decodeRune(s, i, r);
  return {r, width};
}

using utf8::isSpace;

struct Matcher {
  std::string match, quote;
};

// Everything before start is already in out, as it was or rewritten; [start, pos) is read but
// still pending.
struct Lexer {
  std::string_view content;
  std::string_view path;
  std::vector<Matcher> matchers;
  std::string out;
  size_t pos = 0, start = 0;

  void emit() {
    out.append(content.substr(start, pos - start));
    start = pos;
  }
  bool at(const std::string& s) const { return content.substr(pos).starts_with(s); }

  // For "/a the match covers the quote and the slash; out gets the quote and path, and copying
  // resumes at the a, so path stands in for the slash.
  void base() {
    for (const Matcher& m : matchers) {
      if (!at(m.match)) continue;
      if (pos + m.match.size() == content.size()) return;
      if (content[pos + m.match.size()] == '/') return;
      emit();
      pos += m.match.size();
      out += m.quote;
      out += path;
      start = pos;
    }
  }

  void srcset() {
    for (const Matcher& m : matchers) {
      if (!at(m.match)) continue;
      if (pos + m.match.size() == content.size()) return;
      if (content[pos + m.match.size()] == '/') continue;
      // Starting one byte into the opening quote keeps the search from finding that quote itself,
      // also for the five-byte references.
      size_t found = content.find(m.quote, pos + 1);
      if (found == std::string_view::npos || found - (pos + 1) > 2000) return;
      std::string_view value = content.substr(pos + m.quote.size(), found - pos - m.quote.size());
      std::vector<std::string_view> fields;
      size_t i = 0;
      while (i < value.size()) {
        auto [r, w] = decode(value, i);
        if (isSpace(r)) {
          i += w;
          continue;
        }
        size_t f = i;
        while (i < value.size()) {
          auto [r2, w2] = decode(value, i);
          if (isSpace(r2)) break;
          i += w2;
        }
        fields.push_back(value.substr(f, i - f));
      }
      emit();
      out += m.quote;
      // Joining the fields with one blank collapses runs of white space and drops it at both ends
      // of the value.
      for (size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) out += ' ';
        std::string_view fld = fields[k];
        if (fld.starts_with('/') && !fld.starts_with("//")) {
          out += path;
          out += fld.substr(1);
        } else {
          out += fld;
        }
      }
      out += m.quote;
      pos = found + m.quote.size();
      start = pos;
    }
  }

  void run() {
    static const std::string names[3] = {"src=", "href=", "srcset="};
    enum { none, whitespace, partial, full } ms = none;
    bool cand[3] = {false, false, false};
    size_t idx = 0;
    int done = -1;
    while (pos < content.size()) {
      auto [r, w] = decode(content, pos);
      pos += w;
      // A blank restarts matching from any state, so in "h href=" the broken first name does no
      // harm.
      if (r == ' ') {
        ms = whitespace;
      } else if (ms == whitespace) {
        bool any = false;
        for (int k = 0; k < 3; ++k) {
          // "src=" and "srcset=" both stay candidates after an "s"; the fourth character, "=" or
          // "s", decides between them.
          cand[k] = static_cast<unsigned char>(names[k][0]) == r;
          any = any || cand[k];
        }
        idx = 0;
        ms = any ? partial : none;
      } else if (ms == partial) {
        ++idx;
        bool any = false;
        for (int k = 0; k < 3; ++k) {
          if (!cand[k]) continue;
          // idx stays within each name, because a candidate that reaches its closing "=" ends the
          // match at once.
          if (static_cast<unsigned char>(names[k][idx]) != r) {
            cand[k] = false;
            continue;
          }
          if (r == '=') {
            for (int j = 0; j < 3; ++j) cand[j] = j == k;
            done = k;
            ms = full;
            break;
          }
          any = true;
        }
        if (ms != full && !any) ms = none;
      }
      if (ms == full) {
        for (bool& c : cand) c = false;
        ms = none;
        if (done == 2) {
          srcset();
        } else {
          base();
        }
      }
    }
    pos = content.size();
    emit();
  }
};

}  // namespace

std::string absURL(std::string_view content, std::string_view path, bool xml) {
  Lexer l{content, path, {}, {}, 0, 0};
  if (xml) {
    l.matchers = {{"&#34;/", "&#34;"}, {"&#39;/", "&#39;"}};
  } else {
    l.matchers = {{"\"/", "\""}, {"'/", "'"}};
  }
  l.run();
  return l.out;
}

}  // namespace vorn::transform::reference
