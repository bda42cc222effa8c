// Helpers for the tests of RemoveFiles and Convert: a reader that takes a single-file archive
// apart byte by byte from the published layout (end record, central headers, local headers,
// raw entry data and descriptors), independently of the library's reader, an engine that
// records what these two operations ask and answers as a host would, and the fixture both
// operations' tests start from (a fresh folder with the archive and a work folder).
//
// Test code only; one thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/result_codes.h"
#include "engine/zip_engine.h"
#include "format/zip_entry.h"
#include "storage/code_page.h"
#include "support/archive_builder.h"
#include "support/recording_engine.h"
#include "support/temp_folder.h"

namespace tarnex {

// One entry as its central header, local header and data stand in the file.
struct RawEntry {
  std::string name;       // central header
  std::string localName;  // local header
  uint16_t flags = 0;
  uint16_t localFlags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t externalAttributes = 0;
  uint16_t disk = 0;
  uint32_t localOffset = 0;
  std::string data;         // the compressed bytes, exactly as stored
  bool descriptor = false;  // a data descriptor with its signature follows the data
  uint32_t descriptorCrc = 0;
};

struct RawArchive {
  bool ok = false;
  std::string error;
  std::vector<RawEntry> entries;
  std::string comment;
  uint16_t diskNumber = 0;
  uint16_t directoryDisk = 0;
  uint32_t directoryOffset = 0;
  uint32_t directorySize = 0;
  size_t endPosition = 0;
  size_t fileSize = 0;

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const RawEntry& entry : entries) names.push_back(entry.name);
    return names;
  }
  const RawEntry* Find(const std::string& name) const {
    for (const RawEntry& entry : entries) {
      if (entry.name == name) return &entry;
    }
    return nullptr;
  }
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Takes apart an archive whose offsets count from the first byte of the file (a program in
// front included); checks that every central header's offset points at a local header of
// the same name.
inline RawArchive ReadRawArchive(const std::string& bytes) {
  RawArchive archive;
  archive.fileSize = bytes.size();
  auto u8 = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])); };
  auto get16 = [&](size_t at) { return static_cast<uint16_t>(u8(at) | (u8(at + 1) << 8)); };
  auto get32 = [&](size_t at) { return get16(at) | (static_cast<uint32_t>(get16(at + 2)) << 16); };
  auto fail = [&](std::string why) {
    archive.ok = false;
    archive.error = std::move(why);
    return archive;
  };
  if (bytes.size() < 22) return fail("too short for an end record");
  size_t end = bytes.size() - 22;
  for (;;) {
    if (get32(end) == 0x06054B50) break;
    if (end == 0) return fail("no end record");
    --end;
  }
  archive.endPosition = end;
  archive.diskNumber = get16(end + 4);
  archive.directoryDisk = get16(end + 6);
  const uint16_t count = get16(end + 10);
  archive.directorySize = get32(end + 12);
  archive.directoryOffset = get32(end + 16);
  const uint16_t commentLength = get16(end + 20);
  if (end + 22 + commentLength > bytes.size()) return fail("comment runs past the end");
  archive.comment = bytes.substr(end + 22, commentLength);
  if (get16(end + 8) != count) return fail("entry counts differ");
  if (uint64_t{archive.directoryOffset} + archive.directorySize != end) {
    return fail("directory does not end at the end record");
  }

  size_t at = archive.directoryOffset;
  for (uint16_t i = 0; i < count; ++i) {
    if (at + 46 > end || get32(at) != 0x02014B50) return fail("central header expected");
    RawEntry entry;
    entry.flags = get16(at + 8);
    entry.method = get16(at + 10);
    entry.crc = get32(at + 16);
    entry.compressedSize = get32(at + 20);
    entry.uncompressedSize = get32(at + 24);
    const uint16_t nameLength = get16(at + 28);
    const uint16_t extraLength = get16(at + 30);
    const uint16_t entryCommentLength = get16(at + 32);
    entry.disk = get16(at + 34);
    entry.externalAttributes = get32(at + 38);
    entry.localOffset = get32(at + 42);
    entry.name = bytes.substr(at + 46, nameLength);
    at += 46u + nameLength + extraLength + entryCommentLength;

    const size_t local = entry.localOffset;
    if (local + 30 > bytes.size() || get32(local) != 0x04034B50) {
      return fail("no local header at the offset of " + entry.name);
    }
    entry.localFlags = get16(local + 6);
    const uint16_t localNameLength = get16(local + 26);
    const uint16_t localExtraLength = get16(local + 28);
    entry.localName = bytes.substr(local + 30, localNameLength);
    const size_t data = local + 30 + localNameLength + localExtraLength;
    if (data + entry.compressedSize > bytes.size()) return fail("data runs past the end");
    entry.data = bytes.substr(data, entry.compressedSize);
    const size_t after = data + entry.compressedSize;
    if ((entry.localFlags & 8) != 0 && after + 16 <= bytes.size() && get32(after) == 0x08074B50) {
      entry.descriptor = true;
      entry.descriptorCrc = get32(after + 4);
    }
    archive.entries.push_back(std::move(entry));
  }
  archive.ok = true;
  return archive;
}

inline RawArchive ReadRawArchiveFile(const std::filesystem::path& path) {
  return ReadRawArchive(ReadWholeFile(path));
}

// Answers the questions of RemoveFiles and Convert as a host would, and keeps a record.
class HostEngine : public RecordingEngine {
 public:
  enum class Replace { NoDecision, Replace, Keep };
  struct Progress {
    std::u16string name;
    uint32_t processed = 0;
    uint32_t output = 0;
    bool completed = false;
  };

