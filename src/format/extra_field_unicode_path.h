// UnicodePathField: Info-ZIP's Unicode Path field (ID 0x7075, "up"): a version byte (1), the
// CRC-32 of the stored name bytes of the header, and the name in UTF-8. When the CRC matches
// the entry's stored name, the field's name becomes the name shown (with `\` separators);
// the stored name bytes stay as they are. The field is never written from the entry: its
// bytes pass through unchanged, which keeps it valid because the stored name is kept byte
// for byte. Owned by an ExtraFieldList.
#pragma once

#include <cstdint>

#include "format/extra_field.h"

namespace tarnex {

class UnicodePathField : public ExtraField {
 public:
  static constexpr uint8_t kVersion = 1;

  UnicodePathField() : ExtraField(kExtraIdUnicodePath) {}

  std::unique_ptr<ExtraField> Clone() const override;
  bool ParseLocal(OperationStatus& status, const uint8_t* data, uint16_t size,
                  ZipEntry& entry) override;
  bool ParseCentral(OperationStatus& status, const uint8_t* data, uint16_t size,
                    ZipEntry& entry) override;

  // Sets the entry's shown name when the field is valid for its stored name.
  static void ApplyName(const uint8_t* data, uint16_t size, ZipEntry& entry);

 protected:
  UnicodePathField(const UnicodePathField&) = default;
};

}  // namespace tarnex
