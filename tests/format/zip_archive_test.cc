#include "format/zip_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/result_codes.h"
#include "format/zip_entry.h"
#include "selection/file_mask_list.h"
#include "storage/code_page.h"
#include "support/archive_builder.h"
#include "support/recording_events.h"
#include "support/temp_folder.h"

namespace tarnex {
namespace {

// Reads the directory of an archive made in memory, with a recording owner.
class DirectoryTest : public testing::Test {
 protected:
  bool Read(ArchiveBuilder& builder, const FileMaskList& process = {},
            const FileMaskList& exclude = {}) {
    const std::string bytes = builder.BuildString();
    layout_ = builder.LastLayout();
    return ReadBytes(bytes, process, exclude);
  }
  bool ReadBytes(const std::string& bytes, const FileMaskList& process = {},
                 const FileMaskList& exclude = {}) {
    folder_.WriteFile("test.zip", bytes);
    if (!archive_.Open(status_, folder_.Path(u"test.zip"), false, u"", 2, 0)) return false;
    return archive_.OpenDirectory(status_, process, exclude, true, &spanned_, true, false);
  }
  void TearDown() override {
    OperationStatus closing;
    archive_.Close(closing, false);
    archive_.Clear();
  }
  // The archive as numbered parts split.zip, split.z02, ... of at most `size` bytes.
  size_t WriteParts(ArchiveBuilder& builder, uint32_t size) {
    const auto volumes = builder.BuildVolumes(size);
    for (size_t i = 0; i < volumes.size(); ++i) {
      std::u16string name;
      ArchiveStream::PartName(name, folder_.Path(u"split.zip"), static_cast<int32_t>(i));
      folder_.WriteFile(WideToUtf8(name.substr(folder_.Path(u"").size())),
                        std::string(volumes[i].begin(), volumes[i].end()));
    }
    return volumes.size();
  }
  std::vector<std::string> StoredNames() {
    std::vector<std::string> names;
    for (auto& entry : archive_) names.push_back(entry->storedName);
    return names;
  }
  size_t WarningsOf(int32_t code) {
    size_t n = 0;
    for (const auto& call : events_.CallsOf("ReportWarning")) n += call.arguments.at(0) == code;
    return n;
  }

  TempFolder folder_;
  RecordingEvents events_;
  ZipArchive archive_{&events_};
  OperationStatus status_{nullptr};
  ArchiveBuilder::Layout layout_;
  bool spanned_ = true;

 public:
  DirectoryTest() { status_ = OperationStatus(&listener_); }

 private:
  // Passes warnings on to the recording owner, as the engine does.
  class Forward : public StatusListener {
   public:
    explicit Forward(RecordingEvents& events) : events_(events) {}
    bool OnWarning(ZipEntry* c, OperationStatus& s) override { return events_.ReportWarning(s, c); }
    bool OnSkip(ZipEntry* c, OperationStatus& s) override {
      if (c != nullptr) c->skipReason = s.lastCode;
      return true;
    }
    bool OnError(ZipEntry*, OperationStatus&) override { return true; }

