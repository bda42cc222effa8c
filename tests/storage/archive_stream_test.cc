// The archive stream over single files and split parts: opening, reading, writing with space
// accounting, header buffering, marks, signature searches, the temporary file and clean-up.
#include "storage/archive_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "storage/disk_spanning.h"
#include "stream_test_support.h"
#include "support/fake_volumes.h"

namespace tarnex {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::PermissionBits;
using testing::ReadBytes;
using testing::TempFolder;
using testing::TestStream;
using testing::U16;
using testing::WriteBytes;

const uint8_t kEndSignature[4] = {'P', 'K', 5, 6};

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  return std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(from),
                              bytes.begin() + static_cast<ptrdiff_t>(from + count));
}

// Opens a new archive for writing as an operation does, including the directory reader's
// disk number 0 for a new archive.
bool OpenNew(TestStream& stream, OperationStatus& status, const fs::path& name,
             const std::u16string& temp = {}, uint32_t split = 0, int32_t spanning = tdsNever) {
  if (!stream.Open(status, U16(name), true, temp, spanning, split)) return false;
  stream.SetDiskNumber(0);
  return true;
}

// ---- opening ----------------------------------------------------------------------------

TEST(ArchiveStreamOpen, ReadingAnEmptyOrMissingFileFails) {
  TempFolder dir;
  WriteBytes(dir / "empty.zip", {});
  struct Case {
    const char* name;
    int32_t code;
  } cases[] = {{"empty.zip", terEmptyZipFile}, {"missing.zip", terOpenZipFile}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStream stream;
    OperationStatus status;
    EXPECT_FALSE(stream.Open(status, U16(dir / c.name), false, u"", tdsNever, 0));
    EXPECT_EQ(status.lastCode, c.code);
    EXPECT_EQ(status.lastSeverity, kSeverityError);
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_TRUE(stream.requests.empty());
  }
  EXPECT_TRUE(fs::exists(dir / "empty.zip"));
  EXPECT_FALSE(fs::exists(dir / "missing.zip"));
}

TEST(ArchiveStreamOpen, WrongStateIsAnInternalError) {
  TempFolder dir;
  WriteBytes(dir / "a.zip", Bytes(10));
  TestStream stream;
  OperationStatus status;
  // A temporary file only goes with writing.
  EXPECT_FALSE(stream.Open(status, U16(dir / "a.zip"), false, U16(dir / "t"), tdsNever, 0));
  EXPECT_EQ(status.lastCode, terInternalError);
  ASSERT_TRUE(stream.Open(status = OperationStatus(), U16(dir / "a.zip"), false, u"", 0, 0));
  EXPECT_FALSE(stream.Open(status, U16(dir / "a.zip"), false, u"", tdsNever, 0));
  EXPECT_EQ(status.lastCode, terInternalError);
  // Writing on a stream opened for reading.
  status = OperationStatus();
  EXPECT_FALSE(stream.Write(status, "x", 1, true));
  EXPECT_EQ(status.lastCode, terInternalError);
  // A disk number below -1 is a skip, not an error.
  status = OperationStatus();
  EXPECT_FALSE(stream.SeekVolume(status, -2, 0, kSeekFromBegin));
  EXPECT_EQ(status.lastCode, tsrInvalidDiskNumber);
  EXPECT_EQ(status.lastSeverity, kSeveritySkip);
  EXPECT_TRUE(stream.Close(status = OperationStatus(), true));
  EXPECT_EQ(status.lastCode, 0);
  EXPECT_EQ(stream.Tell(false), kNoPosition);
}

TEST(ArchiveStreamOpen, AnExistingArchiveCannotBeSplitOrSpanned) {
  TempFolder dir;
  FakeVolumes volumes;
  volumes.AddDrive(dir / "fixed", 100'000'000, std::nullopt, kDriveFixed);
  const fs::path archive = dir / "fixed" / "old.zip";
  const std::vector<uint8_t> original = Bytes(500);
  WriteBytes(archive, original);

  struct Case {
    int32_t spanning;
    uint32_t split;
    int32_t code;
  } cases[] = {
      {tdsNever, 1000000, terCannotUpdateAndSpan},
      {tdsAlways, 0, terCannotUpdateAndSpan},
      // No spanning on a fixed disk, so nothing stands in the way of an update.
      {tdsRemovableDrivesOnly, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spanning * 10 + (c.split > 0));
    TestStream stream;
    OperationStatus status;
    EXPECT_EQ(stream.Open(status, U16(archive), true, u"", c.spanning, c.split), c.code == 0);
    EXPECT_EQ(status.lastCode, c.code);
    EXPECT_EQ(stream.IsOpen(), c.code == 0);
    EXPECT_EQ(stream.IsSpanning(), c.spanning == tdsAlways);
    stream.Close(status, false);
    EXPECT_TRUE(stream.Discard(status));
    EXPECT_EQ(ReadBytes(archive), original);
  }
}

