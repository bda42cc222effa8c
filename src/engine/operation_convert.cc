// The Convert operation: copies the entries of ZipFilename into another archive, new or
// existing, single, split or spanned, optionally with a self-extractor program in front.
// Nothing is recompressed: each entry's data is copied byte for byte under its destination
// name, with a new local header, data descriptor and central header.
//
// Two archives are open at once: the engine's own archive is the destination, and a second
// archive, read only, is the source; both send their events to the engine. The source is
// destroyed before the destination is closed.
//
// The selection rules of a conversion (the entry filter, the destination name, the skip rules
// against the destination's entries) apply to the source's entries only. An existing
// destination keeps all of its own entries, except one that a converted entry replaces after
// the host agreed (or that, updated in place, turns the converted entry away with 15).
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/archive_writer.h"
#include "engine/result_codes.h"
#include "engine/zip_engine.h"
#include "format/zip_entry.h"
#include "selection/file_mask_list.h"
#include "storage/path_helpers.h"

namespace tarnex {
namespace {

constexpr uint32_t kCopyBlock = 0x8000;

// A stored name with the letters A to Z folded, as the entry lists compare them.
std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

// The owner of one of the two archives while a conversion reads it. Every question goes on
// to the engine (and through it to the host); only the directory reader's offer of an entry
// is answered for the side:
// - the destination's own entries are kept as they are: no filter, no destination name and
//   no skip rule touches them, so that a merge keeps every one of them;
// - a source entry passes the conversion rules first (its destination name, the skip rules
//   against the destination's entries) and then the engine's own ProcessZippedEntry, where
//   the host may still rename or exclude it.
class ConvertEvents : public EngineEvents {
 public:
  enum class Side { kDestination, kSource };

  ConvertEvents(EngineEvents& engine, Side side) : engine_(engine), side_(side) {}

  bool ProcessZippedEntry(OperationStatus& status, ZipEntry& entry) override {
    if (side_ == Side::kDestination) return engine_.ContinueProcessing(status);
    return engine_.PreprocessConvertEntry(status, entry) &&
           engine_.ProcessZippedEntry(status, entry);
  }
  bool PreprocessDiskFile(OperationStatus& status, ZipEntry& entry) override {
    return engine_.PreprocessDiskFile(status, entry);
  }
  bool RequestDisk(OperationStatus& status, int32_t diskNumber) override {
    return engine_.RequestDisk(status, diskNumber);
  }
  bool ExchangeZipComment(OperationStatus& status, std::optional<std::u16string>& comment,
                          bool writing) override {
    return engine_.ExchangeZipComment(status, comment, writing);
  }
  bool ReportFileProgress(OperationStatus& status, ZipEntry& entry, uint32_t processed,
                          uint32_t output, bool completed) override {
    return engine_.ReportFileProgress(status, entry, processed, output, completed);
  }
  bool ReportSkippedFile(OperationStatus& status, ZipEntry& entry) override {
    return engine_.ReportSkippedFile(status, entry);
  }
  bool QueryMemoryFile(OperationStatus& status, ZipEntry& entry, bool& provided) override {
    return engine_.QueryMemoryFile(status, entry, provided);
  }
  bool GetMemoryFileData(OperationStatus& status, ZipEntry& entry, const uint8_t*& data,
                         uint32_t& length, bool& endOfData) override {
    return engine_.GetMemoryFileData(status, entry, data, length, endOfData);
  }
  bool PutMemoryFileData(OperationStatus& status, ZipEntry& entry, const uint8_t* data,
                         uint32_t length, bool endOfData) override {
    return engine_.PutMemoryFileData(status, entry, data, length, endOfData);
  }
  bool ReportWarning(OperationStatus& status, ZipEntry* context) override {
    return engine_.ReportWarning(status, context);
  }
  bool RequestNewPassword(OperationStatus& status, ZipEntry& entry, bool& retry) override {
    return engine_.RequestNewPassword(status, entry, retry);
  }
  bool ReportContentsStatus(OperationStatus& status, uint32_t read, uint32_t expected) override {
    return engine_.ReportContentsStatus(status, read, expected);
  }
  bool ResolveDiskNotEmpty(OperationStatus& status, int32_t& action) override {
    return engine_.ResolveDiskNotEmpty(status, action);
  }
  bool ReportRemovingFile(OperationStatus& status, ZipEntry& entry) override {
    return engine_.ReportRemovingFile(status, entry);
  }
  bool ConfirmReplace(OperationStatus& status, ZipEntry& newEntry, ZipEntry& existing) override {
    return engine_.ConfirmReplace(status, newEntry, existing);
  }
  bool ResolveOpenFailure(OperationStatus& status, ZipEntry& entry, int32_t& action) override {
    return engine_.ResolveOpenFailure(status, entry, action);
  }
  bool PrepareEntryData(OperationStatus& status, ZipEntry& entry) override {
    return engine_.PrepareEntryData(status, entry);
  }
  bool CheckDiskSpace(OperationStatus& status, int32_t diskNumber, bool& askForAnother,
                      uint32_t freeSpace, uint32_t& reserve) override {
    return engine_.CheckDiskSpace(status, diskNumber, askForAnother, freeSpace, reserve);
  }
  bool ConfirmDiskInserted(OperationStatus& status) override {
    return engine_.ConfirmDiskInserted(status);
  }
  bool ConfirmDeleteZippedFile(OperationStatus& status, ZipEntry& entry) override {
    return engine_.ConfirmDeleteZippedFile(status, entry);
  }
  bool PreprocessConvertEntry(OperationStatus& status, ZipEntry& entry) override {
    return engine_.PreprocessConvertEntry(status, entry);
  }
  bool SetVerifyingZippedFiles(bool on) override { return engine_.SetVerifyingZippedFiles(on); }
  bool ContinueProcessing(OperationStatus& status) override {
    return engine_.ContinueProcessing(status);
  }