   private:
    RecordingEvents& events_;
  } listener_{events_};
};

TEST_F(DirectoryTest, ReadsEntriesCommentAndCounts) {
  ArchiveBuilder builder;
  builder.Add("a.txt", "alpha");
  builder.Add("docs/b.txt", std::string(1000, 'b'), true);
  builder.AddFolder("docs");
  builder.Comment("the comment");
  ASSERT_TRUE(Read(builder));
  EXPECT_FALSE(spanned_);
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"a.txt", "docs/b.txt", "docs/"}));
  EXPECT_EQ(archive_.Front()->name, u"a.txt");
  EXPECT_EQ(archive_.FindByName(u"docs\\b.txt")->uncompressedSize, 1000u);

  const auto comments = events_.CallsOf("ExchangeZipComment");
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].text, u"the comment");
  EXPECT_EQ(comments[0].arguments, (std::vector<int64_t>{1, 0}));  // a comment, just read

  std::vector<std::vector<int64_t>> progress;
  for (const auto& call : events_.CallsOf("ReportContentsStatus"))
    progress.push_back(call.arguments);
  EXPECT_EQ(progress, (std::vector<std::vector<int64_t>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(archive_.prefixSize, 0u);
  EXPECT_EQ(status_.FinalResult(), 0);
}

TEST_F(DirectoryTest, MasksDecideWhichEntriesReachTheEngine) {
  ArchiveBuilder builder;
  builder.Add("keep.txt", "1");
  builder.Add("drop.doc", "2");
  builder.Add("sub/skip.txt", "3");
  FileMaskList process;
  process.SetMasks(u"*.txt");
  FileMaskList exclude;
  exclude.SetMasks(u"sub\\*");
  ASSERT_TRUE(Read(builder, process, exclude));
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"keep.txt", "sub/skip.txt"}));
  const auto offered = events_.CallsOf("ProcessZippedEntry");
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(archive_.FindByName(u"keep.txt")->skipReason, 0);
  EXPECT_EQ(archive_.FindByName(u"sub\\skip.txt")->skipReason, tsrFilesToExclude);
  // Dropped entries still count in the progress report.
  EXPECT_EQ(events_.CallsOf("ReportContentsStatus").back().arguments, (std::vector<int64_t>{3, 3}));
}

TEST_F(DirectoryTest, PrefixSizeCountsTheProgramInFront) {
  ArchiveBuilder builder;
  builder.Prefix(std::string(700, 'X'));
  builder.Add("a.txt", "alpha");
  ASSERT_TRUE(Read(builder));
  EXPECT_EQ(archive_.prefixSize, 700u);
}

TEST_F(DirectoryTest, EmptyArchiveHasTheDirectoryOffsetAsPrefix) {
  ArchiveBuilder builder;
  builder.Prefix(std::string(300, 'X'));
  ASSERT_TRUE(Read(builder));
  EXPECT_TRUE(archive_.Empty());
  EXPECT_EQ(archive_.prefixSize, 300u);
}

TEST_F(DirectoryTest, MoreEntriesAnnouncedThanFoundIsAWarning) {
  ArchiveBuilder builder;
  builder.Add("a.txt", "alpha");
  builder.Add("b.txt", "beta");
  builder.EntryCounts(5, 5);
  ASSERT_TRUE(Read(builder));
  EXPECT_EQ(archive_.Count(), 2u);
  EXPECT_EQ(WarningsOf(twrInvalidFileCount), 1u);
  EXPECT_EQ(status_.FinalResult(), terWarnings);
  EXPECT_EQ(events_.CallsOf("ReportContentsStatus").back().arguments, (std::vector<int64_t>{2, 5}));
}

TEST_F(DirectoryTest, UnknownCountReadsToTheRealEnd) {
  ArchiveBuilder builder;
  builder.Add("a.txt", "alpha");
  builder.Add("b.txt", "beta");
  builder.EntryCounts(0xFFFF, 0xFFFF);
  ASSERT_TRUE(Read(builder));
  EXPECT_EQ(archive_.Count(), 2u);
  EXPECT_EQ(status_.FinalResult(), 0);
}

TEST_F(DirectoryTest, DirectoryOffsetTooFarGivesOneWarning) {
  ArchiveBuilder builder;
  builder.Add("a.txt", "alpha");
  builder.Add("b.txt", "beta");
  builder.Add("c.txt", "gamma");
  builder.DirectoryOffsetShift(10);
  ASSERT_TRUE(Read(builder));
  EXPECT_EQ(archive_.Count(), 3u);
  EXPECT_EQ(WarningsOf(twrInvalidCentralOffset), 1u);
  EXPECT_EQ(status_.FinalResult(), terWarnings);
}

