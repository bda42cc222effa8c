#include "pipeline/entry_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/engine_events.h"
#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/zip_entry.h"

namespace tarnex {

EntrySource::EntrySource(EngineEvents* events) : engine(events) {}

EntrySource::~EntrySource() {
  Close();
}

FileHandle EntrySource::OpenForReading(bool othersMayWrite) const {
  const uint32_t sharing = othersMayWrite ? kShareRead | kShareWrite : kShareRead;
  const FileHandle file =
      OpenFileHandle(entry->diskPath, kAccessRead, sharing, kOpenExisting, kFlagSequentialScan);
  if (file == kInvalidHandle || othersMayWrite) return file;
  // Sharing only reading means the open must fail while another program has the file open
  // for writing, so that a file caught half-written is not zipped unnoticed. Linux has no
  // sharing modes and its open call cannot tell; programs that write files others may read
  // take an advisory (fcntl) write lock on them instead, so a write lock held by another
  // process is what counts as "open for writing" here. Without this probe the answer of
  // ResolveOpenFailure (and with it ZipOpenedFiles and warning 320) would never be asked.
  if (IsLockedForWriting(entry->diskPath)) {
    CloseFileHandle(file);
    SetLastError(kErrorSharingViolation);
    return kInvalidHandle;
  }
  return file;
}

bool EntrySource::Open(OperationStatus& status, ZipEntry* newEntry) {
  Close();
  if (newEntry == nullptr) {
    status.RecordError(terInternalError);
    return false;
  }
  entry = newEntry;
  if (entry->diskPath.empty()) {
    opened = true;
    return true;
  }
  for (;;) {
    fileHandle = OpenForReading(false);
    if (fileHandle != kInvalidHandle) {
      opened = true;
      return true;
    }
    int32_t action = kOpenFailureSkip;
    if (engine != nullptr && !engine->ResolveOpenFailure(status, *entry, action)) {
      entry = nullptr;
      return false;
    }
    // A host that answers "again" for ever must still be able to stop the operation.
    if (action == kOpenFailureRetry) {
      if (!engine->ContinueProcessing(status)) {
        entry = nullptr;
        return false;
      }
      continue;
    }
    if (action == kOpenFailureShareWrite) {
      fileHandle = OpenForReading(true);
      if (fileHandle != kInvalidHandle) {
        status.RecordWarning(twrFileAlreadyOpenWrite);
        opened = true;
        return true;
      }
    }
    status.RecordSkip(tsrOpenFile);
    entry = nullptr;
    return false;
  }
}

bool EntrySource::Read(OperationStatus& status, uint8_t* buffer, uint32_t size, uint32_t* count,
                       bool* more) {
  if (!opened || buffer == nullptr || size == 0 || count == nullptr || more == nullptr) {
    status.RecordError(terInternalError);
    return false;
  }
  *count = 0;
  *more = false;
  if (fileHandle == kInvalidHandle) return ReadMemory(status, buffer, size, *count, *more);

  if (!ReadFileData(fileHandle, buffer, size, *count)) {
    *count = 0;
    status.RecordSkip(tsrReadFile);
    return false;
  }
  // Only a short read proves the end; a full one may be followed by nothing at all.
  *more = *count == size;
  return true;
}

bool EntrySource::ReadMemory(OperationStatus& status, uint8_t* buffer, uint32_t size,
                             uint32_t& count, bool& more) {
  if (block != nullptr && blockRemaining == 0) ReleaseBlock();
  if (block == nullptr && !endOfData) {
    if (engine == nullptr) {
      endOfData = true;
    } else {
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      bool last = false;
      if (!engine->GetMemoryFileData(status, *entry, data, length, last)) return false;
      endOfData = last;
      // The host's block is only lent until its next event, and the zip loop raises others
      // (progress, continue) before the block is used up: keep a copy of our own.
      if (data != nullptr && length > 0) {
        block.reset(new (std::nothrow) uint8_t[length]);
        if (block == nullptr) {
          status.RecordError(terMemory);
          return false;
        }
        std::memcpy(block.get(), data, length);
        blockLength = length;
        blockRemaining = length;
      }
    }
  }
  if (block != nullptr) {
    count = std::min(size, blockRemaining);
    std::memcpy(buffer, block.get() + (blockLength - blockRemaining), count);
    blockRemaining -= count;
  }
  more = blockRemaining > 0 || !endOfData;
  return true;
}

void EntrySource::ReleaseBlock() {
  block.reset();
  blockLength = 0;
  blockRemaining = 0;
}

bool EntrySource::Close() {
  if (fileHandle != kInvalidHandle) CloseFileHandle(fileHandle);
  fileHandle = kInvalidHandle;
  ReleaseBlock();
  entry = nullptr;
  endOfData = false;
  opened = false;
  return true;
}

}  // namespace tarnex
