/*
 * Turns a data descriptor into little-endian bytes and back. The two readers, one over a buffer
 * and one over the archive stream, take their input after the signature and decode only once all
 * 12 bytes are there, so a failed read leaves the record's fields as they were. Writing puts the
 * signature in front.
 */
#include "format/header_descriptor.h"

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/extra_field.h"
#include "format/header_io.h"

namespace tarnex {

void DataDescriptorRecord::EncodeFixed(uint8_t* out) const {
  WriteLe32(out + 0, crc32);
  WriteLe32(out + 4, compressedSize);
  WriteLe32(out + 8, uncompressedSize);
}

void DataDescriptorRecord::DecodeFixed(const uint8_t* in) {
  crc32 = ReadLe32(in + 0);
  compressedSize = ReadLe32(in + 4);
  uncompressedSize = ReadLe32(in + 8);
}

std::vector<uint8_t> DataDescriptorRecord::Encode() const {
  // 16 bytes: the signature at offset 0, stored as 50 4B 07 08, then the fixed part from offset 4.
  std::vector<uint8_t> out(4 + kFixedSize);
  WriteLe32(out.data(), kSignature);
  EncodeFixed(out.data() + 4);
  return out;
}

bool DataDescriptorRecord::Decode(OperationStatus& status, std::span<const uint8_t> bytes) {
  header_io::SpanSource source(bytes);
  uint8_t fixed[kFixedSize];
  if (!source.Read(status, fixed, sizeof fixed)) return false;
  DecodeFixed(fixed);
  return true;
}

bool ReadDataDescriptor(OperationStatus& status, ArchiveStream& stream,
                        DataDescriptorRecord& record) {
  header_io::StreamSource source(stream);
  uint8_t fixed[DataDescriptorRecord::kFixedSize];
  if (!source.Read(status, fixed, sizeof fixed)) return false;
  record.DecodeFixed(fixed);
  return true;
}

bool WriteDataDescriptor(OperationStatus& status, ArchiveStream& stream,
                         const DataDescriptorRecord& record) {
  return header_io::WriteRecord(status, stream, record.Encode());
}

}  // namespace tarnex
