// The disk scan as the engine runs it for PreviewFiles and Zip (ZipEngine::RunDiskScan,
// defined in engine_scan.cc): the scan settings are taken from the engine's fields when the
// scan starts, the list is the engine's `diskFiles` and the host is the engine's event
// methods. Called on the operation's thread.
#pragma once

#include "selection/disk_scan.h"

namespace tarnex {

class ZipEngine;

// BasePath, the two mask lists (referenced, not copied), ProcessSubfolders, PreservePaths,
// ExtraHeaders, and folders and volume labels taken unless ExcludedFileAttributes holds
// tfaFolder or tfaVolume.
ScanSettings ScanSettingsOf(const ZipEngine& engine);

}  // namespace tarnex
