#include "format/extra_field_unicode_path.h"

#include <zlib.h>

#include <string_view>

#include "format/zip_entry.h"
#include "storage/code_page.h"

namespace tarnex {

std::unique_ptr<ExtraField> UnicodePathField::Clone() const {
  return std::unique_ptr<ExtraField>(new UnicodePathField(*this));
}

void UnicodePathField::ApplyName(const uint8_t* data, uint16_t size, ZipEntry& entry) {
  if (size <= 5 || data[0] != kVersion) return;
  // The CRC ties the field to the name it was written for: a program that renamed the
  // entry without knowing the field left a stale name behind, which must not win.
  const uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(entry.storedName.data()),
                            static_cast<uInt>(entry.storedName.size()));
  if (static_cast<uint32_t>(crc) != ReadLe32(data + 1)) return;
  const std::string_view utf8(reinterpret_cast<const char*>(data + 5), size - 5u);
  std::u16string shown = Utf8ToWide(utf8);
  for (char16_t& c : shown) {
    if (c == u'/') c = u'\\';
  }
  entry.SetShownName(std::move(shown));
}

bool UnicodePathField::ParseLocal(OperationStatus& status, const uint8_t* data, uint16_t size,
                                  ZipEntry& entry) {
  if (!ExtraField::ParseLocal(status, data, size, entry)) return false;
  ApplyName(data, size, entry);
  return true;
}

bool UnicodePathField::ParseCentral(OperationStatus& status, const uint8_t* data, uint16_t size,
                                    ZipEntry& entry) {
  if (!ExtraField::ParseCentral(status, data, size, entry)) return false;
  ApplyName(data, size, entry);
  return true;
}

}  // namespace tarnex
