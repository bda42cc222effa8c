// UnicodeField: the name (and, in the central form, the comment) as 16-bit characters
// (ID 0x554E, "NU"; data "NUVD", lengths in characters, little-endian UTF-16). A valid field
// read from an archive gives the entry's shown name, and the central form its comment. The
// stored name bytes stay as the header brought them: derived again from the 16-bit name on
// this system's code pages they could differ (an archive made where the OEM page is another
// one), and the entry's local header, which keeps the original bytes, would then no longer
// match it. The first form read fixes the field's values; the second is only compared with
// them (313 for lengths, 314 for names). Writing always takes fresh values from the entry.
// Owned by an ExtraFieldList.
#pragma once

#include <cstdint>
#include <string>

#include "format/extra_field.h"

namespace tarnex {

class UnicodeField : public ExtraField {
 public:
  static constexpr char kSignature[4] = {'N', 'U', 'V', 'D'};

  UnicodeField() : ExtraField(kExtraIdUnicode) {}

  std::unique_ptr<ExtraField> Clone() const override;
  bool ParseLocal(OperationStatus& status, const uint8_t* data, uint16_t size,
                  ZipEntry& entry) override;
  bool ParseCentral(OperationStatus& status, const uint8_t* data, uint16_t size,
                    ZipEntry& entry) override;
  bool WriteLocal(OperationStatus& status, uint8_t* buffer, uint16_t room, uint16_t& outSize,
                  ZipEntry& entry) override;
  bool WriteCentral(OperationStatus& status, uint8_t* buffer, uint16_t room, uint16_t& outSize,
                    ZipEntry& entry) override;

  uint16_t unicodeNameLength = 0;  // characters, as first read
  // Empty stands for none: a name of length 0 and no name are the same here.
  std::u16string unicodeName;
  std::u16string unicodeComment;  // from the central form only

 protected:
  UnicodeField(const UnicodeField&) = default;

 private:
  // True when `length` and `text` agree with the values read first; records 313 or 314.
  bool MatchesFirstForm(OperationStatus& status, uint16_t length, const std::u16string& text);
};

}  // namespace tarnex
