/*
 * Runs the engine's operations for the command-line host and answers the engine's callbacks with
 * output, totals and questions. Each Run method hands its engine call to Frame, which resets the
 * state of one run, creates the progress display and tidies up afterwards. During the call the
 * overrides look at currentOperation_ to decide what an entry counts for, which line to print and
 * what may be asked, while totals_, replaceAll_ and operationPassword carry facts from one entry
 * to the next. Where an override extends a base step, the base acts first and its false ends the
 * callback. ContinueProcessing is where an interrupt becomes an abort.
 */
#include "host_engine.h"

#include "display_text.h"
#include "engine/compression_ratio.h"
#include "engine/operation_unzip.h"
#include "engine/result_codes.h"
#include "format/zip_entry.h"
#include "interrupt.h"
#include "passwords.h"
#include "storage/disk_spanning.h"
#include "storage/platform_files.h"

namespace tarnex::cli {
namespace {

// Asks by searching for the path: a search that finds something means yes. The handle is closed at
// once, but only after a successful search, as a failed one leaves nothing to close.
bool Exists(std::u16string_view path) {
  FindRecord found;
  const FileHandle search = FindFirst(path, found);
  if (search == kInvalidHandle) return false;
  FindClose(search);
  return true;
}

std::string MethodWord(const ZipEntry& entry) {
  // Two words are enough for the verbose line: whatever is not deflated is called stored.
  return entry.method == ZipEntry::kMethodDeflated ? "deflated" : "stored";
}

}  // namespace

HostEngine::HostEngine(Console& console, Terminal& terminal, HostChoices choices)
    : console_(console), terminal_(terminal), choices_(std::move(choices)) {}

HostEngine::~HostEngine() = default;

// ---- the frame ----------------------------------------------------------------------------

int32_t HostEngine::Frame(tneCurrentOperation operation, const char* verb,
                          const std::function<int32_t()>& call) {
  // Set before the call, because the callbacks made during it choose their behaviour by the
  // current operation.
  currentOperation_ = operation;
  totals_ = Totals();
  summary_ = ArchiveSummary();
  archiveComment_.reset();
  // An "All" or "None" answer holds for one operation; the next one asks again.
  replaceAll_.reset();
  // Starts again from the command line's password, so one typed during an earlier operation does
  // not carry over.
  operationPassword = encryptionPassword;
  progress_ = std::make_unique<ProgressDisplay>(console_, verb);
  const int32_t result = call();
  // The display is finished and destroyed before the result is returned, so the caller's messages
  // come after the status line is done with. ShowProgress relies on the null pointer outside a
  // run.
  progress_->Finish();
  progress_.reset();
  // An abort ends exactly one operation.
  abortRequested = false;
  currentOperation_ = tcoIdle;
  return result;
}

int32_t HostEngine::RunPreview(bool calculateSizes, uint32_t& compressedTotal) {
  // The lambda captures by reference, which is sound here because Frame calls it before returning.
  return Frame(tcoPreviewing, "scanning",
               [&] { return PreviewFiles(calculateSizes, compressedTotal); });
}

int32_t HostEngine::RunList() {
  return Frame(tcoListing, "reading", [&] { return ListZipContents(true, nullptr); });
}

int32_t HostEngine::RunInformation(bool& spanned) {
  return Frame(tcoGettingInformation, "reading", [&] {
    const int32_t result = ListZipContents(false, &spanned);
    // Stored after the call: the entries fill the rest of the summary while the archive is read,
    // but the spanned flag comes back through the out parameter.
    summary_.spanned = spanned;
    return result;
  });
}

int32_t HostEngine::RunZip() {
  return Frame(tcoZipping, "zipping", [&] { return Zip(); });
}

int32_t HostEngine::RunUnzip() {
  return Frame(tcoUnzipping, "unzipping", [&] { return Unzip(); });
}

int32_t HostEngine::RunTest(bool checkData) {
  return Frame(tcoTestingZipFile, "testing", [&] { return TestZipFile(checkData); });
}

int32_t HostEngine::RunRemove() {
  return Frame(tcoRemoving, "removing", [&] { return RemoveFiles(); });
}

int32_t HostEngine::RunConvert(std::u16string_view destination) {
  return Frame(tcoConverting, "converting", [&] { return Convert(destination); });
}

// ---- helpers ------------------------------------------------------------------------------

uint64_t HostEngine::ProgressSize(const ZipEntry& entry) const {
  // Skipped bytes must be in the unit bytesTotal was built with, or the progress would not reach
  // its end. PreprocessDiskFile adds uncompressed sizes when zipping, and ProcessZippedEntry adds
  // compressed sizes for the operations that read an archive. An entry of 1000 bytes packed to 400
  // counts 1000 in the first case and 400 in the second. The remaining operations count no skipped
  // bytes.
  switch (currentOperation_) {
    case tcoZipping:
      return entry.uncompressedSize;
    case tcoUnzipping:
    case tcoTestingZipFile:
    case tcoConverting:
      return entry.compressedSize;
    default:
      return 0;
  }
}

void HostEngine::ShowProgress(const std::u16string& name, uint64_t processedInFile) {
  if (progress_ == nullptr || choices_.quiet || !console_.StatusAllowed()) return;
  ProgressSnapshot snapshot;
  snapshot.filesTotal = totals_.filesTotal;
  // Skipped files count as done, because they were counted in the total before it was known that
  // they would be skipped.
  snapshot.filesDone = totals_.filesProcessed + totals_.filesSkipped;
  snapshot.bytesTotal = totals_.bytesTotal;
  // processedInFile is the part of the current file that the totals do not hold yet. With 300
  // bytes processed, 50 skipped and 120 into the current file, 470 are shown. Callers that have
  // just added a file to the totals pass 0, so that it is not counted twice.
  snapshot.bytesDone = totals_.bytesProcessed + totals_.bytesSkipped + processedInFile;
  const std::string shown = DisplayName(name);
  snapshot.currentName = shown;
  progress_->Update(snapshot);
}

void HostEngine::PrintVerbose(const ZipEntry& entry) {
  if (!choices_.verbose || choices_.quiet) return;
  switch (currentOperation_) {
    case tcoZipping:
      // Zipping can check its own result, and the same completion report then arrives for tested
      // entries; the flag tells the two phases apart.
      if (verifyingZippedFiles_) {
        console_.Info("    testing: " + DisplayName(entry.name) + "   OK");
      } else {
        console_.Info(
            "  adding: " + DisplayName(entry.name) + " (" + MethodWord(entry) + " " +
            std::to_string(CompressionRatio(entry.compressedSize, entry.uncompressedSize)) + "%)");
      }
      break;
    case tcoUnzipping:
      // In this mode PrepareUnzipEntry has cleared the disk path, so there is no destination to
      // name.
      if (choices_.toStdout) break;
      // Tested before the method, since a folder would otherwise be announced as an extracted or
      // inflated file.
      if (entry.IsFolder()) {
        console_.Info("   creating: " + DisplayName(entry.diskPath));
      } else if (entry.method == ZipEntry::kMethodStored) {
        console_.Info(" extracting: " + DisplayName(entry.diskPath));
      } else {
        console_.Info("  inflating: " + DisplayName(entry.diskPath));
      }
      break;
    case tcoTestingZipFile:
      console_.Info("    testing: " + DisplayName(entry.name) + "   OK");
      break;
    case tcoConverting:
      console_.Info("  copying: " + DisplayName(entry.name));
      break;
    default:
      break;
  }
}

// ---- archive entries ----------------------------------------------------------------------

void HostEngine::PrepareUnzipEntry(ZipEntry& entry) {
  // The password on offer is the one the command line gave; an entry that is not
  // encrypted carries none.
  if ((entry.flags & ZipEntry::kFlagEncrypted) != 0 && !encryptionPassword.empty()) {
    entry.SetPassword(encryptionPassword, false);
  } else {
    // Sets the empty password explicitly, both for an entry that is not encrypted and for an
    // encrypted one when the command line gave none.
    entry.SetPassword("", false);
  }
  if (choices_.toStdout) {
    // The data goes to standard output piece by piece; no file is written, so no file on
    // disk is asked about either.
    entry.destination = tudMemoryStream;
    entry.diskPath.clear();
  }
}

bool HostEngine::ProcessZippedEntry(OperationStatus& status, ZipEntry& entry) {
  // Convert has an extra step in the base class. The qualified call is needed because this class's
  // own PreprocessConvertEntry merely checks for an abort; the filters would not run through it.
  if (currentOperation_ == tcoConverting && !ZipEngine::PreprocessConvertEntry(status, entry)) {
    return false;
  }
  if (!ZipEngine::ProcessZippedEntry(status, entry)) return false;
  // When zipping, the totals come from PreprocessDiskFile, in uncompressed bytes. Counting the
  // archive's existing entries here would add files that are not being compressed and mix the two
  // units.
  if (currentOperation_ != tcoZipping) {
    ++totals_.filesTotal;
    totals_.bytesTotal += entry.compressedSize;
  }
  switch (currentOperation_) {
    case tcoListing:
      // This is where a listing gets its rows; the listener has to copy what it wants to keep.
      if (onListed) onListed(entry);
      break;
    case tcoZipping:
    case tcoTestingZipFile:
      // Existing entries of an updated archive and tested entries are all taken.
      entry.skipReason = tsrIncluded;
      break;
    case tcoUnzipping:
      PrepareUnzipEntry(entry);
      break;
    case tcoGettingInformation:
      totals_.bytesOutput += entry.uncompressedSize;
      summary_.Add(entry);
      break;
    default:
      break;
  }
  return ContinueProcessing(status);
}

bool HostEngine::PreprocessDiskFile(OperationStatus& status, ZipEntry& entry) {
  // The base class goes first, so a file it stops at is neither counted nor listed.
  if (!ZipEngine::PreprocessDiskFile(status, entry)) return false;
  ++totals_.filesTotal;
  totals_.bytesTotal += entry.uncompressedSize;
  // A preview lists files from the disk, so its rows come from here and not from
  // ProcessZippedEntry. The listener is optional, and calling an empty std::function would throw.
  if (currentOperation_ == tcoPreviewing && onListed) onListed(entry);
  ShowProgress(entry.name, 0);
  return ContinueProcessing(status);
}

bool HostEngine::PreprocessConvertEntry(OperationStatus& status, ZipEntry&) {
  // The engine's rules run from ProcessZippedEntry while converting.
  return ContinueProcessing(status);
}

// ---- progress and reports -----------------------------------------------------------------

bool HostEngine::ReportFileProgress(OperationStatus& status, ZipEntry& entry, uint32_t processed,
                                    uint32_t output, bool completed) {
  if (!ZipEngine::ReportFileProgress(status, entry, processed, output, completed)) return false;
  // The processed count is taken as the running figure for the whole file. Intermediate calls show
  // it on top of the totals, and only the completing call adds it: reports of 100, 200 and a final
  // 250 add 250, not 550.
  if (completed) {
    ++totals_.filesProcessed;
    totals_.bytesProcessed += processed;
    totals_.bytesOutput += output;
    PrintVerbose(entry);
    ShowProgress(entry.name, 0);
  } else {
    ShowProgress(entry.name, processed);
  }
  return ContinueProcessing(status);
}

bool HostEngine::ReportSkippedFile(OperationStatus& status, ZipEntry& entry) {
  if (!ContinueProcessing(status)) return false;
  ++totals_.filesSkipped;
  totals_.bytesSkipped += ProgressSize(entry);
  // When extraction fails, the person needs the path on disk that was the problem, so that is
  // shown if there is one. It is empty when writing to standard output, and a skip by a rule
  // concerns the entry, so both use the archive name.
  const std::string name = DisplayName(
      currentOperation_ == tcoUnzipping && !entry.diskPath.empty() && !IsRuleSkip(entry.skipReason)
          ? entry.diskPath
          : entry.name);
  if (IsRuleSkip(entry.skipReason)) {
    // Decisions of the filters and rules are what was asked for: shown only with -v.
    if (choices_.verbose && !choices_.quiet) {
      console_.Info("  skipping: " + name + " (" +
                    CodeWithText(CodeTable::SkippingReason, entry.skipReason) + ")");
    }
  } else {
    // A skip that no rule asked for is a problem, so it is reported without looking at the verbose
    // and quiet choices.
    console_.Message("tarnex: skipped " + name + ": " +
                     CodeWithText(CodeTable::SkippingReason, entry.skipReason));
  }
  ShowProgress(entry.name, 0);
  return ContinueProcessing(status);
}

bool HostEngine::ReportWarning(OperationStatus& status, ZipEntry* context) {
  if (!ContinueProcessing(status)) return false;
  std::string line = "tarnex: warning";
  // A warning without an entry concerns the operation as a whole and is printed without a name.
  if (context != nullptr) line += " " + DisplayName(context->name);
  line += ": " + CodeWithText(CodeTable::Warning, status.lastCode);
  console_.Message(line);
  return ContinueProcessing(status);
}

bool HostEngine::ReportContentsStatus(OperationStatus& status, uint32_t, uint32_t) {
  return ContinueProcessing(status) && ContinueProcessing(status);
}

bool HostEngine::ReportRemovingFile(OperationStatus& status, ZipEntry& entry) {
  if (!ContinueProcessing(status)) return false;
  ++totals_.filesProcessed;
  if (choices_.verbose && !choices_.quiet) console_.Info("deleting: " + DisplayName(entry.name));
  return ContinueProcessing(status);
}

bool HostEngine::ConfirmDeleteZippedFile(OperationStatus& status, ZipEntry& entry) {
  if (!ContinueProcessing(status)) return false;
  if (choices_.verbose && !choices_.quiet) {
    console_.Info("  removing source: " + DisplayName(entry.diskPath));
  }
  return ContinueProcessing(status);
}

bool HostEngine::SetVerifyingZippedFiles(bool on) {
  // Changes nothing but the wording of PrintVerbose, which says "testing" instead of "adding"
  // while this is set.
  verifyingZippedFiles_ = on;
  return true;
}

bool HostEngine::PrepareEntryData(OperationStatus& status, ZipEntry&) {
  return ContinueProcessing(status);
}

bool HostEngine::PutMemoryFileData(OperationStatus& status, ZipEntry& entry, const uint8_t* data,
                                   uint32_t length, bool endOfData) {
  if (!ZipEngine::PutMemoryFileData(status, entry, data, length, endOfData)) return false;
  // An empty piece, such as a final one that only marks the end of the data, writes nothing. A
  // failed write is recorded as a skip with the reason tsrWriteFile, and false stops this entry's
  // output.
  if (choices_.toStdout && length > 0 && !console_.Data(data, length)) {
    status.RecordSkip(tsrWriteFile);
    return false;
  }
  return ContinueProcessing(status);
}

// ---- the archive comment ------------------------------------------------------------------

bool HostEngine::ExchangeZipComment(OperationStatus& status, std::optional<std::u16string>& comment,
                                    bool writing) {
  if (!ZipEngine::ExchangeZipComment(status, comment, writing)) return false;
  // These operations produce an archive, so the command line's comment replaces the stored one at
  // the moment of writing. If none was given, the existing comment passes through unchanged. The
  // others only read, and what they read is kept in archiveComment_ for the listing.
  const bool writes = currentOperation_ == tcoZipping || currentOperation_ == tcoRemoving ||
                      currentOperation_ == tcoConverting;
  if (writes && writing && choices_.comment) {
    // An empty -z removes the comment.
    comment = choices_.comment->empty() ? std::nullopt : choices_.comment;
  } else if (!writes && !writing) {
    archiveComment_ = comment;
  }
  return ContinueProcessing(status);
}

// ---- questions ----------------------------------------------------------------------------

bool HostEngine::RequestDisk(OperationStatus& status, int32_t diskNumber) {
  if (!ContinueProcessing(status)) return false;
  bool inserted = false;
  // Without a terminal nobody can be asked, so inserted stays false and the operation ends with
  // terInsertDiskAbort instead of waiting.
  if (terminal_.Interactive()) {
    const std::string which = diskNumber == tncLastDisk ? std::string("the last disk")
                                                        : "disk " + std::to_string(diskNumber);
    const int answer = terminal_.Choose(
        "Insert " + which + " of " + DisplayName(zipFilename) + " and press Enter (a to abort): ",
        {{"", "y", "yes", "c", "continue"}, {"a", "abort", "q", "quit"}});
    // Choose gives the position of the matching group. The first group contains the empty string,
    // so pressing Enter alone means that the disk is in.
    inserted = answer == 0;
  }
  if (!inserted) {
    // An interrupt at the prompt also leaves inserted false, but it should end as an abort and not
    // as a missing disk, so it goes through ContinueProcessing before an error is recorded.
    if (Interrupted()) return ContinueProcessing(status);
    status.RecordError(terInsertDiskAbort);
    return false;
  }
  return true;
}

bool HostEngine::ResolveDiskNotEmpty(OperationStatus& status, int32_t& action) {
  if (!ContinueProcessing(status)) return false;
  // Without a terminal, action keeps the value the engine passed in.
  if (terminal_.Interactive()) {
    const int answer = terminal_.Choose(
        "The disk in the drive is not empty: [e]rase it, [a]ppend, a[n]other disk or a[b]ort? ",
        {{"e", "erase"}, {"a", "append"}, {"n", "another"}, {"b", "abort"}});
    switch (answer) {
      case 0:
        action = tnaErase;
        break;
      case 1:
        action = tnaAppend;
        break;
      case 2:
        action = tnaAskAnother;
        break;
      case 3:
        action = tnaAbort;
        break;
      default:
        break;  // no answer (Ctrl-C): ContinueProcessing below stops
    }
  }
  return ContinueProcessing(status);
}

bool HostEngine::RequestNewPassword(OperationStatus& status, ZipEntry& entry, bool& retry) {
  if (!ZipEngine::RequestNewPassword(status, entry, retry)) return false;
  // The password of the command line (or one typed for an earlier entry) comes first.
  if (!operationPassword.empty() && entry.password != operationPassword) {
    entry.SetPassword(operationPassword, false);
    // Confirms that the entry really holds the password now. If it does not, a retry would repeat
    // the same failure, so the question follows instead.
    if (entry.password == operationPassword) {
      retry = true;
      return ContinueProcessing(status);
    }
  }
  // Stays false for an empty answer, for no answer and for a password that cannot be converted;
  // the entry is then not tried again.
  retry = false;
  if (terminal_.Interactive()) {
    std::optional<std::string> typed = terminal_.ReadLine(
        DisplayName(entry.name) + ": wrong password. Password (empty to skip): ", false);
    if (typed && !typed->empty()) {
      std::optional<std::string> ansi = PasswordToAnsi(*typed);
      Wipe(*typed);
      if (ansi) {
        retry = true;
        entry.SetPassword(*ansi, false);
        // Remembered for later encrypted entries of this operation, so one answer can serve a
        // whole archive.
        operationPassword = *ansi;
        Wipe(*ansi);
      } else {
        console_.Message("tarnex: that password has characters zip passwords cannot hold");
      }
    }
  }
  return ContinueProcessing(status);
}

bool HostEngine::ConfirmReplace(OperationStatus& status, ZipEntry& newEntry, ZipEntry& existing) {
  if (!ContinueProcessing(status)) return false;
  if (!AskReplace(status, newEntry, existing)) return false;
  return ContinueProcessing(status);
}

bool HostEngine::AskReplace(OperationStatus& status, ZipEntry& newEntry, ZipEntry& existing) {
  bool replace = true;
  // An earlier "All" or "None" comes before the policy, and the question is reached only under the
  // asking policy with a terminal. Asking without a terminal counts as no, which keeps the
  // existing file or entry.
  if (replaceAll_) {
    replace = *replaceAll_;
  } else if (choices_.replace == ReplacePolicy::Always) {
    replace = true;
  } else if (choices_.replace == ReplacePolicy::Never || !terminal_.Interactive()) {
    replace = false;
  } else {
    const bool inArchive = currentOperation_ != tcoUnzipping;
    const std::string name = DisplayName(inArchive ? existing.name : existing.diskPath);
    // Only a destination file can take another name: an entry renamed while zipping would
    // leave neither entry marked, which the writer takes as a replace.
    const bool canRename = currentOperation_ == tcoUnzipping;
    const std::string question =
        (inArchive ? name + " is already in the archive. Replace it? " : "replace " + name + "? ") +
        "[y]es, [n]o, [A]ll, [N]one" + (canRename ? ", [r]ename: " : ": ");
    // The order of the groups fixes the case numbers below. Upper and lower case mean different
    // things here: "n" keeps this one file, "N" keeps all that follow too.
    std::vector<std::vector<std::string>> choices = {
        {"y", "yes"}, {"n", "no"}, {"A", "all"}, {"N", "none"}};
    // Added last, so the four other answers keep their numbers when renaming is not on offer; case
    // 4 then cannot be chosen.
    if (canRename) choices.push_back({"r", "rename"});
    switch (terminal_.Choose(question, choices)) {
      case 0:
        replace = true;
        break;
      case 1:
        replace = false;
        break;
      case 2:
        replaceAll_ = replace = true;
        break;
      case 3:
        replaceAll_ = replace = false;
        break;
      case 4:
        // Returns before either entry is marked as skipped, which is how both survive. Giving up
        // on the new name falls back to not replacing.
        if (Rename(newEntry)) return true;  // both stay, under different names
        replace = false;
        break;
      default:
        // No answer (end of input or Ctrl-C): nothing is replaced, and an interrupt stops.
        replace = false;
        if (Interrupted()) return ContinueProcessing(status);
        break;
    }
  }
  // Exactly one of the two entries is marked, and the marked one loses: the existing entry when it
  // is replaced, the new one when the existing entry stays.
  if (replace) {
    existing.skipReason = tsrSkipUser;
  } else {
    newEntry.skipReason = tsrSkipReplace;
  }
  return true;
}

bool HostEngine::Rename(ZipEntry& newEntry) {
  for (;;) {
    std::optional<std::string> typed = terminal_.ReadLine("new name: ");
    // An empty line or the end of input leaves the loop; a name that is already taken asks again.
    if (!typed || typed->empty()) return false;
    const std::u16string path = FromArgument(*typed);
    if (Exists(path)) {
      console_.Message("tarnex: " + *typed + " exists too");
      continue;
    }
    newEntry.diskPath = path;
    // The entry's path has just changed, so the archive has to index it again under the new one;
    // this must come after the assignment.
    archive.Reindex(&newEntry);
    return true;
  }
}

// ---- abort --------------------------------------------------------------------------------

bool HostEngine::ContinueProcessing(OperationStatus& status) {
  // The signal handler may only set a flag; the engine learns of it here.
  if (Interrupted()) abortRequested = true;
  // The base class makes the decision, so the flag is set before the call; an interrupt then takes
  // effect in this very check and not one callback later.
  return ZipEngine::ContinueProcessing(status);
}

}  // namespace tarnex::cli
