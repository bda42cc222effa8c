#include "format/zip_archive.h"

#include <algorithm>
#include <optional>
#include <string>

#include "engine/engine_events.h"
#include "engine/result_codes.h"
#include "format/zip_entry.h"
#include "selection/file_mask_list.h"
#include "storage/code_page.h"

namespace tarnex {
namespace {

constexpr uint8_t kPK[2] = {'P', 'K'};
constexpr uint32_t kEndSearchReach = 0xFFFF;
constexpr uint16_t kUnknownCount = 0xFFFF;

std::array<uint8_t, 4> SignatureBytes(uint32_t signature) {
  return {static_cast<uint8_t>(signature), static_cast<uint8_t>(signature >> 8),
          static_cast<uint8_t>(signature >> 16), static_cast<uint8_t>(signature >> 24)};
}

}  // namespace

ZipArchive::ZipArchive(EngineEvents* archiveOwner)
    : owner(archiveOwner), buffer(std::make_unique<uint8_t[]>(kBufferSize)) {}

ZipArchive::~ZipArchive() {
  // The stream's destructor closes an open volume; the events must not reach an owner that
  // may already be gone.
  owner = nullptr;
}

EngineEvents* ZipArchive::SetOwner(EngineEvents* newOwner) {
  EngineEvents* previous = owner;
  owner = newOwner;
  return previous;
}

// ---- the stream's questions, passed to the owner ----------------------------------------

bool ZipArchive::RequestVolume(OperationStatus& status, int32_t disk) {
  // Reading on past the end of a single-volume archive (a header or a search that runs off
  // the end) would take the same file again as the next disk and read it from the start,
  // round and round: that is the end of the archive.
  if (lastVolumeOnly_ && !writing) {
    status.RecordError(terEndOfZipFile);
    return false;
  }
  if (owner == nullptr) return true;
  endRecord.diskEntries = 0;
  return owner->RequestDisk(status, disk + 1);
}

bool ZipArchive::ConfirmVolume(OperationStatus& status) {
  return owner == nullptr || owner->ConfirmDiskInserted(status);
}

bool ZipArchive::ResolveNotEmpty(OperationStatus& status, int32_t& action) {
  return owner == nullptr || owner->ResolveDiskNotEmpty(status, action);
}

bool ZipArchive::CheckVolumeSpace(OperationStatus& status, int32_t disk, bool& askAnother) {
  askAnother = false;
  if (owner == nullptr) return true;
  uint32_t reserve = reserveSpace;
  const bool goOn = owner->CheckDiskSpace(status, disk, askAnother, FreeSpace(volumeName), reserve);
  reserveSpace = reserve;
  return goOn;
}

bool ZipArchive::ContinueProcessing(OperationStatus& status) {
  return owner == nullptr || owner->ContinueProcessing(status);
}

// ---- directory reading ------------------------------------------------------------------

bool ZipArchive::OpenDirectory(OperationStatus& status, const FileMaskList& processList,
                               const FileMaskList& excludeList, bool matchSubfolders,
                               bool* spannedOut, bool preservePaths, bool excludeFolders) {
  if (!Empty()) {
    status.RecordError(terInternalError);
    return false;
  }
  if (!ReadEnd(status)) return false;
  spanned = diskNumber > 0;
  if (spannedOut != nullptr) *spannedOut = spanned;
  if (writing && spanned) {
    status.RecordError(terCannotUpdateSpanned);
    return false;
  }
  return ReadCentralDirectory(status, processList, excludeList, matchSubfolders, preservePaths,
                              excludeFolders);
}

bool ZipArchive::ReadEnd(OperationStatus& status) {
  endRecord.Reset();
  baseOffset = 0;
  diskNumber = 0;
  lastVolumeOnly_ = false;
  if (!existing) return true;
  // FindBackward asks for the last disk itself when the record is not on this volume.
  if (!SeekRaw(status, 0, false, kSeekFromEnd, false)) return false;
  const auto signature = SignatureBytes(EndRecord::kSignature);
  if (!FindBackward(status, signature.data(), 4, kEndSearchReach)) return false;
  endRecordPosition = Tell(false);
  // This is the last volume: an end record that runs off its end has nowhere to go on.
  lastVolumeOnly_ = true;
  if (!ReadEndRecord(status, *this, endRecord)) return false;
  diskNumber = endRecord.diskNumber;
  lastVolumeOnly_ = endRecord.diskNumber == 0;
  if (owner != nullptr && endRecord.commentLength != 0) {
    // The host sees the comment; what it changes here is not kept.
    std::optional<std::u16string> comment = AnsiToWide(endRecord.comment);
    if (!owner->ExchangeZipComment(status, comment, false)) return false;
  }
  return true;
}

void ZipArchive::DetectBaseOffset() {
  // Only a single-volume archive can tell: there the directory ends where the end record
  // begins. When it ends earlier than that, either a program was put in front without
  // adjusting the offsets, or only the directory offset is wrong (a few bytes short, which
  // the signature search copes with). Only the first shifts every offset alike, so the
  // shifted directory must hold a header whose shifted local header offset leads to a local
  // header of the same name.
  if (endRecord.diskNumber != 0 || endRecord.directoryDisk != 0) return;
  const uint64_t endStart = endRecordPosition - 4u;
  const uint64_t expected = uint64_t{endRecord.directoryOffset} + endRecord.directorySize;
  if (endStart <= expected || endStart - expected > 0xFFFFFFFFu - endRecord.directoryOffset) {
    return;
  }
  const uint32_t base = static_cast<uint32_t>(endStart - expected);
  OperationStatus probe;  // a failed probe is no failure of the operation
  uint8_t central[4 + CentralHeaderRecord::kFixedSize] = {};
  if (!SeekVolume(probe, 0, endRecord.directoryOffset + base, kSeekFromBegin) ||
      !ReadExact(probe, central, sizeof central) ||
      ReadLe32(central) != CentralHeaderRecord::kSignature || ReadLe16(central + 34) != 0) {
    return;
  }
  const uint16_t nameLength = ReadLe16(central + 28);
  const uint64_t localOffset = uint64_t{ReadLe32(central + 42)} + base;
  std::string centralName(nameLength, '\0');
  uint8_t local[4 + LocalHeaderRecord::kFixedSize] = {};
  std::string localName(nameLength, '\0');
  if (localOffset > 0xFFFFFFFFu ||
      (nameLength != 0 && !ReadExact(probe, centralName.data(), nameLength)) ||
      !SeekVolume(probe, 0, static_cast<uint32_t>(localOffset), kSeekFromBegin) ||
      !ReadExact(probe, local, sizeof local) || ReadLe32(local) != LocalHeaderRecord::kSignature ||
      ReadLe16(local + 26) != nameLength ||
      (nameLength != 0 && !ReadExact(probe, localName.data(), nameLength)) ||
      localName != centralName) {
    return;
  }
  baseOffset = base;
}

bool ZipArchive::ReadCentralDirectory(OperationStatus& status, const FileMaskList& processList,
                                      const FileMaskList& excludeList, bool matchSubfolders,
                                      bool preservePaths, bool excludeFolders) {
  if (!existing) {
    endRecord.diskEntries = 0;
    endRecord.totalEntries = 0;
    prefixSize = 0;
    return true;
  }
  DetectBaseOffset();
  if (!SeekVolume(status, endRecord.directoryDisk, endRecord.directoryOffset + baseOffset,
                  kSeekFromBegin)) {
    return false;
  }
  const uint32_t total = endRecord.totalEntries;
  uint32_t firstLocal = 0xFFFFFFFF;
  uint32_t read = 0;
  while (total == kUnknownCount || read < total) {
    status.BeginStep(nullptr);
    if (!ReadNextCentral(status)) {
      if (total == kUnknownCount && status.lastCode == tsrCentralHeaderNotFound) {
        status.ClearSkip(0);  // the directory simply ended
        break;
      }
      if (status.LastStepWasError()) return false;
      status.ClearSkip(0);
      status.RecordWarning(twrInvalidFileCount);
      break;
    }
    auto owned = std::make_unique<ZipEntry>();
    ZipEntry* entry = Append(std::move(owned));
    status.BeginStep(entry);
    if (!entry->FillFromCentral(status, &centralRecord)) {
      if (status.LastStepWasError()) return false;
      ++read;
      Remove(entry);
      continue;
    }
    ++read;
    if (entry->diskNumber == 0 && baseOffset != 0) entry->localHeaderOffset += baseOffset;
    if (entry->diskNumber == 0 && entry->localHeaderOffset < firstLocal) {
      firstLocal = entry->localHeaderOffset;
    }
    Reindex(entry);
    if (processList.Empty() ||
        processList.Matches(entry->name, matchSubfolders, preservePaths, excludeFolders)) {
      if (entry->skipReason == tsrIncluded && !excludeList.Empty() &&
          excludeList.Matches(entry->name, matchSubfolders, true, true)) {
        entry->skipReason = tsrFilesToExclude;
      }
      if (owner != nullptr) {
        if (!owner->ProcessZippedEntry(status, *entry)) return false;
        Reindex(entry);  // the destination name was just formed
      }
    } else {
      Remove(entry);
    }
    if (owner != nullptr && !owner->ReportContentsStatus(status, read, std::max(read, total))) {
      return false;
    }
  }
  if (firstLocal == 0xFFFFFFFF) firstLocal = endRecord.directoryOffset + baseOffset;
  prefixSize = firstLocal;
  status.BeginStep(nullptr);
  return true;
}

bool ZipArchive::ReadNextCentral(OperationStatus& status) {
  if (!existing) {
    status.RecordError(terInternalError);
    return false;
  }
  bool backOff = true;
  for (;;) {
    Signature found = Signature::None;
    bool atOnce = false;
    if (!FindNextSignature(status, backOff, found, atOnce)) return false;
    backOff = false;
    if (found == Signature::End) {
      if (endRecord.diskNumber == diskNumber && Tell(false) == endRecordPosition) {
        status.RecordSkip(tsrCentralHeaderNotFound);
        return false;
      }
      continue;
    }
    if (found == Signature::Central) {
      if (!atOnce) status.RecordWarning(twrInvalidCentralOffset);
      centralRecord.Reset();
      return ReadCentralHeader(status, *this, centralRecord);
    }
    // Local headers and data descriptors between central headers are passed over.
  }
}

bool ZipArchive::FindNextSignature(OperationStatus& status, bool backOff, Signature& found,
                                   bool& atOnce) {
  uint8_t pk[2] = {};
  atOnce = ReadExact(status, pk, 1) && pk[0] == 'P' && ReadExact(status, pk + 1, 1) && pk[1] == 'K';
  if (status.LastStepWasError()) return false;
  if (!atOnce) {
    if (backOff && !SeekRaw(status, -16, true, kSeekFromCurrent, false)) return false;
    if (!FindForward(status, kPK, 2, true)) return false;
  }
  for (;;) {
    uint8_t type[2] = {};
    if (!ReadExact(status, type, 2)) return false;
    const uint16_t value = static_cast<uint16_t>(type[0] | (type[1] << 8));
    switch (value) {
      case 0x0201:
        found = Signature::Central;
        return true;
      case 0x0403:
        found = Signature::Local;
        return true;
      case 0x0605:
        found = Signature::End;
        return true;
      case 0x0807:
        found = Signature::Descriptor;
        return true;
      default:
        break;
    }
    atOnce = false;
    if (!ContinueProcessing(status)) return false;
    if (!FindForward(status, kPK, 2, true)) return false;
  }
}

// ---- entry data -------------------------------------------------------------------------

bool ZipArchive::FindLocalHeader(OperationStatus& status, ZipEntry& entry) {
  if (existing && entry.diskNumber > endRecord.diskNumber) {
    // A volume after the last one, which holds the end record, does not exist.
    status.RecordSkip(tsrInvalidDiskNumber);
    return false;
  }
  if (!SeekVolume(status, entry.diskNumber, entry.localHeaderOffset, kSeekFromBegin)) {
    return false;
  }
  const uint32_t start = Tell(false);
  const auto signature = SignatureBytes(LocalHeaderRecord::kSignature);
  if (!FindForward(status, signature.data(), 4, false)) return false;
  if (Tell(false) != start + 4) status.RecordWarning(twrInvalidLocalOffset);
  localRecord.Reset();
  if (!ReadLocalHeader(status, *this, localRecord)) return false;
  // A header further on that carries another name belongs to another entry: its sizes and
  // CRC would win in the merge and pass that entry's data off as this one's.
  if (localRecord.name.value_or(std::string()) != entry.storedName) {
    status.RecordSkip(tsrLocalHeaderData);
    return false;
  }
  entry.MergeLocal(status, &localRecord);
  return !status.LastStepFailed();
}

bool ZipArchive::FindDataDescriptor(OperationStatus& status, ZipEntry& entry) {
  if ((entry.flags & ZipEntry::kFlagDataDescriptor) == 0) return !status.LastStepFailed();
  const uint32_t start = Tell(false);
  const int32_t startDisk = diskNumber;
  const auto signature = SignatureBytes(DataDescriptorRecord::kSignature);
  if (!FindForward(status, signature.data(), 4, false)) return false;
  // A writer never splits a descriptor: one that did not fit starts the next volume, which is
  // just as much "right after the data".
  const bool inPlace = diskNumber == startDisk ? Tell(false) == start + 4 : Tell(false) == 4;
  if (!inPlace) status.RecordWarning(twrInvalidDescriptorOffset);
  DataDescriptorRecord descriptor;
  if (!ReadDataDescriptor(status, *this, descriptor)) return false;
  entry.CheckDescriptor(status, &descriptor);
  return !status.LastStepFailed();
}

}  // namespace tarnex
