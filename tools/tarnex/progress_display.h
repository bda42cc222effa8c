// ProgressDisplay: the progress line on standard error while an operation runs: a bar, the
// percentage of bytes done, files done of files found, bytes done of the total, the
// throughput and the time left, and the file being worked on. It is redrawn at most five
// times a second and only when the console may show a status line (a terminal, not -q).
// Used by the operation's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal.h"

namespace tarnex::cli {

struct ProgressSnapshot {
  uint64_t filesTotal = 0;
  uint64_t filesDone = 0;  // processed and skipped
  uint64_t bytesTotal = 0;
  uint64_t bytesDone = 0;  // processed and skipped, the current file's share included
  std::string_view currentName;
};

// part of whole in whole percent, rounded to nearest; 100 once part reaches whole, 0 for an
// empty whole.
uint32_t Percentage(uint64_t part, uint64_t whole);

class ProgressDisplay {
 public:
  ProgressDisplay(Console& console, std::string_view verb);

  // Draws when the last drawing is old enough (or `force`).
  void Update(const ProgressSnapshot& snapshot, bool force = false);
  // Removes the line.
  void Finish();

  // The line for `snapshot` after `elapsedSeconds`, cut to `width` columns.
  static std::string Render(std::string_view verb, const ProgressSnapshot& snapshot,
                            double elapsedSeconds, size_t width);

 private:
  using Clock = std::chrono::steady_clock;

  Console& console_;
  std::string verb_;
  Clock::time_point start_;
  Clock::time_point lastDrawn_;
  bool drawn_ = false;
};

}  // namespace tarnex::cli
