/*
 * Converts central directory headers between bytes and CentralHeaderRecord. Decode and
 * ReadCentralHeader differ only in the source they hand to ReadFrom, which reads the fixed part
 * first because it holds the lengths of the name, extra area and comment that follow. The
 * signature is treated unevenly: Encode writes it, but ReadFrom starts after it, so a caller must
 * have consumed those 4 bytes already. A record has to be Reset before it is read into.
 */
#include "format/header_central.h"

#include <cstring>

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/extra_field.h"
#include "format/header_io.h"
#include "format/zip_entry.h"
#include "storage/code_page.h"

namespace tarnex {
namespace {

// Comments are ANSI inside the system and OEM in the archive; with the language-encoding
// flag they are UTF-8 on both sides and must not be touched.
bool CommentIsUtf8(uint16_t flags) {
  return (flags & ZipEntry::kFlagUtf8) != 0;
}

bool ReadFrom(OperationStatus& status, header_io::ByteSource& source, CentralHeaderRecord& record) {
  // Tested before the source is touched, so a refused call consumes nothing. Reset also gives
  // `extra` its full size, which the read into it below relies on.
  if (!record.IsReset()) {
    status.RecordError(terInternalError);
    return false;
  }
  uint8_t fixed[CentralHeaderRecord::kFixedSize];
  if (!source.Read(status, fixed, sizeof fixed)) return false;
  record.DecodeFixed(fixed);
  std::string name;
  if (!header_io::ReadText(status, source, record.nameLength, name)) return false;
  record.name = std::move(name);
  if (record.extraLength != 0 && !source.Read(status, record.extra.data(), record.extraLength)) {
    return false;
  }
  std::string comment;
  if (!header_io::ReadText(status, source, record.commentLength, comment)) return false;
  // Both code pages have one byte per character, so the length stays the same.
  record.comment = CommentIsUtf8(record.flags) ? comment : OemToAnsi(comment);
  // Has to come after the conversion, because the move gives up the text that OemToAnsi needs.
  // Keeping the original bytes lets Encode write them back without a second conversion.
  record.storedComment = std::move(comment);
  return true;
}

}  // namespace

void CentralHeaderRecord::Reset() {
  versionMadeBy = versionNeeded = flags = method = dosTime = dosDate = 0;
  crc32 = compressedSize = uncompressedSize = 0;
  nameLength = extraLength = commentLength = diskNumber = internalAttributes = 0;
  externalAttributes = localHeaderOffset = 0;
  name.reset();
  comment.reset();
  storedComment.reset();
  // Bytes from an earlier header may stay in a buffer that already has its full size;
  // `extraLength` of 0 marks them as meaningless.
  if (extra.size() != kExtraCapacity) extra.assign(kExtraCapacity, 0);
}

// Offsets count from just after the signature, and DecodeFixed must use the same ones. The last
// field starts at 38 and is 4 bytes long, so `out` needs 42 bytes.
void CentralHeaderRecord::EncodeFixed(uint8_t* out) const {
  WriteLe16(out + 0, versionMadeBy);
  WriteLe16(out + 2, versionNeeded);
  WriteLe16(out + 4, flags);
  WriteLe16(out + 6, method);
  WriteLe16(out + 8, dosTime);
  WriteLe16(out + 10, dosDate);
  WriteLe32(out + 12, crc32);
  WriteLe32(out + 16, compressedSize);
  WriteLe32(out + 20, uncompressedSize);
  WriteLe16(out + 24, nameLength);
  WriteLe16(out + 26, extraLength);
  WriteLe16(out + 28, commentLength);
  WriteLe16(out + 30, diskNumber);
  WriteLe16(out + 32, internalAttributes);
  WriteLe32(out + 34, externalAttributes);
  WriteLe32(out + 38, localHeaderOffset);
}

void CentralHeaderRecord::DecodeFixed(const uint8_t* in) {
  versionMadeBy = ReadLe16(in + 0);
  versionNeeded = ReadLe16(in + 2);
  flags = ReadLe16(in + 4);
  method = ReadLe16(in + 6);
  dosTime = ReadLe16(in + 8);
  dosDate = ReadLe16(in + 10);
  crc32 = ReadLe32(in + 12);
  compressedSize = ReadLe32(in + 16);
  uncompressedSize = ReadLe32(in + 20);
  nameLength = ReadLe16(in + 24);
  extraLength = ReadLe16(in + 26);
  commentLength = ReadLe16(in + 28);
  diskNumber = ReadLe16(in + 30);
  internalAttributes = ReadLe16(in + 32);
  externalAttributes = ReadLe32(in + 34);
  localHeaderOffset = ReadLe32(in + 38);
}

bool CentralHeaderRecord::Encode(OperationStatus& status, std::vector<uint8_t>& out) const {
  const std::string_view nameBytes = name ? std::string_view(*name) : std::string_view();
  // The bytes read from an archive win over `comment`. Code that changes the comment of a record
  // it has read must also reset `storedComment`, or the old text is written.
  const std::string stored = storedComment          ? *storedComment
                             : !comment             ? std::string()
                             : CommentIsUtf8(flags) ? *comment
                                                    : AnsiToOem(*comment);
  // The length fields are checked, not derived: whoever fills the record sets them, with
  // `commentLength` counting the bytes after conversion. `extra` may be longer than `extraLength`
  // because it is a buffer of fixed capacity.
  if (nameBytes.size() != nameLength || stored.size() != commentLength ||
      extra.size() < extraLength) {
    status.RecordError(terInternalError);
    return false;
  }
  // A 5-byte name, no extra area and a 3-byte comment give 4 + 42 + 5 + 0 + 3 = 54 bytes.
  out.assign(4 + kFixedSize + nameLength + extraLength + commentLength, 0);
  uint8_t* p = out.data();
  WriteLe32(p, kSignature);
  EncodeFixed(p + 4);
  p += 4 + kFixedSize;
  std::memcpy(p, nameBytes.data(), nameBytes.size());
  p += nameLength;
  if (extraLength != 0) std::memcpy(p, extra.data(), extraLength);
  p += extraLength;
  if (commentLength != 0) std::memcpy(p, stored.data(), stored.size());
  return true;
}

bool CentralHeaderRecord::Decode(OperationStatus& status, std::span<const uint8_t> bytes,
                                 size_t* consumed) {
  header_io::SpanSource source(bytes);
  const bool ok = ReadFrom(status, source, *this);
  // Reported after a failure as well.
  if (consumed != nullptr) *consumed = source.consumed();
  return ok;
}

bool ReadCentralHeader(OperationStatus& status, ArchiveStream& stream,
                       CentralHeaderRecord& record) {
  header_io::StreamSource source(stream);
  return ReadFrom(status, source, record);
}

bool WriteCentralHeader(OperationStatus& status, ArchiveStream& stream,
                        const CentralHeaderRecord& record) {
  std::vector<uint8_t> bytes;
  // The whole header is encoded in memory first, so a record that Encode refuses puts nothing into
  // the stream.
  return record.Encode(status, bytes) && header_io::WriteRecord(status, stream, bytes);
}

}  // namespace tarnex
