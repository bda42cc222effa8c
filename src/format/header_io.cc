/*
 * Moves bytes for the header records: exact reads from a buffer or the archive stream, text reads
 * on top of either, and whole-record writes.
 */
#include "format/header_io.h"

#include <cstring>
#include <string>

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "storage/archive_stream.h"

namespace tarnex::header_io {

bool SpanSource::Read(OperationStatus& status, uint8_t* out, size_t length) {
  // Compared with what is left, as used_ + length could wrap; used_ never passes the size, so the
  // subtraction cannot. A refused read leaves used_ unchanged.
  if (length > bytes_.size() - used_) {
    status.RecordError(terEndOfZipFile);
    return false;
  }
  if (length != 0) std::memcpy(out, bytes_.data() + used_, length);
  used_ += length;
  return true;
}

bool StreamSource::Read(OperationStatus& status, uint8_t* out, size_t length) {
  if (length == 0) return true;
  return stream_.ReadExact(status, out, static_cast<uint32_t>(length));
}

bool WriteRecord(OperationStatus& status, ArchiveStream& stream,
                 const std::vector<uint8_t>& bytes) {
  // Records are at most a few hundred KB (three 16-bit lengths and a fixed part).
  return stream.Write(status, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
}

bool ReadText(OperationStatus& status, ByteSource& source, size_t length, std::string& out) {
  // Assigned before the zero test, so old text goes even when nothing is read.
  out.assign(length, '\0');
  if (length == 0) return true;
  return source.Read(status, reinterpret_cast<uint8_t*>(out.data()), length);
}

}  // namespace tarnex::header_io