TEST(ArchiveStreamOpen, SpanningModeFollowsTheDriveKind) {
  TempFolder dir;
  FakeVolumes volumes;
  struct Case {
    int kind;
    int32_t mode;
    bool write;
    bool spanning;
  } cases[] = {
      {kDriveRemovable, tdsRemovableDrivesOnly, true, true},
      {kDriveCdRom, tdsRemovableDrivesOnly, true, true},
      {kDriveUnknown, tdsRemovableDrivesOnly, true, true},
      {kDriveFixed, tdsRemovableDrivesOnly, true, false},
      {kDriveFixed, tdsAlways, true, true},
      {kDriveRemovable, tdsNever, true, false},
      {kDriveRemovable, tdsAlways, false, false},  // never while reading
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const fs::path drive = dir / ("drive" + std::to_string(n++));
    volumes.AddDrive(drive, 1'000'000, std::nullopt, c.kind);
    if (!c.write) WriteBytes(drive / "a.zip", Bytes(10));
    TestStream stream;
    OperationStatus status;
    ASSERT_TRUE(stream.Open(status, U16(drive / "a.zip"), c.write, u"", c.mode, 0));
    EXPECT_EQ(stream.IsSpanning(), c.spanning);
    stream.Close(status, false);
  }
}

TEST(ArchiveStreamOpen, ASplitArchiveNeedsANameThatCanBeNumbered) {
  // backup.7z1 would give every part the base name itself, and the second part would empty
  // the first: writing it split is refused before any file is made.
  TempFolder dir;
  for (const char* name : {"backup.7z1", "data2"}) {
    SCOPED_TRACE(name);
    TestStream stream;
    OperationStatus status;
    EXPECT_FALSE(stream.Open(status, U16(dir / name), true, u"", tdsNever, 1000));
    EXPECT_EQ(status.lastCode, terOpenZipFile);
    EXPECT_FALSE(fs::exists(dir / name));
    EXPECT_TRUE(stream.Discard(status));
    // Without a split size the same name is an ordinary single-file archive.
    ASSERT_TRUE(OpenNew(stream, status = OperationStatus(), dir / name));
    EXPECT_TRUE(stream.Write(status, "abc", 3, true));
    EXPECT_TRUE(stream.Close(status, true));
    EXPECT_EQ(ReadBytes(dir / name).size(), 3u);
  }
}

// ---- reading ----------------------------------------------------------------------------

TEST(ArchiveStreamRead, ReadingPastTheEndOfASingleFileAsksForTheNextDisk) {
  TempFolder dir;
  WriteBytes(dir / "a.zip", Bytes(100));
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(stream.Open(status, U16(dir / "a.zip"), false, u"", tdsNever, 0));
  stream.SetDiskNumber(0);
  uint8_t buffer[200];
  uint32_t got = 0;
  ASSERT_TRUE(stream.ReadSome(status, buffer, 200, got));
  EXPECT_EQ(got, 100u);
  EXPECT_FALSE(stream.ReadSome(status, buffer, 200, got, true));
  EXPECT_EQ(status.lastCode, terEndOfZipFile);
  EXPECT_TRUE(stream.requests.empty());
  // Advancing asks the host for disk 1, who declines here.
  EXPECT_FALSE(stream.ReadSome(status, buffer, 200, got));
  EXPECT_EQ(status.lastCode, terInsertDiskAbort);
  EXPECT_EQ(stream.requests, std::vector<int32_t>{1});
  stream.Close(status, true);
}

TEST(ArchiveStreamRead, PastTheEndOnAFixedDiskTheSameFileIsNotReadAgain) {
  // With a host that confirms every disk request, reading past the end of a single file on
  // a fixed disk went on in the same file as the next disk, so a search for a signature the
  // file lacks went round for ever and a read ran on into the file's own start.
  TempFolder dir;
  FakeVolumes volumes;
  volumes.AddDrive(dir / "fixed", 1'000'000, std::nullopt, kDriveFixed);
  const fs::path archive = dir / "fixed" / "a.zip";
  WriteBytes(archive, Bytes(1000));
  for (bool search : {true, false}) {
    SCOPED_TRACE(search ? "search" : "read");
    TestStream stream;
    stream.onRequest = [](OperationStatus&, int32_t) { return true; };
    stream.abortAfter = 5000;  // ends the loop, with 518, should it come back
    OperationStatus status;
    ASSERT_TRUE(stream.Open(status, U16(archive), false, u"", tdsNever, 0));
    stream.SetDiskNumber(0);
    ASSERT_TRUE(stream.SeekVolume(status, 0, 900, kSeekFromBegin));
    std::vector<uint8_t> got(200);
    EXPECT_FALSE(search ? stream.FindForward(status, kEndSignature, 4, false)
                        : stream.ReadExact(status, got.data(), 200));
    EXPECT_EQ(status.lastCode, terEndOfZipFile);
    EXPECT_EQ(stream.requests, std::vector<int32_t>{1});
    stream.Close(status, true);
  }
}

// ---- writing ----------------------------------------------------------------------------

TEST(ArchiveStreamWrite, SplitSizeLimitsRecordsAndParts) {
  TempFolder dir;
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(OpenNew(stream, status, dir / "backup.zip", u"", 100));

  // An unsplittable record longer than a part can never be placed.
  const std::vector<uint8_t> record = Bytes(101);
  EXPECT_FALSE(stream.Write(status, record.data(), 101, false));
  EXPECT_EQ(status.lastCode, terSplitSizeTooSmall);
  EXPECT_EQ(status.lastSeverity, kSeverityError);

  // 150 splittable bytes with 60 left in the part: 60 here, 90 in the next part.
  status = OperationStatus();
  const std::vector<uint8_t> head = Bytes(40, 2);
  const std::vector<uint8_t> data = Bytes(150, 3);
  ASSERT_TRUE(stream.Write(status, head.data(), 40, true));
  ASSERT_TRUE(stream.Write(status, data.data(), 150, true));
  int16_t disk = -9;
  uint32_t offset = 9;
  uint32_t length = 0;
  stream.GetLastWrite(&disk, &offset, &length);
  EXPECT_EQ(disk, 1);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(length, 90u);
  EXPECT_EQ(stream.DiskNumber(), 1);
  ASSERT_TRUE(stream.Close(status, true));
  EXPECT_EQ(ReadBytes(dir / "backup.zip"), Concat(head, Slice(data, 0, 60)));
  EXPECT_EQ(ReadBytes(dir / "backup.z02"), Slice(data, 60, 90));
  EXPECT_TRUE(stream.requests.empty());
  EXPECT_EQ(status.lastCode, 0);
}

