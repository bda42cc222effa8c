// The extra-field framework and the two time-stamp fields: the parse of central and local
// areas with every warning, the write of the areas, pass-through of unknown fields, and the
// time conversions of 0x5455 and 0x000A under a zone that is not UTC.
#include <gtest/gtest.h>

#include <functional>

#include "engine/result_codes.h"
#include "format/extra_field_ext_time.h"
#include "format/extra_field_file_times.h"
#include "format/extra_field_list.h"
#include "format/extra_field_unicode.h"
#include "format/header_central.h"
#include "format/header_local.h"
#include "format/zip_entry.h"
#include "format_test_support.h"
#include "support/time_zone.h"

namespace tarnex {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::ExtTime;
using testing::Field;
using testing::Put16;
using testing::Put32;
using testing::Put64;
using testing::Recorder;

// A zone three hours east of UTC, without daylight saving.
constexpr const char* kZone = "XST-3";
// The three times differ in year, day and hour, so a value that ends up in the wrong field of an
// entry is seen at once.
constexpr uint32_t kT1 = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr uint32_t kT2 = 1600000000;  // 2020-09-13 12:26:40 UTC
constexpr uint32_t kT3 = 1500000000;  // 2017-07-14 02:40:00 UTC
// Each local time is the UTC time above plus three hours: 22:13:20 on the 14th becomes 01:13:20 on
// the 15th. A conversion that leaves out the zone would get even the date wrong.
const CalendarTime kLocal1{2023, 11, 15, 1, 13, 20, 0};
const CalendarTime kLocal2{2020, 9, 13, 15, 26, 40, 0};
const CalendarTime kLocal3{2017, 7, 14, 5, 40, 0, 0};

// 2023-09-01 12:00:00 UTC as a file time.
constexpr uint64_t kNoonUtc = 133380432000000000ULL;
// 12:00 UTC plus three hours. File times count units of 100 nanoseconds, so the 10000000 added in
// the tests below is one second.
const CalendarTime kNoonLocal{2023, 9, 1, 15, 0, 0, 0};

// Builds the data of a 0x000A field: four reserved bytes, then for each tag its 16-bit number, its
// 16-bit length and its bytes. The length is taken from the data, so cases with a wrong length put
// their bytes together by hand.
Bytes FileTimes(std::initializer_list<std::pair<uint16_t, Bytes>> tags) {
  Bytes b;
  Put32(b, 0);
  for (const auto& [tag, data] : tags) {
    Put16(b, tag);
    Put16(b, static_cast<uint16_t>(data.size()));
    testing::PutBytes(b, data);
  }
  return b;
}
// The 24 bytes of tag 1 in their fixed order: modified, accessed, created. Swapping two of them
// would still parse, which is why some cases use times a second apart.
Bytes ThreeTimes(uint64_t m, uint64_t a, uint64_t c) {
  Bytes b;
  Put64(b, m);
  Put64(b, a);
  Put64(b, c);
  return b;
}

// One parse of a central and/or a local area into a fresh entry.
struct AreaCase {
  // Becomes part of the test's name, so it must be unique and may hold just letters, digits and
  // underscores.
  const char* label;
  // An empty area means that this side is not parsed at all, which differs from a field without
  // data.
  Bytes central;
  Bytes local;
  // Chooses which area is parsed first. This matters where both hold a time stamp, because the
  // first one read sets the flags that the second is measured against.
  bool localFirst;
  // The codes in the order they are recorded; an empty list demands that nothing at all is
  // reported.
  std::vector<int32_t> codes;
  // A warning leaves this true, since parsing goes on after it. False is expected just for the
  // internal error.
  bool result;
  // May be null where the codes alone matter.
  std::function<void(const ZipEntry&)> check;
};

class ExtraAreaTest : public ::testing::TestWithParam<AreaCase> {};

TEST_P(ExtraAreaTest, ParsesWithItsWarnings) {
  const AreaCase& c = GetParam();
  // Has to stay in force for the whole test, because the parse turns UTC into local time and the
  // checks compare with local constants.
  ScopedTimeZone zone(kZone);
  Recorder rec;
  ZipEntry e;
  // A date that occurs in none of the fields. A check for the year 1999 therefore means that the
  // field under test did not change the entry.
  e.SetLastModified(EntryTime::FromCalendar({1999, 1, 1, 0, 0, 0, 0}));
  auto parse = [&](const Bytes& area, bool local) {
    // Counts as success so that cases with one area pass through the same expression as those with
    // two.
    if (area.empty()) return true;
    const auto length = static_cast<uint16_t>(area.size());
    return local ? e.extraFields.ParseLocalArea(rec.status, area.data(), length, e)
                 : e.extraFields.ParseCentralArea(rec.status, area.data(), length, e);
  };
  // The && keeps the second area from being parsed after the first has failed, just as a caller
  // would stop there.
  bool ok = c.localFirst ? parse(c.local, true) && parse(c.central, false)
                         : parse(c.central, false) && parse(c.local, true);
  EXPECT_EQ(ok, c.result);
  EXPECT_EQ(rec.Codes(), c.codes);
  for (const auto& [code, severity] : rec.listener.records) {
    // The internal error is the one code here with the severity of an error; a damaged field in an
    // archive is a mere warning.
    EXPECT_EQ(severity, code == terInternalError ? kSeverityError : kSeverityWarning) << code;
  }
  if (c.check) c.check(e);
}

// Checks the number of fields and returns one of them. It uses EXPECT because the fatal ASSERT
// macros can only stand in functions that return void.
const ExtraField& Only(const ZipEntry& e, size_t count, size_t index) {
  EXPECT_EQ(e.extraFields.size(), count);
  return *e.extraFields.at(index);
}

// Lengths decide most cases. A 0x5455 field takes one byte of flags and four per time, so flags 3
// need 9 bytes locally. The central form may have 5 bytes or repeat the full local form; 9 bytes
// with flags 1 are neither, and the time is not applied. In 0x000A, tag 1 with 16 bytes is too
// small for its 24, and two spare bytes at the end bring a warning, while an unknown tag claiming
// 100 bytes with 28 left ends the parse without one.
INSTANTIATE_TEST_SUITE_P(
    Warnings, ExtraAreaTest,
    ::testing::Values(
        AreaCase{"CentralTimeStampFollowedByLocal",
                 Field(0x5455, ExtTime(7, {kT1})),
                 Field(0x5455, ExtTime(7, {kT1, kT2, kT3})),
                 false,
                 {},
                 true,
                 [](const ZipEntry& e) {
                   // The central form carries one time although its flags are 7; the other two
                   // arrive with the local form and replace the values that followed the
                   // modification time.
                   EXPECT_EQ(e.lastModified.time, kLocal1);
                   EXPECT_EQ(e.lastAccessed.time, kLocal2);
                   EXPECT_EQ(e.created.time, kLocal3);
                   // One field object serves both areas, so the count stays at one.
                   EXPECT_TRUE(Only(e, 1, 0).present);
                 }},
        AreaCase{"LocalFlagsThreeButSizeFive",
                 {},
                 Field(0x5455, ExtTime(3, {kT1})),
                 false,
                 {twrTimeStampSize},
                 true,
                 [](const ZipEntry& e) {
                   EXPECT_EQ(e.lastModified.time, kLocal1);  // applied before the warning
                   // Flags 3 announce an access time, but the 5 bytes end before it, so the access
                   // time keeps following the modification time.
                   EXPECT_EQ(e.lastAccessed.time, kLocal1);
                 }},
        AreaCase{"LocalLongerThanItsFlags",
                 {},
                 Field(0x5455, ExtTime(1, {kT1, kT2})),
                 false,
                 {twrTimeStampSize},
                 true,
                 [](const ZipEntry& e) { EXPECT_EQ(e.lastModified.time, kLocal1); }},
        AreaCase{"FlagsDifferCentralFirst",
                 Field(0x5455, ExtTime(1, {kT1})),
                 Field(0x5455, ExtTime(7, {kT2, kT2, kT2})),
                 false,
                 {twrTimeStampFlags},
                 true,
                 [](const ZipEntry& e) {
                   // The local field has three times, all kT2, but its flags 7 contradict the
                   // central 1. It is dropped as a whole, so even the creation time still follows
                   // the central value.
                   EXPECT_EQ(e.lastModified.time, kLocal1);
                   EXPECT_EQ(e.created.time, kLocal1);
                 }},
        AreaCase{"FlagsDifferLocalFirst",
                 Field(0x5455, ExtTime(1, {kT1})),
                 Field(0x5455, ExtTime(3, {kT2, kT3})),
                 true,
                 {twrTimeStampFlags},
                 true,
                 [](const ZipEntry& e) { EXPECT_EQ(e.lastModified.time, kLocal2); }},
        AreaCase{"CentralTimeStampTooLong",
                 Concat({Field(0x5455, ExtTime(1, {kT1, kT2}))}),
                 {},
                 false,
                 {twrTimeStampSize},
                 true,
                 [](const ZipEntry& e) { EXPECT_EQ(e.lastModified.time.year, 1999); }},
        AreaCase{"CentralRepeatsTheWholeLocalForm",  // as libarchive writes it
                 Field(0x5455, ExtTime(7, {kT1, kT2, kT3})),
                 {},
                 false,
                 {},
                 true,
                 [](const ZipEntry& e) { EXPECT_EQ(e.lastModified.time, kLocal1); }},
        AreaCase{"CentralWithoutModificationNotOneByte",
                 Field(0x5455, ExtTime(2, {kT1})),
                 {},
                 false,
                 {twrTimeStampSize},
                 true,
                 nullptr},
        AreaCase{"SizeRunsPastTheEnd",
                 Concat({Field(0x5455, ExtTime(1, {kT1})), Bytes{0x34, 0x12, 0x10, 0, 1, 2, 3}}),
                 {},
                 false,
                 {twrExtraHeaderSize},
                 true,
                 [](const ZipEntry& e) {
                   // The good time stamp comes first and stays in effect; the broken field is
                   // added behind it.
                   const ExtraField& f = Only(e, 2, 1);
                   EXPECT_EQ(f.headerId, 0x1234);
                   EXPECT_FALSE(f.present);
                   // The field claims 16 bytes and 3 are left. The raw copy takes everything from
                   // the field's own header to the end of the area, 4 + 3 = 7 bytes, so nothing is
                   // lost when the entry is written again.
                   EXPECT_EQ(*f.centralRaw, (Bytes{0x34, 0x12, 0x10, 0, 1, 2, 3}));
                   EXPECT_EQ(f.centralRawSize, 7);
                   EXPECT_EQ(e.lastModified.time, kLocal1);
                 }},
        AreaCase{"SizeZero",
                 Bytes{0x34, 0x12, 0, 0, 9, 9},
                 {},
                 false,
                 {twrExtraHeaderSize},
                 true,
                 [](const ZipEntry& e) {
                   // A size of zero is treated like one that is too large. The two bytes behind it
                   // cannot be given to another field with certainty, so they stay in the same raw
                   // copy.
                   EXPECT_EQ(*Only(e, 1, 0).centralRaw, (Bytes{0x34, 0x12, 0, 0, 9, 9}));
                 }},
        AreaCase{"HeaderCutShort",
                 {},
                 Bytes{0x55, 0x54, 3},
                 false,
                 {twrExtraHeaderSize},
                 true,
                 [](const ZipEntry& e) {
                   // Three bytes are one short of a field header. They are kept as a raw field
                   // because the id can still be read, whereas a single leftover byte is reported
                   // and not kept.
                   EXPECT_EQ(*Only(e, 1, 0).localRaw, (Bytes{0x55, 0x54, 3}));
                   // The bytes carry the id of a time stamp, but with no complete size nothing of
                   // it may be applied.
                   EXPECT_EQ(e.lastModified.time.year, 1999);
                 }},
        AreaCase{"SingleTrailingByte",
                 Concat({Field(0xCAFE, {1}), Bytes{0x77}}),
                 {},
                 false,
                 {twrExtraHeaderSize},
                 true,
                 [](const ZipEntry& e) { EXPECT_EQ(*Only(e, 1, 0).centralRaw, (Bytes{1})); }},
        AreaCase{"TwoTimeStampsInOneArea",
                 Concat({Field(0x5455, ExtTime(1, {kT1})), Field(0x5455, ExtTime(1, {kT2}))}),
                 {},
                 false,
                 {terInternalError},
                 false,
                 nullptr},
        AreaCase{"TwoFieldsOfAnUnknownId",
                 Concat({Field(0xCAFE, {1}), Field(0xCAFE, {2, 2})}),
                 {},
                 false,
                 {},
                 true,
                 [](const ZipEntry& e) {
                   // Fields with an id the list does not know stay apart in the order of the area.
                   // Joining them would lose one of the two contents.
                   EXPECT_EQ(*Only(e, 2, 0).centralRaw, (Bytes{1}));
                   EXPECT_EQ(*Only(e, 2, 1).centralRaw, (Bytes{2, 2}));
                 }},
        AreaCase{"FileTimesReadAsTagOne",
                 Field(0x000A, Concat({Bytes{0, 0, 0, 0, 0, 0, 0, 0},
                                       ThreeTimes(kNoonUtc, kNoonUtc, kNoonUtc)})),
                 {},
                 false,
                 {},
                 true,
                 [](const ZipEntry& e) {
                   // After the reserved bytes come tag 0 and length 0, followed by exactly 24
                   // bytes. This form is accepted as if it were tag 1.
                   EXPECT_EQ(e.lastModified.time, kNoonLocal);
                   // The creation time equals the modification time here, but it was given by the
                   // field, so it counts as a value of its own and no longer follows.
                   EXPECT_FALSE(e.createdFollowsModified);
                 }},
        AreaCase{"FileTimesOtherTagFirst",
                 Field(0x000A, FileTimes({{2, {1, 2, 3, 4}},
                                          {1, ThreeTimes(kNoonUtc, kNoonUtc + 10000000,
                                                         kNoonUtc + 20000000)}})),
                 {},
                 false,
                 {},
                 true,
                 [](const ZipEntry& e) {
                   // Tag 2 comes first and has no meaning here; its 4 bytes are stepped over by
                   // their length to reach tag 1.
                   EXPECT_EQ(e.lastModified.time, kNoonLocal);
                   EXPECT_EQ(e.lastAccessed.time.second, 1);
                   EXPECT_EQ(e.created.time.second, 2);
                 }},
        AreaCase{"FileTimesZeroTimesNotKept",
                 Field(0x000A, FileTimes({{1, ThreeTimes(kNoonUtc, 0, 0)}})),
                 {},
                 false,
                 {},
                 true,
                 [](const ZipEntry& e) {
                   // A time of zero means that none was given. Taken literally it would put the
                   // entry in the year 1601, so the modification time is used in its place.
                   EXPECT_EQ(e.lastAccessed.time, kNoonLocal);
                   EXPECT_EQ(e.created.time, kNoonLocal);
                   EXPECT_TRUE(e.accessedFollowsModified);
                 }},
        AreaCase{"FileTimesShorterThanReserved",
                 Field(0x000A, {0, 0}),
                 {},
                 false,
                 {twrFileTimesSize},
                 true,
                 nullptr},
        AreaCase{"FileTimesTagOneTooSmall",
                 Field(0x000A, FileTimes({{1, Bytes(16, 0)}})),
                 {},
                 false,
                 {twrFileTimesSize},
                 true,
                 [](const ZipEntry& e) { EXPECT_EQ(e.lastModified.time.year, 1999); }},
        AreaCase{"FileTimesTrailingBytes",
                 Field(0x000A, Concat({FileTimes({{1, ThreeTimes(kNoonUtc, kNoonUtc, kNoonUtc)}}),
                                       Bytes{0, 0}})),
                 {},
                 false,
                 {twrFileTimesSize},
                 true,
                 [](const ZipEntry& e) { EXPECT_EQ(e.lastModified.time, kNoonLocal); }},
        AreaCase{"FileTimesUnknownTagTooLong",
                 Field(0x000A, Concat({Bytes{0, 0, 0, 0, 5, 0, 100, 0}, Bytes(28, 0)})),
                 {},
                 false,
                 {},
                 true,
                 [](const ZipEntry& e) { EXPECT_EQ(e.lastModified.time.year, 1999); }},
        AreaCase{"FileTimesLocalReservedOnly",
                 {},
                 Field(0x000A, {0, 0, 0, 0}),
                 false,
                 {},
                 true,
                 [](const ZipEntry& e) { EXPECT_TRUE(Only(e, 1, 0).present); }}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(ExtraFieldTest, CentralTimeStampAloneSetsAllThreeTimes) {
  ScopedTimeZone zone(kZone);
  Recorder rec;
  // Flags 7 announce three times, but the central form holds just the modification time, and no
  // local header is merged in this test.
  CentralHeaderRecord h = testing::Central("a.txt", Field(0x5455, ExtTime(7, {kT1})));
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &h));
  EXPECT_EQ(e.lastModified.time, kLocal1);
  EXPECT_EQ(e.created.time, kLocal1);
  EXPECT_EQ(e.lastAccessed.time, kLocal1);
}

TEST(ExtraFieldTest, WritingTimeStampsFromTheEntry) {
  ScopedTimeZone zone(kZone);
  Recorder rec;
  ZipEntry e;
  // The field is created while the entry has no times yet. It reads them when a header is built,
  // so changes made after this call still count.
  ASSERT_TRUE(e.BuildExtraFields(rec.status, tehExtTimeStamp));
  e.SetLastModified(EntryTime::FromCalendar(kLocal1));
  LocalHeaderRecord l;
  CentralHeaderRecord c;
  ASSERT_TRUE(e.BuildLocal(rec.status, &l, true));
  ASSERT_TRUE(e.BuildCentral(rec.status, &c));
  // Only the modification time is known: flags 1, 5 bytes in both forms.
  EXPECT_EQ(testing::AreaOf(l), Field(0x5455, ExtTime(1, {kT1})));
  EXPECT_EQ(testing::AreaOf(c), Field(0x5455, ExtTime(1, {kT1})));

  // A file found on disk has all three times set: 13 bytes with flags 7 locally.
  e.SetLastAccessed(EntryTime::FromCalendar(kLocal2));
  // With this third time known the flags grow to 7, and the same field object now writes 1 + 3 * 4
  // = 13 bytes locally.
  e.SetCreated(EntryTime::FromCalendar(kLocal3));
  ASSERT_TRUE(e.BuildLocal(rec.status, &l, true));
  ASSERT_TRUE(e.BuildCentral(rec.status, &c));
  EXPECT_EQ(testing::AreaOf(l), Field(0x5455, ExtTime(7, {kT1, kT2, kT3})));
  // The central form carries the full flags 7 but just the modification time, so it stays at 5
  // bytes.
  EXPECT_EQ(testing::AreaOf(c), Field(0x5455, ExtTime(7, {kT1})));
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
}

// An update in place writes the central directory anew from entries whose local headers
// were never read, and leaves the local headers where they are. The central 0x5455 field
// was written with flags made from the entry (1: only the modification time known) beside a
// local one with flags 3, and the next reading found the two at odds (317) and dropped the
// local access time.
TEST(ExtraFieldTest, TimeStampReadFromAnArchiveKeepsItsFlags) {
  ScopedTimeZone zone(kZone);
  Recorder rec;
  CentralHeaderRecord original = testing::Central("a.txt", Field(0x5455, ExtTime(3, {kT1})));
  const LocalHeaderRecord local = testing::Local(original, Field(0x5455, ExtTime(3, {kT1, kT2})));
  ZipEntry read;
  // Reads just the central header, as an update in place does; the access time in the local header
  // is still unknown to this entry.
  ASSERT_TRUE(read.FillFromCentral(rec.status, &original));
  CentralHeaderRecord rewritten;
  ASSERT_TRUE(read.BuildCentral(rec.status, &rewritten));
  // The flags have to be the 3 that was read, although the entry knows one time. Flags made from
  // the entry would be 1.
  EXPECT_EQ(testing::AreaOf(rewritten), Field(0x5455, ExtTime(3, {kT1})));

  ZipEntry again;
  ASSERT_TRUE(again.FillFromCentral(rec.status, &rewritten));
  // Flags 3 on both sides agree, so the local field is accepted and its access time kT2 arrives.
  // With differing flags it would be dropped and the next two checks would not both hold.
  ASSERT_TRUE(again.MergeLocal(rec.status, &local));
  EXPECT_EQ(again.lastModified.time, kLocal1);
  EXPECT_EQ(again.lastAccessed.time, kLocal2);
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});

  // Copied with its local header, the entry writes both forms with the flags read.
  LocalHeaderRecord copiedLocal;
  ASSERT_TRUE(again.BuildLocal(rec.status, &copiedLocal, true));
  EXPECT_EQ(testing::AreaOf(copiedLocal), Field(0x5455, ExtTime(3, {kT1, kT2})));
}

