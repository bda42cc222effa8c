/*
 * Applies the engine's selection rules to entries and supplies the default answer to each event of
 * an operation. StartOperation binds a fresh status to the engine, which then answers warnings,
 * skips and errors as the status's listener. The rules give their verdict by writing a reason into
 * entry.skipReason, while a false return means that the work was stopped or failed, not that a
 * file was left out. The default events, SetVerifyingZippedFiles apart, end in ContinueProcessing,
 * so an abort request takes effect at the next event. The entry list in the archive is shared by
 * the rules and must be empty again before another operation starts.
 */
#include "engine/zip_engine.h"

#include <array>

#include "engine/private_work_folder.h"
#include "engine/result_codes.h"
#include "format/zip_entry.h"
#include "pipeline/compression_stream.h"
#include "storage/file_version.h"
#include "storage/path_helpers.h"
#include "storage/platform_files.h"

namespace tarnex {
namespace {

EntryTime DefaultDate(const CalendarTime& time) {
  // A default that cannot be converted still gets the smallest automation date.
  return EntryTime::FromCalendar(time);
}

}  // namespace

// Real dates as the starting limits let EntryFilter compare them without an "unset" test, unlike
// the attribute masks and the maximum size, where 0 means no rule. The archive receives this
// engine before its constructor has finished, so it cannot count on a complete engine yet.
ZipEngine::ZipEngine()
    : minDateToProcess(DefaultDate({1900, 1, 1, 0, 0, 0, 0})),
      maxDateToProcess(DefaultDate({9999, 12, 31, 0, 0, 0, 0})),
      archive(this),
      diskFiles() {}

ZipEngine::~ZipEngine() {
  // A status of its own, not bound to the engine: no event should reach an object that is being
  // destroyed.
  OperationStatus housekeeping;
  archive.Close(housekeeping, true);
  archive.Clear();
  diskFiles.Clear();
}

// ---- status listener ----------------------------------------------------------------------

bool ZipEngine::OnWarning(ZipEntry* context, OperationStatus& status) {
  return ReportWarning(status, context);
}

bool ZipEngine::OnSkip(ZipEntry* context, OperationStatus& status) {
  // A skip recorded without an entry has nothing to mark or report, so the work goes on.
  if (context == nullptr) return true;
  // Stored before the event is raised, so the handler sees the reason. It also makes
  // DeleteZippedSources leave the file on the disk.
  context->skipReason = status.lastCode;
  return ReportSkippedFile(status, *context);
}

bool ZipEngine::OnError(ZipEntry*, OperationStatus&) {
  return true;
}

// ---- the operation frame ------------------------------------------------------------------

bool ZipEngine::StartOperation(OperationStatus& status) {
  status = OperationStatus(this);
  return CanStartOperation(status);
}

// Entries still in the archive mean that another operation is using it or did not clear it, hence
// terInternalError. An abort request that is already set ends the new operation at once, as it is
// not reset here.
bool ZipEngine::CanStartOperation(OperationStatus& status) {
  if (archive.Count() != 0) {
    status.RecordError(terInternalError);
    return false;
  }
  if (abortRequested) {
    status.RecordError(terUserAbort);
    return false;
  }
  return true;
}

// Records terUserAbort in the status as well as returning false, so the final result can tell an
// abort from another stop.
bool ZipEngine::ContinueProcessing(OperationStatus& status) {
  if (abortRequested) {
    status.RecordError(terUserAbort);
    return false;
  }
  return true;
}

// ---- selection rules ----------------------------------------------------------------------

void ZipEngine::EntryFilter(ZipEntry* entry) const {
  // A reason that is already set is kept. Below, the first rule that matches wins, and both dates
  // and both sizes are inclusive limits.
  if (entry == nullptr || entry->skipReason != tsrIncluded) return;
  const uint32_t attributes = entry->externalAttributes;
  const CalendarTime& modified = entry->lastModified.time;
  // All the required bits must be present: with 0x21 required, attributes of 0x20 leave 0x20 after
  // the mask, which differs from 0x21, so the entry is skipped.
  if (requiredFileAttributes != 0 &&
      (attributes & requiredFileAttributes) != requiredFileAttributes) {
    entry->skipReason = tsrRequiredAttributes;
  } else if (excludedFileAttributes != 0 && (attributes & excludedFileAttributes) != 0) {
    entry->skipReason = tsrExcludedAttributes;
  } else if (minDateToProcess.time > modified) {
    entry->skipReason = tsrMinDate;
  } else if (maxDateToProcess.time < modified) {
    entry->skipReason = tsrMaxDate;
  } else if (entry->uncompressedSize < minSizeToProcess) {
    entry->skipReason = tsrMinSize;
  } else if (maxSizeToProcess != 0 && entry->uncompressedSize > maxSizeToProcess) {
    entry->skipReason = tsrMaxSize;
  }
}

void ZipEngine::SetDestinationName(ZipEntry& entry) const {
  std::u16string path = unzipToFolder;
  if (!path.empty() && !IsSeparator(path.back())) path.push_back(u'\\');
  std::u16string appended;
  if (preservePaths) {
    appended = ContainedPath(entry.name);
  } else {
    SplitPath(entry.name, nullptr, nullptr, &appended);
    appended = ContainedPath(appended);
  }
  // A name that reduces to nothing ("..", "/") names the folder itself, never an empty
  // path, which would send the data to a memory destination.
  if (path.empty() && appended.empty()) path = u".\\";
  // The whole path stays within the system's path length.
  if (path.size() + appended.size() > kMaxPath) {
    // Only ever shortens, since the two lengths together exceed the limit. The test keeps the
    // unsigned subtraction from wrapping when the folder alone is longer than kMaxPath.
    appended.resize(path.size() < kMaxPath ? kMaxPath - path.size() : 0);
  }
  entry.diskPath = path + appended;
}

bool ZipEngine::ProcessZippedEntry(OperationStatus& status, ZipEntry& entry) {
  EntryFilter(&entry);
  SetDestinationName(entry);
  if (entry.skipReason == tsrIncluded) {
    // Names from an archive may hold `*` and `?` on this system, so the destination is
    // looked up as the one path it is, never as a mask.
    // A folder entry's path ends in a separator and, as a listing would, finds nothing.
    const bool exists = !entry.diskPath.empty() && !IsSeparator(entry.diskPath.back()) &&
                        GetAttributes(entry.diskPath) != kInvalidAttributes;
    if (skipIfExisting && exists) {
      entry.skipReason = tsrSkipExisting;
    } else if (skipIfNotExisting && !exists) {
      entry.skipReason = tsrSkipNotExisting;
    } else if (exists && skipIfOlderDate) {
      EntryTime onDisk;
      // An equal date counts as not newer and is skipped. If the time of the file on disk cannot
      // be read, the rule does not apply.
      if (GetFileTimeLocal(onDisk, entry.diskPath, 0) && !(entry.lastModified.time > onDisk.time)) {
        entry.skipReason = tsrSkipOlderDate;
      }
    }
  }
  return ContinueProcessing(status);
}

bool ZipEngine::PreprocessDiskFile(OperationStatus& status, ZipEntry& entry) {
  entry.SetCompression(compressionLevel, compressionMethod);
  entry.SetPassword(encryptionPassword, true);
  EntryFilter(&entry);
  // Zip sets this flag after reading the archive's directory and before the disk scan, so the
  // comparisons below run against a filled list.
  if (zipping && entry.skipReason == tsrIncluded) {
    ZipEntry* archived = archive.FindByStoredName(entry.storedName, nullptr);
    if (archived != nullptr) {
      if (skipIfExisting) {
        entry.skipReason = tsrSkipExisting;
      } else if (skipIfOlderDate && !(entry.lastModified.time > archived->lastModified.time)) {
        entry.skipReason = tsrSkipOlderDate;
      } else if (skipIfOlderVersion) {
        // Tested last because it may extract the archived file. A newer date does not end the
        // chain, so both rules can apply to one file.
        if (!CompareVersions(status, entry, *archived)) return false;
      }
      // Without a temporary file an existing entry cannot be replaced, so a file that passed the
      // other rules is still left out.
      if (entry.skipReason == tsrIncluded && !useTempFile) {
        entry.skipReason = tsrUpdateWithoutTemp;
      }
    } else if (skipIfNotExisting) {
      entry.skipReason = tsrSkipNotExisting;
    }
  }
  if (calcCompressedSize && entry.skipReason == tsrIncluded) {
    if (!CalculateCompressedSize(status, entry)) return false;
  }
  return ContinueProcessing(status);
}

bool ZipEngine::PreprocessConvertEntry(OperationStatus& status, ZipEntry& entry) {
  EntryFilter(&entry);
  SetDestinationName(entry);
  if (entry.skipReason == tsrIncluded) {
    // The entry will stand in the destination under its destination name, so that is the
    // name the destination's entries are compared with.
    ZipEntry renamed;
    // With unzipToFolder "docs" and an entry "a.txt", the name looked up is built from
    // "docs\a.txt" and not from "a.txt".
    renamed.SetName(ContainedPath(entry.diskPath));
    ZipEntry* found = archive.FindByStoredName(renamed.storedName, nullptr);
    if (found != nullptr) {
      if (skipIfExisting) {
        entry.skipReason = tsrSkipExisting;
      } else if (skipIfOlderDate && !(entry.lastModified.time > found->lastModified.time)) {
        entry.skipReason = tsrSkipOlderDate;
      }
      if (entry.skipReason == tsrIncluded && !useTempFile) {
        entry.skipReason = tsrUpdateWithoutTemp;
      }
    } else if (skipIfNotExisting) {
      entry.skipReason = tsrSkipNotExisting;
    }
  }
  return ContinueProcessing(status);
}

bool ZipEngine::CalculateCompressedSize(OperationStatus& status, ZipEntry& entry) {
  FileHandle file =
      OpenFileHandle(entry.diskPath, kAccessRead, kShareRead, kOpenExisting, kFlagSequentialScan);
  if (file == kInvalidHandle) {
    status.RecordSkip(tsrOpenFile);
    return false;
  }
  // The method the entry will really be zipped with (level 0 stores it), so the preview
  // gives the size the archive will hold.
  CompressionStream stream;
  stream.SetMethod(entry.method);
  if (entry.method != 0) stream.SetLevel(compressionLevel);
  std::array<uint8_t, 0x8000> block;
  bool ok = true;
  for (;;) {
    uint32_t got = 0;
    if (!ReadFileData(file, block.data(), static_cast<uint32_t>(block.size()), got)) {
      status.RecordSkip(tsrReadFile);
      ok = false;
      break;
    }
    uint8_t* output = nullptr;
    uint32_t produced = 0;
    // The read that returns 0 bytes is passed on as the end of the data. A file of 70000 bytes
    // takes four calls, with 32768, 32768, 4464 and 0 bytes; an empty file takes one.
    const int32_t result = stream.Compress(block.data(), got, &output, &produced, got == 0);
    // Only the length is needed. Freeing before the result is tested covers the failure exits too.
    CompressionStream::FreeBuffer(output);
    if (IsCompressionFailure(result)) {
      status.RecordSkip(tsrCompress);
      ok = false;
      break;
    }
    // terMemory (511) lies outside the range that IsCompressionFailure tests, and it is recorded
    // as an Error instead of a skip.
    if (result == terMemory) {
      status.RecordError(terMemory);
      ok = false;
      break;
    }
    previewCompressedTotal += produced;
    if (got == 0) break;  // the empty read finished the stream
    if (!ContinueProcessing(status)) {
      ok = false;
      break;
    }
  }
  CloseFileHandle(file);
  return ok;
}

bool ZipEngine::CompareVersions(OperationStatus& status, ZipEntry& entry, ZipEntry& archived) {
  FileVersion newVersion;
  const std::u16string_view newPath = entry.diskPath;
  if (!GetFileVersion(newPath, newVersion)) return true;  // no version: no rule applies

  // The copy goes into a folder of our own: a bare name in the shared temporary folder could
  // be taken by another process (or planted) between naming it and writing it.
  PrivateWorkFolder work;
  if (!work.Create(u"archived")) return true;  // nowhere to extract: no rule applies
  // Works on a copy so that the archived entry keeps its own diskPath.
  ZipEntry copy(archived);
  copy.diskPath = work.File();
  if (!ExtractToTemporary(status, copy)) return false;  // only an Error stops
  FileVersion oldVersion;
  // Unlike the date rule, equal versions do not skip: 1.2 against an archived 1.3 is skipped, 1.3
  // against 1.3 is not.
  if (GetFileVersion(std::u16string_view(work.File()), oldVersion) && newVersion < oldVersion) {
    entry.skipReason = tsrSkipOlderVersion;
  }
  return true;
}

// ---- events whose default only goes on ----------------------------------------------------

bool ZipEngine::RequestDisk(OperationStatus& status, int32_t) {
  return ContinueProcessing(status);
}

bool ZipEngine::ExchangeZipComment(OperationStatus& status, std::optional<std::u16string>&, bool) {
  return ContinueProcessing(status);
}

bool ZipEngine::ReportFileProgress(OperationStatus& status, ZipEntry&, uint32_t, uint32_t, bool) {
  return ContinueProcessing(status);
}

bool ZipEngine::ReportSkippedFile(OperationStatus& status, ZipEntry&) {
  return ContinueProcessing(status);
}

bool ZipEngine::QueryMemoryFile(OperationStatus& status, ZipEntry&, bool& provided) {
  // Ends the query loop in Zip at the first call, so no memory files are added by default.
  provided = false;
  return ContinueProcessing(status);
}

bool ZipEngine::GetMemoryFileData(OperationStatus& status, ZipEntry&, const uint8_t*& data,
                                  uint32_t& length, bool& endOfData) {
  data = nullptr;
  length = 0;
  endOfData = true;
  return ContinueProcessing(status);
}

bool ZipEngine::PutMemoryFileData(OperationStatus& status, ZipEntry&, const uint8_t*, uint32_t,
                                  bool) {
  return ContinueProcessing(status);
}

bool ZipEngine::ReportWarning(OperationStatus& status, ZipEntry*) {
  return ContinueProcessing(status);
}

bool ZipEngine::RequestNewPassword(OperationStatus& status, ZipEntry&, bool& retry) {
  retry = false;
  return ContinueProcessing(status);
}

bool ZipEngine::ReportContentsStatus(OperationStatus& status, uint32_t, uint32_t) {
  return ContinueProcessing(status);
}

bool ZipEngine::ResolveDiskNotEmpty(OperationStatus& status, int32_t&) {
  return ContinueProcessing(status);
}

bool ZipEngine::ReportRemovingFile(OperationStatus& status, ZipEntry&) {
  return ContinueProcessing(status);
}

bool ZipEngine::ConfirmReplace(OperationStatus& status, ZipEntry&, ZipEntry&) {
  return ContinueProcessing(status);
}

bool ZipEngine::ResolveOpenFailure(OperationStatus& status, ZipEntry&, int32_t& action) {
  action = zipOpenedFiles ? kOpenFailureShareWrite : kOpenFailureSkip;
  return ContinueProcessing(status);
}

bool ZipEngine::PrepareEntryData(OperationStatus& status, ZipEntry&) {
  return ContinueProcessing(status);
}

bool ZipEngine::CheckDiskSpace(OperationStatus& status, int32_t diskNumber, bool& askForAnother,
                               uint32_t freeSpace, uint32_t& reserve) {
  // When space is short, reserve keeps the caller's value; otherwise askForAnother does. Disk
  // numbers 0 and -1 reserve firstDiskFreeSpace, other disks nothing.
  if (freeSpace < minDiskFreeSpace) {
    askForAnother = true;
  } else {
    reserve = diskNumber == 0 || diskNumber == -1 ? firstDiskFreeSpace : 0;
  }
  return ContinueProcessing(status);
}

bool ZipEngine::ConfirmDiskInserted(OperationStatus& status) {
  return ContinueProcessing(status);
}

// True lets the deletion go ahead and false ends the whole loop in DeleteZippedSources. To spare
// one file, set entry.skipReason, which is tested again after this call.
bool ZipEngine::ConfirmDeleteZippedFile(OperationStatus& status, ZipEntry&) {
  return ContinueProcessing(status);
}

bool ZipEngine::SetVerifyingZippedFiles(bool) {
  return true;
}

}  // namespace tarnex