TEST(ArchiveStreamWrite, ABufferedHeaderLandsWholeOnTheNextVolume) {
  TempFolder dir;
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(OpenNew(stream, status, dir / "backup.zip", u"", 100));
  const std::vector<uint8_t> data = Bytes(80);
  const std::vector<uint8_t> header = Bytes(30, 7);
  ASSERT_TRUE(stream.Write(status, data.data(), 80, true));
  ASSERT_TRUE(stream.SetBuffering(status, true));
  EXPECT_TRUE(stream.IsBuffering());
  // Splittable data may not go into a header buffer.
  EXPECT_FALSE(stream.Write(status, data.data(), 5, true));
  EXPECT_EQ(status.lastCode, terInternalError);
  status = OperationStatus();
  ASSERT_TRUE(stream.Write(status, header.data(), 10, false));
  ASSERT_TRUE(stream.Write(status, header.data() + 10, 20, false));
  EXPECT_EQ(ReadBytes(dir / "backup.zip").size(), 80u);  // nothing reached the file yet
  ASSERT_TRUE(stream.SetBuffering(status, false));
  EXPECT_FALSE(stream.IsBuffering());
  int16_t disk = -9;
  uint32_t offset = 9;
  uint32_t length = 0;
  stream.GetLastWrite(&disk, &offset, &length);
  EXPECT_EQ(disk, 1);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(length, 30u);
  ASSERT_TRUE(stream.Close(status, true));
  EXPECT_EQ(ReadBytes(dir / "backup.zip"), data);
  EXPECT_EQ(ReadBytes(dir / "backup.z02"), header);
}

TEST(ArchiveStreamWrite, HeaderBufferGrowsPast32K) {
  TempFolder dir;
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(OpenNew(stream, status, dir / "a.zip"));
  const std::vector<uint8_t> big = Bytes(100000);
  ASSERT_TRUE(stream.SetBuffering(status, true));
  ASSERT_TRUE(stream.Write(status, big.data(), 1000, false));
  ASSERT_TRUE(stream.Write(status, big.data() + 1000, 99000, false));
  // On and on again: the held bytes go out, buffering stays on for the next header.
  ASSERT_TRUE(stream.SetBuffering(status, true));
  EXPECT_TRUE(stream.IsBuffering());
  ASSERT_TRUE(stream.SetBuffering(status, false));
  ASSERT_TRUE(stream.Close(status, true));
  EXPECT_EQ(ReadBytes(dir / "a.zip"), big);
}

TEST(ArchiveStreamWrite, CloseWithBufferingOnWarnsAndStillWrites) {
  TempFolder dir;
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(OpenNew(stream, status, dir / "a.zip"));
  ASSERT_TRUE(stream.SetBuffering(status, true));
  ASSERT_TRUE(stream.Write(status, "header", 6, false));
  EXPECT_TRUE(stream.Close(status, true));
  EXPECT_EQ(status.lastCode, twrIncompleteWrite);
  EXPECT_EQ(status.lastSeverity, kSeverityWarning);
  const std::vector<uint8_t> expected = {'h', 'e', 'a', 'd', 'e', 'r'};
  EXPECT_EQ(ReadBytes(dir / "a.zip"), expected);
}

TEST(ArchiveStreamWrite, AFullDiskWithoutSpanningEndsIn507) {
  TempFolder dir;
  FakeVolumes volumes;
  volumes.AddDrive(dir / "small", 1000, std::nullopt, kDriveFixed);
  const std::vector<uint8_t> data = Bytes(1500);
  for (bool splittable : {true, false}) {
    SCOPED_TRACE(splittable);
    TestStream stream;
    OperationStatus status;
    ASSERT_TRUE(OpenNew(stream, status, dir / "small" / "a.zip"));
    EXPECT_EQ(stream.RemainingSpace(), 1000u);
    EXPECT_FALSE(stream.Write(status, data.data(), 1500, splittable));
    EXPECT_EQ(status.lastCode, terWriteZipFile);
    EXPECT_TRUE(stream.requests.empty());
    stream.Close(status, false);
    EXPECT_EQ(ReadBytes(dir / "small" / "a.zip").size(), splittable ? 1000u : 0u);
    stream.Discard(status);
    EXPECT_FALSE(fs::exists(dir / "small" / "a.zip"));
  }
}

