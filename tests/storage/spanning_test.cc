// Spanned archives on stand-in removable disks: labelling in fill order, the full disk left
// in the drive, wrongly labelled disks, disks that already hold files, the space rules and
// the free-space figure.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "storage/archive_stream.h"
#include "storage/disk_spanning.h"
#include "stream_test_support.h"
#include "support/fake_volumes.h"

namespace tarnex {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ReadBytes;
using testing::TempFolder;
using testing::TestStream;
using testing::U16;
using testing::WriteBytes;

// Takes the first vector by value, so the appended copy can be returned and the caller's data
// stays as it was. Calls nest to join more than two parts.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Gives each test one drive holding a blank disk of 10,000 bytes, which the tests address as disk
// 0 of that drive. The archive path lies inside the drive, so it reaches whichever disk is in at
// that moment.
class Spanning : public ::testing::Test {
 protected:
  void SetUp() override { volumes.AddDrive(drive, kCapacity, u"BLANK"); }

  // Numbers the stream only once Open has succeeded. Until then callbacks see disk -1, which is
  // why requests and space checks made during Open record -1 while later ones record 1, 2 and so
  // on.
  bool OpenForWriting(TestStream& stream, OperationStatus& status,
                      const std::u16string& temp = {}) {
    if (!stream.Open(status, U16(archive), true, temp, tdsRemovableDrivesOnly, 0)) return false;
    stream.SetDiskNumber(0);
    return true;
  }

