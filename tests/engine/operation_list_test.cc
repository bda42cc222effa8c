/*
 * Checks the listing of archives: which entries the engine offers, in what order and with which
 * skip reason, and the totals gathered from them. Most tests build an archive in memory, write it
 * to a temporary folder and run ListZipContents on a recording engine, then compare the recorded
 * calls with the builder's layout. The first argument decides whether the selection masks apply.
 * After each run the engine must hold no entries and no open file, so that another operation can
 * follow.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/archive_summary.h"
#include "engine/compression_ratio.h"
#include "engine/result_codes.h"
#include "engine/zip_engine.h"
#include "format/zip_entry.h"
#include "storage/archive_stream.h"
#include "storage/code_page.h"
#include "support/archive_builder.h"
#include "support/peer_tools.h"
#include "support/recording_engine.h"
#include "support/temp_folder.h"

namespace tarnex {
namespace {

using Names = std::vector<std::string>;

// The stream is a temporary, so the file is flushed and closed by the time this returns and an
// engine can open it straight away.
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// a.txt (stored), docs/ (folder), docs/b.txt and docs/c.doc (deflated).
ArchiveBuilder SampleArchive() {
  // Tests refer to these entries by position, for example index 1 for the folder, so a change of
  // order has to be carried into the expected names and reasons.
  ArchiveBuilder builder;
  builder.Add("a.txt", "alpha alpha alpha");
  builder.AddFolder("docs");
  builder.Add("docs/b.txt", std::string(5000, 'b'), true);
  builder.Add("docs/c.doc", "the c document, the c document, the c document", true);
  return builder;
}
const Names kSampleNames{"a.txt", "docs/", "docs/b.txt", "docs/c.doc"};

class ListZipContentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Building also fills in the layout that the tests read through LastLayout, so it has to come
    // before any comparison of sizes.
    bytes = builder.Build();
    WriteBytes(tmp.Native("sample.zip"), bytes);
    engine.zipFilename = tmp.Path(u"sample.zip");
  }

  // The engine is in its resting state and the archive file is as it was.
  void ExpectUntouched() {
    EXPECT_TRUE(engine.archive.Empty());
    EXPECT_FALSE(engine.archive.IsOpen());
    const std::string now = tmp.ReadFile("sample.zip");
    EXPECT_EQ(now, std::string(bytes.begin(), bytes.end()));
  }

  // Declared before the engine, so it is destroyed after it, and the engine is gone before the
  // folder is cleaned up.
  TempFolder tmp;
  ArchiveBuilder builder = SampleArchive();
  std::vector<uint8_t> bytes;
  RecordingEngine engine;
};

TEST_F(ListZipContentsTest, OffersEveryEntryInDirectoryOrder) {
  // Starts with the opposite of the expected value, so the check fails if the engine never writes
  // the result.
  bool spanned = true;
  EXPECT_EQ(engine.ListZipContents(true, &spanned), terSuccess);
  EXPECT_FALSE(spanned);
  EXPECT_EQ(engine.ListedNames(), kSampleNames);
  const ArchiveBuilder::Layout& layout = builder.LastLayout();
  ASSERT_EQ(engine.zippedEntryCalls.size(), layout.entries.size());
  for (size_t i = 0; i < layout.entries.size(); ++i) {
    SCOPED_TRACE(kSampleNames[i]);
    const auto& call = engine.zippedEntryCalls[i];
    EXPECT_EQ(call.compressedSize, layout.entries[i].compressedSize);
    EXPECT_EQ(call.uncompressedSize, layout.entries[i].uncompressedSize);
    // The default ExcludedFileAttributes (24) mark the folder; files pass.
    EXPECT_EQ(call.reasonAfter, i == 1 ? tsrExcludedAttributes : tsrIncluded);
  }
  ExpectUntouched();
}

// The two kinds of mask act differently. An entry that misses the process mask is not offered at
// all, while an excluded one is still offered, with a reason set. So names and reasons have the
// same length even where an exclusion applies.
struct SelectionCase {
  const char* what;
  const char16_t* process;
  const char16_t* exclude;
  bool subfolders;
  Names names;
  std::vector<int32_t> reasons;  // before the engine's own rules
};

// In the last case docs\* matches docs/b.txt, which is listed all the same, with tsrFilesToExclude
// as its reason.
TEST_F(ListZipContentsTest, SelectionSettingsChooseAndExclude) {
  const SelectionCase cases[] = {
      {"no masks", u"", u"", false, kSampleNames, {0, 0, 0, 0}},
      {"name mask without subfolders", u"*.txt", u"", false, {"a.txt"}, {0}},
      {"name mask with subfolders", u"*.txt", u"", true, {"a.txt", "docs/b.txt"}, {0, 0}},
      {"folder mask", u"docs\\*.doc", u"", false, {"docs/c.doc"}, {0}},
      {"exclusion marks, keeps listing",
       u"*.txt",
       u"docs\\*",
       true,
       {"a.txt", "docs/b.txt"},
       {0, tsrFilesToExclude}},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own engine, so that masks and recorded calls do not carry over from the
    // case before.
    RecordingEngine listing;
    listing.zipFilename = engine.zipFilename;
    listing.filesToProcess.SetMasks(c.process);
    listing.filesToExclude.SetMasks(c.exclude);
    listing.processSubfolders = c.subfolders;
    EXPECT_EQ(listing.ListZipContents(true, nullptr), terSuccess);
    EXPECT_EQ(listing.ListedNames(), c.names);
    std::vector<int32_t> reasons;
    for (const auto& call : listing.zippedEntryCalls) reasons.push_back(call.reasonBefore);
    EXPECT_EQ(reasons, c.reasons);
    EXPECT_TRUE(listing.archive.Empty());
  }
}

TEST_F(ListZipContentsTest, SkipIfExistingMarksEntriesFoundInTheTargetFolder) {
  tmp.WriteFile("out/a.txt", "old");
  tmp.WriteFile("out/docs/c.doc", "old");
  engine.unzipToFolder = tmp.Path(u"out");
  engine.skipIfExisting = true;
  // Otherwise the folder would be marked for its attribute, and the outcome of the existence test
  // could not be seen.
  engine.excludedFileAttributes = 0;
  EXPECT_EQ(engine.ListZipContents(true, nullptr), terSuccess);
  ASSERT_EQ(engine.ListedNames(), kSampleNames);
  std::vector<int32_t> reasons;
  for (const auto& call : engine.zippedEntryCalls) reasons.push_back(call.reasonAfter);
  // The folder entry's destination ends in a separator, which the existence test never
  // finds, so docs/ stays included although the folder is there.
  EXPECT_EQ(reasons,
            (std::vector<int32_t>{tsrSkipExisting, tsrIncluded, tsrIncluded, tsrSkipExisting}));
  // The destination is joined with backslashes, also where the archive name has a forward slash.
  EXPECT_EQ(engine.zippedEntryCalls[2].diskPath, tmp.Path(u"out\\docs\\b.txt"));
  EXPECT_FALSE(std::filesystem::exists(tmp.Native("out/docs/b.txt")));  // nothing extracted
  ExpectUntouched();
}

// The totals GetZipFileInformation reports, gathered the way the zip control gathers them:
// from every entry its ProcessZippedEntry sees.
TEST_F(ListZipContentsTest, InformationSumsUpEveryEntryWhateverTheSettings) {
  tmp.WriteFile("out/a.txt", "old");
  engine.unzipToFolder = tmp.Path(u"out");
  engine.skipIfExisting = true;
  // These masks would leave one entry and then exclude it. The totals must still cover all four,
  // because the listing below passes false and so ignores the masks.
  engine.filesToProcess.SetMasks(u"a.txt");
  engine.filesToExclude.SetMasks(u"*");
  ArchiveSummary summary;
  engine.onZippedEntry = [&](OperationStatus&, ZipEntry& entry) {
    summary.Add(entry);
    return true;
  };
  // Whether the archive is spanned cannot be learned from single entries, so the engine writes it
  // directly into the summary.
  EXPECT_EQ(engine.ListZipContents(false, &summary.spanned), terSuccess);
  EXPECT_EQ(engine.ListedNames(), kSampleNames);
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  for (const auto& placed : builder.LastLayout().entries) {
    compressed += placed.compressedSize;
    uncompressed += placed.uncompressedSize;
  }
  EXPECT_EQ(summary.files, 4u);
  EXPECT_EQ(summary.compressedSize, compressed);
  EXPECT_EQ(summary.uncompressedSize, uncompressed);
  // Makes sure the ratio below is a real saving and not the 0 that is returned for growth.
  EXPECT_LT(compressed, uncompressed);
  EXPECT_EQ(summary.Ratio(), CompressionRatio(static_cast<uint32_t>(compressed),
                                              static_cast<uint32_t>(uncompressed)));
  // The 5000 equal letters make up most of the 5063 original bytes and deflate to very little,
  // which outweighs the stored a.txt.
  EXPECT_GT(summary.Ratio(), 90);
  EXPECT_FALSE(summary.spanned);
  // The skip rules still ran (the control counts regardless of them).
  EXPECT_EQ(engine.zippedEntryCalls[0].reasonAfter, tsrSkipExisting);
  ExpectUntouched();
}

TEST(ListZipContents, SplitArchiveIsReportedSpanned) {
  TempFolder tmp;
  ArchiveBuilder builder;
  for (int i = 0; i < 6; ++i)
    builder.Add("part" + std::to_string(i) + ".bin", std::string(700, 'p'));
  // Six entries of 700 stored bytes are 4200 bytes, which cannot fit in fewer than five volumes of
  // 1024.
  const std::vector<std::vector<uint8_t>> volumes = builder.BuildVolumes(1024);
  ASSERT_GT(volumes.size(), 2u);
  ASSERT_GT(builder.LastLayout().endDisk, 0u);
  const std::u16string base = tmp.Path(u"split.zip");
  for (size_t disk = 0; disk < volumes.size(); ++disk) {
    std::u16string name;
    // The engine's own naming function supplies the part names, counted from zero, so the files
    // stand where the reader will look for them.
    ArchiveStream::PartName(name, base, static_cast<int32_t>(disk));
    WriteBytes(ToSystemPath(name), volumes[disk]);
  }

  RecordingEngine engine;
  engine.zipFilename = base;
  engine.filesToProcess.SetMasks(u"part0.bin");
  bool spanned = false;
  EXPECT_EQ(engine.ListZipContents(false, &spanned), terSuccess);
  EXPECT_TRUE(spanned);
  // The mask names one entry only, yet all six arrive, the last of them from a later volume, so
  // the listing does follow the directory through the whole set.
  ASSERT_EQ(engine.zippedEntryCalls.size(), 6u);
  EXPECT_EQ(engine.zippedEntryCalls[5].storedName, "part5.bin");
  EXPECT_TRUE(engine.archive.Empty());
  EXPECT_FALSE(engine.archive.IsOpen());
}

// The same four names must come out whatever surrounds or follows the entry data. When the prefix
// is not counted, the recorded offsets are 3000 bytes too small, and the reader has to work out
// that shift to find the directory.
TEST(ListZipContents, ArchiveFormsListTheSameEntries) {
  struct Case {
    const char* what;
    void (*shape)(ArchiveBuilder&);
  } cases[] = {
      {"plain", [](ArchiveBuilder&) {}},
      {"archive comment", [](ArchiveBuilder& b) { b.Comment("an archive comment"); }},
      {"self-extractor in front, offsets counted",
       [](ArchiveBuilder& b) { b.Prefix(std::string(3000, 'X'), true); }},
      {"program put in front, offsets not counted",
       [](ArchiveBuilder& b) { b.Prefix(std::string(3000, 'X'), false); }},
      {"data descriptors",
       [](ArchiveBuilder& b) {
         for (auto& entry : b.Entries()) entry.dataDescriptor = true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    ArchiveBuilder builder = SampleArchive();
    // The shape has to be applied before the build, which lays out the bytes and offsets.
    c.shape(builder);
    WriteBytes(tmp.Native("form.zip"), builder.Build());
    RecordingEngine engine;
    engine.zipFilename = tmp.Path(u"form.zip");
    EXPECT_EQ(engine.ListZipContents(true, nullptr), terSuccess);
    EXPECT_EQ(engine.ListedNames(), kSampleNames);
  }
}

// A missing file and an empty one have different result codes. In both cases the spanned flag must
// be cleared, although it was true before the call, and no entry may be offered.
TEST(ListZipContents, ArchiveThatCannotBeReadListsNothing) {
  struct Case {
    const char* what;
    const char* contents;  // null: no file at all
    int32_t result;
  } cases[] = {
      {"no such file", nullptr, terOpenZipFile},
      {"empty file", "", terEmptyZipFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    if (c.contents != nullptr) tmp.WriteFile("bad.zip", c.contents);
    RecordingEngine engine;
    engine.zipFilename = tmp.Path(u"bad.zip");
    bool spanned = true;
    EXPECT_EQ(engine.ListZipContents(false, &spanned), c.result);
    EXPECT_FALSE(spanned);
    EXPECT_TRUE(engine.zippedEntryCalls.empty());
    EXPECT_TRUE(engine.archive.Empty());
    EXPECT_FALSE(engine.archive.IsOpen());
    // The engine is ready for the next operation.
    EXPECT_EQ(engine.ListZipContents(true, nullptr), c.result);
  }
}

TEST_F(ListZipContentsTest, AbortStopsTheListingAndLeavesTheEngineReady) {
  int seen = 0;
  engine.onZippedEntry = [&](OperationStatus&, ZipEntry&) {
    // The request is made while the second entry is being offered. That entry is still recorded,
    // and the listing ends before the third.
    if (++seen == 2) engine.abortRequested = true;
    return true;
  };
  EXPECT_EQ(engine.ListZipContents(true, nullptr), terUserAbort);
  EXPECT_EQ(engine.zippedEntryCalls.size(), 2u);
  ExpectUntouched();
  // The request stays set until the caller clears it. The records are cleared as well, or the two
  // names from the stopped run would stand before the full list.
  engine.abortRequested = false;
  engine.onZippedEntry = nullptr;
  engine.ClearRecords();
  EXPECT_EQ(engine.ListZipContents(true, nullptr), terSuccess);
  EXPECT_EQ(engine.ListedNames(), kSampleNames);
}

// Guards against the builder and the reader sharing the same mistake, by listing an archive
// written by an independent tool.
TEST(ListZipContents, ReadsAnArchiveMadeByInfoZip) {
  if (!OnPath("zip")) GTEST_SKIP() << "no zip on PATH";
  TempFolder tmp;
  tmp.WriteFile("in/a.txt", "alpha");
  tmp.WriteFile("in/docs/b.txt", std::string(4000, 'b'));
  const PeerRun made =
      RunPeer({"zip", "-q", "-r", "../info.zip", "a.txt", "docs"}, tmp.Native("in"));
  ASSERT_EQ(made.exitCode, 0) << made.err;

  RecordingEngine engine;
  engine.zipFilename = tmp.Path(u"info.zip");
  engine.excludedFileAttributes = 0;
  ArchiveSummary summary;
  engine.onZippedEntry = [&](OperationStatus&, ZipEntry& entry) {
    summary.Add(entry);
    return true;
  };
  EXPECT_EQ(engine.ListZipContents(false, &summary.spanned), terSuccess);
  EXPECT_EQ(engine.ListedNames(), (Names{"a.txt", "docs/", "docs/b.txt"}));
  EXPECT_EQ(summary.files, 3u);
  // 5 bytes of a.txt and 4000 of b.txt; the folder entry that -r adds counts as a file but has no
  // size.
  EXPECT_EQ(summary.uncompressedSize, 4005u);
  EXPECT_FALSE(summary.spanned);
}

}  // namespace
}  // namespace tarnex