TEST(ArchiveStreamWrite, CloseKeepsTheArchiveWhenHeldBytesCannotBeWritten) {
  // Close committed the temporary file even when the header bytes it still held could not
  // be written, so an update that ran out of space replaced the archive with a fragment.
  TempFolder dir;
  FakeVolumes volumes;
  volumes.AddDrive(dir / "fixed", 3000, std::nullopt, kDriveFixed);
  const fs::path archive = dir / "fixed" / "a.zip";
  const std::vector<uint8_t> original = Bytes(1000);
  WriteBytes(archive, original);
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(stream.Open(status, U16(archive), true, U16(dir / "_Ztmp"), tdsNever, 0));
  stream.SetDiskNumber(0);
  ASSERT_TRUE(stream.CopyFromArchive(status, 600));
  // An end record with a long comment, left buffered: 2500 bytes where 2400 remain.
  const std::vector<uint8_t> record = Bytes(2500, 4);
  ASSERT_TRUE(stream.SetBuffering(status, true));
  ASSERT_TRUE(stream.Write(status, record.data(), 2500, false));
  EXPECT_FALSE(stream.Close(status, true));
  EXPECT_EQ(status.lastCode, terWriteZipFile);
  EXPECT_EQ(ReadBytes(archive), original);
  ASSERT_TRUE(stream.Discard(status));
  EXPECT_EQ(ReadBytes(archive), original);
  EXPECT_FALSE(fs::exists(dir / "_Ztmp"));
}

TEST(ArchiveStreamWrite, DestroyingAStreamNeverAsksForAnotherVolume) {
  // Destroying an open stream whose held header bytes did not fit on the current part made
  // the base class ask its already destroyed derived class for the next volume, and the
  // process died of a pure virtual call.
  TempFolder dir;
  const std::vector<uint8_t> data = Bytes(90);
  {
    TestStream stream;
    OperationStatus status;
    ASSERT_TRUE(OpenNew(stream, status, dir / "backup.zip", u"", 100));
    ASSERT_TRUE(stream.Write(status, data.data(), 90, true));
    ASSERT_TRUE(stream.SetBuffering(status, true));
    ASSERT_TRUE(stream.Write(status, data.data(), 30, false));
  }
  EXPECT_EQ(ReadBytes(dir / "backup.zip"), data);
  EXPECT_FALSE(fs::exists(dir / "backup.z02"));
}

// ---- marks ------------------------------------------------------------------------------

TEST(ArchiveStreamMark, AHeaderIsRewrittenInPlaceThroughTheMark) {
  TempFolder dir;
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(OpenNew(stream, status, dir / "a.zip", U16(dir / "_Ztemp")));
  ASSERT_TRUE(stream.Write(status, "0123", 4, true));
  stream.MarkPosition(false);
  ASSERT_TRUE(stream.Write(status, "HDR?", 4, false));
  ASSERT_TRUE(stream.Write(status, "data", 4, true));
  ASSERT_TRUE(stream.SwapToMark(true, true));
  EXPECT_TRUE(stream.IsUnlimited());
  EXPECT_EQ(stream.Tell(true), 4u);
  ASSERT_TRUE(stream.Write(status, "HDR!", 4, false));
  ASSERT_TRUE(stream.SwapToMark(false, false));
  EXPECT_EQ(stream.Tell(true), 12u);
  EXPECT_FALSE(stream.IsUnlimited());
  ASSERT_TRUE(stream.Write(status, "next", 4, true));
  // An entry that failed is cut off again.
  stream.MarkPosition(false);
  ASSERT_TRUE(stream.Write(status, "junk", 4, true));
  ASSERT_TRUE(stream.SwapToMark(false, false));
  EXPECT_TRUE(stream.Truncate());
  ASSERT_TRUE(stream.Close(status, true));
  const std::string expected = "0123HDR!datanext";
  EXPECT_EQ(ReadBytes(dir / "a.zip"), std::vector<uint8_t>(expected.begin(), expected.end()));
}

TEST(ArchiveStreamMark, AChangeOfVolumeForgetsTheMark) {
  TempFolder dir;
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(OpenNew(stream, status, dir / "backup.zip", u"", 100));
  stream.MarkPosition(false);
  EXPECT_TRUE(stream.HasMark());
  const std::vector<uint8_t> data = Bytes(150);
  ASSERT_TRUE(stream.Write(status, data.data(), 150, true));
  status = OperationStatus();
  EXPECT_FALSE(stream.HasMark());
  EXPECT_FALSE(stream.SwapToMark(true, true));
  EXPECT_EQ(status.lastCode, 0);  // nothing recorded: the caller writes a descriptor instead
  EXPECT_EQ(stream.Tell(true), 50u);
  stream.Close(status, true);
}

// ---- signature searches -----------------------------------------------------------------

