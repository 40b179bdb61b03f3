// Leveled logging. Seven level loggers (TRACE to FATAL), LOG (log file only)
// and FEEDBACK (user-facing progress lines). Two thresholds decide, level by
// level, whether a line goes to the terminal (standard output), to the log
// file, to both, or nowhere:
//
//   level below both thresholds        nowhere
//   at or above both                   log file, then terminal
//   at or above the terminal's only    terminal
//   at or above the log file's only    log file
//
// A line is the prefix ("ERROR: "), the local date "2006/01/02 ", the message and a newline;
// LOG lines also carry the time and the caller's file:line. Each logger writes one whole line
// per call, so lines from many threads never mix. Standard output's stream buffer is flushed
// before each line, so the program's own printed lines and the log lines reach a pipe in the
// order they were made.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "gofmt/gofmt.h"
#include "value/record.h"

namespace vorn::notelog {

// The caller's file and line. clang before 15 has no std::source_location over libstdc++ (the
// fuzzers are built with it); its __builtin_FILE and __builtin_LINE give the same in a default
// argument.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) noexcept {
    SourceLocation at;
    at.file_ = file;
    at.line_ = line;
    return at;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
};
#endif

enum Level : int {
  LevelTrace = 0,
  LevelDebug = 1,
  LevelInfo = 2,
  LevelWarn = 3,
  LevelError = 4,
  LevelCritical = 5,
  LevelFatal = 6,
};

// A destination for whole lines.
class Handle {
 public:
  virtual ~Handle() = default;
  // Returns false when the write failed.
  virtual bool write(std::string_view line) = 0;
};

// One operand of Print and Println, or the format of Printf. The first one carries the
// caller's file and line: its default argument is evaluated where the logger is called, which is
// the statement LOG lines name.
struct Operand {
  template <typename T>
  Operand(const T& v, SourceLocation at = SourceLocation::current())
      : value(value::valueOf(v)), at(at) {}
  value::Value value;
  SourceLocation at;
};
struct Format {
  template <typename T>
  requires std::is_convertible_v<const T&, std::string_view> Format(
      const T& f, SourceLocation at = SourceLocation::current())
      : text(f), at(at) {}
  std::string_view text;
  SourceLocation at;
};

class Logger {
 public:
  Logger(int level, std::string prefix, bool isLog = false)
      : level_(level), prefix_(std::move(prefix)), isLog_(isLog) {}

  void Print(SourceLocation at = SourceLocation::current()) {
    if (active()) emit("", at.file_name(), static_cast<int>(at.line()));
  }
  template <typename... A>
  void Print(const Operand& first, const A&... a) {
    if (!active()) return;
    value::Value vs[] = {first.value, value::valueOf(a)...};
    emit(gofmt::Sprint(vs), first.at.file_name(), static_cast<int>(first.at.line()));
  }
  void Println(SourceLocation at = SourceLocation::current()) {
    if (active()) emit("", at.file_name(), static_cast<int>(at.line()));
  }
  template <typename... A>
  void Println(const Operand& first, const A&... a) {
    if (!active()) return;
    value::Value vs[] = {first.value, value::valueOf(a)...};
    emit(gofmt::Sprintln(vs), first.at.file_name(), static_cast<int>(first.at.line()));
  }
  template <typename... A>
  void Printf(const Format& format, const A&... a) {
    if (!active()) return;
    value::Value vs[] = {value::Value(), value::valueOf(a)...};
    emit(gofmt::Sprintf(format.text, std::span<const value::Value>(vs).subspan(1)),
         format.at.file_name(), static_cast<int>(format.at.line()));
  }
  // Write the line as Print, Printf or Println do, then end the process with status 1.
  template <typename... A>
  [[noreturn]] void Fatal(const Operand& first, const A&... a) {
    value::Value vs[] = {first.value, value::valueOf(a)...};
    emit(gofmt::Sprint(vs), first.at.file_name(), static_cast<int>(first.at.line()));
    exitProcess(1);
  }
  template <typename... A>
  [[noreturn]] void Fatalf(const Format& format, const A&... a) {
    value::Value vs[] = {value::Value(), value::valueOf(a)...};
    emit(gofmt::Sprintf(format.text, std::span<const value::Value>(vs).subspan(1)),
         format.at.file_name(), static_cast<int>(format.at.line()));
    exitProcess(1);
  }
  template <typename... A>
  [[noreturn]] void Fatalln(const Operand& first, const A&... a) {
    value::Value vs[] = {first.value, value::valueOf(a)...};
    emit(gofmt::Sprintln(vs), first.at.file_name(), static_cast<int>(first.at.line()));
    exitProcess(1);
  }

