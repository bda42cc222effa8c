#include "format/extra_field_file_times.h"

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/zip_entry.h"
#include "storage/entry_time.h"

namespace tarnex {
namespace {

constexpr uint16_t kTagTimes = 1;
constexpr uint16_t kTimesSize = 24;

}  // namespace

std::unique_ptr<ExtraField> FileTimesField::Clone() const {
  return std::unique_ptr<ExtraField>(new FileTimesField(*this));
}

void FileTimesField::ReadTimes(OperationStatus& status, const uint8_t* data, uint16_t size,
                               ZipEntry& entry) {
  if (size < 4) {
    status.RecordWarning(twrFileTimesSize);
    return;
  }
  size_t position = 4;  // past the reserved word
  while (position < size) {
    if (size - position < 4) {
      status.RecordWarning(twrFileTimesSize);
      return;
    }
    uint16_t tag = ReadLe16(data + position);
    uint16_t tagSize = ReadLe16(data + position + 2);
    position += 4;
    const size_t left = size - position;
    // Some writers leave tag and size 0 in front of the 24 bytes of times.
    if (tag == 0 && tagSize == 0 && left == kTimesSize) {
      tag = kTagTimes;
      tagSize = kTimesSize;
    }
    if (tag != kTagTimes) {
      if (tagSize >= left) return;
      position += tagSize;
      continue;
    }
    if (left < kTimesSize || tagSize < kTimesSize) {
      status.RecordWarning(twrFileTimesSize);
      return;
    }
    // UTC file times, as every other reader of the field takes them. A time of 0 is one the
    // writer did not keep (7-Zip leaves the access time 0 by default): it is not applied, so
    // that time goes on following the modification time instead of becoming 1601.
    const uint64_t modified = ReadLe64(data + position);
    const uint64_t accessed = ReadLe64(data + position + 8);
    const uint64_t created = ReadLe64(data + position + 16);
    if (modified != 0) entry.SetLastModified(FileTimeToEntryTime(modified));
    if (accessed != 0) entry.SetLastAccessed(FileTimeToEntryTime(accessed));
    if (created != 0) entry.SetCreated(FileTimeToEntryTime(created));
    // A block that claims more than the field holds ends the reading after its times.
    if (tagSize > left) return;
    position += tagSize;
  }
}

bool FileTimesField::ParseLocal(OperationStatus& status, const uint8_t* data, uint16_t size,
                                ZipEntry& entry) {
  if (!ExtraField::ParseLocal(status, data, size, entry)) return false;
  ReadTimes(status, data, size, entry);
  return true;
}

bool FileTimesField::ParseCentral(OperationStatus& status, const uint8_t* data, uint16_t size,
                                  ZipEntry& entry) {
  if (!ExtraField::ParseCentral(status, data, size, entry)) return false;
  ReadTimes(status, data, size, entry);
  return true;
}

bool FileTimesField::WriteLocal(OperationStatus& status, uint8_t* buffer, uint16_t room,
                                uint16_t& outSize, ZipEntry& /*entry*/) {
  if (room < 4) {
    status.RecordWarning(twrFileTimesSize);
    return true;
  }
  WriteLe32(buffer, 0);
  outSize = 4;
  return true;
}

bool FileTimesField::WriteCentral(OperationStatus& status, uint8_t* buffer, uint16_t room,
                                  uint16_t& outSize, ZipEntry& entry) {
  if (room < 8 + kTimesSize) {
    status.RecordWarning(twrFileTimesSize);
    return true;
  }
  WriteLe32(buffer, 0);
  WriteLe16(buffer + 4, kTagTimes);
  WriteLe16(buffer + 6, kTimesSize);
  WriteLe64(buffer + 8, EntryTimeToFileTime(entry.lastModified).value_or(0));
  WriteLe64(buffer + 16, EntryTimeToFileTime(entry.lastAccessed).value_or(0));
  WriteLe64(buffer + 24, EntryTimeToFileTime(entry.created).value_or(0));
  outSize = 8 + kTimesSize;
  return true;
}

}  // namespace tarnex
