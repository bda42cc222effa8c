/*
 * Checks a sink that takes an entry's unpacked bytes and passes them to host memory, as one block
 * or piece by piece, or to a file on disk, and that makes folders and volume labels without data.
 * Tests open the sink on a ZipEntry, feed it through WritePieces or Write with the last piece
 * flagged, and close it; failures return false and leave a code in the OperationStatus.
 * RecordingEvents plays the host and keeps what it is handed. Tests that change limits, mounts,
 * file flags or volume services put them back, since these outlive a test.
 */
#include "pipeline/entry_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/zip_entry.h"
#include "storage/code_page.h"
#include "storage/platform_files.h"
#include "storage/volume_services.h"
#include "support/recording_events.h"
#include "support/temp_folder.h"

namespace tarnex {
namespace {

constexpr uint32_t kPiece = 0x8000;

std::vector<uint8_t> Pattern(size_t length) {
  std::vector<uint8_t> bytes(length);
  // The i / 509 term breaks the pattern's period of 256. Without it each full piece of 32768 bytes
  // would be the same, and swapped or repeated pieces would go unnoticed.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * 13 + i / 509) & 0xFF);
  return bytes;
}

// Writes `data` in pieces of at most `piece` bytes as the unzip loop does, the last one
// flagged; stops at the first failure. `capacities` receives the capacity after each write.
bool WritePieces(EntrySink& sink, OperationStatus& status, const std::vector<uint8_t>& data,
                 std::vector<uint32_t>* capacities = nullptr, uint32_t piece = kPiece) {
  size_t offset = 0;
  // 70000 bytes go out as 32768, 32768 and 4464, the last one flagged. Empty data makes no call at
  // all and still returns true; Write itself refuses a length of 0.
  while (offset < data.size()) {
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(piece, data.size() - offset));
    const bool last = offset + length == data.size();
    if (!sink.Write(status, data.data() + offset, length, last)) return false;
    if (capacities != nullptr) capacities->push_back(sink.Capacity());
    offset += length;
  }
  return true;
}

class EntrySinkTest : public ::testing::Test {
 protected:
  // A filled diskPath is what sends an entry to disk; the memory tests leave it empty, and the
  // streaming flag then chooses how the bytes are handed over.
  ZipEntry DiskEntry(const std::string& relative, const TempFolder& where) {
    ZipEntry entry;
    entry.name = Utf8ToWide(relative);
    entry.diskPath = where.Path(Utf8ToWide(relative));
    return entry;
  }

