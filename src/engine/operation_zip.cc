// The Zip operation: creates a new archive or adds files to an existing one, from the disk
// scan and from memory files the host supplies, through a temporary file or in place, split
// or spanned, with a self-extractor prefix; optionally tests the result and deletes the
// zipped source files.
#include <memory>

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
      archive.Open(status, zipFilename, true, tempName,
                   static_cast<tneDiskSpanning>(spanMultipleDisks), splitSize);
  if (opened) {
    ArchiveWriter writer(archive, status);
    const FileMaskList none;
    auto giveUp = [&] {
      archive.Close(status, false);
      archive.Discard(status);
      archive.Clear();
      return status.FinalResult();
    };
    if (!archive.OpenDirectory(status, none, none, true, nullptr, true, false)) return giveUp();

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
        auto entry = std::make_unique<ZipEntry>();
        entry->userTag = tag;
        bool provided = false;
        if (!QueryMemoryFile(status, *entry, provided) || !provided) break;
        tag = entry->userTag + 1;
        memoryFiles.Append(std::move(entry));
      }
      if (!status.LastStepFailed()) writer.WriteArchiveBody(diskFiles, memoryFiles);
    }
    memoryFiles.Clear();
    zipping = false;
    const bool failed = status.LastStepWasError();
    archive.Close(status, !failed);
    if (failed) archive.Discard(status);
  }
  archive.Clear();
  if (deleteZippedFiles && opened && !status.LastStepFailed()) DeleteZippedSources(status);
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
    if (IsRuleSkip(entry.skipReason) || IsRecordedSkip(entry.skipReason)) continue;
    if (entry.diskPath.empty()) continue;  // memory files are never deleted
    if (!ConfirmDeleteZippedFile(status, entry)) break;
    if (IsRuleSkip(entry.skipReason) || IsRecordedSkip(entry.skipReason)) continue;
    // A folder entry's path ends with a separator; only files are deleted.
    if (!entry.IsFolder()) RemoveFile(entry.diskPath);
  }
}

}  // namespace tarnex