TEST(ExtraFieldTest, UnixSecondsConversions) {
  ScopedTimeZone zone(kZone);
  // The field stores signed 32-bit seconds, and 1700000000 still fits, so the cast keeps the
  // value.
  EXPECT_EQ(ExtTimeStampField::UnixToEntryTime(static_cast<int32_t>(kT1)).time, kLocal1);
  EXPECT_EQ(ExtTimeStampField::EntryTimeToUnix(EntryTime::FromCalendar(kLocal1)),
            static_cast<int32_t>(kT1));
  // Before 1970 the seconds are negative and the division truncates toward zero.
  EXPECT_EQ(
      ExtTimeStampField::EntryTimeToUnix(EntryTime::FromCalendar({1969, 12, 31, 23, 59, 59, 500})),
      -10800);  // 20:59:59.5 UTC is -10800.5 seconds
  // One second before 1970 in UTC is 23:59:59 on 31 December; three hours later it is 02:59:59 on
  // 1 January.
  EXPECT_EQ(ExtTimeStampField::UnixToEntryTime(-1).time, (CalendarTime{1970, 1, 1, 2, 59, 59, 0}));
}

// NTFS file times are UTC: every peer reads them so.
TEST(ExtraFieldTest, FileTimesAreUtcUnderALocalZone) {
  ScopedTimeZone zone(kZone);
  Recorder rec;
  ZipEntry e;
  ASSERT_TRUE(e.BuildExtraFields(rec.status, tehFileTimes));
  e.SetLastModified(EntryTime::FromCalendar(kNoonLocal));
  // One second after the modification time, so that the written bytes show which of the three
  // places it went to.
  e.SetLastAccessed(EntryTime::FromCalendar({2023, 9, 1, 15, 0, 1, 0}));
  LocalHeaderRecord l;
  CentralHeaderRecord c;
  ASSERT_TRUE(e.BuildLocal(rec.status, &l, true));
  ASSERT_TRUE(e.BuildCentral(rec.status, &c));
  // The local form consists of the four reserved bytes alone; the times are written in the central
  // directory.
  EXPECT_EQ(testing::AreaOf(l), Field(0x000A, {0, 0, 0, 0}));
  // No creation time was set, so its place is filled with the modification time and not with zero.
  EXPECT_EQ(testing::AreaOf(c),
            Field(0x000A, FileTimes({{1, ThreeTimes(kNoonUtc, kNoonUtc + 10000000, kNoonUtc)}})));

  // And back: a peer's field saying 12:00 UTC is 15:00 here.
  CentralHeaderRecord peer = testing::Central("a.txt", testing::AreaOf(c));
  ZipEntry read;
  ASSERT_TRUE(read.FillFromCentral(rec.status, &peer));
  EXPECT_EQ(read.lastModified.time, kNoonLocal);
  EXPECT_EQ(read.lastAccessed.time.second, 1);
  EXPECT_EQ(read.created.time, kNoonLocal);
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
}