  TempFolder folder;
  RecordingEvents events;
  OperationStatus status;
};

// ---- memory in one block ------------------------------------------------------------------

struct BlockCase {
  const char* label;
  uint32_t recorded;  // the entry's uncompressed size as the archive claims it
  size_t actual;      // the bytes that really arrive
  uint32_t firstCapacity;
  // Compared with the number of distinct capacities seen after the writes, since each regrowth
  // changes the capacity.
  size_t maxAllocations;
};

TEST_F(EntrySinkTest, OneBlockDestinationHandsOverEverythingAtTheEnd) {
  constexpr uint32_t kBound = EntrySink::kMaxReservedFromSize;
  // In the 4 MB case 128 pieces arrive, and doubling passes from 32768 * 2^0 to 32768 * 2^7 =
  // 4194304, which is 8 capacities. In the 40000 case the second piece needs 65536 bytes and the
  // third 70000, so growth has to reach 70000 in one step to stay within 2.
  const BlockCase cases[] = {
      {"honest size: allocated once", 70000, 70000, 70000, 1},
      {"size unknown: starts at 32768 and grows", 0, 70000, kPiece, 3},
      {"hostile size: at most the bound before any data", 0xFFFFFFFF, 10, kBound, 1},
      {"size too small: grows past it", 40000, 70000, 40000, 2},
      {"honest size above the bound: grows to exactly it", kBound + 100000, kBound + 100000, kBound,
       2},
      // Fixed steps of 32768 would reallocate 128 times here, copying quadratically.
      {"size unknown, 4 MB: grows geometrically", 0, 4u << 20, kPiece, 8},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingEvents host;
    OperationStatus local;
    ZipEntry entry;
    entry.name = u"block.bin";
    entry.uncompressedSize = c.recorded;
    EntrySink sink(&host);
    ASSERT_TRUE(sink.Open(local, &entry, false));
    EXPECT_EQ(sink.Capacity(), 0u);  // nothing is reserved before data arrives
    const std::vector<uint8_t> data = Pattern(c.actual);
    std::vector<uint32_t> capacities;
    ASSERT_TRUE(WritePieces(sink, local, data, &capacities));
    EXPECT_EQ(local.worstCode, 0);
    ASSERT_FALSE(capacities.empty());
    EXPECT_EQ(capacities.front(), c.firstCapacity);
    EXPECT_EQ(sink.Used(), c.actual);
    EXPECT_GE(sink.Capacity(), c.actual);
    // Growth may overshoot when the claimed size is missing or too small, but with a claim that
    // covers the data the claim is the ceiling.
    if (c.recorded >= c.actual) {
      EXPECT_LE(sink.Capacity(), std::max(c.recorded, kPiece));  // never past an honest size
    }
    EXPECT_LE(std::set<uint32_t>(capacities.begin(), capacities.end()).size(), c.maxAllocations);

    ASSERT_EQ(host.CountOf("PutMemoryFileData"), 1u);  // one block, handed over with the last
    const auto call = host.CallsOf("PutMemoryFileData")[0];
    EXPECT_EQ(call.entryName, u"block.bin");
    // The arguments recorded are the length and the last-piece flag.
    EXPECT_EQ(call.arguments, (std::vector<int64_t>{static_cast<int64_t>(c.actual), 1}));
    EXPECT_TRUE(call.data == data);
    EXPECT_TRUE(sink.Close(local));
    EXPECT_EQ(sink.Capacity(), 0u);
    EXPECT_EQ(sink.Used(), 0u);
  }
}

TEST_F(EntrySinkTest, OneBlockAfterReopenStartsEmpty) {
  ZipEntry first;
  first.uncompressedSize = 100;
  ZipEntry second;
  second.uncompressedSize = 3;
  EntrySink sink(&events);
  ASSERT_TRUE(sink.Open(status, &first, false));
  const std::vector<uint8_t> half = Pattern(50);
  ASSERT_TRUE(sink.Write(status, half.data(), 50, false));
  // Reopened without Close in between: the 50 bytes collected for the first entry have to be
  // dropped, or the host would get 53.
  ASSERT_TRUE(sink.Open(status, &second, false));
  const uint8_t tail[] = {1, 2, 3};
  ASSERT_TRUE(sink.Write(status, tail, 3, true));
  ASSERT_EQ(events.CountOf("PutMemoryFileData"), 1u);
  EXPECT_EQ(events.received, (std::vector<uint8_t>{1, 2, 3}));
}

// ---- memory streaming ---------------------------------------------------------------------

TEST_F(EntrySinkTest, StreamingHandsOnEveryPieceWithItsFlag) {
  ZipEntry entry;
  entry.name = u"stream.bin";
  entry.uncompressedSize = 70000;
  EntrySink sink(&events);
  ASSERT_TRUE(sink.Open(status, &entry, true));
  const std::vector<uint8_t> data = Pattern(70000);
  ASSERT_TRUE(WritePieces(sink, status, data));
  const auto calls = events.CallsOf("PutMemoryFileData");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].arguments, (std::vector<int64_t>{kPiece, 0}));
  EXPECT_EQ(calls[1].arguments, (std::vector<int64_t>{kPiece, 0}));
  EXPECT_EQ(calls[2].arguments, (std::vector<int64_t>{4464, 1}));
  EXPECT_TRUE(events.received == data);
  EXPECT_EQ(sink.Capacity(), 0u);  // nothing collected
}

