// Site::CreatePages: reading, then conversion, on one pool of workers that
// claim items by index and keep their own results.
#include "vornlib/pools.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <latch>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "channel/channel.h"
#include "notelog/notelog.h"
#include "vornlib/handlers.h"
#include "vornlib/site.h"

namespace vorn::vornlib {

namespace {

// Directories go to the directory maker a batch at a time: one hand-off (and one wake-up of its
// thread) per batch instead of per page.
constexpr size_t kBatch = 32;

// While alive, a heap the allocator makes for a thread is made usable to its end at once. Left
// to itself, the allocator opens a worker's heap one page at a time as it fills, with a system
// call that holds up the page faults of every other thread while it runs: on a 100,000-post
// site some hundred thousand calls. With many workers per processor the reading stage's workers
// make most of the heaps that the later stages' workers take over. Only the room kept at the top
// of a heap when memory is freed grows with it (the allocator keeps as much as it would open on
// making a heap), so the default comes back when the stage ends: kept to the whole build, that
// room adds some 35 MB to the peak of a 100,000-post site. A pad set in the environment is
// kept.
class WholeHeaps {
 public:
  WholeHeaps() {
#if defined(__GLIBC__)
    // As large as a heap can be: a new one is made usable to its end.
    if (set_) mallopt(M_TOP_PAD, 64 << 20);
#endif
  }
  ~WholeHeaps() {
#if defined(__GLIBC__)
    if (set_) mallopt(M_TOP_PAD, 128 << 10);  // the allocator's default
#endif
  }
  WholeHeaps(const WholeHeaps&) = delete;
  WholeHeaps& operator=(const WholeHeaps&) = delete;

 private:
  const bool set_ = std::getenv("MALLOC_TOP_PAD_") == nullptr;
};

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// A handler's result, with the index of the item it came from and what the reading stage's
// collation needs of it, worked out on the worker that made it: whether its page is built.
struct Collected {
  size_t item = 0;
  HandledResult r;
  bool build = false;
};

// Each worker claims the next index of its list itself, so no item waits for a hand-off, and
// keeps what the handlers give it; the stage joins the workers' lists in item order once all
// have ended. No worker waits for another while the stage runs (a single collator, fed through
// a queue, was one thread among many workers and held them all up). `note` fills in the rest
// of a result, on the worker.
template <typename T, typename Fn, typename Note>
void claimEach(const std::vector<T>& items, std::atomic<size_t>& next, std::vector<Collected>& kept,
               const Fn& fn, const Note& note) {
  // Never full: a handler's send must not wait, as nobody receives from it meanwhile.
  HandleResults own(std::numeric_limits<size_t>::max());
  for (;;) {
    const size_t i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= items.size()) break;
    fn(items[i], own);
    while (auto r = own.tryRecv()) {
      Collected c{i, std::move(*r), false};
      if (note(c)) kept.push_back(std::move(c));
    }
  }
}

// The workers' results in the order of their items (a handler's several results for one item in
// the order it gave them).
std::vector<Collected> inItemOrder(std::vector<std::vector<Collected>>& perWorker) {
  size_t total = 0;
  for (const auto& w : perWorker) total += w.size();
  std::vector<Collected> all;
  all.reserve(total);
  for (auto& w : perWorker) {
    std::move(w.begin(), w.end(), std::back_inserter(all));
    std::vector<Collected>().swap(w);
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const Collected& a, const Collected& b) { return a.item < b.item; });
  return all;
}

// Hands the pages' directories to the build's directory maker a batch at a time.
class AheadDirs {
 public:
  explicit AheadDirs(Site& s) : s_(s) {}
  ~AheadDirs() { flush(); }
  AheadDirs(const AheadDirs&) = delete;
  AheadDirs& operator=(const AheadDirs&) = delete;

  void add(const Page& p) {
    if (!s_.outputDirs) return;
    if (std::string dir = s_.aheadDir(p); !dir.empty()) dirs_.push_back(std::move(dir));
    if (dirs_.size() >= kBatch) flush();
  }

 private:
  void flush() {
    if (!dirs_.empty() && s_.outputDirs) s_.outputDirs->add(std::exchange(dirs_, {}));
  }

  Site& s_;
  std::vector<std::string> dirs_;
};

