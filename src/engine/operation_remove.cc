// The RemoveFiles operation: rewrites the archive, always through a temporary file, without
// the entries that the selection settings pick. Entry data is copied byte for byte under new
// local headers and a new central directory; whatever program stood in front of the first
// entry stays there.
//
// Entries that the entry filter or the unzip skip rules gave a reason while the directory was
// read are protected from removal: with the default excluded attributes, folder entries are
// never removed.
#include "engine/archive_writer.h"
#include "engine/result_codes.h"
#include "engine/zip_engine.h"
#include "format/zip_entry.h"
#include "selection/file_mask_list.h"
#include "storage/path_helpers.h"

namespace tarnex {
namespace {

// Whether an entry stays in the new archive.
bool IsKept(const ZipEntry& entry, const FileMaskList& processList, const FileMaskList& excludeList,
            bool matchSubfolders) {
  if (!processList.Empty() && !processList.Matches(entry.name, matchSubfolders, true, true)) {
    return true;
  }
  if (IsRuleSkip(entry.skipReason) || IsRecordedSkip(entry.skipReason)) return true;
  return !excludeList.Empty() && excludeList.Matches(entry.name, matchSubfolders, true, true);
}

// Copies a kept entry into the temporary file. False ends the operation; an entry whose local
// header cannot be found (a Skip) is left out of the new archive and the copying goes on.
bool CopyKeptEntry(ZipArchive& archive, ArchiveWriter& writer, OperationStatus& status,
                   ZipEntry& entry) {
  if (!archive.FindLocalHeader(status, entry)) return !status.LastStepWasError();
  // Sizes and CRC are known, so only an encrypted entry needs its descriptor: its check byte
  // may have come from the time.
  if ((entry.flags & ZipEntry::kFlagEncrypted) == 0) {
    entry.flags = static_cast<uint16_t>(entry.flags & ~ZipEntry::kFlagDataDescriptor);
  }
  if (!writer.WriteEntryHeader(entry, true) ||
      !archive.CopyFromArchive(status, entry.compressedSize)) {
    return false;
  }
  if ((entry.flags & ZipEntry::kFlagDataDescriptor) != 0 && !writer.WriteEntryDescriptor(entry)) {
    return false;
  }
  // A protected entry is part of the new archive whatever reason protected it.
  entry.skipReason = tsrIncluded;
  entry.written = true;
  return true;
}

// Copies every kept entry of the engine's archive into its temporary file, reports each
// removed one, then writes the new directory and end record.
bool RemoveEntries(ZipEngine& engine, OperationStatus& status, const FileMaskList& processList,
                   const FileMaskList& excludeList, bool matchSubfolders) {
  ZipArchive& archive = engine.archive;
  if (!archive.IsExisting()) {
    status.RecordError(terNothingToDo);
    return false;
  }
  if (archive.spanned) {
    status.RecordError(terCannotUpdateSpanned);
    return false;
  }
  // In place there would be no way back once the first entry had been moved down.
  if (!archive.HasTempFile()) {
    status.RecordError(terRemoveWithoutTemp);
    return false;
  }
  ArchiveWriter writer(archive, status);
  for (auto& item : static_cast<ZipEntryList&>(archive)) {
    ZipEntry& entry = *item;
    status.BeginStep(&entry);
    if (IsKept(entry, processList, excludeList, matchSubfolders)) {
      if (!CopyKeptEntry(archive, writer, status, entry)) return false;
    } else if (!engine.ReportRemovingFile(status, entry)) {
      return false;
    }
    if (!engine.ContinueProcessing(status)) return false;
  }
  status.BeginStep(nullptr);

  // The old archive comment stays in the end record, offered to the host before it is
  // written.
  writer.BeginDirectory();
  if (writer.WriteCentralDirectory(archive)) writer.WriteEndRecord();
  return !status.LastStepFailed();
}

}  // namespace

int32_t ZipEngine::RemoveFiles() {
  OperationStatus status;
  if (!StartOperation(status)) return status.FinalResult();

  const std::u16string tempName = useTempFile ? MakeTempFileName(tempFolder) : std::u16string();
  if (!archive.Open(status, zipFilename, true, tempName, spanMultipleDisks, splitSize)) {
    // Opening may have made the archive file before it failed (when the temporary file
    // could not be created); nothing of the attempt stays.
    archive.Discard(status);
  } else {
    // Nothing may be kept of a failed attempt: the temporary file goes, and so does the file
    // that opening for writing made where no archive stood.
    auto giveUp = [&](int32_t code) {
      archive.Close(status, false);
      archive.Discard(status);
      if (code != terSuccess) status.RecordError(code);
    };
    const FileMaskList none;
    ArchiveWriter writer(archive, status);
    if (!archive.OpenDirectory(status, none, none, true, nullptr, true, false)) {
      giveUp(terSuccess);
    } else if (!archive.IsExisting()) {
      giveUp(terNothingToDo);
    } else if (!writer.CopySfxPrefix()) {
      giveUp(terSuccess);
    } else {
      RemoveEntries(*this, status, filesToProcess, filesToExclude, processSubfolders);
      const bool failed = status.LastStepWasError();
      // A commit that fails leaves the new data in the temporary file, which goes too.
      if (!archive.Close(status, !failed) || failed) archive.Discard(status);
    }
  }
  status.context = nullptr;  // it may point into the entry list emptied here
  archive.Clear();
  return status.FinalResult();
}

}  // namespace tarnex
