// ArchiveStream: the archive file as one byte stream, whether it is a single file, a split
// archive (numbered part files in one folder, none larger than the split size) or a spanned
// archive (one file of the archive's name on each of several removable disks, labelled
// "PKBACK# 001", "PKBACK# 002", ... in order). Reading past the end of a volume moves on to
// the next, a write that does not fit moves on to the next volume, and a seek names a disk
// number and an offset. All writes of an update may go to a temporary file that replaces the
// archive when the stream is closed with commit.
//
// Disk numbers are 0-based; -1 stands for the last volume, whose number is not known until
// its end record has been read. Offsets and sizes are unsigned 32-bit (no ZIP64). Reads
// always come from the volume file; the write target is the temporary file when one is open,
// else the volume file.
//
// Every operation that takes an OperationStatus records its failures there and returns
// false; nothing throws. After any failure the stream stays usable for Close and Discard.
//
// The stream is abstract: a derived class (the zip archive) answers its five volume
// questions, usually by asking the engine and through it the host. Those event operations
// run on the stream's thread and may let the host's message loop run.
//
// Ownership and threads: the stream owns its two file handles, its search buffer and its
// header buffer. It belongs to one operation at a time and is used by one thread. Destroying
// a stream whose volume is still open closes it with commit against a status of its own; no
// volume question can be asked then, so held header bytes that need another volume are lost
// and the temporary file is not committed.
//
// Usual calling order when writing an entry: MarkPosition(false) where its local header
// begins; SetBuffering(true), Write the header (not splittable), SetBuffering(false);
// GetLastWrite for the disk and offset where the header landed; Write the data splittable;
// then SwapToMark(true, true) to rewrite the header in place and SwapToMark(false, false) to
// come back (a failing SwapToMark means the mark was lost to a change of volume: write a data
// descriptor instead); after a failed entry SwapToMark(false, false) and Truncate. Finally
// Close(commit = last severity not Error) and, if the operation failed, Discard.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "storage/header_buffer.h"
#include "storage/platform_files.h"

namespace tarnex {

class OperationStatus;

// Origins of SeekVolume and SeekRaw.
inline constexpr int kSeekFromBegin = 0;
inline constexpr int kSeekFromCurrent = 1;
inline constexpr int kSeekFromEnd = 2;

// All ones: no mark, unknown or unlimited space, no open volume (Tell).
inline constexpr uint32_t kNoPosition = 0xFFFFFFFF;

class ArchiveStream {
 public:
  static constexpr uint32_t kSearchBufferSize = 32768;
  static constexpr uint32_t kCopyBlockSize = 32768;

  ArchiveStream();
  virtual ~ArchiveStream();
  ArchiveStream(const ArchiveStream&) = delete;
  ArchiveStream& operator=(const ArchiveStream&) = delete;

  // ---- opening and closing ---------------------------------------------------------------

  // Opens the last volume of the archive `name` (for writing: creates it when missing) and,
  // when `tempName` is not empty, a temporary file that receives every write. The temporary
  // file is created anew and exclusively (never over an existing file or link; a clash makes
  // a fresh name in the same folder, so TempName() may differ from `tempName`) and is
  // readable by its owner only until it is committed. Spanning applies only to writing, with
  // tdsAlways, or tdsRemovableDrivesOnly on a swappable drive (`spanningMode` holds a
  // tneDiskSpanning value: 0 never, 1 always, 2 removable drives only). `splitSize` 0 = no
  // splitting; a split archive needs a base name whose extension holds no digit (503).
  bool Open(OperationStatus& status, std::u16string_view name, bool write,
            std::u16string_view tempName, int32_t spanningMode, uint32_t splitSize);
  // Flushes buffered header bytes (warning 300), closes and labels the volume, closes the
  // temporary file and, with `commit`, moves it onto the archive (which keeps the
  // permissions of the archive it replaces); a temporary file whose held bytes could not be
  // written is not committed. True unless the last severity is Error.
  bool Close(OperationStatus& status, bool commit);
  // On a closed stream after a failed write: deletes the temporary file and the volume files
  // the write created (all parts of a new split archive); an archive that existed is kept.
  bool Discard(OperationStatus& status);

  // ---- reading ---------------------------------------------------------------------------

  // Reads at least one byte (up to `length`) into `buffer`. At the end of a volume moves on
  // to the next one, unless `noAdvance` is set, which fails with 502 instead.
  bool ReadSome(OperationStatus& status, void* buffer, uint32_t length, uint32_t& count,
                bool noAdvance = false);
  // Reads exactly `length` bytes, across volumes.
  bool ReadExact(OperationStatus& status, void* buffer, uint32_t length);

