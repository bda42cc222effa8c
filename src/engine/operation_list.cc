// ListZipContents: reads an archive's directory and offers every entry to
// ProcessZippedEntry, as an unzip with the current settings would see it, without reading
// any entry's data or changing the archive. It serves ListZipContents and GetZipContents
// (selection settings applied) and GetZipFileInformation (every entry, spanned flag wanted).

#include "engine/result_codes.h"
#include "engine/zip_engine.h"

namespace tarnex {

int32_t ZipEngine::ListZipContents(bool applySelection, bool* spanned) {
  if (spanned != nullptr) *spanned = false;
  OperationStatus status;
  if (!StartOperation(status)) return status.FinalResult();

  if (archive.Open(status, zipFilename, false, u"", tdsRemovableDrivesOnly, 0)) {
    if (applySelection) {
      archive.OpenDirectory(status, filesToProcess, filesToExclude, processSubfolders, spanned,
                            preservePaths, (excludedFileAttributes & tfaFolder) != 0);
    } else {
      // Information sums up the whole archive: no mask selects or excludes anything.
      const FileMaskList none;
      archive.OpenDirectory(status, none, none, true, spanned, true, false);
    }
  }
  archive.Close(status, false);
  status.context = nullptr;  // it may point into the list emptied next
  archive.Clear();
  return status.FinalResult();
}

}  // namespace tarnex
