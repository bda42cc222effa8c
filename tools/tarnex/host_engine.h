// HostEngine: the command-line host's engine. It answers the engine's event methods the way
// the zip control answers them for its host programs, with the shell as the host: the
// engine's own rules run first, the operation totals are kept for the progress line, the
// reason rule and the replace marks decide as the control does, and where the control
// would raise an event the person at the terminal is asked (replace, password retry, insert
// disk, disk not empty) or, without a terminal, the answer that decides nothing is taken
// (keep existing files, no retry, no disk: 517). Warnings and skipped files are printed as
// they happen; -v prints one line per file.
//
// Ctrl-C reaches the engine through ContinueProcessing, which turns the interrupt flag into
// the engine's abort request; the operation then ends with 518 and cleans up after itself.
//
// Owned by main; used by its one thread. The console and terminal outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/archive_summary.h"
#include "engine/zip_engine.h"
#include "progress_display.h"
#include "settings.h"
#include "terminal.h"

namespace tarnex::cli {

// The operation that runs (the control's tneCurrentOperation values).
enum tneCurrentOperation : int32_t {
  tcoIdle = 0,
  tcoPreviewing = 1,
  tcoListing = 2,
  tcoZipping = 3,
  tcoUnzipping = 4,
  tcoRemoving = 5,
  tcoTestingZipFile = 6,
  tcoGettingInformation = 7,
  tcoConverting = 8,
};

// How the host answers the questions that the command line settles in advance.
struct HostChoices {
  bool verbose = false;
  bool quiet = false;
  ReplacePolicy replace = ReplacePolicy::Always;
  bool toStdout = false;                  // unzip: entries to standard output
  std::optional<std::u16string> comment;  // the archive comment written, when set
};

class HostEngine : public ZipEngine {
 public:
  // The operation totals, as the zip control keeps them (64-bit here).
  struct Totals {
    uint64_t filesTotal = 0;
    uint64_t filesProcessed = 0;
    uint64_t filesSkipped = 0;
    uint64_t bytesTotal = 0;
    uint64_t bytesProcessed = 0;
    uint64_t bytesSkipped = 0;
    uint64_t bytesOutput = 0;
  };

  HostEngine(Console& console, Terminal& terminal, HostChoices choices);
  ~HostEngine() override;

  // The operations in the host's frame: current operation and totals set, the password
  // copied, the abort request cleared afterwards.
  int32_t RunPreview(bool calculateSizes, uint32_t& compressedTotal);
  int32_t RunList();
  int32_t RunInformation(bool& spanned);
  int32_t RunZip();
  int32_t RunUnzip();
  int32_t RunTest(bool checkData);
  int32_t RunRemove();
  int32_t RunConvert(std::u16string_view destination);

  // Told of every entry a listing reports and every file a preview reports.
  std::function<void(const ZipEntry&)> onListed;

  const Totals& OperationTotals() const { return totals_; }
  const ArchiveSummary& Summary() const { return summary_; }
  // The archive comment read by a listing (nullopt: none).
  const std::optional<std::u16string>& ArchiveComment() const { return archiveComment_; }

  // ---- the event methods ----
  bool ProcessZippedEntry(OperationStatus& status, ZipEntry& entry) override;
  bool PreprocessDiskFile(OperationStatus& status, ZipEntry& entry) override;
  bool RequestDisk(OperationStatus& status, int32_t diskNumber) override;
  bool ExchangeZipComment(OperationStatus& status, std::optional<std::u16string>& comment,
                          bool writing) override;
  bool ReportFileProgress(OperationStatus& status, ZipEntry& entry, uint32_t processed,
                          uint32_t output, bool completed) override;
  bool ReportSkippedFile(OperationStatus& status, ZipEntry& entry) override;
  bool PutMemoryFileData(OperationStatus& status, ZipEntry& entry, const uint8_t* data,
                         uint32_t length, bool endOfData) override;
  bool ReportWarning(OperationStatus& status, ZipEntry* context) override;
  bool RequestNewPassword(OperationStatus& status, ZipEntry& entry, bool& retry) override;
  bool ReportContentsStatus(OperationStatus& status, uint32_t read, uint32_t expected) override;
  bool ResolveDiskNotEmpty(OperationStatus& status, int32_t& action) override;
  bool ReportRemovingFile(OperationStatus& status, ZipEntry& entry) override;
  bool ConfirmReplace(OperationStatus& status, ZipEntry& newEntry, ZipEntry& existing) override;
  bool PrepareEntryData(OperationStatus& status, ZipEntry& entry) override;
  bool ConfirmDeleteZippedFile(OperationStatus& status, ZipEntry& entry) override;
  bool PreprocessConvertEntry(OperationStatus& status, ZipEntry& entry) override;
  bool SetVerifyingZippedFiles(bool on) override;
  bool ContinueProcessing(OperationStatus& status) override;

 private:
  // The frame every operation runs in.
  int32_t Frame(tneCurrentOperation operation, const char* verb,
                const std::function<int32_t()>& call);
  // The host's part of ProcessZippedEntry while unzipping.
  void PrepareUnzipEntry(ZipEntry& entry);
  // Asks about one name clash; false when the operation must stop.
  bool AskReplace(OperationStatus& status, ZipEntry& newEntry, ZipEntry& existing);
  // Asks for a new destination path for `newEntry` (unzip).
  bool Rename(ZipEntry& newEntry);
  // Size of an entry as the progress counts it in the running operation.
  uint64_t ProgressSize(const ZipEntry& entry) const;
  void PrintVerbose(const ZipEntry& entry);
  // Redraws the progress line (when it is shown) with the file being worked on.
  void ShowProgress(const std::u16string& name, uint64_t processedInFile);

  Console& console_;
  Terminal& terminal_;
  HostChoices choices_;
  int32_t currentOperation_ = tcoIdle;
  Totals totals_;
  ArchiveSummary summary_;
  std::optional<std::u16string> archiveComment_;
  bool verifyingZippedFiles_ = false;
  // Replace answers that hold for the rest of the operation (all, none).
  std::optional<bool> replaceAll_;
  std::unique_ptr<ProgressDisplay> progress_;
};

}  // namespace tarnex::cli
