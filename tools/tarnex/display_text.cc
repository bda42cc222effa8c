/*
 * Converts the library's 16-bit names, times, sizes and result codes into the UTF-8 text that the
 * host prints. The functions keep no state; those for codes build on each other, from the bare
 * description through the code with its text to the complete result line.
 */
#include "display_text.h"

#include <cstdio>

#include "storage/code_page.h"

namespace tarnex::cli {

std::u16string FromArgument(std::string_view utf8) {
  return Utf8ToWide(utf8);
}

std::string DisplayName(std::u16string_view name) {
  std::string text = WideToUtf8(name);
  for (char& c : text) {
    // Replacing single bytes is correct in UTF-8, because the bytes of a multi-byte character all
    // have the high bit set and cannot equal a backslash.
    if (c == '\\') c = '/';
  }
  return text;
}

std::string DisplayText(std::u16string_view text) {
  return WideToUtf8(text);
}

std::string FormatTime(const EntryTime& time, char separator) {
  const CalendarTime& t = time.time;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", t.year, t.month, t.day,
                separator, t.hour, t.minute, t.second);
  return text;
}

std::string FormatShortTime(const EntryTime& time) {
  const CalendarTime& t = time.time;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute);
  return text;
}

std::string FormatBytes(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Stops at the last unit, so larger values simply grow in TiB. 5242880 bytes start as 5120.0 KiB
  // and become 5.0 MiB after one more division.
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  // One decimal below 10 and none from there on: 1536 gives "1.5 KiB" and 10240 gives "10 KiB".
  std::snprintf(text, sizeof text, value < 10.0 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

std::string_view CodeDescription(CodeTable table, int32_t code) {
  const CodeInfo* info = FindCode(table, code);
  // An unknown code and a code without text look the same to the caller: both give an empty view.
  return info == nullptr ? std::string_view() : info->description;
}

std::string CodeWithText(CodeTable table, int32_t code) {
  std::string line = std::to_string(code);
  std::string_view text = CodeDescription(table, code);
  // Two recorded warnings have no text of their own; people still need a clue.
  if (text.empty() && table == CodeTable::Warning) {
    if (code == kWarningNothingAdded) text = "(no file matches this mask)";
    if (code == kWarningHeaderMismatch) text = "(the local header differs from the central one)";
  }
  // Without a text the line is the bare number, with no trailing space.
  if (!text.empty()) {
    line += ' ';
    line += text;
  }
  return line;
}

std::string ResultLine(int32_t result) {
  return "tarnex: " + CodeWithText(CodeTable::Error, result);
}

}  // namespace tarnex::cli