  // ---- writing ---------------------------------------------------------------------------

  // Writes all `length` bytes, moving to further volumes as needed. A `splittable` record may
  // be divided between volumes; one that is not lands whole on one volume (512 when it is
  // longer than the split size). While header buffering is on, the bytes are only held.
  bool Write(OperationStatus& status, const void* data, uint32_t length, bool splittable);
  // Copies `count` bytes from the volume file to the temporary file (kept entries).
  bool CopyFromArchive(OperationStatus& status, uint32_t count);
  // Header buffering on, or the held bytes written as one unsplittable record and off.
  bool SetBuffering(OperationStatus& status, bool on);
  // Remembers the write target's position; `unlimitedWrites`: later writes are not counted
  // against the free space and never move to another volume.
  void MarkPosition(bool unlimitedWrites);
  // Moves the write target back to the mark (with `markFirst`, the current position becomes
  // the new mark first, so two such calls swap between two places). Fails, recording
  // nothing, when no volume is open or the mark was lost to a change of volume.
  bool SwapToMark(bool markFirst, bool unlimitedAfter);
  // Where and how long the last direct write began (any pointer may be null). For a record
  // that is never split this is the volume where the whole record landed.
  void GetLastWrite(int16_t* disk, uint32_t* offset, uint32_t* length) const;
  // Cuts the write target at its current position; always true.
  bool Truncate();

  // ---- positioning -----------------------------------------------------------------------

  // Goes to volume `disk` when needed (origin not current and another disk, or disk -1),
  // then moves the volume file's position by `offset` from `origin` (kSeekFrom...).
  bool SeekVolume(OperationStatus& status, int32_t disk, uint32_t offset, int origin);
  // Moves within the current file only: the temporary file when `onTemp` is set and it is
  // open, else the volume file. With `backward` the offset must be negative; otherwise it
  // is taken as an unsigned 32-bit value.
  bool SeekRaw(OperationStatus& status, int64_t offset, bool backward, int origin, bool onTemp);
  // Position of the temporary file (`onTemp` and open) or the volume file; kNoPosition when
  // no volume is open.
  uint32_t Tell(bool onTemp) const;
  // Positions the stream just after the next occurrence of the pattern, reading forward
  // (across volumes unless `noAdvance`).
  bool FindForward(OperationStatus& status, const void* pattern, uint32_t length, bool noAdvance);
  // Positions the stream just after the last occurrence of the pattern within `reach` bytes
  // before the current position; when there is none, asks for the last disk and searches
  // again there.
  bool FindBackward(OperationStatus& status, const void* pattern, uint32_t length, uint32_t reach);
  // Closes the current volume (committing a temporary file that holds a volume of a new
  // split or spanned archive) and opens volume `disk`.
  bool NextVolume(OperationStatus& status, int32_t disk);

  // ---- volumes, names and space ----------------------------------------------------------

  // The volume file name of `disk` for `base`; true when it is a numbered part name
  // (backup.zip, backup.z02, ... backup.z100; archive, ar02, ...; disk -1 finds the last
  // existing part). A name whose extension holds a digit is never numbered.
  static bool PartName(std::u16string& out, std::u16string_view base, int32_t disk);
  // Decimal digits of `value` with leading zeros up to `minDigits`.
  static std::u16string FormatNumber(int32_t value, int minDigits);
  // Deletes everything below `folder` (read-only files included; links are removed, never
  // followed) and removes the volume label. The result is that of the label removal.
  static bool EraseVolume(std::u16string_view folder);
  // Bytes that may be written on the volume of `path`, all ones from 4 GB up, counting the
  // open volume file as free.
  uint32_t FreeSpace(std::u16string_view path) const;
  // True when two file records describe the same file, unchanged.
  static bool SameFile(const FileInformation& a, const FileInformation& b);

  // ---- state -----------------------------------------------------------------------------

