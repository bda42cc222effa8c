// Entry time: a local calendar time (year to millisecond) kept together with its automation
// date (days since 30 December 1899 as a double, the time of day as the fraction). Filters
// compare the calendar time field by field; hosts see the automation date. This file also
// holds the conversions between calendar times, 64-bit file times (100-nanosecond units
// since 1 January 1601), Unix seconds, DOS date and time words, and local and UTC time
// (through the C library's time zone). Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace tarnex {

struct CalendarTime {
  int year = 1900;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  friend bool operator==(const CalendarTime&, const CalendarTime&) = default;
  // Field by field: year, month, day, hour, minute, second, millisecond.
  friend auto operator<=>(const CalendarTime&, const CalendarTime&) = default;
};

// Automation dates of the first and last days that dates may take.
inline constexpr double kMinimumAutomationDate = 2.0;        // 1 January 1900
inline constexpr double kMaximumAutomationDate = 2958465.0;  // 31 December 9999
// The automation date used where a time cannot be converted.
inline constexpr double kFallbackAutomationDate = 2.0;

struct EntryTime {
  CalendarTime time;
  double automationDate = kFallbackAutomationDate;

  // A calendar time with its automation date (2.0 when it has none).
  static EntryTime FromCalendar(const CalendarTime& time);
  // An automation date with its calendar time; nullopt outside years 100 to 9999.
  static std::optional<EntryTime> FromAutomationDate(double date);
  // The current local time.
  static EntryTime Now();
  // The time that stands for "absent": 1 January 1900 00:00:00.000, automation date 2.0.
  static EntryTime Absent() { return EntryTime{}; }

  friend bool operator==(const EntryTime& a, const EntryTime& b) { return a.time == b.time; }
};

// Calendar time and automation date. Years 100 to 9999 only.
std::optional<double> CalendarToAutomationDate(const CalendarTime& time);
std::optional<CalendarTime> AutomationDateToCalendar(double date);
bool IsValidCalendarTime(const CalendarTime& time);

// File times and calendar times, without any zone shift. Years 1601 to 30827.
std::optional<uint64_t> CalendarToFileTime(const CalendarTime& time);
std::optional<CalendarTime> FileTimeToCalendar(uint64_t fileTime);

// Zone shifts of file times by the C library's current time zone rules.
uint64_t FileTimeToLocalFileTime(uint64_t utc);
uint64_t LocalFileTimeToFileTime(uint64_t local);

// Unix seconds and file times (both UTC).
uint64_t UnixTimeToFileTime(int64_t seconds);
int64_t FileTimeToUnixTime(uint64_t fileTime);

// DOS date and time words as stored in zip headers (local time, two-second steps, years
// 1980 to 2107). The conversions do not shift zones.
struct DosDateTime {
  uint16_t date = 0;
  uint16_t time = 0;
  // Date in the high 16 bits, time in the low 16 bits (the password check value source).
  uint32_t Combined() const { return (uint32_t{date} << 16) | time; }
};
std::optional<DosDateTime> CalendarToDos(const CalendarTime& time);
std::optional<CalendarTime> DosToCalendar(DosDateTime dos);

// An entry time from DOS words (automation date 2.0 when that fails) and back.
EntryTime EntryTimeFromDos(DosDateTime dos);
std::optional<DosDateTime> EntryTimeToDos(const EntryTime& time);

// A UTC file time as an entry time in local time. A file time with a zero 32-bit half counts
// as absent and gives EntryTime::Absent().
EntryTime FileTimeToEntryTime(uint64_t utcFileTime);
// An entry time (local) as a UTC file time, or nullopt when it cannot be converted.
std::optional<uint64_t> EntryTimeToFileTime(const EntryTime& time);

}  // namespace tarnex
