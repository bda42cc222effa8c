// The host's two faces towards the person at the keyboard.
//
// Console: every line the host prints goes through it, so that the progress line drawn on
// standard error (only when that is a terminal) is wiped before a message and redrawn by the
// next progress update. Messages go to standard error; verbose per-file lines go to standard
// output, or to standard error while standard output carries file data.
//
// Terminal: prompts, shown only when standard input is a terminal and answered from it.
// Prompts are written to standard error when that is a terminal, else to /dev/tty. Passwords
// are read with echo switched off and never written anywhere. A read interrupted by Ctrl-C
// gives no answer.
//
// Both belong to the one thread that runs the operation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnex::cli {

class Console {
 public:
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool StatusAllowed() const { return statusAllowed_; }
  // No progress line even on a terminal (-q, or output meant for scripts).
  void DisableStatus() { statusAllowed_ = false; }
  // Verbose lines go to standard error (standard output carries data).
  void InfoToStderr() { infoToStderr_ = true; }

  // A message line on standard error.
  void Message(std::string_view line);
  // A verbose line.
  void Info(std::string_view line);
  // Text for standard output, exactly as given (listings, JSON).
  void Output(std::string_view text);
  // Raw data for standard output (unzip --to-stdout); false when it cannot be written.
  bool Data(const void* data, size_t length);

  // Replaces the progress line (no newline).
  void ShowStatus(std::string_view text);
  void ClearStatus();

 private:
  bool statusAllowed_ = false;
  bool statusShown_ = false;
  bool infoToStderr_ = false;
};

class Terminal {
 public:
  explicit Terminal(Console& console);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Standard input is a terminal: prompts may be asked.
  bool Interactive() const { return interactive_; }
  // Shows `prompt` and reads one line (without its newline). nullopt at the end of input,
  // after Ctrl-C, or when not interactive. With `echo` false the typed text is not shown.
  std::optional<std::string> ReadLine(std::string_view prompt, bool echo = true);
  // Shows `prompt` until the answer is one of the words of a choice (compared exactly, then
  // without regard to case when that names one choice only); the index of the choice, or -1
  // without an answer.
  int Choose(std::string_view prompt, const std::vector<std::vector<std::string>>& choices);

 private:
  void WritePrompt(std::string_view text);

  Console& console_;
  bool interactive_ = false;
  int promptFd_ = -1;
  bool ownsPromptFd_ = false;
};

// Overwrites a string's characters before it is released (passwords).
void Wipe(std::string& secret);

}  // namespace tarnex::cli
