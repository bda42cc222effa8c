#include "selection/disk_scan.h"

#include <memory>
#include <new>
#include <string_view>

#include "engine/engine_events.h"
#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/zip_entry.h"
#include "format/zip_entry_list.h"
#include "selection/file_mask_list.h"
#include "selection/wild_match.h"
#include "storage/entry_time.h"
#include "storage/path_helpers.h"
#include "storage/platform_files.h"
#include "storage/volume_services.h"

namespace tarnex {
namespace {

// The values one mask walks with.
struct MaskValues {
  bool recurse = false;           // subfolders are entered
  bool keepEmptyFolders = false;  // a folder entry stays when no file of its own was taken
  bool checkDuplicates = false;   // a disk path already listed is not listed again
};

// A listing closed on every way out of a folder level.
class Search {
 public:
  explicit Search(FileHandle handle) : handle_(handle) {}
  ~Search() {
    if (handle_ != kInvalidHandle) FindClose(handle_);
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  bool Found() const { return handle_ != kInvalidHandle; }
  bool Next(FindRecord& record) { return FindNext(handle_, record); }

 private:
  FileHandle handle_;
};

std::unique_ptr<ZipEntry> NewEntry() {
  return std::unique_ptr<ZipEntry>(new (std::nothrow) ZipEntry);
}

class DiskScanner {
 public:
  DiskScanner(OperationStatus& status, const ScanSettings& settings, ZipEntryList& diskFiles,
              EngineEvents& events)
      : status_(status), settings_(settings), diskFiles_(diskFiles), events_(events) {}

  bool OfferKeptList();
  bool ScanAll();

 private:
  bool AddVolumeLabel();
  bool ScanMask(std::u16string_view mask, bool first);
  bool WalkFolder(const std::u16string& relFolder, std::u16string_view wildFolder,
                  std::u16string_view namePattern, const MaskValues& values);
  bool AddFile(const std::u16string& relFolder, const FindRecord& found, const MaskValues& values,
               bool& anyIncluded);
  bool AddFolderEntry(std::unique_ptr<ZipEntry> folder, const std::u16string& relFolder);
  bool Fill(ZipEntry& entry, std::u16string_view name, std::u16string diskPath,
            const FindRecord& found);
  // Offers the listed candidate of the step just begun to the host and ends the step; false
  // only when the offer ended in an Error.
  bool Offer(ZipEntry* entry);

