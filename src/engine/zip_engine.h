// ZipEngine: the heart of the zip control. One engine belongs to one control instance; it
// holds every setting the control exposes as a property, the working objects of the running
// operation (the archive read or written, the files found on disk) and the default answers
// to the 24 event methods, which carry the file-selection rules (attribute, date and size
// filters, destination names, the skip rules and the no-temporary-file rule) and otherwise
// only ask ContinueProcessing.
//
// The engine runs at most one operation at a time, synchronously, on the caller's thread.
// `abortRequested` is the only field another call may change while an operation runs. The
// engine owns its archive, lists and masks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_events.h"
#include "engine/operation_status.h"
#include "format/extra_field.h"
#include "format/zip_archive.h"
#include "format/zip_entry_list.h"
#include "selection/file_mask_list.h"
#include "storage/entry_time.h"

namespace tarnex {

// tneFileAttributes values that the default settings name.
inline constexpr uint32_t tfaVolume = 8;
inline constexpr uint32_t tfaFolder = 16;

// Longest password the engine accepts, in characters.
inline constexpr size_t kMaxPasswordLength = 80;

struct SfxSettings {
  // The self-extractor module written in front of new archives; none by default.
  std::optional<std::u16string> binaryModule;
};

class ZipEngine : public StatusListener, public EngineEvents {
 public:
  ZipEngine();
  ~ZipEngine() override;
  ZipEngine(const ZipEngine&) = delete;
  ZipEngine& operator=(const ZipEngine&) = delete;

  // ---- settings (each backs the property of the same name) ----
  bool abortRequested = false;
  std::u16string zipFilename;
  std::u16string unzipToFolder;
  std::string encryptionPassword;  // ANSI code page
  std::string operationPassword;   // the copy the control makes at each method call
  FileMaskList filesToProcess;
  FileMaskList filesToExclude;
  bool processSubfolders = false;
  bool skipIfExisting = false;
  bool skipIfOlderDate = false;
  uint32_t requiredFileAttributes = 0;
  uint32_t excludedFileAttributes = tfaVolume + tfaFolder;
  int32_t compressionLevel = 6;
  int32_t compressionMethod = 8;
  EntryTime minDateToProcess;
  EntryTime maxDateToProcess;
  uint32_t minSizeToProcess = 0;
  uint32_t maxSizeToProcess = 0;  // 0: no upper limit
  bool preservePaths = true;
  bool skipIfNotExisting = false;
  bool skipIfOlderVersion = false;
  bool useTempFile = true;
  uint32_t splitSize = 0;  // 0: no splitting
  std::u16string tempFolder;
  std::u16string basePath;
  int32_t spanMultipleDisks = tdsRemovableDrivesOnly;
  int32_t extraHeaders = tehFileTimes + tehUnicode;
  bool zipOpenedFiles = false;
  bool deleteZippedFiles = false;
  uint32_t firstDiskFreeSpace = 0;
  uint32_t minDiskFreeSpace = 0;

  // ---- working objects ----
  ZipArchive archive;
  ZipEntryList diskFiles;
  SfxSettings sfxSettings;
  bool zipping = false;             // Zip is scanning the disk and querying memory files
  bool calcCompressedSize = false;  // PreviewFiles runs with the size calculation
  uint32_t previewCompressedTotal = 0;

  // ---- operations; each returns its result code (FinalResult) ----
  // Each lives in its own operation_*.cc file.
  int32_t PreviewFiles(bool calculateCompressedSize, uint32_t& totalCompressedSize);
  // Serves ListZipContents and GetZipContents (selection applied) and
  // GetZipFileInformation (not applied, spanned flag wanted).
  int32_t ListZipContents(bool applySelection, bool* spanned);
  int32_t Zip();
  int32_t Unzip();
  int32_t RemoveFiles();
  int32_t TestZipFile(bool checkCompressedData);
  int32_t Convert(std::u16string_view destination);

  // ---- the status listener face ----
  bool OnWarning(ZipEntry* context, OperationStatus& status) override;
  bool OnSkip(ZipEntry* context, OperationStatus& status) override;
  bool OnError(ZipEntry* context, OperationStatus& status) override;

