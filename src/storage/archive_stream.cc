#include "storage/archive_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "storage/disk_spanning.h"
#include "storage/path_helpers.h"
#include "storage/temp_archive_file.h"
#include "storage/volume_naming.h"
#include "storage/volume_services.h"

namespace tarnex {
namespace {

SeekFrom FromOrigin(int origin) {
  switch (origin) {
    case kSeekFromCurrent:
      return SeekFrom::Current;
    case kSeekFromEnd:
      return SeekFrom::End;
    default:
      return SeekFrom::Begin;
  }
}

bool IsSwappable(int kind) {
  return kind == kDriveUnknown || kind == kDriveRemovable || kind == kDriveCdRom;
}

}  // namespace

ArchiveStream::ArchiveStream() : searchBuffer(new uint8_t[kSearchBufferSize]) {}

ArchiveStream::~ArchiveStream() {
  if (IsOpen()) {
    // The derived class that answers the volume questions is gone already: held header
    // bytes that do not fit on this volume cannot move to another (NextVolume refuses).
    destroying = true;
    OperationStatus own;
    Close(own, true);
  }
  if (tempHandle != kInvalidHandle) CloseFileHandle(tempHandle);
}

// ---- opening and closing ----------------------------------------------------------------

bool ArchiveStream::Open(OperationStatus& status, std::u16string_view name, bool write,
                         std::u16string_view temp, int32_t spanningMode, uint32_t split) {
  if (IsOpen() || HasTempFile() || (!temp.empty() && !write)) {
    status.RecordError(terInternalError);
    return false;
  }
  writing = write;
  baseName.assign(name);
  volumeName.assign(name);
  existing = false;
  discardable = false;
  tempCreated = false;
  tempName.clear();

  const int kind = GetDriveKind(VolumeRoot(name));
  spanning = writing && (spanningMode == tdsAlways ||
                         (spanningMode == tdsRemovableDrivesOnly && IsSwappable(kind)));

  markPosition = kNoPosition;
  previousVolume = FileInformation{};
  previousVolume.attributes = kInvalidAttributes;
  splitSize = split;
  numbered = false;
  unlimited = false;
  lastWriteDisk = 0;
  lastWriteOffset = 0;
  lastWriteLength = 0;
  lastLabelNumber = 0;
  diskNumber = -1;
  reserveSpace = 0;
  remainingSpace = kNoPosition;
  headerBuffer.Release();

  // Parts of such a name would all get the base name itself, and writing the second part
  // would empty the first: refuse before any file is made.
  if (writing && splitSize > 0 && !CanNumberParts(baseName)) {
    status.RecordError(terOpenZipFile);
    return false;
  }

  if (!OpenVolume(status, -1, false)) {
    if (!status.LastStepFailed()) status.RecordError(terOpenZipFile);
    return false;
  }
  uint64_t size = 0;
  GetFileSizeOf(volumeHandle, size);
  existing = size != 0;
  if (!existing && !writing) {
    CloseVolumeHandle();
    status.RecordError(terEmptyZipFile);
    return false;
  }
  if (existing && writing && (spanning || splitSize > 0)) {
    CloseVolume(status);
    status.RecordError(terCannotUpdateAndSpan);
    return false;
  }
  discardable = writing && !existing;

  tempName.assign(temp);
  tempFolder = tempName.empty() ? std::u16string() : TempFolderOf(tempName);
  if (!OpenTemp(status)) {
    CloseVolume(status);
    return false;
  }
  return true;
}

bool ArchiveStream::Close(OperationStatus& status, bool commit) {
  bool flushed = true;
  if (headerBuffer.IsOn()) {
    status.RecordWarning(twrIncompleteWrite);
    flushed = SetBuffering(status, false);
  }
  CloseVolume(status);
  // Held bytes that could not be written leave the temporary file incomplete: it must not
  // take the place of the archive.
  CloseTemp(status, commit && flushed);
  return !status.LastStepWasError();
}

bool ArchiveStream::Discard(OperationStatus& status) {
  if (IsOpen() || HasTempFile()) {
    status.RecordError(terInternalError);
    return false;
  }
  // Only what this stream made is deleted: a name that clashed belongs to someone else,
  // and a volume that could not be opened was never ours.
  if (!tempName.empty() && tempCreated) {
    RemoveFile(tempName);
    tempCreated = false;
  }
  if (existing || !discardable) return true;
  RemoveFile(volumeName);
  if (diskNumber > 0 && splitSize > 0) {
    for (int32_t disk = 0; disk < diskNumber; ++disk) {
      std::u16string part;
      MakePartName(part, baseName, disk);
      RemoveFile(part);
    }
  }
  discardable = false;
  return true;
}

bool ArchiveStream::OpenTemp(OperationStatus& status) {
  if (tempName.empty()) return true;
  tempHandle = CreateTempFileExclusive(tempName, tempFolder);
  if (tempHandle == kInvalidHandle) {
    status.RecordError(terCreateTempFile);
    return false;
  }
  tempCreated = true;
  return true;
}

bool ArchiveStream::CloseTemp(OperationStatus& status, bool commit) {
  if (tempHandle == kInvalidHandle) return true;
  CloseFileHandle(tempHandle);
  tempHandle = kInvalidHandle;
  return commit ? CommitTemp(status) : true;
}

bool ArchiveStream::CommitTemp(OperationStatus& status) {
  if (IsOpen() || HasTempFile() || volumeName.empty() || tempName.empty() || diskNumber == -1) {
    status.RecordError(terInternalError);
    return false;
  }
  std::u16string data = tempName;
  if (!CommitTempFile(data, volumeName)) {
    // The new data is wherever the commit left it; Discard deletes it from there.
    tempName = data;
    status.RecordError(terMoveTempFile);
    return false;
  }
  tempCreated = false;
  return true;
}

void ArchiveStream::CloseVolumeHandle() {
  if (volumeHandle == kInvalidHandle) return;
  CloseFileHandle(volumeHandle);
  volumeHandle = kInvalidHandle;
}

bool ArchiveStream::NextVolume(OperationStatus& status, int32_t disk) {
  if (destroying) {
    status.RecordError(terInternalError);
    return false;
  }
  // Only a volume of a new split or spanned archive is committed here, so that it is on its
  // own disk before the next is asked for. A single-file archive has no next volume (the
  // search below ends in 502 or 503): committing its half-written temporary file would
  // replace the archive being updated with a fragment.
  const bool commit = spanning || splitSize > 0;
  if (!CloseVolume(status) || !CloseTemp(status, commit)) return false;
  markPosition = kNoPosition;
  unlimited = false;
  const FileHandle closed = OpenFileHandle(volumeName, kAccessRead, kShareRead, kOpenExisting, 0);
  if (closed != kInvalidHandle) {
    FileInformation info;
    if (GetFileInformation(closed, info)) previousVolume = info;
    CloseFileHandle(closed);
  }
  // A search that fails has opened nothing, though it may have named the next part:
  // volumeName keeps naming the volume last opened, the one Discard deletes with the parts
  // before it.
  const std::u16string opened = volumeName;
  if (!OpenVolume(status, disk, true)) {
    volumeName = opened;
    return false;
  }
  return OpenTemp(status);
}

// ---- reading ----------------------------------------------------------------------------

bool ArchiveStream::ReadSome(OperationStatus& status, void* buffer, uint32_t length,
                             uint32_t& count, bool noAdvance) {
  count = 0;
  for (;;) {
    if (!IsOpen()) {
      status.RecordError(terInternalError);
      return false;
    }
    if (length == 0) return true;
    uint32_t done = 0;
    if (!ReadFileData(volumeHandle, buffer, length, done)) {
      status.RecordError(terReadZipFile);
      return false;
    }
    if (done > 0) {
      count = done;
      return true;
    }
    if (noAdvance) {
      status.RecordError(terEndOfZipFile);
      return false;
    }
    FileInformation ended;
    const bool known = GetFileInformation(volumeHandle, ended);
    if (!NextVolume(status, diskNumber + 1)) return false;
    // On a drive whose media cannot be swapped the file that just ended comes back unchanged
    // when the host confirms the next disk: reading on in it would pass its start off as the
    // next volume, and a search for a signature it lacks would go round for ever.
    FileInformation offered;
    if (known && !IsSwappable(GetDriveKind(VolumeRoot(volumeName))) &&
        GetFileInformation(volumeHandle, offered) && SameFile(ended, offered)) {
      status.RecordError(terEndOfZipFile);
      return false;
    }
  }
}

bool ArchiveStream::ReadExact(OperationStatus& status, void* buffer, uint32_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    uint32_t got = 0;
    if (!ReadSome(status, out, length, got, false)) return false;
    out += got;
    length -= got;
  }
  return true;
}

