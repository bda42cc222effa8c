// Platform file services: the one layer through which the system touches files, folders,
// volumes and the clock. Names are 16-bit strings everywhere above this layer and UTF-8 on
// disk; this layer converts, and turns both `\` and `/` into `/` for the system calls.
//
// Every wrapper hands back what the system gave (a handle, a flag, a number) and leaves a
// last-error value in the Windows numbering that callers test (see the kError constants);
// errno is mapped to those values in one place. Nothing here records into an
// OperationStatus: callers choose the code. The functions keep no shared state and may run
// on any thread (the last error is per thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/entry_time.h"

namespace tarnex {

// ---- last error -------------------------------------------------------------------------
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 14;
inline constexpr uint32_t kErrorNotSameDevice = 17;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorWriteProtect = 19;
inline constexpr uint32_t kErrorNotReady = 21;
inline constexpr uint32_t kErrorGeneralFailure = 31;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorCallNotImplemented = 120;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorFilenameTooLong = 206;

uint32_t GetLastError();
void SetLastError(uint32_t error);
// The Windows-numbered error that stands for an errno value.
uint32_t ErrorFromErrno(int errnoValue);

// ---- file attributes --------------------------------------------------------------------
inline constexpr uint32_t kAttrReadOnly = 1;
inline constexpr uint32_t kAttrHidden = 2;
inline constexpr uint32_t kAttrSystem = 4;
inline constexpr uint32_t kAttrVolume = 8;
inline constexpr uint32_t kAttrFolder = 16;
inline constexpr uint32_t kAttrArchive = 32;
inline constexpr uint32_t kAttrNormal = 128;
inline constexpr uint32_t kAttrCompressed = 2048;
inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;

// ---- handles ----------------------------------------------------------------------------
// An opaque handle; the invalid handle is all ones. Callers test for it, never for zero.
using FileHandle = intptr_t;
inline constexpr FileHandle kInvalidHandle = -1;

// Access, sharing, disposition and flag values of OpenFileHandle.
inline constexpr uint32_t kAccessRead = 0x80000000;
inline constexpr uint32_t kAccessWrite = 0x40000000;
inline constexpr uint32_t kShareRead = 1;
inline constexpr uint32_t kShareWrite = 2;
inline constexpr uint32_t kShareDelete = 4;
inline constexpr uint32_t kCreateNew = 1;     // fails with 80 when the file exists
inline constexpr uint32_t kCreateAlways = 2;  // truncates; last error 183 when it existed
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kOpenAlways = 4;  // last error 183 when it existed
inline constexpr uint32_t kTruncateExisting = 5;
inline constexpr uint32_t kFlagSequentialScan = 0x08000000;
inline constexpr uint32_t kFlagBackupSemantics = 0x02000000;  // needed to open a folder
// Owner-only permissions for files that hold data in transit (temporary archives).
inline constexpr uint32_t kFlagPrivate = 0x00000100;

// Opens or creates a file. kCreateNew is an exclusive create that never follows a symbolic
// link at that name; the other creating dispositions never create a file through a dangling
// link either. A folder opens only with kFlagBackupSemantics (else 5); pipes and sockets
// are refused with 5, since reading them could block for ever. Sharing is not enforced.
FileHandle OpenFileHandle(std::u16string_view path, uint32_t access, uint32_t sharing,
                          uint32_t disposition, uint32_t flagsAndAttributes);
bool CloseFileHandle(FileHandle handle);
// Reads up to `length` bytes; `done` is 0 at the end of the file.
bool ReadFileData(FileHandle handle, void* buffer, uint32_t length, uint32_t& done);
// Writes all `length` bytes or fails (disk full gives 112); `done` counts what was written.
bool WriteFileData(FileHandle handle, const void* buffer, uint32_t length, uint32_t& done);
enum class SeekFrom { Begin, Current, End };
bool SeekFile(FileHandle handle, int64_t offset, SeekFrom from, uint64_t* newPosition);
bool GetFileSizeOf(FileHandle handle, uint64_t& size);
// Cuts (or extends) the file at the current position.
bool SetEndOfFileHere(FileHandle handle);
// Sets the given times (UTC file times; null leaves one as it is). Linux keeps no settable
// creation time: a creation time is accepted and dropped, so a call that gives only the
// creation time succeeds on any handle that is open for writing.
bool SetFileTimes(FileHandle handle, const uint64_t* creation, const uint64_t* lastAccess,
                  const uint64_t* lastWrite);

// What identifies an open file: compared to see that a removable disk was not changed. The
// volume serial is the file system's id (statfs), the creation time as in FindRecord.
struct FileInformation {
  uint32_t attributes = 0;
  uint64_t creationTime = 0;
  uint32_t volumeSerial = 0;
  uint64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileInformation&, const FileInformation&) = default;
};
bool GetFileInformation(FileHandle handle, FileInformation& info);

