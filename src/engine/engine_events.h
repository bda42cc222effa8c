// EngineEvents: the 24 questions and reports through which every layer reaches the host.
// ZipEngine implements them with its selection rules (and otherwise only asks
// ContinueProcessing); the zip control overrides them to raise automation events; an
// operation may put a silent implementation in the engine's place for a while. The format,
// storage and pipeline layers see only this interface, never the engine's operations.
//
// Every method returns true to go on and false to stop, after 518 (through
// ContinueProcessing) or another code has been recorded in the status. Decisions come back
// through out-arguments or marks on the entry. All calls run on the operation's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/operation_status.h"
#include "storage/disk_spanning.h"

namespace tarnex {

class ZipEntry;

// Disk number that asks for the last disk of a spanned archive.
inline constexpr int32_t tncLastDisk = 0;

// Answers when a source file cannot be opened for reading.
enum OpenFailureAction : int32_t {
  kOpenFailureSkip = 0,        // skip the file (103)
  kOpenFailureRetry = 1,       // try to open it again
  kOpenFailureShareWrite = 2,  // open it while others write to it (warning 320)
};

class EngineEvents {
 public:
  virtual ~EngineEvents() = default;

  virtual bool ProcessZippedEntry(OperationStatus& status, ZipEntry& entry) = 0;
  virtual bool PreprocessDiskFile(OperationStatus& status, ZipEntry& entry) = 0;
  // diskNumber counts from 1; 0 (tncLastDisk) asks for the last disk.
  virtual bool RequestDisk(OperationStatus& status, int32_t diskNumber) = 0;
  // writing false: the comment was just read; true: the archive is about to be finished
  // and the comment may be replaced. nullopt means no comment.
  virtual bool ExchangeZipComment(OperationStatus& status, std::optional<std::u16string>& comment,
                                  bool writing) = 0;
  virtual bool ReportFileProgress(OperationStatus& status, ZipEntry& entry, uint32_t processed,
                                  uint32_t output, bool completed) = 0;
  virtual bool ReportSkippedFile(OperationStatus& status, ZipEntry& entry) = 0;
  // Fills `entry` with the next memory file; `provided` false ends the query.
  virtual bool QueryMemoryFile(OperationStatus& status, ZipEntry& entry, bool& provided) = 0;
  // The next block of a memory file. The data stays owned by the host until the next call.
  virtual bool GetMemoryFileData(OperationStatus& status, ZipEntry& entry, const uint8_t*& data,
                                 uint32_t& length, bool& endOfData) = 0;
  virtual bool PutMemoryFileData(OperationStatus& status, ZipEntry& entry, const uint8_t* data,
                                 uint32_t length, bool endOfData) = 0;
  virtual bool ReportWarning(OperationStatus& status, ZipEntry* context) = 0;
  // The host may put a new password into the entry and set `retry`.
  virtual bool RequestNewPassword(OperationStatus& status, ZipEntry& entry, bool& retry) = 0;
  virtual bool ReportContentsStatus(OperationStatus& status, uint32_t read, uint32_t expected) = 0;
  // `action` (a tneNotEmptyAction) is preset to tnaAppend.
  virtual bool ResolveDiskNotEmpty(OperationStatus& status, int32_t& action) = 0;
  virtual bool ReportRemovingFile(OperationStatus& status, ZipEntry& entry) = 0;
  // Decides by marking the existing entry with 12 (replace it) or the new one with 14.
  virtual bool ConfirmReplace(OperationStatus& status, ZipEntry& newEntry, ZipEntry& existing) = 0;
  virtual bool ResolveOpenFailure(OperationStatus& status, ZipEntry& entry, int32_t& action) = 0;
  virtual bool PrepareEntryData(OperationStatus& status, ZipEntry& entry) = 0;
  // diskNumber from 0 (-1: not yet numbered); `freeSpace` in bytes, capped at all ones.
  virtual bool CheckDiskSpace(OperationStatus& status, int32_t diskNumber, bool& askForAnother,
                              uint32_t freeSpace, uint32_t& reserve) = 0;
  virtual bool ConfirmDiskInserted(OperationStatus& status) = 0;
  virtual bool ConfirmDeleteZippedFile(OperationStatus& status, ZipEntry& entry) = 0;
  virtual bool PreprocessConvertEntry(OperationStatus& status, ZipEntry& entry) = 0;
  virtual bool SetVerifyingZippedFiles(bool on) = 0;
  virtual bool ContinueProcessing(OperationStatus& status) = 0;
};

}  // namespace tarnex
