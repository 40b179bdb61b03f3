// The event batcher and the watch loop's decisions.
//
// A Batcher gathers the file-change events of one period (one second in the
// program) into one batch, so a burst of saves costs one rebuild. PlanBatch
// decides what a batch means: editors' temporary files, renames and mode
// changes are dropped; events under a static root are static, every other
// one dynamic. HandleBatch carries a plan out through the caller's actions
// (mirror the static trees, rebuild, ask browsers to reload), and GetDirList
// lists the directories to watch.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "channel/channel.h"
#include "inotify/inotify.h"

namespace vorn::watcher {

using Event = inotify::Event;
using Op = inotify::Op;

// The file-change notifier a Batcher reads: the inotify layer in the
// program, a fake in tests.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual base::Status Add(std::string_view path) = 0;
  virtual base::Status Close() = 0;
  virtual channel::Chan<Event>& Events() = 0;
  virtual channel::Chan<base::Error>& Errors() = 0;
};

// A notifier on the inotify layer.
base::Result<std::unique_ptr<Notifier>> NewInotifyNotifier();

// Waits for the next tick; returns false once ticking should stop.
using Ticker = std::function<bool()>;

class Batcher {
 public:
  // A batcher on an inotify notifier, ticking every `interval`. A notifier
  // that cannot be made is an error and nothing runs.
  static base::Result<std::unique_ptr<Batcher>> New(std::chrono::milliseconds interval);
  // A batcher on any notifier; `tick` empty: ticks every `interval`.
  Batcher(std::unique_ptr<Notifier> notifier, std::chrono::milliseconds interval,
          Ticker tick = nullptr);
  ~Batcher();
  Batcher(const Batcher&) = delete;
  Batcher& operator=(const Batcher&) = delete;

  // Watches one more directory (not recursively).
  base::Status Add(std::string_view path) { return notifier_->Add(path); }
  // Ends the batching, closes the notifier and Events.
  void Close();

  // Whole batches, in order; never an empty one. Holds one waiting batch.
  channel::Chan<std::vector<Event>>& Events() { return batches_; }
  // The notifier's failures.
  channel::Chan<base::Error>& Errors() { return notifier_->Errors(); }
  // How many events wait for the next tick.
  size_t Pending();

 private:
  void collect();
  void run();
  bool waitTick();

  std::unique_ptr<Notifier> notifier_;
  std::chrono::milliseconds interval_;
  Ticker tick_;
  channel::Chan<std::vector<Event>> batches_{1};

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> current_;
  bool done_ = false;
  std::thread collector_, runner_;
};

// The extension rule for editors' temporary files: the extension of the last
// path element (from its last ".", dot included) ends with "~", is ".swp",
// ".swx" or ".tmp", or begins with ".goutputstream".
bool IsEditorTemporary(std::string_view name);

// The static roots: the site's static directory and, when known, the
// theme's ("" when none); both absolute.
struct StaticRoots {
  std::string site;
  std::string theme;
};

struct BatchPlan {
  bool staticChanged = false;
  bool dynamicChanged = false;
  // Changed static files relative to their root ("/css/site.css"), each
  // once, in the order first seen.
  std::vector<std::string> staticFiles;
  // Directories created in this batch, to watch from now on.
  std::vector<std::string> newDirs;
};

// What a batch asks for. `isDir` tells whether a created path is a directory.
BatchPlan PlanBatch(const std::vector<Event>& batch, const StaticRoots& roots,
                    const std::function<bool(const std::string&)>& isDir);

// What the watch loop does with a plan.
struct Actions {
  StaticRoots roots;
  std::function<bool(const std::string&)> isDir;
  std::function<base::Status(std::string_view)> addWatch;
  // Mirrors the static trees (under the rebuild lock); deals with its own failure.
  std::function<void()> syncStatic;
  // Rebuilds the site (under the rebuild lock); deals with its own failure.
  std::function<void()> rebuild;
  // Whether browsers are to be told: the hub runs and live reload is on.
  std::function<bool()> liveReload;
  std::function<void(std::string_view)> refreshPath;
  std::function<void()> forceRefresh;
};

// The printed form of a batch in the information-level line: the events'
// printed forms between brackets, blank-separated.
std::string BatchString(const std::vector<Event>& batch);

// Handles one batch: the static part first (sync, then refresh the one
// changed path or the whole page), then the dynamic part (rebuild, then
// reload), each printing its notice.
void HandleBatch(const std::vector<Event>& batch, const Actions& actions);

// Handles batches and prints the notifier's failures until the batcher closes.
void RunLoop(Batcher& batcher, const Actions& actions);

// The watch roots, all absolute; empty ones are skipped.
struct DirRoots {
  std::string data, content, layout, staticDir, theme;
};

// Every directory under the roots, in walk order (roots first, entries in
// byte order), leaving out ".git", "node_modules" and "bower_components" and
// what lies below them; symbolic links are neither listed nor followed
// (each logged). A missing data or layout directory logs a warning; a
// missing static directory is skipped quietly (a site needs none).
std::vector<std::string> GetDirList(const DirRoots& roots);

}  // namespace vorn::watcher
