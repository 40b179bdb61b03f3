// Costs of the collection functions on site-sized inputs: where and sort over
// ten thousand page-like records, and delimit over a long list.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "tpl/apply.h"
#include "tpl/where.h"
#include "value/record.h"

using namespace vorn;

namespace {

using value::Value;

// Params holds a dynamic map, so a lookup of ".Params.weight" crosses from a record field into a
// map, while Section and Title are plain record fields.
struct BenchPage {
  std::string section;
  std::string title;
  Value params;
};

// Builds n records and returns them as a list of references, each record owned through its
// shared_ptr.
Value pages(int n) {
  // Several benchmarks call pages, so the static initialiser registers the record type on the
  // first call and later calls skip it.
  static bool done = [] {
    value::RecordBuilder<BenchPage>("bench.Page")
        .field("Section", &BenchPage::section)
        .field("Title", &BenchPage::title)
        .dynamicField("Params", value::mapOf(value::stringType(), value::anyType()),
                      [](const BenchPage& p) { return p.params; });
    return true;
  }();
  (void)done;
  std::vector<Value> items;
  for (int i = 0; i < n; ++i) {
    auto p = std::make_shared<BenchPage>();
    // One record in four is a post: 2500 of 10000 match in BM_WhereBySection.
    p->section = i % 4 == 0 ? "posts" : "news";
    // 7919 shares no factor with 10000, so the titles are distinct but out of order: Title 0,
    // Title 7919, Title 5838.
    p->title = "Title " + std::to_string((i * 7919) % n);
    // For 10000 records each weight from 0 to 999 occurs ten times, so ">= 500" keeps half. The
    // product fits an int for n up to 20506.
    p->params = Value::anyMap({{Value::string("weight"), Value::integer((i * 104729) % 1000)}});
    items.push_back(value::refOf<BenchPage>(p));
  }
  return Value::list(value::listOf(value::refTo(value::recordType<BenchPage>())), std::move(items));
}

void BM_WhereBySection(benchmark::State& state) {
  Value ps = pages(static_cast<int>(state.range(0)));
  Value key = Value::string("Section");
  std::vector<Value> args{Value::string("posts")};
  // The input is built before this loop, so its cost stays out of the timing.
  for (auto _ : state) benchmark::DoNotOptimize(tpl::Where(ps, key, args));
  // Counts input records, not matches, so the reported rate is per record examined.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WhereBySection)->Arg(10000);

void BM_WhereByParam(benchmark::State& state) {
  Value ps = pages(static_cast<int>(state.range(0)));
  Value key = Value::string(".Params.weight");
  std::vector<Value> args{Value::string(">="), Value::integer(500)};
  for (auto _ : state) benchmark::DoNotOptimize(tpl::Where(ps, key, args));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WhereByParam)->Arg(10000);

void BM_SortByTitle(benchmark::State& state) {
  Value ps = pages(static_cast<int>(state.range(0)));
  std::vector<Value> args{Value::string("Title"), Value::string("desc")};
  for (auto _ : state) benchmark::DoNotOptimize(tpl::Sort(ps, args));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortByTitle)->Arg(10000);

void BM_Delimit(benchmark::State& state) {
  std::vector<std::string> words(static_cast<size_t>(state.range(0)), "word");
  Value list = Value::stringList(words);
  Value comma = Value::string(", ");
  for (auto _ : state) benchmark::DoNotOptimize(tpl::Delimit(list, comma, {}));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Delimit)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
