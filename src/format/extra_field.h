// ExtraField: the handler of one extra field of an entry (a 16-bit header ID, a 16-bit data
// size and that many data bytes, little-endian). The base class keeps the data of the local
// and the central form as raw bytes and writes them back unchanged, so fields of IDs the
// system does not understand survive a copy from one archive to another; subclasses take
// apart and build the fields they know. A field belongs to one entry's ExtraFieldList,
// which owns it; it is used on the operation's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tarnex {

class OperationStatus;
class ZipEntry;

// The extra fields a zipped file gets (ExtraHeaders).
enum tneExtraHeader : int32_t {
  tehNone = 0,
  tehExtTimeStamp = 1,
  tehFileTimes = 2,
  tehSecurityDescriptor = 4,
  tehUnicode = 8,
};

// Header IDs of the fields with handlers of their own.
inline constexpr uint16_t kExtraIdFileTimes = 0x000A;
inline constexpr uint16_t kExtraIdSecurityDescriptor = 0x4453;  // "SD"
inline constexpr uint16_t kExtraIdExtTimeStamp = 0x5455;        // "UT"
inline constexpr uint16_t kExtraIdUnicode = 0x554E;             // "NU"
inline constexpr uint16_t kExtraIdUnicodePath = 0x7075;         // "up", Info-ZIP

// The four header bytes of one form of a field.
struct ExtraFieldHeader {
  uint16_t id = 0;
  uint16_t size = 0;
};

class ExtraField {
 public:
  explicit ExtraField(uint16_t id) : headerId(id) {}
  virtual ~ExtraField() = default;

  // A new object of the same class with copies of every field and both raw buffers.
  virtual std::unique_ptr<ExtraField> Clone() const;
  // Prepares a field for a file being zipped; 999 for a field read from an archive.
  virtual bool BuildForFile(OperationStatus& status, ZipEntry& entry);
  // Acts on the extracted file; the base does nothing and answers `present`.
  virtual bool ApplyToFile(OperationStatus& status, ZipEntry& entry, uint32_t extraHeaderBits);
  // Take the data of one form (the bytes after the four header bytes). The base keeps a
  // copy in the raw buffer of that form.
  virtual bool ParseLocal(OperationStatus& status, const uint8_t* data, uint16_t size,
                          ZipEntry& entry);
  virtual bool ParseCentral(OperationStatus& status, const uint8_t* data, uint16_t size,
                            ZipEntry& entry);
  // Write the data of one form (no header) into `buffer`, at most `room` bytes, and set
  // `outSize`; writing nothing leaves `outSize` 0. The base writes its raw bytes back.
  virtual bool WriteLocal(OperationStatus& status, uint8_t* buffer, uint16_t room,
                          uint16_t& outSize, ZipEntry& entry);
  virtual bool WriteCentral(OperationStatus& status, uint8_t* buffer, uint16_t room,
                            uint16_t& outSize, ZipEntry& entry);

  // Write one form with its four header bytes at `position`, moving it on and reducing
  // `room`; a field that writes nothing leaves no header. 999 without a position.
  bool AppendLocal(OperationStatus& status, uint8_t*& position, uint16_t& room, ZipEntry& entry);
  bool AppendCentral(OperationStatus& status, uint8_t*& position, uint16_t& room, ZipEntry& entry);

  uint16_t headerId = 0;
  // A local or central form was read without a size error.
  bool present = false;
  // The data of each form as read; after a size error, all the bytes left in the area from
  // this field's header on (with their count in the raw size).
  std::optional<std::vector<uint8_t>> localRaw;
  std::optional<std::vector<uint8_t>> centralRaw;
  ExtraFieldHeader localHeader;
  ExtraFieldHeader centralHeader;
  uint16_t localRawSize = 0;  // 0 when `localRaw` is exactly the field's data
  uint16_t centralRawSize = 0;

 protected:
  ExtraField(const ExtraField&) = default;
  ExtraField& operator=(const ExtraField&) = default;

  // The base keeping of raw data: 999 when the form already has data or none is given.
  bool KeepRaw(OperationStatus& status, std::optional<std::vector<uint8_t>>& raw,
               const uint8_t* data, uint16_t size);
  static bool WriteRaw(OperationStatus& status, const std::optional<std::vector<uint8_t>>& raw,
                       uint8_t* buffer, uint16_t room, uint16_t& outSize);
};

// Little-endian helpers for field data.
inline uint16_t ReadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t ReadLe64(const uint8_t* p) {
  return uint64_t{ReadLe32(p)} | (uint64_t{ReadLe32(p + 4)} << 32);
}
inline void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void WriteLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace tarnex
