// CentralHeaderRecord: one central directory header (signature 0x02014B50, 42 fixed bytes,
// then name, extra area and comment), with its encoding and decoding on byte buffers and its
// reading and writing through the ArchiveStream. The comment is held in the ANSI code page
// and stored in OEM; an entry with the language-encoding flag (bit 11) keeps its UTF-8
// comment bytes as they are. A record object is reused: reset before each read or build.
// It owns its buffers; the extra buffer (65535 bytes) is made once with the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnex {

class ArchiveStream;
class OperationStatus;

struct CentralHeaderRecord {
  static constexpr uint32_t kSignature = 0x02014B50;  // "PK", 1, 2
  static constexpr size_t kFixedSize = 42;            // after the signature
  static constexpr size_t kExtraCapacity = 65535;

  CentralHeaderRecord() : extra(kExtraCapacity) {}

  // Fixed part zeroed, name and comment freed.
  void Reset();
  bool IsReset() const {
    return !name.has_value() && !comment.has_value() && !storedComment.has_value() &&
           extra.size() == kExtraCapacity;
  }

  void EncodeFixed(uint8_t* out) const;  // kFixedSize bytes
  void DecodeFixed(const uint8_t* in);

  // The whole header with its signature, the comment turned from ANSI into OEM (kept as it
  // is with bit 11), or `storedComment` as it is when set. 999 when the lengths do not
  // describe the buffers.
  bool Encode(OperationStatus& status, std::vector<uint8_t>& out) const;
  // Reads a header from `bytes`, which begin just after the signature; the comment is
  // turned from OEM into ANSI (kept as it is with bit 11). 999 for a record that is not
  // reset, 502 when the bytes end early.
  bool Decode(OperationStatus& status, std::span<const uint8_t> bytes, size_t* consumed = nullptr);

  uint16_t versionMadeBy = 0;
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
  uint16_t commentLength = 0;
  uint16_t diskNumber = 0;  // volume on which the local header starts
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  uint32_t localHeaderOffset = 0;
  std::optional<std::string> name;     // none after Reset
  std::optional<std::string> comment;  // ANSI (UTF-8 with bit 11); none after Reset
  // The comment bytes exactly as stored in the header: set by reading; set for writing, they
  // go out in place of `comment` converted. None after Reset.
  std::optional<std::string> storedComment;
  std::vector<uint8_t> extra;  // kExtraCapacity bytes; the first extraLength are used
};

// Reads the header after its signature, which the caller has consumed.
bool ReadCentralHeader(OperationStatus& status, ArchiveStream& stream, CentralHeaderRecord& record);
bool WriteCentralHeader(OperationStatus& status, ArchiveStream& stream,
                        const CentralHeaderRecord& record);

}  // namespace tarnex
