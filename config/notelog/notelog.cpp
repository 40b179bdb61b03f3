/*
 * Turns messages into whole lines and writes each to the destination its level is routed to. One
 * process-wide State holds the thresholds, the two destinations and a table with a handle per
 * level; setters change a value and recompute the table under one mutex, and Logger::emit looks up
 * the handle and writes under that same mutex. Feedback writes to the terminal handle directly,
 * then passes its text to LOG. Repeatable reports wait in a RepeatGroups, found through the
 * thread's current RepeatScope, until flush sends them through emit.
 */
#include "notelog/notelog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>

#include "gofmt/gofmt.h"
#include "gotime/gotime.h"

namespace vorn::notelog {

namespace {

// Reports success because BothHandle goes on to standard output only after its first handle
// succeeded; with the log discarded, errors must still reach the terminal.
class DiscardHandle : public Handle {
 public:
  bool write(std::string_view) override { return true; }
};

class FdHandle : public Handle {
 public:
  FdHandle(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  bool write(std::string_view line) override {
    // A write may take only part of the line: if 60 of 100 bytes go out, the loop goes round with
    // the remaining 40. EINTR means no byte was taken, so the same bytes are tried again.
    while (!line.empty()) {
      ssize_t n = ::write(fd_, line.data(), line.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      line.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  const std::string& name() const { return name_; }

 private:
  int fd_;
  std::string name_;
};

// Writes to the log-file destination first and skips standard output when that fails.
class BothHandle : public Handle {
 public:
  BothHandle(std::shared_ptr<Handle> log, std::shared_ptr<Handle> out)
      : log_(std::move(log)), out_(std::move(out)) {}
  bool write(std::string_view line) override {
    if (!log_->write(line)) return false;
    return out_->write(line);
  }

 private:
  std::shared_ptr<Handle> log_, out_;
};

struct State {
  std::mutex mu;  // serialises every write and every routing change
  int logThreshold = LevelWarn;
  int outputThreshold = LevelError;
  std::shared_ptr<Handle> logHandle = std::make_shared<DiscardHandle>();
  std::shared_ptr<Handle> outHandle = std::make_shared<FdHandle>(1, "stdout");
  std::shared_ptr<Handle> handles[7];
  std::atomic<bool> active[7];

  State() { route(); }

  // Recomputes each level's destination from the thresholds.
  void route() {
    // Bound to the two destinations as they are now, so a setter that replaces one must call route
    // again.
    auto both = std::make_shared<BothHandle>(logHandle, outHandle);
    auto discard = std::make_shared<DiscardHandle>();
    for (int lvl = 0; lvl < 7; ++lvl) {
      bool toOut = lvl >= outputThreshold;
      bool toLog = lvl >= logThreshold;
      if (toOut && toLog) {
        handles[lvl] = both;
      } else if (toOut) {
        handles[lvl] = outHandle;
      } else if (toLog) {
        handles[lvl] = logHandle;
      } else {
        handles[lvl] = discard;
      }
      active[lvl] = toOut || toLog;
    }
  }
};

State& state() {
  static State* s = new State();
  return *s;
}

std::string baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void writeTo(Handle& h, std::string_view line) { h.write(line); }

std::atomic<int64_t> errorLines{0};

// What the program printed through its streams goes out before a line written beside it.
void flushStdout() {
  std::cout.flush();
  std::fflush(stdout);
}

// An error of a file operation as users know it: "open /a/b: no such file or directory".
std::string osError(const char* op, const std::string& path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return std::string(op) + " " + path + ": " + text;
}

}  // namespace

Logger TRACE(LevelTrace, "TRACE: ");
Logger DEBUG(LevelDebug, "DEBUG: ");
Logger INFO(LevelInfo, "INFO: ");
Logger WARN(LevelWarn, "WARN: ");
Logger ERROR(LevelError, "ERROR: ");
Logger CRITICAL(LevelCritical, "CRITICAL: ");
Logger FATAL(LevelFatal, "FATAL: ");
// Level -1 is no index into the routing tables; active and emit test isLog_ before they use the
// level.
Logger LOG(-1, "LOG:   ", true);
const Feedback FEEDBACK;

bool Logger::active() const {
  // ERROR and above are always formatted, so that each one is counted.
  if (isLog_ || level_ >= LevelError) return true;
  return state().active[level_].load(std::memory_order_relaxed);
}

void Logger::emit(std::string_view msg, const char* file, int lineNo) {
  gotime::Time now = gotime::Now();
  std::string line = prefix_;
  line += now.Format(isLog_ ? "2006/01/02 15:04:05 " : "2006/01/02 ");
  if (isLog_) {
    line += baseName(file);
    line += ":";
    line += std::to_string(lineNo);
    line += ": ";
  }
  line += msg;
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  if (!isLog_ && level_ >= LevelError) errorLines.fetch_add(1, std::memory_order_relaxed);
  flushStdout();
  State& s = state();
  // Held through the write: h is a plain reference, and a setter running in between could release
  // the handle it names. The lock also keeps lines in the same order in both destinations.
  std::lock_guard<std::mutex> lk(s.mu);
  Handle& h = isLog_ ? *s.logHandle : *s.handles[level_];
  writeTo(h, line);
}

void Logger::exitProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

void Feedback::println(const std::string& msg) const {
  flushStdout();
  {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    s.outHandle->write(msg);
  }
  // Called after the block above has released the mutex, since emit locks the same non-recursive
  // one.
  LOG.emit(msg);
}

void Feedback::printf(const std::string& msg) const {
  flushStdout();
  {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    s.outHandle->write(msg);
  }
  LOG.emit(msg);
}

void RepeatGroups::note(Logger& logger, const std::string& key, const std::string& subject,
                        std::string message) {
  std::lock_guard<std::mutex> lk(mu_);
  // The level is part of the key, so the same text at WARN and at ERROR stays two entries. A new
  // entry starts with no message and a count of 0; both are filled in below.
  auto [it, fresh] = entries_.try_emplace({key, logger.level()}, Entry{&logger, subject, {}, 0});
  Entry& e = it->second;
  ++e.subjects;
  if (fresh || subject < e.subject) {
    e.subject = subject;
    e.message = std::move(message);
  }
}

void RepeatGroups::flush() {
  std::map<std::pair<std::string, int>, Entry> entries;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Taking the map out first lets other threads go on noting while the lines are written; their
    // notes wait for the next flush.
    entries.swap(entries_);
  }
  for (auto& [key, e] : entries) {  // in key order
    std::string line = std::move(e.message);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (e.subjects > 1) {
      const int64_t more = e.subjects - 1;
      line += " (and " + std::to_string(more) + (more == 1 ? " more page" : " more pages") +
              (e.logger->level() >= LevelError ? " with the same error)" : " alike)");
    }
    e.logger->emit(line);
  }
}

namespace {
// Innermost scope of this thread; a newly started thread has none, even when its creator is inside
// one.
thread_local RepeatScope* currentScope = nullptr;
}

RepeatScope::RepeatScope(RepeatGroups& groups, std::string subject)
    : groups_(&groups), subject_(std::move(subject)), outer_(currentScope) {
  currentScope = this;
}

// Scopes of a thread must end in the reverse order of their creation, or this would bring back the
// wrong one.
RepeatScope::~RepeatScope() { currentScope = outer_; }

void ReportRepeatable(Logger& logger, const std::string& text) {
  RepeatScope* scope = currentScope;
  if (scope == nullptr) {
    logger.emit(text);
    return;
  }
  // Newlines at the end are dropped, so that a text with and without one shares a key and the
  // suffix stays on the same line.
  std::string plain = text;
  while (!plain.empty() && plain.back() == '\n') plain.pop_back();
  scope->groups_->note(logger, plain, scope->subject_,
                       plain + " (rendering " + scope->subject_ + ")");
}

int64_t ErrorCount() { return errorLines.load(std::memory_order_relaxed); }

// A threshold can't rise above 6, so FATAL passes both whatever is set: 9 becomes 6, and level 6
// still reaches it.
int levelCheck(int level) {
  if (level < 1) return 0;
  if (level >= 6) return 6;
  return level;
}

void SetLogThreshold(int level) {
  State& s = state();
  std::lock_guard<std::mutex> lk(s.mu);
  s.logThreshold = levelCheck(level);
  s.route();
}

void SetStdoutThreshold(int level) {
  State& s = state();
  std::lock_guard<std::mutex> lk(s.mu);
  s.outputThreshold = levelCheck(level);
  s.route();
}

int LogThreshold() {
  State& s = state();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.logThreshold;
}

int StdoutThreshold() {
  State& s = state();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.outputThreshold;
}

static void useLogFile(std::shared_ptr<Handle> h) {
  State& s = state();
  std::lock_guard<std::mutex> lk(s.mu);
  s.logHandle = std::move(h);
  s.route();
}

void SetLogFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    CRITICAL.Println("Failed to open log file:", path, osError("open", path, errno));
    std::fflush(nullptr);
    std::_Exit(255);
  }
  // Sent before the switch, so it goes where INFO is routed so far, not into the new file.
  INFO.Println("Logging to", path);
  useLogFile(std::make_shared<FdHandle>(fd, path));
}

void UseTempLogFile(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  std::random_device rd;
  std::mt19937_64 rng((static_cast<uint64_t>(rd()) << 32) ^ rd());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = dir + "/" + prefix + std::to_string(rng() % 1000000000ULL);
    // O_EXCL makes open fail with EEXIST when the name is taken, and the loop then draws another;
    // up to 100 names are tried.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      useLogFile(std::make_shared<FdHandle>(fd, name));
      // Nobody chose this name: say where the log goes.
      FEEDBACK.Println("Logging to", name);
      return;
    }
    // Another error, such as a missing directory, would likely come back for the next name too, so
    // it is reported at once and the earlier log destination stays in use.
    if (errno != EEXIST) {
      CRITICAL.Println(osError("open", name, errno));
      return;
    }
  }
  CRITICAL.Println("could not create a temporary log file in " + dir);
}

void DiscardLogging() { useLogFile(std::make_shared<DiscardHandle>()); }

void SetOutHandle(std::shared_ptr<Handle> h) {
  State& s = state();
  std::lock_guard<std::mutex> lk(s.mu);
  // emit and BothHandle dereference the handle unchecked, so null must be replaced before it is
  // stored.
  s.outHandle = h ? std::move(h) : std::make_shared<FdHandle>(1, "stdout");
  s.route();
}

void SetLogHandle(std::shared_ptr<Handle> h) {
  useLogFile(h ? std::move(h) : std::make_shared<DiscardHandle>());
}

bool MemoryHandle::write(std::string_view line) {
  std::lock_guard<std::mutex> lk(mu_);
  buf_.append(line);
  return true;
}

std::string MemoryHandle::text() const {
  std::lock_guard<std::mutex> lk(mu_);
  return buf_;
}

void MemoryHandle::clear() {
  std::lock_guard<std::mutex> lk(mu_);
  buf_.clear();
}

}  // namespace vorn::notelog
