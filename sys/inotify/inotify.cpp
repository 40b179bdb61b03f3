/*
 * Watches paths through Linux inotify and turns the kernel's records into named events on a queue.
 * New opens the inotify handle and an eventfd, then starts a reader thread that polls both. Add
 * and Remove run on the callers' threads and keep two maps, path to watch descriptor and back,
 * which the reader uses under the same mutex to name what it reads. Events and errors leave
 * through separate queues, and Close wakes the reader, closes the queues and joins the thread
 * before it closes the descriptors.
 */
#include "inotify/inotify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vorn::inotify {
namespace {

// IN_Q_OVERFLOW and IN_IGNORED are not requested here because the kernel sends them unasked;
// deliver handles both.
constexpr uint32_t kWatchMask = IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_ATTRIB | IN_MODIFY |
                                IN_MOVE_SELF | IN_DELETE | IN_DELETE_SELF;

// The error number comes in as an argument so that later calls cannot change it. ENOENT for path
// "/x" gives "what /x: " plus the system's text, with kind kNotExist.
base::Error systemError(std::string_view what, std::string_view path, int err) {
  std::string msg(what);
  if (!path.empty()) {
    msg += ' ';
    msg += path;
  }
  msg += ": ";
  msg += std::system_category().message(err);
  // The system's limits are what a user can change.
  if (err == ENOSPC) {
    msg +=
        " (the limit of watched directories is reached: raise it with sysctl "
        "fs.inotify.max_user_watches)";
  } else if (err == EMFILE && path.empty()) {
    msg +=
        " (the limit of watching processes is reached: raise it with sysctl "
        "fs.inotify.max_user_instances)";
  }
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return base::Error(std::move(msg), base::kNotExist);
    case EACCES:
    case EPERM:
      return base::Error(std::move(msg), base::kPermission);
    default:
      return base::Error(std::move(msg));
  }
}

// "dir/" and "dir" name the same watch.
std::string cleanPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The root "/" keeps its slash, while "dir//" becomes "dir".
  return std::string(path);
}

// A rename inside a watched directory shows up as two events: Rename with the old name and Create
// with the new one.
Op opOf(uint32_t mask) {
  Op op = Op::None;
  if (mask & (IN_CREATE | IN_MOVED_TO)) op |= Op::Create;
  if (mask & IN_MODIFY) op |= Op::Write;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) op |= Op::Remove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) op |= Op::Rename;
  if (mask & IN_ATTRIB) op |= Op::Chmod;
  return op;
}

}  // namespace

// Names are joined in table order, so Create with Chmod gives "CREATE|CHMOD"; Op::None gives an
// empty string.
std::string OpString(Op op) {
  static constexpr struct {
    Op bit;
    const char* name;
  } kNames[] = {{Op::Create, "CREATE"},
                {Op::Write, "WRITE"},
                {Op::Remove, "REMOVE"},
                {Op::Rename, "RENAME"},
                {Op::Chmod, "CHMOD"}};
  std::string out;
  for (const auto& n : kNames) {
    if (!Has(op, n.bit)) continue;
    if (!out.empty()) out += '|';
    out += n.name;
  }
  return out;
}

std::string Event::String() const {
  std::string out = "\"";
  out += name;
  out += "\": ";
  out += OpString(op);
  return out;
}

base::Result<std::unique_ptr<Watcher>> Watcher::New(size_t eventCapacity) {
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return systemError("inotify_init1", "", errno);
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    return systemError("eventfd", "", err);
  }
  std::unique_ptr<Watcher> w(new Watcher(fd, wake, eventCapacity));
  Watcher* self = w.get();
  // Started only after the constructor has built the queues. The raw pointer stays good when the
  // unique_ptr moves, and the destructor joins the thread.
  w->reader_ = std::thread([self] { self->readLoop(); });
  return base::Result<std::unique_ptr<Watcher>>(std::move(w));
}

Watcher::Watcher(int inotifyFd, int wakeFd, size_t eventCapacity)
    : fd_(inotifyFd), wakeFd_(wakeFd), events_(eventCapacity), errors_(kErrorCapacity) {}

Watcher::~Watcher() { (void)Close(); }

