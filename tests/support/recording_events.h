// RecordingEvents: an EngineEvents double for tests below the engine. Every method records
// its name and arguments in `calls` and answers as the engine's own implementation does,
// except that the selection rules of ProcessZippedEntry and PreprocessDiskFile are left out
// (they only go on). The answers a test needs to steer can be set: the memory blocks handed
// out by GetMemoryFileData, the memory files of QueryMemoryFile, the open-failure answers,
// and the methods that stop the operation.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_events.h"
#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/zip_entry.h"

namespace tarnex {

class RecordingEvents : public EngineEvents {
 public:
  struct Call {
    std::string method;
    std::u16string entryName;        // the entry argument's name, when there is one
    std::u16string text;             // a text argument: the comment, or the existing entry's name
    std::vector<int64_t> arguments;  // numbers and flags in the order of the parameters
    std::vector<uint8_t> data;       // bytes handed over (PutMemoryFileData)
  };
  // One answer of GetMemoryFileData. `missing` hands out a null pointer with the length.
  struct MemoryBlock {
    std::vector<uint8_t> bytes;
    bool endOfData = false;
    bool missing = false;
  };

  // ---- settable answers ---------------------------------------------------------------
  // ContinueProcessing records 518 and stops, as after the host set Abort.
  bool abortRequested = false;
  // Methods that stop at once: they record 518 and answer false.
  std::set<std::string> stopIn;
  // The engine's default answer of ResolveOpenFailure follows this setting...
  bool zipOpenedFiles = false;
  // ...unless answers are queued here; each call takes the first.
  std::deque<int32_t> openFailureAnswers;
  // Blocks handed out one per GetMemoryFileData call; when none is left the answer is the
  // engine's (no data, end of data). The block handed out stays alive until the next call.
  std::deque<MemoryBlock> memoryBlocks;
  // Entries handed out by QueryMemoryFile (copied into its argument); then none is provided.
  std::deque<ZipEntry> memoryFiles;
  // Every byte received by PutMemoryFileData, in order.
  std::vector<uint8_t> received;
  uint32_t firstDiskFreeSpace = 0;
  uint32_t minDiskFreeSpace = 0;

  std::vector<Call> calls;

  // How often `method` was called.
  size_t CountOf(const std::string& method) const {
    size_t count = 0;
    for (const Call& call : calls) {
      if (call.method == method) ++count;
    }
    return count;
  }
  // Calls of `method`, in order.
  std::vector<Call> CallsOf(const std::string& method) const {
    std::vector<Call> found;
    for (const Call& call : calls) {
      if (call.method == method) found.push_back(call);
    }
    return found;
  }

