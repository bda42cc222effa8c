/*
 * Turns the end record into bytes and back. ReadFrom does the reading for both the buffer and the
 * stream; it needs the fixed part first, since commentLength tells how many bytes follow. Writing
 * builds the whole record in memory, and nothing reaches the stream when Encode refuses it.
 */
#include "format/header_end.h"

#include <cstring>

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/extra_field.h"
#include "format/header_io.h"

namespace tarnex {
namespace {

bool ReadFrom(OperationStatus& status, header_io::ByteSource& source, EndRecord& record) {
  uint8_t fixed[EndRecord::kFixedSize];
  if (!source.Read(status, fixed, sizeof fixed)) return false;
  record.DecodeFixed(fixed);
  record.comment.clear();
  // When the comment is cut short, the fixed fields are already replaced and the comment already
  // sized to commentLength, so a record whose read failed must not be used.
  return header_io::ReadText(status, source, record.commentLength, record.comment);
}

}  // namespace

void EndRecord::EncodeFixed(uint8_t* out) const {
  WriteLe16(out + 0, diskNumber);
  WriteLe16(out + 2, directoryDisk);
  WriteLe16(out + 4, diskEntries);
  WriteLe16(out + 6, totalEntries);
  WriteLe32(out + 8, directorySize);
  WriteLe32(out + 12, directoryOffset);
  WriteLe16(out + 16, commentLength);
}

void EndRecord::DecodeFixed(const uint8_t* in) {
  diskNumber = ReadLe16(in + 0);
  directoryDisk = ReadLe16(in + 2);
  diskEntries = ReadLe16(in + 4);
  totalEntries = ReadLe16(in + 6);
  directorySize = ReadLe32(in + 8);
  directoryOffset = ReadLe32(in + 12);
  commentLength = ReadLe16(in + 16);
}

bool EndRecord::Encode(OperationStatus& status, std::vector<uint8_t>& out) const {
  // The field has 16 bits: a comment of 65541 bytes whose length was cut to 5 is refused here.
  if (comment.size() != commentLength) {
    status.RecordError(terInternalError);
    return false;
  }
  out.assign(4 + kFixedSize + commentLength, 0);
  WriteLe32(out.data(), kSignature);
  EncodeFixed(out.data() + 4);
  if (commentLength != 0) std::memcpy(out.data() + 4 + kFixedSize, comment.data(), commentLength);
  return true;
}

bool EndRecord::Decode(OperationStatus& status, std::span<const uint8_t> bytes, size_t* consumed) {
  header_io::SpanSource source(bytes);
  const bool ok = ReadFrom(status, source, *this);
  // Set on failure too: 20 bytes announcing a 5-byte comment give 18, as the failed read takes
  // nothing.
  if (consumed != nullptr) *consumed = source.consumed();
  return ok;
}

bool ReadEndRecord(OperationStatus& status, ArchiveStream& stream, EndRecord& record) {
  header_io::StreamSource source(stream);
  return ReadFrom(status, source, record);
}

bool WriteEndRecord(OperationStatus& status, ArchiveStream& stream, const EndRecord& record) {
  std::vector<uint8_t> bytes;
  return record.Encode(status, bytes) && header_io::WriteRecord(status, stream, bytes);
}

}  // namespace tarnex
