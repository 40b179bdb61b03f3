/*
 * Starts a program with its standard output and error on two pipes and gathers both as text. The
 * constructor forks, and pump() moves whatever is ready into out_ and err_. waitFor() and finish()
 * call pump() in a loop until a condition holds, the pipes close or time runs out. finish() also
 * reaps the process and clears pid_, which tells the destructor that nothing is left to kill.
 */
#include "commands/run_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn::commands::testutil {

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::string& dir) {
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  // execv needs the closing null. The pointers lead into argv's strings, so argv must not change
  // after this.
  cargv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), cargv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
}

Child::~Child() {
  if (pid_ > 0) {
    kill();
    (void)finish(std::chrono::milliseconds(5000));
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

// Reads once from whichever pipe is ready; false when both are closed.
bool Child::pump(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (outFd_ < 0 && errFd_ < 0) return false;
  int n = ::poll(fds, 2, timeoutMs);
  // A timeout counts as true: false is kept for "both pipes are closed".
  if (n <= 0) return true;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
    if (got > 0) {
      (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(got));
    } else {
      ::close(fds[i].fd);
      (i == 0 ? outFd_ : errFd_) = -1;
    }
  }
  return true;
}

bool Child::waitFor(const std::function<bool(const std::string&, const std::string&)>& done,
                    std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done(out_, err_)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    if (!pump(50)) return done(out_, err_);
  }
  return true;
}

void Child::kill() {
  if (pid_ > 0 && !killed_) {
    ::kill(pid_, SIGKILL);
    killed_ = true;
  }
}

RunResult Child::finish(std::chrono::milliseconds deadline) {
  RunResult r;
  const auto end = std::chrono::steady_clock::now() + deadline;
  // Reading comes before waitpid, because a child blocked on a full pipe would never exit.
  while (outFd_ >= 0 || errFd_ >= 0) {
    if (std::chrono::steady_clock::now() >= end && !killed_) {
      r.timedOut = true;
      kill();
    }
    pump(50);
  }
  int status = 0;
  if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
    // A child killed by SIGKILL (9) reports 128 + 9 = 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_ = -1;
  r.out = out_;
  r.err = err_;
  return r;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& dir, std::chrono::milliseconds deadline) {
  Child c(program, args, dir);
  return c.finish(deadline);
}

}  // namespace vorn::commands::testutil