TEST(ExtraFieldTest, FileTimesTagZeroNeedsExactlyTwentyFourBytes) {
  ScopedTimeZone zone(kZone);
  Recorder rec;
  ZipEntry e;
  // Tag 0 with length 0 is followed by 24 bytes of times and one more. Accepting it would mean
  // guessing, so the special reading is limited to the exact length.
  const Bytes area = Field(0x000A, Concat({Bytes{0, 0, 0, 0, 0, 0, 0, 0},
                                           ThreeTimes(kNoonUtc, kNoonUtc, kNoonUtc), Bytes{0}}));
  // Still true: an unknown tag is stepped over and does not make the area fail.
  ASSERT_TRUE(e.extraFields.ParseCentralArea(rec.status, area.data(),
                                             static_cast<uint16_t>(area.size()), e));
  EXPECT_NE(e.lastModified.time, kNoonLocal);  // 25 bytes follow: an unknown tag 0
}

TEST(ExtraFieldTest, WritingWithLittleRoomLeavesFieldsOut) {
  Recorder rec;
  ZipEntry e;
  ExtraFieldList& list = e.extraFields;
  list.Append(std::make_unique<ExtTimeStampField>());
  // A raw field that fits, placed behind one that does not, to show that the writer goes on after
  // leaving a field out.
  auto raw = std::make_unique<ExtraField>(0xCAFE);
  raw->localRaw = Bytes{1, 2, 3};
  list.Append(std::move(raw));
  uint8_t buffer[64] = {};
  uint16_t room = 12;  // the time stamp needs 13 bytes of data room
  ASSERT_TRUE(list.WriteLocalArea(rec.status, buffer, room, e));
  // The field left out costs a warning, and the call as a whole still succeeds.
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{twrTimeStampSize});
  // The raw field takes 4 bytes of header and 3 of data, and the field left out must not have used
  // any room.
  EXPECT_EQ(room, 12 - 7);
  EXPECT_EQ(Bytes(buffer, buffer + 7), Field(0xCAFE, {1, 2, 3}));

  // Raw data larger than the room: 315, nothing written.
  room = 6;
  // A separate pointer, because AppendLocal moves it past what it writes; after a refusal it must
  // still point to the start of the buffer.
  uint8_t* position = buffer;
  ASSERT_TRUE(list.at(1)->AppendLocal(rec.status, position, room, e));
  EXPECT_EQ(position, buffer);
  EXPECT_EQ(rec.status.lastCode, twrExtraHeaderSize);
  EXPECT_EQ(room, 6);

  // An area filled to its last byte is no internal error for the fields that follow.
  Recorder full;
  // No room at all is an ordinary state. Both fields report their own warning, so two codes are
  // expected in the order of the list.
  room = 0;
  ASSERT_TRUE(list.WriteLocalArea(full.status, buffer, room, e));
  EXPECT_EQ(full.Codes(), (std::vector<int32_t>{twrTimeStampSize, twrExtraHeaderSize}));
  // A null position is a mistake of the caller even with 10 bytes of room, so this returns false
  // with an internal error and not a warning about size.
  uint8_t* none = nullptr;
  room = 10;
  EXPECT_FALSE(list.at(1)->AppendLocal(full.status, none, room, e));
  EXPECT_EQ(full.status.lastCode, terInternalError);
}

