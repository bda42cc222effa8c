// Byte sources shared by the header record readers, so that one reading routine serves both
// a byte buffer and the ArchiveStream. Internal to the header records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarnex {

class ArchiveStream;
class OperationStatus;

namespace header_io {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Exactly `length` bytes into `out`, or false with a code recorded.
  virtual bool Read(OperationStatus& status, uint8_t* out, size_t length) = 0;
};

// Reads from a buffer; running out of bytes records 502 as reading past the end would.
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Read(OperationStatus& status, uint8_t* out, size_t length) override;
  size_t consumed() const { return used_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t used_ = 0;
};

// Reads through the archive stream, which records its own failures.
class StreamSource final : public ByteSource {
 public:
  explicit StreamSource(ArchiveStream& stream) : stream_(stream) {}
  bool Read(OperationStatus& status, uint8_t* out, size_t length) override;

 private:
  ArchiveStream& stream_;
};

// One write of a whole record that the stream may not split across volumes.
bool WriteRecord(OperationStatus& status, ArchiveStream& stream, const std::vector<uint8_t>& bytes);

// Reads `length` bytes as text (nothing is read for 0).
bool ReadText(OperationStatus& status, ByteSource& source, size_t length, std::string& out);

}  // namespace header_io
}  // namespace tarnex
