// The unzip and test operations' working parts: the entry loop that extracts or tests the
// entries of an archive whose directory has been read, the entry data reader (read, decrypt,
// decompress, check CRC and size, hand the data to a sink), and the silent owner that stands
// in for the engine while an archived copy is extracted for the version comparison of Zip.
// ZipEngine::Unzip, TestZipFile and ExtractToTemporary drive them.
//
// The extractor works on an archive it does not own and asks every question of the archive's
// current owner (the engine, the zip control, or a silent owner), so the same code serves the
// host's extraction and the quiet one. Entry destinations: 0 disk, 1 memory in one block, 2
// memory stream (tneUnzipDestination), 100 test (data checked and thrown away). Everything
// runs on the operation's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/engine_events.h"
#include "engine/operation_status.h"

namespace tarnex {

class CompressionStream;
class ZipArchive;
class ZipEntry;

// Where an entry is unzipped to; the host chooses per entry (the entry's `destination`).
enum tneUnzipDestination : int32_t {
  tudDisk = 0,
  tudMemory = 1,        // one block with the end of data
  tudMemoryStream = 2,  // each piece as it is decompressed
};

class EntryExtractor {
 public:
  // Modes of the entry loop.
  enum Mode : int32_t {
    kUnzip = 0,
    kTestData = 1,     // local headers, data, CRC, sizes and data descriptors
    kTestHeaders = 2,  // local headers only
  };
  // Compressed data is read and decompressed in blocks of this size.
  static constexpr uint32_t kBlockSize = 0x8000;

  explicit EntryExtractor(ZipArchive& archive);

  // Extracts or tests every entry of the archive in order. `keepNewer` applies the version
  // rule to disk destinations that exist: the entry is extracted beside them first and
  // replaces them only when its file version is not lower. Records 509 when no entry was
  // processed. False when the operation must end (after an Error, or an owner that refused).
  bool ProcessEntries(OperationStatus& status, bool keepNewer, int32_t mode);

  // Reads the data of `entry`, whose local header has just been read, and sends it to its
  // disk path (when not empty) or to memory as `destination` says. Records 106 for a
  // password the owner cannot correct, 122 for data that does not decompress, 107 and 108
  // for a CRC or size that does not match; a file written so far stays on disk, finished.
  // True when the data was extracted, or when the owner skipped the entry (a rule skip
  // reason is then set).
  bool ReadEntryData(OperationStatus& status, ZipEntry& entry, int32_t destination);

 private:
  // The replace question for a disk file that stands at the entry's destination. False
  // ends the operation.
  bool AskReplace(OperationStatus& status, ZipEntry& entry);
  // One entry of the loop, from its destination to its extra fields. False ends the
  // operation.
  bool ProcessEntry(OperationStatus& status, ZipEntry& entry, bool keepNewer, int32_t mode);
  // Reads the encryption header and finds a password that opens it, asking the owner for
  // another while it offers one. `remaining` loses the header's 12 bytes.
  bool StartDecryption(OperationStatus& status, CompressionStream& stream, ZipEntry& entry,
                       uint32_t& remaining);
  bool ReportSkipped(OperationStatus& status, ZipEntry& entry);
  // Gives a listed entry a new disk path and keeps the list's index in step.
  void SetDiskPath(ZipEntry& entry, std::u16string path);

  ZipArchive& archive;
};

// The owner put in the engine's place while an archived copy is extracted for the version
// comparison: it asks the host nothing and raises no event. Every method only lets pending
// work run (there is no message loop here) and goes on, or records 518 and stops once the
// engine's abort flag is set; every out-argument keeps the answer that decides nothing
// (no retry, no memory file, skip a file that cannot be opened). Verification answers true.
class SilentEvents : public EngineEvents {
 public:
  // `abortRequested` is the engine's abort flag, read at every call.
  explicit SilentEvents(const bool& abortRequested);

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

 private:
  const bool& abortRequested;
};

}  // namespace tarnex