TEST(ArchiveStreamFind, ForwardFindsAPatternAnywhereInTheReads) {
  // Offsets at the start, at and across the 32 KB read boundary, and near the end; some with
  // a partial match just before the real one.
  struct Case {
    size_t offset;
    bool decoy;
  } cases[] = {{0, false},     {1000, true},  {32764, false}, {32765, false}, {32766, true},
               {32767, false}, {32768, true}, {65534, false}, {99996, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    TempFolder dir;
    std::vector<uint8_t> bytes(100000, 0x20);
    std::memcpy(bytes.data() + c.offset, kEndSignature, 4);
    if (c.decoy && c.offset >= 3) std::memcpy(bytes.data() + c.offset - 3, "PK\x05", 3);
    WriteBytes(dir / "a.zip", bytes);
    TestStream stream;
    OperationStatus status;
    ASSERT_TRUE(stream.Open(status, U16(dir / "a.zip"), false, u"", tdsNever, 0));
    ASSERT_TRUE(stream.FindForward(status, kEndSignature, 4, true)) << status.lastCode;
    EXPECT_EQ(stream.Tell(false), c.offset + 4);
    EXPECT_GT(stream.continues, 0);
    stream.Close(status, true);
  }
}

TEST(ArchiveStreamFind, ForwardStopsAtTheEndOrWhenAborted) {
  TempFolder dir;
  WriteBytes(dir / "a.zip", std::vector<uint8_t>(40000, 1));
  {
    TestStream stream;
    OperationStatus status;
    ASSERT_TRUE(stream.Open(status, U16(dir / "a.zip"), false, u"", tdsNever, 0));
    EXPECT_FALSE(stream.FindForward(status, kEndSignature, 4, true));
    EXPECT_EQ(status.lastCode, terEndOfZipFile);
    EXPECT_EQ(stream.continues, 40000);  // asked after every byte compared
    stream.Close(status, true);
  }
  {
    TestStream stream;
    stream.abortAfter = 10;
    OperationStatus status;
    ASSERT_TRUE(stream.Open(status, U16(dir / "a.zip"), false, u"", tdsNever, 0));
    EXPECT_FALSE(stream.FindForward(status, kEndSignature, 4, true));
    EXPECT_EQ(status.lastCode, terUserAbort);
    stream.Close(status, true);
  }
}

TEST(ArchiveStreamFind, BackwardFindsTheLastOccurrenceWithinReach) {
  TempFolder dir;
  std::vector<uint8_t> bytes(70000, 0);
  std::memcpy(bytes.data() + 100, kEndSignature, 4);
  std::memcpy(bytes.data() + 69000, kEndSignature, 4);
  std::memcpy(bytes.data() + 69500, kEndSignature, 4);
  WriteBytes(dir / "a.zip", bytes);
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(stream.Open(status, U16(dir / "a.zip"), false, u"", tdsNever, 0));
  ASSERT_TRUE(stream.SeekRaw(status, 0, false, kSeekFromEnd, false));
  ASSERT_TRUE(stream.FindBackward(status, kEndSignature, 4, 65535));
  EXPECT_EQ(stream.Tell(false), 69504u);
  // From there backwards again: the next one before it.
  ASSERT_TRUE(stream.SeekRaw(status, -4, true, kSeekFromCurrent, false));
  ASSERT_TRUE(stream.FindBackward(status, kEndSignature, 4, 65535));
  EXPECT_EQ(stream.Tell(false), 69004u);
  EXPECT_TRUE(stream.requests.empty());
  // A forward offset handed to the backward form is a caller's mistake.
  EXPECT_FALSE(stream.SeekRaw(status, 4, true, kSeekFromCurrent, false));
  EXPECT_EQ(status.lastCode, terInternalError);
  stream.Close(status, true);
}

TEST(ArchiveStreamFind, BackwardWithoutASignatureAsksForTheLastDisk) {
  // The signature at offset 100 lies beyond the reach of 65535 bytes from the end.
  TempFolder dir;
  std::vector<uint8_t> bytes(70000, 0);
  std::memcpy(bytes.data() + 100, kEndSignature, 4);
  WriteBytes(dir / "a.zip", bytes);
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(stream.Open(status, U16(dir / "a.zip"), false, u"", tdsNever, 0));
  ASSERT_TRUE(stream.SeekRaw(status, 0, false, kSeekFromEnd, false));
  EXPECT_FALSE(stream.FindBackward(status, kEndSignature, 4, 65535));
  EXPECT_EQ(status.lastCode, terInsertDiskAbort);
  EXPECT_EQ(stream.requests, std::vector<int32_t>{-1});  // disk 0 towards the host
  stream.Close(status, true);
}

// ---- split archives ---------------------------------------------------------------------

// Writes an entry as an operation does: a buffered local header, then its data splittable.
void WriteEntry(TestStream& stream, OperationStatus& status, const std::vector<uint8_t>& header,
                const std::vector<uint8_t>& data, std::vector<uint8_t>& all) {
  stream.MarkPosition(false);
  ASSERT_TRUE(stream.SetBuffering(status, true));
  ASSERT_TRUE(stream.Write(status, header.data(), static_cast<uint32_t>(header.size()), false));
  ASSERT_TRUE(stream.SetBuffering(status, false));
  ASSERT_TRUE(stream.Write(status, data.data(), static_cast<uint32_t>(data.size()), true));
  all = Concat(all, header);
  all = Concat(all, data);
}

TEST(ArchiveStreamSplit, ThreeMegabytesMakeThreeParts) {
  TempFolder dir;
  const uint32_t split = 1457664;
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(OpenNew(stream, status, dir / "backup.zip", U16(dir / "_Ztmp"), split));
  std::vector<uint8_t> all;
  for (uint32_t i = 0; i < 6; ++i) {
    WriteEntry(stream, status, Bytes(46, 100 + i), Bytes(500000, i), all);
  }
  // The central directory and end record, each buffered so that none straddles two parts.
  const std::vector<uint8_t> central = Bytes(6 * 62, 77);
  ASSERT_TRUE(stream.SetBuffering(status, true));
  ASSERT_TRUE(stream.Write(status, central.data(), static_cast<uint32_t>(central.size()), false));
  ASSERT_TRUE(stream.SetBuffering(status, false));
  std::vector<uint8_t> end(22, 0);
  std::memcpy(end.data(), kEndSignature, 4);
  ASSERT_TRUE(stream.SetBuffering(status, true));
  ASSERT_TRUE(stream.Write(status, end.data(), 22, false));
  ASSERT_TRUE(stream.SetBuffering(status, false));
  all = Concat(Concat(all, central), end);
  EXPECT_EQ(stream.DiskNumber(), 2);
  ASSERT_TRUE(stream.Close(status, true));
  EXPECT_EQ(status.worstCode, 0);

  EXPECT_TRUE(stream.requests.empty());
  const std::vector<uint8_t> p1 = ReadBytes(dir / "backup.zip");
  const std::vector<uint8_t> p2 = ReadBytes(dir / "backup.z02");
  const std::vector<uint8_t> p3 = ReadBytes(dir / "backup.z03");
  EXPECT_LE(p1.size(), split);
  EXPECT_LE(p2.size(), split);
  EXPECT_LE(p3.size(), split);
  EXPECT_EQ(p1.size(), split);  // no header had to move on at this boundary
  EXPECT_FALSE(fs::exists(dir / "backup.z04"));
  EXPECT_FALSE(fs::exists(dir / "_Ztmp"));
  EXPECT_EQ(Concat(Concat(p1, p2), p3), all);
  EXPECT_EQ(Slice(p3, p3.size() - 22, 22), end);
}

TEST(ArchiveStreamSplit, ARefusedPartEndsTheWriteInsteadOfLookingAgainForEver) {
  // A part of a split archive refused by the space check was looked at again and again,
  // since no part is ever asked for: the write hung until the host aborted.
  struct Case {
    const char* name;
    uint32_t minFree;
    bool opens;  // the first part passes, the second one is refused
  } cases[] = {{"first part", 5000, false}, {"second part", 950, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    FakeVolumes volumes;
    volumes.AddDrive(dir / "fixed", 1000, std::nullopt, kDriveFixed);
    TestStream stream;
    stream.minDiskFreeSpace = c.minFree;
    stream.abortAfter = 100;  // ends the loop, with 518, should it come back
    OperationStatus status;
    const fs::path archive = dir / "fixed" / "backup.zip";
    EXPECT_EQ(OpenNew(stream, status, archive, u"", 100), c.opens);
    if (c.opens) {
      const std::vector<uint8_t> data = Bytes(150);
      EXPECT_FALSE(stream.Write(status, data.data(), 150, true));
    }
    EXPECT_EQ(status.lastCode, terOpenZipFile);
    EXPECT_EQ(stream.spaceChecks.size(), c.opens ? 2u : 1u);
    EXPECT_TRUE(stream.requests.empty());
    stream.Close(status, false);
    ASSERT_TRUE(stream.Discard(status));
    EXPECT_TRUE(fs::is_empty(dir / "fixed"));
  }
}

class SplitSet : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(dir / "backup.zip", part0);
    WriteBytes(dir / "backup.z02", part1);
    WriteBytes(dir / "backup.z03", part2);
  }
  TempFolder dir;
  const std::vector<uint8_t> part0 = Bytes(300, 1);
  const std::vector<uint8_t> part1 = Bytes(200, 2);
  const std::vector<uint8_t> part2 = Bytes(100, 3);
};

