// OperationStatus: the result accumulator of one archive operation. Every step that meets a
// problem records a code with a severity here; the status tells its StatusListener at once
// and, at the end, picks the operation's single result code (FinalResult). A status lives on
// the stack of one operation and is used by one thread only. It does not own its context
// entry or its listener.
#pragma once

#include <cstdint>

namespace tarnex {

class ZipEntry;
class OperationStatus;

// Severities; a larger value is worse.
inline constexpr int32_t kSeverityWarning = 0x01000000;
inline constexpr int32_t kSeveritySkip = 0x02000000;
inline constexpr int32_t kSeverityError = 0x04000000;

// Told of every warning, skip and error at the moment it is recorded. The results are
// ignored by Record.
class StatusListener {
 public:
  virtual bool OnWarning(ZipEntry* context, OperationStatus& status) = 0;
  virtual bool OnSkip(ZipEntry* context, OperationStatus& status) = 0;
  virtual bool OnError(ZipEntry* context, OperationStatus& status) = 0;
  virtual ~StatusListener() = default;
};

class OperationStatus {
 public:
  // A housekeeping status: no listener, summary codes 0.
  OperationStatus() = default;
  // An operation's status: listener set, summary codes 526 and 527.
  explicit OperationStatus(StatusListener* operationListener);

  // Records `code` with `severity`; code 0 changes nothing and calls no listener.
  void Record(int32_t code, int32_t severity);
  void RecordWarning(int32_t code) { Record(code, kSeverityWarning); }
  void RecordSkip(int32_t code) { Record(code, kSeveritySkip); }
  void RecordError(int32_t code) { Record(code, kSeverityError); }

  // Starts work on `entry` (may be null): clears the last code, never the worst.
  void BeginStep(ZipEntry* entry);
  // Withdraws (code 0) or replaces the last record when it is a skip.
  void ClearSkip(int32_t code);
  bool LastStepFailed() const;
  bool LastStepWasError() const { return lastSeverity == kSeverityError; }
  int32_t FinalResult() const;

  int32_t lastCode = 0;
  int32_t lastSeverity = 0;
  int32_t worstCode = 0;
  int32_t worstSeverity = 0;
  ZipEntry* context = nullptr;
  StatusListener* listener = nullptr;
  int32_t warningSummaryCode = 0;
  int32_t skipSummaryCode = 0;
};

}  // namespace tarnex
