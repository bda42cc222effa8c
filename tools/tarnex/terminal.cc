/*
 * Writes messages, results and a transient status line, and reads answers typed at a terminal.
 * Console remembers whether a status line is showing and erases it before messages and text
 * output; Terminal has the same Console erase it before a prompt. Writes share one loop that turns
 * a vanished reader into an interrupt request, and ReadLine gives no answer once an interrupt is
 * pending.
 */
#include "terminal.h"

#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "interrupt.h"

namespace tarnex::cli {
namespace {

// False when the text could not be written; a reader that went away asks for the abort.
bool WriteAll(int fd, std::string_view text) {
  // write may take only part of the text, so the loop drops what went out and continues. EPIPE is
  // seen only where SIGPIPE does not end the process first.
  while (!text.empty()) {
    const ssize_t done = write(fd, text.data(), text.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) RequestInterrupt();
      return false;
    }
    text.remove_prefix(static_cast<size_t>(done));
  }
  return true;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast is needed because tolower is undefined for negative char values other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void Wipe(std::string& secret) {
  // explicit_bzero is not optimised away; clear alone would leave the bytes in the buffer.
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// ---- Console ------------------------------------------------------------------------------

Console::Console() : statusAllowed_(isatty(STDERR_FILENO) == 1) {}

Console::~Console() {
  ClearStatus();
}

void Console::Message(std::string_view line) {
  ClearStatus();
  std::string text(line);
  text += '\n';
  WriteAll(STDERR_FILENO, text);
}

void Console::Info(std::string_view line) {
  ClearStatus();
  std::string text(line);
  text += '\n';
  WriteAll(infoToStderr_ ? STDERR_FILENO : STDOUT_FILENO, text);
}

void Console::Output(std::string_view text) {
  ClearStatus();
  WriteAll(STDOUT_FILENO, text);
}

// Leaves the status line as it is and, unlike the text writers, reports a failed write.
bool Console::Data(const void* data, size_t length) {
  return WriteAll(STDOUT_FILENO, std::string_view(static_cast<const char*>(data), length));
}

void Console::ShowStatus(std::string_view text) {
  if (!statusAllowed_) return;
  std::string line = "\r";
  line += text;
  // Erases the rest of the row, so a shorter text leaves no tail of a longer one.
  line += "\x1b[K";
  WriteAll(STDERR_FILENO, line);
  statusShown_ = true;
}

void Console::ClearStatus() {
  if (!statusShown_) return;
  WriteAll(STDERR_FILENO, "\r\x1b[K");
  statusShown_ = false;
}

// ---- Terminal -----------------------------------------------------------------------------

Terminal::Terminal(Console& console) : console_(console) {
  interactive_ = isatty(STDIN_FILENO) == 1;
  if (!interactive_) return;
  if (isatty(STDERR_FILENO) == 1) {
    promptFd_ = STDERR_FILENO;
  } else {
    promptFd_ = open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    // Only a descriptor opened here is closed by the destructor; standard error must stay open.
    ownsPromptFd_ = promptFd_ >= 0;
    // Without a place to show the question nobody can be asked.
    if (promptFd_ < 0) interactive_ = false;
  }
}

Terminal::~Terminal() {
  if (ownsPromptFd_) close(promptFd_);
}

void Terminal::WritePrompt(std::string_view text) {
  console_.ClearStatus();
  WriteAll(promptFd_, text);
}

std::optional<std::string> Terminal::ReadLine(std::string_view prompt, bool echo) {
  if (!interactive_ || Interrupted()) return std::nullopt;
  // Echo goes off before the prompt shows, so that nothing typed in answer to it is shown;
  // what was typed before the prompt appeared is discarded with the change.
  termios saved{};
  bool restore = false;
  if (!echo && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Still echoes the newline with ECHO off, so the cursor moves to the next row.
    quiet.c_lflag |= ECHONL;
    restore = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  WritePrompt(prompt);
  std::string line;
  // Up to 128 bytes fit without a reallocation, which would leave a copy of a secret where Wipe
  // cannot reach it.
  line.reserve(128);
  bool complete = false;
  for (;;) {
    char c = 0;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    // Other signals only resume the read; after an interrupt request the failed read ends the
    // loop.
    if (got < 0 && errno == EINTR && !Interrupted()) continue;
    if (got <= 0) break;
    if (c == '\n') {
      complete = true;
      break;
    }
    line.push_back(c);
  }
  if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!complete) {
    // End of input or Ctrl-C: no answer; leave the cursor on a fresh line.
    WritePrompt("\n");
    Wipe(line);
    return std::nullopt;
  }
  return line;
}

// Returns the index of the chosen entry, or -1 without an answer. Exact spelling is tried first,
// so 'a' and 'A' can be separate choices; after that case is ignored, provided one choice fits.
// With choices 'all' and 'ALL', 'All' fits both and the question is asked again.
int Terminal::Choose(std::string_view prompt,
                     const std::vector<std::vector<std::string>>& choices) {
  for (;;) {
    std::optional<std::string> line = ReadLine(prompt);
    if (!line) return -1;
    for (size_t i = 0; i < choices.size(); ++i) {
      for (const std::string& word : choices[i]) {
        if (*line == word) return static_cast<int>(i);
      }
    }
    int match = -1;
    int matches = 0;
    for (size_t i = 0; i < choices.size(); ++i) {
      for (const std::string& word : choices[i]) {
        if (Lower(*line) == Lower(word)) {
          // Counts choices, not words, so two words of one choice that differ only in case are not
          // ambiguous.
          if (match != static_cast<int>(i)) ++matches;
          match = static_cast<int>(i);
        }
      }
    }
    if (matches == 1) return match;
  }
}

}  // namespace tarnex::cli
