// ExtraFieldList: the extra fields of one entry, in order, each owned by the list. It takes
// apart the central and local extra areas of an archive's headers (making a handler per
// field on first sight), writes the areas of headers being built, prepares the fields of a
// file being zipped and applies the fields of an extracted one. Copying a list clones every
// field. Used on the operation's thread only.
//
// Problems in the content of an area are warnings (315 and the field's own codes) and never
// stop anything; only broken preconditions (999) and failed allocations (511) are Errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "format/extra_field.h"

namespace tarnex {

class ExtraFieldList {
 public:
  ExtraFieldList() = default;
  ExtraFieldList(const ExtraFieldList& other);
  ExtraFieldList& operator=(const ExtraFieldList& other);
  ExtraFieldList(ExtraFieldList&&) noexcept = default;
  ExtraFieldList& operator=(ExtraFieldList&&) noexcept = default;
  ~ExtraFieldList() = default;

  // Read an extra area of a central or local header into the fields.
  bool ParseCentralArea(OperationStatus& status, const uint8_t* area, uint16_t length,
                        ZipEntry& entry);
  bool ParseLocalArea(OperationStatus& status, const uint8_t* area, uint16_t length,
                      ZipEntry& entry);
  // Write every field's central or local form at `buffer` within `room` bytes; `room` is
  // left with what remains. False only after an Error.
  bool WriteCentralArea(OperationStatus& status, uint8_t* buffer, uint16_t& room, ZipEntry& entry);
  bool WriteLocalArea(OperationStatus& status, uint8_t* buffer, uint16_t& room, ZipEntry& entry);
  // Clears the list and makes one field per tneExtraHeader bit (1, 2, 4, 8 in that order).
  bool BuildForFile(OperationStatus& status, ZipEntry& entry, uint32_t extraHeaderBits);
  bool ApplyToFile(OperationStatus& status, ZipEntry& entry, uint32_t extraHeaderBits);
  // The field for `id`: the first one of a known ID, else a new one appended. Null when it
  // cannot be made.
  ExtraField* GetOrCreate(uint16_t id);
  // The first field with `id`, or null.
  ExtraField* Find(uint16_t id) const;
  void Clear() { fields_.clear(); }
  // Appends a field (tests and the security-descriptor builder).
  void Append(std::unique_ptr<ExtraField> field) { fields_.push_back(std::move(field)); }

  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  ExtraField* at(size_t index) const { return fields_[index].get(); }

  // A new, empty field of the class that handles `id`.
  static std::unique_ptr<ExtraField> MakeField(uint16_t id);

 private:
  bool ParseArea(OperationStatus& status, const uint8_t* area, uint16_t length, ZipEntry& entry,
                 bool local);
  bool ReadForm(OperationStatus& status, ExtraField& field, const uint8_t*& position, size_t& left,
                ZipEntry& entry, bool local);
  bool WriteArea(OperationStatus& status, uint8_t* buffer, uint16_t& room, ZipEntry& entry,
                 bool local);

  std::vector<std::unique_ptr<ExtraField>> fields_;
};

}  // namespace tarnex
