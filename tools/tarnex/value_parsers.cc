/*
 * Turns option text into numbers, flag bits and times, taking the whole text or nothing: a
 * leftover character, an empty field or a value out of range gives nullopt, not a partial result.
 * Fixed words are compared through SameWord, dates are cut at fixed positions by Digits, and the
 * other numbers, except single-digit levels, go through std::from_chars. ParseSplitSize tries the
 * name table before it falls back to ParseByteCount. Nothing is kept between calls.
 */
#include "value_parsers.h"

#include <cctype>
#include <charconv>
#include <string>

#include "format/extra_field.h"
#include "storage/disk_spanning.h"

namespace tarnex::cli {
namespace {

// The casts to unsigned char matter, since std::tolower is undefined for negative char values,
// which bytes above 127 can be.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Exactly `digits` decimal digits at `text[at]`.
std::optional<int> Digits(std::string_view text, size_t at, size_t digits) {
  // This bounds check also covers the callers: a field that was read proves that the text reaches
  // at least to its end.
  if (at + digits > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

// The header declares the same length, so a new row means changing both. A length larger than the
// rows given would add rows with empty names, and an empty split size would then match one and
// yield 0.
const DiskSizeName kDiskSizeNames[12] = {
    {"floppy-1.44", "tcsFloppy3p5HD", 1457664},  {"floppy-720k", "tcsFloppy3p5DD", 730112},
    {"floppy-2.88", "tcsFloppy3p5XD", 3019898},  {"floppy-1.2", "tcsFloppy5p25HD", 1310720},
    {"floppy-640k", "tcsFloppy5p25DD", 655360},  {"iomega-zip", "tcsIomegaZip", 100431872},
    {"jazz-1g", "tcsIomegaJazz1G", 1121976320},  {"jazz-2g", "tcsIomegaJazz2G", 2099249152},
    {"ezflyer", "tcsSyquestEzFlyer", 241172480}, {"syjet", "tcsSyquestSyjet", 1610612736},
    {"sparq", "tcsSyquestSparQ", 1073741824},    {"cd-r", "tcsCDR", 681574400},
};

std::optional<uint32_t> ParseByteCount(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t multiplier = 1;
  switch (text.back()) {
    case 'k':
    case 'K':
      multiplier = uint64_t{1} << 10;
      break;
    case 'm':
    case 'M':
      multiplier = uint64_t{1} << 20;
      break;
    case 'g':
    case 'G':
      multiplier = uint64_t{1} << 30;
      break;
    default:
      break;
  }
  if (multiplier != 1) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects signs, spaces and fractions: "1.5m" stops at the point, short of the end.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Dividing the limit avoids overflow in the product. For g the quotient is 3, so "3g" passes and
  // "4g" is refused.
  if (value > UINT32_MAX / multiplier) return std::nullopt;
  return static_cast<uint32_t>(value * multiplier);
}

std::optional<uint32_t> ParseSplitSize(std::string_view text) {
  for (const DiskSizeName& size : kDiskSizeNames) {
    if (SameWord(text, size.name) || SameWord(text, size.enumerator)) return size.bytes;
  }
  return ParseByteCount(text);
}

std::optional<EntryTime> ParseDate(std::string_view text) {
  CalendarTime time;
  const auto year = Digits(text, 0, 4);
  const auto month = Digits(text, 5, 2);
  const auto day = Digits(text, 8, 2);
  // The three fields are tested first because a day that was read means at least 10 characters,
  // which makes indexes 4 and 7 valid.
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  time.year = *year;
  time.month = *month;
  time.day = *day;
  if (text.size() > 10) {
    if (text[10] != 'T' && text[10] != ' ') return std::nullopt;
    const auto hour = Digits(text, 11, 2);
    const auto minute = Digits(text, 14, 2);
    if (!hour || !minute || text.size() < 16 || text[13] != ':') return std::nullopt;
    time.hour = *hour;
    time.minute = *minute;
    if (text.size() > 16) {
      const auto second = Digits(text, 17, 2);
      // The exact length of 19 refuses anything after the seconds, such as a zone suffix.
      if (!second || text[16] != ':' || text.size() != 19) return std::nullopt;
      time.second = *second;
    }
  }
  // Digits checks only the form, so a month of 13 gets this far.
  if (!IsValidCalendarTime(time)) return std::nullopt;
  return EntryTime::FromCalendar(time);
}

std::optional<int32_t> ParseLevel(std::string_view text) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') return std::nullopt;
  return text[0] - '0';
}

std::optional<int32_t> ParseExtraHeaders(std::string_view text) {
  int32_t bits = 0;
  bool none = false;
  size_t start = 0;
  // With <= an empty last word is still examined, so "" and "ut," are refused. After the last word
  // start is size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    if (SameWord(word, "ut")) {
      bits |= tehExtTimeStamp;
    } else if (SameWord(word, "ntfs")) {
      bits |= tehFileTimes;
    } else if (SameWord(word, "sd")) {
      bits |= tehSecurityDescriptor;
    } else if (SameWord(word, "unicode")) {
      bits |= tehUnicode;
    } else if (SameWord(word, "none")) {
      none = true;
    } else {
      return std::nullopt;
    }
    start = end + 1;
  }
  // "none" with anything else is a contradiction, not a choice.
  if (none && bits != 0) return std::nullopt;
  // A lone "none" gives 0, which is a valid answer and distinct from nullopt.
  return bits;
}

std::optional<int32_t> ParseSpan(std::string_view text) {
  if (SameWord(text, "never")) return tdsNever;
  if (SameWord(text, "always")) return tdsAlways;
  if (SameWord(text, "removable")) return tdsRemovableDrivesOnly;
  return std::nullopt;
}

std::optional<int32_t> ParseInteger(std::string_view text) {
  int32_t value = 0;
  // std::from_chars accepts a minus sign but no plus.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace tarnex::cli