  static constexpr uint64_t kCapacity = 10000;
  TempFolder dir;
  FakeVolumes volumes;
  // The initialisers of drive and archive read members declared above them, so dir must stay ahead
  // of drive, and drive ahead of archive.
  const fs::path drive = dir / "floppy";
  const fs::path archive = drive / "backup.zip";
};

// Runs the same 25,000-byte write twice, first straight to the drive and then through a temporary
// file; both runs must give the same disks, labels and requests.
TEST_F(Spanning, DisksAreLabelledInFillOrderAndAFullDiskLeftInIsAskedForAgain) {
  for (bool withTemp : {false, true}) {
    SCOPED_TRACE(withTemp);
    TempFolder work;
    if (withTemp) {
      // A fresh set of disks for the second run.
      volumes.InsertNewDisk(drive, kCapacity, u"BLANK");
    }
    // The second run starts on a newly inserted disk, so its number is looked up here and not
    // taken to be 0.
    const int first = volumes.CurrentDisk(drive);
    TestStream stream;
    // The first request finds the user slow: the full disk is still in the drive. Then a
    // blank disk goes in for each request.
    int answers = 0;
    std::vector<int> inserted;
    // The first call returns true without changing the disk, so the stream has to notice the full
    // one and ask for disk 1 again. Each later call puts in an unlabelled disk and keeps its
    // number for the checks below.
    stream.onRequest = [&](OperationStatus&, int32_t) {
      if (answers++ > 0) inserted.push_back(volumes.InsertNewDisk(drive, kCapacity, std::nullopt));
      return true;
    };
    OperationStatus status;
    ASSERT_TRUE(OpenForWriting(stream, status, withTemp ? U16(work / "_Ztmp") : u""));
    EXPECT_TRUE(stream.IsSpanning());
    EXPECT_EQ(stream.RemainingSpace(), kCapacity);
    const std::vector<uint8_t> data = Bytes(25000);
    // The last argument allows the data to be split: 10,000 bytes go on disk 0, 10,000 on disk 1
    // and 5,000 on disk 2.
    ASSERT_TRUE(stream.Write(status, data.data(), 25000, true)) << status.lastCode;
    EXPECT_EQ(stream.DiskNumber(), 2);
    ASSERT_TRUE(stream.Close(status, true));
    EXPECT_EQ(status.worstCode, 0);

    // Disk 1 was asked for twice (the full disk was still in), disk 2 once.
    EXPECT_EQ(stream.requests, (std::vector<int32_t>{1, 1, 2}));
    // An assertion and not an expectation, because the lines below index both elements.
    ASSERT_EQ(inserted.size(), 2u);
    // Labels count from 1 while disk numbers count from 0, so disk 0 carries 001. Its earlier
    // label BLANK has been replaced.
    EXPECT_EQ(volumes.DiskOf(drive, first).label, u"PKBACK# 001");
    EXPECT_EQ(volumes.DiskOf(drive, inserted[0]).label, u"PKBACK# 002");
    EXPECT_EQ(volumes.DiskOf(drive, inserted[1]).label, u"PKBACK# 003");
    EXPECT_EQ(stream.LastLabelNumber(), 3);

    // ContentsOf reaches a disk by its number even after another has taken its place in the drive.
    const std::vector<uint8_t> d1 = ReadBytes(volumes.ContentsOf(drive, first) / "backup.zip");
    const std::vector<uint8_t> d2 =
        ReadBytes(volumes.ContentsOf(drive, inserted[0]) / "backup.zip");
    const std::vector<uint8_t> d3 =
        ReadBytes(volumes.ContentsOf(drive, inserted[1]) / "backup.zip");
    EXPECT_EQ(d1.size(), kCapacity);
    EXPECT_EQ(d2.size(), kCapacity);
    EXPECT_EQ(Concat(Concat(d1, d2), d3), data);
    EXPECT_FALSE(fs::exists(work / "_Ztmp"));
  }
}

// After 9,990 bytes only 10 remain on the first disk, too few for a 46-byte record written with
// splitting off. The record must start at offset 0 of disk 1, with the 10 bytes left unused.
TEST_F(Spanning, AnUnsplittableRecordMovesWholeToTheNextDisk) {
  TestStream stream;
  int next = -1;
  stream.onRequest = [&](OperationStatus&, int32_t) {
    next = volumes.InsertNewDisk(drive, kCapacity, std::nullopt);
    return true;
  };
  OperationStatus status;
  ASSERT_TRUE(OpenForWriting(stream, status));
  const std::vector<uint8_t> data = Bytes(9990);
  const std::vector<uint8_t> header = Bytes(46, 5);
  ASSERT_TRUE(stream.Write(status, data.data(), 9990, true));
  ASSERT_TRUE(stream.SetBuffering(status, true));
  ASSERT_TRUE(stream.Write(status, header.data(), 46, false));
  ASSERT_TRUE(stream.SetBuffering(status, false));
  // Both start at values that differ from the expected 1 and 0, so an output that is not filled in
  // makes the test fail.
  int16_t disk = -1;
  uint32_t offset = 1;
  stream.GetLastWrite(&disk, &offset, nullptr);
  EXPECT_EQ(disk, 1);
  EXPECT_EQ(offset, 0u);
  ASSERT_TRUE(stream.Close(status, true));
  // An exact match shows that no first piece of the record was left on the old disk.
  EXPECT_EQ(ReadBytes(volumes.ContentsOf(drive, 0) / "backup.zip"), data);
  EXPECT_EQ(ReadBytes(volumes.ContentsOf(drive, next) / "backup.zip"), header);
}

// Builds the set by hand, then seeks to disks 1, 0 and 2 in that order, so the reader has to
// change disks both backwards and forwards.
TEST_F(Spanning, ASpannedSetIsReadBackAndAWronglyLabelledDiskIsRefused) {
  // Three disks as a spanned write leaves them.
  const std::vector<uint8_t> d1 = Bytes(300, 1);
  const std::vector<uint8_t> d2 = Bytes(300, 2);
  const std::vector<uint8_t> d3 = Bytes(100, 3);
  WriteBytes(archive, d1);
  volumes.DiskOf(drive, 0).label = u"PKBACK# 001";
  // Each disk must be inserted before its WriteBytes call, since the archive path writes to the
  // disk in the drive. The lower-case label also checks that letter case does not matter.
  const int second = volumes.InsertNewDisk(drive, kCapacity, u"pkback# 002");
  WriteBytes(archive, d2);
  const int stranger = volumes.InsertNewDisk(drive, kCapacity, u"PKBACK# 003");
  WriteBytes(archive, Bytes(300, 9));
  // The last disk carries a label of the user's own, which names no place in a set.
  const int plain = volumes.InsertNewDisk(drive, kCapacity, u"HOLIDAY");
  WriteBytes(archive, d3);

  // The user offers the disk labelled 003 when the second one (disk 1) is wanted.
  TestStream stream;
  // One entry is used per request: stranger is refused for disk 1, second is accepted, then 0 and
  // plain serve the two later seeks. A fifth request would make at() throw.
  std::vector<int> offers = {stranger, second, 0, plain};
  size_t nextOffer = 0;
  stream.onRequest = [&](OperationStatus&, int32_t) {
    volumes.InsertDisk(drive, offers.at(nextOffer++));
    return true;
  };
  OperationStatus status;
  ASSERT_TRUE(stream.Open(status, U16(archive), false, u"", tdsRemovableDrivesOnly, 0));
  EXPECT_FALSE(stream.IsSpanning());
  EXPECT_FALSE(stream.IsNumbered());
  stream.SetDiskNumber(2);  // the end record said so
  ASSERT_TRUE(stream.SeekVolume(status, 1, 0, kSeekFromBegin)) << status.lastCode;
  // Disk 1 appears twice because the disk labelled 003 was turned down. That disk holds other
  // bytes, so reading from it would also fail the comparison with d2.
  EXPECT_EQ(stream.requests, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(volumes.CurrentDisk(drive), second);
  std::vector<uint8_t> got(300);
  ASSERT_TRUE(stream.ReadExact(status, got.data(), 300));
  EXPECT_EQ(got, d2);
  // Starting at offset 100 of a 300-byte part leaves 200 bytes, which are compared with the tail
  // of d1.
  ASSERT_TRUE(stream.SeekVolume(status, 0, 100, kSeekFromBegin));
  ASSERT_TRUE(stream.ReadExact(status, got.data(), 200));
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 200),
            std::vector<uint8_t>(d1.begin() + 100, d1.end()));
  ASSERT_TRUE(stream.SeekVolume(status, 2, 0, kSeekFromBegin));
  ASSERT_TRUE(stream.ReadExact(status, got.data(), 100));
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 100), d3);
  EXPECT_EQ(stream.requests, (std::vector<int32_t>{1, 1, 0, 2}));
  stream.Close(status, true);
  EXPECT_EQ(status.worstCode, 0);
}