TEST(ExtraFieldTest, CopiedEntryKeepsFieldsWithoutAClassInBothHeaders) {
  ScopedTimeZone zone(kZone);
  Recorder rec;
  // The two areas hold the same ids in a different order and with different contents, so a mix-up
  // of central and local data would show.
  const Bytes centralArea =
      Concat({Field(0xCAFE, {1, 2}), Field(0x4453, {9, 9, 9}), Field(0x5455, ExtTime(1, {kT1}))});
  const Bytes localArea = Concat(
      {Field(0x5455, ExtTime(1, {kT1})), Field(0xCAFE, {3}), Field(0x4453, {8, 8, 8, 8, 8})});
  CentralHeaderRecord c = testing::Central("a.txt", centralArea);
  LocalHeaderRecord l = testing::Local(c, localArea);
  ZipEntry read;
  ASSERT_TRUE(read.FillFromCentral(rec.status, &c));
  ASSERT_TRUE(read.MergeLocal(rec.status, &l));
  // 0x4453 keeps both forms in one object until it has a class of its own; 0xCAFE gets one
  // object per occurrence.
  EXPECT_EQ(read.extraFields.size(), 4u);
  // Four objects come from six fields: 0x4453 and 0x5455 serve both headers, and 0xCAFE has one
  // for each. Both headers are written from the copy, so the copy must carry those fields along.
  ZipEntry copy = read;
  CentralHeaderRecord c2;
  LocalHeaderRecord l2;
  ASSERT_TRUE(copy.BuildCentral(rec.status, &c2));
  ASSERT_TRUE(copy.BuildLocal(rec.status, &l2, true));
  // The central area comes back byte for byte, and the field that exists just in the local header
  // adds nothing to it.
  EXPECT_EQ(testing::AreaOf(c2), centralArea);
  // The list keeps the order in which the fields were first met. The central area put 0x4453
  // before 0x5455, and the local 0xCAFE was added last, so the local fields change places but keep
  // their contents.
  EXPECT_EQ(testing::AreaOf(l2), Concat({Field(0x4453, {8, 8, 8, 8, 8}),
                                         Field(0x5455, ExtTime(1, {kT1})), Field(0xCAFE, {3})}));
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
}

