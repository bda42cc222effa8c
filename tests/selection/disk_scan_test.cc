/*
 * Builds small folder trees in a temporary directory, runs ScanDisk over them and checks which
 * entries come out, in what order, under which names and with which result codes. A typical test
 * puts masks and flags on a RecordingEngine, wraps the engine in an OperationStatus and calls
 * Scan, which reads the settings from that engine and fills its diskFiles list. The engine also
 * plays the host: it records offers and warnings, and its callbacks let a test refuse, rename or
 * abort. Settings must therefore be in place before Scan. The entry list outlives a scan, and a
 * second Scan on the same engine offers that list again instead of reading the disk.
 */
#include "selection/disk_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine_scan.h"
#include "engine/result_codes.h"
#include "format/extra_field.h"
#include "format/zip_entry.h"
#include "storage/code_page.h"
#include "storage/path_helpers.h"
#include "support/fake_volumes.h"
#include "support/recording_engine.h"
#include "support/temp_folder.h"
#include "support/time_zone.h"

namespace tarnex {
namespace {

using Names = std::vector<std::string>;

// root: a.txt b.txt x.txt docs/ src/
//   docs: b.doc c.txt deep/(d.doc x.txt)
//   src: main.c app/(notes.txt three.c) lib/(inner/(two.c) one.c)
void MakeTree(const TempFolder& tmp) {
  // Twelve files in all, a number that later tests count on. The expected lists do not follow the
  // order of creation: src/lib is written before src/app, yet src/app is expected first.
  for (const char* path : {"a.txt", "b.txt", "x.txt", "docs/b.doc", "docs/c.txt", "docs/deep/d.doc",
                           "docs/deep/x.txt", "src/main.c", "src/lib/one.c", "src/lib/inner/two.c",
                           "src/app/three.c", "src/app/notes.txt"}) {
    // The content is derived from the path, so a test can work out a file's size: docs/b.doc holds
    // 12 + 10 = 22 bytes. The folders are not created separately here, so WriteFile has to make
    // them.
    tmp.WriteFile(path, std::string("contents of ") + path);
  }
}

// The engine is passed in three roles: source of the settings, owner of the list to fill, and host
// that is asked and informed. False means that the scan was stopped or could not start; skipped
// files alone still give true.
bool Scan(RecordingEngine& engine, OperationStatus& status) {
  return ScanDisk(status, ScanSettingsOf(engine), engine.diskFiles, engine);
}

// Keeps list order and duplicates, so a comparison with OfferedNames also checks the order in
// which entries were appended.
Names ListedNames(const ZipEntryList& list) {
  Names names;
  for (const auto& entry : list) names.push_back(entry->storedName);
  return names;
}

// Selects by the folder attribute instead of the trailing slash, and keeps the order of the
// offers, which the tests on folder entries compare exactly.
Names FolderNames(const RecordingEngine& engine) {
  Names names;
  for (const auto& call : engine.diskFileCalls) {
    if ((call.attributes & kAttrFolder) != 0) names.push_back(call.storedName);
  }
  return names;
}

struct NamingCase {
  const char* what;
  const char* base;  // inside the temporary folder
  const char16_t* masks;
  bool preservePaths;
  bool subfolders;
  // Expected both as the offers made to the host and as the content of the list, in this order.
  Names names;
};

TEST(DiskScan, NamesFollowMasksPreservePathsAndSubfolders) {
  // Masks are worked through one after the other, so the .doc names follow all the .txt names.
  // Within one mask, files and folders share one name order: in the second case docs and src are
  // entered after b.txt and before the root's x.txt, which gives c.txt, x.txt, notes.txt and then
  // x.txt again. The two equal bare names both stay, since they come from different files.
  const NamingCase cases[] = {
      {"preserved paths, no subfolders",
       "",
       u"*.txt|docs\\*.doc",
       true,
       false,
       {"a.txt", "b.txt", "x.txt", "docs/b.doc"}},
      {"bare names with subfolders: two x.txt from two folders",
       "",
       u"*.txt|docs\\*.doc",
       false,
       true,
       {"a.txt", "b.txt", "c.txt", "x.txt", "notes.txt", "x.txt", "b.doc", "d.doc"}},
      {"preserved paths with subfolders",
       "",
       u"*.txt|docs\\*.doc",
       true,
       true,
       {"a.txt", "b.txt", "docs/c.txt", "docs/deep/x.txt", "src/app/notes.txt", "x.txt",
        "docs/b.doc", "docs/deep/d.doc"}},
      {"wildcard folder: exactly one level below src",
       "",
       u"src\\*\\*.c",
       true,
       false,
       {"src/app/three.c", "src/lib/one.c"}},
      {"wildcard folder with <R>: any depth below src, none in src",
       "",
       u"src\\*\\*.c<R>",
       true,
       false,
       {"src/app/three.c", "src/lib/inner/two.c", "src/lib/one.c"}},
      {"forward slashes", "", u"src/*/*.c", true, false, {"src/app/three.c", "src/lib/one.c"}},
      {"<r> recurses too", "", u"docs\\*.doc<r>", true, false, {"docs/b.doc", "docs/deep/d.doc"}},
      {"another suffix is removed and changes nothing",
       "",
       u"docs\\*.doc<x>",
       true,
       false,
       {"docs/b.doc"}},
      {"'..' in a mask stays in the name", "docs", u"..\\src\\*.c", true, false, {"../src/main.c"}},
      {"a mask without wildcards", "", u"docs\\deep\\d.doc", true, false, {"docs/deep/d.doc"}},
  };
  TempFolder tmp;
  MakeTree(tmp);
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new engine for each case is needed because a filled list would be offered again instead of
    // being scanned anew. The tree can be shared, as the cases do not change it.
    RecordingEngine engine;
    engine.basePath = tmp.Path(Widen(c.base));
    engine.filesToProcess.SetMasks(c.masks);
    engine.preservePaths = c.preservePaths;
    engine.processSubfolders = c.subfolders;
    OperationStatus status(&engine);
    EXPECT_TRUE(Scan(engine, status));
    EXPECT_EQ(engine.OfferedNames(), c.names);
    EXPECT_EQ(ListedNames(engine.diskFiles), c.names);
    EXPECT_EQ(status.worstCode, 0);
  }
}

TEST(DiskScan, FillsEachCandidateFromWhatWasFound) {
  // The expected times are calendar fields, so the zone is pinned: 1614834367 is 05:06:07 only in
  // UTC, and another local zone could shift the hour.
  ScopedTimeZone zone("UTC0");
  TempFolder tmp;
  MakeTree(tmp);
  // 2021-03-04 05:06:07 UTC as the last-write time of docs/b.doc.
  const timespec times[2] = {{1614834367, 0}, {1614834367, 0}};
  // The first element sets the access time and the second the last-write time. Both get the same
  // value, which is why lastAccessed is expected to equal lastModified below.
  ASSERT_EQ(utimensat(AT_FDCWD, tmp.Native("docs/b.doc").c_str(), times, 0), 0);

  RecordingEngine engine;
  engine.basePath = tmp.Path(u"");
  engine.filesToProcess.SetMasks(u"docs\\*.doc");
  // Asks for the file times extra field, whose presence is checked further down.
  engine.extraHeaders = tehFileTimes;
  OperationStatus status(&engine);
  ASSERT_TRUE(Scan(engine, status));
  ASSERT_EQ(engine.diskFiles.Count(), 1u);
  const ZipEntry& entry = *engine.diskFiles.Front();
  // The two names differ in their separators: name uses backslashes, storedName forward slashes.
  // Both are relative to the base folder, while diskPath carries the full path.
  EXPECT_EQ(entry.name, u"docs\\b.doc");
  EXPECT_EQ(entry.storedName, "docs/b.doc");
  EXPECT_EQ(entry.diskPath, tmp.Path(u"docs\\b.doc"));
  EXPECT_EQ(entry.externalAttributes, kAttrArchive);  // no "normal" bit
  EXPECT_EQ(entry.uncompressedSize, std::string("contents of docs/b.doc").size());
  EXPECT_EQ(entry.lastModified.time, (CalendarTime{2021, 3, 4, 5, 6, 7, 0}));
  // These flags stay false even though the access and last-write times are equal here, so equal
  // values alone do not set them.
  EXPECT_FALSE(entry.createdFollowsModified);
  EXPECT_FALSE(entry.accessedFollowsModified);
  EXPECT_EQ(entry.lastAccessed.time, (CalendarTime{2021, 3, 4, 5, 6, 7, 0}));
  EXPECT_NE(entry.extraFields.Find(kExtraIdFileTimes), nullptr);
  EXPECT_EQ(entry.skipReason, tsrIncluded);
  // The engine's own rules ran on the offered entry: compression settings applied.
  EXPECT_EQ(entry.method, ZipEntry::kMethodDeflated);
}

TEST(DiskScan, EveryCandidateIsOfferedRightAfterItIsAppended) {
  TempFolder tmp;
  MakeTree(tmp);
  RecordingEngine engine;
  engine.basePath = tmp.Path(u"");
  engine.filesToProcess.SetMasks(u"*");
  engine.processSubfolders = true;
  // Excluding volumes alone leaves folders taken, so folder entries go through the same check as
  // files.
  engine.excludedFileAttributes = tfaVolume;
  OperationStatus status(&engine);
  ASSERT_TRUE(Scan(engine, status));
  // Equal counts show that nothing was appended without being offered. This holds for ordinary
  // paths; an entry whose path is too long is listed but not offered, as a later test shows.
  ASSERT_EQ(engine.diskFileCalls.size(), engine.diskFiles.Count());
  for (const auto& call : engine.diskFileCalls) {
    SCOPED_TRACE(call.storedName);
    // Recorded at the moment of the offer. Collecting a whole folder first and offering it
    // afterwards would fail here for the earlier entries.
    EXPECT_TRUE(call.lastInList);
  }
  EXPECT_EQ(engine.OfferedNames(), ListedNames(engine.diskFiles));
}

TEST(DiskScan, AbsoluteMaskWithEmptyBaseFolderGivesNamesWithoutRoot) {
  TempFolder tmp;
  MakeTree(tmp);
  // The temporary folder as it stands below the root, e.g. "tmp/tarnex-test-abc/".
  const std::string below = tmp.Root().relative_path().string() + "/";
  for (bool preserve : {true, false}) {
    SCOPED_TRACE(preserve ? "preserve paths" : "bare names");
    RecordingEngine engine;
    // No base folder is set on the engine, so the mask alone has to lead to the files.
    engine.filesToProcess.SetMasks(tmp.Path(u"docs/*.doc"));
    engine.preservePaths = preserve;
    OperationStatus status(&engine);
    ASSERT_TRUE(Scan(engine, status));
    EXPECT_EQ(engine.OfferedNames(), Names{preserve ? below + "docs/b.doc" : "b.doc"});
    ASSERT_EQ(engine.diskFiles.Count(), 1u);
    // The path used to reach the file keeps its root and is the same in both rounds; preserving
    // paths affects only the stored name.
    EXPECT_EQ(engine.diskFiles.Front()->diskPath, tmp.Path(u"docs/b.doc"));
  }
}

TEST(DiskScan, FolderEntriesFollowEverythingInsideThem) {
  TempFolder tmp;
  MakeTree(tmp);
  // A folder with nothing in it still gets its entry, src/empty/ in the list below.
  std::filesystem::create_directories(tmp.Native("src/empty"));
  RecordingEngine engine;
  engine.basePath = tmp.Path(u"");
  engine.filesToProcess.SetMasks(u"*");
  // A folder mask excludes the folder's own entry, not the files in it.
  engine.filesToExclude.SetMasks(u"src\\lib\\");
  engine.processSubfolders = true;
  engine.excludedFileAttributes = tfaVolume;
  OperationStatus status(&engine);
  ASSERT_TRUE(Scan(engine, status));

  Names folders = FolderNames(engine);
  // Inner folders come before the folders that hold them: docs/deep/ before docs/, and src/ after
  // all its subfolders.
  EXPECT_EQ(folders, (Names{"docs/deep/", "docs/", "src/app/", "src/empty/", "src/lib/inner/",
                            "src/lib/", "src/"}));
  const Names offered = engine.OfferedNames();
  EXPECT_EQ(offered.size(), 12u + folders.size());  // every file, and no entry for the base
  // For each folder entry, no later name may start with the folder's name. rfind with position 0
  // tests just the start and returns 0 on a match, so docs/c.txt offered after docs/ would fail.
  for (size_t i = 0; i < offered.size(); ++i) {
    if (offered[i].back() != '/') continue;
    for (size_t j = i + 1; j < offered.size(); ++j) {
      EXPECT_NE(offered[j].rfind(offered[i], 0), 0u) << offered[j] << " after " << offered[i];
    }
  }
  for (const auto& call : engine.diskFileCalls) {
    if ((call.attributes & kAttrFolder) == 0) continue;
    EXPECT_TRUE(IsSeparator(call.diskPath.back())) << call.storedName;
    // An excluded folder is still offered, with its reason already set. The mask hits src/lib/
    // alone: src/lib/inner/ stays included even though subfolders are processed.
    EXPECT_EQ(call.reasonBefore, call.storedName == "src/lib/" ? tsrFilesToExclude : tsrIncluded);
  }

  // Without preserved paths there is no folder to name, so no folder entry is made.
  RecordingEngine bare;
  bare.basePath = tmp.Path(u"");
  bare.filesToProcess.SetMasks(u"*");
  bare.processSubfolders = true;
  bare.preservePaths = false;
  bare.excludedFileAttributes = tfaVolume;
  OperationStatus bareStatus(&bare);
  ASSERT_TRUE(Scan(bare, bareStatus));
  EXPECT_TRUE(FolderNames(bare).empty());
  EXPECT_EQ(bare.diskFileCalls.size(), 12u);
}

struct KeepCase {
  const char16_t* mask;
  Names folders;
};

// With <S> a folder keeps its entry only if an included file lies directly in it. Here empty/ has
// no file, logs/ has only excluded ones, and outer/ has only a subfolder, so these three go while
// keep/ and outer/inner/ stay.
TEST(DiskScan, SuffixSDropsFoldersWithoutAnIncludedFileOfTheirOwn) {
  TempFolder tmp;
  tmp.WriteFile("keep/k.txt", "k");
  tmp.WriteFile("logs/a.log", "a");
  tmp.WriteFile("logs/b.log", "b");
  tmp.WriteFile("outer/inner/i.txt", "i");
  std::filesystem::create_directories(tmp.Native("empty"));
  const KeepCase cases[] = {
      {u"*", {"empty/", "keep/", "logs/", "outer/inner/", "outer/"}},
      {u"*<S>", {"keep/", "outer/inner/"}},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.mask));
    RecordingEngine engine;
    engine.basePath = tmp.Path(u"");
    engine.filesToProcess.SetMasks(c.mask);
    engine.filesToExclude.SetMasks(u"*.log");
    engine.excludedFileAttributes = tfaVolume;
    engine.processSubfolders = true;
    OperationStatus status(&engine);
    ASSERT_TRUE(Scan(engine, status));
    EXPECT_EQ(FolderNames(engine), c.folders);
    // Excluded files are still offered, with reason 1, and stay in the list.
    for (const auto& call : engine.diskFileCalls) {
      const bool log = call.storedName.ends_with(".log");
      EXPECT_EQ(call.reasonBefore, log ? tsrFilesToExclude : tsrIncluded) << call.storedName;
    }
    // Both log files are offered under either mask, so losing the logs/ entry does not take its
    // files along.
    EXPECT_EQ(std::count_if(engine.diskFileCalls.begin(), engine.diskFileCalls.end(),
                            [](const auto& call) { return call.storedName.ends_with(".log"); }),
              2);
  }
}

