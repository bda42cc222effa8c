// Runs the built `tarnex` program (or any other) as a child process for the tests.
//
// RunProgram: arguments, working folder, extra environment and standard input given;
// standard output, standard error and the exit status collected (both pipes are drained
// together, so a chatty child never blocks). ChildProcess: the same, step by step, for tests
// that wait for a line of output and then signal the child. TerminalSession: the child on
// a pseudo-terminal (forkpty), so that it sees a terminal on all three streams and prompts;
// the test waits for a prompt and types the answer.
//
// Waits are bounded by a generous safety limit so that a broken child fails the test
// instead of hanging it; no test depends on how long anything takes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tarnex::testing {

inline constexpr int kSafetyLimitMs = 120000;

struct RunResult {
  int exitCode = -1;  // -1: did not exit normally
  int signal = 0;     // the signal that ended it, if any
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string folder;                      // working folder (empty: the test's own)
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  std::vector<std::string> unsetEnv;       // removed from the environment
  std::string input;                       // standard input (then closed)
};

namespace detail {

inline std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The child's side after fork: folder, environment, then exec. Never returns.
[[noreturn]] inline void ExecChild(const std::vector<std::string>& args,
                                   const RunOptions& options) {
  if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
  for (const std::string& name : options.unsetEnv) unsetenv(name.c_str());
  for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
  std::vector<std::string> copy = args;
  std::vector<char*> argv = Pointers(copy);
  execvp(argv[0], argv.data());
  _exit(127);
}

inline void Decode(int status, RunResult& result) {
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace detail

// A child with pipes on its three streams.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& args, const RunOptions& options = {}) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      detail::ExecChild(args, options);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    inFd_ = in[1];
    outFd_ = out[0];
    errFd_ = err[0];
    if (!options.input.empty()) {
      // Small inputs only: the pipe buffer holds them without the child reading.
      [[maybe_unused]] const ssize_t written =
          write(inFd_, options.input.data(), options.input.size());
    }
    close(inFd_);
    inFd_ = -1;
  }
  ~ChildProcess() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    for (int fd : {outFd_, errFd_}) {
      if (fd >= 0) close(fd);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // Reads until standard output holds `text` (true) or the child closes it (false).
  bool WaitForOutput(const std::string& text) {
    const auto start = std::chrono::steady_clock::now();
    while (result_.out.find(text) == std::string::npos) {
      if (!Pump(200)) return result_.out.find(text) != std::string::npos;
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kSafetyLimitMs)) {
        return false;
      }
    }
    return true;
  }

  void Signal(int signal) { kill(pid_, signal); }

  // Drains both pipes to their end and reaps the child.
  RunResult Wait() {
    const auto start = std::chrono::steady_clock::now();
    while (Pump(200)) {
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kSafetyLimitMs)) {
        kill(pid_, SIGKILL);
      }
    }
    if (!waited_ && pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      detail::Decode(status, result_);
      waited_ = true;
    }
    return result_;
  }

 private:
  // One round of reading; false once both pipes are at their end.
  bool Pump(int timeoutMs) {
    pollfd fds[2];
    nfds_t count = 0;
    if (outFd_ >= 0) fds[count++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[count++] = {errFd_, POLLIN, 0};
    if (count == 0) return false;
    if (poll(fds, count, timeoutMs) <= 0) return true;
    for (nfds_t i = 0; i < count; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[65536];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      int& fd = fds[i].fd == outFd_ ? outFd_ : errFd_;
      std::string& sink = fds[i].fd == outFd_ ? result_.out : result_.err;
      if (got <= 0) {
        close(fd);
        fd = -1;
      } else {
        sink.append(buffer, static_cast<size_t>(got));
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool waited_ = false;
  RunResult result_;
};

inline RunResult RunProgram(const std::vector<std::string>& args, const RunOptions& options = {}) {
  ChildProcess child(args, options);
  return child.Wait();
}

// A child on a pseudo-terminal: what it writes to any stream arrives in Transcript().
class TerminalSession {
 public:
  TerminalSession(const std::vector<std::string>& args, const RunOptions& options = {}) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 100;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) detail::ExecChild(args, options);
  }
  ~TerminalSession() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (master_ >= 0) close(master_);
  }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  pid_t Pid() const { return pid_; }

  // Reads until the transcript after the last answer holds `text`.
  bool Expect(const std::string& text) {
    const auto start = std::chrono::steady_clock::now();
    while (transcript_.find(text, mark_) == std::string::npos) {
      if (!Pump(200)) return transcript_.find(text, mark_) != std::string::npos;
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kSafetyLimitMs)) {
        return false;
      }
    }
    mark_ = transcript_.find(text, mark_) + text.size();
    return true;
  }
  // Reads until one of `texts` appears after the last answer; the index of the one that
  // appears first, or -1 when the child ends without any of them.
  int ExpectAny(const std::vector<std::string>& texts) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      size_t best = std::string::npos;
      int found = -1;
      for (size_t i = 0; i < texts.size(); ++i) {
        const size_t at = transcript_.find(texts[i], mark_);
        if (at < best) {
          best = at;
          found = static_cast<int>(i);
        }
      }
      if (found >= 0) {
        mark_ = best + texts[static_cast<size_t>(found)].size();
        return found;
      }
      if (!Pump(200)) {
        // The child is gone; what it wrote last may still hold an answer.
        if (transcript_.size() == lastSize_) return -1;
        lastSize_ = transcript_.size();
        continue;
      }
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kSafetyLimitMs)) {
        return -1;
      }
    }
  }
  // Types `text` (add "\n" to press Enter).
  void Type(const std::string& text) {
    [[maybe_unused]] const ssize_t written = write(master_, text.data(), text.size());
  }
  void Signal(int signal) { kill(pid_, signal); }

  RunResult Wait() {
    const auto start = std::chrono::steady_clock::now();
    while (Pump(200)) {
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kSafetyLimitMs)) {
        kill(pid_, SIGKILL);
      }
    }
    RunResult result;
    if (!waited_ && pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      detail::Decode(status, result);
      waited_ = true;
    }
    result.out = transcript_;
    return result;
  }

  const std::string& Transcript() const { return transcript_; }

 private:
  bool Pump(int timeoutMs) {
    if (master_ < 0) return false;
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0) return true;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    // Linux reports the end of the child's side as EIO.
    if (got <= 0) return false;
    transcript_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool waited_ = false;
  std::string transcript_;
  size_t mark_ = 0;
  size_t lastSize_ = 0;
};

}  // namespace tarnex::testing
