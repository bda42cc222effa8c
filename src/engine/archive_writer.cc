#include "engine/archive_writer.h"

#include <string.h>  // explicit_bzero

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

bool HasReason(const ZipEntry& entry) {
  return entry.skipReason != tsrIncluded;
}

// Whether an entry taken from an archive keeps the DOS date and time it was read with. Its
// times may have come from an extra field since (another time zone gives another local
// time), and two kinds of entry cannot follow: an encrypted one with a data descriptor, whose
// password check byte was made from the old time word, and one whose local header was never
// read because it stays in place, whose central header must agree with it.
bool KeepsHeaderTime(const ZipEntry& entry) {
  if (!entry.centralHeaderRead) return false;
  constexpr uint16_t kCheckedByTime = ZipEntry::kFlagEncrypted | ZipEntry::kFlagDataDescriptor;
  return (entry.flags & kCheckedByTime) == kCheckedByTime || !entry.localHeaderRead;
}

// Reads the next block of a source, passing over the empty blocks a memory file may hand
// over before its data.
bool ReadBlock(OperationStatus& status, EntrySource& source, uint8_t* block, uint32_t& count,
               bool& more) {
  do {
    if (!source.Read(status, block, kBlock, &count, &more)) return false;
  } while (count == 0 && more);
  return true;
}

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
  const bool updatedInPlace = inPlace && archive_.IsExisting();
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
  if (!status_.LastStepWasError() || updatedInPlace) {
    BeginDirectory();
    if (WriteCentralDirectory(existing) && WriteCentralDirectory(diskFiles)) {
      WriteCentralDirectory(memoryFiles);
    }
    // A shorter directory leaves the old end record behind; cut it off so no later read
    // finds it. Without a new end record the old one is all that is left to read.
    if (WriteEndRecord() && updatedInPlace) archive_.Truncate();
  }
  return !status_.LastStepFailed();
}

