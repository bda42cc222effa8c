// The volume side of ArchiveStream: finding, asking for, checking, opening, naming and
// labelling the volumes of split and spanned archives, and the free-space figure.
//
// On Linux a removable disk is a medium mounted at a folder and swapped there, and the
// volume services answer for any path on a volume. Where a drive root is meant (the disk
// that is listed, erased, labelled or measured), the folder that holds the volume file
// stands for it: that is the folder the medium is mounted at, and an erase never reaches
// beyond the folder the archive is written to.
#include <algorithm>

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "storage/archive_stream.h"
#include "storage/disk_spanning.h"
#include "storage/file_modes_posix.h"
#include "storage/path_helpers.h"
#include "storage/volume_naming.h"
#include "storage/volume_services.h"

namespace tarnex {

std::u16string ArchiveStream::VolumeRoot(std::u16string_view path) {
  std::u16string root;
  std::u16string folder;
  SplitFullPath(path, &root, &folder, nullptr);
  // Built without assigning a literal to a string that may hold text: g++ 12 warns falsely
  // (-Wrestrict) on that.
  if (root.empty() && folder.empty()) return std::u16string(1, u'/');
  root.append(folder);
  return root;
}

bool ArchiveStream::PartName(std::u16string& out, std::u16string_view base, int32_t disk) {
  return MakePartName(out, base, disk);
}

std::u16string ArchiveStream::FormatNumber(int32_t value, int minDigits) {
  return FormatDecimal(value, minDigits);
}

bool ArchiveStream::SameFile(const FileInformation& a, const FileInformation& b) {
  // Device and inode come on top of the attributes, volume serial, creation time and size:
  // on Linux they are what identifies a file, and they change with the medium.
  return a.attributes == b.attributes && a.volumeSerial == b.volumeSerial &&
         a.creationTime == b.creationTime && a.size == b.size && a.device == b.device &&
         a.inode == b.inode;
}

bool ArchiveStream::OpenVolume(OperationStatus& status, int32_t disk, bool askFirst) {
  if (IsOpen()) {
    status.RecordError(terInternalError);
    return false;
  }
  // The parts of a split archive being read are simply opened, not asked for.
  bool ask = askFirst && !(numbered && disk != -1 && !writing);

  // The loop ends when a volume opens, when an event answers false, or with a code; every
  // pass that asks goes through RequestVolume or ConfirmVolume, so the host can abort.
  bool partTried = false;  // a part of a split archive being written was looked at once
  for (;;) {
    while (ask) {
      if (spanning || !writing) {
        if (!RequestVolume(status, disk)) return false;
      } else if (splitSize == 0) {
        // A single-file archive opened for update has no further volume.
        status.RecordError(disk != -1 ? terEndOfZipFile : terOpenZipFile);
        return false;
      } else if (partTried) {
        // The parts of a split archive are not asked for, so a part that was refused (too
        // little free space, a medium not ready or not taking writes) cannot be replaced
        // by another: looking again would go round for ever.
        status.RecordError(terOpenZipFile);
        return false;
      }
      partTried = true;
      ask = false;
      const FileHandle probe =
          OpenFileHandle(volumeName, kAccessRead, kShareRead, kOpenExisting, 0);
      if (probe == kInvalidHandle) {
        if (GetLastError() == kErrorNotReady) ask = true;
      } else {
        if (writing && disk >= 0 && splitSize == 0) {
          // A spanned volume: the disk that was just filled may still be in the drive.
          FileInformation info;
          const bool known = GetFileInformation(probe, info);
          CloseFileHandle(probe);
          if (known && SameFile(info, previousVolume)) ask = true;
        } else {
          CloseFileHandle(probe);
        }
      }
      if (!ask && !ConfirmVolume(status)) return false;
    }
    partTried = true;

    if (spanning) {
      bool again = false;
      if (!CheckDiskNotEmpty(status, again)) return false;
      if (again) {
        ask = true;
        continue;
      }
    }

    // The space check belongs to disks that are about to be written; a disk being read is
    // never refused for being full.
    if (writing) {
      bool another = false;
      if (!CheckVolumeSpace(status, disk, another)) return false;
      if (another) {
        ask = true;
        continue;
      }
    }

    if (!writing && disk != -1 && !numbered) {
      // A spanned set being read: a disk labelled for another place in the set is the wrong
      // one. Disks with any other label are taken as they are.
      std::u16string label;
      if (GetVolumeName(VolumeRoot(baseName), label) && IsLabelOfAnotherDisk(label, disk)) {
        ask = true;
        continue;
      }
    }

    if ((!writing && disk == -1) || numbered || (writing && splitSize > 0)) {
      if (MakePartName(volumeName, baseName, disk)) numbered = true;
    }

    const FileHandle handle =
        writing ? OpenFileHandle(volumeName, kAccessRead | kAccessWrite, 0, kOpenAlways,
                                 kAttrNormal | kFlagSequentialScan)
                : OpenFileHandle(volumeName, kAccessRead, kShareRead, kOpenExisting,
                                 kAttrNormal | kFlagSequentialScan);
    if (handle == kInvalidHandle) {
      const uint32_t error = GetLastError();
      if (error == kErrorWriteProtect || error == kErrorNotReady) {
        if (spanning) {
          ask = true;
          continue;
        }
      } else if (numbered && !writing) {
        // The host may supply the missing part.
        ask = true;
        continue;
      }
      status.RecordError(terOpenZipFile);
      return false;
    }
    if (writing && GetLastError() == kErrorAlreadyExists) {
      // The medium must take writes: set the creation time to the value it already has.
      FileInformation info;
      const bool writable = GetFileInformation(handle, info) &&
                            SetFileTimes(handle, &info.creationTime, nullptr, nullptr);
      if (!writable) {
        CloseFileHandle(handle);
        ask = true;
        continue;
      }
    }
    volumeHandle = handle;
    diskNumber = disk;
    if (writing && disk > 0) {
      // A file of the archive's name left on a later disk, or an old part, is emptied.
      SeekFile(volumeHandle, 0, SeekFrom::Begin, nullptr);
      SetEndOfFileHere(volumeHandle);
    }
    const uint32_t free = FreeSpace(volumeName);
    const uint32_t reserve = spanning ? reserveSpace : 0;
    // A reserve larger than the free space leaves no room rather than wrapping around.
    remainingSpace = free - std::min(free, reserve);
    return true;
  }
}

bool ArchiveStream::CloseVolume(OperationStatus& /*status*/) {
  if (!IsOpen()) return true;
  CloseVolumeHandle();
  if (spanning && diskNumber >= 0) {
    lastLabelNumber = diskNumber + 1;
    const std::u16string root = VolumeRoot(volumeName);
    const int kind = GetDriveKind(root);
    if (kind == kDriveRemovable || kind == kDriveCdRom) {
      SetVolumeName(root, MakeDiskLabel(lastLabelNumber));
    }
  }
  return true;
}

bool ArchiveStream::CheckDiskNotEmpty(OperationStatus& status, bool& askAgain) {
  askAgain = false;
  if (!writing || !spanning) {
    status.RecordError(terInternalError);
    return false;
  }
  const std::u16string root = VolumeRoot(volumeName);
  FindRecord record;
  const FileHandle search = FindFirst(root + u"*", record);
  if (search == kInvalidHandle) {
    // Nothing readable in the drive at all: ask for a disk.
    if (GetLastError() != kErrorFileNotFound) askAgain = true;
    return true;
  }
  // A folder lists itself as "."; only what is in it counts.
  bool holdsFiles = false;
  do {
    if (record.name != u"." && record.name != u"..") holdsFiles = true;
  } while (!holdsFiles && FindNext(search, record));
  FindClose(search);
  if (!holdsFiles) return true;

  int32_t action = tnaAppend;
  if (!ResolveNotEmpty(status, action)) return false;
  switch (action) {
    case tnaErase:
      if (GetDriveKind(root) == kDriveRemovable) EraseVolume(root);
      return true;
    case tnaAskAnother:
      askAgain = true;
      return true;
    case tnaAbort:
      status.RecordError(terDiskNotEmptyAbort);
      return false;
    default:
      // tnaAppend: the archive is written beside the files already there.
      return true;
  }
}

bool ArchiveStream::EraseVolume(std::u16string_view folder) {
  std::u16string prefix(folder);
  if (prefix.empty() || !IsSeparator(prefix.back())) prefix.push_back(u'\\');
  FindRecord record;
  const FileHandle search = FindFirst(prefix + u"*", record);
  if (search != kInvalidHandle) {
    do {
      if (record.name == u"." || record.name == u"..") continue;
      const std::u16string path = prefix + record.name;
      if (IsSymbolicLink(path)) {
        // The listing describes a link's target; the link alone belongs to this disk.
        RemoveFile(path);
      } else if ((record.attributes & kAttrFolder) != 0) {
        EraseVolume(path);
        RemoveFolder(path);
      } else {
        SetAttributes(path, kAttrNormal);
        RemoveFile(path);
      }
    } while (FindNext(search, record));
    FindClose(search);
  }
  return SetVolumeName(folder, std::nullopt);
}

uint32_t ArchiveStream::FreeSpace(std::u16string_view path) const {
  const std::u16string root = VolumeRoot(path);
  uint32_t result = kNoPosition;
  uint32_t sectorSize = 0;
  uint64_t freeBytes = 0;
  ClusterSpace clusters;
  if (Volumes().FreeSpace(root, freeBytes)) {
    result = freeBytes < 0x100000000ull ? static_cast<uint32_t>(freeBytes) : kNoPosition;
  } else if (GetClusterFreeSpace(root, clusters)) {
    // The old figures give a 32-bit product, as the systems that need them did.
    result = clusters.freeClusters * clusters.bytesPerSector * clusters.sectorsPerCluster;
    sectorSize = clusters.bytesPerSector;
  }
  if (IsOpen()) {
    // The open volume will be overwritten or extended, so its space counts as free.
    uint64_t size = 0;
    if (GetFileSizeOf(volumeHandle, size) && size > 0) {
      if (sectorSize > 0) size = (size + sectorSize - 1) / sectorSize * sectorSize;
      const uint64_t sum = uint64_t{result} + size;
      result = sum > 0xFFFFFFFFull ? kNoPosition : static_cast<uint32_t>(sum);
    }
  }
  return result;
}

}  // namespace tarnex