  // ---- event methods with their default rules ----
  bool ProcessZippedEntry(OperationStatus& status, ZipEntry& entry) override;
  bool PreprocessDiskFile(OperationStatus& status, ZipEntry& entry) override;
  bool RequestDisk(OperationStatus& status, int32_t diskNumber) override;
  bool ExchangeZipComment(OperationStatus& status, std::optional<std::u16string>& comment,
                          bool writing) override;
  bool ReportFileProgress(OperationStatus& status, ZipEntry& entry, uint32_t processed,
                          uint32_t output, bool completed) override;
  bool ReportSkippedFile(OperationStatus& status, ZipEntry& entry) override;
  bool QueryMemoryFile(OperationStatus& status, ZipEntry& entry, bool& provided) override;
  bool GetMemoryFileData(OperationStatus& status, ZipEntry& entry, const uint8_t*& data,
                         uint32_t& length, bool& endOfData) override;
  bool PutMemoryFileData(OperationStatus& status, ZipEntry& entry, const uint8_t* data,
                         uint32_t length, bool endOfData) override;
  bool ReportWarning(OperationStatus& status, ZipEntry* context) override;
  bool RequestNewPassword(OperationStatus& status, ZipEntry& entry, bool& retry) override;
  bool ReportContentsStatus(OperationStatus& status, uint32_t read, uint32_t expected) override;
  bool ResolveDiskNotEmpty(OperationStatus& status, int32_t& action) override;
  bool ReportRemovingFile(OperationStatus& status, ZipEntry& entry) override;
  bool ConfirmReplace(OperationStatus& status, ZipEntry& newEntry, ZipEntry& existing) override;
  bool ResolveOpenFailure(OperationStatus& status, ZipEntry& entry, int32_t& action) override;
  bool PrepareEntryData(OperationStatus& status, ZipEntry& entry) override;
  bool CheckDiskSpace(OperationStatus& status, int32_t diskNumber, bool& askForAnother,
                      uint32_t freeSpace, uint32_t& reserve) override;
  bool ConfirmDiskInserted(OperationStatus& status) override;
  bool ConfirmDeleteZippedFile(OperationStatus& status, ZipEntry& entry) override;
  bool PreprocessConvertEntry(OperationStatus& status, ZipEntry& entry) override;
  bool SetVerifyingZippedFiles(bool on) override;
  bool ContinueProcessing(OperationStatus& status) override;
  virtual bool CanStartOperation(OperationStatus& status);

  // ---- rules shared by the defaults ----
  // Sets the first matching filter reason (6 to 11) on an entry that has none.
  void EntryFilter(ZipEntry* entry) const;
  // UnzipToFolder joined with the entry's name (or only its name part without
  // PreservePaths), as the entry's new disk path. The name loses any root and every ".."
  // component first, so the result always lies inside UnzipToFolder.
  void SetDestinationName(ZipEntry& entry) const;

 protected:
  // The frame every operation entry point begins with: a fresh status whose listener is
  // this engine, then CanStartOperation. False when the operation must not run; the caller
  // then returns status.FinalResult().
  bool StartOperation(OperationStatus& status);

  // The disk scan over diskFiles with the engine's selection settings, as PreviewFiles and
  // Zip run it (each candidate offered to PreprocessDiskFile).
  bool RunDiskScan(OperationStatus& status);
  // Tests the new archive and deletes the zipped source files (Zip with DeleteZippedFiles).
  void DeleteZippedSources(OperationStatus& status);

  // The version skip rule while zipping: compares the new file's version with the
  // archived entry's (extracted to a temporary file). False only after an Error.
  bool CompareVersions(OperationStatus& status, ZipEntry& entry, ZipEntry& archived);
  // Compresses the candidate file to add its compressed size to previewCompressedTotal.
  bool CalculateCompressedSize(OperationStatus& status, ZipEntry& entry);
  // Extracts a copy of an archived entry to its disk path (a temporary file) with the entry
  // verifier of the unzip operation, under a silent owner. False only after an Error; a
  // skipped extraction returns true and leaves no file to compare.
  bool ExtractToTemporary(OperationStatus& status, ZipEntry& entry);
};

}  // namespace tarnex
