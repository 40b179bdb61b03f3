/*
 * Times three paths of gofmt: a mixed format appended to a reused buffer, the plain printing of a
 * string list, and the shortest form of a float, with the Value operands built ahead of the timed
 * loops.
 */
#include <benchmark/benchmark.h>

#include "gofmt/gofmt.h"

using namespace vorn;

namespace {

void BM_SprintfMixed(benchmark::State& state) {
  const std::vector<value::Value> args{value::Value::string("page"), value::Value::integer(42),
                                       value::Value::float64(2.5)};
  std::string out;
  for (auto _ : state) {
    // Empties the text but reuses the string, so Appendf starts from nothing each time.
    out.clear();
    gofmt::Appendf(out, "%s has %d words (%.1f%%)", args);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SprintfMixed);

void BM_SprintValueList(benchmark::State& state) {
  const value::Value list = value::Value::stringList({"go", "templates", "static", "site"});
  for (auto _ : state) benchmark::DoNotOptimize(gofmt::Sprint(list));
}
BENCHMARK(BM_SprintValueList);

void BM_FormatFloatShortest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gofmt::FormatFloat(0.1 + 0.2, 'g', -1, 64));
}
BENCHMARK(BM_FormatFloatShortest);

}  // namespace

BENCHMARK_MAIN();