bool ArchiveWriter::ResolveDuplicates(ZipEntryList& older, ZipEntryList& newer, bool replaceAllowed,
                                      bool inPlace) {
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
        continue;
      }
      if (!owner->ConfirmReplace(status_, *clash, previous)) return false;
      // An owner that marks neither has decided nothing, and both would stand in the archive
      // under one name; the new file replaces the old one, as the host's default answer does.
      if (!HasReason(previous) && !HasReason(*clash)) previous.skipReason = tsrSkipUser;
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
      if (HasReason(entry)) continue;  // replaced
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
    if (entry.skipReason == tsrUpdateWithoutTemp && status_.listener != nullptr) {
      // Not a choice of the host: the file was to be zipped and could not be, so it counts
      // as skipped for the result (527). The listener reports it.
      status_.RecordSkip(tsrUpdateWithoutTemp);
      if (status_.LastStepWasError()) return false;
      continue;
    }
    if (IsRuleSkip(entry.skipReason)) {
      if (owner != nullptr && !owner->ReportSkippedFile(status_, entry)) return false;
      continue;
    }
    if (HasReason(entry)) continue;  // a recorded skip, already reported
    if ((entry.flags & ZipEntry::kFlagDataDescriptor) == 0) {
      status_.RecordError(terInternalError);
      return false;
    }
    const int32_t diskBefore = archive_.DiskNumber();
    archive_.MarkPosition(false);
    if (!WriteEntryHeader(entry, true)) {
      CutBackFailedEntry();
      if (status_.LastStepWasError()) return false;
      continue;
    }
    MarkMovedHeader(entry, diskBefore);
    if (!WriteEntryData(entry)) {
      CutBackFailedEntry();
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

void ArchiveWriter::CutBackFailedEntry() {
  // The warning must not hide how badly the entry failed: the caller stops on an Error.
  const int32_t code = status_.lastCode;
  const int32_t severity = status_.lastSeverity;
  if (!archive_.SwapToMark(false, false)) {
    // The data crossed into another volume: what stands on the earlier ones stays.
    status_.RecordWarning(twrJunkInZip);
    if (severity > status_.lastSeverity) {
      status_.lastCode = code;
      status_.lastSeverity = severity;
    }
  }
  archive_.Truncate();
}

void ArchiveWriter::MarkMovedHeader(const ZipEntry& entry, int32_t diskBefore) {
  if (archive_.DiskNumber() == diskBefore || archive_.HasMark()) return;
  const uint32_t end = archive_.Tell(true);
  if (end == kNoPosition) return;
  if (!archive_.SeekRaw(status_, entry.localHeaderOffset, false, kSeekFromBegin, true)) return;
  archive_.MarkPosition(false);
  archive_.SeekRaw(status_, end, false, kSeekFromBegin, true);
}

bool ArchiveWriter::WriteEntryHeader(ZipEntry& entry, bool withExtraFields) {
  LocalHeaderRecord& record = archive_.localRecord;
  record.Reset();
  if (!entry.BuildLocal(status_, &record, withExtraFields)) return false;
  if (KeepsHeaderTime(entry)) {
    record.dosDate = entry.dosDate;
    record.dosTime = entry.dosTime;
  }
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
    // No data, whatever size the system lists for a folder (Linux gives its block size).
    entry.uncompressedSize = 0;
    entry.compressedSize = 0;
    entry.crc32 = 0;
    return true;
  }
  EngineEvents* owner = archive_.Owner();
  if (owner != nullptr && !owner->ReportFileProgress(status_, entry, 0, 0, false)) return false;

  EntrySource source(owner);
  if (!source.Open(status_, &entry)) return false;
  uint8_t* block = archive_.buffer.get();
  uint32_t count = 0;
  bool more = false;
  bool haveBlock = false;
  if (!entry.diskPath.empty() && entry.uncompressedSize == 0) {
    // An empty file is stored, and never encrypted: there is nothing to protect. A file that
    // was empty when it was found but has grown since is protected like any other.
    if (!ReadBlock(status_, source, block, count, more)) return false;
    haveBlock = true;
    if (count == 0 && !more) {
      entry.SetCompression(0, 0);
      entry.SetPassword({}, true);
    }
  }

  CompressionStream stream;
  if (stream.SetMethod(entry.method) != tceSuccess) {
    // Data deflated under another method's number would be unreadable.
    status_.RecordSkip(tsrCompress);
    return false;
  }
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
    const int32_t started = stream.SetPassword(record);
    explicit_bzero(record.password.data(), record.password.size());
    if (started != tceSuccess) {
      if (started == terMemory) {
        status_.RecordError(terMemory);
      } else {
        status_.RecordSkip(tsrInvalidPassword);
      }
      return false;
    }
    if (!archive_.Write(status_, record.header.data(), ZipCrypto::kHeaderSize, true)) return false;
    written = ZipCrypto::kHeaderSize;
  }

  for (;;) {
    if (!haveBlock && !ReadBlock(status_, source, block, count, more)) return false;
    haveBlock = false;
    if (count > 0xFFFFFFFFu - read) {
      // Sizes are 32-bit in the headers: the entry could not describe its data.
      status_.RecordSkip(tsrCompress);
      return false;
    }
    read += count;
    uint8_t* output = nullptr;
    uint32_t produced = 0;
    const int32_t result =
        stream.Compress(count > 0 ? block : nullptr, count, &output, &produced, !more);
    if (result != 0 || produced > 0xFFFFFFFFu - written) {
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
  lastHeaderDisk_ = -1;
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
    if (KeepsHeaderTime(entry)) {
      record.dosDate = entry.dosDate;
      record.dosTime = entry.dosTime;
    }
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
      // The count on this disk is that of the headers on the volume the end record closes.
      // A spanned set's disk request restarts it; a new part of a split archive comes
      // without one.
      if (disk != lastHeaderDisk_) end.diskEntries = 0;
    }
    lastHeaderDisk_ = disk;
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
    const bool failedBefore = status_.LastStepWasError();
    if (!owner->ExchangeZipComment(status_, comment, true)) {
      const bool aborted =
          status_.lastCode == terUserAbort || status_.FinalResult() == terUserAbort;
      if (!aborted) return false;
      // After an abort the archive is still finished. The abort stays the operation's
      // result, but what follows is judged on its own, so that the archive gets committed.
      if (!failedBefore) status_.BeginStep(status_.context);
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