TEST_F(SplitSet, ReadingFromTheFirstPartNameStartsAtTheLastPart) {
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(stream.Open(status, U16(dir / "backup.zip"), false, u"", tdsRemovableDrivesOnly, 0));
  EXPECT_TRUE(stream.IsNumbered());
  EXPECT_EQ(stream.VolumeName(), U16(dir / "backup.z03"));
  stream.SetDiskNumber(2);
  uint8_t byte = 0;
  ASSERT_TRUE(stream.ReadExact(status, &byte, 1));
  EXPECT_EQ(byte, part2[0]);
  // An entry on disk 0, read on across the end of the part into the next one.
  ASSERT_TRUE(stream.SeekVolume(status, 0, 250, kSeekFromBegin));
  EXPECT_EQ(stream.VolumeName(), U16(dir / "backup.zip"));
  std::vector<uint8_t> got(100);
  ASSERT_TRUE(stream.ReadExact(status, got.data(), 100));
  EXPECT_EQ(got, Concat(Slice(part0, 250, 50), Slice(part1, 0, 50)));
  EXPECT_EQ(stream.DiskNumber(), 1);
  EXPECT_TRUE(stream.requests.empty());
  EXPECT_EQ(stream.confirms, 0);
  stream.Close(status, true);
  EXPECT_EQ(status.worstCode, 0);
}

TEST_F(SplitSet, AMissingMiddlePartIsAskedFor) {
  fs::rename(dir / "backup.z02", dir / "kept.z02");
  {
    TestStream stream;
    OperationStatus status;
    ASSERT_TRUE(stream.Open(status, U16(dir / "backup.zip"), false, u"", tdsNever, 0));
    stream.SetDiskNumber(2);
    EXPECT_FALSE(stream.SeekVolume(status, 1, 0, kSeekFromBegin));
    EXPECT_EQ(status.lastCode, terInsertDiskAbort);
    EXPECT_EQ(stream.requests, std::vector<int32_t>{1});  // disk 2 towards the host
    EXPECT_FALSE(stream.IsOpen());
    stream.Close(status, true);
  }
  // A host that provides the part.
  TestStream stream;
  stream.onRequest = [&](OperationStatus&, int32_t) {
    fs::rename(dir / "kept.z02", dir / "backup.z02");
    return true;
  };
  OperationStatus status;
  ASSERT_TRUE(stream.Open(status, U16(dir / "backup.zip"), false, u"", tdsNever, 0));
  stream.SetDiskNumber(2);
  ASSERT_TRUE(stream.SeekVolume(status, 1, 10, kSeekFromBegin));
  uint8_t byte = 0;
  ASSERT_TRUE(stream.ReadExact(status, &byte, 1));
  EXPECT_EQ(byte, part1[10]);
  EXPECT_EQ(stream.requests, std::vector<int32_t>{1});
  stream.Close(status, true);
}

