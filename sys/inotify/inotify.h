// File-change notification on Linux inotify.
//
// A Watcher watches single paths added to it (not recursively). Adding a
// directory reports changes to the directory's entries, each event naming the
// entry as "<dir>/<entry>"; adding a file reports changes to that file, each
// event naming the path as it was added. Events arrive on Events(), failures
// (the kernel queue overflowed, a read failed) on Errors().
//
// What each operation reports:
//   Create  an entry was created in, or moved into, a watched directory;
//   Write   a file's content was modified;
//   Remove  an entry was deleted, or the watched path itself was deleted;
//   Rename  an entry was moved away from its name, or the watched path moved;
//   Chmod   mode, owner, times or link count changed.
//
// Editors that save by writing a new file and renaming it over the old one
// show up, on a watched directory, as Create (and Write) events of the
// temporary name, Rename of the temporary name and Create of the saved name.
// A watch on the file itself ends at such a save (Chmod and Remove, and the
// kernel drops the watch), so to follow one file across saves, watch its
// directory and pick the file's events by name (a Create of that name means
// new content as much as a Write does).
//
// One reader thread per Watcher turns kernel events into Events. The queues
// close when the Watcher closes; a receiver then drains them and gets nothing
// more. Close() (or the destructor) wakes the reader even while it waits for
// the kernel or for a receiver, and ends it. Close() also wakes threads that
// wait on the queues; destroy the Watcher only once they are done with it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "channel/channel.h"

namespace vorn::inotify {

// A set of operation bits.
enum class Op : uint32_t {
  None = 0,
  Create = 1 << 0,
  Write = 1 << 1,
  Remove = 1 << 2,
  Rename = 1 << 3,
  Chmod = 1 << 4,
};

constexpr Op operator|(Op a, Op b) {
  return static_cast<Op>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr Op operator&(Op a, Op b) {
  return static_cast<Op>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
inline Op& operator|=(Op& a, Op b) { return a = a | b; }
// True when `set` holds every bit of `bits` (and `bits` is not empty).
constexpr bool Has(Op set, Op bits) { return bits != Op::None && (set & bits) == bits; }

// The bit names joined by "|", in the order CREATE, WRITE, REMOVE, RENAME,
// CHMOD; "" for no bit.
std::string OpString(Op op);

struct Event {
  std::string name;  // the path the event is about
  Op op = Op::None;

  bool has(Op bits) const { return Has(op, bits); }
  // The printed form: the quoted name, ": " and the operations, as in
  // "\"content/post.md\": WRITE".
  std::string String() const;
};

class Watcher {
 public:
  // Queue sizes: events wait in a buffer of `eventCapacity` for a receiver
  // (the reader then waits, and the kernel keeps further events meanwhile);
  // errors beyond kErrorCapacity unreceived ones are dropped.
  static constexpr size_t kDefaultEventCapacity = 256;
  static constexpr size_t kErrorCapacity = 16;

  // Starts a watcher and its reader thread.
  static base::Result<std::unique_ptr<Watcher>> New(size_t eventCapacity = kDefaultEventCapacity);

  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts watching `path` (a directory or a file). Adding a watched path
  // again is not an error. Fails with base::kNotExist when the path does not
  // exist, base::kPermission when it cannot be read.
  base::Status Add(std::string_view path);

  // Stops watching `path`; an error when it is not watched.
  base::Status Remove(std::string_view path);

  // Ends the reader thread, closes the queues and releases the kernel
  // handles. Closing again does nothing.
  base::Status Close();

  channel::Chan<Event>& Events() { return events_; }
  channel::Chan<base::Error>& Errors() { return errors_; }

 private:
  Watcher(int inotifyFd, int wakeFd, size_t eventCapacity);
  void readLoop();
  bool deliver(const char* buf, size_t len);
  void reportError(base::Error err);

  int fd_;      // the inotify instance
  int wakeFd_;  // eventfd that tells the reader to stop
  channel::Chan<Event> events_;
  channel::Chan<base::Error> errors_;

  std::mutex mu_;  // guards the maps and closed_
  std::map<int, std::string> pathByWatch_;
  std::map<std::string, int, std::less<>> watchByPath_;
  bool closed_ = false;

  std::thread reader_;
};

}  // namespace vorn::inotify
