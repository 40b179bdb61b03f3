// Test helper: runs a program with arguments in a directory, collects its standard output and
// standard error separately, and kills it when it outlives a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vorn::commands::testutil {

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed by one
  bool timedOut = false;
  std::string out, err;
};

// A running child process with its two output pipes.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& dir);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads what is available until `done(out, err)` holds or the deadline passes; true when it held.
  bool waitFor(const std::function<bool(const std::string&, const std::string&)>& done,
               std::chrono::milliseconds deadline);
  // Reads until the child ends (killing it at the deadline) and reaps it.
  RunResult finish(std::chrono::milliseconds deadline);
  void kill();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool pump(int timeoutMs);
  int pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  std::string out_, err_;
  bool killed_ = false;
};

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& dir,
              std::chrono::milliseconds deadline = std::chrono::milliseconds(20000));

}  // namespace vorn::commands::testutil