void sourceReader(Site& s, const std::vector<source::FilePtr>& files, std::atomic<size_t>& next,
                  std::vector<Collected>& kept) {
  AheadDirs dirs(s);
  claimEach(
      files, next, kept,
      [&](const source::FilePtr& f, HandleResults& own) {
        NewMetaHandler(f->Extension()).Read(f, s, own);
      },
      [&](Collected& c) {
        if (c.r.err || !c.r.page) return true;
        c.build = c.r.page->ShouldBuild();
        if (c.build) dirs.add(*c.r.page);
        return true;
      });
}

// The converters keep only their failures.
bool failed(const Collected& c) { return c.r.err.has_value(); }

// One worker of CreatePages: it reads, then converts the pages it read itself (their text was
// allocated on its thread, and is freed there when the conversion is done with it, instead of
// waiting for the lock of another thread's heap), then helps the others with theirs.
struct Worker {
  std::vector<Collected> kept;  // what reading gave
  struct Mine {
    size_t item;  // the file's index
    PagePtr page;
  };
  std::vector<Mine> mine;       // its pages to build, to convert
  std::atomic<size_t> next{0};  // the next of `mine` to claim, by any worker
  std::vector<Collected> pageFailures, otherFailures;
};

void convertOne(Site& s, const PagePtr& p, size_t item, HandleResults& own,
                std::vector<Collected>& failures) {
  const std::string& markup = p->extras().Markup;
  NewMetaHandler(markup.empty() ? p->file().Extension() : markup).Convert(p, s, own);
  while (auto r = own.tryRecv()) {
    if (r->err) failures.push_back(Collected{item, std::move(*r), false});
  }
}

void convertPages(Site& s, std::vector<Worker>& crew, size_t self) {
  std::vector<Collected>& failures = crew[self].pageFailures;
  // Never full: a handler's send must not wait, as nobody receives from it meanwhile.
  HandleResults own(std::numeric_limits<size_t>::max());
  for (size_t k = 0; k < crew.size(); ++k) {
    Worker& from = crew[(self + k) % crew.size()];  // its own first, then the next ones'
    for (size_t i; (i = from.next.fetch_add(1, std::memory_order_relaxed)) < from.mine.size();) {
      convertOne(s, from.mine[i].page, from.mine[i].item, own, failures);
    }
  }
}

void fileConverter(Site& s, const std::vector<source::FilePtr>& files, std::atomic<size_t>& next,
                   std::vector<Collected>& kept) {
  claimEach(
      files, next, kept,
      [&](const source::FilePtr& f, HandleResults& own) {
        NewMetaHandler(f->Extension()).Convert(f, s, own);
      },
      failed);
}

// The site's lists and counts from the reading stage's results, in the order of the files.
std::optional<base::Error> collateRead(Site& s, std::vector<Collected> results,
                                       std::vector<std::string> failures) {
  for (Collected& c : results) {
    HandledResult* r = &c.r;
    if (r->err) {
      failures.push_back(r->Error());
      continue;
    }
    if (!r->page) {
      if (r->file) s.Files.push_back(r->file);
      continue;
    }
    if (c.build) s.Pages.push_back(r->page);
    if (r->page->Draft) ++s.draftCount;
    if (r->page->IsFuture()) ++s.futureCount;
  }
  s.Pages.Sort();
  if (failures.empty()) return std::nullopt;
  return base::Error("Errors reading pages: " + joinLines(failures));
}

std::optional<base::Error> collateConverted(const std::vector<Collected>& results) {
  std::vector<std::string> failures;
  for (const Collected& c : results) {
    if (c.r.err) failures.push_back(c.r.err->message());
  }
  if (failures.empty()) return std::nullopt;
  return base::Error("Errors rendering pages: " + joinLines(failures));
}

}  // namespace

int renderWorkers() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::min(4 * getWorkerFactor(), std::max(4, cores));
}

int listPoolThreads() {
  // Its loops only compute: a thread per processor, whatever the worker factor (threads beyond
  // them would only cost their start).
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency())) - 1;
}

LoopPool::~LoopPool() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  start_.notify_all();
  for (auto& t : threads_) t.join();
}

void LoopPool::claim() {
  for (size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count_;) {
    try {
      (*body_)(i);
    } catch (...) {
      // The first exception goes to the caller once every thread is done; no more items start.
      std::lock_guard lock(mu_);
      if (!failure_) failure_ = std::current_exception();
      next_.store(count_, std::memory_order_relaxed);
    }
  }
}

