// The sitemap written without the template engine, for the build's own sitemap layout: the same
// bytes as that layout writes, entry for entry.
#include <atomic>
#include <cstring>
#include <optional>

#include "gofmt/gofmt.h"
#include "template/html_escape.h"
#include "tpl/compare.h"
#include "vornlib/list_nodes.h"
#include "vornlib/page.h"
#include "vornlib/pools.h"

namespace vorn::vornlib {

namespace {

constexpr std::string_view kOpen =
    R"(<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">)";
constexpr std::string_view kClose = "\n</urlset>";
constexpr std::string_view kLastmodLayout = "2006-01-02T15:04:05-07:00";

// Text the layout escapes as HTML text, as its escaper writes it, appended where it goes.
void appendEscaped(std::string& out, std::string_view s) {
  gotmpl::htmlEscaperOnto(s, gotmpl::ContentType::kPlain, out);
}

// The pages of a site mostly share the default change frequency and priority: their escaped
// texts are kept from one entry to the next.
struct EntryWriter {
  std::string changeFreq, changeFreqText;
  bool havePriority = false, priorityShown = false;
  uint64_t priorityBits = 0;
  std::string priorityText;

  bool append(std::string& out, const Page& p) {
    const auto link = p.Permalink();
    if (!link.ok()) return false;
    out += "\n  <url>\n    <loc>";
    appendEscaped(out, *link);
    out += "</loc>";
    if (!p.Lastmod.IsZero()) {
      // The layout marks the date as trusted HTML: it is written as formatted.
      out += "\n    <lastmod>";
      p.Lastmod.AppendFormat(out, kLastmodLayout);
      out += "</lastmod>";
    }
    if (const std::string& cf = p.Sitemap.ChangeFreq; !cf.empty()) {
      if (cf != changeFreq || changeFreqText.empty()) {
        changeFreq = cf;
        changeFreqText.clear();
        appendEscaped(changeFreqText, cf);
      }
      out += "\n    <changefreq>";
      out += changeFreqText;
      out += "</changefreq>";
    }
    const double priority = p.Sitemap.Priority;
    uint64_t bits;
    std::memcpy(&bits, &priority, sizeof bits);
    if (!havePriority || bits != priorityBits) {
      havePriority = true;
      priorityBits = bits;
      // The layout's own comparison (of the template functions), NaN and all.
      priorityShown = tpl::Ge(value::Value::float64(priority), value::Value::float64(0.0));
      priorityText.clear();
      if (priorityShown) {
        appendEscaped(priorityText, gofmt::Sprint(value::Value::float64(priority)));
      }
    }
    if (priorityShown) {
      out += "\n    <priority>";
      out += priorityText;
      out += "</priority>";
    }
    out += "\n  </url>";
    return true;
  }
};

}  // namespace

std::optional<SitemapText> builtInSitemap(std::string_view head, size_t count,
                                          const std::function<const Page&(size_t)>& page,
                                          LoopPool& pool) {
  // Each chunk of entries is written twice on the pool: once to learn its length, and once
  // into its place in the text. The text is then the only copy held at once, and its memory is
  // first touched by the threads that write it.
  constexpr size_t kChunk = 256;
  const size_t chunks = (count + kChunk - 1) / kChunk;
  std::vector<size_t> offsets(chunks + 1);
  std::atomic<bool> failed{false};
  auto write = [&](size_t chunk, std::string& to) {
    EntryWriter w;
    const size_t end = std::min(count, (chunk + 1) * kChunk);
    for (size_t i = chunk * kChunk; i < end; ++i) {
      if (!w.append(to, page(i))) return false;
    }
    return true;
  };
  pool.run(chunks, [&](size_t chunk) {
    std::string text;
    if (!write(chunk, text)) failed.store(true, std::memory_order_relaxed);
    offsets[chunk + 1] = text.size();
  });
  if (failed.load()) return std::nullopt;
  offsets[0] = head.size() + kOpen.size();
  for (size_t c = 1; c <= chunks; ++c) offsets[c] += offsets[c - 1];
  SitemapText out;
  out.size = offsets[chunks] + kClose.size();
  out.bytes.reset(new char[out.size]);
  char* const to = out.bytes.get();
  std::memcpy(to, head.data(), head.size());
  std::memcpy(to + head.size(), kOpen.data(), kOpen.size());
  pool.run(chunks, [&](size_t chunk) {
    const size_t size = offsets[chunk + 1] - offsets[chunk];
    std::string text;
    text.reserve(size);
    // An entry that came out otherwise the second time (it cannot: nothing changes the pages
    // meanwhile) would leave a gap in the text; the layout is then run instead.
    if (!write(chunk, text) || text.size() != size) {
      failed.store(true, std::memory_order_relaxed);
      return;
    }
    std::memcpy(to + offsets[chunk], text.data(), size);
  });
  if (failed.load()) return std::nullopt;
  std::memcpy(to + offsets[chunks], kClose.data(), kClose.size());
  return out;
}

}  // namespace vorn::vornlib