TEST(DiskScan, FolderMaskGivesFolderEntriesOnlyWhenFoldersAreTaken) {
  TempFolder tmp;
  MakeTree(tmp);
  {
    RecordingEngine engine;
    engine.basePath = tmp.Path(u"");
    // The mask ends in a separator and so has an empty name part, which no file name matches. It
    // selects folders alone, here docs and, through processSubfolders, docs/deep.
    engine.filesToProcess.SetMasks(u"docs\\");
    engine.processSubfolders = true;
    engine.excludedFileAttributes = tfaVolume;
    OperationStatus status(&engine);
    ASSERT_TRUE(Scan(engine, status));
    EXPECT_EQ(engine.OfferedNames(), (Names{"docs/deep/", "docs/"}));
    EXPECT_TRUE(engine.warnings.empty());
  }
  {
    // With tfaFolder excluded each folder entry is dropped: no file in it was included.
    RecordingEngine engine;
    engine.basePath = tmp.Path(u"");
    engine.filesToProcess.SetMasks(u"docs\\");
    engine.processSubfolders = true;
    engine.excludedFileAttributes = tfaFolder + tfaVolume;
    OperationStatus status(&engine);
    ASSERT_TRUE(Scan(engine, status));
    EXPECT_TRUE(engine.diskFileCalls.empty());
    EXPECT_TRUE(engine.diskFiles.Empty());
    // One warning for the one mask, not one for each dropped folder. The scan still returns true;
    // the warning shows only in the status and in the final result.
    ASSERT_EQ(engine.warnings.size(), 1u);
    EXPECT_EQ(engine.warnings[0].code, kWarningNothingAdded);
    EXPECT_EQ(engine.warnings[0].context, u"docs\\");
    EXPECT_EQ(status.worstSeverity, kSeverityWarning);
    EXPECT_EQ(status.FinalResult(), terWarnings);
  }
}

