// The Zip operation: creates a new archive or adds files to an existing one, from the disk
// scan and from memory files the host supplies, through a temporary file or in place, split
// or spanned, with a self-extractor prefix; optionally tests the result and deletes the
// zipped source files.
#include <memory>
#include <new>

#include "engine/archive_writer.h"
#include "engine/result_codes.h"
#include "engine/zip_engine.h"
#include "format/zip_entry.h"
#include "storage/path_helpers.h"
#include "storage/platform_files.h"

namespace tarnex {

int32_t ZipEngine::Zip() {
  OperationStatus status;
  if (!StartOperation(status)) return status.FinalResult();

  const std::u16string tempName = useTempFile ? MakeTempFileName(tempFolder) : std::u16string();
  archive.compressionLevel = compressionLevel;
  archive.compressionMethod = compressionMethod;
  const bool opened =
      archive.Open(status, zipFilename, true, tempName, spanMultipleDisks, splitSize);
  if (!opened) {
    // Opening may have made the archive file before it failed (when the temporary file could
    // not be created); nothing of the attempt stays.
    archive.Discard(status);
  } else {
    ArchiveWriter writer(archive, status);
    const FileMaskList none;
    auto giveUp = [&] {
      status.context = nullptr;  // it may point into the entry list emptied below
      archive.Close(status, false);
      archive.Discard(status);
      archive.Clear();
      return status.FinalResult();
    };
    if (!archive.OpenDirectory(status, none, none, true, nullptr, true, false)) return giveUp();
    // Every existing entry stays in the archive unless a new file replaces it. The engine's
    // own ProcessZippedEntry applies the filters and unzip rules while the directory is read
    // (the zip control clears what they decide while zipping); here they mean nothing, and
    // an entry they marked would be lost, or would stop an update in place.
    for (auto& item : static_cast<ZipEntryList&>(archive)) item->skipReason = tsrIncluded;

    // A new module replaces any old prefix; in place the old prefix simply stays.
    const std::u16string module = sfxSettings.binaryModule.value_or(std::u16string());
    bool prefixed = true;
    if (module.empty()) {
      if (archive.IsExisting()) prefixed = writer.CopySfxPrefix();
    } else if (!archive.HasTempFile() && archive.IsExisting()) {
      prefixed = writer.CopySfxPrefix();
    } else {
      prefixed = writer.WriteSfxModule(module);
    }
    if (!prefixed) return giveUp();

    zipping = true;
    ZipEntryList memoryFiles;
    if (RunDiskScan(status)) {
      int32_t tag = 0;
      for (;;) {
        std::unique_ptr<ZipEntry> entry(new (std::nothrow) ZipEntry());
        if (entry == nullptr) {
          status.RecordError(terMemory);
          break;
        }
        entry->userTag = tag;
        bool provided = false;
        if (!QueryMemoryFile(status, *entry, provided) || !provided) break;
        tag = entry->userTag + 1;
        memoryFiles.Append(std::move(entry));
      }
      if (!status.LastStepFailed()) writer.WriteArchiveBody(diskFiles, memoryFiles);
    }
    status.context = nullptr;  // it may point into the lists emptied below
    memoryFiles.Clear();
    zipping = false;
    const bool failed = status.LastStepWasError();
    // A commit that fails leaves the new data in the temporary file, which goes too.
    if (!archive.Close(status, !failed) || failed) archive.Discard(status);
  }
  archive.Clear();
  // Only an operation that met no Error deletes anything: an update in place finishes its
  // directory after an Error, but the files after the failure never reached the archive.
  if (deleteZippedFiles && opened && !status.LastStepFailed() &&
      status.worstSeverity != kSeverityError) {
    DeleteZippedSources(status);
  }
  status.context = nullptr;
  diskFiles.Clear();
  return status.FinalResult();
}

void ZipEngine::DeleteZippedSources(OperationStatus& status) {
  // The test is an operation of its own, with its own status and result.
  SetVerifyingZippedFiles(true);
  const int32_t tested = TestZipFile(true);
  SetVerifyingZippedFiles(false);
  if (tested != terSuccess) return;
  for (auto& item : diskFiles) {
    ZipEntry& entry = *item;
    // Only a file whose data is in the archive is deleted.
    if (!entry.written || entry.diskPath.empty()) continue;
    if (IsRuleSkip(entry.skipReason) || IsRecordedSkip(entry.skipReason)) continue;
    status.BeginStep(&entry);
    if (!ConfirmDeleteZippedFile(status, entry)) break;
    if (IsRuleSkip(entry.skipReason) || IsRecordedSkip(entry.skipReason)) continue;
    // A folder entry stands for its folder, whose files are deleted one by one.
    if (!entry.IsFolder()) RemoveFile(entry.diskPath);
  }
  status.BeginStep(nullptr);
}

}  // namespace tarnex