TEST_F(SplitSet, APartNamedByItsOwnNumberIsASingleFile) {
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(stream.Open(status, U16(dir / "backup.z03"), false, u"", tdsNever, 0));
  EXPECT_FALSE(stream.IsNumbered());
  EXPECT_EQ(stream.VolumeName(), U16(dir / "backup.z03"));
  std::vector<uint8_t> got(100);
  ASSERT_TRUE(stream.ReadExact(status, got.data(), 100));
  EXPECT_EQ(got, part2);
  stream.Close(status, true);
}

TEST(ArchiveStreamDiscard, AFailedSplitWriteRemovesEveryPartAndTheTemporaryFile) {
  TempFolder dir;
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(OpenNew(stream, status, dir / "backup.zip", U16(dir / "_Ztmp"), 100));
  const std::vector<uint8_t> data = Bytes(250);
  ASSERT_TRUE(stream.Write(status, data.data(), 250, true));
  EXPECT_EQ(stream.DiskNumber(), 2);
  EXPECT_TRUE(fs::exists(dir / "backup.zip"));
  EXPECT_TRUE(fs::exists(dir / "backup.z02"));
  EXPECT_TRUE(fs::exists(dir / "backup.z03"));
  EXPECT_TRUE(fs::exists(dir / "_Ztmp"));
  // A record that does not fit into any part fails the operation.
  EXPECT_FALSE(stream.Write(status, data.data(), 101, false));
  EXPECT_FALSE(stream.Close(status, false));
  // The stream must be closed first.
  ASSERT_TRUE(stream.Discard(status));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ArchiveStreamDiscard, APartThatCannotBeMadeLeavesNoEarlierPartBehind) {
  // When the next part could not be opened, the stream kept that part's name for the
  // volume it still stood on, so Discard deleted a file that was never made and left the
  // last part written on the disk.
  TempFolder dir;
  // The hundredth part's name is one byte longer than the first's: 256 bytes, one more than
  // the file system takes.
  const std::string stem(251, 'b');
  WriteBytes(dir / (stem + ".z100"), {});
  std::error_code tooLong;
  if (fs::exists(dir / (stem + ".z100"), tooLong)) {
    GTEST_SKIP() << "this file system takes names of more than 255 bytes";
  }
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(OpenNew(stream, status, dir / (stem + ".zip"), U16(dir / "_Ztmp"), 10));
  const std::vector<uint8_t> data = Bytes(995);
  EXPECT_FALSE(stream.Write(status, data.data(), 995, true));
  EXPECT_EQ(status.lastCode, terOpenZipFile);
  EXPECT_EQ(stream.DiskNumber(), 98);  // the parts up to .z99 were written
  EXPECT_EQ(ReadBytes(dir / (stem + ".z99")).size(), 10u);
  stream.Close(status, false);
  ASSERT_TRUE(stream.Discard(status));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ArchiveStreamDiscard, AFailedUpdateRemovesOnlyTheTemporaryFile) {
  TempFolder dir;
  const std::vector<uint8_t> original = Bytes(100000);
  WriteBytes(dir / "a.zip", original);
  TestStream stream;
  stream.abortAfter = 1;  // the host aborts after the first block of the copy
  OperationStatus status;
  ASSERT_TRUE(stream.Open(status, U16(dir / "a.zip"), true, U16(dir / "_Ztmp"), tdsNever, 0));
  EXPECT_TRUE(stream.IsExisting());
  stream.SetDiskNumber(0);
  EXPECT_FALSE(stream.CopyFromArchive(status, 80000));
  EXPECT_EQ(status.lastCode, terUserAbort);
  EXPECT_FALSE(stream.Discard(status));  // still open
  EXPECT_EQ(status.lastCode, terInternalError);
  EXPECT_FALSE(stream.Close(status, false));
  ASSERT_TRUE(stream.Discard(status));
  EXPECT_FALSE(fs::exists(dir / "_Ztmp"));
  EXPECT_EQ(ReadBytes(dir / "a.zip"), original);
}

TEST(ArchiveStreamDiscard, AnUpdateThatReadsPastTheEndLeavesTheArchiveAlone) {
  // A read past the end of an archive being updated must not commit the half-written
  // temporary file over it on its way to the (impossible) next volume.
  TempFolder dir;
  const std::vector<uint8_t> original = Bytes(1000);
  WriteBytes(dir / "a.zip", original);
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(stream.Open(status, U16(dir / "a.zip"), true, U16(dir / "_Ztmp"), tdsNever, 0));
  stream.SetDiskNumber(0);
  ASSERT_TRUE(stream.CopyFromArchive(status, 600));
  EXPECT_FALSE(stream.CopyFromArchive(status, 600));
  EXPECT_EQ(status.lastCode, terEndOfZipFile);
  EXPECT_TRUE(stream.requests.empty());
  EXPECT_EQ(ReadBytes(dir / "a.zip"), original);
  stream.Close(status, false);
  stream.Discard(status);
  EXPECT_EQ(ReadBytes(dir / "a.zip"), original);
  EXPECT_FALSE(fs::exists(dir / "_Ztmp"));
}