// Opens the archive with the first disk in the drive and searches backwards for the end record,
// which exists only on the last disk. The search has to request that disk and carry on there.
TEST_F(Spanning, ReadingFromTheFirstDiskAsksForTheLastOne) {
  WriteBytes(archive, Bytes(5000, 1));  // no end record on the first disk
  // AddDisk leaves the first disk in the drive, so the file is written through ContentsOf; the
  // disk goes in only when the stream asks.
  const int lastDisk = volumes.AddDisk(drive, kCapacity, u"PKBACK# 002");
  std::vector<uint8_t> tail = Bytes(100, 2);
  std::memcpy(tail.data() + 60, "PK\x05\x06", 4);
  WriteBytes(volumes.ContentsOf(drive, lastDisk) / "backup.zip", tail);

  TestStream stream;
  stream.onRequest = [&](OperationStatus&, int32_t) {
    volumes.InsertDisk(drive, lastDisk);
    return true;
  };
  OperationStatus status;
  ASSERT_TRUE(stream.Open(status, U16(archive), false, u"", tdsRemovableDrivesOnly, 0));
  ASSERT_TRUE(stream.SeekRaw(status, 0, false, kSeekFromEnd, false));
  ASSERT_TRUE(stream.FindBackward(status, "PK\x05\x06", 4, 65535));
  EXPECT_EQ(stream.requests, std::vector<int32_t>{-1});  // disk 0, the last, for the host
  // The position ends up just behind the four signature bytes placed at 60, and 60 + 4 = 64.
  EXPECT_EQ(stream.Tell(false), 64u);
  stream.Close(status, true);
}

// One answer to the question about a disk that already holds files, with the drive kind it is
// given on. The other fields are the expected result of Open, its last code, whether the first
// disk loses its files and label, and how many other disks are requested.
struct NotEmptyCase {
  const char* name;
  int kind;
  int32_t action;
  bool opens;
  int32_t code;
  bool erased;
  int requests;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const NotEmptyCase& c, std::ostream* os) {
  *os << c.name;
}