// ---- writing ----------------------------------------------------------------------------

FileHandle ArchiveStream::WriteTarget() const {
  return tempHandle != kInvalidHandle ? tempHandle : volumeHandle;
}

bool ArchiveStream::WriteRaw(OperationStatus& status, const void* data, uint32_t count,
                             uint32_t& written) {
  written = 0;
  const bool toTemp = tempHandle != kInvalidHandle;
  if (!WriteFileData(WriteTarget(), data, count, written)) {
    status.RecordError(toTemp ? terWriteTempZipFile : terWriteZipFile);
    return false;
  }
  if (!unlimited) remainingSpace -= std::min(written, remainingSpace);
  return true;
}

bool ArchiveStream::Write(OperationStatus& status, const void* data, uint32_t length,
                          bool splittable) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Each pass writes what fits on the current volume; the rest goes on after a change of
  // volume (or, when some bytes were placed, into whatever room is left).
  for (;;) {
    if (!IsOpen() || !writing) {
      status.RecordError(terInternalError);
      return false;
    }
    if (!splittable && splitSize > 0 && length > splitSize) {
      status.RecordError(terSplitSizeTooSmall);
      return false;
    }
    if (headerBuffer.IsOn()) {
      if (splittable) {
        status.RecordError(terInternalError);
        return false;
      }
      if (!headerBuffer.Append(bytes, length)) {
        status.RecordError(terMemory);
        return false;
      }
      return true;
    }

    uint32_t room = unlimited ? kNoPosition : remainingSpace;
    bool splitLimited = false;
    if (splitSize > 0 && !unlimited) {
      uint64_t size = 0;
      GetFileSizeOf(WriteTarget(), size);
      const uint32_t partRoom = size >= splitSize ? 0 : static_cast<uint32_t>(splitSize - size);
      if (room > partRoom) {
        room = partRoom;
        splitLimited = true;
      }
    }

    lastWriteDisk = static_cast<int16_t>(static_cast<uint16_t>(diskNumber & 0xFFFF));
    lastWriteOffset = Tell(true);
    lastWriteLength = length;
    uint32_t written = 0;
    if (room >= length) {
      if (!WriteRaw(status, bytes, length, written)) return false;
    } else if (splittable && room > 0) {
      if (!WriteRaw(status, bytes, room, written)) return false;
    }
    if (written == length) return true;
    if (unlimited) {
      status.RecordError(terInternalError);
      return false;
    }
    if (spanning || splitLimited) {
      if (!NextVolume(status, diskNumber + 1)) return false;
    } else if (written == 0) {
      // A full disk without spanning or splitting.
      status.RecordError(terWriteZipFile);
      return false;
    }
    bytes += written;
    length -= written;
  }
}

