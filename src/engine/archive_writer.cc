#include "engine/archive_writer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "engine/engine_events.h"
#include "engine/result_codes.h"
#include "format/zip_archive.h"
#include "format/zip_entry.h"
#include "pipeline/compression_stream.h"
#include "pipeline/entry_source.h"
#include "storage/code_page.h"
#include "storage/platform_files.h"

namespace tarnex {
namespace {

constexpr uint32_t kBlock = 0x8000;
constexpr uint16_t kNoDisk = 0xFFFF;

bool HasReason(const ZipEntry& entry) { return entry.skipReason != tsrIncluded; }

}  // namespace

// ---- self-extractor prefix ----------------------------------------------------------------

bool ArchiveWriter::CopySfxPrefix() {
  if (!archive_.IsExisting()) {
    status_.RecordError(terInternalError);
    return false;
  }
  // In place the old prefix simply stays where it is.
  if (!archive_.HasTempFile() || archive_.prefixSize == 0) return true;
  if (!archive_.SeekVolume(status_, 0, 0, kSeekFromBegin)) return false;
  uint32_t left = archive_.prefixSize;
  while (left > 0) {
    const uint32_t piece = std::min(left, ZipArchive::kBufferSize);
    if (!archive_.ReadExact(status_, archive_.buffer.get(), piece)) return false;
    if (!archive_.Write(status_, archive_.buffer.get(), piece, true)) return false;
    left -= piece;
  }
  return true;
}

bool ArchiveWriter::WriteSfxModule(std::u16string_view modulePath) {
  FileHandle module = OpenFileHandle(modulePath, kAccessRead, kShareRead | kShareWrite,
                                     kOpenExisting, kFlagSequentialScan);
  if (module == kInvalidHandle) {
    status_.RecordError(terSfxBinaryNotFound);
    return false;
  }
  uint64_t size = 0;
  bool ok = GetFileSizeOf(module, size) && size <= 0xFFFFFFFFu;
  if (!ok) status_.RecordError(terReadSfxBinary);
  // Buffered, the whole module becomes one record: it lands entirely on the first volume.
  if (ok) ok = archive_.SetBuffering(status_, true);
  uint64_t left = size;
  while (ok && left > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(left, kBlock));
    uint32_t got = 0;
    if (!ReadFileData(module, archive_.buffer.get(), piece, got) || got != piece) {
      status_.RecordError(terReadSfxBinary);
      ok = false;
      break;
    }
    ok = archive_.Write(status_, archive_.buffer.get(), piece, false);
    left -= piece;
  }
  if (archive_.IsBuffering()) {
    const bool flushed = archive_.SetBuffering(status_, false);
    ok = ok && flushed;
  }
  CloseFileHandle(module);
  return ok;
}

bool ArchiveWriter::WriteSplitMarker() {
  const std::array<uint8_t, 4> marker = {0x50, 0x4B, 0x07, 0x08};
  return archive_.Write(status_, marker.data(), 4, false);
}

// ---- the body -------------------------------------------------------------------------------

bool ArchiveWriter::WriteArchiveBody(ZipEntryList& diskFiles, ZipEntryList& memoryFiles) {
  const bool inPlace = !archive_.HasTempFile();
  ZipEntryList& existing = archive_;
  if (!ResolveDuplicates(existing, diskFiles, true, inPlace) ||
      !ResolveDuplicates(existing, memoryFiles, true, inPlace) ||
      !ResolveDuplicates(diskFiles, memoryFiles, false, false)) {
    return false;
  }
  if (!CopyExistingEntries()) return false;
  if (!archive_.IsExisting() && (archive_.IsSpanning() || archive_.SplitSize() != 0)) {
    if (!WriteSplitMarker()) return false;
  }
  if (WriteNewEntries(diskFiles)) WriteNewEntries(memoryFiles);

  // An update in place always ends with a complete directory, even after an error, so the
  // old entries and the new ones written so far stay readable.
  if (!status_.LastStepWasError() || (inPlace && archive_.IsExisting())) {
    BeginDirectory();
    if (WriteCentralDirectory(existing) && WriteCentralDirectory(diskFiles)) {
      WriteCentralDirectory(memoryFiles);
    }
    WriteEndRecord();
    if (inPlace && archive_.IsExisting()) {
      // A shorter directory leaves the old end record behind; cut it off so no later read
      // finds it.
      archive_.Truncate();
    }
  }
  return !status_.LastStepFailed();
}

