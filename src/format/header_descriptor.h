// DataDescriptorRecord: the data descriptor that follows an entry's data when flag bit 3 is
// set (signature 0x08074B50, CRC-32, compressed and uncompressed size; always written with
// its signature). The same signature alone opens the first volume of a split or spanned
// archive. Encoding and decoding on byte buffers, reading and writing through the
// ArchiveStream. Plain value; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnex {

class ArchiveStream;
class OperationStatus;

struct DataDescriptorRecord {
  static constexpr uint32_t kSignature = 0x08074B50;  // "PK", 7, 8
  static constexpr size_t kFixedSize = 12;            // after the signature

  void Reset() { *this = DataDescriptorRecord{}; }
  void EncodeFixed(uint8_t* out) const;
  void DecodeFixed(const uint8_t* in);
  // Signature and the 12 bytes.
  std::vector<uint8_t> Encode() const;
  // From the bytes after the signature; 502 when fewer than 12.
  bool Decode(OperationStatus& status, std::span<const uint8_t> bytes);

  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
};

// Reads the 12 bytes after the signature, which the caller has consumed.
bool ReadDataDescriptor(OperationStatus& status, ArchiveStream& stream,
                        DataDescriptorRecord& record);
bool WriteDataDescriptor(OperationStatus& status, ArchiveStream& stream,
                         const DataDescriptorRecord& record);

}  // namespace tarnex