class NotEmptyDisk : public ::testing::TestWithParam<NotEmptyCase> {};

// Fills a disk with plain, read-only, nested and linked entries, opens a new archive on it and
// checks what the configured answer did to them.
TEST_P(NotEmptyDisk, TheAnswerDecides) {
  const NotEmptyCase& c = GetParam();
  TempFolder dir;
  FakeVolumes volumes;
  const fs::path drive = dir / "drive";
  volumes.AddDrive(drive, 1'000'000, u"OLD LABEL", c.kind);
  // Files and folders, read-only ones included.
  WriteBytes(drive / "notes.txt", Bytes(10));
  WriteBytes(drive / "locked.txt", Bytes(10));
  fs::create_directories(drive / "sub" / "deeper");
  WriteBytes(drive / "sub" / "deeper" / "locked.bin", Bytes(10));
  ASSERT_EQ(chmod((drive / "locked.txt").c_str(), 0444), 0);
  ASSERT_EQ(chmod((drive / "sub" / "deeper" / "locked.bin").c_str(), 0444), 0);
  // A link to a folder outside the disk: erasing removes the link, never what it leads to.
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  WriteBytes(outside / "keep.txt", Bytes(10));
  fs::create_directory_symlink(outside, drive / "link");

  TestStream stream;
  stream.notEmptyAction = c.action;
  int blank = -1;
  // Hands over one blank disk and aborts on a second request, so a stream that kept asking would
  // end with an error and not loop.
  stream.onRequest = [&](OperationStatus& status, int32_t) {
    if (blank >= 0) {
      status.RecordError(terInsertDiskAbort);
      return false;
    }
    blank = volumes.InsertNewDisk(drive, 1'000'000, std::nullopt);
    return true;
  };
  OperationStatus status;
  const bool opened = stream.Open(status, U16(drive / "new.zip"), true, u"", tdsAlways, 0);
  EXPECT_EQ(opened, c.opens);
  EXPECT_EQ(status.lastCode, c.code);
  EXPECT_EQ(static_cast<int>(stream.requests.size()), c.requests);
  // The blank disk given in the AskAnother case raises no second question, so the count is 1 for
  // every case.
  EXPECT_EQ(stream.notEmptyQuestions, 1);
  // Looks at the original disk by number, as in the AskAnother case the drive now holds the blank
  // one.
  const fs::path first = volumes.ContentsOf(drive, 0);
  EXPECT_EQ(fs::exists(first / "notes.txt"), !c.erased);
  EXPECT_EQ(fs::exists(first / "locked.txt"), !c.erased);
  EXPECT_EQ(fs::exists(first / "sub"), !c.erased);
  // Tests the link itself; fs::exists would follow it and report on the outside folder.
  EXPECT_EQ(fs::is_symlink(first / "link"), !c.erased);
  EXPECT_EQ(volumes.DiskOf(drive, 0).label.has_value(), !c.erased);
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  if (opened) {
    // The archive goes on the disk that was accepted.
    EXPECT_TRUE(fs::exists(drive / "new.zip"));
    stream.Close(status, false);
    stream.Discard(status);
  }
}

// The generator turns each case name into the test's suffix, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Actions, NotEmptyDisk,
    ::testing::Values(
        NotEmptyCase{"EraseRemovable", kDriveRemovable, tnaErase, true, 0, true, 0},
        // The same answer on a fixed disk erases nothing; the archive goes beside the files.
        NotEmptyCase{"EraseFixed", kDriveFixed, tnaErase, true, 0, false, 0},
        NotEmptyCase{"Append", kDriveRemovable, tnaAppend, true, 0, false, 0},
        NotEmptyCase{"AskAnother", kDriveRemovable, tnaAskAnother, true, 0, false, 1},
        NotEmptyCase{"Abort", kDriveRemovable, tnaAbort, false, terDiskNotEmptyAbort, false, 0}),
    [](const ::testing::TestParamInfo<NotEmptyCase>& param) { return param.param.name; });

