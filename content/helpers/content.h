// Text operations that finish a rendered page: the summary divider, the
// table of contents cut out of rendered Markdown, tag stripping for word
// counts, and the two word truncations of automatic summaries. Pure
// functions; none logs or fails.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::helpers {

// The summary divider "<!--more-->" and the length of an automatic summary.
inline constexpr std::string_view SummaryDivider = "<!--more-->";
inline constexpr int SummaryLength = 70;

// Tags removed: a text without "<" and ">" comes back unchanged; otherwise
// line feeds become blanks, "</p>", "<br>" and "<br />" line feeds, and
// everything from "<" to the next ">" is dropped (a stray ">" too).
// Invalid UTF-8 becomes U+FFFD.
std::string StripHTML(std::string_view s);
// The same text appended to out.
void AppendStripHTML(std::string& out, std::string_view s);

// Every "<nav>\n</nav>\n\n" (the block of a text without headers) removed.
std::string StripEmptyNav(std::string_view in);

// (content without the table of contents, the table of contents as
// <nav id="TableOfContents">...</nav>, or "" when there is none).
std::pair<std::string, std::string> ExtractTOC(std::string_view content);
// The same, taking the content over: without a table of contents, the empty blocks are removed
// in place instead of in a copy.
std::pair<std::string, std::string> ExtractTOC(std::string&& content);

// Every summary divider removed.
std::string RemoveSummaryDivider(std::string_view content);

// Summaries for text without blanks between words (CJK): a word of
// single-byte characters counts 1, any other word its characters; the word
// at which the count reaches max is cut. (text, truncated).
std::pair<std::string, bool> TruncateWordsByRune(const std::vector<std::string_view>& words,
                                                 int max);

// The first max words, extended to the first later word ending a sentence
// (".", "?", "!" or ".\""). (text, truncated).
std::pair<std::string, bool> TruncateWordsToWholeSentence(
    const std::vector<std::string_view>& words, int max);

}  // namespace vorn::helpers
