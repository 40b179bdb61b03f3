/*
 * Cleans and cuts page text by searching for fixed strings and scanning characters, without
 * building an HTML tree. Tag stripping is one walk with an in-tag flag, and divider and
 * empty-block removal share one search loop. Extraction of the table of contents matches the exact
 * opening and closing strings and gives an empty second part when they do not fit. The truncations
 * take words already split by the caller and join them again with single blanks.
 */
#include "helpers/content.h"

#include "bufferpool/bufferpool.h"
#include "helpers/unicode.h"
#include "utf8/utf8.h"

namespace vorn::helpers {

namespace {

// The search resumes behind each match, so an occurrence formed by joining the text around a
// removed one stays. An empty what would never advance i; both callers pass non-empty constants.
std::string removeAll(std::string_view in, std::string_view what) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  for (;;) {
    const size_t j = in.find(what, i);
    if (j == std::string_view::npos) break;
    out.append(in.substr(i, j - i));
    i = j + what.size();
  }
  out.append(in.substr(i));
  return out;
}

template <typename Words>
std::string join(const Words& words, size_t n) {
  // Starting from n reserves one byte per blank, one more than the n - 1 needed; n must not exceed
  // the number of words.
  size_t size = n;
  for (size_t i = 0; i < n; ++i) size += std::string_view(words[i]).size();
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < n; ++i) {
    if (i) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

}  // namespace

std::string StripHTML(std::string_view s) {
  if (s.find_first_of("<>") == std::string_view::npos) return std::string(s);
  bufferpool::Borrowed buf;
  // AppendStripHTML adds to what is there, so this relies on the borrowed buffer starting out
  // empty.
  AppendStripHTML(*buf, s);
  return std::string(*buf);
}

void AppendStripHTML(std::string& out, std::string_view s) {
  if (s.find_first_of("<>") == std::string_view::npos) {
    out.append(s);
    return;
  }
  // One left-to-right pass of the replacer ("\n" -> " ", "</p>", "<br>" and
  // "<br />" -> "\n"), folded into the tag walk below.
  out.reserve(out.size() + s.size());
  // Local to the call, so a tag left open at the end of s has no effect on a later append.
  bool inTag = false;
  auto put = [&](char32_t r) {
    if (r == '<') {
      inTag = true;
    } else if (r == '>') {
      inTag = false;
    } else if (!inTag) {
      if (r < 0x80) {
        out.push_back(static_cast<char>(r));
      } else {
        uni::append(out, r);
      }
    }
  };
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    // A run of plain ASCII text goes over whole (or is passed over inside a tag).
    const size_t run = utf8::plainAsciiEnd<'<', '>', '\n'>(s, i);
    // No progress means that the byte at i is one of the three stop characters or not plain ASCII,
    // and the single steps below handle it.
    if (run > i) {
      if (!inTag) out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    if (c == '\n') {
      put(' ');
      ++i;
      continue;
    }
    if (c == '<') {
      const std::string_view rest = s.substr(i);
      size_t len = 0;
      if (rest.starts_with("</p>")) {
        len = 4;
      } else if (rest.starts_with("<br>")) {
        len = 4;
      } else if (rest.starts_with("<br />")) {
        len = 6;
      }
      // These tags are skipped whole, so inside an open tag their ">" does not end it: "<a <br>x"
      // gives nothing, as both the line feed and the x are dropped.
      if (len) {
        put('\n');
        i += len;
        continue;
      }
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      put(static_cast<char32_t>(c));
      ++i;
      continue;
    }
    size_t len = 0;
    const char32_t r = uni::decode(s, i, len);
    put(r);
    i += len;
  }
}

constexpr std::string_view kEmptyNav = "<nav>\n</nav>\n\n";

std::string StripEmptyNav(std::string_view in) { return removeAll(in, kEmptyNav); }

std::pair<std::string, std::string> ExtractTOC(std::string_view content) {
  // Includes "<ul>", which tells a filled block from the empty one in kEmptyNav.
  constexpr std::string_view kOpen = "<nav>\n<ul>";
  constexpr std::string_view kClose = "</ul>\n</nav>";
  constexpr std::string_view kFirstLink = "<li><a href=\"#";
  constexpr std::string_view kNewOpen = "<nav id=\"TableOfContents\">\n<ul>";

  const size_t start = content.find(kOpen);
  if (start == std::string_view::npos) return {StripEmptyNav(content), ""};
  // The whole 14-byte link start must lie in these 70 bytes, so it can begin at most 56 bytes
  // after start. Near the end of the content substr just gives a shorter window.
  const std::string_view window = content.substr(start, 70);
  if (window.find(kFirstLink) == std::string_view::npos) return {std::string(content), ""};
  const size_t close = content.find(kClose, start);
  if (close == std::string_view::npos) {
    // Not the renderer's own block (it always closes it): leave the content alone.
    return {std::string(content), ""};
  }
  const size_t end = close + kClose.size();
  std::string rest(content.substr(0, start));
  rest.append(content.substr(end));
  std::string toc(kNewOpen);
  // Takes the list and its closing tags but not the old opening, which kNewOpen replaces. With
  // start 0 and one byte between the tags, end is 23 and 23 - 0 - 10 = 13 bytes are copied.
  toc.append(content.substr(start + kOpen.size(), end - start - kOpen.size()));
  return {std::move(rest), std::move(toc)};
}

std::pair<std::string, std::string> ExtractTOC(std::string&& content) {
  if (content.find("<nav>\n<ul>") != std::string::npos) {
    return ExtractTOC(std::string_view(content));
  }
  // As StripEmptyNav: each search starts after the block removed before.
  for (size_t at = content.find(kEmptyNav); at != std::string::npos;
       at = content.find(kEmptyNav, at)) {
    // The position is not moved back: "<nav>\n<nav>\n</nav>\n\n</nav>\n\n" loses the block at 6,
    // and the block this forms at 0 stays, as in removeAll.
    content.erase(at, kEmptyNav.size());
  }
  return {std::move(content), ""};
}

std::string RemoveSummaryDivider(std::string_view content) {
  return removeAll(content, SummaryDivider);
}

template <typename Words>
std::pair<std::string, bool> truncateWordsByRune(const Words& words, int max) {
  int count = 0;
  for (size_t index = 0; index < words.size(); ++index) {
    // Reached with a word still left, so the text is truncated; a max of 0 or less gives "" here.
    if (count >= max) return {join(words, index), true};
    const std::string_view word = words[index];
    const size_t runes = uni::runeCount(word);
    if (runes == word.size()) {
      // A word that would bring the count exactly to max goes to the loop below, which then ends
      // without cutting it.
      ++count;
    } else if (static_cast<size_t>(count) + runes < static_cast<size_t>(max < 0 ? 0 : max)) {
      count += static_cast<int>(runes);
    } else {
      for (size_t i = 0; i < word.size();) {
        // With "ab" counted as 1 and max 5, a word of six characters is cut after its fourth, at
        // byte i, which is a character boundary.
        if (count >= max) {
          std::string out = join(words, index);
          if (index) out.push_back(' ');
          out.append(word.substr(0, i));
          return {std::move(out), true};
        }
        size_t len = 0;
        uni::decode(word, i, len);
        i += len;
        ++count;
      }
    }
  }
  return {join(words, words.size()), false};
}

template <typename Words>
std::pair<std::string, bool> truncateWordsToWholeSentence(const Words& words, int max) {
  if (max < 0) max = 0;
  const size_t m = static_cast<size_t>(max);
  if (m >= words.size()) return {join(words, words.size()), false};
  // Starts at the word after the first max words, so a sentence ending exactly at max does not
  // stop the search there.
  for (size_t i = m; i < words.size(); ++i) {
    const std::string_view w = words[i];
    if (w.ends_with('.') || w.ends_with('?') || w.ends_with(".\"") || w.ends_with('!')) {
      const size_t upper = i + 1;
      return {join(words, upper), upper < words.size()};
    }
  }
  // No sentence end follows, so the cut falls at max.
  return {join(words, m), true};
}

std::pair<std::string, bool> TruncateWordsByRune(const std::vector<std::string_view>& words,
                                                 int max) {
  return truncateWordsByRune(words, max);
}
std::pair<std::string, bool> TruncateWordsToWholeSentence(
    const std::vector<std::string_view>& words, int max) {
  return truncateWordsToWholeSentence(words, max);
}

}  // namespace vorn::helpers