bool ArchiveWriter::ResolveDuplicates(ZipEntryList& older, ZipEntryList& newer,
                                      bool replaceAllowed, bool inPlace) {
  if (older.Empty() || newer.Empty()) return true;
  EngineEvents* owner = archive_.Owner();
  for (auto& item : older) {
    ZipEntry& previous = *item;
    if (HasReason(previous)) continue;
    ZipEntry* clash = newer.FindByStoredName(previous.storedName, nullptr);
    if (clash == nullptr) continue;
    if (inPlace) {
      clash->skipReason = tsrUpdateWithoutTemp;
    } else if (replaceAllowed) {
      // The host decides by the mark it leaves: the old entry marked 12 is replaced, the new
      // one marked 14 is not written.
      if (owner == nullptr) {
        previous.skipReason = tsrDuplicateFilenames;
      } else if (!owner->ConfirmReplace(status_, *clash, previous)) {
        return false;
      }
    } else {
      previous.skipReason = tsrDuplicateFilenames;
    }
  }
  return true;
}

bool ArchiveWriter::CopyExistingEntries() {
  if (!archive_.IsExisting()) return true;
  if (archive_.spanned) {
    status_.RecordError(terInternalError);
    return false;
  }
  if (archive_.HasTempFile()) {
    for (auto& item : static_cast<ZipEntryList&>(archive_)) {
      ZipEntry& entry = *item;
      status_.BeginStep(&entry);
      if (HasReason(entry)) continue;  // replaced or excluded
      if (!archive_.FindLocalHeader(status_, entry)) {
        if (status_.LastStepWasError()) return false;
        continue;  // skipped: it gets no central header
      }
      // Sizes and CRC are known now; only an encrypted entry needs its descriptor, since its
      // check byte came from the time.
      if ((entry.flags & ZipEntry::kFlagEncrypted) == 0) {
        entry.flags = static_cast<uint16_t>(entry.flags & ~ZipEntry::kFlagDataDescriptor);
      }
      if (!WriteEntryHeader(entry, true) ||
          !archive_.CopyFromArchive(status_, entry.compressedSize)) {
        return false;
      }
      if ((entry.flags & ZipEntry::kFlagDataDescriptor) != 0 && !WriteEntryDescriptor(entry)) {
        return false;
      }
      entry.written = true;
    }
    status_.BeginStep(nullptr);
    return true;
  }
  // In place: new entries overwrite the old central directory.
  for (auto& item : static_cast<ZipEntryList&>(archive_)) {
    if (HasReason(*item) || item->written) {
      status_.RecordError(terInternalError);
      return false;
    }
  }
  if (!archive_.SeekVolume(status_, archive_.endRecord.directoryDisk,
                           archive_.endRecord.directoryOffset + archive_.baseOffset,
                           kSeekFromBegin)) {
    return false;
  }
  archive_.LowerRemainingSpace(archive_.Tell(false));
  for (auto& item : static_cast<ZipEntryList&>(archive_)) item->written = true;
  return true;
}

// ---- new entries ----------------------------------------------------------------------------

bool ArchiveWriter::WriteNewEntries(ZipEntryList& list) {
  EngineEvents* owner = archive_.Owner();
  for (auto& item : list) {
    ZipEntry& entry = *item;
    status_.BeginStep(&entry);
    if (IsRuleSkip(entry.skipReason)) {
      if (owner != nullptr && !owner->ReportSkippedFile(status_, entry)) return false;
      continue;
    }
    if (HasReason(entry)) continue;  // a recorded skip, already reported
    if ((entry.flags & ZipEntry::kFlagDataDescriptor) == 0) {
      status_.RecordError(terInternalError);
      return false;
    }
    archive_.MarkPosition(false);
    if (!WriteEntryHeader(entry, true)) {
      if (status_.LastStepWasError()) return false;
      continue;
    }
    if (!WriteEntryData(entry)) {
      // The failed entry leaves nothing behind.
      if (!archive_.SwapToMark(false, false)) status_.RecordWarning(twrJunkInZip);
      archive_.Truncate();
      if (status_.LastStepWasError()) return false;
      continue;
    }
    if (!FinishEntry(entry)) {
      if (status_.LastStepWasError()) return false;
      continue;
    }
    entry.written = true;
    if (owner != nullptr && !owner->ReportFileProgress(status_, entry, entry.uncompressedSize,
                                                       entry.compressedSize, true)) {
      if (status_.LastStepWasError()) return false;
    }
  }
  status_.BeginStep(nullptr);
  return true;
}

