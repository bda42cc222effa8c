/*
 * Takes an entry's shown name from a UTF-8 field bound by CRC-32 to the stored name bytes, and
 * writes such a field for names that need one. Both parse methods end in ApplyName, so the entry's
 * stored name must be filled in before its extra area is parsed. The write methods leave the work
 * to the base class when raw bytes of either form are held, and otherwise build the field with
 * WriteFromEntry.
 */
#include "format/extra_field_unicode_path.h"

#include <zlib.h>

#include <algorithm>
#include <string_view>

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/zip_entry.h"
#include "storage/code_page.h"

namespace tarnex {

std::unique_ptr<ExtraField> UnicodePathField::Clone() const {
  return std::unique_ptr<ExtraField>(new UnicodePathField(*this));
}

void UnicodePathField::ApplyName(const uint8_t* data, uint16_t size, ZipEntry& entry) {
  // Six bytes is the least that can hold a version, a CRC and one byte of name. A field that is
  // turned down here or by the CRC leaves the shown name alone and records no warning.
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

bool UnicodePathField::WriteFromEntry(OperationStatus& status, uint8_t* buffer, uint16_t room,
                                      uint16_t& outSize, const ZipEntry& entry) const {
  // Set before the early returns, so that each of them reports an empty field.
  outSize = 0;
  // The cast matters where char is signed: a byte such as 0x84 would be negative there and pass as
  // ASCII. An empty stored name counts as plain.
  const bool plain = std::all_of(entry.storedName.begin(), entry.storedName.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (entry.storedNameUtf8 || plain) return true;  // the stored name says it all
  std::u16string separated = entry.name;
  for (char16_t& c : separated) {
    if (c == u'\\') c = u'/';
  }
  const std::string utf8 = WideToUtf8(separated);
  if (utf8.size() + 5 > room) {
    status.RecordWarning(twrExtraHeaderSize);
    return true;
  }
  // Taken over the stored bytes, not the UTF-8 text, since that is what ApplyName computes when it
  // reads the field back.
  const uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(entry.storedName.data()),
                            static_cast<uInt>(entry.storedName.size()));
  buffer[0] = kVersion;
  // Low byte first, as ReadLe32 expects: 0x11223344 is written as 44 33 22 11.
  for (int i = 0; i < 4; ++i) buffer[1 + i] = static_cast<uint8_t>(crc >> (8 * i));
  std::copy(utf8.begin(), utf8.end(), buffer + 5);
  outSize = static_cast<uint16_t>(utf8.size() + 5);
  return true;
}

bool UnicodePathField::WriteLocal(OperationStatus& status, uint8_t* buffer, uint16_t room,
                                  uint16_t& outSize, ZipEntry& entry) {
  // Raw bytes of either form are enough, so a field read only from the central header is not
  // rebuilt from the entry for the local one.
  if (localRaw || centralRaw) return ExtraField::WriteLocal(status, buffer, room, outSize, entry);
  return WriteFromEntry(status, buffer, room, outSize, entry);
}

bool UnicodePathField::WriteCentral(OperationStatus& status, uint8_t* buffer, uint16_t room,
                                    uint16_t& outSize, ZipEntry& entry) {
  if (localRaw || centralRaw) return ExtraField::WriteCentral(status, buffer, room, outSize, entry);
  return WriteFromEntry(status, buffer, room, outSize, entry);
}

}  // namespace tarnex
