// Convert on archives built in memory: single files into split sets and onto spanned disks
// and back, a self-extractor module in front, the archive comment, destination names (paths
// dropped, a folder prefix, the host's renames, names that would leave the folder), merges into an
// existing archive, progress, and failures that must leave no file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/remove_convert_test_support.h"
#include "engine/result_codes.h"
#include "engine/zip_engine.h"
#include "format/zip_entry.h"
#include "storage/code_page.h"
#include "support/archive_builder.h"
#include "support/fake_volumes.h"
#include "support/temp_folder.h"

namespace tarnex {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Stands before the first local header in the first part of a split or spanned set; a single-file
// archive starts with the local signature instead.
const std::string kSplitMarker("PK\x07\x08", 4);
const std::string kLocalSignature("PK\x03\x04", 4);

// The fixed seed gives the same bytes on each run, so sizes and part counts are repeatable. Each
// byte is the low eight bits of one generator output.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// A small file, a deflated one two folders down, a folder entry, and a stored file of 70000
// bytes that no compressor shrinks (so it spans parts of a split set).
ArchiveBuilder SourceArchive() {
  // The order matters: tests compare the names in this sequence, and the progress test takes the
  // deflated entry by its index 1. The 70000 random bytes also set the least number of parts, for
  // example four at a split size of 20000.
  ArchiveBuilder builder;
  builder.Add("a.txt", "alpha alpha");
  builder.Add("dir/sub/b.txt", std::string(5000, 'b') + "tail", true);
  builder.AddFolder("docs");
  builder.Add("big.bin", RandomBytes(70000, 7));
  return builder;
}

class ConvertTest : public RemoveConvertTest {
 protected:
  ConvertTest() : RemoveConvertTest("source.zip") {}
};

TEST_F(ConvertTest, SingleFileIntoSplitSetAndBackKeepsTheEntryData) {
  ArchiveBuilder builder = SourceArchive();
  WriteArchive(builder);
  // With no attribute excluded the folder entry docs/ is copied too, which the name list after the
  // way back relies on.
  engine.excludedFileAttributes = 0;
  engine.splitSize = 20000;
  ASSERT_EQ(engine.Convert(tmp.Path(u"split.zip")), terSuccess);
  ExpectClean();

  // split.zip, split.z02, ...: each within the split size, the first opened by the marker.
  const std::string first = ReadWholeFile(tmp.Native("split.zip"));
  EXPECT_EQ(first.substr(0, 4), kSplitMarker);
  int parts = 1;
  // Counts upwards from the second part until a name is missing, so a gap in the numbering would
  // end the count early and fail the minimum below. The name pattern holds for single-digit part
  // numbers only.
  for (; fs::exists(tmp.Native("split.z0" + std::to_string(parts + 1))); ++parts) {
    EXPECT_LE(fs::file_size(tmp.Native("split.z0" + std::to_string(parts + 1))), 20000u);
  }
  EXPECT_LE(first.size(), 20000u);
  // The stored 70000 bytes alone need three and a half parts of 20000.
  EXPECT_GE(parts, 4);
  EXPECT_EQ(TestedBySelf(tmp.Path(u"split.zip")), terSuccess);

  // A fresh engine does the way back, so nothing the first one remembers about the set can help
  // it. It needs its own attribute setting, and it shares the temporary folder so that the last
  // check covers both engines.
  HostEngine back;
  back.excludedFileAttributes = 0;
  back.tempFolder = engine.tempFolder;
  back.zipFilename = tmp.Path(u"split.zip");
  ASSERT_EQ(back.Convert(tmp.Path(u"single.zip")), terSuccess);
  const std::string single = ReadWholeFile(tmp.Native("single.zip"));
  EXPECT_EQ(single.substr(0, 4), kLocalSignature);
  const RawArchive after = ReadRawArchive(single);
  EXPECT_EQ(after.Names(), (Names{"a.txt", "dir/sub/b.txt", "docs/", "big.bin"}));
  EXPECT_EQ(after.directoryDisk, 0);
  EXPECT_EQ(after.diskNumber, 0);
  ExpectSameData(after);
  // In a single file each entry must start on disk 0, and a plain entry must have neither the
  // descriptor nor its flag. The two have to agree: a reader that sees the flag looks for a
  // descriptor after the data.
  for (const RawEntry& entry : after.entries) {
    EXPECT_EQ(entry.disk, 0) << entry.name;
    EXPECT_EQ(entry.flags & ZipEntry::kFlagDataDescriptor, 0) << entry.name;
    EXPECT_FALSE(entry.descriptor) << entry.name;
  }
  // Both conversions used this folder for their temporary files, so anything still in it was left
  // behind by one of them.
  EXPECT_TRUE(fs::is_empty(tmp.Native("work")));
}

TEST_F(ConvertTest, SpannedSetOnRemovableDisksAndBack) {
  FakeVolumes volumes;
  const fs::path drive = tmp.Native("floppy");
  volumes.AddDrive(drive, 30000, std::nullopt);
  ArchiveBuilder builder = SourceArchive();
  WriteArchive(builder);
  engine.excludedFileAttributes = 0;
  // A blank disk goes in at every request.
  std::vector<int> disks{0};
  // The requested number is ignored while writing, since the next disk is always a new one. The
  // identifiers are kept in order, so that the position in the list gives the disk's place in the
  // set.
  engine.onRequestDisk = [&](int32_t) {
    disks.push_back(volumes.InsertNewDisk(drive, 30000, std::nullopt));
  };
  ASSERT_EQ(engine.Convert(Utf8ToWide((drive / "backup.zip").string())), terSuccess);
  ExpectClean();
  // 70000 bytes that do not shrink cannot fit on two disks of 30000.
  ASSERT_GE(disks.size(), 3u);
  const std::string first = ReadWholeFile(volumes.ContentsOf(drive, 0) / "backup.zip");
  EXPECT_EQ(first.substr(0, 4), kSplitMarker);
  // Labels count from one while the list counts from zero: the disk at index 0 must be labelled
  // "PKBACK# 001". The fixed zeros in the expected text suit sets of up to nine disks.
  for (size_t disk = 0; disk < disks.size(); ++disk) {
    EXPECT_EQ(volumes.DiskOf(drive, disks[disk]).label,
              std::optional<std::u16string>(u"PKBACK# 00" + Utf8ToWide(std::to_string(disk + 1))));
  }

  // Read back with the last disk in the drive; each request is answered with the disk asked
  // for.
  HostEngine back;
  back.excludedFileAttributes = 0;
  back.tempFolder = engine.tempFolder;
  back.zipFilename = Utf8ToWide((drive / "backup.zip").string());
  // The number asked for counts from one, so request 1 inserts the disk at index 0. A number
  // outside the set changes nothing in the drive instead of reading past the list.
  back.onRequestDisk = [&](int32_t number) {
    if (number >= 1 && static_cast<size_t>(number) <= disks.size()) {
      volumes.InsertDisk(drive, disks[static_cast<size_t>(number) - 1]);
    }
  };
  ASSERT_EQ(back.Convert(tmp.Path(u"single.zip")), terSuccess);
  // The entries begin on the first disk while the last one is in the drive, so a correct reading
  // cannot do without a request.
  EXPECT_FALSE(back.requestedDisks.empty());
  const std::string single = ReadWholeFile(tmp.Native("single.zip"));
  EXPECT_EQ(single.substr(0, 4), kLocalSignature);
  const RawArchive after = ReadRawArchive(single);
  EXPECT_EQ(after.Names(), (Names{"a.txt", "dir/sub/b.txt", "docs/", "big.bin"}));
  ExpectSameData(after);
}

TEST_F(ConvertTest, SelfExtractorModuleComesFirstAndOffsetsCountFromTheFileStart) {
  // The module is 6002 bytes long, the two letters and 6000 random bytes, so the first local
  // header is expected at offset 6002.
  std::string module = "MZ" + RandomBytes(6000, 3);
  WriteWholeFile(tmp.Native("sfx.bin"), module);
  ArchiveBuilder builder = SourceArchive();
  WriteArchive(builder);
  engine.sfxSettings.binaryModule = tmp.Path(u"sfx.bin");

  ASSERT_EQ(engine.Convert(tmp.Path(u"setup.exe")), terSuccess);
  const std::string bytes = ReadWholeFile(tmp.Native("setup.exe"));
  EXPECT_EQ(bytes.substr(0, module.size()), module);
  EXPECT_EQ(bytes.substr(module.size(), 4), kLocalSignature);
  const RawArchive after = ReadRawArchive(bytes);
  ASSERT_TRUE(after.ok) << after.error;
  // Offsets that counted from the end of the module would give 0 here.
  EXPECT_EQ(after.entries.front().localOffset, module.size());
  ExpectSameData(after);
  EXPECT_EQ(TestedBySelf(tmp.Path(u"setup.exe")), terSuccess);
  ExpectClean();
}

// The module has to stay at byte 0 for the file to run as a program, so the marker moves behind
// it, to offset 3002 here, instead of opening the file as in a plain split set.
TEST_F(ConvertTest, SelfExtractorModuleComesBeforeTheSplitMarker) {
  const std::string module = "MZ" + RandomBytes(3000, 4);
  WriteWholeFile(tmp.Native("sfx.bin"), module);
  ArchiveBuilder builder = SourceArchive();
  WriteArchive(builder);
  engine.sfxSettings.binaryModule = tmp.Path(u"sfx.bin");
  engine.splitSize = 30000;

  ASSERT_EQ(engine.Convert(tmp.Path(u"split.zip")), terSuccess);
  const std::string first = ReadWholeFile(tmp.Native("split.zip"));
  EXPECT_EQ(first.substr(0, module.size()), module);
  EXPECT_EQ(first.substr(module.size(), 4), kSplitMarker);
  // Without a second part the marker check would say nothing about a real split; 70000 stored
  // bytes exceed the 30000 limit.
  EXPECT_TRUE(fs::exists(tmp.Native("split.z02")));
  ExpectClean();
}

// The error must be the module's own code, and the file named as destination must not remain as an
// empty or partial archive.
TEST_F(ConvertTest, MissingModuleFailsAndLeavesNoDestination) {
  ArchiveBuilder builder = SourceArchive();
  WriteArchive(builder);
  engine.sfxSettings.binaryModule = tmp.Path(u"no-such-module.bin");
  EXPECT_EQ(engine.Convert(tmp.Path(u"setup.exe")), terSfxBinaryNotFound);
  EXPECT_FALSE(fs::exists(tmp.Native("setup.exe")));
  ExpectClean();
}

TEST_F(ConvertTest, SourceCommentIsNotCarriedOverUnlessTheHostGivesOne) {
  ArchiveBuilder builder = SourceArchive();
  builder.Comment("the source's comment");
  WriteArchive(builder);

  ASSERT_EQ(engine.Convert(tmp.Path(u"plain.zip")), terSuccess);
  ASSERT_EQ(engine.offeredComments.size(), 1u);
  // The host is asked about the comment even for a new archive, but it is offered no value rather
  // than the source's text. A merge differs: there the existing destination's comment is offered.
  EXPECT_FALSE(engine.offeredComments[0].has_value());
  EXPECT_EQ(ReadRawArchiveFile(tmp.Native("plain.zip")).comment, "");

  engine.newComment = u"given by the host";
  ASSERT_EQ(engine.Convert(tmp.Path(u"commented.zip")), terSuccess);
  EXPECT_EQ(ReadRawArchiveFile(tmp.Native("commented.zip")).comment, "given by the host");
}

// The two name lists run in parallel, so they need the same length and order: entry i of the new
// archive must hold the data of source i. The settings may be null, which leaves the engine at its
// defaults. The title becomes part of the test name, so it must be unique and made of letters,
// digits or underscores.
struct NamingCase {
  const char* title;
  std::function<void(HostEngine&)> settings;
  Names expected;
  // The source name of each expected entry, in order.
  Names sources;
};

// GoogleTest finds this by argument-dependent lookup and prints the title; without it a failing
// case would be shown as raw bytes.
void PrintTo(const NamingCase& test, std::ostream* out) {
  *out << test.title;
}

// ConvertTest already derives from the GoogleTest base class, so only the parameter interface is
// mixed in; TestWithParam would bring in that base a second time.
class ConvertNamingTest : public ConvertTest, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(ConvertNamingTest, EntriesTakeTheirDestinationNames) {
  const NamingCase& test = GetParam();
  ArchiveBuilder builder;
  builder.Add("dir/sub/a.txt", "the a file", true);
  builder.Add("top.txt", "the top file");
  builder.AddFolder("docs");
  WriteArchive(builder);
  if (test.settings) test.settings(engine);