// ---- directory listing ------------------------------------------------------------------
// One item of a listing. Times are UTC file times; the creation time is the birth time
// where the file system keeps one, else the last-write time.
struct FindRecord {
  uint32_t attributes = 0;
  uint64_t creationTime = 0;
  uint64_t lastAccessTime = 0;
  uint64_t lastWriteTime = 0;
  uint32_t sizeHigh = 0;
  uint32_t sizeLow = 0;
  std::u16string name;       // the long name (no folder)
  std::u16string shortName;  // always empty here
  uint64_t Size() const { return (uint64_t{sizeHigh} << 32) | sizeLow; }
};

// A path without wildcards finds that one file or folder (a path that ends in a separator
// finds nothing). A mask ("dir/*.txt") lists the folder's items whose names match the last
// component (WildMatch), sorted by name so that archives are reproducible; when the pattern
// matches "." (as "*" and "*.*" do) a "." item standing for the folder itself, with the
// folder's attributes, comes first. ".." is never returned. Nothing found: the invalid
// handle with last error 2 (3 when the folder does not exist). FindNext at the end: false
// with last error 18.
FileHandle FindFirst(std::u16string_view pathOrMask, FindRecord& record);
bool FindNext(FileHandle search, FindRecord& record);
bool FindClose(FileHandle search);

// ---- files and folders ------------------------------------------------------------------
bool CreateFolder(std::u16string_view path);  // 183 when it exists
bool RemoveFolder(std::u16string_view path);  // empty folders only
// Deletes a file (a link itself, not its target). A read-only file (see GetAttributes) is
// not deleted and gives 5, so that read-only stays a protection: callers clear the
// attribute first where they mean to delete it anyway.
bool RemoveFile(std::u16string_view path);
// Renames; moves a file across file systems by copying. An existing target is never
// replaced (183). Either name empty: false (87) without a system call.
bool MoveFileTo(std::u16string_view existing, std::u16string_view newName);
// Puts `source` in the place of `target` in one step (both on one file system): at every
// moment `target` names either the old file or the new one. A read-only target is refused
// with 5, as deleting it would be.
bool ReplaceFileWith(std::u16string_view target, std::u16string_view source);
// Folder for a directory; read-only when the owner may not write; hidden when the item's
// own name begins with a dot; archive for a regular file; 128 when no other bit is set.
// kInvalidAttributes on failure.
uint32_t GetAttributes(std::u16string_view path);
// Read-only maps to the write permission bits (set: all write bits cleared; clear: the
// owner's write bit given back); every other bit is ignored. On a folder read-only is
// ignored as well, because it would stop files being created in it; a symbolic link is
// left alone and not followed.
bool SetAttributes(std::u16string_view path, uint32_t attributes);
// The absolute form of a path with `/` separators, "." and ".." taken out by their text
// (no symbolic links resolved); a trailing separator stays. Empty on failure.
std::u16string GetFullPath(std::u16string_view path);
// The system's temporary folder, ending with a separator.
std::u16string GetTempFolder();
// The path of the running program (the module's own file).
std::u16string GetModulePath();
// Upper case of one character by the C library's Unicode rules (towupper in the C.UTF-8
// locale, whatever locale the host set; a character without a one-unit upper case stays).
char16_t ToUpper(char16_t c);
// Milliseconds from a monotonic clock, wrapping at 32 bits.
uint32_t GetTickCount();

// True when another process holds a write lock (an advisory fcntl lock) on any part of the
// file: on Linux this is how "open for writing by another program" is told. Locks of the
// calling process itself are not seen.
bool IsLockedForWriting(std::u16string_view path);

// ---- name conversion --------------------------------------------------------------------
std::string ToSystemPath(std::u16string_view path);    // UTF-8 with `/` separators
std::u16string FromSystemPath(std::string_view path);  // UTF-8 to 16-bit

}  // namespace tarnex
