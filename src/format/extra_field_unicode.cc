/*
 * Carries an entry's name, and in the central form its comment, to and from extra-field data as
 * 16-bit characters. While `present` is unset, a parse stores the values it reads; ExtraFieldList
 * sets the flag once a parse returns true, and from then on the name goes through MatchesFirstForm
 * instead. Wrong sizes and mismatches are recorded as warnings while the parse still returns true,
 * so the rest of the area is read. The write methods use none of the kept values.
 */
#include "format/extra_field_unicode.h"

#include <cstring>

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/zip_entry.h"

namespace tarnex {
namespace {

// `count` is in characters, not bytes, and no bounds are tested here: the parse methods first
// confirm that the field's size covers 2 * count bytes.
std::u16string ReadChars(const uint8_t* data, size_t count) {
  std::u16string text(count, u'\0');
  for (size_t i = 0; i < count; ++i) text[i] = static_cast<char16_t>(ReadLe16(data + 2 * i));
  return text;
}

uint8_t* WriteChars(uint8_t* out, std::u16string_view text) {
  for (char16_t c : text) {
    WriteLe16(out, static_cast<uint16_t>(c));
    out += 2;
  }
  return out;
}

}  // namespace

std::unique_ptr<ExtraField> UnicodeField::Clone() const {
  return std::unique_ptr<ExtraField>(new UnicodeField(*this));
}

bool UnicodeField::MatchesFirstForm(OperationStatus& status, uint16_t length,
                                    const std::u16string& text) {
  if (length != unicodeNameLength) {
    status.RecordWarning(twrUnicodeSize);
    return false;
  }
  // Exact comparison: the same character codes in the same order.
  if (text != unicodeName) {
    status.RecordWarning(twrUnicodeData);
    return false;
  }
  return true;
}

bool UnicodeField::ParseLocal(OperationStatus& status, const uint8_t* data, uint16_t size,
                              ZipEntry& entry) {
  if (!ExtraField::ParseLocal(status, data, size, entry)) return false;
  // The signature is not tested: the lengths alone decide whether the field is sound.
  const uint16_t length = size < 6 ? uint16_t{0} : ReadLe16(data + 4);
  // The size must match exactly, with no spare bytes: a name of 5 characters needs 4 + 2 + 10 =
  // 16.
  if (size < 6 || size != 6 + 2 * size_t{length}) {
    status.RecordWarning(twrUnicodeSize);
    return true;
  }
  std::u16string text = ReadChars(data + 6, length);
  if (present) {
    if (MatchesFirstForm(status, length, text)) entry.SetShownName(unicodeName);
    return true;
  }
  // Values that are here before `present` is set did not come from a completed parse. They are
  // kept and the new text is dropped.
  if (unicodeNameLength != 0 || !unicodeName.empty()) {
    status.RecordWarning(twrUnicodeData);
    return true;
  }
  unicodeNameLength = length;
  unicodeName = std::move(text);
  entry.SetShownName(unicodeName);
  return true;
}

bool UnicodeField::ParseCentral(OperationStatus& status, const uint8_t* data, uint16_t size,
                                ZipEntry& entry) {
  if (!ExtraField::ParseCentral(status, data, size, entry)) return false;
  const uint16_t length = size < 8 ? uint16_t{0} : ReadLe16(data + 4);
  const uint16_t commentLength = size < 8 ? uint16_t{0} : ReadLe16(data + 6);
  if (size < 8 || size != 8 + 2 * size_t{length} + 2 * size_t{commentLength}) {
    status.RecordWarning(twrUnicodeSize);
    return true;
  }
  std::u16string text = ReadChars(data + 8, length);
  std::u16string commentText = ReadChars(data + 8 + 2 * size_t{length}, commentLength);
  if (present) {
    if (!MatchesFirstForm(status, length, text)) return true;
    // The comment is stored without a comparison because the local form has none to compare it
    // with.
    unicodeComment = std::move(commentText);
  } else {
    if (unicodeNameLength != 0 || !unicodeName.empty() || !unicodeComment.empty()) {
      status.RecordWarning(twrUnicodeData);
      return true;
    }
    unicodeNameLength = length;
    unicodeName = std::move(text);
    unicodeComment = std::move(commentText);
  }
  entry.SetShownName(unicodeName);
  entry.SetComment(std::u16string_view(unicodeComment));
  return true;
}

bool UnicodeField::WriteLocal(OperationStatus& status, uint8_t* buffer, uint16_t room,
                              uint16_t& outSize, ZipEntry& entry) {
  const size_t length = entry.name.size();
  const size_t size = 6 + 2 * length;
  // As `room` is at most 65535, passing this test also means that the length and size fit the
  // 16-bit casts below. When it fails, `outSize` is left as the caller set it.
  if (size > room) {
    status.RecordWarning(twrUnicodeSize);
    return true;
  }
  std::memcpy(buffer, kSignature, 4);
  WriteLe16(buffer + 4, static_cast<uint16_t>(length));
  WriteChars(buffer + 6, entry.name);
  outSize = static_cast<uint16_t>(size);
  return true;
}

bool UnicodeField::WriteCentral(OperationStatus& status, uint8_t* buffer, uint16_t room,
                                uint16_t& outSize, ZipEntry& entry) {
  const size_t length = entry.name.size();
  const size_t commentLength = entry.comment.size();
  const size_t size = 8 + 2 * length + 2 * commentLength;
  if (size > room) {
    status.RecordWarning(twrUnicodeSize);
    return true;
  }
  std::memcpy(buffer, kSignature, 4);
  WriteLe16(buffer + 4, static_cast<uint16_t>(length));
  WriteLe16(buffer + 6, static_cast<uint16_t>(commentLength));
  // The inner call returns the position just past the name, where the comment has to start. With 3
  // name and 2 comment characters that is offset 8 + 6 = 14, and the field ends at 18.
  WriteChars(WriteChars(buffer + 8, entry.name), entry.comment);
  outSize = static_cast<uint16_t>(size);
  return true;
}

}  // namespace tarnex