// Covers a hidden file, nested folders and a read-only file. The drive folder itself has to
// remain, empty and without a label.
TEST(EraseVolume, RemovesEverythingAndTheLabel) {
  TempFolder dir;
  FakeVolumes volumes;
  const fs::path drive = dir / "drive";
  volumes.AddDrive(drive, 1'000'000, u"PKBACK# 004");
  WriteBytes(drive / "a", Bytes(3));
  WriteBytes(drive / ".hidden", Bytes(3));
  fs::create_directories(drive / "x" / "y");
  WriteBytes(drive / "x" / "y" / "z", Bytes(3));
  ASSERT_EQ(chmod((drive / "a").c_str(), 0400), 0);
  EXPECT_TRUE(ArchiveStream::EraseVolume(U16(drive)));
  EXPECT_TRUE(fs::is_empty(drive));
  EXPECT_FALSE(volumes.DiskOf(drive, 0).label.has_value());
}

// With 9,500 of 10,000 bytes used, 500 are free, less than the minimum of 1,000, so
// CheckVolumeSpace asks for another disk. The append answer lets the disk's existing files pass,
// leaving the space rule to refuse it.
TEST_F(Spanning, ADiskWithLessThanTheMinimumFreeIsRefused) {
  // The first disk is nearly full already; the user answers with a blank one.
  WriteBytes(drive / "other.dat", Bytes(9500));
  TestStream stream;
  stream.notEmptyAction = tnaAppend;
  stream.minDiskFreeSpace = 1000;
  int blank = -1;
  stream.onRequest = [&](OperationStatus&, int32_t) {
    blank = volumes.InsertNewDisk(drive, kCapacity, std::nullopt);
    return true;
  };
  OperationStatus status;
  ASSERT_TRUE(OpenForWriting(stream, status));
  EXPECT_EQ(stream.requests, std::vector<int32_t>{-1});
  EXPECT_EQ(stream.freeSeen, (std::vector<uint32_t>{500, 10000}));
  EXPECT_EQ(volumes.CurrentDisk(drive), blank);
  stream.Close(status, false);
}

TEST_F(Spanning, ADiskBeingReadIsNeverRefusedForBeingFull) {
  // The space rule is for disks about to be written; a full disk still reads.
  WriteBytes(archive, Bytes(kCapacity));
  TestStream stream;
  stream.minDiskFreeSpace = 5000;
  OperationStatus status;
  ASSERT_TRUE(stream.Open(status, U16(archive), false, u"", tdsRemovableDrivesOnly, 0));
  EXPECT_TRUE(stream.spaceChecks.empty());
  EXPECT_TRUE(stream.requests.empty());
  stream.Close(status, true);
}

// The reserve applies to the first disk alone: 9,000 bytes go there, 10,000 on the second and the
// remaining 6,000 on the third.
TEST_F(Spanning, TheFirstDiskKeepsItsReserve) {
  TestStream stream;
  stream.firstDiskFreeSpace = 1000;
  std::vector<int> inserted;
  stream.onRequest = [&](OperationStatus&, int32_t) {
    inserted.push_back(volumes.InsertNewDisk(drive, kCapacity, std::nullopt));
    return true;
  };
  OperationStatus status;
  ASSERT_TRUE(OpenForWriting(stream, status));
  EXPECT_EQ(stream.RemainingSpace(), kCapacity - 1000);
  const std::vector<uint8_t> data = Bytes(25000);
  ASSERT_TRUE(stream.Write(status, data.data(), 25000, true));
  ASSERT_TRUE(stream.Close(status, true));
  ASSERT_EQ(inserted.size(), 2u);
  EXPECT_EQ(ReadBytes(volumes.ContentsOf(drive, 0) / "backup.zip").size(), kCapacity - 1000);
  EXPECT_EQ(ReadBytes(volumes.ContentsOf(drive, inserted[0]) / "backup.zip").size(), kCapacity);
  EXPECT_EQ(ReadBytes(volumes.ContentsOf(drive, inserted[1]) / "backup.zip").size(), 6000u);
  // The check made during Open sees -1 because no number is set yet; CheckVolumeSpace treats that
  // like disk 0 and applies the reserve.
  EXPECT_EQ(stream.spaceChecks, (std::vector<int32_t>{-1, 1, 2}));
}

