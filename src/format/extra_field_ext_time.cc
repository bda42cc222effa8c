#include "format/extra_field_ext_time.h"

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/zip_entry.h"

namespace tarnex {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;

}  // namespace

std::unique_ptr<ExtraField> ExtTimeStampField::Clone() const {
  return std::unique_ptr<ExtraField>(new ExtTimeStampField(*this));
}

EntryTime ExtTimeStampField::UnixToEntryTime(int32_t seconds) {
  return FileTimeToEntryTime(UnixTimeToFileTime(seconds));
}

int32_t ExtTimeStampField::EntryTimeToUnix(const EntryTime& time) {
  const std::optional<uint64_t> local = CalendarToFileTime(time.time);
  if (!local) return 0;
  const int64_t utc = static_cast<int64_t>(LocalFileTimeToFileTime(*local));
  // Division truncates toward zero, also before 1970; the field keeps the low 32 bits.
  const int64_t seconds = (utc - kUnixEpochAsFileTime) / kTicksPerSecond;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds) & 0xFFFFFFFFu));
}

bool ExtTimeStampField::ParseLocal(OperationStatus& status, const uint8_t* data, uint16_t size,
                                   ZipEntry& entry) {
  if (!ExtraField::ParseLocal(status, data, size, entry)) return false;
  if (size == 0) {
    status.RecordWarning(twrTimeStampSize);
    return true;
  }
  const uint8_t given = data[0];
  if (present) {
    // The central form came first; with other flags the two forms describe different
    // times and neither can be trusted over the other.
    if (flags != given) {
      status.RecordWarning(twrTimeStampFlags);
      return true;
    }
  } else {
    flags = given;
  }
  size_t expected = 1;
  if ((given & kModified) != 0) {
    expected = 5;
    if (size < 5) {
      status.RecordWarning(twrTimeStampSize);
      return true;
    }
    modTime = static_cast<int32_t>(ReadLe32(data + 1));
    entry.SetLastModified(UnixToEntryTime(modTime));
  }
  if ((given & kAccessed) != 0) {
    if (size < expected + 4) {
      status.RecordWarning(twrTimeStampSize);
      return true;
    }
    accessTime = static_cast<int32_t>(ReadLe32(data + expected));
    entry.SetLastAccessed(UnixToEntryTime(accessTime));
    expected += 4;
  }
  if ((given & kCreated) != 0) {
    if (size < expected + 4) {
      status.RecordWarning(twrTimeStampSize);
      return true;
    }
    createTime = static_cast<int32_t>(ReadLe32(data + expected));
    entry.SetCreated(UnixToEntryTime(createTime));
    expected += 4;
  }
  if (size != expected) status.RecordWarning(twrTimeStampSize);
  return true;
}

bool ExtTimeStampField::ParseCentral(OperationStatus& status, const uint8_t* data, uint16_t size,
                                     ZipEntry& entry) {
  if (!ExtraField::ParseCentral(status, data, size, entry)) return false;
  if (size == 0) {
    status.RecordWarning(twrTimeStampSize);
    return true;
  }
  const uint8_t given = data[0];
  // The central form holds only the modification time; some writers (libarchive) repeat
  // the local form there with all its times, which is just as readable.
  const size_t canonical = (given & kModified) != 0 ? 5 : 1;
  const size_t full =
      1 + 4 * static_cast<size_t>(((given & kModified) != 0) + ((given & kAccessed) != 0) +
                                  ((given & kCreated) != 0));
  const bool sizeFits = size == canonical || ((given & kModified) != 0 && size == full);
  if (present) {
    // The local form came first and already set the times.
    if (given != flags) {
      status.RecordWarning(twrTimeStampFlags);
    } else if (!sizeFits) {
      status.RecordWarning(twrTimeStampSize);
    }
    return true;
  }
  flags = given;
  if (!sizeFits) {
    status.RecordWarning(twrTimeStampSize);
    return true;
  }
  if ((given & kModified) != 0) {
    modTime = static_cast<int32_t>(ReadLe32(data + 1));
    entry.SetLastModified(UnixToEntryTime(modTime));
  }
  return true;
}

bool ExtTimeStampField::Write(OperationStatus& status, uint8_t* buffer, uint16_t room,
                              uint16_t& outSize, ZipEntry& entry, bool local) {
  if (room < 13) {
    status.RecordWarning(twrTimeStampSize);
    return true;
  }
  // A field read from an archive keeps the flags it was read with. The central directory of
  // an archive updated in place is written anew while the local headers stay, and forms
  // whose flags differ lose their times on the next reading (317).
  if (!present) {
    flags = kModified;
    if (!entry.accessedFollowsModified) flags |= kAccessed;
    if (!entry.createdFollowsModified) flags |= kCreated;
  }
  modTime = EntryTimeToUnix(entry.lastModified);
  accessTime = EntryTimeToUnix(entry.lastAccessed);
  createTime = EntryTimeToUnix(entry.created);
  buffer[0] = flags;
  uint16_t size = 1;
  if ((flags & kModified) != 0) {
    WriteLe32(buffer + size, static_cast<uint32_t>(modTime));
    size += 4;
  }
  if (local) {
    if ((flags & kAccessed) != 0) {
      WriteLe32(buffer + size, static_cast<uint32_t>(accessTime));
      size += 4;
    }
    if ((flags & kCreated) != 0) {
      WriteLe32(buffer + size, static_cast<uint32_t>(createTime));
      size += 4;
    }
  }
  outSize = size;
  return true;
}

bool ExtTimeStampField::WriteLocal(OperationStatus& status, uint8_t* buffer, uint16_t room,
                                   uint16_t& outSize, ZipEntry& entry) {
  return Write(status, buffer, room, outSize, entry, true);
}

bool ExtTimeStampField::WriteCentral(OperationStatus& status, uint8_t* buffer, uint16_t room,
                                     uint16_t& outSize, ZipEntry& entry) {
  return Write(status, buffer, room, outSize, entry, false);
}

}  // namespace tarnex