TEST_F(DirectoryTest, JunkBetweenDirectoryAndEndIsPassedOver) {
  ArchiveBuilder builder;
  builder.Add("a.txt", "alpha");
  builder.JunkBeforeEnd("PKxxjunkjunk");
  ASSERT_TRUE(Read(builder));
  EXPECT_EQ(archive_.Count(), 1u);
  EXPECT_EQ(status_.FinalResult(), 0);
}

// A program glued in front of a finished archive, its offsets not adjusted: every entry must
// still find its own local header, not the first entry's.
TEST_F(DirectoryTest, ProgramGluedInFrontIsReadAtTheArchiveBase) {
  ArchiveBuilder builder;
  builder.Prefix(std::string(5000, 'S'), /*offsetsCounted=*/false);
  builder.Add("one.txt", "first entry");
  builder.Add("two.txt", "second entry, longer");
  ASSERT_TRUE(Read(builder));
  ASSERT_EQ(archive_.Count(), 2u);
  EXPECT_EQ(archive_.baseOffset, 5000u);
  EXPECT_EQ(archive_.prefixSize, 5000u);
  for (auto& entry : archive_) {
    status_.BeginStep(entry.get());
    ASSERT_TRUE(archive_.FindLocalHeader(status_, *entry)) << entry->storedName;
    EXPECT_EQ(archive_.localRecord.name.value_or(""), entry->storedName);
  }
  EXPECT_EQ(WarningsOf(twrInvalidLocalOffset), 0u);
  EXPECT_EQ(status_.FinalResult(), 0);
}

TEST_F(DirectoryTest, LocalHeaderOfAnotherEntryIsNotTaken) {
  ArchiveBuilder builder;
  builder.Add("one.txt", "first entry");
  // The second entry's recorded offset points back at the first entry's header.
  ArchiveBuilder::Entry& second = builder.Add("two.txt", "second");
  second.localOffsetShift = -1;  // placeholder, set below once the layout is known
  builder.Build();
  second.localOffsetShift = -static_cast<int64_t>(builder.LastLayout().entries[1].localOffset);
  ASSERT_TRUE(Read(builder));
  ZipEntry* entry = archive_.FindByName(u"two.txt");
  ASSERT_NE(entry, nullptr);
  status_.BeginStep(entry);
  EXPECT_FALSE(archive_.FindLocalHeader(status_, *entry));
  EXPECT_EQ(entry->skipReason, tsrLocalHeaderData);
}

TEST_F(DirectoryTest, LocalHeaderAFewBytesLateInTheRecordIsFoundWithAWarning) {
  ArchiveBuilder builder;
  builder.Add("one.txt", "first entry");
  builder.Add("two.txt", "second").localOffsetShift = -3;
  ASSERT_TRUE(Read(builder));
  ZipEntry* entry = archive_.FindByName(u"two.txt");
  status_.BeginStep(entry);
  ASSERT_TRUE(archive_.FindLocalHeader(status_, *entry));
  EXPECT_EQ(WarningsOf(twrInvalidLocalOffset), 1u);
  EXPECT_EQ(entry->uncompressedSize, 6u);
}

TEST_F(DirectoryTest, DataDescriptorIsCheckedAgainstTheCentralHeader) {
  ArchiveBuilder builder;
  builder.Add("good.txt", "described").dataDescriptor = true;
  ASSERT_TRUE(Read(builder));
  ZipEntry* entry = archive_.Front();
  status_.BeginStep(entry);
  ASSERT_TRUE(archive_.FindLocalHeader(status_, *entry));
  ASSERT_TRUE(archive_.SeekRaw(status_, entry->compressedSize, false, kSeekFromCurrent, false));
  EXPECT_TRUE(archive_.FindDataDescriptor(status_, *entry));
  EXPECT_EQ(status_.FinalResult(), 0);
}