bool ArchiveWriter::WriteEntryHeader(ZipEntry& entry, bool withExtraFields) {
  LocalHeaderRecord& record = archive_.localRecord;
  record.Reset();
  if (!entry.BuildLocal(status_, &record, withExtraFields)) return false;
  if (!archive_.SetBuffering(status_, true)) return false;
  const bool written = WriteLocalHeader(status_, archive_, record, withExtraFields);
  const bool flushed = archive_.SetBuffering(status_, false);
  if (!written || !flushed) return false;
  // The header landed whole on one volume; the entry records where.
  int16_t disk = 0;
  uint32_t offset = 0;
  archive_.GetLastWrite(&disk, &offset, nullptr);
  entry.diskNumber = static_cast<uint16_t>(disk);
  entry.localHeaderOffset = offset;
  return true;
}

bool ArchiveWriter::WriteEntryDescriptor(ZipEntry& entry) {
  DataDescriptorRecord descriptor;
  if (!entry.BuildDescriptor(status_, &descriptor)) return false;
  if (!archive_.SetBuffering(status_, true)) return false;
  const bool written = WriteDataDescriptor(status_, archive_, descriptor);
  const bool flushed = archive_.SetBuffering(status_, false);
  return written && flushed;
}

bool ArchiveWriter::WriteEntryData(ZipEntry& entry) {
  if (!archive_.buffer) {
    status_.RecordError(terInternalError);
    return false;
  }
  if (entry.IsFolder() || entry.IsVolumeLabel()) {
    entry.SetPassword({}, true);
    entry.SetCompression(0, 0);
    return true;
  }
  EngineEvents* owner = archive_.Owner();
  if (owner != nullptr && !owner->ReportFileProgress(status_, entry, 0, 0, false)) return false;

  EntrySource source(owner);
  if (!source.Open(status_, &entry)) return false;
  if (!entry.diskPath.empty() && entry.uncompressedSize == 0) {
    // An empty file is stored, and never encrypted: there is nothing to protect.
    entry.SetCompression(0, 0);
    entry.SetPassword({}, true);
  }

  CompressionStream stream;
  stream.SetMethod(entry.method);
  stream.SetLevel(entry.method == 0 ? 0 : archive_.compressionLevel);
  uint32_t read = 0;
  uint32_t written = 0;
  if ((entry.flags & ZipEntry::kFlagEncrypted) != 0) {
    // With a data descriptor the check byte comes from the DOS time, not the CRC.
    const uint16_t check = entry.LastModifiedDos().value_or(DosDateTime{}).time;
    entry.encryptionHeaderWritten = true;
    stream.SetEncrypt(true);
    PasswordRecord record;
    record.password = entry.password;
    record.check = check;
    if (IsCompressionFailure(stream.SetPassword(record))) {
      status_.RecordSkip(tsrInvalidPassword);
      return false;
    }
    if (!archive_.Write(status_, record.header.data(), ZipCrypto::kHeaderSize, true)) return false;
    written = ZipCrypto::kHeaderSize;
  }

  uint8_t* block = archive_.buffer.get();
  for (;;) {
    uint32_t count = 0;
    bool more = false;
    if (!source.Read(status_, block, kBlock, &count, &more)) return false;
    if (count == 0 && more) continue;  // a memory file may hand over an empty block
    read += count;
    uint8_t* output = nullptr;
    uint32_t produced = 0;
    const int32_t result = stream.Compress(count > 0 ? block : nullptr, count, &output, &produced,
                                           !more);
    if (result != 0) {
      CompressionStream::FreeBuffer(output);
      if (result == terMemory) {
        status_.RecordError(terMemory);
      } else {
        status_.RecordSkip(tsrCompress);
      }
      return false;
    }
    written += produced;
    if (more && owner != nullptr &&
        !owner->ReportFileProgress(status_, entry, read, written, false)) {
      CompressionStream::FreeBuffer(output);
      return false;
    }
    const bool ok = produced == 0 || archive_.Write(status_, output, produced, true);
    CompressionStream::FreeBuffer(output);
    if (!ok) return false;
    if (!more) break;
  }
  entry.uncompressedSize = read;
  entry.compressedSize = written;
  entry.crc32 = stream.GetChecksum();
  return true;
}