// A file taken by an earlier mask is not added again, so a later mask that finds nothing else
// counts as adding nothing. With *.txt first, a.txt is warned of although the file is in the list;
// in the reverse order *.txt still adds b.txt and x.txt, and no warning comes. The warning names
// the mask without its suffix: *.none for *.none<R>.
TEST(DiskScan, MaskThatAddsNothingIsWarnedWithItsName) {
  TempFolder tmp;
  MakeTree(tmp);
  struct Case {
    const char16_t* masks;
    Names names;
    std::vector<std::u16string> warned;
  } cases[] = {
      {u"*.txt|a.txt|*.none<R>", {"a.txt", "b.txt", "x.txt"}, {u"a.txt", u"*.none"}},
      {u"a.txt|*.txt", {"a.txt", "b.txt", "x.txt"}, {}},
      {u"docs\\*.doc|docs\\b.doc", {"docs/b.doc"}, {u"docs\\b.doc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.masks));
    RecordingEngine engine;
    engine.basePath = tmp.Path(u"");
    engine.filesToProcess.SetMasks(c.masks);
    OperationStatus status(&engine);
    ASSERT_TRUE(Scan(engine, status));
    EXPECT_EQ(engine.OfferedNames(), c.names);
    std::vector<std::u16string> warned;
    for (const auto& report : engine.warnings) {
      EXPECT_EQ(report.code, kWarningNothingAdded);
      EXPECT_TRUE(report.hasContext);
      warned.push_back(report.context);
    }
    EXPECT_EQ(warned, c.warned);
  }
}

TEST(DiskScan, VolumeLabelComesFirstWhenVolumesAreTaken) {
  TempFolder tmp;
  // Declared after the temporary folder, so it is destroyed first, while the folders it refers to
  // still exist.
  FakeVolumes volumes;
  volumes.AddDrive(tmp.Native("drive"), 1 << 20, u"MYDISK");
  volumes.AddDrive(tmp.Native("bare"), 1 << 20, std::nullopt);
  tmp.WriteFile("drive/data/f.txt", "f");
  tmp.WriteFile("bare/data/f.txt", "f");
  struct Case {
    const char* what;
    const char* base;
    uint32_t excluded;
    Names names;
  } cases[] = {
      {"label of the base folder's volume", "drive/data", tfaFolder, {"MYDISK", "f.txt"}},
      {"volumes excluded by default", "drive/data", tfaFolder + tfaVolume, {"f.txt"}},
      {"a volume without a label makes no entry", "bare/data", tfaFolder, {"f.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingEngine engine;
    engine.basePath = tmp.Path(Widen(c.base));
    engine.filesToProcess.SetMasks(u"*.txt");
    engine.excludedFileAttributes = c.excluded;
    engine.filesToExclude.SetMasks(u"*");  // applies to files only, never to the label
    OperationStatus status(&engine);
    ASSERT_TRUE(Scan(engine, status));
    EXPECT_EQ(engine.OfferedNames(), c.names);
    if (c.names.front() == "MYDISK") {
      const ZipEntry& label = *engine.diskFiles.Front();
      EXPECT_EQ(label.externalAttributes, kAttrVolume);
      // A label has no file behind it: its disk path is just the label text, its size is zero and
      // it carries no extra fields.
      EXPECT_EQ(label.diskPath, u"MYDISK");
      EXPECT_EQ(label.uncompressedSize, 0u);
      EXPECT_TRUE(label.extraFields.empty());
      EXPECT_EQ(engine.diskFileCalls.front().reasonBefore, tsrIncluded);
      EXPECT_EQ(engine.diskFileCalls.back().reasonBefore, tsrFilesToExclude);
    }
  }
}

TEST(DiskScan, KeptListIsOfferedAgainWithoutReadingAnyFolder) {
  TempFolder tmp;
  MakeTree(tmp);
  RecordingEngine engine;
  engine.basePath = tmp.Path(u"");
  engine.filesToProcess.SetMasks(u"*.txt");
  OperationStatus status(&engine);
  ASSERT_TRUE(Scan(engine, status));
  const Names first = engine.OfferedNames();
  ASSERT_EQ(first, (Names{"a.txt", "b.txt", "x.txt"}));

  // One file is added and one removed between the scans. Had the second scan read the folder,
  // new.txt would appear and b.txt would be gone.
  tmp.WriteFile("new.txt", "n");
  std::filesystem::remove(tmp.Native("b.txt"));
  // Marks the entries as if an earlier run had written them; offering the kept list must clear the
  // mark again.
  for (auto& entry : engine.diskFiles) entry->written = true;
  // Drops the recorded offers but leaves the list. Without this the names of both scans would run
  // together in OfferedNames.
  engine.ClearRecords();
  OperationStatus again(&engine);
  ASSERT_TRUE(Scan(engine, again));
  EXPECT_EQ(engine.OfferedNames(), first);
  EXPECT_EQ(ListedNames(engine.diskFiles), first);
  for (const auto& entry : engine.diskFiles) EXPECT_FALSE(entry->written);
}

TEST(DiskScan, StopsAtAnAbortAndKeepsWhatWasAppended) {
  TempFolder tmp;
  MakeTree(tmp);
  RecordingEngine engine;
  engine.basePath = tmp.Path(u"");
  engine.filesToProcess.SetMasks(u"*.txt|*.doc<R>");
  int offered = 0;
  // The callback accepts the entry and only raises the abort flag, so it is the flag and not a
  // refusal that stops the scan. Since b.txt was appended before it was offered, it stays in the
  // list; x.txt and the second mask are never reached.
  engine.onDiskFile = [&](OperationStatus&, ZipEntry&) {
    if (++offered == 2) engine.abortRequested = true;
    return true;
  };
  OperationStatus status(&engine);
  EXPECT_FALSE(Scan(engine, status));
  EXPECT_EQ(status.lastCode, terUserAbort);
  EXPECT_EQ(status.FinalResult(), terUserAbort);
  EXPECT_EQ(ListedNames(engine.diskFiles), (Names{"a.txt", "b.txt"}));
  // The .doc mask added nothing, but it never had its turn, so it is not warned of.
  EXPECT_TRUE(engine.warnings.empty());
}

TEST(DiskScan, HostMayAbortWhileNothingIsFound) {
  TempFolder tmp;
  MakeTree(tmp);
  RecordingEngine engine;
  engine.basePath = tmp.Path(u"");
  engine.filesToProcess.SetMasks(u"*.none<R>");
  // The host is asked between the items of a folder, not only when a candidate is offered.
  engine.onContinue = [&] {
    if (engine.continueCalls == 3) engine.abortRequested = true;
  };
  OperationStatus status(&engine);
  EXPECT_FALSE(Scan(engine, status));
  EXPECT_EQ(status.FinalResult(), terUserAbort);
  // The flag is raised during the third question and the count stays at 3, so the scan stops at
  // once without asking again.
  EXPECT_EQ(engine.continueCalls, 3);
  EXPECT_TRUE(engine.diskFileCalls.empty());
  EXPECT_TRUE(engine.warnings.empty());  // a stopped scan warns of no mask
}

TEST(DiskScan, RefusalWithASkipEndsOnlyThatCandidate) {
  TempFolder tmp;
  MakeTree(tmp);
  RecordingEngine engine;
  engine.basePath = tmp.Path(u"");
  engine.filesToProcess.SetMasks(u"*.txt");
  engine.onDiskFile = [](OperationStatus& status, ZipEntry& entry) {
    if (entry.storedName != "a.txt") return true;
    // The recorded skip is what makes this refusal concern one file: the reason lands in the
    // entry, the entry stays in the list, and the scan moves on to b.txt and x.txt. Scan returns
    // true, while the final result reports skipped files.
    status.RecordSkip(tsrOpenFile);
    return false;
  };
  OperationStatus status(&engine);
  EXPECT_TRUE(Scan(engine, status));
  EXPECT_EQ(engine.OfferedNames(), (Names{"a.txt", "b.txt", "x.txt"}));
  EXPECT_EQ(engine.diskFiles.Front()->skipReason, tsrOpenFile);
  EXPECT_EQ(status.FinalResult(), terFilesSkipped);
  EXPECT_FALSE(status.LastStepFailed());
}

TEST(DiskScan, MissingMaskListIsABrokenPrecondition) {
  RecordingEngine engine;
  // Calls ScanDisk directly because the helper Scan leaves no chance to change the settings in
  // between. A null list is reported as an internal error and is not treated as an empty list.
  ScanSettings settings = ScanSettingsOf(engine);
  settings.filesToExclude = nullptr;
  OperationStatus status(&engine);
  EXPECT_FALSE(ScanDisk(status, settings, engine.diskFiles, engine));
  EXPECT_EQ(status.FinalResult(), terInternalError);
}

// A file whose path is longer than the system's paths was left out of the archive without a
// word; it is skipped with 103 so the user learns of it, and never offered for zipping.
TEST(DiskScan, PathsLongerThanTheLimitAreSkippedOutLoud) {
  TempFolder tmp;
  const std::string folder(180, 'f');  // short enough for a mask to see, too long with the base
  const std::string longName = std::string(60, 'n') + ".txt";
  tmp.WriteFile(folder + "/" + longName, "long");
  tmp.WriteFile(folder + "/s.txt", "short");
  // The length of the temporary folder's own path differs between machines, so both lengths are
  // checked first: the short file must be below the limit and the long one above it.
  ASSERT_LT(tmp.Path(Widen(folder + "/s.txt")).size(), kMaxPath);
  ASSERT_GT(tmp.Path(Widen(folder + "/" + longName)).size(), kMaxPath);
  RecordingEngine engine;
  engine.basePath = tmp.Path(u"");
  engine.filesToProcess.SetMasks(u"*.txt");
  engine.processSubfolders = true;
  OperationStatus status(&engine);
  ASSERT_TRUE(Scan(engine, status));
  EXPECT_EQ(engine.OfferedNames(), Names{folder + "/s.txt"});
  EXPECT_EQ(status.worstCode, tsrOpenFile);
  EXPECT_EQ(status.FinalResult(), terFilesSkipped);
  EXPECT_FALSE(status.LastStepFailed());  // the scan itself goes on and succeeds
  // The entry stays in the list with its reason, although the host never saw it.
  const ZipEntry* skipped = engine.diskFiles.FindByName(Widen(folder + "\\" + longName));
  ASSERT_NE(skipped, nullptr);
  EXPECT_EQ(skipped->skipReason, tsrOpenFile);

  // Excluded, it is simply left out.
  RecordingEngine excluding;
  excluding.basePath = tmp.Path(u"");
  excluding.filesToProcess.SetMasks(u"*.txt");
  // Matches the long name, which starts with 60 n's, but not s.txt. Exclusion wins over the length
  // check, so no skip is recorded.
  excluding.filesToExclude.SetMasks(u"nnn*");
  excluding.processSubfolders = true;
  OperationStatus quiet(&excluding);
  ASSERT_TRUE(Scan(excluding, quiet));
  EXPECT_EQ(quiet.worstCode, 0);
}

TEST(DiskScan, HostRenamesAreSeenByTheListLookups) {
  TempFolder tmp;
  MakeTree(tmp);
  RecordingEngine engine;
  engine.basePath = tmp.Path(u"");
  engine.filesToProcess.SetMasks(u"*.txt");
  // The rename happens inside the offer, when the entry is already in the list, so both lookups
  // must follow a name that changes after appending.
  engine.onDiskFile = [](OperationStatus&, ZipEntry& entry) {
    if (entry.storedName == "a.txt") entry.SetName(u"renamed\\a.txt");
    return true;
  };
  OperationStatus status(&engine);
  ASSERT_TRUE(Scan(engine, status));
  EXPECT_NE(engine.diskFiles.FindByName(u"renamed\\a.txt"), nullptr);
  EXPECT_EQ(engine.diskFiles.FindByName(u"a.txt"), nullptr);
  EXPECT_NE(engine.diskFiles.FindByStoredName("renamed/a.txt", nullptr), nullptr);
  // The engine records the name before the callback runs, so the old name remains here.
  EXPECT_EQ(engine.OfferedNames(), (Names{"a.txt", "b.txt", "x.txt"}));
}

}  // namespace
}  // namespace tarnex