  OperationStatus& status_;
  const ScanSettings& settings_;
  ZipEntryList& diskFiles_;
  EngineEvents& events_;
  std::u16string base_;  // the base folder, ending in a separator unless empty or "C:"
};

bool DiskScanner::OfferKeptList() {
  for (auto& slot : diskFiles_) {
    ZipEntry* entry = slot.get();
    if (entry == nullptr) {
      status_.RecordError(terInternalError);
      return false;
    }
    status_.BeginStep(entry);
    entry->written = false;
    if (!Offer(entry)) return false;
  }
  return true;
}

bool DiskScanner::ScanAll() {
  if (settings_.filesToProcess == nullptr || settings_.filesToExclude == nullptr) {
    status_.RecordError(terInternalError);
    return false;
  }
  base_ = settings_.basePath;
  const bool driveOnly = base_.size() == 2 && base_[1] == u':';
  if (!base_.empty() && !IsSeparator(base_.back()) && !driveOnly) base_.push_back(u'\\');

  if (!AddVolumeLabel()) return false;
  bool first = true;
  for (const std::u16string& mask : settings_.filesToProcess->Masks()) {
    if (!ScanMask(mask, first)) return false;
    first = false;
  }
  return true;
}

bool DiskScanner::AddVolumeLabel() {
  if (!settings_.includeVolume || base_.empty()) return true;
  // On Linux the volume is the mount that holds a path, so the base folder itself names the
  // volume; its root ("/") would name the root file system, which may be another volume.
  std::u16string label;
  if (!GetVolumeName(base_, label)) return true;
  // A volume without a label has no name to store: an entry with an empty name would
  // make an archive entry without a name.
  if (label.empty()) return true;
  if (label.size() > kMaxPath) label.resize(kMaxPath);
  std::unique_ptr<ZipEntry> entry = NewEntry();
  if (!entry) {
    status_.RecordError(terMemory);
    return false;
  }
  entry->externalAttributes = kAttrVolume;
  entry->SetName(label);
  entry->diskPath = label;
  ZipEntry* listed = diskFiles_.Append(std::move(entry));
  status_.BeginStep(listed);
  return Offer(listed);
}

bool DiskScanner::ScanMask(std::u16string_view mask, bool first) {
  MaskValues values;
  values.recurse = settings_.processSubfolders;
  values.keepEmptyFolders = settings_.includeFolders;
  const MaskSuffix suffix = SplitMaskSuffix(mask);
  if (suffix.present) {
    if (suffix.kind == u'R' || suffix.kind == u'r') {
      values.recurse = true;
    } else if (suffix.kind == u'S' || suffix.kind == u's') {
      values.recurse = true;
      values.keepEmptyFolders = false;
    }
  }
  // Without preserved paths, files of the same name in different folders are told apart
  // only by their disk paths, so even the first mask checks for files seen twice there.
  values.checkDuplicates = !first || (settings_.processSubfolders && !settings_.preservePaths);

  std::u16string root;
  std::u16string folder;
  std::u16string name;
  SplitPath(suffix.mask, &root, &folder, &name);
  const std::u16string relFolder = root + MaskFolder(folder);
  const std::u16string wildFolder = MaskPattern(folder);

  const size_t before = diskFiles_.Count();
  if (!WalkFolder(relFolder, wildFolder, name, values)) return false;
  if (diskFiles_.Count() == before) {
    std::unique_ptr<ZipEntry> named = NewEntry();
    if (!named) {
      status_.RecordError(terMemory);
      return false;
    }
    named->SetName(suffix.mask);
    status_.BeginStep(named.get());
    status_.RecordWarning(kWarningNothingAdded);
    status_.BeginStep(nullptr);
  }
  return true;
}

bool DiskScanner::WalkFolder(const std::u16string& relFolder, std::u16string_view wildFolder,
                             std::u16string_view namePattern, const MaskValues& values) {
  // Without recursion or a folder pattern the system's search matches the names itself.
  const bool searchByName = !values.recurse && wildFolder.empty();
  const std::u16string folderPath = base_ + relFolder;
  std::u16string pattern = folderPath;
  pattern.append(searchByName ? namePattern : std::u16string_view(u"*"));
  if (pattern.size() > kMaxPath) return true;

  bool anyIncluded = false;
  std::unique_ptr<ZipEntry> folderEntry;
  FindRecord found;
  Search search(FindFirst(pattern, found));
  if (!search.Found()) return true;
  do {
    if (found.name == u".") {
      if (settings_.preservePaths && wildFolder.empty() && !relFolder.empty() &&
          (settings_.includeFolders || namePattern.empty())) {
        if (folderEntry) {
          status_.RecordError(terInternalError);
          return false;
        }
        folderEntry = NewEntry();
        if (!folderEntry) {
          status_.RecordError(terMemory);
          return false;
        }
        if (!Fill(*folderEntry, relFolder, folderPath, found) ||
            (values.checkDuplicates &&
             diskFiles_.FindByDiskPath(folderPath, true, true) != nullptr)) {
          folderEntry.reset();
          if (status_.LastStepWasError()) return false;
        }
      }
    } else if (found.name == u"..") {
      // The parent is never part of the walk.
    } else if ((found.attributes & kAttrFolder) != 0) {
      if ((values.recurse || !wildFolder.empty()) &&
          FirstComponentMatches(found.name, wildFolder)) {
        std::u16string below = relFolder + found.name;
        below.push_back(u'\\');
        if (!WalkFolder(below, DropFirstComponent(wildFolder), namePattern, values)) {
          return false;
        }
      }
    } else if (wildFolder.empty() && (searchByName || WildMatch(found.name, namePattern))) {
      if (!AddFile(relFolder, found, values, anyIncluded)) return false;
    }
    if (!events_.ContinueProcessing(status_)) return false;
  } while (search.Next(found));

  if (!folderEntry) return true;
  if (!anyIncluded && !values.keepEmptyFolders) return true;
  return AddFolderEntry(std::move(folderEntry), relFolder);
}

bool DiskScanner::AddFile(const std::u16string& relFolder, const FindRecord& found,
                          const MaskValues& values, bool& anyIncluded) {
  std::u16string diskPath = base_ + relFolder + found.name;
  const std::u16string relative = relFolder + found.name;
  const bool tooLong = diskPath.size() > kMaxPath;
  if (tooLong && settings_.filesToExclude->Matches(relative, true, false, true)) return true;
  std::unique_ptr<ZipEntry> entry = NewEntry();
  if (!entry) {
    status_.RecordError(terMemory);
    return false;
  }
  if (tooLong) {
    // A path longer than the system's paths cannot be opened here: the file is not taken,
    // and it is skipped out loud rather than left out without a word.
    entry->SetName(settings_.preservePaths ? std::u16string_view(relative)
                                           : std::u16string_view(found.name));
    entry->diskPath = std::move(diskPath);
    ZipEntry* listed = diskFiles_.Append(std::move(entry));
    status_.BeginStep(listed);
    status_.RecordSkip(tsrOpenFile);
    status_.BeginStep(nullptr);
    return true;
  }
  const std::u16string_view name =
      settings_.preservePaths ? std::u16string_view(relative) : std::u16string_view(found.name);
  if (!Fill(*entry, name, std::move(diskPath), found)) return !status_.LastStepWasError();
  if (values.checkDuplicates &&
      diskFiles_.FindByDiskPath(entry->diskPath, true, false) != nullptr) {
    return true;
  }
  ZipEntry* listed = diskFiles_.Append(std::move(entry));
  status_.BeginStep(listed);
  if (settings_.filesToExclude->Matches(relative, true, false, true)) {
    listed->skipReason = tsrFilesToExclude;
  } else {
    listed->skipReason = tsrIncluded;
    anyIncluded = true;
  }
  return Offer(listed);
}

bool DiskScanner::AddFolderEntry(std::unique_ptr<ZipEntry> folder,
                                 const std::u16string& relFolder) {
  ZipEntry* listed = diskFiles_.Append(std::move(folder));
  status_.BeginStep(listed);
  const bool excluded =
      settings_.filesToExclude->Matches(relFolder, false, settings_.preservePaths, true);
  listed->skipReason = excluded ? tsrFilesToExclude : tsrIncluded;
  return Offer(listed);
}

bool DiskScanner::Fill(ZipEntry& entry, std::u16string_view name, std::u16string diskPath,
                       const FindRecord& found) {
  if (diskPath.empty()) {
    status_.RecordError(terInternalError);
    return false;
  }
  // A name that is only a root (a mask such as "/*" meeting its own root folder) names
  // nothing inside the archive.
  const std::u16string stripped = StripRoot(name);
  if (stripped.empty()) return false;
  entry.SetName(stripped);
  entry.diskPath = std::move(diskPath);
  entry.externalAttributes = found.attributes & ~kAttrNormal;
  entry.uncompressedSize = found.sizeLow;
  entry.SetLastModified(FileTimeToEntryTime(found.lastWriteTime));
  entry.SetCreated(FileTimeToEntryTime(found.creationTime));
  entry.SetLastAccessed(FileTimeToEntryTime(found.lastAccessTime));
  return entry.BuildExtraFields(status_, settings_.extraHeaders);
}

bool DiskScanner::Offer(ZipEntry* entry) {
  if (!events_.PreprocessDiskFile(status_, *entry) && status_.LastStepWasError()) return false;
  // The host may have renamed the candidate; the list's lookups must see its new names.
  diskFiles_.Reindex(entry);
  status_.BeginStep(nullptr);
  return true;
}

}  // namespace

bool ScanDisk(OperationStatus& status, const ScanSettings& settings, ZipEntryList& diskFiles,
              EngineEvents& events) {
  DiskScanner scanner(status, settings, diskFiles, events);
  // Whatever the operation's previous step left in the last code belongs to that step; the
  // scan's own "stop on Error" tests must see only what the scan records.
  status.BeginStep(nullptr);
  if (!diskFiles.Empty()) return scanner.OfferKeptList();
  return scanner.ScanAll();
}

}  // namespace tarnex
