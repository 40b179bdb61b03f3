/*
 * Times formatting, parsing and building a time in a named zone. Each loop hands its result to
 * DoNotOptimize, so the compiler cannot drop the work being timed.
 */
#include <benchmark/benchmark.h>

#include "gotime/gotime.h"

using namespace vorn;

namespace {

const gotime::Time kSample =
    gotime::Date(2015, 3, 7, 9, 5, 1, 123456789, gotime::FixedZone("CET", 3600));

void BM_FormatDate(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    // The string lives outside the loop, so later passes append into the buffer it already has.
    out.clear();
    kSample.AppendFormat(out, "2006-01-02");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FormatDate);

void BM_FormatRFC3339Nano(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kSample.Format(gotime::RFC3339Nano));
}
BENCHMARK(BM_FormatRFC3339Nano);

void BM_ParseRFC3339(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(gotime::Parse(gotime::RFC3339, "2015-03-07T09:05:01+01:00"));
  }
}
BENCHMARK(BM_ParseRFC3339);

void BM_DateInZone(benchmark::State& state) {
  // Loaded before the loop, so finding the zone is not timed.
  const gotime::Location* loc = *gotime::LoadLocation("Europe/Berlin");
  for (auto _ : state) benchmark::DoNotOptimize(gotime::Date(2015, 3, 7, 9, 5, 1, 0, loc));
}
BENCHMARK(BM_DateInZone);

}  // namespace

BENCHMARK_MAIN();
