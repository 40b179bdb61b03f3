// Parses and executes a realistic page layout in HTML mode: about forty
// actions, a range over twenty pages with method calls, escaping in text,
// attributes and URLs.
#include <benchmark/benchmark.h>

#include "template/template.h"
#include "value/record.h"
#include "value/timeval.h"

using namespace vorn;

namespace {

using value::Value;

// The page record the layout reads. A page holds its children through shared pointers, so the
// Pages field can hand out references to them instead of copies.
struct BenchPage {
  std::string title;
  std::string section = "posts";
  std::string summary;
  std::vector<std::string> tags;
  std::map<std::string, Value> params;
  // A fixed date keeps the formatted output, and so its length, the same in every run.
  gotime::Time date = gotime::Date(2024, 1, 2, 3, 4, 5);
  std::vector<std::shared_ptr<BenchPage>> pages;
  int32_t wordCount = 0;
};

// The initialiser of a function-local static runs once, so the types are registered on the first
// call and later calls do nothing. It must run before the first BenchPage value is made, which is
// why benchData calls it first.
void registerBenchTypes() {
  static bool done = [] {
    // The type is declared before its fields are described because the type of Pages is a list of
    // references to this same record.
    value::declareRecord<BenchPage>("bench.Page");
    value::RecordBuilder<BenchPage>()
        .field("Title", &BenchPage::title)
        .field("Section", &BenchPage::section)
        .field("Tags", &BenchPage::tags)
        .field("Params", &BenchPage::params)
        .field("Date", &BenchPage::date)
        .field("WordCount", &BenchPage::wordCount)
        .dynamicField("Summary", value::htmlType(),
                      [](const BenchPage& p) { return Value::html(p.summary); })
        .dynamicField("Pages", value::listOf(value::refTo(value::recordType<BenchPage>())),
                      [](const BenchPage& p) {
                        // Every call builds a new list of references, and the layout names .Pages
                        // three times: once in the range and twice under len.
                        std::vector<Value> items;
                        items.reserve(p.pages.size());
                        for (const auto& c : p.pages) items.push_back(value::refOf<BenchPage>(c));
                        return Value::list(
                            value::listOf(value::refTo(value::recordType<BenchPage>())),
                            std::move(items));
                      })
        .method("Permalink",
                [](const BenchPage& p) {
                  // Title and section go in raw, so the home page's URL holds spaces, "<" and "&"
                  // and gives the escaping in href something to do.
                  return "https://example.org/" + p.section + "/" + p.title + "/";
                })
        .method("GetParam", [](const BenchPage& p, std::string k) {
          // A missing key gives an empty Value, not a failure. find is needed because the page is
          // const and operator[] would insert.
          auto it = p.params.find(k);
          return it == p.params.end() ? Value() : it->second;
        });
    return true;
  }();
  (void)done;
}

// Builds a home page with twenty children that have no pages of their own, so the data is two
// levels deep and has no cycles.
Value benchData() {
  registerBenchTypes();
  auto home = std::make_shared<BenchPage>();
  home->title = "My <Site> & Blog";
  home->params["description"] = Value::string("A site about \"things\" & stuff");
  home->params["author"] = Value::string("Ann O'Nymous");
  for (int i = 0; i < 20; ++i) {
    auto p = std::make_shared<BenchPage>();
    p->title = "post-" + std::to_string(i);
    p->summary = "<p>Summary of post " + std::to_string(i) + " with <em>markup</em>.</p>";
    p->tags = {"go", "c++", "templates & <html>"};
    // Odd posts are red and even ones blue, so each branch of the class attribute's condition runs
    // ten times.
    p->params["color"] = Value::string(i % 2 ? "red" : "blue");
    // Counts run from 100 to 119. The layout tests for more than 110, so the nine posts from i =
    // 11 on print ", long read".
    p->wordCount = 100 + i;
    home->pages.push_back(p);
  }
  return value::refOf<BenchPage>(home);
}

const char* kLayout = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <title>{{ .Title }}</title>
  <meta name="description" content="{{ .Params.description }}">
  <meta name="author" content="{{ .GetParam "author" }}">
  <link rel="canonical" href="{{ .Permalink }}">
</head>
<body>
  {{- /* header */ -}}
  <header><h1><a href="{{ .Permalink }}">{{ .Title | upper }}</a></h1></header>
  <main>
  {{ range $i, $p := .Pages }}
    <article class="post {{ if eq (index $p.Params "color") "red" }}red{{ else }}blue{{ end }}" id="post-{{ $i }}">
      <h2><a href="{{ $p.Permalink }}" title="{{ $p.Title }}">{{ $p.Title }}</a></h2>
      <time datetime="{{ $p.Date.Format "2006-01-02T15:04:05Z07:00" }}">{{ $p.Date.Format "January 2, 2006" }}</time>
      <div class="summary">{{ $p.Summary }}</div>
      <p>{{ $p.WordCount }} words{{ if gt $p.WordCount 110 }}, long read{{ end }}</p>
      <ul class="tags">{{ range $p.Tags }}<li><a href="/tags/{{ . | urlquery }}">{{ . }}</a></li>{{ end }}</ul>
    </article>
  {{ end }}
  </main>
  <footer>{{ with .Params.author }}&copy; {{ . }}{{ end }} &middot; {{ len .Pages }} posts &middot; {{ printf "%s/%d" .Section (len .Pages) }}</footer>
</body>
</html>
)";

