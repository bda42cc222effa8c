// The disk scan: collects the files that PreviewFiles and Zip would take. Each mask of the
// process list is walked in turn, relative to the base folder; every file found (and, where
// the settings ask for them, every folder and the base folder's volume label) becomes a
// ZipEntry named for the archive, is appended to the disk-file list in the order found and,
// right after that, is offered to the host's PreprocessDiskFile. Candidates selected by the
// exclude list stay in the list with skip reason 1, so the host sees them too.
//
// When the list is not empty as the scan starts (a preview left it), no folder is read: the
// candidates already listed are offered to PreprocessDiskFile again.
//
// Order: the items of a folder come as the platform's listing returns them; a subfolder is
// walked where the listing meets it, and a folder's own entry follows everything below it.
//
// Limits: a path the scan builds (base folder, folder and name) holds at most kMaxPath
// characters. A folder whose search pattern would be longer is not searched and a file whose
// path would be longer is passed over, as if it were not there; nothing is cut, since a cut
// path would name another file.
//
// The scan owns nothing: the list owns its entries, the settings and events belong to the
// caller. It runs on the operation's thread and holds no lock.
#pragma once

#include <cstdint>
#include <string>

namespace tarnex {

class EngineEvents;
class FileMaskList;
class OperationStatus;
class ZipEntryList;

// What the scan reads from its caller when it starts.
struct ScanSettings {
  std::u16string basePath;                       // prefix of every folder searched
  const FileMaskList* filesToProcess = nullptr;  // one walk per mask, in list order
  const FileMaskList* filesToExclude = nullptr;  // selected candidates get skip reason 1
  bool processSubfolders = false;                // default recursion of every mask
  bool preservePaths = true;    // names keep their folders; folder entries only then
  uint32_t extraHeaders = 0;    // tneExtraHeader bits of the extra fields built per candidate
  bool includeFolders = false;  // folder entries are made (tfaFolder not excluded)
  bool includeVolume = false;   // the volume-label entry is made (tfaVolume not excluded)
};

// Fills `diskFiles` (or offers its kept candidates again) and offers every candidate to
// `events`. True when every candidate was offered; false when the scan stopped: an Error
// was recorded (999 for a broken precondition such as a missing mask list, 511 when an
// entry cannot be allocated), ContinueProcessing refused, or PreprocessDiskFile refused
// with an Error (a refusal with a Skip only ends that candidate). Warning 323, with a
// temporary entry named with the mask as context, marks a mask that added nothing.
// Candidates appended before a stop stay in the list.
bool ScanDisk(OperationStatus& status, const ScanSettings& settings, ZipEntryList& diskFiles,
              EngineEvents& events);

}  // namespace tarnex