void LoopPool::serve(uint64_t seen) {
  for (;;) {
    {
      std::unique_lock lock(mu_);
      start_.wait(lock, [&] { return quit_ || loop_ != seen; });
      if (quit_) return;
      seen = loop_;
    }
    claim();
    std::lock_guard lock(mu_);
    if (--busy_ == 0) finished_.notify_one();
  }
}

void LoopPool::startThreads(size_t n) {
  // A new thread waits for the next loop (loop_ changes only in run, on the caller's thread).
  while (threads_.size() < n) threads_.emplace_back([this, seen = loop_] { serve(seen); });
}

void LoopPool::start() { startThreads(wanted_); }

void LoopPool::run(size_t count, const std::function<void(size_t)>& body) {
  if (count == 0) return;
  if (wanted_ == 0 || count == 1) {
    for (size_t i = 0; i < count; ++i) body(i);
    return;
  }
  // No more threads than the loop has items besides the caller's.
  startThreads(std::min(wanted_, count - 1));
  {
    std::lock_guard lock(mu_);
    body_ = &body;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    busy_ = static_cast<int>(threads_.size());
    ++loop_;
  }
  start_.notify_all();
  claim();
  std::unique_lock lock(mu_);
  finished_.wait(lock, [&] { return busy_ == 0; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

int32_t getWorkerFactor() {
  const char* env = std::getenv(kWorkerFactorEnv);
  if (!env || !*env) return 1;
  char* end = nullptr;
  long n = std::strtol(env, &end, 10);
  if (*end != '\0' || n < 1) return 1;
  // A huge factor would start thousands of threads per pool.
  return static_cast<int32_t>(std::min<long>(n, kMaxWorkerFactor));
}

base::Status Site::CreatePages() {
  if (!Source) {
    notelog::FATAL.Fatalln("s.Source not set", absContentDir());
  }
  std::vector<source::FilePtr> files = Source->Files();
  std::vector<std::string> walkFailures = walkErrors();
  if (files.empty() && walkFailures.empty()) return {};

  const int32_t workers = 4 * getWorkerFactor();
  std::optional<base::Error> readErr, convertErr;
  const size_t threads = std::min(static_cast<size_t>(workers), files.size());
  std::vector<Worker> crew(threads);
  std::latch read(static_cast<std::ptrdiff_t>(threads)), collated(1);
  std::atomic<size_t> nextFile{0}, nextOther{0};
  std::vector<std::thread> pool;
  {
    WholeHeaps heaps;
    for (size_t i = 0; i < threads; ++i) {
      pool.emplace_back([&, i] {
        Worker& w = crew[i];
        sourceReader(*this, files, nextFile, w.kept);
        for (const Collected& c : w.kept) {
          if (!c.r.err && c.r.page && c.build) w.mine.push_back({c.item, c.r.page});
        }
        read.count_down();
        collated.wait();
        convertPages(*this, crew, i);
        // The lists stay as they are while the converters run.
        fileConverter(*this, Files, nextOther, w.otherFailures);
      });
    }
    read.wait();
  }
  std::vector<std::vector<Collected>> kept(threads);
  for (size_t i = 0; i < threads; ++i) kept[i] = std::move(crew[i].kept);
  readErr = collateRead(*this, inItemOrder(kept), std::move(walkFailures));
  collated.count_down();
  for (auto& t : pool) t.join();
  // The pages' failures first, then the other files', each in the order of the files.
  std::vector<std::vector<Collected>> pageFailures(threads), otherFailures(threads);
  for (size_t i = 0; i < threads; ++i) {
    pageFailures[i] = std::move(crew[i].pageFailures);
    otherFailures[i] = std::move(crew[i].otherFailures);
  }
  std::vector<Collected> failures = inItemOrder(pageFailures);
  for (Collected& c : inItemOrder(otherFailures)) failures.push_back(std::move(c));
  convertErr = collateConverted(failures);

  if (readErr && convertErr) {
    return base::Error(readErr->message() + "\n" + convertErr->message());
  }
  if (readErr) return *readErr;
  if (convertErr) return *convertErr;
  return {};
}

}  // namespace vorn::vornlib
