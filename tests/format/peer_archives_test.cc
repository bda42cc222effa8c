// Archives of the zip peers (Info-ZIP zip, Python's zipfile, 7-Zip), made at test time, read
// header by header into entries: names written by other systems, sizes, CRCs and times from
// the DOS fields and the 0x5455 and 0x000A fields. And the other way: an archive built from
// this system's header records is read by the peers with the right name and time. A peer
// that is not installed skips its case.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "engine/operation_status.h"
#include "format/header_central.h"
#include "format/header_end.h"
#include "format/header_local.h"
#include "format/zip_entry.h"
#include "format_test_support.h"
#include "support/peer_tools.h"
#include "support/temp_folder.h"
#include "support/time_zone.h"

namespace tarnex {
namespace {

using testing::Bytes;
using testing::Recorder;

constexpr const char* kZone = "XST-3";
const CalendarTime kNoonLocal{2023, 9, 1, 15, 0, 0, 0};  // 12:00 UTC
constexpr const char* kUtf8Name =
    "d/Gr\xc3\xbc\xc3\x9f"
    "e.txt";

// Runs `command` with the shell in the folder and gives its exit status; what it prints goes
// on to the test's own output.
int Shell(const TempFolder& folder, const std::string& command) {
  const PeerRun run = RunPeerShell(command, folder.Root());
  std::cout << run.out;
  std::cerr << run.err;
  return run.exitCode;
}

// What `command`, run with the shell in the folder, prints on both streams.
std::string Capture(const TempFolder& folder, const std::string& command) {
  return RunPeerShell(command, folder.Root(), PeerOutput::kMerged).out;
}

Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t At32(const Bytes& b, size_t i) {
  return uint32_t{b[i]} | (uint32_t{b[i + 1]} << 8) | (uint32_t{b[i + 2]} << 16) |
         (uint32_t{b[i + 3]} << 24);
}

// Reads every entry as the directory reader and the unzip loop do: central header first,
// then the local header at its offset.
std::vector<ZipEntry> ReadEntries(const Bytes& archive, Recorder& rec) {
  std::vector<ZipEntry> entries;
  size_t end = archive.size() < 22 ? 0 : archive.size() - 22;
  while (end > 0 && At32(archive, end) != EndRecord::kSignature) --end;
  EndRecord record;
  EXPECT_TRUE(record.Decode(rec.status, std::span(archive).subspan(end + 4)));
  size_t position = record.directoryOffset;
  for (uint16_t i = 0; i < record.totalEntries; ++i) {
    EXPECT_EQ(At32(archive, position), CentralHeaderRecord::kSignature);
    CentralHeaderRecord central;
    size_t used = 0;
    EXPECT_TRUE(central.Decode(rec.status, std::span(archive).subspan(position + 4), &used));
    position += 4 + used;
    ZipEntry& entry = entries.emplace_back();
    EXPECT_TRUE(entry.FillFromCentral(rec.status, &central));
    const size_t local = entry.localHeaderOffset;
    EXPECT_EQ(At32(archive, local), LocalHeaderRecord::kSignature);
    LocalHeaderRecord header;
    EXPECT_TRUE(header.Decode(rec.status, std::span(archive).subspan(local + 4)));
    EXPECT_TRUE(entry.MergeLocal(rec.status, &header));
  }
  return entries;
}

struct PeerCase {
  const char* label;
  const char* tool;
  const char* command;  // makes peer.zip from d/Grüße.txt
  bool utf8Flag;
};

class PeerArchiveTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerArchiveTest, ReadsNamesSizesAndTimes) {
  const PeerCase& c = GetParam();
  if (!OnPath(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
  ScopedTimeZone zone(kZone);  // the peers run in the same zone
  TempFolder folder;
  folder.WriteFile(kUtf8Name, "hello");
  ASSERT_EQ(Shell(folder, std::string("touch -d '2023-09-01 12:00:00 UTC' '") + kUtf8Name + "'"),
            0);
  ASSERT_EQ(Shell(folder, c.command), 0) << c.command;

  Recorder rec;
  std::vector<ZipEntry> entries = ReadEntries(ReadAll(folder.Native("peer.zip")), rec);
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
  ASSERT_EQ(entries.size(), 1u);
  const ZipEntry& e = entries[0];
  EXPECT_EQ(e.name, u"d\\Grüße.txt");
  EXPECT_EQ(e.storedName, kUtf8Name);  // kept byte for byte
  EXPECT_EQ((e.flags & ZipEntry::kFlagUtf8) != 0, c.utf8Flag);
  EXPECT_EQ(e.uncompressedSize, 5u);
  EXPECT_EQ(e.crc32, static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>("hello"), 5)));
  EXPECT_EQ(e.lastModified.time, kNoonLocal);
  EXPECT_EQ(e.lastAccessed.time.year, 2023);  // never a time of 0
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerArchiveTest,
    ::testing::Values(
        // Info-ZIP on Unix: UTF-8 bytes without bit 11, host byte 3, 0x5455 with flags 3.
        PeerCase{"InfoZip", "zip", "zip -q peer.zip d/*", false},
        PeerCase{"InfoZipNoExtra", "zip", "zip -q -X -0 peer.zip d/*", false},
        PeerCase{"PythonZipfile", "python3",
                 "python3 -c \"import zipfile,glob; z=zipfile.ZipFile('peer.zip','w',"
                 "zipfile.ZIP_DEFLATED); [z.write(f) for f in glob.glob('d/*')]; z.close()\"",
                 true},
        // 7-Zip with NTFS times: bit 11, 0x000A with the access time left 0.
        PeerCase{"SevenZipNtfsTimes", "7zz", "7zz a -tzip -mtc=on peer.zip d/* >/dev/null", true}),
    [](const auto& p) { return std::string(p.param.label); });

// An archive written from this system's records: one stored entry with the default extra
// fields and the extended time stamp.
Bytes OwnArchive(ZipEntry& entry, Recorder& rec) {
  const std::string data = "hello";
  entry.SetCompression(0, 0);
  entry.flags = 0;
  entry.crc32 = static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), 5));
  entry.compressedSize = entry.uncompressedSize = 5;
  EXPECT_TRUE(entry.BuildExtraFields(rec.status, tehExtTimeStamp | tehFileTimes | tehUnicode));
  Bytes archive;
  LocalHeaderRecord local;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(entry.BuildLocal(rec.status, &local, true));
  EXPECT_TRUE(local.Encode(rec.status, true, bytes));
  testing::PutBytes(archive, bytes);
  testing::PutText(archive, data);
  CentralHeaderRecord central;
  EXPECT_TRUE(entry.BuildCentral(rec.status, &central));
  EXPECT_TRUE(central.Encode(rec.status, bytes));
  const auto directoryOffset = static_cast<uint32_t>(archive.size());
  testing::PutBytes(archive, bytes);
  EndRecord end;
  end.diskEntries = end.totalEntries = 1;
  end.directorySize = static_cast<uint32_t>(bytes.size());
  end.directoryOffset = directoryOffset;
  EXPECT_TRUE(end.Encode(rec.status, bytes));
  testing::PutBytes(archive, bytes);
  return archive;
}

