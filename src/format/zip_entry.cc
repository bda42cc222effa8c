#include "format/zip_entry.h"

#include <algorithm>

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/header_central.h"
#include "format/header_descriptor.h"
#include "format/header_local.h"
#include "storage/code_page.h"
#include "storage/path_helpers.h"
#include "storage/volume_services.h"

namespace tarnex {
namespace {

constexpr uint16_t kHighFlagBits = 0xE000;
constexpr uint16_t kDeflateOptionBits = ZipEntry::kFlagDeflateMaximum | ZipEntry::kFlagDeflateFast;
constexpr size_t kMaxHeaderLength = 0xFFFF;
constexpr uint32_t kAllExtraHeaders = 0xFFFFFFFF;

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t min = 0;
    uint32_t cp = 0;
    if ((b & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = b & 0x07u;
    } else {
      return false;
    }
    if (bytes.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<uint8_t>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

void CutAtNul(std::u16string& text) {
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
}

bool EndsWithSeparator(std::u16string_view path) {
  return !path.empty() && IsSeparator(path.back());
}

}  // namespace

ZipEntry::ZipEntry() {
  const EntryTime now = EntryTime::Now();
  created = now;
  lastAccessed = now;
  lastModified = now;
}

// ---- header records ---------------------------------------------------------------------

bool ZipEntry::FillFromCentral(OperationStatus& status, const CentralHeaderRecord* header) {
  if (header == nullptr || centralHeaderRead) {
    status.RecordError(terInternalError);
    return false;
  }
  const std::string_view headerName =
      header->name ? std::string_view(*header->name) : std::string_view();
  if (!localHeaderRead) {
    versionNeeded = header->versionNeeded;
    flags = header->flags;
    method = header->method;
    dosTime = header->dosTime;
    dosDate = header->dosDate;
    nameLength = header->nameLength;
    crc32 = header->crc32;
    compressedSize = header->compressedSize;
    uncompressedSize = header->uncompressedSize;
    lastModified = EntryTimeFromDos(DosDateTime{dosDate, dosTime});
    lastAccessed = lastModified;
    created = lastModified;
    checkTime = dosTime;
    SetStoredName(headerName, true, StoredNameIsUtf8(header->versionMadeBy, flags, headerName));
  } else if (versionNeeded != header->versionNeeded ||
             (flags & kComparedFlags) != (header->flags & kComparedFlags) ||
             method != header->method || dosDate != header->dosDate || dosTime != header->dosTime ||
             nameLength != header->nameLength || crc32 != header->crc32 ||
             compressedSize != header->compressedSize ||
             uncompressedSize != header->uncompressedSize || checkTime != header->dosTime ||
             storedName != headerName) {
    status.RecordSkip(tsrCentralHeaderData);
    return false;
  }
  versionMadeBy = header->versionMadeBy;
  SetComment(header->comment ? std::string_view(*header->comment) : std::string_view());
  headerComment = header->storedComment.value_or(std::string());
  headerCommentText = storedComment;
  diskNumber = header->diskNumber;
  internalAttributes = header->internalAttributes;
  externalAttributes = header->externalAttributes;
  // Unix writers keep the file mode in the high half; some (libarchive) leave the DOS bits
  // empty, so there a folder is known only by its mode.
  constexpr uint32_t kModeTypeMask = 0170000;
  constexpr uint32_t kModeFolder = 0040000;
  // And a name that ends in a separator names a folder, whatever the attributes say, as
  // every zip tool reads it (Python's zipfile may leave both the mode and the bits empty).
  if (((versionMadeBy >> 8) == kHostUnix &&
       ((externalAttributes >> 16) & kModeTypeMask) == kModeFolder) ||
      (!storedName.empty() && storedName.back() == '/')) {
    externalAttributes |= kAttrFolder;
  }
  localHeaderOffset = header->localHeaderOffset;
  if (header->extraLength != 0 &&
      !extraFields.ParseCentralArea(
          status, header->extra.data(),
          static_cast<uint16_t>(std::min<size_t>(header->extraLength, header->extra.size())),
          *this)) {
    return false;
  }
  centralHeaderRead = true;
  return true;
}

bool ZipEntry::MergeLocal(OperationStatus& status, const LocalHeaderRecord* header) {
  if (header == nullptr || !centralHeaderRead || localHeaderRead) {
    status.RecordError(terInternalError);
    return false;
  }
  if (versionNeeded != header->versionNeeded ||
      (flags & kComparedFlags) != (header->flags & kComparedFlags) || method != header->method ||
      dosDate != header->dosDate || dosTime != header->dosTime ||
      nameLength != header->nameLength || checkTime != header->dosTime) {
    status.RecordWarning(kWarningHeaderMismatch);
    versionNeeded = header->versionNeeded;
    // Only what both headers claim is believed; bits 13 to 15 are the central header's, and
    // so is bit 11: the stored name and comment were taken as UTF-8 or not by it, and keep
    // their bytes, which would come back as garbage under the other reading.
    flags = static_cast<uint16_t>((flags & header->flags & kComparedFlags & ~kFlagUtf8) |
                                  (flags & (kHighFlagBits | kFlagUtf8)));
    method = header->method;
    dosDate = header->dosDate;
    dosTime = header->dosTime;
    nameLength = header->nameLength;
    lastModified = EntryTimeFromDos(DosDateTime{dosDate, dosTime});
    lastAccessed = lastModified;
    created = lastModified;
    checkTime = header->dosTime;
  }
  if ((flags & kFlagDataDescriptor) == 0) {
    if (crc32 != header->crc32 || compressedSize != header->compressedSize ||
        uncompressedSize != header->uncompressedSize) {
      status.RecordWarning(kWarningHeaderMismatch);
    }
    // Zero sizes are what a writer leaves when it could not come back to the header.
    if (header->compressedSize != 0) {
      crc32 = header->crc32;
      compressedSize = header->compressedSize;
      uncompressedSize = header->uncompressedSize;
    }
  }
  if (header->extraLength != 0 &&
      !extraFields.ParseLocalArea(
          status, header->extra.data(),
          static_cast<uint16_t>(std::min<size_t>(header->extraLength, header->extra.size())),
          *this)) {
    return false;
  }
  localHeaderRead = true;
  return true;
}

bool ZipEntry::CheckDescriptor(OperationStatus& status, const DataDescriptorRecord* descriptor) {
  if (descriptor == nullptr || !localHeaderRead || (flags & kFlagDataDescriptor) == 0) {
    status.RecordError(terInternalError);
    return false;
  }
  if (!centralHeaderRead) {
    crc32 = descriptor->crc32;
    compressedSize = descriptor->compressedSize;
    uncompressedSize = descriptor->uncompressedSize;
    return true;
  }
  if (crc32 != descriptor->crc32 || compressedSize != descriptor->compressedSize ||
      uncompressedSize != descriptor->uncompressedSize) {
    status.RecordSkip(tsrDescriptorHeaderData);
    return false;
  }
  return true;
}

bool ZipEntry::BuildCentral(OperationStatus& status, CentralHeaderRecord* header) {
  // A name longer than its 16-bit length field would be cut and shift the whole directory.
  if (header == nullptr || storedName.size() > kMaxHeaderLength) {
    status.RecordError(terInternalError);
    return false;
  }
  header->versionMadeBy = versionMadeBy;
  header->versionNeeded = versionNeeded;
  header->flags = flags;
  header->method = method;
  const DosDateTime dos = HeaderDos();
  header->dosTime = dos.time;
  header->dosDate = dos.date;
  header->crc32 = crc32;
  header->compressedSize = compressedSize;
  header->uncompressedSize = uncompressedSize;
  header->nameLength = static_cast<uint16_t>(storedName.size());
  // A comment is cut to what its length field can count.
  const std::string_view text = std::string_view(storedComment).substr(0, kMaxHeaderLength);
  header->commentLength = static_cast<uint16_t>(text.size());
  header->diskNumber = diskNumber;
  header->internalAttributes = internalAttributes;
  header->externalAttributes = externalAttributes;
  header->localHeaderOffset = localHeaderOffset;
  header->name = storedName;
  header->storedComment.reset();
  if (text.empty()) {
    header->comment.reset();
  } else {
    header->comment = std::string(text);
    if (!headerComment.empty() && storedComment == headerCommentText) {
      header->storedComment = headerComment;
      header->commentLength = static_cast<uint16_t>(headerComment.size());
    }
  }
  return WriteExtraArea(status, false, header->extra, header->extraLength);
}

bool ZipEntry::BuildLocal(OperationStatus& status, LocalHeaderRecord* header,
                          bool withExtraFields) {
  if (header == nullptr || storedName.size() > kMaxHeaderLength) {
    status.RecordError(terInternalError);
    return false;
  }
  header->versionNeeded = versionNeeded;
  header->flags = flags;
  header->method = method;
  const DosDateTime dos = HeaderDos();
  header->dosTime = dos.time;
  header->dosDate = dos.date;
  header->crc32 = crc32;
  header->compressedSize = compressedSize;
  header->uncompressedSize = uncompressedSize;
  header->nameLength = static_cast<uint16_t>(storedName.size());
  header->name = storedName;
  if (!withExtraFields) {
    // A header rewritten in place: the extra bytes written the first time stay.
    header->extraLength = localExtraLength;
    return true;
  }
  if (!WriteExtraArea(status, true, header->extra, header->extraLength)) return false;
  localExtraLength = header->extraLength;
  return true;
}

bool ZipEntry::WriteExtraArea(OperationStatus& status, bool local, std::vector<uint8_t>& extra,
                              uint16_t& extraLength) {
  static_assert(LocalHeaderRecord::kExtraCapacity == CentralHeaderRecord::kExtraCapacity);
  constexpr size_t kCapacity = LocalHeaderRecord::kExtraCapacity;
  if (extra.size() != kCapacity) extra.assign(kCapacity, 0);
  uint16_t room = kCapacity;
  const bool appended = local ? extraFields.WriteLocalArea(status, extra.data(), room, *this)
                              : extraFields.WriteCentralArea(status, extra.data(), room, *this);
  if (!appended) return false;
  extraLength = static_cast<uint16_t>(kCapacity - room);
  return true;
}

bool ZipEntry::BuildDescriptor(OperationStatus& status, DataDescriptorRecord* descriptor) {
  if (descriptor == nullptr) {
    status.RecordError(terInternalError);
    return false;
  }
  descriptor->crc32 = crc32;
  descriptor->compressedSize = compressedSize;
  descriptor->uncompressedSize = uncompressedSize;
  return true;
}

// ---- settings ---------------------------------------------------------------------------

void ZipEntry::SetCompression(int32_t level, int32_t newMethod) {
  flags = static_cast<uint16_t>(flags & ~kDeflateOptionBits);
  if (level == 0 || newMethod == 0) {
    method = kMethodStored;
    versionNeeded = 10;
    return;
  }
  if (level < 0 || level > 9) return;
  method = static_cast<uint16_t>(newMethod);
  versionNeeded = 20;
  if (level <= 2) {
    flags |= kFlagDeflateFast;
  } else if (level >= 8) {
    flags |= kFlagDeflateMaximum;
  }
}

void ZipEntry::SetPassword(std::string_view text, bool setFlag) {
  password.clear();
  if (!text.empty()) {
    password.assign(text.substr(0, kMaxPasswordLength));
    if (setFlag) flags |= kFlagEncrypted;
  } else if (setFlag) {
    flags = static_cast<uint16_t>(flags & ~kFlagEncrypted);
  }
}

// ---- names and comments -----------------------------------------------------------------

bool ZipEntry::StoredNameIsUtf8(uint16_t madeBy, uint16_t headerFlags, std::string_view bytes) {
  if ((headerFlags & kFlagUtf8) != 0) return true;
  // Info-ZIP and others on Unix and macOS store the system's UTF-8 names without setting the
  // flag; such bytes are almost never valid UTF-8 by chance when they are really OEM.
  const auto host = static_cast<uint8_t>(madeBy >> 8);
  return (host == kHostUnix || host == kHostMacOs) && IsValidUtf8(bytes);
}

void ZipEntry::SetStoredName(std::string_view bytes, bool convertSeparators, bool utf8) {
  storedName.assign(bytes);
  storedNameUtf8 = utf8;
  std::u16string shown = utf8 ? Utf8ToWide(bytes) : AnsiToWide(OemToAnsi(bytes));
  if (convertSeparators) std::replace(shown.begin(), shown.end(), u'/', u'\\');
  SetShownName(std::move(shown));
}

void ZipEntry::SetShownName(std::u16string shown) {
  CutAtNul(shown);
  name = std::move(shown);
}

void ZipEntry::SetName(std::u16string_view newName) {
  SetShownName(std::u16string(newName));
  std::u16string separated = name;
  std::replace(separated.begin(), separated.end(), u'\\', u'/');
  if (!storedNameUtf8) {
    std::string oem = AnsiToOem(WideToAnsi(separated));
    if (OemToWide(oem) == separated) {
      storedName = std::move(oem);
      return;
    }
    // The OEM page cannot hold this name: every reader would find `?` in its place. It is
    // stored as UTF-8 and marked so (bit 11), as current zip tools do; a comment set before
    // moves to UTF-8 with it.
    storedNameUtf8 = true;
    flags = static_cast<uint16_t>(flags | kFlagUtf8);
    if (!storedComment.empty()) storedComment = WideToUtf8(AnsiToWide(storedComment));
  }
  storedName = WideToUtf8(separated);
}

void ZipEntry::SetComment(std::string_view text) {
  storedComment.assign(text);
  comment = (flags & kFlagUtf8) != 0 ? Utf8ToWide(text) : AnsiToWide(text);
}

void ZipEntry::SetComment(std::u16string_view text) {
  storedComment = (flags & kFlagUtf8) != 0 ? WideToUtf8(text) : WideToAnsi(text);
  comment = (flags & kFlagUtf8) != 0 ? Utf8ToWide(storedComment) : AnsiToWide(storedComment);
}

// ---- times ------------------------------------------------------------------------------

void ZipEntry::SetLastModified(const EntryTime& time) {
  lastModified = time;
  if (accessedFollowsModified) lastAccessed = time;
  if (createdFollowsModified) created = time;
}

void ZipEntry::SetCreated(const EntryTime& time) {
  created = time;
  createdFollowsModified = false;
}

void ZipEntry::SetLastAccessed(const EntryTime& time) {
  lastAccessed = time;
  accessedFollowsModified = false;
}

std::optional<DosDateTime> ZipEntry::LastModifiedDos() const {
  return EntryTimeToDos(lastModified);
}

DosDateTime ZipEntry::HeaderDos() const {
  // An entry read from an archive keeps the DOS date and time its headers hold. The
  // password check of an encrypted entry with a data descriptor was made from that time,
  // and `lastModified`, refined by a time field and taken into this zone's local time, need
  // not give it back: a copy would then refuse its own password.
  if (centralHeaderRead || localHeaderRead) return DosDateTime{dosDate, dosTime};
  return LastModifiedDos().value_or(DosDateTime{});
}

// ---- extra fields -----------------------------------------------------------------------

bool ZipEntry::BuildExtraFields(OperationStatus& status, uint32_t extraHeaderBits) {
  return extraFields.BuildForFile(status, *this, extraHeaderBits);
}

bool ZipEntry::ApplyExtraFields(OperationStatus& status) {
  // Every field found in the archive is applied, whatever a zipped file would get.
  return extraFields.ApplyToFile(status, *this, kAllExtraHeaders);
}

// ---- the extracted file -----------------------------------------------------------------

bool ZipEntry::CreateDestination(OperationStatus& status, FileHandle* handle) {
  if (handle != nullptr) *handle = kInvalidHandle;
  if (diskPath.empty()) {
    status.RecordError(terInternalError);
    return false;
  }
  if (IsVolumeLabel()) {
    std::u16string root;
    SplitPath(diskPath, &root, nullptr, nullptr);
    if (!EndsWithSeparator(root)) root += u'\\';
    SetLastError(kErrorSuccess);
    if (!SetVolumeName(root, std::u16string_view(name))) {
      // Where the system has no volume labels at all, the entry is done with: there is
      // nothing to create. A label the system refused is a skip.
      if (GetLastError() == kErrorCallNotImplemented) return true;
      status.RecordSkip(tsrCannotSetVolumeLabel);
      return false;
    }
    return true;
  }
  const uint32_t attributes = externalAttributes & kCreateAttributeMask;
  const bool folder = (attributes & kAttrFolder) != 0;
  std::u16string folderPath;
  if (folder) {
    folderPath = diskPath;
  } else {
    std::u16string root;
    std::u16string folderPart;
    SplitFullPath(diskPath, &root, &folderPart, nullptr);
    folderPath = root + folderPart;
  }
  if (!folderPath.empty() && !CreateFolderPath(folderPath)) {
    status.RecordSkip(tsrCreateFolder);
    return false;
  }
  if (folder) return true;

  if (!RemoveFile(diskPath) && GetLastError() == kErrorAccessDenied) {
    // A read-only file is replaced: clear its attributes and try once more.
    const uint32_t previous = GetAttributes(diskPath);
    SetAttributes(diskPath, kAttrNormal);
    if (!RemoveFile(diskPath) && GetLastError() == kErrorAccessDenied) {
      if (previous != kInvalidAttributes) SetAttributes(diskPath, previous);
      status.RecordSkip(tsrAccessDenied);
      return false;
    }
  }
  const FileHandle file =
      OpenFileHandle(diskPath, kAccessWrite, kShareRead, kCreateAlways, kFlagSequentialScan);
  if (file == kInvalidHandle) {
    status.RecordSkip(tsrCreateFile);
    return false;
  }
  // The compressed attribute would switch on NTFS compression here; the file systems this
  // build runs on have no per-file switch for it, so the attribute is only carried along.
  if (handle != nullptr) {
    *handle = file;
  } else {
    CloseFileHandle(file);
  }
  return true;
}

bool ZipEntry::FinishDestination(OperationStatus& /*status*/, FileHandle handle) {
  if (handle != kInvalidHandle) CloseFileHandle(handle);
  if (diskPath.empty()) return true;
  SetFileTimeLocal(created, diskPath, 2);
  SetFileTimeLocal(lastAccessed, diskPath, 1);
  SetFileTimeLocal(lastModified, diskPath, 0);
  uint32_t attributes = externalAttributes & kFinishAttributeMask;
  // Read-only on a folder does not stop files being made in it where the attribute comes
  // from; as write permission it would, and every later entry inside would fail.
  if (IsFolder()) attributes &= ~kAttrReadOnly;
  SetAttributes(diskPath, attributes);
  return true;
}

}  // namespace tarnex