TEST_F(EntrySinkTest, MemoryWithoutAnEngineGoesNowhere) {
  for (const bool streaming : {true, false}) {
    ZipEntry entry;
    entry.uncompressedSize = 5;
    EntrySink sink(nullptr);
    ASSERT_TRUE(sink.Open(status, &entry, streaming));
    const uint8_t data[] = {1, 2, 3, 4, 5};
    // Without a host object the bytes are dropped, and Write still reports success in both modes.
    EXPECT_TRUE(sink.Write(status, data, 5, true));
  }
  EXPECT_EQ(status.worstCode, 0);
}

TEST_F(EntrySinkTest, HostThatStopsInPutMemoryFileDataFailsTheWrite) {
  // Makes the recorder answer that callback with a stop, which the sink has to turn into
  // terUserAbort and a failed Write.
  events.stopIn = {"PutMemoryFileData"};
  const uint8_t data[] = {1, 2, 3};
  for (const bool streaming : {true, false}) {
    OperationStatus local;
    ZipEntry entry;
    EntrySink sink(&events);
    ASSERT_TRUE(sink.Open(local, &entry, streaming));
    // Collecting a block asks nothing until the last piece.
    if (!streaming) {
      EXPECT_TRUE(sink.Write(local, data, 3, false));
    }
    EXPECT_FALSE(sink.Write(local, data, 3, true));
    EXPECT_EQ(local.lastCode, terUserAbort);
  }
}

// ---- disk destinations ------------------------------------------------------------------

TEST_F(EntrySinkTest, DiskFileIsWrittenAndFinishedOnClose) {
  // Neither out nor out/sub exists yet, so opening the sink has to create the folders too.
  ZipEntry entry = DiskEntry("out/sub/file.bin", folder);
  entry.externalAttributes = kAttrArchive | kAttrReadOnly;
  const std::vector<uint8_t> data = Pattern(70000);
  EntrySink sink(&events);
  ASSERT_TRUE(sink.Open(status, &entry, true));
  ASSERT_TRUE(WritePieces(sink, status, data));
  EXPECT_TRUE(sink.Close(status));
  EXPECT_EQ(status.worstCode, 0);
  const std::string written = folder.ReadFile("out/sub/file.bin");
  EXPECT_TRUE(std::vector<uint8_t>(written.begin(), written.end()) == data);
  // Finishing set the entry's attributes.
  EXPECT_NE(GetAttributes(entry.diskPath) & kAttrReadOnly, 0u);
  EXPECT_EQ(events.CountOf("PutMemoryFileData"), 0u);
}

TEST_F(EntrySinkTest, FailedCreateOpensNothing) {
  // A plain file in place of the parent folder makes creating the destination fail for root as
  // well, which a permission would not do.
  folder.WriteFile("plain", "a file where a folder should be");
  ZipEntry entry = DiskEntry("plain/inside.bin", folder);
  EntrySink sink(&events);
  EXPECT_FALSE(sink.Open(status, &entry, true));
  EXPECT_FALSE(sink.IsOpen());
  EXPECT_NE(status.lastCode, 0);  // CreateDestination's own code
  EXPECT_EQ(status.lastSeverity, kSeveritySkip);
  // Closing a sink that did not open is harmless and reports success.
  EXPECT_TRUE(sink.Close(status));
  EXPECT_EQ(folder.ReadFile("plain"), "a file where a folder should be");
}

// Full disks, two ways: a tiny tmpfs (needs root and a kernel that lets us mount) and the
// file-size limit, whose EFBIG is the same "disk full" to the platform layer.
enum class FullKind { kTmpfs, kFileSizeLimit };

class FullDiskTest : public EntrySinkTest, public ::testing::WithParamInterface<FullKind> {
 protected:
  // TearDown runs before the `folder` member is destroyed, so the mount is gone by the time its
  // directory is removed. MNT_DETACH unmounts even if a file there is still in use. The size limit
  // and signal handler belong to the whole process and would affect later tests.
  void TearDown() override {
    if (mounted) umount2(mountPoint.c_str(), MNT_DETACH);
    if (limited) {
      setrlimit(RLIMIT_FSIZE, &previousLimit);
      std::signal(SIGXFSZ, previousHandler);
    }
  }

