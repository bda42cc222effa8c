// The system's volume services on Linux: the volume of a path is the mount that holds it.

#include "storage/volume_services.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "storage/code_page.h"
#include "storage/mount_table.h"
#include "storage/platform_files.h"

namespace tarnex {
namespace {

// The nearest existing folder or file at or above `path`, with symbolic links resolved:
// the volume of a file that is yet to be written is that of its folder.
bool ExistingRealPath(std::u16string_view path, std::string& real) {
  std::string systemPath = ToSystemPath(path);
  if (systemPath.empty()) systemPath = ".";
  for (;;) {
    char buffer[PATH_MAX];
    if (realpath(systemPath.c_str(), buffer) != nullptr) {
      real = buffer;
      return true;
    }
    if ((errno != ENOENT && errno != ENOTDIR) || systemPath == "." || systemPath == "/") {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    while (systemPath.size() > 1 && systemPath.back() == '/') systemPath.pop_back();
    const size_t slash = systemPath.find_last_of('/');
    if (slash == std::string::npos) {
      systemPath = ".";
    } else if (slash == 0) {
      systemPath = "/";
    } else {
      systemPath.resize(slash);
    }
  }
}

std::vector<MountRecord> ReadMounts() {
  std::ifstream file("/proc/self/mountinfo");
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return ParseMountInfo(text.str());
}

bool ReadFlag(const std::string& path, bool& flag) {
  std::ifstream file(path);
  char c = 0;
  if (!(file >> c)) return false;
  flag = c == '1';
  return true;
}

// Removable media by the kernel's flag of the disk; a partition has none of its own, its
// disk (the folder above it in sysfs) has.
int BlockDeviceKind(uint32_t major, uint32_t minor) {
  const std::string device =
      "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  bool removable = false;
  if (!ReadFlag(device + "/removable", removable) &&
      !ReadFlag(device + "/../removable", removable)) {
    return kDriveFixed;
  }
  if (!removable) return kDriveFixed;
  char link[PATH_MAX];
  const ssize_t length = readlink(device.c_str(), link, sizeof link - 1);
  if (length > 0) {
    const std::string_view target(link, static_cast<size_t>(length));
    const std::string_view name = target.substr(target.find_last_of('/') + 1);
    if (name.substr(0, 2) == "sr") return kDriveCdRom;  // SCSI CD and DVD drives
  }
  return kDriveRemovable;
}

// Network file systems by the magic number of statfs, for when no mount table is readable.
bool IsNetworkMagic(long type) {
  switch (static_cast<unsigned long>(type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x01021997:  // 9P
    case 0x5346414F:  // AFS
    case 0x00C36400:  // Ceph
    case 0x73757245:  // Coda
      return true;
    default:
      return false;
  }
}

class SystemVolumeServices final : public VolumeServices {
 public:
  int DriveKind(std::u16string_view path) override {
    std::string real;
    if (!ExistingRealPath(path, real)) return kDriveNoRoot;
    const std::vector<MountRecord> mounts = ReadMounts();
    const MountRecord* mount = MountHolding(mounts, real);
    if (mount == nullptr) {
      struct statfs fs {};
      if (statfs(real.c_str(), &fs) == 0 && IsNetworkMagic(fs.f_type)) return kDriveRemote;
      return kDriveFixed;
    }
    if (IsNetworkFileSystem(mount->fileSystem)) return kDriveRemote;
    if (mount->major == 0) return kDriveFixed;  // virtual file systems (tmpfs, overlay, ...)
    return BlockDeviceKind(mount->major, mount->minor);
  }

  bool FreeSpace(std::u16string_view path, uint64_t& freeBytes) override {
    struct statvfs fs {};
    if (!Stat(path, fs)) return false;
    const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    const uint64_t blocks = fs.f_bavail;
    freeBytes = unit != 0 && blocks > UINT64_MAX / unit ? UINT64_MAX : blocks * unit;
    return true;
  }

  bool ClusterFreeSpace(std::u16string_view path, ClusterSpace& space) override {
    struct statvfs fs {};
    if (!Stat(path, fs)) return false;
    const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    // Blocks of a multiple of 512 bytes read as clusters of 512-byte sectors.
    if (unit >= 512 && unit % 512 == 0 && unit / 512 <= UINT32_MAX) {
      space.bytesPerSector = 512;
      space.sectorsPerCluster = static_cast<uint32_t>(unit / 512);
    } else {
      space.bytesPerSector = static_cast<uint32_t>(std::min<uint64_t>(unit, UINT32_MAX));
      space.sectorsPerCluster = 1;
    }
    space.freeClusters = static_cast<uint32_t>(std::min<uint64_t>(fs.f_bavail, UINT32_MAX));
    space.totalClusters = static_cast<uint32_t>(std::min<uint64_t>(fs.f_blocks, UINT32_MAX));
    return true;
  }

  // udev names a link in /dev/disk/by-label after each labelled block device; the label of
  // a mount is the name of the link that leads to its device. Systems without udev, and
  // file systems without a device, show no label.
  bool GetLabel(std::u16string_view path, std::u16string& label) override {
    label.clear();
    std::string real;
    if (!ExistingRealPath(path, real)) return false;
    const std::vector<MountRecord> mounts = ReadMounts();
    const MountRecord* mount = MountHolding(mounts, real);
    if (mount == nullptr || mount->major == 0) return true;
    const dev_t device = makedev(mount->major, mount->minor);
    DIR* dir = opendir("/dev/disk/by-label");
    if (dir == nullptr) return true;
    while (dirent* item = readdir(dir)) {
      const std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      const std::string link = "/dev/disk/by-label/" + name;
      if (stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device) {
        label = Utf8ToWide(DecodeUdevName(name));
        break;
      }
    }
    closedir(dir);
    return true;
  }

  // Labels belong to each file system's own tools (fatlabel, e2label, ...), which need the
  // device unmounted or root rights; the system does not set them.
  bool SetLabel(std::u16string_view, std::optional<std::u16string_view>) override {
    SetLastError(kErrorCallNotImplemented);
    return false;
  }

 private:
  static bool Stat(std::u16string_view path, struct statvfs& fs) {
    std::string real;
    if (!ExistingRealPath(path, real)) return false;
    if (statvfs(real.c_str(), &fs) != 0) {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    SetLastError(kErrorSuccess);
    return true;
  }
};

SystemVolumeServices& SystemServices() {
  static SystemVolumeServices services;
  return services;
}

std::atomic<VolumeServices*> g_installed{nullptr};

}  // namespace

bool VolumeServices::ClusterFreeSpace(std::u16string_view path, ClusterSpace& space) {
  uint64_t freeBytes = 0;
  if (!FreeSpace(path, freeBytes)) return false;
  space.bytesPerSector = 512;
  space.sectorsPerCluster = 8;
  space.freeClusters = static_cast<uint32_t>(std::min<uint64_t>(freeBytes / 4096, UINT32_MAX));
  space.totalClusters = space.freeClusters;
  return true;
}

VolumeServices& Volumes() {
  VolumeServices* installed = g_installed.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : SystemServices();
}

VolumeServices* InstallVolumeServices(VolumeServices* services) {
  VolumeServices* previous = g_installed.exchange(services, std::memory_order_acq_rel);
  return previous != nullptr ? previous : &SystemServices();
}

int GetDriveKind(std::u16string_view path) {
  return Volumes().DriveKind(path);
}

bool GetVolumeName(std::u16string_view path, std::u16string& label) {
  return Volumes().GetLabel(path, label);
}

bool SetVolumeName(std::u16string_view path, std::optional<std::u16string_view> label) {
  return Volumes().SetLabel(path, label);
}

bool GetClusterFreeSpace(std::u16string_view path, ClusterSpace& space) {
  return Volumes().ClusterFreeSpace(path, space);
}

}  // namespace tarnex
