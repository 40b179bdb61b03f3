// Page content: rendering, summary, plain text, counts and the page's own
// Markdown options.
#include <algorithm>

#include "bufferpool/bufferpool.h"
#include "coerce/coerce.h"
#include "helpers/content.h"
#include "helpers/helpers.h"
#include "helpers/render.h"
#include "notelog/notelog.h"
#include "utf8/utf8.h"
#include "vornlib/handlers.h"
#include "vornlib/page.h"
#include "vornlib/render_stages.h"

namespace vorn::vornlib {

namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r'; }

std::string_view trimSpaceNewlines(std::string_view s) {
  while (!s.empty() && isSpace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && isSpace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The room for a page's words kept by each thread: that of 64 KB of prose.
constexpr size_t kKeptWords = 10000;

}  // namespace

base::Status Page::ProcessShortcodes(tpl::Template* t) {
  ShortcodeResult r = extractAndRenderShortcodes(rawContent, *this, t);
  rawContent = std::move(r.content);
  if (!r.shortcodes.empty() || !extras().contentShortCodes.empty())
    mutableExtras().contentShortCodes = std::move(r.shortcodes);
  if (r.status.ok()) return {};
  return base::Error("page " + file().Path() + ": " + r.status.error().message());
}

std::string Page::renderContent(std::string_view content) {
  return render(content, helpers::RenderBytesWithTOC);
}

std::string Page::renderBytes(std::string_view content) {
  return render(content, helpers::RenderBytes);
}

std::string Page::render(std::string_view content,
                         std::string (*renderer)(helpers::RenderingContext&)) {
  const std::string id = UniqueID();
  helpers::RenderingContext ctx{.Content = content,
                                .PageFmt = guessMarkupType(),
                                .DocumentID = id,
                                .Config = getRenderingConfig()};
  return renderer(ctx);
}

std::shared_ptr<const helpers::Blackfriday> Page::getRenderingConfig() {
  renderingConfigInit_.call([this] {
    const value::Value param = GetParam("blackfriday");
    // Most pages have no table of their own: they share the site's record.
    if (param.absent()) {
      renderingConfig_ = helpers::SiteBlackfriday();
      return;
    }
    auto config = std::make_shared<helpers::Blackfriday>(*helpers::SiteBlackfriday());
    const auto st = helpers::DecodeBlackfriday(coerce::ToStringMap(param), *config);
    if (!st.ok()) {
      notelog::FATAL.Printf("Failed to get rendering config for %s:\n%s", file().BaseFileName(),
                            st.error().message());
    }
    renderingConfig_ = std::move(config);
  });
  return renderingConfig_;
}

void Page::setSummary() {
  std::string_view raw = rawContent;
  size_t first = raw.find(helpers::SummaryDivider);
  if (first != std::string_view::npos) {
    std::string_view head = raw.substr(0, first);
    std::string_view rest = raw.substr(first + helpers::SummaryDivider.size());
    size_t second = rest.find(helpers::SummaryDivider);
    std::string_view piece = second == std::string_view::npos ? rest : rest.substr(0, second);
    Truncated = piece.size() < 20 ? !trimSpaceNewlines(piece).empty() : true;
    std::string rendered = renderBytes(head);
    if (const auto& shortcodes = extras().contentShortCodes; !shortcodes.empty()) {
      auto replaced = replaceShortcodeTokens(rendered, "VORNSHORTCODE", shortcodes);
      if (!replaced.ok()) {
        notelog::FATAL.Printf("Failed to replace short code tokens in Summary for %s:\n%s",
                              file().BaseFileName(), replaced.error().message());
      } else {
        rendered = std::move(replaced).value();
      }
    }
    Summary = std::move(rendered);
    return;
  }
  // The plain text is made here for the summary alone: kept, it would be the largest part of
  // a built page, and templates seldom ask for it.
  const std::string plain = helpers::StripHTML(Content);
  summarizeWords(utf8::fieldViews(plain));
}

void Page::summarizeWords(const std::vector<std::string_view>& words) {
  auto [text, cut] = isCJKLanguage
                         ? helpers::TruncateWordsByRune(words, helpers::SummaryLength)
                         : helpers::TruncateWordsToWholeSentence(words, helpers::SummaryLength);
  Summary = std::move(text);
  Truncated = cut;
}

void Page::analyzePage() {
  const std::string plain = helpers::StripHTML(Content);  // not kept: see setSummary
  countWords(utf8::fieldViews(plain));
}

void Page::countWords(const std::vector<std::string_view>& words) {
  int64_t count = 0;
  if (isCJKLanguage) {
    for (const auto& w : words) {
      size_t runes = helpers::RuneCount(w);
      count += runes == w.size() ? 1 : static_cast<int64_t>(runes);
    }
  } else {
    count = static_cast<int64_t>(words.size());
  }
  WordCount = static_cast<int32_t>(count);
  FuzzyWordCount = (WordCount + 100) / 100 * 100;
  ReadingTime = isCJKLanguage ? (WordCount + 500) / 501 : (WordCount + 212) / 213;
}

void Page::summarizeAndAnalyze() {
  // setSummary and analyzePage in one: the plain text and its words are made once, for both.
  if (rawContent.find(helpers::SummaryDivider) != std::string::npos) {
    setSummary();
    analyzePage();
    return;
  }
  // Neither the plain text (see setSummary) nor its words are kept: both are made in room this
  // thread keeps from one page to the next.
  bufferpool::Borrowed plain;
  helpers::AppendStripHTML(*plain, Content);
  thread_local std::vector<std::string_view> words;
  words.clear();
  utf8::appendFieldViews(*plain, words);
  summarizeWords(words);
  countWords(words);
  words.clear();
  if (words.capacity() > kKeptWords) std::vector<std::string_view>().swap(words);
}

const std::string& Page::Plain() {
  PlainText& plain = plain_.make();
  plain.init.call([&] { plain.text = helpers::StripHTML(Content); });
  return plain.text;
}

std::vector<std::string_view> Page::PlainWords() { return utf8::fieldViews(Plain()); }

base::Status Page::Convert() {
  const Handler* h = FindHandler(extras().Markup.empty() ? file().Ext() : extras().Markup);
  if (h) {
    auto store = tpl::T();
    (void)h->PageConvert(shared_from_this(), store.get());
  }
  summarizeAndAnalyze();
  return {};
}

}  // namespace vorn::vornlib