 private:
  EngineEvents& engine_;
  Side side_;
};

// The steps of one conversion into the engine's archive, which the caller has opened for
// writing and closes afterwards. Lives for one Convert call.
class ArchiveConverter {
 public:
  ArchiveConverter(ZipEngine& engine, OperationStatus& status)
      : engine_(engine), archive_(engine.archive), status_(status), writer_(archive_, status) {}

  // Reads the destination's directory, then opens and reads the source and writes the
  // converted archive. The source is closed and destroyed on return.
  void Run(const FileMaskList& none);

 private:
  // Where a source entry's local header is found, and what it is called in the new archive.
  struct Naming {
    std::string sourceStoredName;
    std::u16string destinationName;
  };

  bool ReadDestinationDirectory(const FileMaskList& none);
  // The self-extractor prefix by the rules of Zip: a new module replaces any old prefix, and
  // without one the destination keeps whatever program stood in front of it.
  bool WritePrefix();
  bool WriteConvertedArchive(ZipArchive& source);
  // Gives every source entry that is still to be copied its destination name, so that name
  // clashes are settled on the names the new archive will hold.
  void NameSourceEntries(ZipArchive& source);
  bool CopyConvertedEntries(ZipArchive& source);
  bool CopyBetweenArchives(ZipEntry& entry, ZipArchive& source);

