#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/result_codes.h"
#include "engine/zip_engine.h"
#include "format/zip_entry.h"
#include "support/recording_engine.h"
#include "support/temp_folder.h"

namespace tarnex {
namespace {

using Names = std::vector<std::string>;

Names ListedNames(const ZipEntryList& list) {
  Names names;
  for (const auto& entry : list) names.push_back(entry->storedName);
  return names;
}

class PreviewFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp.WriteFile("a.txt", std::string(1000, 'a'));
    tmp.WriteFile("b.txt", "hello, hello, hello, hello");
    tmp.WriteFile("sub/c.txt", std::string(70000, 'c'));  // more than two 32 KB blocks
    engine.basePath = tmp.Path(u"");
    engine.filesToProcess.SetMasks(u"*.txt");
    engine.processSubfolders = true;
  }

  TempFolder tmp;
  RecordingEngine engine;
};

TEST_F(PreviewFilesTest, KeepsThePreviewedListForTheNextScan) {
  uint32_t total = 99;
  EXPECT_EQ(engine.PreviewFiles(false, total), terSuccess);
  EXPECT_EQ(total, 0u);
  const Names previewed{"a.txt", "b.txt", "sub/c.txt"};
  EXPECT_EQ(engine.OfferedNames(), previewed);
  EXPECT_EQ(ListedNames(engine.diskFiles), previewed);

  // What Zip does next: it scans with `zipping` set and gets the previewed list back, every
  // candidate offered again, without the disk being read.
  tmp.WriteFile("new.txt", "n");
  engine.ClearRecords();
  OperationStatus status;
  ASSERT_TRUE(engine.StartOperation(status));
  engine.zipping = true;
  EXPECT_TRUE(engine.RunDiskScan(status));
  engine.zipping = false;
  EXPECT_EQ(engine.OfferedNames(), previewed);
  EXPECT_EQ(ListedNames(engine.diskFiles), previewed);

  // A second preview also works on the kept list, even after a mask changed: emptying the
  // list on a change of a selection setting is the zip control's part.
  engine.filesToProcess.SetMasks(u"new.txt");
  engine.ClearRecords();
  EXPECT_EQ(engine.PreviewFiles(false, total), terSuccess);
  EXPECT_EQ(engine.OfferedNames(), previewed);

  // Once the list is emptied, the changed setting takes effect.
  engine.diskFiles.Clear();
  engine.ClearRecords();
  EXPECT_EQ(engine.PreviewFiles(false, total), terSuccess);
  EXPECT_EQ(engine.OfferedNames(), Names{"new.txt"});
}

TEST_F(PreviewFilesTest, CalculatesTheCompressedTotal) {
  struct Case {
    int32_t method;
    int32_t level;
  } cases[] = {{0, 0}, {8, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    RecordingEngine preview;
    preview.basePath = engine.basePath;
    preview.filesToProcess.SetMasks(u"*.txt");
    preview.processSubfolders = true;
    preview.compressionMethod = c.method;
    preview.compressionLevel = c.level;
    uint32_t total = 0;
    EXPECT_EQ(preview.PreviewFiles(true, total), terSuccess);
    const uint32_t stored = 1000 + 26 + 70000;
    if (c.method == 0) {
      EXPECT_EQ(total, stored);
    } else {
      EXPECT_GT(total, 0u);
      EXPECT_LT(total, stored / 10);  // runs of one letter deflate to almost nothing
    }
    EXPECT_FALSE(preview.calcCompressedSize);
    EXPECT_EQ(preview.previewCompressedTotal, 0u);
    EXPECT_EQ(preview.diskFiles.Count(), 3u);
  }
}

TEST_F(PreviewFilesTest, UnreadableFileIsSkippedWhenSizesAreCalculated) {
  // A named pipe is listed like a file but cannot be opened for reading (running as root,
  // permissions alone would not keep a file from being read).
  ASSERT_EQ(mkfifo(tmp.Native("pipe.txt").c_str(), 0600), 0);

  uint32_t total = 0;
  EXPECT_EQ(engine.PreviewFiles(false, total), terSuccess);
  EXPECT_EQ(engine.diskFiles.Count(), 4u);

  engine.diskFiles.Clear();
  engine.ClearRecords();
  EXPECT_EQ(engine.PreviewFiles(true, total), terFilesSkipped);
  EXPECT_EQ(engine.OfferedNames(), (Names{"a.txt", "b.txt", "pipe.txt", "sub/c.txt"}));
  ASSERT_EQ(engine.skips.size(), 1u);
  EXPECT_EQ(engine.skips[0].code, tsrOpenFile);
  EXPECT_EQ(engine.skips[0].context, u"pipe.txt");
  EXPECT_GT(total, 0u);  // the readable files were still measured
  // The scan itself went through, so the list stays, the pipe marked as skipped.
  ASSERT_EQ(engine.diskFiles.Count(), 4u);
  for (const auto& entry : engine.diskFiles) {
    EXPECT_EQ(entry->skipReason, entry->storedName == "pipe.txt" ? tsrOpenFile : tsrIncluded);
  }
}

TEST_F(PreviewFilesTest, StoppedScanEmptiesTheList) {
  int offered = 0;
  engine.onDiskFile = [&](OperationStatus&, ZipEntry&) {
    if (++offered == 2) engine.abortRequested = true;
    return true;
  };
  uint32_t total = 0;
  EXPECT_EQ(engine.PreviewFiles(true, total), terUserAbort);
  EXPECT_TRUE(engine.diskFiles.Empty());
  EXPECT_FALSE(engine.calcCompressedSize);
  EXPECT_EQ(engine.previewCompressedTotal, 0u);
}

TEST_F(PreviewFilesTest, RefusedStartTouchesNothing) {
  engine.abortRequested = true;
  uint32_t total = 5;
  EXPECT_EQ(engine.PreviewFiles(true, total), terUserAbort);
  EXPECT_EQ(total, 0u);
  EXPECT_TRUE(engine.diskFileCalls.empty());
  EXPECT_TRUE(engine.diskFiles.Empty());
}

TEST_F(PreviewFilesTest, MaskThatFindsNothingEndsWithWarnings) {
  engine.filesToProcess.SetMasks(u"*.txt|*.none");
  uint32_t total = 0;
  EXPECT_EQ(engine.PreviewFiles(false, total), terWarnings);
  EXPECT_EQ(engine.WarningCodes(), std::vector<int32_t>{kWarningNothingAdded});
  EXPECT_EQ(engine.diskFiles.Count(), 3u);  // a warning is no failure: the list stays
}

TEST_F(PreviewFilesTest, FiltersOfTheEngineMarkCandidatesThatStayListed) {
  engine.minSizeToProcess = 100;
  engine.filesToExclude.SetMasks(u"sub\\*");
  uint32_t total = 0;
  EXPECT_EQ(engine.PreviewFiles(false, total), terSuccess);
  ASSERT_EQ(engine.diskFileCalls.size(), 3u);
  EXPECT_EQ(engine.diskFileCalls[0].reasonAfter, tsrIncluded);        // a.txt, 1000 bytes
  EXPECT_EQ(engine.diskFileCalls[1].reasonAfter, tsrMinSize);         // b.txt, 26 bytes
  EXPECT_EQ(engine.diskFileCalls[2].reasonAfter, tsrFilesToExclude);  // sub/c.txt
  EXPECT_EQ(engine.diskFiles.Count(), 3u);
}

}  // namespace
}  // namespace tarnex
