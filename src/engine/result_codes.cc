/*
 * Turns a numeric result code into its enumerator name and description text. The data is one
 * constant array of rows, built at compile time and never changed, and the functions only read it,
 * so they need no setup and no order of calls. A row is found by its table and its value together,
 * since 0 stands in three of the tables with a different meaning in each. A caller that holds a
 * recorded code and its severity first gets the table from TableForSeverity, then passes that
 * table and the code to FindCode. A caller that wants the full list walks AllCodes instead.
 */
#include "engine/result_codes.h"

#include <array>

#include "engine/operation_status.h"

namespace tarnex {
namespace {

using enum CodeTable;

// The array's length is deduced from the rows, so a new row needs no count changed, but each row
// must be spelled out as a CodeInfo for the deduction to work. Values and names are typed in here
// a second time, and nothing ties them to the enumerators in result_codes.h at compile time: a
// code added, renumbered or renamed there must be changed here by hand. Gaps in the numbers do no
// harm. Keep each pair of table and value unique, because FindCode stops at the first match and
// would never reach a second row.
constexpr std::array kCodes = {
    // Errors.
    CodeInfo{Error, 0, "terSuccess", "Operation completed successfully."},
    CodeInfo{Error, 1, "terProcessStarted", "The background process has been started."},
    CodeInfo{Error, 500, "terEmptyZipFile", "The zip file contains no files."},
    CodeInfo{Error, 501, "terSeekInZipFile", "Cannot seek in the zip file."},
    CodeInfo{Error, 502, "terEndOfZipFile", "Premature end of zip file encountered."},
    CodeInfo{Error, 503, "terOpenZipFile", "Cannot open zip file."},
    CodeInfo{Error, 504, "terCreateTempFile", "Cannot create temporary file."},
    CodeInfo{Error, 505, "terReadZipFile", "Cannot read from zip file."},
    CodeInfo{Error, 506, "terWriteTempZipFile", "Cannot write to temp file."},
    CodeInfo{Error, 507, "terWriteZipFile", "Cannot write to zip file."},
    CodeInfo{Error, 508, "terMoveTempFile", "Cannot move temporary file to target zip file."},
    CodeInfo{Error, 509, "terNothingToDo", "No files were processed."},
    CodeInfo{Error, 510, "terCannotUpdateAndSpan",
             "You cannot update a zip file and let the zip file span."},
    CodeInfo{Error, 511, "terMemory", "Out of memory."},
    CodeInfo{Error, 512, "terSplitSizeTooSmall",
             "The split size is too small. Cannot create valid split zip file."},
    CodeInfo{Error, 513, "terSfxBinaryNotFound",
             "Cannot find or open the self-extractor binary module."},
    CodeInfo{Error, 514, "terReadSfxBinary", "Cannot read the self-extractor binary module."},
    CodeInfo{Error, 515, "terCannotUpdateSpanned", "Cannot update a spanned or split zip file."},
    CodeInfo{Error, 516, "terBusy", "This instance of Tarnex Zip is already processing something."},
    CodeInfo{Error, 517, "terInsertDiskAbort",
             "The user aborted the request to insert a new disk (or no InsertDisk event was "
             "implemented)."},
    CodeInfo{Error, 518, "terUserAbort", "Operation aborted by user."},
    CodeInfo{Error, 519, "terNotAZipFile", "The specified zip file is not a valid zip file."},
    CodeInfo{Error, 520, "terUninitializedString", "Uninitialized string received."},
    CodeInfo{Error, 521, "terUninitializedArray", "Uninitialized array received."},
    CodeInfo{Error, 522, "terInvalidArrayDimensions",
             "Invalid number or dimensions in received array."},
    CodeInfo{Error, 523, "terInvalidArrayType", "Invalid array data type received."},
    CodeInfo{Error, 524, "terCannotAccessArray", "Cannot access array data."},
    CodeInfo{Error, 525, "terUnsupportedDataType",
             "Invalid data type received. Only strings and arrays of bytes are accepted."},
    CodeInfo{Error, 526, "terWarnings",
             "At least one 'Warning' event was triggered because a recoverable error."},
    CodeInfo{Error, 527, "terFilesSkipped",
             "At least one 'SkippingFile' event was triggered because an error prevented a file "
             "from being processed."},
    CodeInfo{Error, 528, "terDiskNotEmptyAbort",
             "The user aborted the operation when informed that a newly inserted disk was not "
             "empty."},
    CodeInfo{Error, 529, "terRemoveWithoutTemp", "Cannot remove files without using a temp file."},
    CodeInfo{Error, 531, "terInvalidSfxProperty",
             "The SfxProgramGroupItems or SfxExtensionsToRegister contains an invalid item."},
    CodeInfo{Error, 999, "terInternalError", "An unexpected error occured. Contact Tarnex."},

    // Warnings.
    CodeInfo{Warning, 300, "twrIncompleteWrite",
             "The write operation was not completed. The resulting zip file may be corrupted."},
    CodeInfo{Warning, 301, "twrInvalidSignature",
             "First signature not recognized. This may not be a zip file."},
    CodeInfo{Warning, 302, "twrInvalidCentralOffset", "The central header offset was incorrect."},
    CodeInfo{Warning, 303, "twrInvalidLocalOffset", "The local header offset was incorrect."},
    CodeInfo{Warning, 304, "twrInvalidDescriptorOffset",
             "The descriptor header offset was incorrect."},
    CodeInfo{Warning, 305, "twrJunkInZip", "The zip file contains unknown data."},
    CodeInfo{Warning, 306, "twrSecurityNotSupported",
             "The security descriptor is not supported on this disk."},
    CodeInfo{Warning, 307, "twrSecurityGet", "Cannot get the security information on this disk."},
    CodeInfo{Warning, 308, "twrSecuritySet", "Cannot set the security information on this disk."},
    CodeInfo{Warning, 309, "twrSecuritySize", "The security descriptor size is invalid."},
    CodeInfo{Warning, 310, "twrSecurityVersion",
             "The security descriptor version is not recognized."},
    CodeInfo{Warning, 311, "twrSecurityUnknownCompression",
             "The security descriptor is compressed using an unknown compression method."},
    CodeInfo{Warning, 312, "twrSecurityData", "The security descriptor data is corrupted."},
    CodeInfo{Warning, 313, "twrUnicodeSize", "The Unicode extra header size is invalid."},
    CodeInfo{Warning, 314, "twrUnicodeData", "The Unicode extra header data is corrupted."},
    CodeInfo{Warning, 315, "twrExtraHeaderSize", "The reported extra header size is invalid."},
    CodeInfo{Warning, 316, "twrTimeStampSize",
             "The reported time stamp extra header size is invalid."},
    CodeInfo{Warning, 317, "twrTimeStampFlags",
             "The reported time stamp extra header flags are invalid."},
    CodeInfo{Warning, 318, "twrFileTimesSize",
             "The reported file time extra header size is invalid."},
    CodeInfo{Warning, 319, "twrInvalidFileCount",
             "The zip file reported more files than were found in the central directory."},
    CodeInfo{Warning, 320, "twrFileAlreadyOpenWrite",
             "The file was already open for writing, but permitted us to open for reading."},

    // Skipping reasons.
    CodeInfo{SkippingReason, 0, "tsrIncluded", "The file is included in the process."},
    CodeInfo{SkippingReason, 1, "tsrFilesToExclude",
             "The filename is matched by the FilesToExclude property."},
    CodeInfo{SkippingReason, 2, "tsrSkipExisting",
             "The file already exists, and SkipIfExisting = True."},
    CodeInfo{SkippingReason, 3, "tsrSkipNotExisting",
             "The file does not already exist, and SkipIfNotExisting = True."},
    CodeInfo{SkippingReason, 4, "tsrSkipOlderDate",
             "The file's date is older than the already existing file's, and SkipIfOlderDate = "
             "True."},
    CodeInfo{SkippingReason, 5, "tsrSkipOlderVersion",
             "The file's version is older than the existing file's, and SkipIfOlderVersion = "
             "True."},
    CodeInfo{SkippingReason, 6, "tsrRequiredAttributes",
             "The file does not have all the required attributes specified in "
             "RequiredFileAttributes."},
    CodeInfo{SkippingReason, 7, "tsrExcludedAttributes",
             "The file has one or more of the excluded attributes specified in "
             "ExcludedFileAttributes."},
    CodeInfo{SkippingReason, 8, "tsrMinDate",
             "The date of the file is less than the MinDateToProcess property setting."},
    CodeInfo{SkippingReason, 9, "tsrMaxDate",
             "The date of the file is greater than the MaxDateToProcess property setting."},
    CodeInfo{SkippingReason, 10, "tsrMinSize",
             "The size of the file is less than the MinSizeToProcess property setting."},
    CodeInfo{SkippingReason, 11, "tsrMaxSize",
             "The size of the file is greater than the MaxSizeToProcess property setting."},
    CodeInfo{SkippingReason, 12, "tsrSkipUser",
             "The bExcluded parameter was set to True during the file's Zip or "
             "UnzipPreprocessingFile event."},
    CodeInfo{SkippingReason, 13, "tsrDuplicateFilenames",
             "Two files would have ended up with the same name in the resulting zip file."},
    CodeInfo{SkippingReason, 14, "tsrSkipReplace",
             "The bReplaceFile parameter for the file was set to False during the ReplacingFile "
             "event."},
    CodeInfo{SkippingReason, 15, "tsrUpdateWithoutTemp",
             "This file would replace an existing file in the zip file, but no temp file is used."},
    CodeInfo{SkippingReason, 100, "tsrInvalidDiskNumber", "The reported disk number is invalid."},
    CodeInfo{SkippingReason, 101, "tsrFolderWithSize",
             "This folder entry is reported to have a size."},
    CodeInfo{SkippingReason, 102, "tsrWriteFile", "Cannot write to this file."},
    CodeInfo{SkippingReason, 103, "tsrOpenFile", "Cannot open this file."},
    CodeInfo{SkippingReason, 104, "tsrReadFile", "Cannot read from this file."},
    CodeInfo{SkippingReason, 105, "tsrMoveFile", "Cannot move this file to its final destination."},
    CodeInfo{SkippingReason, 106, "tsrInvalidPassword",
             "Cannot unzip encrypted file with the provided password."},
    CodeInfo{SkippingReason, 107, "tsrInvalidCRC",
             "The reported CRC does not match the calculated CRC."},
    CodeInfo{SkippingReason, 108, "tsrInvalidUncompSize",
             "The reported uncompressed size does not match the resulting uncompressed size."},
    CodeInfo{SkippingReason, 109, "tsrCentralHeaderData",
             "The central header data does not match the previously read local header data."},
    CodeInfo{SkippingReason, 110, "tsrLocalHeaderData",
             "The local header data does not match the previously read central header data."},
    CodeInfo{SkippingReason, 111, "tsrDescriptorHeaderData",
             "The descriptor header data does not match the central header data."},
    CodeInfo{SkippingReason, 112, "tsrCreateFolder", "Cannot create target folder."},
    CodeInfo{SkippingReason, 113, "tsrAccessDenied", "Cannot access target file or folder."},
    CodeInfo{SkippingReason, 114, "tsrCreateFile", "Cannot create target file."},
    CodeInfo{SkippingReason, 116, "tsrRenamedToExisting",
             "Cannot rename a file to an already existing filename."},
    CodeInfo{SkippingReason, 117, "tsrVolumeWithSize",
             "This volume label is reported to have a size."},
    CodeInfo{SkippingReason, 118, "tsrCannotSetVolumeLabel",
             "Cannot set the volume label on destination drive."},
    CodeInfo{SkippingReason, 119, "tsrCentralHeaderNotFound",
             "The ending header reported more files than were found in the central directory."},
    CodeInfo{SkippingReason, 120, "tsrUnzipDiskFull",
             "Writing to an unzipped file failed because the disk was full."},
    CodeInfo{SkippingReason, 121, "tsrCompress",
             "An error occured while compressing. The data is probably incomplete."},
    CodeInfo{SkippingReason, 122, "tsrUncompress",
             "An error occured while uncompressing. The compressed data is probably corrupted."},

    // Compression errors.
    CodeInfo{CompressionError, 0, "tceSuccess", "Operation completed succesfully."},
    CodeInfo{CompressionError, 1000, "tceSessionOpened",
             "The previous operation never terminated with the bEndOfData parameter set to True."},
    CodeInfo{CompressionError, 1001, "tceInitCompression",
             "Error initialising the compression engine."},
    CodeInfo{CompressionError, 1002, "tceUnknownMethod",
             "Unknown compression method for this data."},
    CodeInfo{CompressionError, 1003, "tceCompression", "Error while compressing the data."},
    CodeInfo{CompressionError, 1004, "tceInvalidPassword",
             "Invalid password provided for for the data to uncompress."},
    CodeInfo{CompressionError, 1005, "tceChecksumFailed",
             "The uncompressed data did not pass the checksum test."},
    CodeInfo{CompressionError, 1006, "tceDataRemaining",
             "Extraneous data was passed to the Uncompress method."},
};

}  // namespace

// The span is a view of the static array and not a copy, so it costs nothing to take and stays
// valid for the whole run of the program. The rows lie grouped by table, errors first, then
// warnings, skipping reasons and compression errors, with values rising inside each group. A
// caller that wants one group must test row.table, because a value alone does not tell the groups
// apart.
std::span<const CodeInfo> AllCodes() {
  return kCodes;
}

// Scans the rows from the top and returns the address of the stored row itself. The caller never
// frees it and may keep it as long as the program runs. The scan is linear over about a hundred
// rows, which suits showing a message to a person; the table needs no sorting for it to work.
const CodeInfo* FindCode(CodeTable table, int32_t value) {
  // The loop variable has to be a reference, because its address is what the function returns. A
  // copy would leave the caller with a pointer to a local that is gone after the return.
  for (const CodeInfo& row : kCodes) {
    // Both parts must match. For SkippingReason and 0, the very first row already has the value 0
    // but belongs to the Error table (terSuccess), so the scan passes it and goes on to
    // tsrIncluded. With the value alone, an included file would be described as a completed
    // operation.
    if (row.table == table && row.value == value) return &row;
  }
  // Null is an ordinary answer, so test the result before reading a description from it. A code
  // inside a valid range can still end here: IsRecordedSkip(115) is true, yet no row has 115, and
  // 530 is absent between the errors 529 and 531. The same happens when a known value is asked of
  // the wrong table, such as 107 in the Error table.
  return nullptr;
}

// Lets a caller look up a recorded code without knowing the number ranges. For example, 107
// recorded with kSeveritySkip gives SkippingReason, and FindCode then returns the tsrInvalidCRC
// row. CompressionError is never returned here, so the text for a stream result such as 1004 is
// found only by naming that table directly.
CodeTable TableForSeverity(int32_t severity) {
  switch (severity) {
    // Warnings 323 and 324 come this way too. The table is the right one for them, but FindCode
    // has no row for either, so the caller needs a text of its own.
    case kSeverityWarning:
      return CodeTable::Warning;
    case kSeveritySkip:
      return CodeTable::SkippingReason;
    // Takes kSeverityError and also any severity without a case above, so every input gets a
    // table. Code 0 with such a severity therefore leads to the terSuccess row.
    default:
      return CodeTable::Error;
  }
}

}  // namespace tarnex