TEST_F(DirectoryTest, TruncatedArchiveFailsWithoutHanging) {
  ArchiveBuilder builder;
  builder.Add("a.txt", "alpha");
  builder.OmitEndRecord();
  EXPECT_FALSE(Read(builder));
  EXPECT_TRUE(status_.LastStepWasError());
}

// A directory offset a few bytes short is damage to that one offset, not a program in
// front: taking the difference for the archive's base moved every entry's local header
// offset, and each entry then found the next entry's header or none at all.
TEST_F(DirectoryTest, DirectoryOffsetAFewBytesShortLeavesTheEntryOffsetsAlone) {
  ArchiveBuilder builder;
  builder.Add("a.txt", "alpha");
  builder.Add("b.txt", "beta");
  builder.Add("c.txt", "gamma");
  builder.DirectoryOffsetShift(-10);
  ASSERT_TRUE(Read(builder));
  ASSERT_EQ(archive_.Count(), 3u);
  EXPECT_EQ(archive_.baseOffset, 0u);
  EXPECT_EQ(archive_.prefixSize, 0u);
  for (auto& entry : archive_) {
    status_.BeginStep(entry.get());
    EXPECT_TRUE(archive_.FindLocalHeader(status_, *entry)) << entry->storedName;
    EXPECT_EQ(archive_.localRecord.name.value_or(""), entry->storedName);
  }
  EXPECT_EQ(WarningsOf(twrInvalidLocalOffset), 0u);
  EXPECT_FALSE(status_.LastStepFailed());
}

// The other kind of front matter: a whole archive with another one appended, the second's
// offsets counted from its own start. Its entries are read at its base.
TEST_F(DirectoryTest, ArchiveAppendedToAnotherIsReadAtItsBase) {
  ArchiveBuilder first;
  first.Add("one.txt", "of the first archive");
  ArchiveBuilder builder;
  builder.Prefix(first.BuildString(), /*offsetsCounted=*/false);
  builder.Add("one.txt", "of the second archive");
  builder.Add("two.txt", "also the second");
  ASSERT_TRUE(Read(builder));
  ASSERT_EQ(archive_.Count(), 2u);
  EXPECT_EQ(archive_.baseOffset, first.LastLayout().size);
  for (auto& entry : archive_) {
    status_.BeginStep(entry.get());
    ASSERT_TRUE(archive_.FindLocalHeader(status_, *entry)) << entry->storedName;
    EXPECT_EQ(entry->localHeaderOffset,
              layout_.entries[entry.get() == archive_.Front() ? 0 : 1].localPosition);
  }
  EXPECT_EQ(status_.FinalResult(), 0);
}

// Reading that runs off the end of a single-file archive is the end of the archive. The
// stream asked for the "next disk", got the same file back and read it from its start
// again: with an unknown entry count, round and round for good.
TEST_F(DirectoryTest, ReadingOffTheEndOfASingleFileIsTheEnd) {
  ArchiveBuilder builder;
  builder.Add("a.txt", "alpha");
  builder.EntryCounts(0xFFFF, 0xFFFF);
  std::string bytes = builder.BuildString();
  const size_t extraLength = builder.LastLayout().entries[0].centralPosition + 30;
  bytes[extraLength] = bytes[extraLength + 1] = '\xFF';  // the extra area runs off the end
  events_.stopIn.insert("RequestDisk");
  EXPECT_FALSE(ReadBytes(bytes));
  EXPECT_EQ(status_.lastCode, terEndOfZipFile);
  EXPECT_TRUE(events_.CallsOf("RequestDisk").empty());
}

