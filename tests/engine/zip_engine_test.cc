/*
 * Tests the decisions the engine takes about single entries: which are skipped and for what
 * reason, where they land on disk, and what its overridable questions answer by default. Most
 * tests set public fields on a fresh engine, pass one entry through a filter or preprocessing
 * call, and read back the entry's skip reason. Reasons and warnings travel through an
 * OperationStatus, which needs the engine as its listener and an entry as its current step before
 * a skip can reach that entry. Skipping is mostly not a failure, so the calls often return true
 * while the reason is set.
 */
#include "engine/zip_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/result_codes.h"
#include "format/zip_entry.h"
#include "storage/code_page.h"
#include "storage/path_helpers.h"
#include "support/temp_folder.h"
#include "support/time_zone.h"

namespace tarnex {
namespace {

// Exposes the operation frame and records the events the defaults raise.
class TestEngine : public ZipEngine {
 public:
  using ZipEngine::StartOperation;
  // Notes the reason already stored in the entry and then runs the default. The recorded value
  // therefore also proves that the reason is set before this call is made.
  bool ReportSkippedFile(OperationStatus& status, ZipEntry& entry) override {
    skipped.push_back(entry.skipReason);
    return ZipEngine::ReportSkippedFile(status, entry);
  }
  // Takes the number from status.lastCode, which must hold the new warning by the time the
  // listener is called.
  bool ReportWarning(OperationStatus& status, ZipEntry* context) override {
    warnings.push_back(status.lastCode);
    return ZipEngine::ReportWarning(status, context);
  }
  std::vector<int32_t> skipped;
  std::vector<int32_t> warnings;
};

// Builds a plain 100-byte entry dated noon on 2020-06-01 that passes the default filter. Tests
// then change one property at a time, so their limits, such as 99, 100 and 101 bytes, are chosen
// around these values.
std::unique_ptr<ZipEntry> EntryNamed(const char* name) {
  auto entry = std::make_unique<ZipEntry>();
  entry->SetName(Widen(name));
  entry->SetLastModified(EntryTime::FromCalendar({2020, 6, 1, 12, 0, 0, 0}));
  entry->externalAttributes = 32;
  entry->uncompressedSize = 100;
  return entry;
}

TEST(ZipEngine, FreshEngineHasTheDocumentedDefaults) {
  ZipEngine engine;
  // Automation dates count days from 1899-12-30, so 2.0 is 1900-01-01 and 2958465.0 is 9999-12-31.
  // The calendar form of the same two dates is checked below, as the two forms have to agree.
  EXPECT_DOUBLE_EQ(engine.minDateToProcess.automationDate, 2.0);
  EXPECT_DOUBLE_EQ(engine.maxDateToProcess.automationDate, 2958465.0);
  EXPECT_EQ(engine.minDateToProcess.time, (CalendarTime{1900, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(engine.maxDateToProcess.time, (CalendarTime{9999, 12, 31, 0, 0, 0, 0}));
  // 24 is 8 | 16, and 16 is the bit that makes the filter turn folders away unless a caller clears
  // it.
  EXPECT_EQ(engine.excludedFileAttributes, 24u);
  EXPECT_EQ(engine.compressionLevel, 6);
  EXPECT_EQ(engine.compressionMethod, 8);
  EXPECT_EQ(engine.spanMultipleDisks, 2);
  EXPECT_EQ(engine.extraHeaders, 10);
  EXPECT_TRUE(engine.preservePaths);
  EXPECT_TRUE(engine.useTempFile);
  EXPECT_FALSE(engine.abortRequested || engine.processSubfolders || engine.skipIfExisting ||
               engine.skipIfOlderDate || engine.skipIfNotExisting || engine.skipIfOlderVersion ||
               engine.zipOpenedFiles || engine.deleteZippedFiles || engine.zipping ||
               engine.calcCompressedSize);
  // Values joined with OR give zero only if each of them is zero, so one comparison covers the
  // whole group.
  EXPECT_EQ(engine.requiredFileAttributes | engine.minSizeToProcess | engine.maxSizeToProcess |
                engine.splitSize | engine.firstDiskFreeSpace | engine.minDiskFreeSpace |
                engine.previewCompressedTotal,
            0u);
  EXPECT_TRUE(engine.zipFilename.empty() && engine.unzipToFolder.empty() &&
              engine.encryptionPassword.empty() && engine.tempFolder.empty() &&
              engine.basePath.empty());
  EXPECT_TRUE(engine.filesToProcess.Empty() && engine.filesToExclude.Empty());
  EXPECT_FALSE(engine.sfxSettings.binaryModule.has_value());
  EXPECT_EQ(engine.archive.Count(), 0u);
  EXPECT_EQ(engine.diskFiles.Count(), 0u);
}

TEST(ZipEngine, StartOperationRefusesAfterAbortOrWithLeftoverEntries) {
  TestEngine engine;
  OperationStatus status;
  // Starting also prepares the status: the engine becomes its listener and the summary code for
  // warnings is set, which the next two checks rely on.
  EXPECT_TRUE(engine.StartOperation(status));
  EXPECT_EQ(status.listener, &engine);
  EXPECT_EQ(status.warningSummaryCode, terWarnings);
  EXPECT_EQ(status.FinalResult(), 0);

  // The flag outlives the operation that was stopped. Until the caller clears it, a new start is
  // refused and ContinueProcessing answers false as well.
  engine.abortRequested = true;
  EXPECT_FALSE(engine.StartOperation(status));
  EXPECT_EQ(status.FinalResult(), terUserAbort);
  EXPECT_FALSE(engine.ContinueProcessing(status));

  // Cleared first so that the leftover entry alone can cause the refusal. The same status is used
  // again, and its result changes from terUserAbort to terInternalError.
  engine.abortRequested = false;
  engine.archive.Append(EntryNamed("left.txt"));
  EXPECT_FALSE(engine.StartOperation(status));
  EXPECT_EQ(status.FinalResult(), terInternalError);
}

// One filter rule to try. The lambdas capture nothing, which is what lets them convert to the
// plain function pointer; a case that needs outside data would not compile here.
struct FilterCase {
  const char* what;
  void (*configure)(ZipEngine&, ZipEntry&);
  int32_t reason;
};

TEST(ZipEngine, EntryFilterAppliesTheFirstRuleThatMatches) {
  // The order of the rules matters when an entry breaks several of them, because only one reason
  // is kept. Both date limits and both size limits are inclusive.
  const FilterCase cases[] = {
      {"defaults pass a plain file", [](ZipEngine&, ZipEntry&) {}, 0},
      {"folders are excluded by default",
       [](ZipEngine&, ZipEntry& e) { e.externalAttributes = 16; }, tsrExcludedAttributes},
      {"required attribute missing",
       [](ZipEngine& z, ZipEntry&) { z.requiredFileAttributes = 1 | 32; }, tsrRequiredAttributes},
      {"required before excluded",
       [](ZipEngine& z, ZipEntry& e) {
         // The entry breaks two rules: bit 1 is missing from 16, and 16 is in the default excluded
         // set 24. The reason expected is the one for the missing bit, so that rule has to run
         // first.
         z.requiredFileAttributes = 1;
         e.externalAttributes = 16;
       },
       tsrRequiredAttributes},
      {"excluded 0 lets folders pass",
       [](ZipEngine& z, ZipEntry& e) {
         z.excludedFileAttributes = 0;
         e.externalAttributes = 16;
       },
       0},
      {"dated exactly the minimum passes",
       [](ZipEngine& z, ZipEntry& e) { z.minDateToProcess = e.lastModified; }, 0},
      {"a millisecond before the minimum",
       [](ZipEngine& z, ZipEntry& e) {
         // The minimum lies one millisecond after the entry's time of 12:00:00.000, so the
         // comparison must not round to seconds or to the two-second steps of DOS times.
         z.minDateToProcess = EntryTime::FromCalendar({2020, 6, 1, 12, 0, 0, 1});
         (void)e;
       },
       tsrMinDate},
      {"a millisecond after the maximum",
       [](ZipEngine& z, ZipEntry&) {
         z.maxDateToProcess = EntryTime::FromCalendar({2020, 6, 1, 11, 59, 59, 999});
       },
       tsrMaxDate},
      {"smaller than the minimum size", [](ZipEngine& z, ZipEntry&) { z.minSizeToProcess = 101; },
       tsrMinSize},
      {"exactly the minimum size", [](ZipEngine& z, ZipEntry&) { z.minSizeToProcess = 100; }, 0},
      {"larger than the maximum size", [](ZipEngine& z, ZipEntry&) { z.maxSizeToProcess = 99; },
       tsrMaxSize},
      {"maximum 0 means no limit",
       [](ZipEngine& z, ZipEntry& e) {
         // Zero switches the limit off instead of rejecting each file that has data, so even the
         // largest 32-bit size passes.
         z.maxSizeToProcess = 0;
         e.uncompressedSize = 0xFFFFFFFF;
       },
       0},
      {"an existing reason stays",
       [](ZipEngine& z, ZipEntry& e) {
         // At 100 bytes the entry would fail the minimum of 1000, yet the reason set earlier must
         // not be overwritten by tsrMinSize.
         e.skipReason = tsrSkipUser;
         z.minSizeToProcess = 1000;
       },
       tsrSkipUser},
  };
  for (const FilterCase& c : cases) {
    ZipEngine engine;
    auto entry = EntryNamed("a.txt");
    // Engine and entry are new for each case, so a setting or a reason from one case cannot leak
    // into the next.
    c.configure(engine, *entry);
    engine.EntryFilter(entry.get());
    EXPECT_EQ(entry->skipReason, c.reason) << c.what;
  }
  ZipEngine engine;
  engine.EntryFilter(nullptr);  // nothing happens
}

TEST(ZipEngine, DestinationNamesStayInsideTheTargetFolder) {
  struct Case {
    const char* folder;
    bool preservePaths;
    const char* name;
    const char* expected;
  };
  // Parent steps are dropped, not resolved: "docs\..\..\x" keeps docs and becomes "out\docs\x".
  // Drive letters, leading separators and the server and share of a network path are dropped too.
  // Without preserved paths just the last part is used, and for ".." nothing is left of it, which
  // gives "out\". A separator already at the end of the folder is kept as it is and not doubled.
  const Case cases[] = {
      {"out", true, "docs\\a.txt", "out\\docs\\a.txt"},
      {"out/", true, "docs\\a.txt", "out/docs\\a.txt"},
      {"out", false, "docs\\a.txt", "out\\a.txt"},
      {"", true, "docs\\a.txt", "docs\\a.txt"},
      {"out", true, "..\\..\\etc\\passwd", "out\\etc\\passwd"},
      {"out", true, "docs\\..\\..\\x", "out\\docs\\x"},
      {"out", true, "\\etc\\passwd", "out\\etc\\passwd"},
      {"out", true, "C:\\Windows\\x.dll", "out\\Windows\\x.dll"},
      {"out", true, "\\\\server\\share\\x.txt", "out\\x.txt"},
      {"out", true, "docs\\sub\\", "out\\docs\\sub\\"},
      {"out", false, "..", "out\\"},
      {"", true, "..\\x", "x"},
      {"", true, "..", ".\\"},  // never an empty path (a memory destination)
  };
  for (const Case& c : cases) {
    ZipEngine engine;
    engine.unzipToFolder = Widen(c.folder);
    engine.preservePaths = c.preservePaths;
    auto entry = EntryNamed("placeholder");
    // Written to the field directly, so that SetDestinationName gets the text exactly as the case
    // states it, whatever SetName would make of it.
    entry->name = Widen(c.name);
    engine.SetDestinationName(*entry);
    EXPECT_EQ(WideToAnsi(entry->diskPath), c.expected) << c.name;
  }
}

TEST(ZipEngine, DestinationNameIsCutToThePathLimit) {
  ZipEngine engine;
  // A folder of 200 characters, a separator and a name of 100 would make 301. The path is
  // shortened to exactly kMaxPath and the call reports no failure.
  engine.unzipToFolder = std::u16string(200, u'f');
  auto entry = EntryNamed("x");
  entry->name = std::u16string(100, u'n');
  engine.SetDestinationName(*entry);
  EXPECT_EQ(entry->diskPath.size(), kMaxPath);
}

TEST(ZipEngine, UnzipSkipRulesLookAtTheDestination) {
  // The file's time is read as local time, so a fixed zone keeps the test independent of the
  // machine's setting.
  ScopedTimeZone zone("UTC0");
  TempFolder folder;
  folder.WriteFile("there.txt", "x");
  EntryTime onDisk;
  // The time is read back from the disk and given to the entries below, which makes both sides
  // equal to the last digit; a time taken from the clock could differ from the stored one.
  ASSERT_TRUE(GetFileTimeLocal(onDisk, folder.Path(u"there.txt"), 0));

  struct Case {
    const char* name;
    bool skipExisting, skipNotExisting, skipOlder;
    int32_t reason;
  };
  const Case cases[] = {
      {"there.txt", true, false, false, tsrSkipExisting},
      {"missing.txt", true, false, false, 0},
      {"missing.txt", false, true, false, tsrSkipNotExisting},
      {"there.txt", false, true, false, 0},
      {"there.txt", false, false, true, tsrSkipOlderDate},  // same time counts as older
      {"*.txt", true, false, false, 0},  // a name, not a mask: no file of that name exists
  };
  for (const Case& c : cases) {
    TestEngine engine;
    // An empty name gives the temporary folder itself, so the entry names resolve to the file
    // written above or to nothing.
    engine.unzipToFolder = folder.Path(u"");
    engine.skipIfExisting = c.skipExisting;
    engine.skipIfNotExisting = c.skipNotExisting;
    engine.skipIfOlderDate = c.skipOlder;
    auto entry = EntryNamed(c.name);
    entry->SetLastModified(onDisk);
    OperationStatus status(&engine);
    // True also where a reason is set: a skipped entry does not stop the operation.
    EXPECT_TRUE(engine.ProcessZippedEntry(status, *entry));
    EXPECT_EQ(entry->skipReason, c.reason) << c.name;
  }

  // A strictly later archive entry is not skipped.
  TestEngine engine;
  engine.unzipToFolder = folder.Path(u"");
  engine.skipIfOlderDate = true;
  auto newer = EntryNamed("there.txt");
  // A date far later than that of the file just written, so the entry is newer beyond doubt.
  newer->SetLastModified(EntryTime::FromCalendar({2100, 1, 1, 0, 0, 0, 0}));
  OperationStatus status(&engine);
  engine.ProcessZippedEntry(status, *newer);
  EXPECT_EQ(newer->skipReason, 0);
}

TEST(ZipEngine, ZipSkipRulesCompareWithTheArchive) {
  struct Case {
    const char* what;
    void (*configure)(ZipEngine&);
    const char* candidate;
    int32_t reason;
  };
  // The archived entry is named "docs\a.txt". The first candidate is in capitals and uses a slash,
  // and it still has to match, so the comparison ignores letter case and the kind of separator.
  // Without a temporary file, replacing an existing entry is refused even when no skip rule is on.
  const Case cases[] = {
      {"existing with SkipIfExisting", [](ZipEngine& z) { z.skipIfExisting = true; }, "DOCS/A.TXT",
       tsrSkipExisting},
      {"same time with SkipIfOlderDate", [](ZipEngine& z) { z.skipIfOlderDate = true; },
       "docs/a.txt", tsrSkipOlderDate},
      {"existing without a temporary file", [](ZipEngine& z) { z.useTempFile = false; },
       "docs/a.txt", tsrUpdateWithoutTemp},
      {"new file with SkipIfNotExisting", [](ZipEngine& z) { z.skipIfNotExisting = true; },
       "docs/b.txt", tsrSkipNotExisting},
      {"existing, no rules", [](ZipEngine&) {}, "docs/a.txt", 0},
      {"not zipping: no comparison",
       [](ZipEngine& z) {
         z.zipping = false;
         z.skipIfExisting = true;
       },
       "docs/a.txt", 0},
  };
  for (const Case& c : cases) {
    TestEngine engine;
    // Set before the case's own changes, because the last case switches it off again.
    engine.zipping = true;
    engine.archive.Append(EntryNamed("docs\\a.txt"));
    c.configure(engine);
    auto candidate = EntryNamed("x");
    // The candidate is called x but must match through this field, so the comparison has to read
    // storedName.
    candidate->storedName = c.candidate;
    OperationStatus status(&engine);
    EXPECT_TRUE(engine.PreprocessDiskFile(status, *candidate));
    EXPECT_EQ(candidate->skipReason, c.reason) << c.what;
  }
}

TEST(ZipEngine, ArchivedEntriesWithAReasonAreNotCompared) {
  TestEngine engine;
  engine.zipping = true;
  engine.skipIfExisting = true;
  // An entry that already has a skip reason does not count as present. If it did, the candidate
  // would be skipped as existing although the names are equal.
  engine.archive.Append(EntryNamed("a.txt"))->skipReason = tsrSkipUser;
  auto candidate = EntryNamed("a.txt");
  OperationStatus status(&engine);
  engine.PreprocessDiskFile(status, *candidate);
  EXPECT_EQ(candidate->skipReason, 0);
}

TEST(ZipEngine, PreprocessDiskFileAppliesCompressionAndPassword) {
  TestEngine engine;
  engine.compressionLevel = 9;
  engine.encryptionPassword = "secret";
  auto entry = EntryNamed("a.txt");
  OperationStatus status(&engine);
  // The method expected below is the engine's default of 8, as just the level and the password
  // were set here.
  EXPECT_TRUE(engine.PreprocessDiskFile(status, *entry));
  EXPECT_EQ(entry->method, 8);
  EXPECT_EQ(entry->flags & 0x0007, 0x0003);  // encrypted, maximum deflate
  EXPECT_EQ(entry->password, "secret");

  // The same entry goes through again, which shows that the settings are written anew each time:
  // the encryption bit and the password have to be removed, not merely left unset. Level 0 turns
  // the method into 0, stored.
  engine.encryptionPassword.clear();
  engine.compressionLevel = 0;
  EXPECT_TRUE(engine.PreprocessDiskFile(status, *entry));
  EXPECT_EQ(entry->method, 0);
  EXPECT_EQ(entry->flags & 0x0001, 0);
  EXPECT_TRUE(entry->password.empty());
}

TEST(ZipEngine, ListenerTurnsRecordedSkipsIntoEntryReasons) {
  TestEngine engine;
  OperationStatus status(&engine);
  auto entry = EntryNamed("a.txt");
  // Makes the entry the current context. A skip recorded afterwards finds its entry this way, as
  // RecordSkip takes just the code.
  status.BeginStep(entry.get());
  status.RecordSkip(tsrReadFile);
  EXPECT_EQ(entry->skipReason, tsrReadFile);
  status.RecordWarning(twrJunkInZip);
  status.BeginStep(nullptr);
  status.RecordSkip(tsrOpenFile);  // no context: no entry changes, no report
  EXPECT_EQ(engine.skipped, std::vector<int32_t>{tsrReadFile});
  EXPECT_EQ(engine.warnings, std::vector<int32_t>{twrJunkInZip});
}

TEST(ZipEngine, DefaultAnswersOfTheQuestions) {
  ZipEngine engine;
  OperationStatus status(&engine);
  ZipEntry entry;

  // The answers come back through reference parameters. Each one starts with a value that differs
  // from the expected answer where the default must write it, so a method that forgets to write
  // fails.
  int32_t action = -1;
  EXPECT_TRUE(engine.ResolveOpenFailure(status, entry, action));
  EXPECT_EQ(action, kOpenFailureSkip);
  engine.zipOpenedFiles = true;
  EXPECT_TRUE(engine.ResolveOpenFailure(status, entry, action));
  EXPECT_EQ(action, kOpenFailureShareWrite);

  bool provided = true;
  EXPECT_TRUE(engine.QueryMemoryFile(status, entry, provided));
  EXPECT_FALSE(provided);
  // An address that is not null and is never read through; it is there to show that the default
  // resets the pointer.
  const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
  uint32_t length = 5;
  bool end = false;
  EXPECT_TRUE(engine.GetMemoryFileData(status, entry, data, length, end));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(end);
  bool retry = true;
  EXPECT_TRUE(engine.RequestNewPassword(status, entry, retry));
  EXPECT_FALSE(retry);
  // The caller passes its own proposal here, and the default has to leave it as it is.
  int32_t notEmpty = tnaAppend;
  EXPECT_TRUE(engine.ResolveDiskNotEmpty(status, notEmpty));
  EXPECT_EQ(notEmpty, tnaAppend);

  engine.minDiskFreeSpace = 1000;
  engine.firstDiskFreeSpace = 500;
  struct Space {
    int32_t disk;
    uint32_t free;
    bool ask;
    uint32_t reserve;
  };
  // With 999 bytes free the first disk is under the minimum of 1000, so the engine asks and leaves
  // the reserve at the 77 passed in. Exactly 1000 is enough. Disks 0 and -1 then get the
  // first-disk reserve of 500, while disk 1 gets 0.
  const Space spaces[] = {
      {0, 999, true, 77}, {0, 1000, false, 500}, {-1, 5000, false, 500}, {1, 5000, false, 0}};
  for (const Space& s : spaces) {
    bool ask = false;
    uint32_t reserve = 77;
    EXPECT_TRUE(engine.CheckDiskSpace(status, s.disk, ask, s.free, reserve));
    EXPECT_EQ(ask, s.ask) << s.disk << " " << s.free;
    EXPECT_EQ(reserve, s.reserve) << s.disk << " " << s.free;
  }

  // The progress report is also a point where an abort takes effect: it returns false and records
  // the code itself.
  engine.abortRequested = true;
  EXPECT_FALSE(engine.ReportFileProgress(status, entry, 0, 0, false));
  EXPECT_EQ(status.lastCode, terUserAbort);
}

TEST(ZipEngine, PreviewSizeCalculationCompressesTheFile) {
  TempFolder folder;
  folder.WriteFile("text.txt", std::string(100000, 'a'));
  TestEngine engine;
  engine.calcCompressedSize = true;
  auto entry = EntryNamed("text.txt");
  // The preview reads the real file, so the path on disk must be set; the entry's name alone is
  // not used to find it.
  entry->diskPath = folder.Path(u"text.txt");
  OperationStatus status(&engine);
  EXPECT_TRUE(engine.PreprocessDiskFile(status, *entry));
  EXPECT_GT(engine.previewCompressedTotal, 0u);
  // 100000 equal letters deflate to a tiny fraction, so a total under 1000 shows that the data
  // really was compressed.
  EXPECT_LT(engine.previewCompressedTotal, 1000u);

  // Set back to zero so that the stored pass is measured alone.
  engine.previewCompressedTotal = 0;
  engine.compressionLevel = 0;  // stored: the size is the data
  EXPECT_TRUE(engine.PreprocessDiskFile(status, *entry));
  EXPECT_EQ(engine.previewCompressedTotal, 100000u);

  auto missing = EntryNamed("missing.txt");
  missing->diskPath = folder.Path(u"missing.txt");
  // Without this step the failed open would have no entry to mark, and the check of the skip
  // reason would fail.
  status.BeginStep(missing.get());
  EXPECT_FALSE(engine.PreprocessDiskFile(status, *missing));
  EXPECT_EQ(missing->skipReason, tsrOpenFile);
  // One unreadable file makes the call return false, but the operation ends with the summary for
  // skipped files and not with an error of its own.
  EXPECT_EQ(status.FinalResult(), terFilesSkipped);
}

}  // namespace
}  // namespace tarnex

namespace tarnex {
namespace {

// A converted entry stands in the destination under its destination name, so the skip rules
// must compare that name, not the name it had in the source archive.
TEST(ZipEngine, ConvertRulesCompareTheDestinationName) {
  // zipping keeps its default of false. PreprocessDiskFile would make no comparison in that state,
  // but PreprocessConvertEntry does.
  TestEngine engine;
  engine.unzipToFolder = u"new";
  engine.skipIfExisting = true;
  engine.archive.Append(EntryNamed("new\\a.txt"));
  // Holds the old name of the second entry. A comparison by source name would skip that entry and
  // let the first one through, the reverse of what is expected.
  engine.archive.Append(EntryNamed("b.txt"));

  auto moved = EntryNamed("a.txt");
  auto stays = EntryNamed("b.txt");
  OperationStatus status(&engine);
  EXPECT_TRUE(engine.PreprocessConvertEntry(status, *moved));
  EXPECT_TRUE(engine.PreprocessConvertEntry(status, *stays));
  EXPECT_EQ(moved->skipReason, tsrSkipExisting);  // becomes new/a.txt, which exists
  EXPECT_EQ(stays->skipReason, 0);                // becomes new/b.txt, which does not
}

}  // namespace
}  // namespace tarnex
