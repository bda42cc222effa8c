/*
 * Keeps two records side by side, the latest one and the worst one of the whole operation. Record
 * feeds both, BeginStep resets only the latest, and FinalResult reads only the worst, so an early
 * error outlives later steps that succeed.
 */
#include "engine/operation_status.h"

#include "engine/result_codes.h"

namespace tarnex {

OperationStatus::OperationStatus(StatusListener* operationListener)
    : listener(operationListener),
      warningSummaryCode(terWarnings),
      skipSummaryCode(terFilesSkipped) {}

void OperationStatus::Record(int32_t code, int32_t severity) {
  if (code == 0) return;
  lastCode = code;
  lastSeverity = severity;
  // Only a strictly worse record replaces the worst, so the first error stays the result.
  if (worstSeverity < severity) {
    worstCode = code;
    worstSeverity = severity;
  }
  // The fields are already updated here, so a listener that reads the status sees this record in
  // it.
  if (listener == nullptr) return;
  switch (severity) {
    case kSeverityWarning:
      listener->OnWarning(context, *this);
      break;
    case kSeveritySkip:
      listener->OnSkip(context, *this);
      break;
    case kSeverityError:
      listener->OnError(context, *this);
      break;
    default:
      break;
  }
}

void OperationStatus::BeginStep(ZipEntry* entry) {
  context = entry;
  lastCode = 0;
  lastSeverity = 0;
}

void OperationStatus::ClearSkip(int32_t code) {
  if (lastSeverity != kSeveritySkip) return;
  // A worse record with another code stays: after error 509, withdrawing skip 107 leaves 509 as
  // the worst.
  if (lastCode == worstCode) {
    worstCode = code;
    if (code == 0) worstSeverity = 0;
  }
  lastCode = code;
  if (code == 0) lastSeverity = 0;
}

bool OperationStatus::LastStepFailed() const {
  return lastSeverity == kSeveritySkip || lastSeverity == kSeverityError;
}

int32_t OperationStatus::FinalResult() const {
  // With summary codes 526 and 527, a worst skip of 107 yields 527; with 0 it yields 107. An error
  // keeps its own code.
  if (worstSeverity == kSeverityWarning && warningSummaryCode != 0) return warningSummaryCode;
  if (worstSeverity == kSeveritySkip && skipSummaryCode != 0) return skipSummaryCode;
  return worstCode;
}

}  // namespace tarnex
