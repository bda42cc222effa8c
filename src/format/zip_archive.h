// ZipArchive: an archive being read or written. It is the archive's entry list (in central
// directory order) and the ArchiveStream that reads and writes it, in one object, and it
// answers the stream's five volume questions by asking its owner's event methods.
//
// The directory reader (OpenDirectory) is tolerant of damage: it finds the end record by
// searching backwards, finds each central header by its signature rather than trusting the
// offsets, steps back a little when the directory offset is slightly wrong, passes over
// unknown data and turns a count that does not match the headers found into a warning. It
// also recognises a program put in front of an archive whose offsets were not adjusted, and
// reads such an archive at its real base. The reader never changes the archive file.
//
// One archive per engine (plus the source archive of a conversion); used by the operation's
// thread only. The owner is not owned and may be replaced for a while (a silent owner).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "format/header_central.h"
#include "format/header_descriptor.h"
#include "format/header_end.h"
#include "format/header_local.h"
#include "format/zip_entry_list.h"
#include "storage/archive_stream.h"

namespace tarnex {

class EngineEvents;
class FileMaskList;

class ZipArchive : public ZipEntryList, public ArchiveStream {
 public:
  static constexpr uint32_t kBufferSize = 0x8000;

  explicit ZipArchive(EngineEvents* owner);
  ~ZipArchive() override;

  // Reads the end record and the central directory into the entry list. Entries that
  // `processList` does not select (when it is not empty) are dropped; entries that
  // `excludeList` selects get skip reason 1; every kept entry is offered to the owner's
  // ProcessZippedEntry. `spanned` (may be null) tells whether the archive has more than one
  // volume.
  bool OpenDirectory(OperationStatus& status, const FileMaskList& processList,
                     const FileMaskList& excludeList, bool matchSubfolders, bool* spanned,
                     bool preservePaths, bool excludeFolders);
  // Positions the stream at the entry's local header, reads it and merges it into the entry.
  bool FindLocalHeader(OperationStatus& status, ZipEntry& entry);
  // After an entry's data: reads and checks its data descriptor (flag bit 3 only).
  bool FindDataDescriptor(OperationStatus& status, ZipEntry& entry);

  EngineEvents* Owner() const { return owner; }
  // An update in place writes over the old directory: the bytes before it are used.
  void LowerRemainingSpace(uint32_t used) {
    if (remainingSpace != kNoPosition)
      remainingSpace = used < remainingSpace ? remainingSpace - used : 0;
  }
  // Puts another owner in place (null: no events); returns the previous one.
  EngineEvents* SetOwner(EngineEvents* newOwner);

  LocalHeaderRecord localRecord;
  CentralHeaderRecord centralRecord;
  EndRecord endRecord;
  EngineEvents* owner = nullptr;
  bool spanned = false;
  uint32_t prefixSize = 0;
  uint32_t endRecordPosition = 0;
  std::unique_ptr<uint8_t[]> buffer;
  int32_t compressionLevel = 6;
  int32_t compressionMethod = 8;
  // Bytes in front of the archive that its own offsets do not count (a program glued in
  // front without adjusting them); added to the offsets on volume 0 while reading.
  uint32_t baseOffset = 0;

 protected:
  bool RequestVolume(OperationStatus& status, int32_t disk) override;
  bool ConfirmVolume(OperationStatus& status) override;
  bool ResolveNotEmpty(OperationStatus& status, int32_t& action) override;
  bool CheckVolumeSpace(OperationStatus& status, int32_t disk, bool& askAnother) override;
  bool ContinueProcessing(OperationStatus& status) override;

 private:
  enum class Signature { None, Central, Local, End, Descriptor };
  bool ReadEnd(OperationStatus& status);
  bool ReadCentralDirectory(OperationStatus& status, const FileMaskList& processList,
                            const FileMaskList& excludeList, bool matchSubfolders,
                            bool preservePaths, bool excludeFolders);
  bool ReadNextCentral(OperationStatus& status);
  bool FindNextSignature(OperationStatus& status, bool backOff, Signature& found, bool& atOnce);
  // The base of an archive whose directory stands further in than its end record says.
  void DetectBaseOffset();

  // No other volume may be asked for while reading: the end record is being read from the
  // last volume, or it has named a single volume.
  bool lastVolumeOnly_ = false;
};

}  // namespace tarnex