  ASSERT_EQ(engine.Convert(tmp.Path(u"named.zip")), terSuccess);
  const RawArchive after = ReadRawArchiveFile(tmp.Native("named.zip"));
  // This has to stop the test on a mismatch, because the data comparison below finds the source
  // through the position in the expected list.
  ASSERT_EQ(after.Names(), test.expected);
  // Translates a destination name back to the source entry it came from, for example
  // renamed/top-2.txt to top.txt, so that renamed entries are still compared with the right data.
  ExpectSameData(after, [&](const std::string& name) {
    for (size_t i = 0; i < test.expected.size(); ++i) {
      if (test.expected[i] == name) return test.sources[i];
    }
    return name;
  });
  EXPECT_EQ(TestedBySelf(tmp.Path(u"named.zip")), terSuccess);
  ExpectClean();
}

// Builds a settings function that installs a rename callback. Both lambdas hold their own copy of
// the name, because the callback runs long after this call has returned.
auto RenameTop(std::u16string to) {
  return [to](HostEngine& e) {
    e.rename = [to](ZipEntry& entry) {
      // The entry is recognised by its archive name, but the rename goes through its disk path,
      // from which the destination name is then made.
      if (entry.name == u"top.txt") entry.diskPath = to;
    };
  };
}

const NamingCase kNamingCases[] = {
    // The folder entry is left out by the default excluded attributes.
    {"SameNamesByDefault", nullptr, {"dir/sub/a.txt", "top.txt"}, {"dir/sub/a.txt", "top.txt"}},
    {"WithoutPathsNamesLoseTheirFolders",
     [](HostEngine& e) { e.preservePaths = false; },
     {"a.txt", "top.txt"},
     {"dir/sub/a.txt", "top.txt"}},
    {"FolderToUnzipToBecomesAPrefix",
     [](HostEngine& e) { e.unzipToFolder = u"out"; },
     {"out/dir/sub/a.txt", "out/top.txt"},
     {"dir/sub/a.txt", "top.txt"}},
    {"PrefixWithoutPaths",
     [](HostEngine& e) {
       // The trailing separator must not show up twice: the result is out/a.txt, the same as for a
       // folder given without it.
       e.unzipToFolder = u"out\\";
       e.preservePaths = false;
     },
     {"out/a.txt", "out/top.txt"},
     {"dir/sub/a.txt", "top.txt"}},
    {"FolderEntriesTooWhenNotExcluded",
     [](HostEngine& e) { e.excludedFileAttributes = 0; },
     {"dir/sub/a.txt", "top.txt", "docs/"},
     {"dir/sub/a.txt", "top.txt", "docs/"}},
    {"HostRenames",
     RenameTop(u"renamed\\top-2.txt"),
     {"dir/sub/a.txt", "renamed/top-2.txt"},
     {"dir/sub/a.txt", "top.txt"}},
    // Names that would lead an extractor out of its folder lose the parts that do so.
    {"HostNameLeavingTheFolder",
     RenameTop(u"..\\..\\up\\..\\evil.txt"),
     {"dir/sub/a.txt", "up/evil.txt"},
     {"dir/sub/a.txt", "top.txt"}},
    {"HostNameWithRoot",
     RenameTop(u"/abs/top.txt"),
     {"dir/sub/a.txt", "abs/top.txt"},
     {"dir/sub/a.txt", "top.txt"}},
    {"AbsolutePrefix",
     [](HostEngine& e) { e.unzipToFolder = u"/var/out"; },
     {"var/out/dir/sub/a.txt", "var/out/top.txt"},
     {"dir/sub/a.txt", "top.txt"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConvertNamingTest, ::testing::ValuesIn(kNamingCases),
                         [](const auto& testCase) { return std::string(testCase.param.title); });

// Without paths, one/same.txt and two/SAME.TXT both shrink to the same name when case is ignored.
// The entry that comes first in the source wins, and the later one is skipped as a duplicate.
TEST_F(ConvertTest, NamesThatWouldStandTwiceKeepTheFirstOnly) {
  ArchiveBuilder builder;
  builder.Add("one/same.txt", "first");
  builder.Add("two/SAME.TXT", "second");
  builder.Add("docs/", "").externalAttributes = 0x10;
  WriteArchive(builder);
  engine.preservePaths = false;
  // The folder entry carries attribute 0x10, which the default exclusion covers. Clearing the
  // exclusion lets it get as far as the naming step, where its empty name is what rules it out.
  engine.excludedFileAttributes = 0;

  // The second name folds onto the first; the folder has no name left without its path.
  EXPECT_EQ(engine.Convert(tmp.Path(u"flat.zip")), terSuccess);
  const RawArchive after = ReadRawArchiveFile(tmp.Native("flat.zip"));
  EXPECT_EQ(after.Names(), (Names{"same.txt"}));
  EXPECT_EQ(after.entries.at(0).data, "first");
  // The reasons follow the source order: the duplicate first, then the folder.
  EXPECT_EQ(engine.skippedReasons, (std::vector<int32_t>{tsrDuplicateFilenames, tsrSkipUser}));
}

// An existing destination: x.txt, shared.txt and the folder dfolder/, with a comment.
class ConvertMergeTest : public ConvertTest {
 protected:
  // Builds the destination and the source for each merge test. Their shared entries differ in
  // case, so a clash is only found if names are compared without regard to it. They also differ in
  // text and compression, so the data shows which of the two survived.
  void SetUp() override {
    ConvertTest::SetUp();
    ArchiveBuilder target;
    target.Add("x.txt", "destination x");
    target.Add("shared.txt", "the destination's shared");
    target.AddFolder("dfolder");
    target.Comment("the destination's comment");
    // The exact bytes are kept so that later checks can prove an untouched file and look up the
    // old offsets.
    destination = target.BuildString();
    WriteWholeFile(tmp.Native("dest.zip"), destination);

    ArchiveBuilder builder;
    builder.Add("a.txt", "source a");
    builder.Add("Shared.TXT", "the source's shared", true);
    builder.Comment("the source's comment");
    WriteArchive(builder);
  }

  RawArchive Result() { return ReadRawArchiveFile(tmp.Native("dest.zip")); }

  // The destination's entries are never offered to the selection rules.
  void ExpectOnlySourceEntriesOffered() {
    // The folder dfolder/ shows why this matters: the default attribute exclusion would drop it
    // from the merged archive if the rules were applied to the destination's entries.
    EXPECT_EQ(engine.ListedNames(), (Names{"a.txt", "Shared.TXT"}));
  }

  std::string destination;
};

TEST_F(ConvertMergeTest, HostReplacesTheClashingEntry) {
  engine.replaceAnswer = HostEngine::Replace::Replace;
  ASSERT_EQ(engine.Convert(tmp.Path(u"dest.zip")), terSuccess);
  // The question names the entry already in the destination, with its spelling, not the incoming
  // Shared.TXT.
  EXPECT_EQ(engine.replaceQuestions, (Names{"shared.txt"}));
  const RawArchive after = Result();
  ASSERT_TRUE(after.ok) << after.error;
  // Kept entries come first in their old order, then the source's. The replacement therefore
  // stands at the end under the source's spelling, not in the place of the entry it replaces.
  EXPECT_EQ(after.Names(), (Names{"x.txt", "dfolder/", "a.txt", "Shared.TXT"}));
  EXPECT_EQ(after.Find("x.txt")->data, "destination x");
  // The stored bytes are compared in their deflated form, which shows that the merge took the
  // source's own data.
  EXPECT_EQ(after.Find("Shared.TXT")->data, ArchiveBuilder::Deflate("the source's shared", 6));
  EXPECT_EQ(after.comment, "the destination's comment");
  ASSERT_EQ(engine.offeredComments.size(), 1u);
  EXPECT_EQ(engine.offeredComments[0], std::optional<std::u16string>(u"the destination's comment"));
  ExpectOnlySourceEntriesOffered();
  EXPECT_EQ(TestedBySelf(tmp.Path(u"dest.zip")), terSuccess);
  ExpectClean();
}

// A kept entry holds its old position and data, and the incoming one is reported as skipped under
// its source name. The other source entry is still added.
TEST_F(ConvertMergeTest, HostKeepsTheExistingEntry) {
  engine.replaceAnswer = HostEngine::Replace::Keep;
  ASSERT_EQ(engine.Convert(tmp.Path(u"dest.zip")), terSuccess);
  const RawArchive after = Result();
  EXPECT_EQ(after.Names(), (Names{"x.txt", "shared.txt", "dfolder/", "a.txt"}));
  EXPECT_EQ(after.Find("shared.txt")->data, "the destination's shared");
  EXPECT_EQ(engine.skippedReasons, (std::vector<int32_t>{tsrSkipReplace}));
  EXPECT_EQ(engine.skippedNames, (Names{"Shared.TXT"}));
  ExpectOnlySourceEntriesOffered();
  ExpectClean();
}

// Without a temporary file the engine writes into the destination itself, where the old entry's
// data cannot be taken out. The clash is therefore settled without asking the host, and it has its
// own skip reason.
TEST_F(ConvertMergeTest, InPlaceTheClashingEntryIsRefusedAndEveryOldEntryStays) {
  engine.useTempFile = false;
  ASSERT_EQ(engine.Convert(tmp.Path(u"dest.zip")), terSuccess);
  EXPECT_TRUE(engine.replaceQuestions.empty());
  const RawArchive after = Result();
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_EQ(after.Names(), (Names{"x.txt", "shared.txt", "dfolder/", "a.txt"}));
  EXPECT_EQ(after.Find("shared.txt")->data, "the destination's shared");
  EXPECT_EQ(after.comment, "the destination's comment");
  EXPECT_EQ(engine.skippedReasons, (std::vector<int32_t>{tsrUpdateWithoutTemp}));
  // The old entries were not moved: the new one took the old directory's place.
  const RawArchive before = ReadRawArchive(destination);
  EXPECT_EQ(after.entries[0].localOffset, before.entries[0].localOffset);
  EXPECT_EQ(after.Find("a.txt")->localOffset, before.directoryOffset);
  // The end record is 22 bytes plus the comment. The file has to stop right there, or remains of
  // the old directory would follow the new end.
  EXPECT_EQ(after.fileSize, after.endPosition + 22 + after.comment.size());
  ExpectOnlySourceEntriesOffered();
  EXPECT_EQ(TestedBySelf(tmp.Path(u"dest.zip")), terSuccess);
  ExpectClean();
}

TEST_F(ConvertMergeTest, SkipRulesApplyToSourceEntriesOnly) {
  // With SkipIfExisting the source's shared.txt stays out; the destination's own entries,
  // each of which exists in the destination by its own name, all stay.
  engine.skipIfExisting = true;
  // The engine's unzip rules look for the destination names on disk too, relative to the
  // current folder: one that holds none of them keeps the test to the archive's rules.
  const fs::path previous = fs::current_path();
  fs::current_path(tmp.Native("work"));
  // The current folder belongs to the whole process. The destructor puts it back even when a
  // failed assertion leaves the test early, so later tests do not run in the wrong folder.
  struct Back {
    fs::path to;
    ~Back() { fs::current_path(to); }
  } back{previous};
  ASSERT_EQ(engine.Convert(tmp.Path(u"dest.zip")), terSuccess);
  // The skip rule decides before the replace step, so the host is not asked about an entry that is
  // already out.
  EXPECT_TRUE(engine.replaceQuestions.empty());
  const RawArchive after = Result();
  EXPECT_EQ(after.Names(), (Names{"x.txt", "shared.txt", "dfolder/", "a.txt"}));
  EXPECT_EQ(engine.skippedReasons, (std::vector<int32_t>{tsrSkipExisting}));
  ExpectOnlySourceEntriesOffered();
  ExpectClean();
}

TEST_F(ConvertMergeTest, ClashesAreSettledOnTheNamesTheNewArchiveHolds) {
  // Under the prefix "dfolder" the source's a.txt meets nothing and its shared.txt meets
  // nothing either, while the destination's dfolder/a.txt would be replaced by the first.
  ArchiveBuilder target;
  target.Add("shared.txt", "the destination's shared");
  target.Add("dfolder/a.txt", "the destination's a");
  // Replaces the archive made in the set-up. The saved destination bytes still describe the
  // earlier file, so they are of no use in this test.
  WriteWholeFile(tmp.Native("dest.zip"), target.BuildString());
  engine.unzipToFolder = u"dfolder";
  engine.replaceAnswer = HostEngine::Replace::Replace;

  ASSERT_EQ(engine.Convert(tmp.Path(u"dest.zip")), terSuccess);
  EXPECT_EQ(engine.replaceQuestions, (Names{"dfolder/a.txt"}));
  const RawArchive after = Result();
  // Shared.TXT now lives under the prefix and stands beside the top-level shared.txt. A comparison
  // by source name would have asked about that one and left dfolder/a.txt in the archive twice.
  EXPECT_EQ(after.Names(), (Names{"shared.txt", "dfolder/a.txt", "dfolder/Shared.TXT"}));
  EXPECT_EQ(after.Find("shared.txt")->data, "the destination's shared");
  EXPECT_EQ(after.Find("dfolder/a.txt")->data, "source a");
  ExpectClean();
}

TEST_F(ConvertMergeTest, InPlaceEndRecordThatFailsLeavesTheOldOneReadable) {
  // Every source entry meets one of the destination's, so in place nothing new is written
  // and the directory is written again where it stood, right before the old end record.
  ArchiveBuilder builder;
  builder.Add("x.txt", "the source's x");
  WriteArchive(builder);
  engine.useTempFile = false;
  // The failure comes at the comment, which belongs to the end record, so by then the directory
  // has already been written in place.
  engine.commentError = terMemory;
  EXPECT_EQ(engine.Convert(tmp.Path(u"dest.zip")), terMemory);
  const RawArchive after = Result();
  // The directory is the same size at the same spot, so the old end record behind it still points
  // to it correctly, comment included.
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_EQ(after.Names(), (Names{"x.txt", "shared.txt", "dfolder/"}));
  EXPECT_EQ(after.Find("x.txt")->data, "destination x");
  EXPECT_EQ(after.comment, "the destination's comment");
  EXPECT_EQ(TestedBySelf(tmp.Path(u"dest.zip")), terSuccess);
  ExpectClean();
}

TEST_F(ConvertMergeTest, ErrorLeavesAnExistingDestinationAsItWas) {
  // The conversion stops at the second progress report, while it is still copying; the destination
  // has to match its earlier bytes exactly, not just remain readable.
  engine.stopAtProgress = 2;
  EXPECT_EQ(engine.Convert(tmp.Path(u"dest.zip")), terUserAbort);
  EXPECT_EQ(ReadWholeFile(tmp.Native("dest.zip")), destination);
  ExpectClean();
}

// An entry with data is reported once at 0 and then after each piece of up to 32768 bytes, the
// last report being marked complete. The 70000 bytes of big.bin give 32768, 65536 and 70000. A
// folder has no data and gets a single, already completed report.
TEST_F(ConvertTest, EachEntryIsReportedPieceByPiece) {
  ArchiveBuilder builder = SourceArchive();
  WriteArchive(builder);
  engine.excludedFileAttributes = 0;
  ASSERT_EQ(engine.Convert(tmp.Path(u"copy.zip")), terSuccess);
  // Progress counts the bytes as stored, so the deflated entry ends at its compressed size, not at
  // its 5004 original bytes.
  const uint32_t b =
      static_cast<uint32_t>(ArchiveBuilder::Deflate(builder.Entries()[1].data, 6).size());
  struct Step {
    std::u16string name;
    uint32_t processed;
    bool completed;
  };
  const std::vector<Step> expected = {
      {u"a.txt", 0, false},          {u"a.txt", 11, true},       {u"dir\\sub\\b.txt", 0, false},
      {u"dir\\sub\\b.txt", b, true}, {u"docs\\", 0, true},       {u"big.bin", 0, false},
      {u"big.bin", 32768, false},    {u"big.bin", 65536, false}, {u"big.bin", 70000, true},
  };
  ASSERT_EQ(engine.progress.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(engine.progress[i].name, expected[i].name);
    EXPECT_EQ(engine.progress[i].processed, expected[i].processed);
    // Output equals input at each step because the data is copied as it stands, without being
    // packed again.
    EXPECT_EQ(engine.progress[i].output, expected[i].processed);
    EXPECT_EQ(engine.progress[i].completed, expected[i].completed);
  }
}

// Under traditional zip encryption the password check uses the file time when the descriptor flag
// is set and the CRC when it is not. Dropping the flag from data that is already encrypted would
// make correct passwords fail, so only plain entries may lose it.
TEST_F(ConvertTest, EncryptedEntryKeepsItsDescriptorAndPlainOnesLoseTheirs) {
  ArchiveBuilder builder;
  builder.Add("plain.txt", "plain data behind a descriptor", true).dataDescriptor = true;
  // The copy never decrypts, so any bytes do for the encrypted data.
  ArchiveBuilder::Entry& secret = builder.Add("secret.bin", std::string(12, 'h') + "ciphertext");
  secret.flags = ZipEntry::kFlagEncrypted;
  secret.dataDescriptor = true;
  WriteArchive(builder);

  ASSERT_EQ(engine.Convert(tmp.Path(u"copy.zip")), terSuccess);
  const RawArchive after = ReadRawArchiveFile(tmp.Native("copy.zip"));
  ASSERT_EQ(after.Names(), (Names{"plain.txt", "secret.bin"}));
  ExpectSameData(after);
  EXPECT_EQ(after.entries[0].localFlags & ZipEntry::kFlagDataDescriptor, 0);
  EXPECT_FALSE(after.entries[0].descriptor);
  EXPECT_NE(after.entries[1].localFlags & ZipEntry::kFlagDataDescriptor, 0);
  EXPECT_NE(after.entries[1].localFlags & ZipEntry::kFlagEncrypted, 0);
  EXPECT_TRUE(after.entries[1].descriptor);
}

// All cases share one engine and one folder. A destination left by one case would be an existing
// archive for the next and turn its conversion into a merge.
TEST_F(ConvertTest, FailuresLeaveNoNewDestinationBehind) {
  struct Case {
    const char* title;
    std::function<void()> prepare;
    int32_t expected;
  };
  const Case cases[] = {
      {"MissingSource", [this] { fs::remove(tmp.Native("source.zip")); }, terOpenZipFile},
      {"EmptySource", [this] { WriteWholeFile(tmp.Native("source.zip"), ""); }, terEmptyZipFile},
      // Opening the destination makes its file before the temporary file fails.
      {"NoTempFile", [this] { engine.tempFolder = tmp.Path(u"no-such-folder/"); },
       terCreateTempFile},
      {"AbortWhileCopying", [this] { engine.stopAtProgress = 3; }, terUserAbort},
      {"AbortWhileCopyingWithoutTempFile",
       [this] {
         // By the third report a.txt has been copied in full, so without a temporary file there is
         // already data in the destination that must go.
         engine.stopAtProgress = 3;
         engine.useTempFile = false;
       },
       terUserAbort},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.title);
    // The first two cases remove or empty the source, so it is written again for each case.
    ArchiveBuilder builder = SourceArchive();
    WriteArchive(builder);
    engine.stopAtProgress = 0;
    engine.progress.clear();
    engine.useTempFile = true;
    engine.tempFolder = tmp.Path(u"work/");
    // Has to run after the resets above, which would otherwise undo the setting that makes the
    // case fail.
    test.prepare();
    EXPECT_EQ(engine.Convert(tmp.Path(u"new.zip")), test.expected);
    EXPECT_FALSE(fs::exists(tmp.Native("new.zip")));
    ExpectClean();
  }
}

}  // namespace
}  // namespace tarnex