gotmpl::FuncMap benchFuncs() {
  gotmpl::FuncMap m;
  m["upper"] = value::makeFunc([](std::string s) {
    // toupper is undefined for negative values, which a plain char above 127 may be, hence the
    // cast.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  });
  return m;
}

// Times building the function map, making the set and parsing. Nothing is executed, so the cost of
// computing the escaped tree is not in this figure.
void BM_ParseLayout(benchmark::State& state) {
  for (auto _ : state) {
    gotmpl::Template t = gotmpl::New("page.html", gotmpl::Mode::kHTML);
    t.Funcs(benchFuncs());
    auto st = t.Parse(kLayout);
    benchmark::DoNotOptimize(st.ok());
  }
}
BENCHMARK(BM_ParseLayout);

void BM_ExecuteLayout(benchmark::State& state) {
  gotmpl::Template t = gotmpl::New("page.html", gotmpl::Mode::kHTML);
  t.Funcs(benchFuncs());
  if (!t.Parse(kLayout).ok()) {
    state.SkipWithError("parse failed");
    return;
  }
  Value data = benchData();
  std::string out;
  out.reserve(1 << 16);
  // The first execution computes and caches the escaped tree, so the loop below times rendering
  // alone. It also gives the output size and grows the buffer, whose capacity clear() normally
  // keeps.
  if (auto st = t.Execute(out, data); !st.ok()) {
    state.SkipWithError(st.error().message().c_str());
    return;
  }
  size_t bytes = out.size();
  for (auto _ : state) {
    out.clear();
    auto st = t.Execute(out, data);
    benchmark::DoNotOptimize(st.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["executions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExecuteLayout);

// The same layout and data without HTML escaping, for comparison with BM_ExecuteLayout. There is
// no run before the loop, so the first iteration also pays for growing the buffer.
void BM_ExecuteLayoutText(benchmark::State& state) {
  gotmpl::Template t = gotmpl::New("page.html", gotmpl::Mode::kText);
  t.Funcs(benchFuncs());
  if (!t.Parse(kLayout).ok()) {
    state.SkipWithError("parse failed");
    return;
  }
  Value data = benchData();
  std::string out;
  for (auto _ : state) {
    out.clear();
    auto st = t.Execute(out, data);
    benchmark::DoNotOptimize(st.ok());
  }
  state.counters["executions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExecuteLayoutText);

}  // namespace

BENCHMARK_MAIN();
