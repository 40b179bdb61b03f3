// Markdown rendering speed with the default options, next to cmark-gfm
// parsing and writing the same input with its own HTML renderer and the
// matching extensions (tables, strike-through, bare links, footnotes, smart
// punctuation), in the same run.
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <string>

#include "markdown/markdown.h"

using namespace vorn;

namespace {

// The text sits in a function-local static, so it is built on the first call and the returned
// reference stays valid for the whole run. Both renderers are timed on the same bytes.
const std::string& post() {
  static const std::string text =
      "Writing a static site is mostly about *content*: a few paragraphs, a "
      "[link](https://example.com/docs) or two and the odd `inline code`. It's \"simple\" -- "
      "and that is the point.\n\n"
      "The second paragraph has **strong words**, an address http://example.org/page and "
      "a footnote[^1]. Quotes like 'this' and fractions like 1/2 get typographic treatment.\n\n"
      "Finally, a third paragraph closes the post with ~~old~~ new text, and "
      "{@{@VORNSHORTCODE-1@}@} "
      "a shortcode placeholder.\n\n[^1]: The footnote.\n";
  return text;
}

const std::string& document() {
  static const std::string text = [] {
    std::string s;
    int section = 0;
    // The size is tested before a whole section is added, so the text ends with a complete
    // section, at or a little past 51,200 bytes.
    while (s.size() < 50 * 1024) {
      ++section;
      s += "## Section " + std::to_string(section) + "\n\n";
      // The post with a footnote label of its own per section.
      std::string part = post();
      // The post holds the label twice, as reference and as definition, and both must change
      // together or the note no longer resolves. Searching on from at + 1 matters in section 1,
      // where "[^1]" is replaced by itself and would otherwise be found forever.
      for (size_t at = part.find("[^1]"); at != std::string::npos; at = part.find("[^1]", at + 1)) {
        part.replace(at, 4, "[^" + std::to_string(section) + "]");
      }
      s += part;
      s += "- item one with *emphasis*\n- item two with `code`\n  - nested [link](/x)\n\n";
      s += "| Name | Value |\n|:-----|------:|\n| a | 1 |\n| b | 2 |\n\n";
      s += "```go\nfunc main() {\n\tfmt.Println(\"hello\")\n}\n```\n\n";
      s += "> A quoted line with \"quotes\" and --- dashes.\n\n";
      s += "Term\n: Definition of the term.\n\n";
    }
    return s;
  }();
  return text;
}

void vornRender(benchmark::State& state, const std::string& text) {
  markdown::Options options;
  for (auto _ : state) {
    std::string html = markdown::Render(text, options);
    benchmark::DoNotOptimize(html.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void cmarkRender(benchmark::State& state, const std::string& text) {
  // Registration has to come before the lookups by name below, which find registered extensions.
  cmark_gfm_core_extensions_ensure_registered();
  const int options = CMARK_OPT_FOOTNOTES | CMARK_OPT_UNSAFE | CMARK_OPT_SMART |
                      CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE | CMARK_OPT_VALIDATE_UTF8;
  for (auto _ : state) {
    // A parser serves one document, so creating it and attaching its extensions is part of the
    // measured time. The extensions must be attached before the text is fed.
    cmark_parser* parser = cmark_parser_new(options);
    for (const char* name : {"table", "strikethrough", "autolink"}) {
      cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    }
    cmark_parser_feed(parser, text.data(), text.size());
    cmark_node* doc = cmark_parser_finish(parser);
    // The extension list belongs to the parser, so the parser is freed after the HTML is written.
    // The HTML buffer and the tree are the caller's to free.
    char* html = cmark_render_html(doc, options, cmark_parser_get_syntax_extensions(parser));
    benchmark::DoNotOptimize(html);
    std::free(html);
    cmark_node_free(doc);
    cmark_parser_free(parser);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

// Emphasis openers that give no emphasis, among brackets and code spans
// their scans skip, and deciders that refuse them: the time per byte stays
// flat as the text grows (the fitted complexity is reported).
void BM_VornUndecidedEmphasis(benchmark::State& state) {
  std::string text = "*a _b ";
  while (text.size() < static_cast<size_t>(state.range(0))) text += "[*] `*` [_](x) w*h ";
  // These last two markers stand before a letter, so they refuse the two openers at the start of
  // the text.
  text += " x*y x_y";
  markdown::Options options;
  for (auto _ : state) {
    std::string html = markdown::Render(text, options);
    benchmark::DoNotOptimize(html.data());
  }
  // The fit uses the requested size. The real text is at most 26 bytes longer: up to 18 from the
  // last 19-byte unit and 8 from the tail.
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void BM_VornPost(benchmark::State& s) { vornRender(s, post()); }
void BM_VornDocument50K(benchmark::State& s) { vornRender(s, document()); }
void BM_CmarkHtmlPost(benchmark::State& s) { cmarkRender(s, post()); }
void BM_CmarkHtmlDocument50K(benchmark::State& s) { cmarkRender(s, document()); }

BENCHMARK(BM_VornPost);
BENCHMARK(BM_CmarkHtmlPost);
BENCHMARK(BM_VornDocument50K);
BENCHMARK(BM_CmarkHtmlDocument50K);
// A factor of 4 gives four sizes: 16 KiB, 64 KiB, 256 KiB and 1 MiB.
BENCHMARK(BM_VornUndecidedEmphasis)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Complexity();

}  // namespace

BENCHMARK_MAIN();
