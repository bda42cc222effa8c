// ZipEntry: the one record for everything handled one file at a time: a file or folder found
// on disk, a file supplied from memory, or an entry of an existing archive. It carries the
// header values, the name and comment in their stored (8-bit) and shown (16-bit) forms, the
// three file times, the password, the skip reason and the entry's extra fields, and it moves
// values between itself and the four header records.
//
// Text fields: every "none" of the record is the empty string here; nothing needs none and
// empty told apart (an empty password is no password, an empty comment is no comment, an
// empty disk path is a memory file or a test).
//
// Stored names are kept byte for byte as they came from the archive and are written back
// unchanged. They are decoded for display as UTF-8 when the language-encoding flag (bit 11)
// is set, or when a Unix or macOS host wrote valid UTF-8 bytes; otherwise as the OEM code
// page. Comments of entries with bit 11 are UTF-8 bytes in `storedComment`, otherwise ANSI.
//
// An entry owns its strings and its extra fields; copying an entry copies every field and
// clones each extra field. An entry is used by one operation's thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/extra_field_list.h"
#include "storage/entry_time.h"
#include "storage/platform_files.h"

namespace tarnex {

class OperationStatus;
struct LocalHeaderRecord;
struct CentralHeaderRecord;
struct DataDescriptorRecord;

class ZipEntry {
 public:
  // General-purpose flag bits.
  static constexpr uint16_t kFlagEncrypted = 0x0001;
  static constexpr uint16_t kFlagDeflateMaximum = 0x0002;
  static constexpr uint16_t kFlagDeflateFast = 0x0004;
  static constexpr uint16_t kFlagDataDescriptor = 0x0008;
  static constexpr uint16_t kFlagUtf8 = 0x0800;  // language encoding: name and comment UTF-8
  // Bits 0 to 12; the header comparisons ignore bits 13 to 15.
  static constexpr uint16_t kComparedFlags = 0x1FFF;

  static constexpr uint16_t kMethodStored = 0;
  static constexpr uint16_t kMethodDeflated = 8;

  // Host bytes of "version made by" whose writers store names in UTF-8 without bit 11.
  static constexpr uint8_t kHostUnix = 3;
  static constexpr uint8_t kHostMacOs = 19;

  static constexpr size_t kMaxPasswordLength = 79;
  // Attribute bits kept for a created destination, and set when it is finished.
  static constexpr uint32_t kCreateAttributeMask = 0x837;
  static constexpr uint32_t kFinishAttributeMask = 0x27;
  // `destination` of an entry that is tested: data checked and thrown away.
  static constexpr int32_t kDestinationTest = 100;

  // All three times are the local time at construction.
  ZipEntry();
  ZipEntry(const ZipEntry& other) = default;
  ZipEntry& operator=(const ZipEntry& other) = default;
  ZipEntry(ZipEntry&&) noexcept = default;
  ZipEntry& operator=(ZipEntry&&) noexcept = default;
  ~ZipEntry() = default;

  // ---- header records -------------------------------------------------------------------
  // Takes the central header into the entry (and its extra area into `extraFields`). When
  // the local header was read first, any difference records 109 (Skip). 999 without a
  // record or when the central header was already taken.
  bool FillFromCentral(OperationStatus& status, const CentralHeaderRecord* header);
  // Merges the local header into an entry whose central header was read: differences are
  // warning 324 and the local values win (sizes only where the local ones are not 0).
  bool MergeLocal(OperationStatus& status, const LocalHeaderRecord* header);
  // Checks (or, without a central header, takes) CRC and sizes of a data descriptor; a
  // difference from the central header records 111 (Skip).
  bool CheckDescriptor(OperationStatus& status, const DataDescriptorRecord* descriptor);
  // Fill a reset record from the entry. BuildLocal without extra fields reuses
  // `localExtraLength` and produces no extra bytes (a header rewritten in place). The DOS
  // date and time come from `lastModified`, or, for an entry read from an archive, are the
  // ones its headers held.
  bool BuildCentral(OperationStatus& status, CentralHeaderRecord* header);
  bool BuildLocal(OperationStatus& status, LocalHeaderRecord* header, bool withExtraFields);
  bool BuildDescriptor(OperationStatus& status, DataDescriptorRecord* descriptor);

  // ---- settings -------------------------------------------------------------------------
  // Level 0 or method 0 stores (version 10); levels 1 to 9 deflate with the deflate-option
  // flag bits (4 for levels 1 and 2, 2 for 8 and 9); other levels change only the flags.
  void SetCompression(int32_t level, int32_t method);
  // Copies at most 79 characters; with `setFlag` the encryption flag follows the password.
  void SetPassword(std::string_view text, bool setFlag);

