// EndRecord: the end-of-central-directory record (signature 0x06054B50, 18 fixed bytes and
// the archive comment). The comment is never converted between code pages: it is read and
// written as the ANSI text it is taken to be. Encoding and decoding on byte buffers, reading
// and writing through the ArchiveStream. Plain value; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarnex {

class ArchiveStream;
class OperationStatus;

struct EndRecord {
  static constexpr uint32_t kSignature = 0x06054B50;  // "PK", 5, 6
  static constexpr size_t kFixedSize = 18;            // after the signature

  // Counts and offsets 0, comment freed.
  void Reset() { *this = EndRecord{}; }
  void EncodeFixed(uint8_t* out) const;
  void DecodeFixed(const uint8_t* in);
  // Signature, fixed part and comment. 999 when the comment length does not describe the
  // comment.
  bool Encode(OperationStatus& status, std::vector<uint8_t>& out) const;
  // From the bytes after the signature; replaces any comment read before. 502 when the
  // bytes end early.
  bool Decode(OperationStatus& status, std::span<const uint8_t> bytes, size_t* consumed = nullptr);

  uint16_t diskNumber = 0;       // number of this disk
  uint16_t directoryDisk = 0;    // disk where the central directory starts
  uint16_t diskEntries = 0;      // entries on this disk
  uint16_t totalEntries = 0;     // entries in total
  uint32_t directorySize = 0;    // size of the central directory
  uint32_t directoryOffset = 0;  // offset of the central directory on its starting disk
  uint16_t commentLength = 0;
  std::string comment;  // the archive comment, ANSI
};

// Reads the fixed part and the comment after the signature, which the caller has consumed.
bool ReadEndRecord(OperationStatus& status, ArchiveStream& stream, EndRecord& record);
bool WriteEndRecord(OperationStatus& status, ArchiveStream& stream, const EndRecord& record);

}  // namespace tarnex