  // Where the destination goes; empty when this kind cannot be set up here.
  std::optional<std::u16string> Prepare() {
    if (GetParam() == FullKind::kTmpfs) {
      if (geteuid() != 0) return std::nullopt;
      mountPoint = folder.Native("small").string();
      std::filesystem::create_directories(mountPoint);
      // 64 KB hold two pieces of 32768 bytes, so 200000 bytes cannot fit.
      if (mount("tarnex-full", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
        return std::nullopt;
      }
      mounted = true;
      return Utf8ToWide(mountPoint) + u"/full.bin";
    }
    if (getrlimit(RLIMIT_FSIZE, &previousLimit) != 0) return std::nullopt;
    previousHandler = std::signal(SIGXFSZ, SIG_IGN);  // report EFBIG instead of dying
    rlimit small = previousLimit;
    // Lowering just the soft limit lets TearDown raise it again without privileges. At 40000 the
    // first piece of 32768 bytes fits and the second crosses the limit.
    small.rlim_cur = 40000;
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) return std::nullopt;
    limited = true;
    return folder.Path(u"full.bin");
  }

  std::string mountPoint;
  bool mounted = false;
  bool limited = false;
  rlimit previousLimit{};
  void (*previousHandler)(int) = SIG_DFL;
};

TEST_P(FullDiskTest, FullDiskGives120AndLeavesThePartialFile) {
  const std::optional<std::u16string> path = Prepare();
  if (!path) GTEST_SKIP() << "this kind of full disk cannot be made here";
  ZipEntry entry;
  entry.name = u"full.bin";
  entry.diskPath = *path;
  const std::vector<uint8_t> data = Pattern(200000);
  EntrySink sink(&events);
  ASSERT_TRUE(sink.Open(status, &entry, true));
  EXPECT_FALSE(WritePieces(sink, status, data));
  EXPECT_EQ(status.lastCode, tsrUnzipDiskFull);
  EXPECT_EQ(status.lastSeverity, kSeveritySkip);
  EXPECT_TRUE(sink.Close(status));

  const std::string systemPath = ToSystemPath(*path);
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(systemPath, error);
  ASSERT_FALSE(error) << "the partial file is gone";
  // Bounds rather than an exact size, because the two kinds stop at different places.
  EXPECT_GT(size, 0u);
  EXPECT_LT(size, data.size());
  std::string kept(size, '\0');
  const int fd = open(systemPath.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read(fd, kept.data(), size), static_cast<ssize_t>(size));
  close(fd);
  // The cast matters where char is signed: a stored 0x80 would compare as -128 against 128.
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), data.begin(),
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FullDiskTest,
                         ::testing::Values(FullKind::kTmpfs, FullKind::kFileSizeLimit),
                         [](const ::testing::TestParamInfo<FullKind>& kind) {
                           return kind.param == FullKind::kTmpfs ? "Tmpfs" : "FileSizeLimit";
                         });