bool ArchiveStream::CopyFromArchive(OperationStatus& status, uint32_t count) {
  if (!IsOpen() || !HasTempFile() || !existing || !writing) {
    status.RecordError(terInternalError);
    return false;
  }
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kCopyBlockSize]);
  if (block == nullptr) {
    status.RecordError(terMemory);
    return false;
  }
  while (count > 0) {
    const uint32_t n = std::min(count, kCopyBlockSize);
    if (!ReadExact(status, block.get(), n)) return false;
    if (!Write(status, block.get(), n, true)) return false;
    if (!ContinueProcessing(status)) return false;
    count -= n;
  }
  return true;
}

bool ArchiveStream::SetBuffering(OperationStatus& status, bool on) {
  if (!headerBuffer.IsOn()) {
    if (!on) return true;
    if (!headerBuffer.Start()) {
      status.RecordError(terMemory);
      return false;
    }
    return true;
  }
  if (!headerBuffer.HasMemory()) {
    status.RecordError(terInternalError);
    return false;
  }
  if (headerBuffer.Used() > 0) {
    // Buffering is off for this one write, which places the record whole on one volume.
    HeaderBuffer held;
    held.Swap(headerBuffer);
    if (!Write(status, held.Data(), held.Used(), false)) return false;
    held.Swap(headerBuffer);
  }
  if (!on) headerBuffer.Release();
  headerBuffer.Clear();
  return true;
}

void ArchiveStream::MarkPosition(bool unlimitedWrites) {
  markPosition = Tell(true);
  unlimited = unlimitedWrites;
}

bool ArchiveStream::SwapToMark(bool markFirst, bool unlimitedAfter) {
  if (!IsOpen() || markPosition == kNoPosition) return false;
  const uint32_t position = markPosition;
  if (markFirst) MarkPosition(false);
  SeekFile(WriteTarget(), position, SeekFrom::Begin, nullptr);
  unlimited = unlimitedAfter;
  return true;
}

void ArchiveStream::GetLastWrite(int16_t* disk, uint32_t* offset, uint32_t* length) const {
  if (disk != nullptr) *disk = lastWriteDisk;
  if (offset != nullptr) *offset = lastWriteOffset;
  if (length != nullptr) *length = lastWriteLength;
}

bool ArchiveStream::Truncate() {
  if (IsOpen()) SetEndOfFileHere(WriteTarget());
  return true;
}

// ---- positioning ------------------------------------------------------------------------

bool ArchiveStream::SeekVolume(OperationStatus& status, int32_t disk, uint32_t offset, int origin) {
  if (!IsOpen()) {
    status.RecordError(terInternalError);
    return false;
  }
  if (disk < -1) {
    status.RecordSkip(tsrInvalidDiskNumber);
    return false;
  }
  if (origin != kSeekFromCurrent && (disk != diskNumber || disk == -1)) {
    if (!NextVolume(status, disk)) return false;
  }
  SeekFile(volumeHandle, int64_t{offset}, FromOrigin(origin), nullptr);
  return true;
}

