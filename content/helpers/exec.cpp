/*
 * Finds programs in PATH and runs one with given input, collecting its output under a time limit.
 * RunProgram connects the child to a socket and pipes, starts it with posix_spawn and serves all
 * channels from one poll loop, then waits for the exit and turns it into a status. The same
 * deadline is used for the loop and the wait, and on time-out the child's whole process group is
 * killed. A descriptor of -1 means closed throughout, which is what ends the loop.
 */
#include "helpers/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gofmt/gofmt.h"

extern char** environ;

namespace vorn::helpers {

namespace {

bool isExecutableFile(const std::string& p) {
  struct stat sb;
  if (::stat(p.c_str(), &sb) != 0) return false;
  // Directories can carry the execute permission too, so the kind of file is checked first; stat
  // follows symbolic links.
  if (!S_ISREG(sb.st_mode)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

// Resetting to -1 makes a second call harmless and tells the poll loop that the channel is done.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

base::Result<std::string> LookPath(std::string_view name) {
  const base::Error notFound("exec: " + gofmt::Quote(name) + ": executable file not found in $PATH",
                             base::kNotExist);
  if (name.empty()) return notFound;
  // A name with a slash is taken as a path and not searched for in PATH.
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    if (isExecutableFile(p)) return p;
    return base::Error("exec: " + gofmt::Quote(name) + ": no executable file at that path",
                       base::kNotExist);
  }
  const char* env = std::getenv("PATH");
  const std::string_view path = env ? env : "";
  size_t i = 0;
  // The last entry has no colon after it: j becomes the size, i goes one beyond it and the loop
  // ends.
  while (i <= path.size()) {
    size_t j = path.find(':', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view dir = path.substr(i, j - i);
    i = j + 1;
    // Empty and relative entries are skipped, so a program in the current directory is not found
    // through them.
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate(dir);
    if (!candidate.ends_with('/')) candidate.push_back('/');
    candidate.append(name);
    if (isExecutableFile(candidate)) return candidate;
  }
  return notFound;
}

RunOutput RunProgram(const std::string& path, const std::vector<std::string>& args,
                     std::string_view input, bool captureStderr, std::chrono::milliseconds limit) {
  RunOutput out;
  using Clock = std::chrono::steady_clock;
  // A fixed point on the steady clock, so repeated waits share one limit and changes of the system
  // time do not move it.
  const Clock::time_point deadline = Clock::now() + limit;
  // Milliseconds left before the deadline, for poll (0 once it has passed).
  auto remaining = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // poll takes an int, and a negative value would mean waiting without end, hence both bounds.
    return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), INT32_MAX)) : 0;
  };
  // Standard input is a socket so that a program that exits without reading
  // everything gives EPIPE (send with MSG_NOSIGNAL), not a SIGPIPE for us.
  int inPair[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  auto fail = [&](const char* what) {
    // The message is built before the closes, which may change errno.
    out.status = base::Error(std::string(what) + ": " + std::strerror(errno));
    closeFd(inPair[0]);
    closeFd(inPair[1]);
    closeFd(outPipe[0]);
    closeFd(outPipe[1]);
    closeFd(errPipe[0]);
    closeFd(errPipe[1]);
    return out;
  };
  // Close-on-exec keeps these descriptors out of the child, except for the copies that the dup2
  // actions make at 0, 1 and 2.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inPair) != 0) return fail("socketpair");
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return fail("pipe");
  // Without capture errPipe stays at -1 and the loop below passes it over.
  if (captureStderr && ::pipe2(errPipe, O_CLOEXEC) != 0) return fail("pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPair[1], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  if (captureStderr) {
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // The pointers borrow from path and args, which must stay unchanged until the spawn returns; the
  // list has to end with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // A process group of its own, so that ending it on time-out ends its children too.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // 0 makes the child's own pid the group id, which is why kill gets -pid later.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its copies of the child's ends: while it held a write end, reading the
  // pipe would not reach end of file.
  closeFd(inPair[1]);
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  if (rc != 0) {
    // posix_spawn returns the error number, while fail reads errno; the closes above could have
    // changed it.
    errno = rc;
    return fail(("fork/exec " + path).c_str());
  }
  ::shutdown(inPair[0], SHUT_RD);
  ::fcntl(inPair[0], F_SETFL, ::fcntl(inPair[0], F_GETFL) | O_NONBLOCK);

  bool timedOut = false;
  size_t written = 0;
  // With nothing to send, closing at once lets the program see the end of its input.
  if (input.empty()) closeFd(inPair[0]);
  char chunk[16 * 1024];
  // Input and output are served together: sending everything first could leave both sides stuck,
  // the child on a full output pipe and the parent on unread input.
  while (inPair[0] >= 0 || outPipe[0] >= 0 || errPipe[0] >= 0) {
    pollfd fds[3];
    int n = 0;
    int inIdx = -1, outIdx = -1, errIdx = -1;
    if (inPair[0] >= 0) {
      inIdx = n;
      fds[n++] = {inPair[0], POLLOUT, 0};
    }
    if (outPipe[0] >= 0) {
      outIdx = n;
      fds[n++] = {outPipe[0], POLLIN, 0};
    }
    if (errPipe[0] >= 0) {
      errIdx = n;
      fds[n++] = {errPipe[0], POLLIN, 0};
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(n), remaining());
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      timedOut = true;
      break;
    }
    // Any event counts, a hang-up or error included, since send then reports the failure and the
    // socket gets closed.
    if (inIdx >= 0 && fds[inIdx].revents) {
      const ssize_t w =
          ::send(inPair[0], input.data() + written, input.size() - written, MSG_NOSIGNAL);
      if (w > 0) written += static_cast<size_t>(w);
      // A failed send only ends the input and sets no status; a program that stops reading early
      // is judged by its exit. Closing after the last byte signals the end of input.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
        closeFd(inPair[0]);
    }
    auto drain = [&](int idx, int& fd, std::string& into) {
      if (idx < 0 || !fds[idx].revents) return;
      // One read of at most 16 KiB per round; what remains makes poll report the pipe again. A
      // result of 0 means that the writers have closed it.
      const ssize_t r = ::read(fd, chunk, sizeof chunk);
      if (r > 0) {
        into.append(chunk, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        closeFd(fd);
      }
    };
    drain(outIdx, outPipe[0], out.stdoutText);
    drain(errIdx, errPipe[0], out.stderrText);
  }
  closeFd(inPair[0]);
  closeFd(outPipe[0]);
  closeFd(errPipe[0]);

  // The program may have closed its output and still run: wait for it until the deadline too.
  if (timedOut) ::kill(-pid, SIGKILL);
  int wstatus = 0;
  while (true) {
    // After a kill the wait may block, as the child is about to end; otherwise it only looks, so
    // that the deadline can still be checked between short sleeps.
    const pid_t w = ::waitpid(pid, &wstatus, timedOut ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0) {
      if (errno == EINTR) continue;
      out.status = base::Error(std::string("wait: ") + std::strerror(errno));
      return out;
    }
    if (remaining() > 0) {
      ::usleep(static_cast<useconds_t>(std::min(remaining(), 2) * 1000));
      continue;
    }
    timedOut = true;
    ::kill(-pid, SIGKILL);
  }
  if (timedOut) {
    ::kill(-pid, SIGKILL);  // what the program left running in its group
    out.timedOut = true;
    // Whole seconds are written as such: 2000 gives "2s", 1500 gives "1500ms". Output read so far
    // stays in the result.
    const auto ms = limit.count();
    out.status =
        base::Error(path + ": ended after running longer than " +
                    (ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms"));
    return out;
  }
  if (WIFEXITED(wstatus)) {
    // Exit code 0 leaves the status as it was initialised.
    if (WEXITSTATUS(wstatus) != 0)
      out.status = base::Error("exit status " + std::to_string(WEXITSTATUS(wstatus)));
  } else if (WIFSIGNALED(wstatus)) {
    out.status = base::Error(std::string("signal: ") + ::strsignal(WTERMSIG(wstatus)));
  }
  return out;
}

}  // namespace vorn::helpers
