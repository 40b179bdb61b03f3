// Throughput of the output transformers on a 100 KB page that looks like a
// rendered article: paragraphs with links, images with srcset, attributes
// that must be left alone.
#include <benchmark/benchmark.h>

#include <string>

#include "transform/transform.h"

using namespace vorn;

namespace {

// Only whole blocks are appended, so the page overshoots size by less than one block plus the
// closing tags; a size below the head's length adds no block at all.
std::string makePage(size_t size) {
  std::string page =
      "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"/css/site.css\">"
      "<script src=\"/js/app.js\"></script></head><body>";
  const std::string block =
      "<p>Lorem ipsum dolor sit amet, <a href=\"/posts/first-post/\">consectetur</a> adipiscing "
      "elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim "
      "veniam, <a href=\"https://example.org/x\">quis nostrud</a> exercitation ullamco laboris "
      "nisi ut aliquip ex ea commodo consequat. <a href=\"//cdn.example.org/y\">Duis</a> aute "
      "irure dolor in reprehenderit in voluptate velit esse cillum dolore.</p>\n"
      "<img src=\"/images/photo.jpg\" alt=\"A photo\" srcset=\"/images/photo-1x.jpg 1x, "
      "/images/photo-2x.jpg 2x\" class=\"wide\">\n"
      "<ul><li><a class=\"tag\" href=\"/tags/go/\">go</a></li><li><a data-src=\"/x\" "
      "title=\"Über café\">überall</a></li></ul>\n";
  while (page.size() < size) page += block;
  page += "</body></html>";
  return page;
}

// Times a chain of one link, which Apply runs without pooled buffers: the link reads page in place
// and writes straight into out.
void run(benchmark::State& state, transform::link l) {
  const std::string page = makePage(100 * 1024);
  const transform::chain c = transform::NewChain({l});
  std::string out;
  for (auto _ : state) {
    // Apply appends, so without the clear the output would grow each round. The string keeps its
    // storage, so later rounds need not allocate it again.
    out.clear();
    (void)c.Apply(out, page, "https://example.org/blog/");
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the input bytes of each round, not the bytes written.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}

void BM_AbsURL(benchmark::State& state) { run(state, transform::AbsURL); }
// The page uses plain quotes, not character references, so this link finds nothing to rewrite and
// the time is that of scanning and copying.
void BM_AbsURLInXML(benchmark::State& state) { run(state, transform::AbsURLInXML); }
void BM_LiveReloadInject(benchmark::State& state) { run(state, transform::LiveReloadInject); }

// With two links Apply copies the page into a pooled buffer, swaps buffers between the links and
// copies the last result into out, a path that run with its single link does not take.
void BM_PageChain(benchmark::State& state) {
  const std::string page = makePage(100 * 1024);
  const transform::chain c = transform::NewChain({transform::AbsURL, transform::LiveReloadInject});
  std::string out;
  for (auto _ : state) {
    out.clear();
    (void)c.Apply(out, page, "https://example.org/blog/");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}

BENCHMARK(BM_AbsURL);
BENCHMARK(BM_AbsURLInXML);
BENCHMARK(BM_LiveReloadInject);
BENCHMARK(BM_PageChain);

}  // namespace

BENCHMARK_MAIN();