bool ArchiveStream::SeekRaw(OperationStatus& status, int64_t offset, bool backward, int origin,
                            bool onTemp) {
  if (!IsOpen() || (backward && offset >= 0)) {
    status.RecordError(terInternalError);
    return false;
  }
  const FileHandle handle = onTemp && HasTempFile() ? tempHandle : volumeHandle;
  const int64_t move = backward ? offset : int64_t{static_cast<uint32_t>(offset)};
  SeekFile(handle, move, FromOrigin(origin), nullptr);
  return true;
}

uint32_t ArchiveStream::Tell(bool onTemp) const {
  if (!IsOpen()) return kNoPosition;
  const FileHandle handle = onTemp && HasTempFile() ? tempHandle : volumeHandle;
  uint64_t position = 0;
  if (!SeekFile(handle, 0, SeekFrom::Current, &position)) return kNoPosition;
  return static_cast<uint32_t>(position);
}

bool ArchiveStream::FindForward(OperationStatus& status, const void* pattern, uint32_t length,
                                bool noAdvance) {
  if (!IsOpen() || length == 0 || length >= kSearchBufferSize) {
    status.RecordError(terInternalError);
    return false;
  }
  const auto* wanted = static_cast<const uint8_t*>(pattern);
  uint8_t* buffer = searchBuffer.get();
  uint32_t matched = 0;  // pattern bytes matched; they stand at the front of the buffer
  for (;;) {
    uint32_t got = 0;
    if (!ReadSome(status, buffer + matched, kSearchBufferSize - matched, got, noAdvance)) {
      return false;
    }
    const uint32_t filled = matched + got;
    uint32_t at = matched;
    while (at < filled) {
      if (buffer[at] == wanted[matched]) {
        ++at;
        ++matched;
      } else {
        // Start again one byte after the place where this partial match began.
        at = at - matched + 1;
        matched = 0;
      }
      if (!ContinueProcessing(status)) return false;
      if (matched == length) {
        if (!SeekFile(volumeHandle, -static_cast<int64_t>(filled - at), SeekFrom::Current,
                      nullptr)) {
          status.RecordError(terSeekInZipFile);
          return false;
        }
        return true;
      }
    }
    // Keep the partial match at the front; the next read continues it.
    if (matched > 0) std::memmove(buffer, buffer + filled - matched, matched);
  }
}

bool ArchiveStream::FindBackward(OperationStatus& status, const void* pattern, uint32_t length,
                                 uint32_t reach) {
  const auto* wanted = static_cast<const uint8_t*>(pattern);
  for (;;) {
    if (!IsOpen() || length == 0) {
      status.RecordError(terInternalError);
      return false;
    }
    uint64_t position = 0;
    if (!SeekFile(volumeHandle, 0, SeekFrom::Current, &position)) {
      status.RecordError(terSeekInZipFile);
      return false;
    }
    const uint32_t window = static_cast<uint32_t>(std::min<uint64_t>(position, reach));
    if (window > 0) {
      if (!SeekFile(volumeHandle, -static_cast<int64_t>(window), SeekFrom::Current, nullptr)) {
        status.RecordError(terSeekInZipFile);
        return false;
      }
      std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[window]);
      if (bytes == nullptr) {
        status.RecordError(terMemory);
        return false;
      }
      uint32_t got = 0;
      if (!ReadSome(status, bytes.get(), window, got, false)) return false;
      // From the end towards the start; `end` is one past the candidate's last byte.
      for (uint32_t end = got; end >= length; --end) {
        uint32_t i = length;
        while (i > 0 && bytes[end - length + i - 1] == wanted[i - 1]) --i;
        if (i == 0) {
          if (!SeekFile(volumeHandle, -static_cast<int64_t>(got - end), SeekFrom::Current,
                        nullptr)) {
            status.RecordError(terSeekInZipFile);
            return false;
          }
          return true;
        }
      }
    }
    // Not on this volume: the record is on the last disk, which is asked for. On a drive
    // whose media cannot be swapped the same unchanged file would come back and be searched
    // forever (a file that is no archive, or one cut short): that is the end of the file.
    FileInformation searched;
    const bool known = GetFileInformation(volumeHandle, searched);
    if (!SeekVolume(status, -1, 0, kSeekFromEnd)) return false;
    FileInformation offered;
    if (known && !IsSwappable(GetDriveKind(VolumeRoot(volumeName))) &&
        GetFileInformation(volumeHandle, offered) && SameFile(searched, offered)) {
      status.RecordError(terEndOfZipFile);
      return false;
    }
  }
}

}  // namespace tarnex