  // ---- names and comments ---------------------------------------------------------------
  // `storedName` = the bytes; `name` decoded from them (OEM, or UTF-8 when `utf8`), with `/`
  // shown as `\` when `convertSeparators` is set.
  void SetStoredName(std::string_view bytes, bool convertSeparators, bool utf8 = false);
  // `name` = the string; `storedName` derived with `\` turned into `/`: ANSI then OEM for an
  // entry with OEM names, UTF-8 for one whose stored name is UTF-8.
  void SetName(std::u16string_view newName);
  // Sets only the shown `name` (cut at a NUL character, which no path can hold), keeping
  // the stored name bytes: for names that other systems record beside the stored one.
  void SetShownName(std::u16string shown);
  // The comment as 8-bit text (ANSI, or UTF-8 for an entry with bit 11); empty clears it.
  void SetComment(std::string_view text);
  // The comment as 16-bit text; it keeps only what its 8-bit form can hold.
  void SetComment(std::u16string_view text);
  // Whether a stored name from a header is UTF-8: bit 11, or a Unix or macOS host with
  // bytes that are valid UTF-8.
  static bool StoredNameIsUtf8(uint16_t madeBy, uint16_t headerFlags, std::string_view bytes);

  // ---- times ----------------------------------------------------------------------------
  // Sets `lastModified`, and `lastAccessed` and `created` while they follow it.
  void SetLastModified(const EntryTime& time);
  // Set one time on its own; it no longer follows `lastModified`.
  void SetCreated(const EntryTime& time);
  void SetLastAccessed(const EntryTime& time);
  // DOS date and time of `lastModified`; nullopt outside 1980 to 2107.
  std::optional<DosDateTime> LastModifiedDos() const;

  // ---- extra fields ---------------------------------------------------------------------
  // Rebuilds `extraFields` for a file being zipped from the tneExtraHeader bits.
  bool BuildExtraFields(OperationStatus& status, uint32_t extraHeaderBits);
  // Lets every extra field act on the extracted file at `diskPath`.
  bool ApplyExtraFields(OperationStatus& status);

  // ---- the extracted file ---------------------------------------------------------------
  // Creates the folder or file at `diskPath` (with its missing folders), replacing a
  // read-only file, or sets the volume label of its drive (nothing where volumes have no
  // labels). `handle` (may be null) receives the open file, or the invalid handle for
  // folders and labels; without a place for it the file is closed.
  bool CreateDestination(OperationStatus& status, FileHandle* handle);
  // Closes `handle` (when valid), then sets times and attributes (read-only, hidden,
  // system, archive) on `diskPath`; a folder never becomes read-only, since that would stop
  // the entries inside it. Failures here are ignored.
  bool FinishDestination(OperationStatus& status, FileHandle handle);

  bool IsFolder() const { return (externalAttributes & kAttrFolder) != 0; }
  bool IsVolumeLabel() const { return (externalAttributes & kAttrVolume) != 0; }

  // ---- fields ---------------------------------------------------------------------------
  uint16_t versionMadeBy = 20;
  uint16_t versionNeeded = 20;
  uint16_t flags = kFlagDataDescriptor;
  uint16_t method = kMethodStored;
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;  // includes a 12-byte encryption header
  uint32_t uncompressedSize = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;  // Windows attributes in the low bits
  uint16_t diskNumber = 0;
  uint32_t localHeaderOffset = 0;
  int32_t skipReason = 0;  // tneSkippingReason; 0 = included
  int32_t userTag = 0;
  bool written = false;
  bool encryptionHeaderWritten = false;
  int32_t destination = 0;  // tneUnzipDestination, or kDestinationTest
  uint16_t checkTime = 0;
  std::string storedName;     // exactly as stored: OEM (or UTF-8) bytes, `/` separators
  std::u16string name;        // shown to the host, `\` separators
  std::u16string diskPath;    // source or destination on disk; empty for memory and tests
  std::string storedComment;  // ANSI (UTF-8 with bit 11)
  std::u16string comment;
  std::string password;  // ANSI, at most 79 characters
  bool centralHeaderRead = false;
  bool localHeaderRead = false;
  ExtraFieldList extraFields;
  EntryTime created;
  EntryTime lastAccessed;
  EntryTime lastModified;
  bool createdFollowsModified = true;
  bool accessedFollowsModified = true;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint16_t nameLength = 0;
  uint16_t localExtraLength = 0;
  // `storedName` holds UTF-8 (bit 11, or a Unix or macOS writer), so a new name is stored
  // as UTF-8 too and the entry stays consistent with its flags and host.
  bool storedNameUtf8 = false;
  // The comment bytes of the central header read, and the `storedComment` they gave. While
  // `storedComment` is still that text, a header built from the entry carries the bytes as
  // they were: the OEM code page has characters (box drawing, Greek) that ANSI lacks, and
  // converting back would have turned them into `?`.
  std::string headerComment;
  std::string headerCommentText;

 private:
  // The DOS date and time that headers built from the entry carry.
  DosDateTime HeaderDos() const;
  // Lets every extra field append its local or central form to `extra` (made its full 65535
  // bytes first) and sets `extraLength` to the bytes written; left alone on a failure.
  bool WriteExtraArea(OperationStatus& status, bool local, std::vector<uint8_t>& extra,
                      uint16_t& extraLength);
};

}  // namespace tarnex
