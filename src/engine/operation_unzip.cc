#include "engine/operation_unzip.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "engine/private_work_folder.h"
#include "engine/result_codes.h"
#include "engine/zip_engine.h"
#include "format/zip_archive.h"
#include "format/zip_entry.h"
#include "pipeline/compression_stream.h"
#include "pipeline/entry_sink.h"
#include "pipeline/zip_crypto.h"
#include "selection/file_mask_list.h"
#include "storage/file_version.h"
#include "storage/path_helpers.h"
#include "storage/platform_files.h"

namespace tarnex {
namespace {

constexpr uint32_t kEncryptionHeaderSize = ZipCrypto::kHeaderSize;

// An output buffer of CompressionStream, released with it.
struct StreamBufferFree {
  void operator()(uint8_t* buffer) const { CompressionStream::FreeBuffer(buffer); }
};
using StreamBuffer = std::unique_ptr<uint8_t, StreamBufferFree>;

// Looks up the one item at `path`. Names from an archive may hold `*` and `?`, which a
// search takes as a mask and answers with whatever other file matches; only an item of
// exactly that name counts.
bool FindExact(std::u16string_view path, FindRecord& found) {
  const FileHandle search = FindFirst(path, found);
  if (search == kInvalidHandle) return false;
  std::u16string name;
  SplitPath(path, nullptr, nullptr, &name);
  bool match = found.name == name;
  while (!match && FindNext(search, found)) match = found.name == name;
  FindClose(search);
  return match;
}

bool FileExists(std::u16string_view path) {
  FindRecord found;
  return FindExact(path, found);
}

uint32_t Saturated(uint64_t value) {
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// Puts the archive's owner back when the quiet extraction ends, however it ends.
class OwnerSwap {
 public:
  OwnerSwap(ZipArchive& archive, EngineEvents* replacement)
      : archive_(archive), previous_(archive.SetOwner(replacement)) {}
  ~OwnerSwap() { archive_.SetOwner(previous_); }
  OwnerSwap(const OwnerSwap&) = delete;
  OwnerSwap& operator=(const OwnerSwap&) = delete;

 private:
  ZipArchive& archive_;
  EngineEvents* previous_;
};

}  // namespace

// ---- the entry loop -----------------------------------------------------------------------

EntryExtractor::EntryExtractor(ZipArchive& zipArchive) : archive(zipArchive) {}

bool EntryExtractor::ProcessEntries(OperationStatus& status, bool keepNewer, int32_t mode) {
  bool processed = false;
  for (auto& owned : archive) {
    ZipEntry& entry = *owned;
    status.BeginStep(&entry);
    if (mode == kUnzip && !AskReplace(status, entry)) return false;
    if (IsRuleSkip(entry.skipReason)) {
      if (!ReportSkipped(status, entry)) return false;
      continue;
    }
    processed = true;
    if (IsRecordedSkip(entry.skipReason)) continue;  // reported when it was recorded
    if (!ProcessEntry(status, entry, keepNewer, mode)) return false;
  }
  status.BeginStep(nullptr);
  if (!processed) status.RecordError(terNothingToDo);
  return processed;
}

bool EntryExtractor::AskReplace(OperationStatus& status, ZipEntry& entry) {
  EngineEvents* owner = archive.Owner();
  if (IsRuleSkip(entry.skipReason) || IsRecordedSkip(entry.skipReason) || owner == nullptr) {
    return true;
  }
  FindRecord found;
  if (!FindExact(entry.diskPath, found)) return true;
  // The file on disk, described as an entry so the host can compare the two.
  ZipEntry existing;
  existing.diskPath = entry.diskPath;
  existing.uncompressedSize = Saturated(found.Size());
  existing.externalAttributes = found.attributes;
  existing.SetLastModified(FileTimeToEntryTime(found.lastWriteTime));
  existing.SetCreated(FileTimeToEntryTime(found.creationTime));
  existing.SetLastAccessed(FileTimeToEntryTime(found.lastAccessTime));
  return owner->ConfirmReplace(status, entry, existing);
}

bool EntryExtractor::ProcessEntry(OperationStatus& status, ZipEntry& entry, bool keepNewer,
                                  int32_t mode) {
  const bool testing = mode != kUnzip;
  if (testing) entry.destination = ZipEntry::kDestinationTest;

  // With the version rule an existing destination is only replaced once the extracted copy
  // has shown its version, so the copy goes somewhere else first.
  std::unique_ptr<PrivateWorkFolder> work;
  std::u16string destination;
  if (keepNewer && entry.destination == tudDisk && FileExists(entry.diskPath)) {
    work = std::make_unique<PrivateWorkFolder>();
    if (!work->Create(entry.diskPath)) {
      status.RecordSkip(tsrCreateFolder);
      return !status.LastStepWasError();
    }
    destination = entry.diskPath;
    SetDiskPath(entry, work->File());
  } else if (entry.destination != tudDisk) {
    SetDiskPath(entry, u"");
  }
  // Whatever becomes of the extraction, the entry keeps its real destination.
  struct Restore {
    EntryExtractor& self;
    ZipEntry& entry;
    const std::u16string& destination;
    ~Restore() {
      if (!destination.empty() && entry.diskPath != destination) {
        self.SetDiskPath(entry, destination);
      }
    }
  } restore{*this, entry, destination};

  if (!archive.FindLocalHeader(status, entry)) return !status.LastStepWasError();
  if (testing) SetDiskPath(entry, u"");
  if (mode == kTestHeaders) return true;

  if (!ReadEntryData(status, entry, entry.destination)) return !status.LastStepWasError();
  // The owner skipped the entry before its data was read: nothing was extracted, and the
  // stream does not stand after the data, where a descriptor would be looked for.
  if (IsRuleSkip(entry.skipReason)) return true;
  if (!archive.FindDataDescriptor(status, entry)) return !status.LastStepWasError();

  if (work != nullptr) {
    const std::u16string extracted = entry.diskPath;
    SetDiskPath(entry, destination);
    FileVersion existingVersion;
    FileVersion extractedVersion;
    if (GetFileVersion(std::u16string_view(destination), existingVersion) &&
        GetFileVersion(std::u16string_view(extracted), extractedVersion) &&
        extractedVersion < existingVersion) {
      // The file on disk is newer: it stays, and the extracted copy goes with `work`.
      entry.skipReason = tsrSkipOlderVersion;
      return ReportSkipped(status, entry);
    }
    SetAttributes(destination, kAttrNormal);
    RemoveFile(destination);
    if (!MoveFileTo(extracted, destination)) {
      work->Keep();
      status.RecordSkip(tsrMoveFile);
      return !status.LastStepWasError();
    }
  }

  if (mode == kUnzip && !entry.diskPath.empty() && !entry.ApplyExtraFields(status)) {
    return !status.LastStepWasError();
  }
  return true;
}

// ---- the entry data reader ----------------------------------------------------------------

bool EntryExtractor::ReadEntryData(OperationStatus& status, ZipEntry& entry, int32_t destination) {
  if (archive.buffer == nullptr) {
    status.RecordError(terInternalError);
    return false;
  }
  EngineEvents* owner = archive.Owner();
  if (owner != nullptr && !owner->PrepareEntryData(status, entry)) return false;
  if (IsRuleSkip(entry.skipReason)) return ReportSkipped(status, entry);

  CompressionStream stream;
  uint32_t remaining = entry.compressedSize;
  if ((entry.flags & ZipEntry::kFlagEncrypted) != 0 && remaining > 0 &&
      !StartDecryption(status, stream, entry, remaining)) {
    return false;
  }
  // Methods other than stored and deflated cannot be read; inflating such data would only
  // fill the destination with garbage before the checks caught it.
  if (remaining > 0 && stream.SetMethod(entry.method) != tceSuccess) {
    status.RecordSkip(tsrUncompress);
    return false;
  }
  if (owner != nullptr && !owner->ReportFileProgress(status, entry, 0, 0, false)) return false;

  EntrySink sink(owner);
  const bool streaming = destination != tudMemory && destination != ZipEntry::kDestinationTest;
  if (!sink.Open(status, &entry, streaming)) return false;
  if (entry.compressedSize == 0) {
    sink.Close(status);
    return owner == nullptr || owner->ReportFileProgress(status, entry, 0, 0, true);
  }

  // Each piece of output for memory is handed over one block late, so that the last piece
  // is the one that carries the end of the data, even when the final block of compressed
  // input only ends the deflate stream and produces nothing: a memory destination of one
  // block hands its data over with that last piece. A file has no use for the flag and
  // takes each piece at once, so that what was decoded before any damage is on disk.
  const bool toDisk = !entry.diskPath.empty();
  StreamBuffer pending;
  uint32_t pendingLength = 0;
  uint64_t total = 0;
  uint8_t* const block = archive.buffer.get();
  while (remaining > 0) {
    const uint32_t n = std::min(remaining, kBlockSize);
    remaining -= n;
    if (!archive.ReadExact(status, block, n)) {
      sink.Close(status);
      return false;
    }
    uint8_t* output = nullptr;
    uint32_t produced = 0;
    const int32_t result = stream.Decompress(block, n, &output, &produced, remaining == 0);
    StreamBuffer piece(output);
    if (result != tceSuccess) {
      status.RecordSkip(tsrUncompress);
      sink.Close(status);
      return false;
    }
    total += produced;
    if (remaining > 0 && owner != nullptr &&
        !owner->ReportFileProgress(status, entry, entry.compressedSize - remaining,
                                   Saturated(total), false)) {
      sink.Close(status);
      return false;
    }
    if (produced > 0 && destination != ZipEntry::kDestinationTest) {
      if (pending != nullptr && !sink.Write(status, pending.get(), pendingLength, false)) {
        sink.Close(status);
        return false;
      }
      pending = std::move(piece);
      pendingLength = produced;
      if (toDisk) {
        const bool written = sink.Write(status, pending.get(), pendingLength, remaining == 0);
        pending.reset();
        if (!written) {
          sink.Close(status);
          return false;
        }
      }
    }
  }
  if (pending != nullptr && !sink.Write(status, pending.get(), pendingLength, true)) {
    sink.Close(status);
    return false;
  }
  pending.reset();

  if (stream.GetChecksum() != entry.crc32) {
    status.RecordSkip(tsrInvalidCRC);
    sink.Close(status);
    return false;
  }
  if (total != entry.uncompressedSize) {
    status.RecordSkip(tsrInvalidUncompSize);
    sink.Close(status);
    return false;
  }
  sink.Close(status);
  return owner == nullptr ||
         owner->ReportFileProgress(status, entry, entry.compressedSize, Saturated(total), true);
}

bool EntryExtractor::StartDecryption(OperationStatus& status, CompressionStream& stream,
                                     ZipEntry& entry, uint32_t& remaining) {
  if (remaining < kEncryptionHeaderSize) {
    // Too short to hold even the encryption header: the sizes are corrupt, and reading on
    // would run into whatever follows the entry.
    status.RecordSkip(tsrUncompress);
    return false;
  }
  // Writers that put the sizes and CRC after the data check against the DOS time instead.
  const uint16_t check = (entry.flags & ZipEntry::kFlagDataDescriptor) != 0
                             ? entry.checkTime
                             : static_cast<uint16_t>(entry.crc32 >> 16);
  std::array<uint8_t, ZipCrypto::kHeaderSize> header{};
  if (!archive.ReadExact(status, header.data(), kEncryptionHeaderSize)) return false;
  stream.SetEncrypt(true);
  EngineEvents* owner = archive.Owner();
  for (;;) {
    PasswordRecord record;
    record.password = entry.password;
    record.check = check;
    record.header = header;
    const int32_t result = stream.SetPassword(record);
    explicit_bzero(record.password.data(), record.password.size());
    if (result == tceSuccess) break;
    if (result == tceInvalidPassword) {
      bool retry = false;
      if (owner != nullptr && !owner->RequestNewPassword(status, entry, retry)) return false;
      if (retry) {
        // The owner has put another password into the entry. A host that keeps offering
        // one that fails must still be able to stop the loop.
        if (owner != nullptr && !owner->ContinueProcessing(status)) return false;
        continue;
      }
    }
    status.RecordSkip(tsrInvalidPassword);
    return false;
  }
  remaining -= kEncryptionHeaderSize;
  return true;
}

bool EntryExtractor::ReportSkipped(OperationStatus& status, ZipEntry& entry) {
  EngineEvents* owner = archive.Owner();
  return owner == nullptr || owner->ReportSkippedFile(status, entry);
}

void EntryExtractor::SetDiskPath(ZipEntry& entry, std::u16string path) {
  entry.diskPath = std::move(path);
  archive.Reindex(&entry);
}

// ---- the silent owner ---------------------------------------------------------------------

SilentEvents::SilentEvents(const bool& abortFlag) : abortRequested(abortFlag) {}

bool SilentEvents::ContinueProcessing(OperationStatus& status) {
  if (abortRequested) {
    status.RecordError(terUserAbort);
    return false;
  }
  return true;
}

bool SilentEvents::ProcessZippedEntry(OperationStatus& status, ZipEntry&) {
  return ContinueProcessing(status);
}

bool SilentEvents::PreprocessDiskFile(OperationStatus& status, ZipEntry&) {
  return ContinueProcessing(status);
}

bool SilentEvents::RequestDisk(OperationStatus& status, int32_t) {
  return ContinueProcessing(status);
}

bool SilentEvents::ExchangeZipComment(OperationStatus& status, std::optional<std::u16string>&,
                                      bool) {
  return ContinueProcessing(status);
}

bool SilentEvents::ReportFileProgress(OperationStatus& status, ZipEntry&, uint32_t, uint32_t,
                                      bool) {
  return ContinueProcessing(status);
}

bool SilentEvents::ReportSkippedFile(OperationStatus& status, ZipEntry&) {
  return ContinueProcessing(status);
}

bool SilentEvents::QueryMemoryFile(OperationStatus& status, ZipEntry&, bool& provided) {
  provided = false;
  return ContinueProcessing(status);
}

bool SilentEvents::GetMemoryFileData(OperationStatus& status, ZipEntry&, const uint8_t*& data,
                                     uint32_t& length, bool& endOfData) {
  data = nullptr;
  length = 0;
  endOfData = true;
  return ContinueProcessing(status);
}

bool SilentEvents::PutMemoryFileData(OperationStatus& status, ZipEntry&, const uint8_t*, uint32_t,
                                     bool) {
  return ContinueProcessing(status);
}

bool SilentEvents::ReportWarning(OperationStatus& status, ZipEntry*) {
  return ContinueProcessing(status);
}

bool SilentEvents::RequestNewPassword(OperationStatus& status, ZipEntry&, bool& retry) {
  retry = false;
  return ContinueProcessing(status);
}

bool SilentEvents::ReportContentsStatus(OperationStatus& status, uint32_t, uint32_t) {
  return ContinueProcessing(status);
}

bool SilentEvents::ResolveDiskNotEmpty(OperationStatus& status, int32_t&) {
  return ContinueProcessing(status);
}

bool SilentEvents::ReportRemovingFile(OperationStatus& status, ZipEntry&) {
  return ContinueProcessing(status);
}

bool SilentEvents::ConfirmReplace(OperationStatus& status, ZipEntry&, ZipEntry&) {
  return ContinueProcessing(status);
}

bool SilentEvents::ResolveOpenFailure(OperationStatus& status, ZipEntry&, int32_t& action) {
  action = kOpenFailureSkip;
  return ContinueProcessing(status);
}

bool SilentEvents::PrepareEntryData(OperationStatus& status, ZipEntry&) {
  return ContinueProcessing(status);
}

bool SilentEvents::CheckDiskSpace(OperationStatus& status, int32_t, bool&, uint32_t, uint32_t&) {
  return ContinueProcessing(status);
}

bool SilentEvents::ConfirmDiskInserted(OperationStatus& status) {
  return ContinueProcessing(status);
}

bool SilentEvents::ConfirmDeleteZippedFile(OperationStatus& status, ZipEntry&) {
  return ContinueProcessing(status);
}

bool SilentEvents::PreprocessConvertEntry(OperationStatus& status, ZipEntry&) {
  return ContinueProcessing(status);
}

bool SilentEvents::SetVerifyingZippedFiles(bool) {
  return true;
}

// ---- the engine's entry points ------------------------------------------------------------

int32_t ZipEngine::Unzip() {
  OperationStatus status;
  if (!StartOperation(status)) return status.FinalResult();
  if (archive.Open(status, zipFilename, false, u"", tdsRemovableDrivesOnly, 0) &&
      archive.OpenDirectory(status, filesToProcess, filesToExclude, processSubfolders, nullptr,
                            preservePaths, (excludedFileAttributes & tfaFolder) != 0)) {
    EntryExtractor(archive).ProcessEntries(status, skipIfOlderVersion, EntryExtractor::kUnzip);
  }
  archive.Close(status, true);
  archive.Clear();
  return status.FinalResult();
}

int32_t ZipEngine::TestZipFile(bool checkCompressedData) {
  OperationStatus status;
  if (!StartOperation(status)) return status.FinalResult();
  // Every entry takes part in a test, whatever the selection says.
  const FileMaskList everything;
  if (archive.Open(status, zipFilename, false, u"", tdsRemovableDrivesOnly, 0) &&
      archive.OpenDirectory(status, everything, everything, processSubfolders, nullptr, true,
                            false)) {
    EntryExtractor(archive).ProcessEntries(
        status, false,
        checkCompressedData ? EntryExtractor::kTestData : EntryExtractor::kTestHeaders);
  }
  archive.Close(status, true);
  archive.Clear();
  return status.FinalResult();
}

bool ZipEngine::ExtractToTemporary(OperationStatus& status, ZipEntry& entry) {
  // The copy is read under a silent owner and a status of its own: the host hears nothing
  // of it, and what goes wrong with it is no skip or warning of the operation. Only an
  // Error (an abort, an unreadable archive) reaches the operation.
  SilentEvents silent(abortRequested);
  const OwnerSwap swap(archive, &silent);
  OperationStatus quiet;
  quiet.BeginStep(&entry);

  const std::u16string target = entry.diskPath;
  PrivateWorkFolder work;
  if (!work.Create(target)) return true;  // nothing extracted, nothing to compare
  entry.diskPath = work.File();
  EntryExtractor extractor(archive);
  const bool extracted = archive.FindLocalHeader(quiet, entry) &&
                         extractor.ReadEntryData(quiet, entry, tudDisk) &&
                         !IsRuleSkip(entry.skipReason) && archive.FindDataDescriptor(quiet, entry);
  entry.diskPath = target;
  if (quiet.worstSeverity == kSeverityError) {
    status.RecordError(quiet.worstCode);
    return false;
  }
  if (!extracted) return true;
  // The copy is handed over only to a name where nothing stands yet (a move never replaces
  // a file or follows a link there); the caller deletes it, read-only or not.
  SetAttributes(work.File(), kAttrNormal);
  MoveFileTo(work.File(), target);
  return true;
}

}  // namespace tarnex