TEST(PeerArchiveTest, PeersReadWhatTheRecordsWrite) {
  ScopedTimeZone zone(kZone);
  TempFolder folder;
  Recorder rec;
  ZipEntry entry;
  entry.SetName(u"d\\Grüße.txt");
  entry.SetLastModified(EntryTime::FromCalendar(kNoonLocal));
  const Bytes archive = OwnArchive(entry, rec);
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
  std::ofstream(folder.Native("own.zip"), std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));

  if (OnPath("unzip")) {
    EXPECT_EQ(Shell(folder, "unzip -tqq own.zip"), 0);
  }
  if (OnPath("python3")) {
    // Without bit 11 the name is OEM (code page 437), which is how Python reads it.
    EXPECT_EQ(Capture(folder,
                      "python3 -c \"import zipfile; "
                      "print(zipfile.ZipFile('own.zip').namelist()[0])\""),
              "d/Grüße.txt\n");
  }
  if (OnPath("7zz")) {
    // 7-Zip takes the 0x000A times as UTC: 15:00 here is 12:00 UTC.
    const std::string listing = Capture(folder, "TZ=UTC 7zz l -slt own.zip");
    EXPECT_NE(listing.find("Modified = 2023-09-01 12:00:00"), std::string::npos) << listing;
  }
  // And this system reads it back unchanged.
  Recorder again;
  std::vector<ZipEntry> entries = ReadEntries(archive, again);
  EXPECT_EQ(again.Codes(), std::vector<int32_t>{});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, u"d\\Grüße.txt");
  EXPECT_EQ(entries[0].lastModified.time, kNoonLocal);
}

}  // namespace
}  // namespace tarnex
