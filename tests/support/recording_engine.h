// RecordingEngine: a ZipEngine that keeps a record of the event methods an operation calls,
// the way the zip control observes them, and then runs the engine's own rules. Tests read
// the records; an optional hook may act inside a call (abort, rename, count) before the
// engine's default runs. Test code only; one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/zip_engine.h"
#include "format/zip_entry.h"

namespace tarnex {

class RecordingEngine : public ZipEngine {
 public:
  // A candidate as PreprocessDiskFile, or an archive entry as ProcessZippedEntry, saw it.
  struct Call {
    std::u16string name;
    std::string storedName;
    std::u16string diskPath;
    uint32_t attributes = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    int32_t reasonBefore = 0;  // as the caller handed it over
    int32_t reasonAfter = 0;   // after the engine's own rules
    bool lastInList = false;   // (disk files) the entry was the list's last when offered
  };
  struct Report {
    int32_t code = 0;
    std::u16string context;  // name of the context entry; empty without one
    bool hasContext = false;
  };

  using ZipEngine::RunDiskScan;
  using ZipEngine::StartOperation;

  bool PreprocessDiskFile(OperationStatus& status, ZipEntry& entry) override {
    Call call = Describe(entry);
    call.lastInList = !diskFiles.Empty() && std::prev(diskFiles.end())->get() == &entry;
    const bool result =
        (!onDiskFile || onDiskFile(status, entry)) && ZipEngine::PreprocessDiskFile(status, entry);
    call.reasonAfter = entry.skipReason;
    diskFileCalls.push_back(std::move(call));
    return result;
  }

  bool ProcessZippedEntry(OperationStatus& status, ZipEntry& entry) override {
    Call call = Describe(entry);
    const bool result = (!onZippedEntry || onZippedEntry(status, entry)) &&
                        ZipEngine::ProcessZippedEntry(status, entry);
    call.reasonAfter = entry.skipReason;
    call.diskPath = entry.diskPath;
    zippedEntryCalls.push_back(std::move(call));
    return result;
  }

  bool ContinueProcessing(OperationStatus& status) override {
    ++continueCalls;
    if (onContinue) onContinue();
    return ZipEngine::ContinueProcessing(status);
  }

  bool ReportWarning(OperationStatus& status, ZipEntry* context) override {
    warnings.push_back(ReportOf(status, context));
    return ZipEngine::ReportWarning(status, context);
  }

  bool ReportSkippedFile(OperationStatus& status, ZipEntry& entry) override {
    skips.push_back(ReportOf(status, &entry));
    return ZipEngine::ReportSkippedFile(status, entry);
  }

  // Stored names of the disk-file calls, in order.
  std::vector<std::string> OfferedNames() const {
    std::vector<std::string> names;
    for (const Call& call : diskFileCalls) names.push_back(call.storedName);
    return names;
  }
  std::vector<std::string> ListedNames() const {
    std::vector<std::string> names;
    for (const Call& call : zippedEntryCalls) names.push_back(call.storedName);
    return names;
  }
  std::vector<int32_t> WarningCodes() const {
    std::vector<int32_t> codes;
    for (const Report& report : warnings) codes.push_back(report.code);
    return codes;
  }
  void ClearRecords() {
    diskFileCalls.clear();
    zippedEntryCalls.clear();
    warnings.clear();
    skips.clear();
  }

  std::vector<Call> diskFileCalls;
  std::vector<Call> zippedEntryCalls;
  std::vector<Report> warnings;
  std::vector<Report> skips;
  // Run first inside the call; returning false ends the call with false.
  std::function<bool(OperationStatus&, ZipEntry&)> onDiskFile;
  std::function<bool(OperationStatus&, ZipEntry&)> onZippedEntry;
  std::function<void()> onContinue;  // before the engine's ContinueProcessing
  int continueCalls = 0;

 private:
  static Call Describe(const ZipEntry& entry) {
    Call call;
    call.name = entry.name;
    call.storedName = entry.storedName;
    call.diskPath = entry.diskPath;
    call.attributes = entry.externalAttributes;
    call.compressedSize = entry.compressedSize;
    call.uncompressedSize = entry.uncompressedSize;
    call.reasonBefore = entry.skipReason;
    return call;
  }
  static Report ReportOf(const OperationStatus& status, const ZipEntry* context) {
    Report report;
    report.code = status.lastCode;
    if (context != nullptr) {
      report.context = context->name;
      report.hasContext = true;
    }
    return report;
  }
};

}  // namespace tarnex