TEST(ExtraFieldTest, BrokenFieldIsWrittenBackBehindAFreshHeader) {
  Recorder rec;
  // The size says 16, but three bytes follow the header.
  const Bytes area{0x34, 0x12, 0x10, 0, 1, 2, 3};
  CentralHeaderRecord c = testing::Central("a.txt", area);
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &c));
  CentralHeaderRecord out;
  ASSERT_TRUE(e.BuildCentral(rec.status, &out));
  // All 7 bytes, the old header included, become the data of a new field with the correct size 7.
  // The area is then well formed for the next reader, at 11 bytes in total.
  EXPECT_EQ(testing::AreaOf(out), Field(0x1234, area));
}

TEST(ExtraFieldTest, ExtraHeadersChooseTheFieldsOfAZippedFile) {
  struct Case {
    uint32_t bits;
    std::vector<uint16_t> ids;
  } cases[] = {
      {0, {}},
      {10, {0x000A, 0x554E, 0x7075}},          // the Unicode bit gives both Unicode fields
      {15, {0x5455, 0x000A, 0x554E, 0x7075}},  // bit 4 has no handler yet
      {1, {0x5455}},
  };
  for (const Case& c : cases) {
    Recorder rec;
    ZipEntry e;
    // Stands for a field left from before. None of the expected lists contains it, so
    // BuildExtraFields has to empty the list first, even when no bit is set.
    e.extraFields.Append(std::make_unique<ExtraField>(0xCAFE));
    ASSERT_TRUE(e.BuildExtraFields(rec.status, c.bits));
    std::vector<uint16_t> ids;
    for (size_t i = 0; i < e.extraFields.size(); ++i) ids.push_back(e.extraFields.at(i)->headerId);
    // Compares the order as well, since it fixes how the fields follow each other in the header.
    EXPECT_EQ(ids, c.ids) << c.bits;
  }
}

