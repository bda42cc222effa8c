#include "format/extra_field_list.h"

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/extra_field_ext_time.h"
#include "format/extra_field_file_times.h"
#include "format/extra_field_unicode.h"
#include "format/extra_field_unicode_path.h"

namespace tarnex {
namespace {

// IDs whose local and central forms go into one object; every occurrence of any other ID
// gets an object of its own.
bool IsKeyedId(uint16_t id) {
  return id == kExtraIdFileTimes || id == kExtraIdSecurityDescriptor ||
         id == kExtraIdExtTimeStamp || id == kExtraIdUnicode;
}

}  // namespace

ExtraFieldList::ExtraFieldList(const ExtraFieldList& other) {
  *this = other;
}

ExtraFieldList& ExtraFieldList::operator=(const ExtraFieldList& other) {
  if (this == &other) return *this;
  std::vector<std::unique_ptr<ExtraField>> copies;
  copies.reserve(other.fields_.size());
  for (const auto& field : other.fields_) {
    if (field) copies.push_back(field->Clone());
  }
  fields_ = std::move(copies);
  return *this;
}

std::unique_ptr<ExtraField> ExtraFieldList::MakeField(uint16_t id) {
  switch (id) {
    case kExtraIdExtTimeStamp:
      return std::make_unique<ExtTimeStampField>();
    case kExtraIdFileTimes:
      return std::make_unique<FileTimesField>();
    case kExtraIdUnicode:
      return std::make_unique<UnicodeField>();
    case kExtraIdUnicodePath:
      return std::make_unique<UnicodePathField>();
    default:
      // Also 0x4453 (security descriptor), kept as raw bytes.
      return std::make_unique<ExtraField>(id);
  }
}

ExtraField* ExtraFieldList::Find(uint16_t id) const {
  for (const auto& field : fields_) {
    if (field && field->headerId == id) return field.get();
  }
  return nullptr;
}

ExtraField* ExtraFieldList::GetOrCreate(uint16_t id) {
  if (IsKeyedId(id)) {
    if (ExtraField* existing = Find(id)) return existing;
  }
  std::unique_ptr<ExtraField> field = MakeField(id);
  if (!field) return nullptr;
  fields_.push_back(std::move(field));
  return fields_.back().get();
}

bool ExtraFieldList::ReadForm(OperationStatus& status, ExtraField& field, const uint8_t*& position,
                              size_t& left, ZipEntry& entry, bool local) {
  std::optional<std::vector<uint8_t>>& raw = local ? field.localRaw : field.centralRaw;
  if (position == nullptr || left < 2 || raw.has_value() || ReadLe16(position) != field.headerId) {
    status.RecordError(terInternalError);
    return false;
  }
  const uint16_t size = left < 4 ? uint16_t{0} : ReadLe16(position + 2);
  if (left < 4 || size == 0 || size > left - 4) {
    // The sizes do not add up: keep the rest of the area, header included, so that it is
    // written back (behind a fresh header of this ID) rather than lost.
    raw.emplace(position, position + left);
    (local ? field.localRawSize : field.centralRawSize) = static_cast<uint16_t>(left);
    status.RecordWarning(twrExtraHeaderSize);
    position += left;
    left = 0;
    return true;
  }
  ExtraFieldHeader& header = local ? field.localHeader : field.centralHeader;
  header.id = field.headerId;
  header.size = size;
  const uint8_t* data = position + 4;
  position += 4 + size;
  left -= 4 + size;
  const bool parsed = local ? field.ParseLocal(status, data, size, entry)
                            : field.ParseCentral(status, data, size, entry);
  if (!parsed) return false;
  field.present = true;
  return true;
}

bool ExtraFieldList::ParseArea(OperationStatus& status, const uint8_t* area, uint16_t length,
                               ZipEntry& entry, bool local) {
  const uint8_t* position = area;
  size_t left = length;
  if (left != 0 && position == nullptr) {
    status.RecordError(terInternalError);
    return false;
  }
  while (left > 0) {
    if (left < 2) {
      status.RecordWarning(twrExtraHeaderSize);  // a stray byte that cannot hold an ID
      return true;
    }
    ExtraField* field = GetOrCreate(ReadLe16(position));
    if (field == nullptr) {
      status.RecordError(terInternalError);
      return false;
    }
    const size_t before = left;
    if (!ReadForm(status, *field, position, left, entry, local)) {
      // A local area goes on after a field that failed without an Error; a field that failed
      // before moving on could only fail again.
      if (!local || status.LastStepWasError() || left == before) return false;
    }
  }
  return true;
}

bool ExtraFieldList::ParseCentralArea(OperationStatus& status, const uint8_t* area, uint16_t length,
                                      ZipEntry& entry) {
  return ParseArea(status, area, length, entry, false);
}

bool ExtraFieldList::ParseLocalArea(OperationStatus& status, const uint8_t* area, uint16_t length,
                                    ZipEntry& entry) {
  return ParseArea(status, area, length, entry, true);
}

bool ExtraFieldList::WriteArea(OperationStatus& status, uint8_t* buffer, uint16_t& room,
                               ZipEntry& entry, bool local) {
  uint8_t* position = buffer;
  for (const auto& field : fields_) {
    if (!field) {
      status.RecordError(terInternalError);
      return false;
    }
    const bool ok = local ? field->AppendLocal(status, position, room, entry)
                          : field->AppendCentral(status, position, room, entry);
    // A field that fails without an Error is left out; the others are still written.
    if (!ok && status.LastStepWasError()) return false;
  }
  return true;
}

bool ExtraFieldList::WriteCentralArea(OperationStatus& status, uint8_t* buffer, uint16_t& room,
                                      ZipEntry& entry) {
  return WriteArea(status, buffer, room, entry, false);
}

bool ExtraFieldList::WriteLocalArea(OperationStatus& status, uint8_t* buffer, uint16_t& room,
                                    ZipEntry& entry) {
  return WriteArea(status, buffer, room, entry, true);
}

bool ExtraFieldList::BuildForFile(OperationStatus& status, ZipEntry& entry,
                                  uint32_t extraHeaderBits) {
  Clear();
  static constexpr struct {
    uint32_t bit;
    uint16_t id;
  } kFieldsByBit[] = {
      {tehExtTimeStamp, kExtraIdExtTimeStamp},
      {tehFileTimes, kExtraIdFileTimes},
      // tehSecurityDescriptor: no field is made until the security descriptor has a handler
      // that can read it from the file.
      {tehUnicode, kExtraIdUnicode},
      {tehUnicode, kExtraIdUnicodePath},
  };
  for (const auto& kind : kFieldsByBit) {
    if ((extraHeaderBits & kind.bit) == 0) continue;
    std::unique_ptr<ExtraField> field = MakeField(kind.id);
    if (!field) {
      status.RecordError(terMemory);
      return false;
    }
    if (field->BuildForFile(status, entry)) {
      fields_.push_back(std::move(field));
    } else if (status.LastStepWasError()) {
      return false;
    }
  }
  return true;
}

bool ExtraFieldList::ApplyToFile(OperationStatus& status, ZipEntry& entry,
                                 uint32_t extraHeaderBits) {
  for (const auto& field : fields_) {
    if (!field) {
      status.RecordError(terInternalError);
      return false;
    }
    if (!field->ApplyToFile(status, entry, extraHeaderBits) && status.LastStepWasError()) {
      return false;
    }
  }
  return true;
}

}  // namespace tarnex
