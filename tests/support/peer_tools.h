// Finding and running the other zip programs (Info-ZIP zip and unzip, 7-Zip, Python,
// bsdtar, ...) that the interoperability tests hold archives against.
//
// OnPath: whether `program` is an executable file in one of the PATH folders. SevenZip: the
// 7-Zip program installed, "7zz" before "7z", or "" when there is neither. RunPeer: runs
// `args` without a shell (every byte of an argument, a password say, reaches the program as
// it is) in `folder` (empty: this process's), with standard input empty, and collects the
// exit status with standard output and standard error, apart or together in `out`; both
// streams are drained as they come, so a talkative program never blocks on a full pipe.
// RunPeerShell: the same for a command line that /bin/sh runs (globs, redirections).
//
// Test code only; free functions, safe to call from any one thread at a time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnex {

inline bool OnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  const std::string_view folders = path;
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string_view::npos) end = folders.size();
    if (end > start) {
      std::string candidate(folders.substr(start, end - start));
      candidate.append("/").append(program);
      if (access(candidate.c_str(), X_OK) == 0) return true;
    }
    start = end + 1;
  }
  return false;
}

inline std::string SevenZip() {
  for (const char* name : {"7zz", "7z"}) {
    if (OnPath(name)) return name;
  }
  return "";
}

enum class PeerOutput {
  kApart,   // standard error in `err`
  kMerged,  // standard error into `out`, interleaved as written
};

struct PeerRun {
  int exitCode = -1;  // -1: could not be started or did not exit normally; 127: no program
  std::string out;
  std::string err;
};

inline PeerRun RunPeer(const std::vector<std::string>& args,
                       const std::filesystem::path& folder = {},
                       PeerOutput output = PeerOutput::kApart) {
  PeerRun run;
  if (args.empty()) return run;
  // Built before the fork: the child only changes folder, moves descriptors and execs.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const bool merged = output == PeerOutput::kMerged;
  int outPipe[2];
  int errPipe[2] = {-1, -1};
  if (pipe(outPipe) != 0) return run;
  if (!merged && pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return run;
  }
  const pid_t child = fork();
  if (child < 0) {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      if (fd >= 0) close(fd);
    }
    return run;
  }
  if (child == 0) {
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
    const int input = open("/dev/null", O_RDONLY);
    if (input >= 0) dup2(input, STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(merged ? outPipe[1] : errPipe[1], STDERR_FILENO);
    for (int fd : {input, outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      if (fd > STDERR_FILENO) close(fd);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  if (!merged) close(errPipe[1]);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  const nfds_t count = merged ? 1 : 2;
  for (;;) {
    bool reading = false;
    for (nfds_t i = 0; i < count; ++i) reading = reading || fds[i].fd >= 0;
    if (!reading) break;
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char chunk[65536];
      const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;  // poll passes over negative descriptors
      } else {
        sinks[i]->append(chunk, static_cast<size_t>(got));
      }
    }
  }
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].fd >= 0) close(fds[i].fd);
  }
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited == child && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

inline PeerRun RunPeerShell(const std::string& commandLine,
                            const std::filesystem::path& folder = {},
                            PeerOutput output = PeerOutput::kApart) {
  return RunPeer({"/bin/sh", "-c", commandLine}, folder, output);
}

}  // namespace tarnex
