/*
 * Turns a local header into bytes and back. ReadFrom serves both the buffer and the stream: it
 * wants a reset record, decodes the fixed part, and then uses the lengths found there to read the
 * name and the extra area. Writing goes through Encode, which checks those lengths against the
 * buffers before any byte reaches the stream.
 */
#include "format/header_local.h"

#include <cstring>

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/extra_field.h"
#include "format/header_io.h"

namespace tarnex {
namespace {

bool ReadFrom(OperationStatus& status, header_io::ByteSource& source, LocalHeaderRecord& record) {
  // The extra area is read straight into record.extra with no size check below; a 16-bit
  // extraLength cannot exceed the 65535 bytes that a reset record is sure to have.
  if (!record.IsReset()) {
    status.RecordError(terInternalError);
    return false;
  }
  uint8_t fixed[LocalHeaderRecord::kFixedSize];
  if (!source.Read(status, fixed, sizeof fixed)) return false;
  record.DecodeFixed(fixed);
  // Held apart until complete, so a short read leaves the record without a name. A nameLength of 0
  // still sets an empty name, so the record then needs a Reset before the next read.
  std::string name;
  if (!header_io::ReadText(status, source, record.nameLength, name)) return false;
  record.name = std::move(name);
  return record.extraLength == 0 || source.Read(status, record.extra.data(), record.extraLength);
}

}  // namespace

void LocalHeaderRecord::Reset() {
  versionNeeded = flags = method = dosTime = dosDate = 0;
  crc32 = compressedSize = uncompressedSize = 0;
  nameLength = extraLength = 0;
  name.reset();
  // Old bytes stay in a buffer of the right size; extraLength 0 is what marks them unused.
  if (extra.size() != kExtraCapacity) extra.assign(kExtraCapacity, 0);
}

void LocalHeaderRecord::EncodeFixed(uint8_t* out) const {
  WriteLe16(out + 0, versionNeeded);
  WriteLe16(out + 2, flags);
  WriteLe16(out + 4, method);
  WriteLe16(out + 6, dosTime);
  WriteLe16(out + 8, dosDate);
  WriteLe32(out + 10, crc32);
  WriteLe32(out + 14, compressedSize);
  WriteLe32(out + 18, uncompressedSize);
  WriteLe16(out + 22, nameLength);
  WriteLe16(out + 24, extraLength);
}

void LocalHeaderRecord::DecodeFixed(const uint8_t* in) {
  versionNeeded = ReadLe16(in + 0);
  flags = ReadLe16(in + 2);
  method = ReadLe16(in + 4);
  dosTime = ReadLe16(in + 6);
  dosDate = ReadLe16(in + 8);
  crc32 = ReadLe32(in + 10);
  compressedSize = ReadLe32(in + 14);
  uncompressedSize = ReadLe32(in + 18);
  nameLength = ReadLe16(in + 22);
  extraLength = ReadLe16(in + 24);
}

bool LocalHeaderRecord::Encode(OperationStatus& status, bool withExtra,
                               std::vector<uint8_t>& out) const {
  // A missing name counts as an empty one and passes only with nameLength 0.
  const std::string_view nameBytes = name ? std::string_view(*name) : std::string_view();
  // A length field that does not describe its buffer would shift every byte after it.
  if (nameBytes.size() != nameLength || extra.size() < extraLength) {
    status.RecordError(terInternalError);
    return false;
  }
  // With an 8-byte name and 10 extra bytes this makes 48 bytes, or 38 without the extra area; the
  // length field says 10 either way.
  out.assign(4 + kFixedSize + nameLength + (withExtra ? extraLength : 0u), 0);
  WriteLe32(out.data(), kSignature);
  EncodeFixed(out.data() + 4);
  std::memcpy(out.data() + 4 + kFixedSize, nameBytes.data(), nameBytes.size());
  if (withExtra && extraLength != 0) {
    std::memcpy(out.data() + 4 + kFixedSize + nameLength, extra.data(), extraLength);
  }
  return true;
}

bool LocalHeaderRecord::Decode(OperationStatus& status, std::span<const uint8_t> bytes,
                               size_t* consumed) {
  header_io::SpanSource source(bytes);
  const bool ok = ReadFrom(status, source, *this);
  if (consumed != nullptr) *consumed = source.consumed();
  return ok;
}

bool ReadLocalHeader(OperationStatus& status, ArchiveStream& stream, LocalHeaderRecord& record) {
  header_io::StreamSource source(stream);
  return ReadFrom(status, source, record);
}

bool WriteLocalHeader(OperationStatus& status, ArchiveStream& stream,
                      const LocalHeaderRecord& record, bool withExtra) {
  std::vector<uint8_t> bytes;
  return record.Encode(status, withExtra, bytes) && header_io::WriteRecord(status, stream, bytes);
}

}  // namespace tarnex
