#include "engine/engine_scan.h"

#include "engine/zip_engine.h"

namespace tarnex {

ScanSettings ScanSettingsOf(const ZipEngine& engine) {
  ScanSettings settings;
  settings.basePath = engine.basePath;
  settings.filesToProcess = &engine.filesToProcess;
  settings.filesToExclude = &engine.filesToExclude;
  settings.processSubfolders = engine.processSubfolders;
  settings.preservePaths = engine.preservePaths;
  settings.extraHeaders = static_cast<uint32_t>(engine.extraHeaders);
  settings.includeFolders = (engine.excludedFileAttributes & tfaFolder) == 0;
  settings.includeVolume = (engine.excludedFileAttributes & tfaVolume) == 0;
  return settings;
}

bool ZipEngine::RunDiskScan(OperationStatus& status) {
  // Every candidate goes through this object's own PreprocessDiskFile, so a derived zip
  // control sees them all.
  return ScanDisk(status, ScanSettingsOf(*this), diskFiles, *this);
}

}  // namespace tarnex