// The same for the searches of entry data: a local header offset past every local header,
// and an entry that names a volume a single-file archive does not have.
TEST_F(DirectoryTest, EntryDataBeyondTheLastVolumeIsNotAskedFor) {
  ArchiveBuilder builder;
  builder.Add("a.txt", "alpha");
  builder.Add("b.txt", "beta");
  std::string bytes = builder.BuildString();
  const ArchiveBuilder::Layout layout = builder.LastLayout();
  // a.txt: offset into the central directory, where no local header follows.
  const uint32_t intoDirectory = layout.directoryOffset + 1;
  std::memcpy(&bytes[layout.entries[0].centralPosition + 42], &intoDirectory, 4);
  // b.txt: on volume 1.
  bytes[layout.entries[1].centralPosition + 34] = 1;
  events_.stopIn.insert("RequestDisk");
  ASSERT_TRUE(ReadBytes(bytes));

  ZipEntry* b = archive_.FindByName(u"b.txt");
  status_.BeginStep(b);
  EXPECT_FALSE(archive_.FindLocalHeader(status_, *b));
  EXPECT_EQ(b->skipReason, tsrInvalidDiskNumber);

  ZipEntry* a = archive_.FindByName(u"a.txt");
  status_.BeginStep(a);
  EXPECT_FALSE(archive_.FindLocalHeader(status_, *a));
  EXPECT_EQ(status_.lastCode, terEndOfZipFile);
  EXPECT_TRUE(events_.CallsOf("RequestDisk").empty());
}

TEST_F(DirectoryTest, SplitArchiveIsSpannedAndCannotBeUpdated) {
  ArchiveBuilder builder;
  builder.Add("a.txt", std::string(3000, 'a'));
  builder.Add("b.txt", std::string(3000, 'b'));
  const size_t parts = WriteParts(builder, 4000);
  ASSERT_GT(parts, 1u);
  ASSERT_TRUE(archive_.Open(status_, folder_.Path(u"split.zip"), false, u"", 2, 0));
  ASSERT_TRUE(archive_.OpenDirectory(status_, {}, {}, true, &spanned_, true, false));
  EXPECT_TRUE(spanned_);
  EXPECT_EQ(archive_.Count(), 2u);
  OperationStatus closing;
  archive_.Close(closing, false);
  archive_.Clear();

  // The last part holds the end record; opened for update it names a split set.
  std::u16string last;
  ArchiveStream::PartName(last, folder_.Path(u"split.zip"), static_cast<int32_t>(parts - 1));
  OperationStatus update(nullptr);
  ASSERT_TRUE(archive_.Open(update, last, true, u"", 0, 0));
  EXPECT_FALSE(archive_.OpenDirectory(update, {}, {}, true, nullptr, true, false));
  EXPECT_EQ(update.FinalResult(), terCannotUpdateSpanned);
}

// A writer never splits a data descriptor: one that does not fit after the data starts the
// next part. Finding it there at offset 0 was taken for a descriptor in the wrong place (304).
TEST_F(DirectoryTest, DescriptorThatStartsTheNextPartIsInItsPlace) {
  ArchiveBuilder builder;
  builder.Add("a.txt", std::string(100, 'a')).dataDescriptor = true;
  // Local header (30 + 5) and data fill the first part exactly.
  ASSERT_GT(WriteParts(builder, 135), 1u);
  ASSERT_TRUE(archive_.Open(status_, folder_.Path(u"split.zip"), false, u"", 2, 0));
  ASSERT_TRUE(archive_.OpenDirectory(status_, {}, {}, true, &spanned_, true, false));
  ZipEntry* entry = archive_.Front();
  ASSERT_NE(entry, nullptr);
  status_.BeginStep(entry);
  ASSERT_TRUE(archive_.FindLocalHeader(status_, *entry));
  std::string data(100, '\0');
  ASSERT_TRUE(archive_.ReadExact(status_, data.data(), 100));
  EXPECT_TRUE(archive_.FindDataDescriptor(status_, *entry));
  EXPECT_EQ(WarningsOf(twrInvalidDescriptorOffset), 0u);
  EXPECT_EQ(status_.FinalResult(), 0);
}

}  // namespace
}  // namespace tarnex
