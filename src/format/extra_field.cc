#include "format/extra_field.h"

#include <cstring>

#include "engine/operation_status.h"
#include "engine/result_codes.h"

namespace tarnex {

std::unique_ptr<ExtraField> ExtraField::Clone() const {
  return std::unique_ptr<ExtraField>(new ExtraField(*this));
}

bool ExtraField::BuildForFile(OperationStatus& status, ZipEntry& /*entry*/) {
  // A field that came from an archive carries that archive's data; it cannot be rebuilt for
  // a file on disk.
  if (present) {
    status.RecordError(terInternalError);
    return false;
  }
  return true;
}

bool ExtraField::ApplyToFile(OperationStatus& /*status*/, ZipEntry& /*entry*/,
                             uint32_t /*extraHeaderBits*/) {
  return present;
}

bool ExtraField::KeepRaw(OperationStatus& status, std::optional<std::vector<uint8_t>>& raw,
                         const uint8_t* data, uint16_t size) {
  if (raw.has_value() || data == nullptr) {
    status.RecordError(terInternalError);
    return false;
  }
  raw.emplace(data, data + size);
  return true;
}

bool ExtraField::ParseLocal(OperationStatus& status, const uint8_t* data, uint16_t size,
                            ZipEntry& /*entry*/) {
  return KeepRaw(status, localRaw, data, size);
}

bool ExtraField::ParseCentral(OperationStatus& status, const uint8_t* data, uint16_t size,
                              ZipEntry& /*entry*/) {
  return KeepRaw(status, centralRaw, data, size);
}

bool ExtraField::WriteRaw(OperationStatus& status, const std::optional<std::vector<uint8_t>>& raw,
                          uint8_t* buffer, uint16_t room, uint16_t& outSize) {
  if (!raw.has_value()) return true;
  if (raw->size() > room) {
    status.RecordWarning(twrExtraHeaderSize);
    return true;
  }
  if (!raw->empty()) std::memcpy(buffer, raw->data(), raw->size());
  outSize = static_cast<uint16_t>(raw->size());
  return true;
}

bool ExtraField::WriteLocal(OperationStatus& status, uint8_t* buffer, uint16_t room,
                            uint16_t& outSize, ZipEntry& /*entry*/) {
  return WriteRaw(status, localRaw, buffer, room, outSize);
}

bool ExtraField::WriteCentral(OperationStatus& status, uint8_t* buffer, uint16_t room,
                              uint16_t& outSize, ZipEntry& /*entry*/) {
  return WriteRaw(status, centralRaw, buffer, room, outSize);
}

namespace {

template <typename WriteForm>
bool AppendForm(OperationStatus& status, uint16_t id, ExtraFieldHeader& header, uint8_t*& position,
                uint16_t& room, WriteForm&& write) {
  // An area already filled to the last byte is not a broken call: the field is still
  // asked, with no room, and reports what it could not write as it would for too little.
  if (position == nullptr) {
    status.RecordError(terInternalError);
    return false;
  }
  header.id = id;
  uint16_t size = 0;
  const uint16_t dataRoom = room < 4 ? uint16_t{0} : static_cast<uint16_t>(room - 4);
  // With less than 4 bytes of room nothing can be written; the data pointer then stays
  // inside the buffer.
  if (!write(room < 4 ? position : position + 4, dataRoom, size)) return false;
  if (size == 0) return true;  // a field that writes nothing leaves no header either
  if (size > dataRoom) {
    status.RecordError(terInternalError);
    return false;
  }
  header.size = size;
  WriteLe16(position, header.id);
  WriteLe16(position + 2, header.size);
  position += 4 + size;
  room = static_cast<uint16_t>(room - 4 - size);
  return true;
}

}  // namespace

bool ExtraField::AppendLocal(OperationStatus& status, uint8_t*& position, uint16_t& room,
                             ZipEntry& entry) {
  return AppendForm(status, headerId, localHeader, position, room,
                    [&](uint8_t* data, uint16_t dataRoom, uint16_t& size) {
                      return WriteLocal(status, data, dataRoom, size, entry);
                    });
}

bool ExtraField::AppendCentral(OperationStatus& status, uint8_t*& position, uint16_t& room,
                               ZipEntry& entry) {
  return AppendForm(status, headerId, centralHeader, position, room,
                    [&](uint8_t* data, uint16_t dataRoom, uint16_t& size) {
                      return WriteCentral(status, data, dataRoom, size, entry);
                    });
}

}  // namespace tarnex