TEST(ExtraFieldTest, FieldsOfAnArchiveAreAppliedAndCannotBeRebuilt) {
  Recorder rec;
  CentralHeaderRecord c = testing::Central("a.txt", Field(0xCAFE, {1}));
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &c));
  // Applying a field without a class has nothing to do and must not fail, or each archive with
  // unknown fields would be refused.
  EXPECT_TRUE(e.ApplyExtraFields(rec.status));
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
  // The content of an unknown field can only come from an archive. Making it anew from a file is
  // an internal error and not a warning.
  EXPECT_FALSE(e.extraFields.at(0)->BuildForFile(rec.status, e));
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{terInternalError});
  // The base keeps one raw copy per form.
  EXPECT_FALSE(e.extraFields.at(0)->ParseCentral(rec.status, Bytes{1}.data(), 1, e));
}

TEST(ExtraFieldTest, GetOrCreateSharesKnownIdsOnly) {
  ExtraFieldList list;
  ExtraField* a = list.GetOrCreate(0x5455);
  EXPECT_EQ(list.GetOrCreate(0x5455), a);
  // The class matters, not just the id: a plain ExtraField with this number would keep the bytes
  // but never apply the times.
  EXPECT_NE(dynamic_cast<ExtTimeStampField*>(a), nullptr);
  EXPECT_NE(dynamic_cast<FileTimesField*>(list.GetOrCreate(0x000A)), nullptr);
  EXPECT_NE(dynamic_cast<UnicodeField*>(list.GetOrCreate(0x554E)), nullptr);
  // This id has no class of its own and is shared all the same, so that its central and local form
  // meet in one object.
  EXPECT_EQ(list.GetOrCreate(0x4453), list.GetOrCreate(0x4453));
  // Each call creates a new object, so asking for an unknown id always makes the list longer.
  EXPECT_NE(list.GetOrCreate(0xCAFE), list.GetOrCreate(0xCAFE));
  // Four shared ids give one object each, and the two calls for 0xCAFE give two more.
  EXPECT_EQ(list.size(), 6u);
}

}  // namespace
}  // namespace tarnex
