// Per-page helpers on the build's hot path: URL forms, tag stripping,
// truncation and the table-of-contents cut.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "helpers/content.h"
#include "helpers/url.h"

using namespace vorn;

namespace {

void BM_URLize(benchmark::State& state) {
  // The result is otherwise unused, so DoNotOptimize keeps the compiler from discarding the work
  // being timed.
  for (auto _ : state)
    benchmark::DoNotOptimize(helpers::URLize("/Section/A Fairly Long Title Ünïcode 42"));
}
BENCHMARK(BM_URLize);

void BM_URLPrepPretty(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(helpers::URLPrep(false, "/section/some-title.html"));
}
BENCHMARK(BM_URLPrepPretty);

void BM_SanitizeURL(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(helpers::SanitizeURL("http://Example.COM:80/a/./b/../c//d/?q=1"));
  }
}
BENCHMARK(BM_SanitizeURL);

// Builds 200 numbered paragraphs with an em element in each, the shared input of the tag-stripping
// and table-of-contents benchmarks.
std::string page() {
  std::string s;
  for (int i = 0; i < 200; ++i)
    s += "<p>Some <em>words</em> in a paragraph, number " + std::to_string(i) + ".</p>\n";
  return s;
}

void BM_StripHTML(benchmark::State& state) {
  // The page is built before the loop, so building it stays out of the measured time.
  const std::string p = page();
  for (auto _ : state) benchmark::DoNotOptimize(helpers::StripHTML(p));
  // Iterations times page size gives the total bytes, from which the report derives throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(p.size()));
}
BENCHMARK(BM_StripHTML);

void BM_TruncateWordsToWholeSentence(benchmark::State& state) {
  std::vector<std::string_view> words(1000, "word");
  // The only full stop stands at index 80, past the limit of 70 passed below.
  words[80] = "end.";
  for (auto _ : state) benchmark::DoNotOptimize(helpers::TruncateWordsToWholeSentence(words, 70));
}
BENCHMARK(BM_TruncateWordsToWholeSentence);

void BM_ExtractTOC(benchmark::State& state) {
  const std::string p = "<nav>\n<ul>\n<li><a href=\"#a\">A</a></li>\n</ul>\n</nav>\n\n" + page();
  for (auto _ : state) benchmark::DoNotOptimize(helpers::ExtractTOC(p));
}
BENCHMARK(BM_ExtractTOC);

}  // namespace

BENCHMARK_MAIN();
