// EntrySource: where the data of one entry being zipped comes from: a file on disk (the
// entry's `diskPath`), or, when that path is empty, the host's memory, block by block
// through GetMemoryFileData. A file that cannot be opened is put to ResolveOpenFailure,
// which may retry, skip it, or have it read although another program writes to it.
//
// The zip loop builds one source on its stack for one entry, opens it, reads it in pieces
// and closes it (the destructor closes it too). The source owns its file handle and a copy
// of the memory block last received; it owns neither the entry nor the event receiver, and
// without a receiver a memory file has no data. Used on the operation's thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "storage/platform_files.h"

namespace tarnex {

class EngineEvents;
class OperationStatus;
class ZipEntry;

class EntrySource {
 public:
  // `engine` (may be null) answers ResolveOpenFailure and GetMemoryFileData.
  explicit EntrySource(EngineEvents* engine);
  ~EntrySource();
  EntrySource(const EntrySource&) = delete;
  EntrySource& operator=(const EntrySource&) = delete;

  // Opens the entry's file, or starts a memory file when its disk path is empty. Records
  // 103 (Skip) when the file cannot be opened and the engine does not help, 320 (Warning)
  // when it is opened although another program has it open for writing, 999 without an
  // entry.
  bool Open(OperationStatus& status, ZipEntry* entry);
  // Reads up to `size` bytes into `buffer`. `*more` is true while data may follow: a full
  // buffer always announces more, so the end can come as a read of 0 bytes; a memory file
  // arrives in the host's block sizes, cut into pieces of at most `size`. 104 (Skip) when
  // the file cannot be read, 511 when a memory block cannot be copied, 999 when not open or
  // an argument is missing.
  bool Read(OperationStatus& status, uint8_t* buffer, uint32_t size, uint32_t* count, bool* more);
  // Closes the file and drops the block; always true.
  bool Close();

  bool IsOpen() const { return opened; }
  bool IsMemoryFile() const { return opened && fileHandle == kInvalidHandle; }

 private:
  // One attempt to open `entry->diskPath` for reading.
  FileHandle OpenForReading(bool othersMayWrite) const;
  bool ReadMemory(OperationStatus& status, uint8_t* buffer, uint32_t size, uint32_t& count,
                  bool& more);
  void ReleaseBlock();

  EngineEvents* engine;
  ZipEntry* entry = nullptr;
  FileHandle fileHandle = kInvalidHandle;
  std::unique_ptr<uint8_t[]> block;
  uint32_t blockLength = 0;
  uint32_t blockRemaining = 0;
  bool endOfData = false;
  bool opened = false;
};

}  // namespace tarnex
