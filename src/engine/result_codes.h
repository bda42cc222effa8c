// The one table of result codes: errors (tneError), warnings (tneWarning) and skipping
// reasons (tneSkippingReason), each with its enumerator name, value and description text.
// Everything that shows a code to a person (GetErrorDescription, the command-line host)
// reads the texts from here. Codes 323 and 324 are recorded but have no enumerator and no
// text. The table is immutable and may be read from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnex {

enum tneError : int32_t {
  terSuccess = 0,
  terProcessStarted = 1,
  terEmptyZipFile = 500,
  terSeekInZipFile = 501,
  terEndOfZipFile = 502,
  terOpenZipFile = 503,
  terCreateTempFile = 504,
  terReadZipFile = 505,
  terWriteTempZipFile = 506,
  terWriteZipFile = 507,
  terMoveTempFile = 508,
  terNothingToDo = 509,
  terCannotUpdateAndSpan = 510,
  terMemory = 511,
  terSplitSizeTooSmall = 512,
  terSfxBinaryNotFound = 513,
  terReadSfxBinary = 514,
  terCannotUpdateSpanned = 515,
  terBusy = 516,
  terInsertDiskAbort = 517,
  terUserAbort = 518,
  terNotAZipFile = 519,
  terUninitializedString = 520,
  terUninitializedArray = 521,
  terInvalidArrayDimensions = 522,
  terInvalidArrayType = 523,
  terCannotAccessArray = 524,
  terUnsupportedDataType = 525,
  terWarnings = 526,
  terFilesSkipped = 527,
  terDiskNotEmptyAbort = 528,
  terRemoveWithoutTemp = 529,
  terInvalidSfxProperty = 531,
  terInternalError = 999,
};

enum tneWarning : int32_t {
  twrIncompleteWrite = 300,
  twrInvalidSignature = 301,
  twrInvalidCentralOffset = 302,
  twrInvalidLocalOffset = 303,
  twrInvalidDescriptorOffset = 304,
  twrJunkInZip = 305,
  twrSecurityNotSupported = 306,
  twrSecurityGet = 307,
  twrSecuritySet = 308,
  twrSecuritySize = 309,
  twrSecurityVersion = 310,
  twrSecurityUnknownCompression = 311,
  twrSecurityData = 312,
  twrUnicodeSize = 313,
  twrUnicodeData = 314,
  twrExtraHeaderSize = 315,
  twrTimeStampSize = 316,
  twrTimeStampFlags = 317,
  twrFileTimesSize = 318,
  twrInvalidFileCount = 319,
  twrFileAlreadyOpenWrite = 320,
};

// Recorded warnings without an enumerator (and so without a description text).
inline constexpr int32_t kWarningNothingAdded = 323;    // a scan mask that added no file
inline constexpr int32_t kWarningHeaderMismatch = 324;  // local header disagrees with central

enum tneSkippingReason : int32_t {
  tsrIncluded = 0,
  tsrFilesToExclude = 1,
  tsrSkipExisting = 2,
  tsrSkipNotExisting = 3,
  tsrSkipOlderDate = 4,
  tsrSkipOlderVersion = 5,
  tsrRequiredAttributes = 6,
  tsrExcludedAttributes = 7,
  tsrMinDate = 8,
  tsrMaxDate = 9,
  tsrMinSize = 10,
  tsrMaxSize = 11,
  tsrSkipUser = 12,
  tsrDuplicateFilenames = 13,
  tsrSkipReplace = 14,
  tsrUpdateWithoutTemp = 15,
  tsrInvalidDiskNumber = 100,
  tsrFolderWithSize = 101,
  tsrWriteFile = 102,
  tsrOpenFile = 103,
  tsrReadFile = 104,
  tsrMoveFile = 105,
  tsrInvalidPassword = 106,
  tsrInvalidCRC = 107,
  tsrInvalidUncompSize = 108,
  tsrCentralHeaderData = 109,
  tsrLocalHeaderData = 110,
  tsrDescriptorHeaderData = 111,
  tsrCreateFolder = 112,
  tsrAccessDenied = 113,
  tsrCreateFile = 114,
  tsrRenamedToExisting = 116,
  tsrVolumeWithSize = 117,
  tsrCannotSetVolumeLabel = 118,
  tsrCentralHeaderNotFound = 119,
  tsrUnzipDiskFull = 120,
  tsrCompress = 121,
  tsrUncompress = 122,
};

// Skip reasons 1 to 15 are decisions written straight into an entry; 100 to 122 are recorded.
inline constexpr bool IsRuleSkip(int32_t reason) {
  return reason >= 1 && reason <= 15;
}
inline constexpr bool IsRecordedSkip(int32_t reason) {
  return reason >= 100 && reason <= 122;
}

// Results of the compression streams and of the memory compression control.
enum tneCompressionError : int32_t {
  tceSuccess = 0,
  tceSessionOpened = 1000,
  tceInitCompression = 1001,
  tceUnknownMethod = 1002,
  tceCompression = 1003,
  tceInvalidPassword = 1004,
  tceChecksumFailed = 1005,
  tceDataRemaining = 1006,
};

inline constexpr bool IsCompressionFailure(int32_t result) {
  return result >= tceSessionOpened && result <= tceDataRemaining;
}

enum class CodeTable { Error, Warning, SkippingReason, CompressionError };

struct CodeInfo {
  CodeTable table;
  int32_t value;
  std::string_view name;         // enumerator, e.g. "terBusy"
  std::string_view description;  // the help string shown to hosts and users
};

// Every row of the four tables: errors, warnings, skipping reasons, compression errors.
std::span<const CodeInfo> AllCodes();

// The row of `value` in `table`, or null when the table has no such value (323, 324 and
// skip reason 115 have none).
const CodeInfo* FindCode(CodeTable table, int32_t value);

// The table a recorded code belongs to when its severity is known: warnings come from the
// warning table, skips from the skipping reasons, errors from the error table.
CodeTable TableForSeverity(int32_t severity);

}  // namespace tarnex
