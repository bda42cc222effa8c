#include "pipeline/entry_sink.h"

#include <algorithm>
#include <cstring>

#include "engine/engine_events.h"
#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/zip_entry.h"

namespace tarnex {

EntrySink::EntrySink(EngineEvents* events) : engine(events) {}

EntrySink::~EntrySink() {
  OperationStatus housekeeping;
  Close(housekeeping);
}

bool EntrySink::Open(OperationStatus& status, ZipEntry* newEntry, bool streamingFlag) {
  Close(status);
  if (newEntry == nullptr) {
    status.RecordError(terInternalError);
    return false;
  }
  if (!newEntry->diskPath.empty()) {
    if (!newEntry->CreateDestination(status, &fileHandle)) return false;
    // Attached only once something was created: Close finishes the destination, and
    // finishing a path we did not create would set times and attributes on a file that was
    // never replaced.
    entry = newEntry;
    if (fileHandle == kInvalidHandle) {
      if (!entry->IsFolder() && !entry->IsVolumeLabel()) {
        status.RecordError(terInternalError);
        return false;
      }
      if (entry->compressedSize > 0) {
        status.RecordSkip(entry->IsFolder() ? tsrFolderWithSize : tsrVolumeWithSize);
        return false;
      }
    }
  } else {
    entry = newEntry;
    streaming = streamingFlag;
  }
  opened = true;
  return true;
}

bool EntrySink::Write(OperationStatus& status, const uint8_t* data, uint32_t length, bool last) {
  if (!opened || data == nullptr || length == 0) {
    status.RecordError(terInternalError);
    return false;
  }
  if (!entry->diskPath.empty()) {
    uint32_t done = 0;
    const bool written = WriteFileData(fileHandle, data, length, done);
    if (!written || done < length) {
      // A full disk shows as a failed write on some systems and as a short one on others;
      // both are the full-disk skip, which tells the host more than a plain write failure.
      status.RecordSkip(GetLastError() == kErrorDiskFull ? tsrUnzipDiskFull : tsrWriteFile);
      return false;
    }
    return true;
  }
  if (streaming) {
    return engine == nullptr || engine->PutMemoryFileData(status, *entry, data, length, last);
  }
  return WriteBlock(status, data, length, last);
}

bool EntrySink::WriteBlock(OperationStatus& status, const uint8_t* data, uint32_t length,
                           bool last) {
  if (!Reserve(status, length)) return false;
  std::memcpy(buffer.get() + used, data, length);
  used += length;
  if (!last) return true;
  return engine == nullptr || engine->PutMemoryFileData(status, *entry, buffer.get(), used, true);
}

bool EntrySink::Reserve(OperationStatus& status, uint32_t length) {
  const uint32_t recorded = entry->uncompressedSize;
  if (buffer == nullptr) {
    // Sized from the recorded size so an honest entry is allocated once; the figure is only
    // trusted up to a bound, or a forged header could claim 4 GB before a byte is inflated.
    const uint32_t initial = recorded == 0 ? kGrowthStep : std::min(recorded, kMaxReservedFromSize);
    buffer.reset(static_cast<uint8_t*>(std::calloc(initial, 1)));
    if (buffer == nullptr) {
      status.RecordError(terMemory);
      return false;
    }
    capacity = initial;
    used = 0;
  }
  if (capacity - used >= length) return true;

  const uint64_t needed = uint64_t{used} + length;
  if (needed > UINT32_MAX) {
    // Entry sizes are 32-bit; a block past them cannot be described to the host.
    status.RecordError(terMemory);
    return false;
  }
  // Geometric growth keeps the copying linear in the data however large it turns out.
  uint64_t next = uint64_t{capacity} + std::max(capacity, kGrowthStep);
  // Data that stays within the recorded size ends exactly there, without a spare tail.
  if (recorded >= needed) next = std::min<uint64_t>(next, recorded);
  next = std::min<uint64_t>(std::max(next, needed), UINT32_MAX);
  std::unique_ptr<uint8_t[], FreeBlock> grown(static_cast<uint8_t*>(std::calloc(next, 1)));
  if (grown == nullptr) {
    status.RecordError(terMemory);
    return false;
  }
  std::memcpy(grown.get(), buffer.get(), used);
  buffer = std::move(grown);
  capacity = static_cast<uint32_t>(next);
  return true;
}

bool EntrySink::Close(OperationStatus& status) {
  if (entry != nullptr) {
    // Also after a failed write: the partly written file stays, finished like any other.
    entry->FinishDestination(status, fileHandle);
  } else if (fileHandle != kInvalidHandle) {
    CloseFileHandle(fileHandle);
  }
  fileHandle = kInvalidHandle;
  buffer.reset();
  used = 0;
  capacity = 0;
  entry = nullptr;
  streaming = true;
  opened = false;
  return true;
}

}  // namespace tarnex