  bool IsOpen() const { return volumeHandle != kInvalidHandle; }
  bool HasTempFile() const { return tempHandle != kInvalidHandle; }
  bool IsWriting() const { return writing; }
  bool IsExisting() const { return existing; }
  bool IsSpanning() const { return spanning; }
  bool IsNumbered() const { return numbered; }
  bool IsBuffering() const { return headerBuffer.IsOn(); }
  bool HasMark() const { return markPosition != kNoPosition; }
  bool IsUnlimited() const { return unlimited; }
  uint32_t SplitSize() const { return splitSize; }
  int32_t DiskNumber() const { return diskNumber; }
  // The directory reader sets the disk number of the end record (0 for a new archive).
  void SetDiskNumber(int32_t disk) { diskNumber = disk; }
  uint32_t ReserveSpace() const { return reserveSpace; }
  void SetReserveSpace(uint32_t bytes) { reserveSpace = bytes; }
  uint32_t RemainingSpace() const { return remainingSpace; }
  int32_t LastLabelNumber() const { return lastLabelNumber; }
  const std::u16string& BaseName() const { return baseName; }
  const std::u16string& VolumeName() const { return volumeName; }
  const std::u16string& TempName() const { return tempName; }

 protected:
  // ---- the five questions a derived class answers ----------------------------------------

  // Asks for disk `disk` (0-based, -1 = the last) to be inserted or the part provided. False:
  // give up (a code has been recorded).
  virtual bool RequestVolume(OperationStatus& status, int32_t disk) = 0;
  // A volume is about to be used after a request; false stops the volume search.
  virtual bool ConfirmVolume(OperationStatus& status) = 0;
  // A disk inserted for writing holds files. `action` holds a tneNotEmptyAction value (0
  // erase, 1 append, 2 ask for another disk, 3 abort) and comes preset to 1 (append).
  virtual bool ResolveNotEmpty(OperationStatus& status, int32_t& action) = 0;
  // A disk is about to be written; set `askAnother` (preset false) to refuse it, and
  // reserveSpace to leave bytes free on it.
  virtual bool CheckVolumeSpace(OperationStatus& status, int32_t disk, bool& askAnother) = 0;
  // Between steps; false: stop (the operation was aborted and 518 recorded).
  virtual bool ContinueProcessing(OperationStatus& status) = 0;

  // ---- volume search and labelling -------------------------------------------------------

  // Finds, asks for, checks and opens the volume file of `disk`; sets diskNumber and
  // remainingSpace.
  bool OpenVolume(OperationStatus& status, int32_t disk, bool askFirst);
  // Closes the volume file; a spanned disk gets its "PKBACK# nnn" label. Always true.
  bool CloseVolume(OperationStatus& status);
  // A disk inserted for a spanned write holds files: asks what to do (erase, append, ask for
  // another disk, abort). `askAgain` is set when another disk is wanted.
  bool CheckDiskNotEmpty(OperationStatus& status, bool& askAgain);

  // Fields, in the order of the design.
  std::u16string baseName;    // the archive name given to Open
  std::u16string volumeName;  // path of the current volume file
  bool spanning = false;      // may span disks; only while writing
  uint32_t splitSize = 0;     // largest size of one volume file; 0 = no splitting
  uint32_t reserveSpace = 0;  // bytes to leave free on the current disk (spanning only)
  int32_t diskNumber = -1;    // current volume, -1 = the last
  FileHandle volumeHandle = kInvalidHandle;
  bool existing = false;  // the file opened by Open held data
  bool writing = false;
  std::u16string tempName;  // temporary file receiving all writes; empty = none
  FileHandle tempHandle = kInvalidHandle;
  FileInformation previousVolume;  // volume last closed by NextVolume
  bool numbered = false;           // volume names are formed by part numbering
  std::unique_ptr<uint8_t[]> searchBuffer;
  HeaderBuffer headerBuffer;  // headerBuffer/headerCapacity/headerUsed of the design
  uint32_t markPosition = kNoPosition;
  bool unlimited = false;
  int16_t lastWriteDisk = -1;
  uint32_t lastWriteOffset = 0;
  uint32_t lastWriteLength = 0;
  int32_t lastLabelNumber = 0;
  uint32_t remainingSpace = kNoPosition;

 private:
  FileHandle WriteTarget() const;
  bool WriteRaw(OperationStatus& status, const void* data, uint32_t count, uint32_t& written);
  bool OpenTemp(OperationStatus& status);
  bool CloseTemp(OperationStatus& status, bool commit);
  bool CommitTemp(OperationStatus& status);
  void CloseVolumeHandle();
  // The folder that stands for the drive root of `path` in volume questions.
  static std::u16string VolumeRoot(std::u16string_view path);

  // Folder in which fresh temporary names are made after a name clash.
  std::u16string tempFolder;
  // The file at tempName was made by this stream (so Discard may delete it).
  bool tempCreated = false;
  // The volume files were made by this Open for a new archive (so Discard may delete them).
  bool discardable = false;
  // Set while the destructor closes the stream: no volume change may be asked for then.
  bool destroying = false;
};

}  // namespace tarnex