TEST(ArchiveStreamDiscard, AFileThatCouldNotBeOpenedIsNotDeleted) {
  TempFolder dir;
  const fs::path pipe = dir / "pipe.zip";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  TestStream stream;
  OperationStatus status;
  EXPECT_FALSE(stream.Open(status, U16(pipe), true, U16(dir / "_Ztmp"), tdsNever, 0));
  EXPECT_EQ(status.lastCode, terOpenZipFile);
  ASSERT_TRUE(stream.Discard(status));
  EXPECT_TRUE(fs::is_fifo(pipe));
}

// ---- the temporary file -----------------------------------------------------------------

TEST(ArchiveStreamTemp, UpdateThroughATemporaryFileReplacesTheArchive) {
  TempFolder dir;
  const std::vector<uint8_t> original = Bytes(50000);
  WriteBytes(dir / "a.zip", original);
  ASSERT_EQ(chmod((dir / "a.zip").c_str(), 0604), 0);
  TestStream stream;
  OperationStatus status;
  const std::u16string temp = U16(dir / "_Ztmp");
  ASSERT_TRUE(stream.Open(status, U16(dir / "a.zip"), true, temp, tdsNever, 0));
  stream.SetDiskNumber(0);
  EXPECT_EQ(PermissionBits(dir / "_Ztmp"), 0600u);  // owner only while written
  ASSERT_TRUE(stream.SeekVolume(status, 0, 0, kSeekFromBegin));
  ASSERT_TRUE(stream.CopyFromArchive(status, 40000));
  ASSERT_TRUE(stream.Write(status, "new", 3, true));
  EXPECT_EQ(ReadBytes(dir / "a.zip"), original);  // untouched until the commit
  ASSERT_TRUE(stream.Close(status, true));
  EXPECT_EQ(status.worstCode, 0);
  EXPECT_EQ(ReadBytes(dir / "a.zip"), Concat(Slice(original, 0, 40000), {'n', 'e', 'w'}));
  EXPECT_EQ(PermissionBits(dir / "a.zip"), 0604u);  // those of the archive it replaced
  EXPECT_FALSE(fs::exists(dir / "_Ztmp"));
  // Nothing else was left behind in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ArchiveStreamTemp, ANewArchiveGetsTheModeOfANewFile) {
  TempFolder dir;
  const mode_t old = umask(027);
  TestStream stream;
  OperationStatus status;
  ASSERT_TRUE(OpenNew(stream, status, dir / "a.zip", U16(dir / "_Ztmp")));
  ASSERT_TRUE(stream.Write(status, "abc", 3, true));
  ASSERT_TRUE(stream.Close(status, true));
  umask(old);
  EXPECT_EQ(PermissionBits(dir / "a.zip"), 0640u);
}

TEST(ArchiveStreamTemp, AFileOrLinkAtTheTemporaryNameIsNeverUsed) {
  TempFolder dir;
  const std::vector<uint8_t> precious = Bytes(64, 9);
  WriteBytes(dir / "victim", precious);
  WriteBytes(dir / "_Zfile", precious);
  fs::create_symlink(dir / "victim", dir / "_Zlink");
  fs::create_symlink(dir / "nowhere", dir / "_Zdangling");
  for (const char* planted : {"_Zfile", "_Zlink", "_Zdangling"}) {
    SCOPED_TRACE(planted);
    TestStream stream;
    OperationStatus status;
    ASSERT_TRUE(OpenNew(stream, status, dir / "a.zip", U16(dir / planted)));
    EXPECT_NE(stream.TempName(), U16(dir / planted));
    EXPECT_EQ(stream.TempName().substr(0, U16(dir.path()).size()), U16(dir.path()));
    ASSERT_TRUE(stream.Write(status, "abc", 3, true));
    // A failed write is discarded: only the stream's own temporary file goes.
    stream.Close(status, false);
    ASSERT_TRUE(stream.Discard(status));
    EXPECT_FALSE(fs::exists(dir / "a.zip"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
  }
  EXPECT_EQ(ReadBytes(dir / "victim"), precious);
  EXPECT_EQ(ReadBytes(dir / "_Zfile"), precious);
  EXPECT_TRUE(fs::is_symlink(dir / "_Zlink"));
  EXPECT_TRUE(fs::is_symlink(dir / "_Zdangling"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(ArchiveStreamTemp, ATemporaryFileThatCannotBeCreatedGives504) {
  TempFolder dir;
  TestStream stream;
  OperationStatus status;
  EXPECT_FALSE(
      stream.Open(status, U16(dir / "a.zip"), true, U16(dir / "no" / "such" / "_Z1"), tdsNever, 0));
  EXPECT_EQ(status.lastCode, terCreateTempFile);
  EXPECT_FALSE(stream.IsOpen());
  ASSERT_TRUE(stream.Discard(status));
  EXPECT_FALSE(fs::exists(dir / "a.zip"));
}

TEST(ArchiveStreamTemp, DestroyingAnOpenStreamCommits) {
  TempFolder dir;
  {
    TestStream stream;
    OperationStatus status;
    ASSERT_TRUE(OpenNew(stream, status, dir / "a.zip", U16(dir / "_Ztmp")));
    ASSERT_TRUE(stream.Write(status, "abc", 3, true));
  }
  EXPECT_EQ(ReadBytes(dir / "a.zip").size(), 3u);
  EXPECT_FALSE(fs::exists(dir / "_Ztmp"));
}

}  // namespace
}  // namespace tarnex