  // ---- EngineEvents -------------------------------------------------------------------
  bool ProcessZippedEntry(OperationStatus& status, ZipEntry& entry) override {
    return Answer(status, "ProcessZippedEntry", &entry, {});
  }
  bool PreprocessDiskFile(OperationStatus& status, ZipEntry& entry) override {
    return Answer(status, "PreprocessDiskFile", &entry, {});
  }
  bool RequestDisk(OperationStatus& status, int32_t diskNumber) override {
    return Answer(status, "RequestDisk", nullptr, {diskNumber});
  }
  bool ExchangeZipComment(OperationStatus& status, std::optional<std::u16string>& comment,
                          bool writing) override {
    Record("ExchangeZipComment", nullptr, {comment.has_value() ? 1 : 0, writing ? 1 : 0});
    if (comment) calls.back().text = *comment;
    return Go(status, "ExchangeZipComment");
  }
  bool ReportFileProgress(OperationStatus& status, ZipEntry& entry, uint32_t processed,
                          uint32_t output, bool completed) override {
    return Answer(status, "ReportFileProgress", &entry, {processed, output, completed ? 1 : 0});
  }
  bool ReportSkippedFile(OperationStatus& status, ZipEntry& entry) override {
    return Answer(status, "ReportSkippedFile", &entry, {entry.skipReason});
  }
  bool QueryMemoryFile(OperationStatus& status, ZipEntry& entry, bool& provided) override {
    Record("QueryMemoryFile", nullptr, {});
    provided = false;
    if (!memoryFiles.empty()) {
      entry = memoryFiles.front();
      memoryFiles.pop_front();
      provided = true;
    }
    return Go(status, "QueryMemoryFile");
  }
  bool GetMemoryFileData(OperationStatus& status, ZipEntry& entry, const uint8_t*& data,
                         uint32_t& length, bool& endOfData) override {
    Record("GetMemoryFileData", &entry, {});
    current.reset();
    data = nullptr;
    length = 0;
    endOfData = true;
    if (!memoryBlocks.empty()) {
      current = std::move(memoryBlocks.front());
      memoryBlocks.pop_front();
      data = current->missing ? nullptr : current->bytes.data();
      length = static_cast<uint32_t>(current->bytes.size());
      endOfData = current->endOfData;
    }
    calls.back().arguments = {length, endOfData ? 1 : 0};
    return Go(status, "GetMemoryFileData");
  }
  bool PutMemoryFileData(OperationStatus& status, ZipEntry& entry, const uint8_t* data,
                         uint32_t length, bool endOfData) override {
    Record("PutMemoryFileData", &entry, {length, endOfData ? 1 : 0});
    if (data != nullptr) {
      calls.back().data.assign(data, data + length);
      received.insert(received.end(), data, data + length);
    }
    return Go(status, "PutMemoryFileData");
  }
  bool ReportWarning(OperationStatus& status, ZipEntry* context) override {
    return Answer(status, "ReportWarning", context, {status.lastCode});
  }
  bool RequestNewPassword(OperationStatus& status, ZipEntry& entry, bool& retry) override {
    retry = false;
    return Answer(status, "RequestNewPassword", &entry, {});
  }
  bool ReportContentsStatus(OperationStatus& status, uint32_t read, uint32_t expected) override {
    return Answer(status, "ReportContentsStatus", nullptr, {read, expected});
  }
  bool ResolveDiskNotEmpty(OperationStatus& status, int32_t& action) override {
    return Answer(status, "ResolveDiskNotEmpty", nullptr, {action});
  }
  bool ReportRemovingFile(OperationStatus& status, ZipEntry& entry) override {
    return Answer(status, "ReportRemovingFile", &entry, {});
  }
  bool ConfirmReplace(OperationStatus& status, ZipEntry& newEntry, ZipEntry& existing) override {
    Record("ConfirmReplace", &newEntry, {});
    calls.back().text = existing.name;
    return Go(status, "ConfirmReplace");
  }
  bool ResolveOpenFailure(OperationStatus& status, ZipEntry& entry, int32_t& action) override {
    Record("ResolveOpenFailure", &entry, {action});
    if (!openFailureAnswers.empty()) {
      action = openFailureAnswers.front();
      openFailureAnswers.pop_front();
    } else {
      action = zipOpenedFiles ? kOpenFailureShareWrite : kOpenFailureSkip;
    }
    return Go(status, "ResolveOpenFailure");
  }
  bool PrepareEntryData(OperationStatus& status, ZipEntry& entry) override {
    return Answer(status, "PrepareEntryData", &entry, {});
  }
  bool CheckDiskSpace(OperationStatus& status, int32_t diskNumber, bool& askForAnother,
                      uint32_t freeSpace, uint32_t& reserve) override {
    Record("CheckDiskSpace", nullptr, {diskNumber, freeSpace});
    if (freeSpace < minDiskFreeSpace) {
      askForAnother = true;
    } else {
      reserve = diskNumber == 0 || diskNumber == -1 ? firstDiskFreeSpace : 0;
    }
    return Go(status, "CheckDiskSpace");
  }
  bool ConfirmDiskInserted(OperationStatus& status) override {
    return Answer(status, "ConfirmDiskInserted", nullptr, {});
  }
  bool ConfirmDeleteZippedFile(OperationStatus& status, ZipEntry& entry) override {
    return Answer(status, "ConfirmDeleteZippedFile", &entry, {});
  }
  bool PreprocessConvertEntry(OperationStatus& status, ZipEntry& entry) override {
    return Answer(status, "PreprocessConvertEntry", &entry, {});
  }
  bool SetVerifyingZippedFiles(bool on) override {
    Record("SetVerifyingZippedFiles", nullptr, {on ? 1 : 0});
    return true;
  }
  bool ContinueProcessing(OperationStatus& status) override {
    Record("ContinueProcessing", nullptr, {});
    return Continue(status);
  }

 private:
  void Record(const char* method, const ZipEntry* entry, std::vector<int64_t> arguments) {
    Call call;
    call.method = method;
    if (entry != nullptr) call.entryName = entry->name;
    call.arguments = std::move(arguments);
    calls.push_back(std::move(call));
  }
  bool Continue(OperationStatus& status) {
    if (abortRequested) {
      status.RecordError(terUserAbort);
      return false;
    }
    return true;
  }
  // The engine's closing step of every event: stop where asked, else ContinueProcessing.
  bool Go(OperationStatus& status, const std::string& method) {
    if (stopIn.count(method) != 0) {
      status.RecordError(terUserAbort);
      return false;
    }
    return Continue(status);
  }
  bool Answer(OperationStatus& status, const char* method, const ZipEntry* entry,
              std::vector<int64_t> arguments) {
    Record(method, entry, std::move(arguments));
    return Go(status, method);
  }

  std::optional<MemoryBlock> current;
};

}  // namespace tarnex
