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

// The cluster figures of a volume, for callers that compute free space the old way.
struct ClusterSpace {
  uint32_t sectorsPerCluster = 0;
  uint32_t bytesPerSector = 0;
  uint32_t freeClusters = 0;   // those free to the caller, at most 0xFFFFFFFF
  uint32_t totalClusters = 0;  // at most 0xFFFFFFFF
};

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
  // The cluster figures. By default they are made from FreeSpace (4096-byte clusters of 512
  // bytes per sector, the total unknown and given as the free count), so that a test double
  // needs only the methods above.
  virtual bool ClusterFreeSpace(std::u16string_view path, ClusterSpace& space);
};

// The services in use (the system's by default).
VolumeServices& Volumes();
// Installs `services` (null: back to the system's); returns the previous one.
VolumeServices* InstallVolumeServices(VolumeServices* services);

// The wrappers through which the rest of the system asks, each on Volumes(); any path on the
// volume will do.
int GetDriveKind(std::u16string_view path);
bool GetVolumeName(std::u16string_view path, std::u16string& label);
bool SetVolumeName(std::u16string_view path, std::optional<std::u16string_view> label);
bool GetClusterFreeSpace(std::u16string_view path, ClusterSpace& space);

}  // namespace tarnex
