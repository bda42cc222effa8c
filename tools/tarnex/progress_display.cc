/*
 * Draws a throttled status line on standard error for a running operation. Update decides whether
 * a drawing is due, measures the time since construction and passes it with the terminal width to
 * Render, which composes the text without touching the console. Because rate and time left are
 * based on the construction time, a display should be created when its operation starts and serve
 * that one only.
 */
#include "progress_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "display_text.h"

namespace tarnex::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr size_t kBarWidth = 20;

size_t TerminalWidth() {
  winsize size{};
  // Asked at each drawing, so a resized window is followed; 80 columns are assumed when the query
  // fails or reports zero.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string FormatDuration(double seconds) {
  // Rounded to the nearest second before splitting, so 59.6 gives 1:00 and not 0:60; 3725 gives
  // 1:02:05.
  const auto total = static_cast<uint64_t>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(total / 3600),
                  static_cast<unsigned long long>(total / 60 % 60),
                  static_cast<unsigned long long>(total % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(total / 60),
                  static_cast<unsigned long long>(total % 60));
  }
  return text;
}

// Cuts UTF-8 text to at most `columns` characters (one column per code point is close
// enough for a status line).
std::string CutToColumns(const std::string& text, size_t columns) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only bytes that start a character are counted, and the cut falls just before the first one
    // too many, so no UTF-8 sequence is split.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == columns) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

}  // namespace

uint32_t Percentage(uint64_t part, uint64_t whole) {
  if (whole == 0) return 0;
  if (part >= whole) return 100;
  // Scaled down, the products stay far from overflow for any file size.
  while (whole > (uint64_t{1} << 40)) {
    part >>= 1;
    whole >>= 1;
  }
  // Computes half percents, then rounds: 2 of 3 gives 400 / 3 = 133, plus 1, halved to 67. 999 of
  // 1000 already gives 100.
  return static_cast<uint32_t>(((part * 200) / whole + 1) >> 1);
}

ProgressDisplay::ProgressDisplay(Console& console, std::string_view verb)
    : console_(console), verb_(verb), start_(Clock::now()) {}

std::string ProgressDisplay::Render(std::string_view verb, const ProgressSnapshot& snapshot,
                                    double elapsedSeconds, size_t width) {
  // Without any bytes to count, as with only empty files, the share of files drives the bar.
  const uint32_t percent = snapshot.bytesTotal > 0
                               ? Percentage(snapshot.bytesDone, snapshot.bytesTotal)
                               : Percentage(snapshot.filesDone, snapshot.filesTotal);
  std::string bar(kBarWidth, '-');
  // Rounds down, one mark per full 5 percent: 99 percent fills 19 of 20.
  const size_t filled = kBarWidth * percent / 100;
  for (size_t i = 0; i < filled; ++i) bar[i] = '#';

  char head[64];
  std::snprintf(head, sizeof head, "%3u%%", percent);
  std::string line(verb);
  line += " [" + bar + "] " + head;
  line += "  " + std::to_string(snapshot.filesDone) + "/" + std::to_string(snapshot.filesTotal) +
          " files";
  line += "  " + FormatBytes(snapshot.bytesDone) + " of " + FormatBytes(snapshot.bytesTotal);
  // Throughput and the estimate mean something only after a moment.
  if (elapsedSeconds >= 0.5 && snapshot.bytesDone > 0) {
    const double rate = static_cast<double>(snapshot.bytesDone) / elapsedSeconds;
    line += "  " + FormatBytes(static_cast<uint64_t>(rate)) + "/s";
    // Also keeps the unsigned subtraction from wrapping when more bytes are done than expected.
    // With 100 of 400 bytes done after 10 seconds, the rate is 10 and 30 seconds are left.
    if (snapshot.bytesTotal > snapshot.bytesDone) {
      const double left = static_cast<double>(snapshot.bytesTotal - snapshot.bytesDone) / rate;
      line += "  " + FormatDuration(left) + " left";
    }
  }
  // The name comes last, so it is the first part lost when the line is cut to the width.
  if (!snapshot.currentName.empty()) {
    line += "  ";
    line += snapshot.currentName;
  }
  // One column stays free, so the cursor never wraps to the next line.
  return CutToColumns(line, width > 1 ? width - 1 : width);
}

void ProgressDisplay::Update(const ProgressSnapshot& snapshot, bool force) {
  // Tested before `force`, which skips the waiting times but cannot draw where no status line may
  // be shown.
  if (!console_.StatusAllowed()) return;
  const Clock::time_point now = Clock::now();
  if (drawn_ && !force && now - lastDrawn_ < kRedrawInterval) return;
  // The first drawing waits a little, so quick operations show no flicker.
  if (!drawn_ && !force && now - start_ < kRedrawInterval) return;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  console_.ShowStatus(Render(verb_, snapshot, elapsed, TerminalWidth()));
  lastDrawn_ = now;
  drawn_ = true;
}

void ProgressDisplay::Finish() {
  console_.ClearStatus();
  // A later Update is then timed against start_ again, so it may draw at once if the operation is
  // older than the interval.
  drawn_ = false;
}

}  // namespace tarnex::cli