bool ArchiveWriter::FinishEntry(ZipEntry& entry) {
  // An encrypted entry's check byte came from the time, so it keeps its descriptor; so does
  // an entry whose data crossed to another volume (its header can no longer be reached).
  if (entry.encryptionHeaderWritten || !archive_.SwapToMark(true, true)) {
    return WriteEntryDescriptor(entry);
  }
  entry.flags = static_cast<uint16_t>(entry.flags & ~ZipEntry::kFlagDataDescriptor);
  const bool rewritten = WriteEntryHeader(entry, false);
  archive_.SwapToMark(false, false);
  return rewritten;
}

// ---- directory and end record ---------------------------------------------------------------

void ArchiveWriter::BeginDirectory() {
  EndRecord& end = archive_.endRecord;
  end.diskNumber = kNoDisk;
  end.directoryDisk = static_cast<uint16_t>(archive_.DiskNumber());
  end.diskEntries = 0;
  end.totalEntries = 0;
  end.directorySize = 0;
  end.directoryOffset = archive_.Tell(archive_.HasTempFile());
  // The archive comment stays: an update keeps the old one unless the host changes it.
}

bool ArchiveWriter::WriteCentralDirectory(ZipEntryList& list) {
  EndRecord& end = archive_.endRecord;
  for (auto& item : list) {
    ZipEntry& entry = *item;
    if (HasReason(entry) || !entry.written) continue;
    status_.BeginStep(&entry);
    CentralHeaderRecord& record = archive_.centralRecord;
    record.Reset();
    if (!entry.BuildCentral(status_, &record)) return false;
    if (!archive_.SetBuffering(status_, true)) return false;
    const bool written = WriteCentralHeader(status_, archive_, record);
    const bool flushed = archive_.SetBuffering(status_, false);
    if (!written || !flushed) return false;
    int16_t disk = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    archive_.GetLastWrite(&disk, &offset, &length);
    // The directory begins where its first header landed, which may be a new volume.
    if (end.totalEntries == 0 || end.directoryDisk == kNoDisk) {
      end.directoryDisk = static_cast<uint16_t>(disk);
      end.directoryOffset = offset;
      end.directorySize = length;
    } else {
      end.directorySize += length;
    }
    if (end.totalEntries != 0xFFFF) ++end.totalEntries;
    if (end.diskEntries != 0xFFFF) ++end.diskEntries;
  }
  status_.BeginStep(nullptr);
  return true;
}

bool ArchiveWriter::WriteEndRecord() {
  EndRecord& end = archive_.endRecord;
  if (EngineEvents* owner = archive_.Owner()) {
    std::optional<std::u16string> comment;
    if (!end.comment.empty()) comment = AnsiToWide(end.comment);
    // After an abort the archive is still finished.
    if (!owner->ExchangeZipComment(status_, comment, true) && status_.FinalResult() != terUserAbort) {
      return false;
    }
    end.comment = comment ? WideToAnsi(*comment) : std::string();
    if (end.comment.size() > 0xFFFF) end.comment.resize(0xFFFF);
    end.commentLength = static_cast<uint16_t>(end.comment.size());
  }
  const uint16_t numbered = static_cast<uint16_t>(archive_.DiskNumber());
  end.diskNumber = numbered;
  if (!WriteEndRecordOnce()) return false;
  if (archive_.DiskNumber() > static_cast<int32_t>(numbered)) {
    // The record was pushed onto a new volume: write it again at that volume's start, so it
    // stands whole on the last volume and names it.
    end.diskNumber = static_cast<uint16_t>(archive_.DiskNumber());
    end.diskEntries = 0;
    if (!archive_.SeekRaw(status_, 0, false, kSeekFromBegin, archive_.HasTempFile())) return false;
    archive_.MarkPosition(true);
    const bool ok = WriteEndRecordOnce();
    archive_.MarkPosition(false);
    return ok;
  }
  return true;
}

bool ArchiveWriter::WriteEndRecordOnce() {
  if (!archive_.SetBuffering(status_, true)) return false;
  const bool written = ::tarnex::WriteEndRecord(status_, archive_, archive_.endRecord);
  const bool flushed = archive_.SetBuffering(status_, false);
  return written && flushed;
}

}  // namespace tarnex
