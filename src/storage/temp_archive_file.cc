#include "storage/temp_archive_file.h"

#include "storage/file_modes_posix.h"
#include "storage/path_helpers.h"

namespace tarnex {
namespace {

// Name clashes come from leftovers or from someone planting names; a few fresh names are
// plenty (each costs one tick of the name generator).
constexpr int kNameAttempts = 32;

bool IsNameClash(uint32_t error) {
  return error == kErrorFileExists || error == kErrorAlreadyExists;
}

std::u16string FolderOf(std::u16string_view path) {
  std::u16string root;
  std::u16string folder;
  SplitPath(path, &root, &folder, nullptr);
  return root + folder;
}

}  // namespace

std::u16string TempFolderOf(std::u16string_view tempName) {
  std::u16string folder = FolderOf(tempName);
  return folder.empty() ? std::u16string(u"./") : folder;
}

FileHandle CreateTempFileExclusive(std::u16string& name, std::u16string_view folder) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const FileHandle handle =
        OpenFileHandle(name, kAccessWrite, 0, kCreateNew, kAttrNormal | kFlagPrivate);
    if (handle != kInvalidHandle) return handle;
    if (!IsNameClash(GetLastError())) return kInvalidHandle;
    name = MakeTempFileName(folder);
  }
  SetLastError(kErrorFileExists);
  return kInvalidHandle;
}

bool CommitTempFile(std::u16string& tempName, std::u16string_view archive) {
  uint32_t bits = 0;
  if (!GetPermissionBits(archive, bits)) bits = NewFilePermissionBits();

  // Next to the archive first. A move never replaces a file, so a clash means another name.
  const std::u16string archiveFolder = TempFolderOf(archive);
  std::u16string staged = MakeTempFileName(archiveFolder);
  bool moved = false;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (MoveFileTo(tempName, staged)) {
      moved = true;
      break;
    }
    if (!IsNameClash(GetLastError())) return false;
    staged = MakeTempFileName(archiveFolder);
  }
  if (!moved) return false;
  tempName = staged;

  // One rename puts the new archive in place: should it fail, the old archive is still
  // there, whole.
  SetPermissionBits(tempName, bits);
  if (!ReplaceFileWith(archive, tempName)) return false;
  tempName.clear();
  return true;
}

}  // namespace tarnex