// The reserve of 20,000 exceeds the 10,000 free, and the unsigned difference must stop at 0 and
// not wrap round. All 5,000 bytes then go to the second disk, after a single request.
TEST_F(Spanning, AReserveLargerThanTheDiskLeavesNoRoom) {
  TestStream stream;
  stream.firstDiskFreeSpace = 20000;
  std::vector<int> inserted;
  stream.onRequest = [&](OperationStatus&, int32_t) {
    inserted.push_back(volumes.InsertNewDisk(drive, kCapacity, std::nullopt));
    return true;
  };
  OperationStatus status;
  ASSERT_TRUE(OpenForWriting(stream, status));
  EXPECT_EQ(stream.RemainingSpace(), 0u);
  const std::vector<uint8_t> data = Bytes(5000);
  ASSERT_TRUE(stream.Write(status, data.data(), 5000, true));
  ASSERT_TRUE(stream.Close(status, true));
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(ReadBytes(volumes.ContentsOf(drive, inserted[0]) / "backup.zip"), data);
}

// Of 12,000 bytes, 2,000 do not fit, so disk 1 is requested and the default handler refuses. The
// write fails, yet the first disk already has its set label.
TEST_F(Spanning, TheHostCanDeclineTheNextDisk) {
  TestStream stream;  // declines with 517
  OperationStatus status;
  ASSERT_TRUE(OpenForWriting(stream, status));
  const std::vector<uint8_t> data = Bytes(12000);
  EXPECT_FALSE(stream.Write(status, data.data(), 12000, true));
  EXPECT_EQ(status.lastCode, terInsertDiskAbort);
  EXPECT_EQ(stream.requests, std::vector<int32_t>{1});
  EXPECT_EQ(volumes.DiskOf(drive, 0).label, u"PKBACK# 001");
  stream.Close(status, false);
  ASSERT_TRUE(stream.Discard(status));
  EXPECT_FALSE(fs::exists(archive));  // only the current disk's file goes
}

// A volume with 8,000,000,000 bytes free exceeds what 32 bits can hold, so the figure is capped at
// kNoPosition. On the small volume 100,000 - 30,000 gives 70,000 until a.zip is open, when its own
// 30,000 bytes are added back.
TEST(FreeSpace, IsCappedAndCountsTheOpenVolume) {
  TempFolder dir;
  FakeVolumes volumes;
  volumes.AddDrive(dir / "big", 8'000'000'000ull, std::nullopt);
  volumes.AddDrive(dir / "small", 100'000, std::nullopt, kDriveFixed);
  WriteBytes(dir / "small" / "a.zip", Bytes(30'000));
  TestStream stream;
  EXPECT_EQ(stream.FreeSpace(U16(dir / "big" / "x.zip")), kNoPosition);
  EXPECT_EQ(stream.FreeSpace(U16(dir / "small" / "a.zip")), 70'000u);
  OperationStatus status;
  ASSERT_TRUE(stream.Open(status, U16(dir / "small" / "a.zip"), false, u"", tdsNever, 0));
  // The open volume will be overwritten or extended, so its space counts as free.
  EXPECT_EQ(stream.FreeSpace(U16(dir / "small" / "a.zip")), 100'000u);
  EXPECT_EQ(stream.FreeSpace(U16(dir / "big" / "x.zip")), kNoPosition);
  stream.Close(status, true);
}

// The minimum is set close to the 32-bit limit. The capped figure must not compare below it, or
// CheckVolumeSpace would request another disk although 8,000,000,000 bytes are free.
TEST(FreeSpace, MoreThan4GBNeverMovesToAnotherDisk) {
  TempFolder dir;
  FakeVolumes volumes;
  volumes.AddDrive(dir / "big", 8'000'000'000ull, std::nullopt);
  TestStream stream;
  stream.minDiskFreeSpace = 0xFFFFFFF0u;
  OperationStatus status;
  ASSERT_TRUE(stream.Open(status, U16(dir / "big" / "a.zip"), true, u"", tdsAlways, 0));
  EXPECT_TRUE(stream.requests.empty());
  EXPECT_EQ(stream.freeSeen, std::vector<uint32_t>{kNoPosition});
  stream.Close(status, false);
  stream.Discard(status);
}

}  // namespace
}  // namespace tarnex
