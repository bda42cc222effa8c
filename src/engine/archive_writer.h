// ArchiveWriter: the building blocks that write an archive: the self-extractor prefix, the
// kept entries, new entries (local header, data, header rewritten in place or a data
// descriptor), the central directory and the end record. Zip uses all of them; RemoveFiles
// and Convert reuse the entry, directory and end-record blocks.
//
// A writer works on one ZipArchive opened for writing and reaches the host through the
// archive's owner (none: no events, and name clashes are settled without asking). It lives
// for one operation on that operation's thread and owns nothing.
//
// Promises the callers rely on:
// - A new entry that fails leaves nothing behind: its local header and data are cut off
//   again (warning 305 when that is no longer possible).
// - An entry taken from an archive keeps the DOS date and time its headers carry where
//   something depends on them: an encrypted entry with a data descriptor (its password check
//   byte was made from that time) and an entry whose local header stays where it is (an
//   update in place), whose central header must agree with it.
// - After a host aborts in the comment exchange the end record is still written and the
//   abort no longer counts as the last step, so the finished archive is committed; the
//   operation's result stays 518.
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
  ArchiveWriter(ZipArchive& archive, OperationStatus& status)
      : archive_(archive), status_(status) {}

  // Copies the program in front of the old archive into the temporary file.
  bool CopySfxPrefix();
  // Writes the module file in front of the new archive, whole on the first volume.
  bool WriteSfxModule(std::u16string_view modulePath);
  // Settles name clashes, copies the kept entries, writes the new ones and the directory.
  bool WriteArchiveBody(ZipEntryList& diskFiles, ZipEntryList& memoryFiles);
  // Marks the loser of every stored-name clash between the two lists: in place the newer
  // entry (15); with replacing allowed the owner's ConfirmReplace decides by its mark (the
  // older entry is replaced when it leaves none); otherwise the older entry (13).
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
  // Back to where the failed entry's local header began, and the rest cut off.
  void CutBackFailedEntry();
  // Marks the place of a local header that went whole to the next volume (the change of
  // volume forgot the mark made before it).
  void MarkMovedHeader(const ZipEntry& entry, int32_t diskBefore);

  ZipArchive& archive_;
  OperationStatus& status_;
  // Volume of the last central header written, for the count of headers on the last disk.
  int32_t lastHeaderDisk_ = -1;
};

}  // namespace tarnex
