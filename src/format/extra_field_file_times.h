// FileTimesField: the NTFS file times (ID 0x000A): a reserved word, then tagged blocks; tag 1
// holds the modification, access and creation times as 64-bit file times. The times are UTC,
// as the published format and every peer that reads the field take them; the entry's local
// times are converted with the C library's zone rules both ways. The central form written
// holds tag 1 (32 bytes), the local form only the reserved word. Owned by an ExtraFieldList.
#pragma once

#include <cstdint>

#include "format/extra_field.h"

namespace tarnex {

class FileTimesField : public ExtraField {
 public:
  FileTimesField() : ExtraField(kExtraIdFileTimes) {}

  std::unique_ptr<ExtraField> Clone() const override;
  bool ParseLocal(OperationStatus& status, const uint8_t* data, uint16_t size,
                  ZipEntry& entry) override;
  bool ParseCentral(OperationStatus& status, const uint8_t* data, uint16_t size,
                    ZipEntry& entry) override;
  bool WriteLocal(OperationStatus& status, uint8_t* buffer, uint16_t room, uint16_t& outSize,
                  ZipEntry& entry) override;
  bool WriteCentral(OperationStatus& status, uint8_t* buffer, uint16_t room, uint16_t& outSize,
                    ZipEntry& entry) override;

 protected:
  FileTimesField(const FileTimesField&) = default;

 private:
  // The same reading for both forms.
  static void ReadTimes(OperationStatus& status, const uint8_t* data, uint16_t size,
                        ZipEntry& entry);
};

}  // namespace tarnex
