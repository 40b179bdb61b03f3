// Reading and converting a generated tree of 1,000 Markdown posts through
// Site::Process. Run with VORN_NUMPROCS unset (factor 1) and set to the
// number of processors to compare; items per second are pages per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "confreg/confreg.h"
#include "notelog/notelog.h"
#include "vornlib/pools.h"
#include "vornlib/site.h"

namespace {

namespace fs = std::filesystem;
using vorn::value::Value;

// The generated tree, removed when the program ends.
struct GeneratedSite {
  std::string dir;
  ~GeneratedSite() {
    // The error_code overload reports a failed removal through ec instead of throwing, which in a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const std::string& generatedSite() {
  // The function-local static builds the tree on the first call; later calls return the same path
  // without writing the files again.
  static const GeneratedSite site{[] {
    // mkdtemp replaces the trailing X characters in place, so the template has to be a writable
    // string.
    std::string tmpl = (fs::temp_directory_path() / "vornlib-bench-XXXXXX").string();
    std::string dir = ::mkdtemp(tmpl.data());
    for (int i = 0; i < 1000; ++i) {
      // Taking i modulo 10 spreads the 1,000 posts over 10 sections of 100 each; post 37 lands in
      // content/section7/post-37.md.
      std::string section = "section" + std::to_string(i % 10);
      fs::create_directories(dir + "/content/" + section);
      std::ofstream out(dir + "/content/" + section + "/post-" + std::to_string(i) + ".md");
      // The day stays within 10 to 27, two digits and valid in January: post 17 gets 27 and post
      // 18 starts again at 10.
      out << "+++\ntitle = \"Post " << i << "\"\ndate = \"2015-01-" << (10 + i % 18)
          << "T10:00:00Z\"\ntags = [\"a\", \"b\"]\n+++\n";
      out << "Intro paragraph of post " << i << " with *emphasis* and `code`.\n\n<!--more-->\n\n";
      for (int h = 0; h < 3; ++h) {
        out << "## Heading " << h << "\n\n";
        for (int w = 0; w < 60; ++w) out << "word" << w << ' ';
        out << "\n\n- item one\n- item two\n\n";
      }
    }
    fs::create_directories(dir + "/layouts");
    return dir;
  }()};
  return site.dir;
}

void configure(const std::string& root) {
  auto set = [](const char* k, const std::string& v) { vorn::confreg::Set(k, Value::string(v)); };
  set("WorkingDir", root);
  set("ContentDir", "content");
  set("LayoutDir", "layouts");
  set("DataDir", "data");
  set("StaticDir", "static");
  set("PublishDir", root + "/public");
  set("DefaultExtension", "html");
  set("BaseURL", "http://example.com/");
}

void BM_ProcessThousandPosts(benchmark::State& state) {
  const std::string& root = generatedSite();
  configure(root);
  vorn::notelog::SetStdoutThreshold(vorn::notelog::LevelError);
  // The variable is settled before the timed loop, so every pass of one run works under the same
  // setting.
  if (state.range(0) == 0) {
    ::unsetenv(vorn::vornlib::kWorkerFactorEnv);
  } else {
    ::setenv(vorn::vornlib::kWorkerFactorEnv, std::to_string(state.range(0)).c_str(), 1);
  }
  size_t pages = 0;
  for (auto _ : state) {
    // Each pass starts from a new Site, so its construction and destruction are timed together
    // with Process.
    vorn::vornlib::Site site;
    auto st = site.Process();
    if (!st.ok()) state.SkipWithError(st.error().message().c_str());
    pages = site.Pages.size();
  }
  // pages holds the count of the last pass, which stands for all of them since the tree doesn't
  // change: 5 passes over 1,000 pages make 5,000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pages));
  state.counters["factor"] = static_cast<double>(vorn::vornlib::getWorkerFactor());
}

}  // namespace

// 0: the default factor (variable unset); then the number of processors.
BENCHMARK(BM_ProcessThousandPosts)
    ->Arg(0)
    ->Arg(static_cast<int64_t>(std::thread::hardware_concurrency()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
