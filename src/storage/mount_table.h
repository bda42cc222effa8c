// The mount table of Linux (/proc/self/mountinfo) read into records, and the questions the
// volume services ask of it: which mount holds a path, and whether a file system type is a
// network file system. Pure functions over text, safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnex {

struct MountRecord {
  uint32_t major = 0;  // device numbers of the mounted file system (0 for virtual ones)
  uint32_t minor = 0;
  std::string mountPoint;  // absolute, escapes decoded
  std::string fileSystem;  // "ext4", "nfs4", "fuse.sshfs", ...
  std::string source;      // "/dev/sdb1", "server:/export", ...
};

// The records of a mountinfo text in its order; lines that do not parse are left out.
std::vector<MountRecord> ParseMountInfo(std::string_view text);

// The mount that holds `absolutePath` (already free of symbolic links): the one with the
// longest mount point that is the path or a parent of it; of mounts on the same point the
// last, which hides the others. Null when none holds it.
const MountRecord* MountHolding(const std::vector<MountRecord>& mounts,
                                std::string_view absolutePath);

// True for file systems whose files live on another machine.
bool IsNetworkFileSystem(std::string_view fileSystem);

// A name of /dev/disk/by-label with udev's escapes ("\x20" for a space) decoded.
std::string DecodeUdevName(std::string_view name);

}  // namespace tarnex