  // Writes an already formatted message as one line (adds the newline when missing).
  void emit(std::string_view msg, const char* file = __builtin_FILE(), int line = __builtin_LINE());
  // Whether the logger writes anywhere at the moment (saves formatting dropped lines).
  bool active() const;

  int level() const { return level_; }
  const std::string& prefix() const { return prefix_; }

 private:
  [[noreturn]] static void exitProcess(int status);
  int level_;
  std::string prefix_;
  bool isLog_;
};

extern Logger TRACE;
extern Logger DEBUG;
extern Logger INFO;
extern Logger WARN;
extern Logger ERROR;
extern Logger CRITICAL;
extern Logger FATAL;
// Writes only to the log file, with date, time and the caller's file and line.
extern Logger LOG;

// The feedback printer: always to standard output, and to the log file through LOG.
class Feedback {
 public:
  template <typename... A>
  void Println(const A&... a) const {
    value::Value vs[] = {value::Value(), value::valueOf(a)...};
    println(gofmt::Sprintln(std::span<const value::Value>(vs).subspan(1)));
  }
  template <typename... A>
  void Printf(std::string_view format, const A&... a) const {
    value::Value vs[] = {value::Value(), value::valueOf(a)...};
    printf(gofmt::Sprintf(format, std::span<const value::Value>(vs).subspan(1)));
  }

 private:
  void println(const std::string& msg) const;
  void printf(const std::string& msg) const;
};
extern const Feedback FEEDBACK;

// How many lines were logged at ERROR or above since the process started, wherever they went
// (also when the thresholds dropped them). A build reads it before and after to count its
// errors; safe to call from any thread.
int64_t ErrorCount();

// Messages that one piece of work (a build) makes again and again, for one output after
// another (a broken partial that every page includes): each distinct text is kept with the
// first subject it was made for (the least in text order, so the line does not depend on
// which thread came first) and the number of subjects, and logged once by flush. Safe to use
// from many threads.
class RepeatGroups {
 public:
  // Notes `message`, the line as made for `subject`; `key` is what makes two notes the same
  // (the message without its subject).
  void note(Logger& logger, const std::string& key, const std::string& subject,
            std::string message);
  // Logs every kept message once, ordered by key, each followed by "(and N more pages with
  // the same error)" or "(and N more pages alike)" below ERROR when it was made for more
  // than one subject; then forgets them.
  void flush();

 private:
  struct Entry {
    Logger* logger;
    std::string subject, message;
    int64_t subjects;
  };
  std::mutex mu_;
  std::map<std::pair<std::string, int>, Entry> entries_;  // by key and level
};

// While one lives, the thread's reports through ReportRepeatable go to `groups` for
// `subject` (the label of what is being rendered, such as "page post/a.md"). Scopes nest; the
// innermost holds.
class RepeatScope {
 public:
  RepeatScope(RepeatGroups& groups, std::string subject);
  ~RepeatScope();
  RepeatScope(const RepeatScope&) = delete;
  RepeatScope& operator=(const RepeatScope&) = delete;

 private:
  RepeatGroups* groups_;
  std::string subject_;
  RepeatScope* outer_;
  friend void ReportRepeatable(Logger& logger, const std::string& text);
};

// Logs `text` on `logger` at once when the thread has no RepeatScope; inside one, notes it in
// the scope's groups as "<text> (rendering <subject>)".
void ReportRepeatable(Logger& logger, const std::string& text);

// Clamps a level to 0..6.
int levelCheck(int level);
void SetLogThreshold(int level);
void SetStdoutThreshold(int level);
int LogThreshold();
int StdoutThreshold();
// Opens the file for appending (created with mode 0666 before the umask) as the log-file
// destination. A file that cannot be opened ends the process with status -1.
void SetLogFile(const std::string& path);
// Creates a new file in the temporary directory, exclusively and with mode 0600, whose name is
// the prefix followed by random digits, as the log-file destination, and prints "Logging to"
// and its name as feedback.
void UseTempLogFile(const std::string& prefix);
// Throws log-file output away.
void DiscardLogging();

// For tests: replace standard output and the log-file destination (null restores the defaults:
// standard output and discarding). Routing is re-run.
void SetOutHandle(std::shared_ptr<Handle> h);
void SetLogHandle(std::shared_ptr<Handle> h);
// A handle that collects lines in memory (tests).
class MemoryHandle : public Handle {
 public:
  bool write(std::string_view line) override;
  std::string text() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

}  // namespace vorn::notelog
