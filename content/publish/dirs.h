// Making a build's output directories ahead of its writers.
//
// Making a directory takes its parent's lock in the kernel, and writers making
// sibling directories at once queue and spin there. A build hands the
// directories it will write into to one thread, as soon as it knows them, and
// that thread makes them one after the other while the build is busy
// elsewhere; the writers then find them made (writeFileAtomically still makes
// any that are missing).
//
// A build that fails keeps only what it wrote: finish(false) removes the
// directories this thread made that are still empty, deepest first. A
// directory that existed before, or that a writer made, is never removed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "channel/channel.h"
#include "vfs/vfs.h"

namespace vorn::publish {

class DirectoryMaker {
 public:
  // Starts the thread. When `first` is given the thread calls it and makes the
  // directories it lists before those passed to add (it must be safe to call
  // there while the build goes on).
  explicit DirectoryMaker(std::shared_ptr<vfs::Fs> fs,
                          std::function<std::vector<std::string>()> first = nullptr);
  // Stops early, waits for the thread and keeps what was made.
  ~DirectoryMaker();
  DirectoryMaker(const DirectoryMaker&) = delete;
  DirectoryMaker& operator=(const DirectoryMaker&) = delete;

  // One more directory to make (a path on fs; repeats are passed over). From
  // any thread, before close.
  void add(std::string dir);
  // Several, in one hand-off to the thread.
  void add(std::vector<std::string> dirs);
  // No more directories: the thread ends once it has made those given.
  void close();
  // Closes, waits for the thread (stopping it early when !keep) and, when
  // !keep, removes the directories it made that are still empty. Once only;
  // later calls do nothing.
  void finish(bool keep);

 private:
  void run(const std::function<std::vector<std::string>()>& first);
  void make(const std::string& dir);
  void noteMade(std::string_view dir);

  std::shared_ptr<vfs::Fs> fs_;
  channel::Chan<std::vector<std::string>> queue_;
  std::atomic<bool> stop_{false};
  bool closed_ = false;
  // Touched by the thread only, until it is joined.
  std::unordered_set<std::string> seen_;
  // The directories made, in the order made, each ended by a NUL (which no path holds): one
  // block instead of a string per directory, on a large site tens of thousands of them.
  std::string made_;
  std::thread thread_;
  bool finished_ = false;
};

}  // namespace vorn::publish
