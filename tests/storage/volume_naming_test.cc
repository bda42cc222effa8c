// Part names of split archives, the number format and the labels of spanned disks.
#include "storage/volume_naming.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/archive_stream.h"
#include "storage/platform_files.h"
#include "stream_test_support.h"

namespace tarnex {
namespace {

using testing::TempFolder;
using testing::U16;
using testing::WriteBytes;

struct PartCase {
  std::u16string base;
  int32_t disk;
  std::u16string name;
  bool numbered;
};

void PrintTo(const PartCase& c, std::ostream* os) {
  *os << ToSystemPath(c.base) << " disk " << c.disk;
}

class PartNameTest : public ::testing::TestWithParam<PartCase> {};

TEST_P(PartNameTest, FormsTheVolumeFileName) {
  const PartCase& c = GetParam();
  std::u16string out = u"leftover";
  EXPECT_EQ(ArchiveStream::PartName(out, c.base, c.disk), c.numbered);
  EXPECT_EQ(out, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PartNameTest,
    ::testing::Values(
        PartCase{u"backup.zip", 0, u"backup.zip", true},
        PartCase{u"backup.zip", 1, u"backup.z02", true},  // there is no part 01
        PartCase{u"backup.zip", 2, u"backup.z03", true},
        PartCase{u"backup.zip", 98, u"backup.z99", true},
        PartCase{u"backup.zip", 99, u"backup.z100", true},
        PartCase{u"C:\\dir\\backup.zip", 4, u"C:\\dir\\backup.z05", true},
        PartCase{u"/tmp/backup.zip", 1, u"/tmp/backup.z02", true},
        // Without a dot the first character stands for it.
        PartCase{u"archive", 0, u"archive", true}, PartCase{u"archive", 1, u"ar02", true},
        PartCase{u"archive", 2, u"ar03", true},
        // Only the file name counts: a dot or digit in a folder changes nothing.
        PartCase{u"/my.dir/archive", 1, u"/my.dir/ar02", true},
        PartCase{u"/v2/backup.zip", 1, u"/v2/backup.z02", true},
        PartCase{u".zip", 1, u".z02", true}, PartCase{u"a.b.zip", 1, u"a.b.z02", true},
        PartCase{u"x.", 1, u"x.02", true},
        // A digit in the extension (or anywhere in a name without a dot): never numbered.
        PartCase{u"backup.z03", 0, u"backup.z03", false},
        PartCase{u"backup.z03", 1, u"backup.z03", false},
        PartCase{u"backup.7z", 2, u"backup.7z", false}, PartCase{u"data2", 1, u"data2", false},
        PartCase{u"v2.zip", 1, u"v2.z02", true}, PartCase{u"", 1, u"", false}));

TEST(PartName, TheLastPartIsTheOneWithTheHighestNumber) {
  TempFolder dir;
  const std::u16string base = U16(dir / "backup.zip");
  std::u16string out;
  // Nothing there, or only the first part: the base name, not numbered.
  EXPECT_FALSE(ArchiveStream::PartName(out, base, -1));
  EXPECT_EQ(out, base);
  WriteBytes(dir / "backup.zip", {1});
  EXPECT_FALSE(ArchiveStream::PartName(out, base, -1));
  EXPECT_EQ(out, base);
  // The mask backup.z* also meets names that end in other characters; they count 0.
  WriteBytes(dir / "backup.z02", {1});
  WriteBytes(dir / "backup.z10", {1});
  WriteBytes(dir / "backup.zzz", {1});
  WriteBytes(dir / "other.z55", {1});
  EXPECT_TRUE(ArchiveStream::PartName(out, base, -1));
  EXPECT_EQ(out, U16(dir / "backup.z10"));
  WriteBytes(dir / "backup.z100", {1});
  EXPECT_TRUE(ArchiveStream::PartName(out, base, -1));
  EXPECT_EQ(out, U16(dir / "backup.z100"));
}

TEST(FormatNumber, PadsWithLeadingZeros) {
  struct Case {
    int32_t value;
    int digits;
    std::u16string text;
  } cases[] = {{1, 3, u"001"},   {12, 3, u"012"},
               {999, 3, u"999"}, {1000, 3, u"1000"},
               {2, 2, u"02"},    {100, 2, u"100"},
               {0, 1, u"0"},     {7, 0, u"7"},
               {-5, 3, u"0-5"},  {2147483647, 1, u"2147483647"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ArchiveStream::FormatNumber(c.value, c.digits), c.text) << c.value;
  }
}

TEST(DiskLabel, NamesTheDiskWithThreeDigits) {
  EXPECT_EQ(MakeDiskLabel(1), u"PKBACK# 001");
  EXPECT_EQ(MakeDiskLabel(42), u"PKBACK# 042");
  EXPECT_EQ(MakeDiskLabel(1000), u"PKBACK# 1000");

  struct Case {
    std::u16string label;
    int32_t disk;
    bool refused;
  } cases[] = {
      {u"PKBACK# 001", 0, false},
      {u"PKBACK# 002", 1, false},
      {u"PKBACK# 003", 1, true},   // labelled for another place in the set
      {u"pkback# 003", 1, true},   // letters in any case
      {u"PKBACK#X002", 1, false},  // the eighth character is not compared
      {u"PKBACK# 2", 1, true},
      {u"PKBACK#", 1, true},
      {u"BACKUP 3", 1, false},  // not a set label: taken as it is
      {u"", 1, false},
      {u"PKBACK", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label.begin(), c.label.end()));
    EXPECT_EQ(IsLabelOfAnotherDisk(c.label, c.disk), c.refused);
  }
}

}  // namespace
}  // namespace tarnex
