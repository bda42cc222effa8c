// ExtTimeStampField: the extended time stamp (ID 0x5455, "UT"): a flags byte and up to
// three times as signed 32-bit Unix seconds (UTC). The local form carries the modification,
// access and creation times whose flag bits are set; the central form the same flags but
// only the modification time. Reading sets the entry's times (converted to local time);
// writing always takes fresh times from the entry (a field read from an archive keeps the
// flags byte it was read with). Owned by an ExtraFieldList.
#pragma once

#include <cstdint>

#include "format/extra_field.h"
#include "storage/entry_time.h"

namespace tarnex {

class ExtTimeStampField : public ExtraField {
 public:
  static constexpr uint8_t kModified = 1;
  static constexpr uint8_t kAccessed = 2;
  static constexpr uint8_t kCreated = 4;

  ExtTimeStampField() : ExtraField(kExtraIdExtTimeStamp) {}

  std::unique_ptr<ExtraField> Clone() const override;
  bool ParseLocal(OperationStatus& status, const uint8_t* data, uint16_t size,
                  ZipEntry& entry) override;
  bool ParseCentral(OperationStatus& status, const uint8_t* data, uint16_t size,
                    ZipEntry& entry) override;
  bool WriteLocal(OperationStatus& status, uint8_t* buffer, uint16_t room, uint16_t& outSize,
                  ZipEntry& entry) override;
  bool WriteCentral(OperationStatus& status, uint8_t* buffer, uint16_t room, uint16_t& outSize,
                    ZipEntry& entry) override;

  // Unix seconds (taken as signed) as a local entry time, and a local entry time as Unix
  // seconds (truncated toward zero, low 32 bits; 0 when it cannot be converted).
  static EntryTime UnixToEntryTime(int32_t seconds);
  static int32_t EntryTimeToUnix(const EntryTime& time);

  uint8_t flags = 0;
  int32_t modTime = 0;
  int32_t accessTime = 0;
  int32_t createTime = 0;

 protected:
  ExtTimeStampField(const ExtTimeStampField&) = default;

 private:
  bool Write(OperationStatus& status, uint8_t* buffer, uint16_t room, uint16_t& outSize,
             ZipEntry& entry, bool local);
};

}  // namespace tarnex