// A write that fails for another reason than space: the file turned immutable while open
// (needs root and a file system with the flag).
TEST_F(EntrySinkTest, OtherWriteFailureGives102) {
  ZipEntry entry = DiskEntry("frozen.bin", folder);
  EntrySink sink(&events);
  ASSERT_TRUE(sink.Open(status, &entry, true));
  // Opened before the flag is set and read-only, which is enough for the ioctl calls and gives a
  // way to clear the flag while the sink holds its own handle.
  const int fd = open(ToSystemPath(entry.diskPath).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  bool frozen = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (frozen) {
    flags |= FS_IMMUTABLE_FL;
    frozen = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (!frozen) {
    close(fd);
    GTEST_SKIP() << "the immutable flag cannot be set here";
  }
  const std::vector<uint8_t> data = Pattern(100);
  // EXPECT and not ASSERT, so the lines that clear the flag run even if the write succeeds; an
  // immutable file cannot be deleted and would stay behind in the temporary folder.
  EXPECT_FALSE(sink.Write(status, data.data(), 100, true));
  flags &= ~FS_IMMUTABLE_FL;
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  close(fd);
  EXPECT_EQ(status.lastCode, tsrWriteFile);
  EXPECT_EQ(status.lastSeverity, kSeveritySkip);
}

// ---- folders and volume labels -------------------------------------------------------------

// Volume services under which every label can be set.
class LabellingVolumes : public VolumeServices {
 public:
  int DriveKind(std::u16string_view) override { return kDriveRemovable; }
  bool FreeSpace(std::u16string_view, uint64_t& freeBytes) override {
    freeBytes = 1 << 20;
    return true;
  }
  bool GetLabel(std::u16string_view, std::u16string& label) override {
    label = current;
    return true;
  }
  bool SetLabel(std::u16string_view, std::optional<std::u16string_view> label) override {
    // No label means removing it, kept here as an empty string.
    current = label ? std::u16string(*label) : std::u16string();
    return true;
  }
  std::u16string current;
};

TEST_F(EntrySinkTest, FoldersAndLabelsTakeNoData) {
  struct Case {
    const char* label;
    uint32_t attributes;
    uint32_t compressedSize;
    bool opens;
    int32_t code;
  };
  const Case cases[] = {
      {"empty folder", kAttrFolder, 0, true, 0},
      {"folder with data", kAttrFolder, 2, false, tsrFolderWithSize},
      {"empty label", kAttrVolume, 0, true, 0},
      {"label with data", kAttrVolume, 12, false, tsrVolumeWithSize},
  };
  LabellingVolumes volumes;
  // The installed pointer refers to a local object, so the previous services must be put back
  // before the test returns. The loop therefore uses no ASSERT, which would leave the test early.
  VolumeServices* previous = InstallVolumeServices(&volumes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OperationStatus local;
    ZipEntry entry = DiskEntry("dir", folder);
    // The label comes from the entry's name, not from the path, as the check after the loop shows.
    // The folder cases use the path.
    entry.name = u"LABEL";
    entry.externalAttributes = c.attributes;
    entry.compressedSize = c.compressedSize;
    EntrySink sink(&events);
    EXPECT_EQ(sink.Open(local, &entry, true), c.opens);
    EXPECT_EQ(local.lastCode, c.code);
    if (c.code != 0) {
      EXPECT_EQ(local.lastSeverity, kSeveritySkip);
    }
    EXPECT_TRUE(sink.Close(local));
  }
  InstallVolumeServices(previous);
  EXPECT_TRUE(std::filesystem::is_directory(folder.Native("dir")));
  EXPECT_EQ(volumes.current, u"LABEL");
}

// ---- wrong use ---------------------------------------------------------------------------

TEST_F(EntrySinkTest, WrongUseIsInternalError) {
  const uint8_t data[] = {1};
  EntrySink sink(&events);
  EXPECT_FALSE(sink.Open(status, nullptr, true));
  EXPECT_EQ(status.lastCode, terInternalError);
  EXPECT_EQ(status.lastSeverity, kSeverityError);

  // A fresh status before the next step, since otherwise the code left by the step before would
  // satisfy the check.
  status = OperationStatus();
  EXPECT_FALSE(sink.Write(status, data, 1, true));  // not open
  EXPECT_EQ(status.lastCode, terInternalError);

  ZipEntry entry;
  ASSERT_TRUE(sink.Open(status, &entry, false));
  status = OperationStatus();
  EXPECT_FALSE(sink.Write(status, nullptr, 1, true));
  EXPECT_EQ(status.lastCode, terInternalError);
  status = OperationStatus();
  // A length of 0 is refused even with the last flag set, so a caller cannot use an empty Write to
  // signal the end of the data.
  EXPECT_FALSE(sink.Write(status, data, 0, true));
  EXPECT_EQ(status.lastCode, terInternalError);
  EXPECT_EQ(events.CountOf("PutMemoryFileData"), 0u);

  EXPECT_TRUE(sink.Close(status));
  EXPECT_FALSE(sink.IsOpen());
  status = OperationStatus();
  EXPECT_FALSE(sink.Write(status, data, 1, true));
  EXPECT_EQ(status.lastCode, terInternalError);
}

}  // namespace
}  // namespace tarnex
