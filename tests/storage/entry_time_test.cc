#include "storage/entry_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/time_zone.h"

namespace tarnex {
namespace {

TEST(EntryTime, AutomationDatesOfKnownDays) {
  struct Case {
    CalendarTime time;
    double date;
  };
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},       {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {{9999, 12, 31, 0, 0, 0, 0}, 2958465.0}, {{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},
  };
  for (const Case& c : cases) {
    std::optional<double> date = CalendarToAutomationDate(c.time);
    ASSERT_TRUE(date.has_value());
    EXPECT_DOUBLE_EQ(*date, c.date);
    std::optional<CalendarTime> back = AutomationDateToCalendar(c.date);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.time);
  }
  EXPECT_FALSE(CalendarToAutomationDate({2001, 2, 29, 0, 0, 0, 0}).has_value());
  EXPECT_FALSE(AutomationDateToCalendar(3e6).has_value());
}

TEST(EntryTime, DosWordsRoundTripInTwoSecondSteps) {
  const CalendarTime t{2024, 2, 29, 23, 59, 59, 500};
  std::optional<DosDateTime> dos = CalendarToDos(t);
  ASSERT_TRUE(dos.has_value());
  EXPECT_EQ(dos->date, ((2024 - 1980) << 9) | (2 << 5) | 29);
  EXPECT_EQ(dos->time, (23 << 11) | (59 << 5) | 29);
  EXPECT_EQ(dos->Combined(), (uint32_t{dos->date} << 16) | dos->time);
  EXPECT_EQ(DosToCalendar(*dos), (CalendarTime{2024, 2, 29, 23, 59, 58, 0}));
  EXPECT_FALSE(CalendarToDos({1979, 12, 31, 0, 0, 0, 0}).has_value());
  EXPECT_FALSE(DosToCalendar({0, 0}).has_value());  // month 0 and day 0
  EXPECT_EQ(EntryTimeFromDos({0, 0}).automationDate, 2.0);
}

TEST(EntryTime, FileTimesConvertThroughTheTimeZone) {
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 2021-07-01 10:00:00 UTC is 12:00 summer time in Central Europe.
  const uint64_t utc = UnixTimeToFileTime(1625133600);
  EntryTime local = FileTimeToEntryTime(utc);
  EXPECT_EQ(local.time, (CalendarTime{2021, 7, 1, 12, 0, 0, 0}));
  EXPECT_EQ(EntryTimeToFileTime(local), utc);
  // Winter: one hour.
  const uint64_t january = UnixTimeToFileTime(1609495200);  // 2021-01-01 10:00 UTC
  EXPECT_EQ(FileTimeToEntryTime(january).time, (CalendarTime{2021, 1, 1, 11, 0, 0, 0}));
}

TEST(EntryTime, ZeroFileTimeIsAbsent) {
  EntryTime absent = FileTimeToEntryTime(0);
  EXPECT_EQ(absent.time, (CalendarTime{1900, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(absent.automationDate, 2.0);
  // A file time whose low half is zero counts as absent too.
  EXPECT_EQ(FileTimeToEntryTime(0x0753000000000000ULL).automationDate, 2.0);
}

}  // namespace
}  // namespace tarnex