base::Status Watcher::Add(std::string_view path) {
  std::string p = cleanPath(path);
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_) return base::Error("inotify watcher is closed");
  // The lock is held from here until both maps are filled, so the reader cannot look up a new
  // descriptor before its path is known.
  int wd = inotify_add_watch(fd_, p.c_str(), kWatchMask);
  if (wd < 0) return systemError("inotify_add_watch", p, errno);
  // The same path may now name another file than when it was first added.
  if (auto old = watchByPath_.find(p); old != watchByPath_.end() && old->second != wd) {
    inotify_rm_watch(fd_, old->second);
    pathByWatch_.erase(old->second);
  }
  // Another name of an already watched file takes the watch over.
  if (auto old = pathByWatch_.find(wd); old != pathByWatch_.end() && old->second != p) {
    // The kernel returns the same descriptor for the same inode: after adding "a" and then its
    // hard link "b", events carry "b" and Remove("a") finds nothing.
    watchByPath_.erase(old->second);
  }
  pathByWatch_[wd] = p;
  watchByPath_[p] = wd;
  return base::OkStatus();
}

base::Status Watcher::Remove(std::string_view path) {
  std::string p = cleanPath(path);
  std::lock_guard<std::mutex> lk(mu_);
  auto it = watchByPath_.find(p);
  if (it == watchByPath_.end()) return base::Error("no inotify watch to remove for " + p);
  int wd = it->second;
  watchByPath_.erase(it);
  pathByWatch_.erase(wd);
  // EINVAL: the kernel already dropped the watch (the path was deleted).
  if (inotify_rm_watch(fd_, wd) < 0 && errno != EINVAL) {
    return systemError("inotify_rm_watch", p, errno);
  }
  return base::OkStatus();
}

base::Status Watcher::Close() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_) return base::OkStatus();
    closed_ = true;
  }
  uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(wakeFd_, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
  // Closing the queues also frees a reader that waits for a receiver.
  events_.close();
  errors_.close();
  // Joined before the descriptors are closed, because the reader still uses them, and without mu_,
  // because the reader may need it to finish deliver.
  if (reader_.joinable()) reader_.join();
  ::close(fd_);
  ::close(wakeFd_);
  return base::OkStatus();
}

void Watcher::reportError(base::Error err) {
  // Only the reader sends errors, so a free place stays free until the send.
  if (errors_.size() < errors_.capacity()) errors_.send(std::move(err));
}

void Watcher::readLoop() {
  alignas(struct inotify_event) char buf[64 * 1024];
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      reportError(systemError("inotify poll", "", errno));
      return;
    }
    // Checked before the inotify descriptor, so closing wins over events still waiting.
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      reportError(base::Error("inotify: the kernel handle failed"));
      return;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    for (;;) {
      ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR) continue;
        // The non-blocking handle is drained; go back to poll.
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        reportError(systemError("inotify read", "", errno));
        return;
      }
      if (got == 0) break;
      if (!deliver(buf, static_cast<size_t>(got))) return;
    }
  }
}

// Returns false once the event queue is closed, which ends readLoop.
bool Watcher::deliver(const char* buf, size_t len) {
  size_t off = 0;
  while (off + sizeof(struct inotify_event) <= len) {
    const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
    // Records vary in length: a 16-byte header with a name padded to 16 bytes moves the offset by
    // 32.
    off += sizeof(struct inotify_event) + ev->len;
    // Must come before the lookup, as an overflow record belongs to no watch.
    if (ev->mask & IN_Q_OVERFLOW) {
      reportError(base::Error("inotify: event queue overflowed, events were lost"));
      continue;
    }
    Event out;
    {
      std::lock_guard<std::mutex> lk(mu_);
      auto it = pathByWatch_.find(ev->wd);
      if (it == pathByWatch_.end()) continue;  // removed meanwhile
      if (ev->mask & IN_IGNORED) {
        // The kernel dropped the watch (its path was deleted or unmounted).
        if (auto w = watchByPath_.find(it->second);
            w != watchByPath_.end() && w->second == ev->wd) {
          watchByPath_.erase(w);
        }
        pathByWatch_.erase(it);
        continue;
      }
      // Copied so that the lock is free during send, which can wait for a receiver; Add, Remove
      // and Close need that lock.
      out.name = it->second;
    }
    if (ev->len > 0) {
      out.name += '/';
      // The length field counts the padding NULs, so strnlen cuts them off.
      out.name += std::string_view(ev->name, strnlen(ev->name, ev->len));
    }
    out.op = opOf(ev->mask);
    if (out.op == Op::None) continue;
    if (!events_.send(std::move(out))) return false;  // closed
  }
  return true;
}

}  // namespace vorn::inotify
