// Volume services: drive kind, free space and volume label of the volume that holds a path.
// They sit behind one small interface so tests can stand in removable disks (a folder
// declared removable with a capacity and a label). The process uses the system's services
// unless a test installs its own; the swap is meant for tests and is not thread-safe.
//
// On Linux the volume is the mount that holds the path, so every operation takes any path
// on the volume (a file, a folder or a root), not only a drive root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnex {

// Drive kinds. 2 and 5 can be swapped and labelled; 4 is a network drive.
inline constexpr int kDriveUnknown = 0;
inline constexpr int kDriveNoRoot = 1;
inline constexpr int kDriveRemovable = 2;
inline constexpr int kDriveFixed = 3;
inline constexpr int kDriveRemote = 4;
inline constexpr int kDriveCdRom = 5;
inline constexpr int kDriveRamDisk = 6;

class VolumeServices {
 public:
  virtual ~VolumeServices() = default;
  virtual int DriveKind(std::u16string_view path) = 0;
  // Free bytes for the caller on the volume; false (and a last error) when unknown.
  virtual bool FreeSpace(std::u16string_view path, uint64_t& freeBytes) = 0;
  // The label, empty when the volume has none; false when it cannot be read.
  virtual bool GetLabel(std::u16string_view path, std::u16string& label) = 0;
  // Sets (or with nullopt removes) the label; false where the system offers no way.
  virtual bool SetLabel(std::u16string_view path, std::optional<std::u16string_view> label) = 0;
};

// The services in use (the system's by default).
VolumeServices& Volumes();
// Installs `services` (null: back to the system's); returns the previous one.
VolumeServices* InstallVolumeServices(VolumeServices* services);

}  // namespace tarnex