  bool ProcessZippedEntry(OperationStatus& status, ZipEntry& entry) override {
    if (!RecordingEngine::ProcessZippedEntry(status, entry)) return false;
    // The host's answer comes after the engine's rules, as the control's event does.
    if (rename) rename(entry);
    return true;
  }
  bool ReportRemovingFile(OperationStatus& status, ZipEntry& entry) override {
    removed.push_back(entry.storedName);
    if (stopRemovingAt == removed.size()) abortRequested = true;
    return ZipEngine::ReportRemovingFile(status, entry);
  }
  bool ReportSkippedFile(OperationStatus& status, ZipEntry& entry) override {
    skippedReasons.push_back(entry.skipReason);
    skippedNames.push_back(entry.storedName);
    return RecordingEngine::ReportSkippedFile(status, entry);
  }
  bool ConfirmReplace(OperationStatus& status, ZipEntry& newEntry, ZipEntry& existing) override {
    replaceQuestions.push_back(existing.storedName);
    if (replaceAnswer == Replace::Replace) existing.skipReason = tsrSkipUser;
    if (replaceAnswer == Replace::Keep) newEntry.skipReason = tsrSkipReplace;
    return ZipEngine::ConfirmReplace(status, newEntry, existing);
  }
  bool ExchangeZipComment(OperationStatus& status, std::optional<std::u16string>& comment,
                          bool writing) override {
    if (writing) {
      offeredComments.push_back(comment);
      if (newComment) comment = *newComment;
      if (commentError != terSuccess) {
        status.RecordError(commentError);
        return false;
      }
    }
    return ZipEngine::ExchangeZipComment(status, comment, writing);
  }
  bool RequestDisk(OperationStatus& status, int32_t diskNumber) override {
    requestedDisks.push_back(diskNumber);
    if (onRequestDisk) onRequestDisk(diskNumber);
    return ZipEngine::RequestDisk(status, diskNumber);
  }
  bool ReportFileProgress(OperationStatus& status, ZipEntry& entry, uint32_t processed,
                          uint32_t output, bool completed) override {
    progress.push_back({entry.name, processed, output, completed});
    if (stopAtProgress == progress.size()) abortRequested = true;
    return ZipEngine::ReportFileProgress(status, entry, processed, output, completed);
  }

  std::function<void(ZipEntry&)> rename;
  std::function<void(int32_t)> onRequestDisk;  // plays the user at the drive
  Replace replaceAnswer = Replace::NoDecision;
  std::optional<std::u16string> newComment;  // the host's answer when the archive is finished
  int32_t commentError = terSuccess;         // the Error the comment exchange fails with
  size_t stopRemovingAt = 0;                 // sets Abort in that removal report (from 1)
  size_t stopAtProgress = 0;                 // sets Abort in that progress report (from 1)

  std::vector<int32_t> requestedDisks;
  std::vector<std::string> removed;
  std::vector<int32_t> skippedReasons;
  std::vector<std::string> skippedNames;
  std::vector<std::string> replaceQuestions;
  std::vector<std::optional<std::u16string>> offeredComments;
  std::vector<Progress> progress;
};

// A fresh folder holding the archive the engine works on (`archiveName`, written from a
// builder) and an empty work folder that the engine's temporary files go to.
class RemoveConvertTest : public ::testing::Test {
 protected:
  explicit RemoveConvertTest(std::string archiveName) : archiveName_(std::move(archiveName)) {}

  void SetUp() override {
    std::filesystem::create_directories(tmp.Native("work"));
    engine.tempFolder = tmp.Path(u"work/");
    engine.zipFilename = tmp.Path(Utf8ToWide(archiveName_));
  }

  void WriteArchive(ArchiveBuilder& builder) {
    original = builder.BuildString();
    WriteWholeFile(tmp.Native(archiveName_), original);
  }

  // No temporary file was left behind and the engine is at rest.
  void ExpectClean() {
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Native("work")));
    EXPECT_TRUE(engine.archive.Empty());
    EXPECT_FALSE(engine.archive.IsOpen());
  }

  // Every entry of `after` carries the data, CRC and method of the original entry named
  // `sourceName(entry)` (by default its own name), byte for byte; ReadRawArchive has checked
  // that each stands at an offset that points at its own local header.
  void ExpectSameData(const RawArchive& after,
                      const std::function<std::string(const std::string&)>& sourceName = {}) {
    const RawArchive before = ReadRawArchive(original);
    ASSERT_TRUE(before.ok) << before.error;
    ASSERT_TRUE(after.ok) << after.error;
    for (const RawEntry& entry : after.entries) {
      const std::string name = sourceName ? sourceName(entry.name) : entry.name;
      const RawEntry* old = before.Find(name);
      ASSERT_NE(old, nullptr) << entry.name;
      EXPECT_EQ(entry.localName, entry.name);
      EXPECT_EQ(entry.data, old->data) << entry.name;
      EXPECT_EQ(entry.crc, old->crc) << entry.name;
      EXPECT_EQ(entry.method, old->method) << entry.name;
      EXPECT_EQ(entry.uncompressedSize, old->uncompressedSize) << entry.name;
    }
  }

  // The library's own test of an archive (by default the engine's), every entry included.
  static int32_t TestedBySelf(const std::u16string& path) {
    ZipEngine checker;
    checker.excludedFileAttributes = 0;
    checker.zipFilename = path;
    return checker.TestZipFile(true);
  }
  int32_t TestedBySelf() { return TestedBySelf(engine.zipFilename); }

  TempFolder tmp;
  HostEngine engine;
  std::string original;  // the bytes WriteArchive wrote

 private:
  std::string archiveName_;
};

}  // namespace tarnex
