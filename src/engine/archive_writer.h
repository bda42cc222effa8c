// ArchiveWriter: the building blocks that write an archive: the self-extractor prefix, the
// kept entries, new entries (local header, data, header rewritten in place or a data
// descriptor), the central directory and the end record. Zip uses all of them; RemoveFiles
// and Convert reuse the entry, directory and end-record blocks.
//
// A writer works on one ZipArchive opened for writing and reaches the host through the
// archive's owner (none: no events, and name clashes are settled without asking). It lives
// for one operation on that operation's thread and owns nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/operation_status.h"

namespace tarnex {

class ZipArchive;
class ZipEntry;
class ZipEntryList;

class ArchiveWriter {
 public:
  ArchiveWriter(ZipArchive& archive, OperationStatus& status) : archive_(archive), status_(status) {}

  // Copies the program in front of the old archive into the temporary file.
  bool CopySfxPrefix();
  // Writes the module file in front of the new archive, whole on the first volume.
  bool WriteSfxModule(std::u16string_view modulePath);
  // Settles name clashes, copies the kept entries, writes the new ones and the directory.
  bool WriteArchiveBody(ZipEntryList& diskFiles, ZipEntryList& memoryFiles);
  bool ResolveDuplicates(ZipEntryList& older, ZipEntryList& newer, bool replaceAllowed,
                         bool inPlace);
  bool CopyExistingEntries();
  bool WriteNewEntries(ZipEntryList& list);
  bool WriteEntryHeader(ZipEntry& entry, bool withExtraFields);
  bool WriteEntryData(ZipEntry& entry);
  bool FinishEntry(ZipEntry& entry);
  bool WriteEntryDescriptor(ZipEntry& entry);
  // Starts a fresh directory at the write target's position.
  void BeginDirectory();
  bool WriteCentralDirectory(ZipEntryList& list);
  bool WriteEndRecord();
  // The split marker that opens a new split or spanned archive.
  bool WriteSplitMarker();

 private:
  // Writes the end record once at the current place.
  bool WriteEndRecordOnce();

  ZipArchive& archive_;
  OperationStatus& status_;
};

}  // namespace tarnex