  ZipEngine& engine_;
  ZipArchive& archive_;
  OperationStatus& status_;
  ArchiveWriter writer_;
  std::unordered_map<const ZipEntry*, Naming> names_;
};

void ArchiveConverter::Run(const FileMaskList& none) {
  if (!ReadDestinationDirectory(none)) return;
  ConvertEvents sourceEvents(engine_, ConvertEvents::Side::kSource);
  ZipArchive source(&sourceEvents);
  if (source.Open(status_, engine_.zipFilename, false, u"", tdsRemovableDrivesOnly, 0)) {
    if (source.OpenDirectory(status_, none, none, true, nullptr, true, false) && WritePrefix()) {
      WriteConvertedArchive(source);
    }
    source.Close(status_, true);  // it was only read
  }
  // The status may still name a source entry, and closing the destination may record more.
  status_.context = nullptr;
  names_.clear();
  source.Clear();
}

bool ArchiveConverter::ReadDestinationDirectory(const FileMaskList& none) {
  ConvertEvents destinationEvents(engine_, ConvertEvents::Side::kDestination);
  EngineEvents* previous = archive_.SetOwner(&destinationEvents);
  const bool read = archive_.OpenDirectory(status_, none, none, true, nullptr, true, false);
  archive_.SetOwner(previous);
  return read;
}

bool ArchiveConverter::WritePrefix() {
  const std::u16string module = engine_.sfxSettings.binaryModule.value_or(std::u16string());
  if (module.empty()) return !archive_.IsExisting() || writer_.CopySfxPrefix();
  // In place the old prefix stays where it is, and the module is not used.
  if (!archive_.HasTempFile() && archive_.IsExisting()) return writer_.CopySfxPrefix();
  return writer_.WriteSfxModule(module);
}

bool ArchiveConverter::WriteConvertedArchive(ZipArchive& source) {
  NameSourceEntries(source);
  const bool inPlace = !archive_.HasTempFile();
  ZipEntryList& existing = archive_;
  if (!writer_.ResolveDuplicates(existing, source, true, inPlace)) return false;
  if (!writer_.CopyExistingEntries()) return false;
  if (!archive_.IsExisting() && (archive_.IsSpanning() || archive_.SplitSize() != 0) &&
      !writer_.WriteSplitMarker()) {
    return false;
  }
  CopyConvertedEntries(source);

  // An update in place always ends with a complete directory, even after an error, so that
  // the old entries and the converted ones written so far stay readable. The comment offered
  // to the host is the destination's own (none for a new archive): the source's comment is
  // not carried over.
  const bool updatedInPlace = inPlace && archive_.IsExisting();
  if (!status_.LastStepWasError() || updatedInPlace) {
    writer_.BeginDirectory();
    if (writer_.WriteCentralDirectory(existing)) writer_.WriteCentralDirectory(source);
    // A shorter directory leaves the old end record behind; cut it off so that no later
    // read finds it. Without a new end record the old one is all that is left to read.
    if (writer_.WriteEndRecord() && updatedInPlace) archive_.Truncate();
  }
  return !status_.LastStepFailed();
}

void ArchiveConverter::NameSourceEntries(ZipArchive& source) {
  std::unordered_set<std::string> taken;
  for (auto& item : static_cast<ZipEntryList&>(source)) {
    ZipEntry& entry = *item;
    if (entry.skipReason != tsrIncluded) continue;
    const std::u16string destinationName = ContainedPath(entry.diskPath);
    if (destinationName.empty()) {
      // Nothing is left to name it by (a folder flattened away, or a name the host emptied).
      entry.skipReason = tsrSkipUser;
      continue;
    }
    Naming naming{entry.storedName, destinationName};
    entry.SetName(destinationName);
    source.Reindex(&entry);
    // Names that fold together (without paths, or renamed by the host) would stand twice in
    // the new archive: the first one keeps its name.
    if (!taken.insert(FoldedName(entry.storedName)).second) {
      entry.skipReason = tsrDuplicateFilenames;
    }
    names_[&entry] = std::move(naming);
  }
}

bool ArchiveConverter::CopyConvertedEntries(ZipArchive& source) {
  if (!source.IsExisting()) {
    status_.RecordError(terInternalError);
    return false;
  }
  for (auto& item : static_cast<ZipEntryList&>(source)) {
    ZipEntry& entry = *item;
    status_.BeginStep(&entry);
    if (IsRuleSkip(entry.skipReason)) {
      if (!engine_.ReportSkippedFile(status_, entry)) return false;
      continue;
    }
    if (entry.skipReason != tsrIncluded) continue;  // a recorded skip, already reported
    const auto naming = names_.find(&entry);
    if (naming == names_.end()) {
      status_.RecordError(terInternalError);
      return false;
    }
    // The source's local header still carries the source name.
    entry.storedName = naming->second.sourceStoredName;
    if (!source.FindLocalHeader(status_, entry)) {
      if (status_.LastStepWasError()) return false;
      continue;
    }
    entry.SetName(naming->second.destinationName);
    source.Reindex(&entry);
    // Sizes and CRC are known, so only an encrypted entry needs its descriptor: its check byte
    // may have come from the time.
    if ((entry.flags & ZipEntry::kFlagEncrypted) == 0) {
      entry.flags = static_cast<uint16_t>(entry.flags & ~ZipEntry::kFlagDataDescriptor);
    }
    if (!writer_.WriteEntryHeader(entry, true) || !CopyBetweenArchives(entry, source)) {
      return false;
    }
    if ((entry.flags & ZipEntry::kFlagDataDescriptor) != 0 &&
        !writer_.WriteEntryDescriptor(entry)) {
      return false;
    }
    // Marked before the report, so that a directory written after an abort in place still
    // names the entry whose data is complete.
    entry.written = true;
    if (!engine_.ReportFileProgress(status_, entry, entry.compressedSize, entry.compressedSize,
                                    true)) {
      return false;
    }
  }
  status_.BeginStep(nullptr);
  return true;
}

bool ArchiveConverter::CopyBetweenArchives(ZipEntry& entry, ZipArchive& source) {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kCopyBlock]);
  if (block == nullptr) {
    status_.RecordError(terMemory);
    return false;
  }
  EngineEvents* owner = archive_.Owner();
  const uint32_t total = entry.compressedSize;
  uint32_t copied = 0;
  while (copied < total) {
    if (!engine_.ReportFileProgress(status_, entry, copied, copied, false)) return false;
    const uint32_t piece = std::min(total - copied, kCopyBlock);
    if (!source.ReadExact(status_, block.get(), piece) ||
        !archive_.Write(status_, block.get(), piece, true)) {
      return false;
    }
    copied += piece;
    if (owner != nullptr && !owner->ContinueProcessing(status_)) return false;
  }
  return true;
}

}  // namespace

int32_t ZipEngine::Convert(std::u16string_view destination) {
  OperationStatus status;
  if (!StartOperation(status)) return status.FinalResult();
  const FileMaskList none;

  const std::u16string tempName = useTempFile ? MakeTempFileName(tempFolder) : std::u16string();
  archive.compressionLevel = compressionLevel;
  archive.compressionMethod = compressionMethod;
  if (!archive.Open(status, destination, true, tempName, spanMultipleDisks, splitSize)) {
    // Opening may have made the destination file before it failed (when the temporary file
    // could not be created); nothing of the attempt stays.
    archive.Discard(status);
  } else {
    ArchiveConverter(*this, status).Run(none);
    const bool failed = status.LastStepWasError();
    // A failed commit leaves the new data in the temporary file, which goes too; an existing
    // destination is kept, a new one removed.
    if (!archive.Close(status, !failed) || failed) archive.Discard(status);
  }
  status.context = nullptr;  // it may point into the entry list emptied here
  archive.Clear();
  return status.FinalResult();
}

}  // namespace tarnex
