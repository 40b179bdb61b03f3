// Site::CreatePages: the reading stage, then the conversion stage, each a
// pool of workers over unbuffered queues with one collator.
#include "vornlib/pools.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "channel/channel.h"
#include "notelog/notelog.h"
#include "vornlib/handlers.h"
#include "vornlib/site.h"

namespace vorn::vornlib {

namespace {

using ErrorQueue = channel::Chan<std::optional<base::Error>>;

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

void sourceReader(Site& s, channel::Chan<source::FilePtr>& files, HandleResults& results) {
  while (auto f = files.recv()) {
    NewMetaHandler((*f)->Extension()).Read(*f, s, results);
  }
}

void pageConverter(Site& s, channel::Chan<PagePtr>& pages, HandleResults& results) {
  while (auto p = pages.recv()) {
    const std::string& markup = (*p)->Markup;
    NewMetaHandler(markup.empty() ? (*p)->file().Extension() : markup).Convert(*p, s, results);
  }
}

void fileConverter(Site& s, channel::Chan<source::FilePtr>& files, HandleResults& results) {
  while (auto f = files.recv()) {
    NewMetaHandler((*f)->Extension()).Convert(*f, s, results);
  }
}

// The only writer of the site's lists and counts while reading runs.
void readCollator(Site& s, HandleResults& results, ErrorQueue& errs,
                  std::vector<std::string> failures) {
  while (auto r = results.recv()) {
    if (r->err) {
      failures.push_back(r->Error());
      continue;
    }
    if (!r->page) {
      if (r->file) s.Files.push_back(r->file);
      continue;
    }
    if (r->page->ShouldBuild()) {
      s.Pages.push_back(r->page);
      s.notePageRead(*r->page);
    }
    if (r->page->Draft) ++s.draftCount;
    if (r->page->IsFuture()) ++s.futureCount;
  }
  s.Pages.Sort();
  if (failures.empty()) {
    errs.send(std::nullopt);
  } else {
    errs.send(base::Error("Errors reading pages: " + joinLines(failures)));
  }
}

void converterCollator(HandleResults& results, ErrorQueue& errs) {
  std::vector<std::string> failures;
  while (auto r = results.recv()) {
    if (r->err) failures.push_back(r->err->message());
  }
  if (failures.empty()) {
    errs.send(std::nullopt);
  } else {
    errs.send(base::Error("Errors rendering pages: " + joinLines(failures)));
  }
}

}  // namespace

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
  ErrorQueue errs;
  std::optional<base::Error> readErr, convertErr;

  {
    channel::Chan<source::FilePtr> fileQueue;
    // The results queue holds a few results per worker: unbuffered, every
    // worker would wait for the collator's turn after each file.
    HandleResults results(static_cast<size_t>(4 * workers));
    std::vector<std::thread> pool;
    for (int32_t i = 0; i < workers; ++i) {
      pool.emplace_back([&] { sourceReader(*this, fileQueue, results); });
    }
    std::thread collator([&] { readCollator(*this, results, errs, std::move(walkFailures)); });
    for (const auto& f : files) fileQueue.send(f);
    fileQueue.close();
    for (auto& t : pool) t.join();
    results.close();
    readErr = errs.recv().value_or(std::nullopt);
    collator.join();
  }

  {
    channel::Chan<PagePtr> pageQueue;
    channel::Chan<source::FilePtr> fileQueue;
    // The results queue holds a few results per worker: unbuffered, every
    // worker would wait for the collator's turn after each file.
    HandleResults results(static_cast<size_t>(4 * workers));
    std::vector<std::thread> pool;
    for (int32_t i = 0; i < workers; ++i) {
      pool.emplace_back([&] { fileConverter(*this, fileQueue, results); });
      pool.emplace_back([&] { pageConverter(*this, pageQueue, results); });
    }
    std::thread collator([&] { converterCollator(results, errs); });
    for (const auto& p : Pages) pageQueue.send(p);
    for (const auto& f : Files) fileQueue.send(f);
    pageQueue.close();
    fileQueue.close();
    for (auto& t : pool) t.join();
    results.close();
    convertErr = errs.recv().value_or(std::nullopt);
    collator.join();
  }

  if (readErr && convertErr) {
    return base::Error(readErr->message() + "\n" + convertErr->message());
  }
  if (readErr) return *readErr;
  if (convertErr) return *convertErr;
  return {};
}

}  // namespace vorn::vornlib
