// UnicodePathField: Info-ZIP's Unicode Path field (ID 0x7075, "up"): a version byte (1), the
// CRC-32 of the stored name bytes of the header, and the name in UTF-8. When the CRC matches
// the entry's stored name, the field's name becomes the name shown (with `\` separators);
// the stored name bytes stay as they are. A field read from an archive passes through
// unchanged, which keeps it valid because the stored name is kept byte for byte. For a file
// being zipped under the Unicode bit the field is written from the entry when its stored
// name is OEM text beyond ASCII: readers on other systems (Info-ZIP, 7-Zip, libarchive)
// take the name from it instead of guessing the code page. Owned by an ExtraFieldList.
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

  bool WriteLocal(OperationStatus& status, uint8_t* buffer, uint16_t room, uint16_t& outSize,
                  ZipEntry& entry) override;
  bool WriteCentral(OperationStatus& status, uint8_t* buffer, uint16_t room, uint16_t& outSize,
                    ZipEntry& entry) override;

  // Sets the entry's shown name when the field is valid for its stored name.
  static void ApplyName(const uint8_t* data, uint16_t size, ZipEntry& entry);

 protected:
  UnicodePathField(const UnicodePathField&) = default;

 private:
  // The field written from the entry (nothing for an ASCII or UTF-8 stored name).
  bool WriteFromEntry(OperationStatus& status, uint8_t* buffer, uint16_t room, uint16_t& outSize,
                      const ZipEntry& entry) const;
};

}  // namespace tarnex
