// LocalHeaderRecord: the local file header that stands in front of every entry's data
// (signature 0x04034B50, 26 fixed bytes, the name and the extra area), with its encoding and
// decoding on byte buffers and its reading and writing through the ArchiveStream. A record
// object is reused for many headers: it is reset before each read or build. It owns its
// buffers; the extra buffer (65535 bytes) is made once with the record. One thread.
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

struct LocalHeaderRecord {
  static constexpr uint32_t kSignature = 0x04034B50;  // "PK", 3, 4
  static constexpr size_t kFixedSize = 26;            // after the signature
  static constexpr size_t kExtraCapacity = 65535;

  LocalHeaderRecord() : extra(kExtraCapacity) {}

  // Fixed part zeroed, name freed.
  void Reset();
  // No name buffer and the extra buffer present: ready to be read into.
  bool IsReset() const { return !name.has_value() && extra.size() == kExtraCapacity; }

  void EncodeFixed(uint8_t* out) const;  // kFixedSize bytes
  void DecodeFixed(const uint8_t* in);   // kFixedSize bytes

  // The whole header with its signature; the extra area only `withExtra`. 999 when the
  // lengths do not describe the buffers.
  bool Encode(OperationStatus& status, bool withExtra, std::vector<uint8_t>& out) const;
  // Reads a header from `bytes`, which begin just after the signature (as a reader finds
  // it). 999 for a record that is not reset, 502 when the bytes end early. `consumed`
  // (may be null) receives the bytes used.
  bool Decode(OperationStatus& status, std::span<const uint8_t> bytes, size_t* consumed = nullptr);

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
  std::optional<std::string> name;  // none after Reset
  std::vector<uint8_t> extra;       // kExtraCapacity bytes; the first extraLength are the area
};

// Reads the header after its signature, which the caller has consumed.
bool ReadLocalHeader(OperationStatus& status, ArchiveStream& stream, LocalHeaderRecord& record);
// Writes signature, fixed part and name, and the extra area only `withExtra`: without it the
// header is rewritten in place over one whose extra bytes stay where they are.
bool WriteLocalHeader(OperationStatus& status, ArchiveStream& stream,
                      const LocalHeaderRecord& record, bool withExtra);

}  // namespace tarnex
