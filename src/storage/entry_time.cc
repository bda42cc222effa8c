/*
 * Converts entry times between calendar fields, automation dates, 64-bit file times, Unix seconds
 * and DOS words. Date work runs through a count of days since 1970-01-01, which one pair of
 * helpers produces and reads back; each format then adds its own epoch offset and time of day.
 * Conversions that can fail return nullopt, and the functions building an EntryTime turn that into
 * a fallback value or pass it on. Zone shifts take their offset from the C library, so their
 * results depend on the process's current time zone.
 */
#include "storage/entry_time.h"

#include <cmath>
#include <ctime>

namespace tarnex {
namespace {

constexpr int64_t kTicksPerMillisecond = 10000;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDaysFrom1601To1970 = 134774;
constexpr int64_t kMillisecondsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years start in March here, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so a negative year is moved down by 399 first: -1 gives era -1
  // and keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // With March as month 0, the formula yields the days before each month: 0 for March, 31 for
  // April, 61 for May, 306 for January.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

// Inverse of DaysFromCivil, using the same March-based years and 400-year eras of 146097 days.
constexpr Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: for doe 146096 the sum is 145999, giving year 399, where 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Works out to -25569, the distance from the Unix epoch back to the automation epoch.
constexpr int64_t kDaysTo1899_12_30 = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

int64_t MillisecondsOfDay(const CalendarTime& t) {
  return ((int64_t{t.hour} * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

}  // namespace

bool IsValidCalendarTime(const CalendarTime& t) {
  // Must come before the day check, because DaysInMonth indexes its table with month - 1.
  if (t.month < 1 || t.month > 12) return false;
  if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return false;
  return t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 &&
         t.second < 60 && t.millisecond >= 0 && t.millisecond < 1000;
}

std::optional<double> CalendarToAutomationDate(const CalendarTime& t) {
  if (t.year < 100 || t.year > 9999 || !IsValidCalendarTime(t)) return std::nullopt;
  const double days =
      static_cast<double>(DaysFromCivil(t.year, t.month, t.day) - kDaysTo1899_12_30);
  const double fraction =
      static_cast<double>(MillisecondsOfDay(t)) / static_cast<double>(kMillisecondsPerDay);
  // Before 30 December 1899 the whole part counts down while the fraction still counts the
  // time of day forward, so the fraction is subtracted there.
  return days >= 0 ? days + fraction : days - fraction;
}

std::optional<CalendarTime> AutomationDateToCalendar(double date) {
  if (!std::isfinite(date) || date < -657434.0 || date >= 2958466.0) return std::nullopt;
  // Truncation matches the split sign rule: -1.25 becomes day -1 and fraction 0.25, which is 29
  // December 1899 at 06:00.
  const double whole = std::trunc(date);
  const double fraction = std::fabs(date - whole);
  int64_t days = static_cast<int64_t>(whole);
  int64_t ms = std::llround(fraction * static_cast<double>(kMillisecondsPerDay));
  // Rounding to milliseconds can reach a full 86400000, which would otherwise come out as hour 24.
  if (ms >= kMillisecondsPerDay) {
    ms -= kMillisecondsPerDay;
    days += date >= 0 ? 1 : -1;
  }
  const Civil c = CivilFromDays(days + kDaysTo1899_12_30);
  // Repeats the range check because a date just below 2958466 can round up into year 10000.
  if (c.year < 100 || c.year > 9999) return std::nullopt;
  CalendarTime t;
  t.year = static_cast<int>(c.year);
  t.month = c.month;
  t.day = c.day;
  t.hour = static_cast<int>(ms / 3600000);
  t.minute = static_cast<int>(ms / 60000 % 60);
  t.second = static_cast<int>(ms / 1000 % 60);
  t.millisecond = static_cast<int>(ms % 1000);
  return t;
}

// The calendar time is kept even if it has no automation date; only the double falls back to 2.0.
EntryTime EntryTime::FromCalendar(const CalendarTime& time) {
  return EntryTime{time, CalendarToAutomationDate(time).value_or(kFallbackAutomationDate)};
}

std::optional<EntryTime> EntryTime::FromAutomationDate(double date) {
  std::optional<CalendarTime> time = AutomationDateToCalendar(date);
  if (!time) return std::nullopt;
  // Stores the caller's double unrounded, so it may be finer than the millisecond calendar time
  // beside it.
  return EntryTime{*time, date};
}

EntryTime EntryTime::Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t utc = UnixTimeToFileTime(now.tv_sec) +
                       static_cast<uint64_t>(now.tv_nsec / 1000000) * kTicksPerMillisecond;
  return FromCalendar(FileTimeToCalendar(FileTimeToLocalFileTime(utc)).value_or(CalendarTime{}));
}

std::optional<uint64_t> CalendarToFileTime(const CalendarTime& t) {
  // The lower year limit keeps the day count from going negative before the cast to unsigned.
  if (t.year < 1601 || t.year > 30827 || !IsValidCalendarTime(t)) return std::nullopt;
  const int64_t days = DaysFromCivil(t.year, t.month, t.day) + kDaysFrom1601To1970;
  return static_cast<uint64_t>(days * kTicksPerDay + MillisecondsOfDay(t) * kTicksPerMillisecond);
}

std::optional<CalendarTime> FileTimeToCalendar(uint64_t fileTime) {
  // Refusing the top bit keeps ticks non-negative, so the division and remainder below split day
  // and time correctly. Ticks under a millisecond are dropped.
  if (fileTime >= 0x8000000000000000ULL) return std::nullopt;
  const int64_t ticks = static_cast<int64_t>(fileTime);
  const Civil c = CivilFromDays(ticks / kTicksPerDay - kDaysFrom1601To1970);
  const int64_t ms = ticks % kTicksPerDay / kTicksPerMillisecond;
  CalendarTime t;
  t.year = static_cast<int>(c.year);
  t.month = c.month;
  t.day = c.day;
  t.hour = static_cast<int>(ms / 3600000);
  t.minute = static_cast<int>(ms / 60000 % 60);
  t.second = static_cast<int>(ms / 1000 % 60);
  t.millisecond = static_cast<int>(ms % 1000);
  return t;
}

uint64_t UnixTimeToFileTime(int64_t seconds) {
  return static_cast<uint64_t>((seconds + kDaysFrom1601To1970 * 86400) * kTicksPerSecond);
}

int64_t FileTimeToUnixTime(uint64_t fileTime) {
  // Dividing before the epoch is subtracted rounds down for times before 1970 too: half a second
  // before it gives -1, not 0.
  return static_cast<int64_t>(fileTime / kTicksPerSecond) - kDaysFrom1601To1970 * 86400;
}

uint64_t FileTimeToLocalFileTime(uint64_t utc) {
  const time_t seconds = static_cast<time_t>(FileTimeToUnixTime(utc));
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return utc;
  // Only the offset comes from whole seconds; adding it to the full value preserves the fraction
  // of a second. Results before 1601 are clamped to 0.
  const int64_t shifted = static_cast<int64_t>(utc) + int64_t{local.tm_gmtoff} * kTicksPerSecond;
  return shifted < 0 ? 0 : static_cast<uint64_t>(shifted);
}

uint64_t LocalFileTimeToFileTime(uint64_t local) {
  // The offset that applies is the one of the UTC instant we are looking for; take the
  // offset at the naive instant, then correct once with the offset found there.
  const int64_t naive = FileTimeToUnixTime(local);
  auto offsetAt = [](int64_t unixSeconds) -> int64_t {
    const time_t s = static_cast<time_t>(unixSeconds);
    tm t{};
    return localtime_r(&s, &t) == nullptr ? 0 : int64_t{t.tm_gmtoff};
  };
  // Example: a zone goes from +1 to +2 hours at 01:00 UTC. For local 01:30 the first lookup, at
  // 01:30 UTC, finds +2; the second, at 23:30 UTC the day before, finds +1, giving the correct
  // 00:30 UTC.
  int64_t offset = offsetAt(naive);
  offset = offsetAt(naive - offset);
  const int64_t shifted = static_cast<int64_t>(local) - offset * kTicksPerSecond;
  return shifted < 0 ? 0 : static_cast<uint64_t>(shifted);
}

std::optional<DosDateTime> CalendarToDos(const CalendarTime& t) {
  if (t.year < 1980 || t.year > 2107 || !IsValidCalendarTime(t)) return std::nullopt;
  DosDateTime dos;
  // Seven bits of year, four of month and five of day: 15 March 2024 packs to 0x586F. At 13:45:59
  // the time word is 0x6DBD, which reads back as 13:45:58 because seconds are halved.
  dos.date = static_cast<uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
  dos.time = static_cast<uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
  return dos;
}

std::optional<CalendarTime> DosToCalendar(DosDateTime dos) {
  CalendarTime t;
  t.year = 1980 + (dos.date >> 9);
  t.month = (dos.date >> 5) & 0x0F;
  t.day = dos.date & 0x1F;
  t.hour = dos.time >> 11;
  t.minute = (dos.time >> 5) & 0x3F;
  t.second = (dos.time & 0x1F) * 2;
  t.millisecond = 0;
  // The bit fields can hold impossible values such as month 0, hour 31 or second 62; a zero date
  // word fails here.
  if (!IsValidCalendarTime(t)) return std::nullopt;
  return t;
}

EntryTime EntryTimeFromDos(DosDateTime dos) {
  std::optional<CalendarTime> t = DosToCalendar(dos);
  if (!t) return EntryTime::Absent();
  return EntryTime::FromCalendar(*t);
}

std::optional<DosDateTime> EntryTimeToDos(const EntryTime& time) {
  return CalendarToDos(time.time);
}

EntryTime FileTimeToEntryTime(uint64_t utcFileTime) {
  // Through a calendar time and back, so the time is cut to milliseconds.
  std::optional<CalendarTime> cut = FileTimeToCalendar(utcFileTime);
  if (!cut) return EntryTime::Absent();
  // A time in year 30828 passes the first conversion but not this one; the 0 then makes it absent
  // through the next test.
  const uint64_t fileTime = CalendarToFileTime(*cut).value_or(0);
  if ((fileTime >> 32) == 0 || (fileTime & 0xFFFFFFFFu) == 0) return EntryTime::Absent();
  std::optional<CalendarTime> local = FileTimeToCalendar(FileTimeToLocalFileTime(fileTime));
  if (!local) return EntryTime::Absent();
  return EntryTime::FromCalendar(*local);
}

// Uses only the calendar fields. An absent time counts as an ordinary 1 January 1900 here and
// yields a file time, whereas EntryTimeToDos refuses it as earlier than 1980.
std::optional<uint64_t> EntryTimeToFileTime(const EntryTime& time) {
  std::optional<uint64_t> local = CalendarToFileTime(time.time);
  if (!local) return std::nullopt;
  return LocalFileTimeToFileTime(*local);
}

}  // namespace tarnex
