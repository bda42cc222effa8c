// PreviewFiles: which files a Zip with the current settings would take, without touching
// any archive. The list it finds stays in diskFiles after a successful run, so that the next
// Zip (or PreviewFiles) works on exactly the files the host has seen.

#include "engine/zip_engine.h"

namespace tarnex {

int32_t ZipEngine::PreviewFiles(bool calculateCompressedSize, uint32_t& totalCompressedSize) {
  // A refused call leaves no stale figure in the caller's variable.
  totalCompressedSize = 0;
  OperationStatus status;
  if (!StartOperation(status)) return status.FinalResult();

  calcCompressedSize = calculateCompressedSize;
  zipping = false;
  previewCompressedTotal = 0;
  RunDiskScan(status);
  totalCompressedSize = previewCompressedTotal;
  calcCompressedSize = false;
  previewCompressedTotal = 0;

  // A scan that stopped half way found only part of the files: a Zip must not take that
  // for the previewed list.
  if (status.LastStepFailed()) {
    status.context = nullptr;  // it may point into the list
    diskFiles.Clear();
  }
  return status.FinalResult();
}

}  // namespace tarnex
