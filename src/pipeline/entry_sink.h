// EntrySink: where the data of one extracted entry goes: a file created at the entry's
// `diskPath` (or a folder or volume label, which take no data), or, when that path is empty,
// the host's memory through PutMemoryFileData: piece by piece as the data comes (streaming),
// or collected and handed over as one block with the last piece.
//
// The unzip loop builds one sink on its stack for one entry, opens it, writes to it and
// closes it (the destructor closes it too). Closing finishes a created destination even when
// the entry failed, so a partly written file stays on disk with its times and attributes.
// The sink owns its file handle and the collected block; it owns neither the entry nor the
// event receiver, and without a receiver memory data goes nowhere. Used on the operation's
// thread only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "storage/platform_files.h"

namespace tarnex {

class EngineEvents;
class OperationStatus;
class ZipEntry;

class EntrySink {
 public:
  // Growth step of the one-block memory destination.
  static constexpr uint32_t kGrowthStep = 0x8000;
  // The most the one-block destination reserves on the strength of the entry's recorded
  // uncompressed size: that figure comes from the archive and may be false. Past it the
  // block grows only as data really arrives.
  static constexpr uint32_t kMaxReservedFromSize = 16u * 1024 * 1024;

  // `engine` (may be null) receives PutMemoryFileData.
  explicit EntrySink(EngineEvents* engine);
  ~EntrySink();
  EntrySink(const EntrySink&) = delete;
  EntrySink& operator=(const EntrySink&) = delete;

  // Creates the destination on disk, or prepares a memory destination (`streaming` chooses
  // how memory data is handed over). Records 101 or 117 (Skip) for a folder or volume label
  // that carries data, 999 without an entry; CreateDestination records its own codes.
  bool Open(OperationStatus& status, ZipEntry* entry, bool streaming);
  // Writes one piece; `last` marks the final one. Records 102 or 120 (disk full) as Skips
  // when the file cannot be written, 511 when the one-block memory destination cannot grow,
  // 999 when not open or without data.
  bool Write(OperationStatus& status, const uint8_t* data, uint32_t length, bool last);
  // Finishes the destination (closing the file) and resets the sink; always true.
  bool Close(OperationStatus& status);

  bool IsOpen() const { return opened; }
  // The one-block memory destination: bytes collected and room reserved.
  uint32_t Used() const { return used; }
  uint32_t Capacity() const { return capacity; }

 private:
  struct FreeBlock {
    void operator()(uint8_t* data) const { std::free(data); }
  };

  // Makes room for `length` more bytes in the one-block destination.
  bool Reserve(OperationStatus& status, uint32_t length);
  bool WriteBlock(OperationStatus& status, const uint8_t* data, uint32_t length, bool last);

  EngineEvents* engine;
  ZipEntry* entry = nullptr;
  FileHandle fileHandle = kInvalidHandle;
  bool streaming = true;
  std::unique_ptr<uint8_t[], FreeBlock> buffer;
  uint32_t used = 0;
  uint32_t capacity = 0;
  bool opened = false;
};

}  // namespace tarnex
