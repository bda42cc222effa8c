// RemoveFiles on archives built in memory: which entries the masks, filters and skip rules
// remove or protect, the program in front of the entries, the old archive comment, the kept
// entries' headers and data, and every way the operation is refused or stopped without
// touching the archive or leaving a file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/remove_convert_test_support.h"
#include "engine/result_codes.h"
#include "engine/zip_engine.h"
#include "storage/disk_spanning.h"
#include "support/archive_builder.h"
#include "support/temp_folder.h"

namespace tarnex {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Five files in three folders and one folder entry; sizes 11, 300, 0 (folder), 40, 2000, 12.
ArchiveBuilder SampleArchive() {
  // Names and contents are fixed here because the expectations below spell them out. Tests may
  // still change the returned builder, for example with a prefix or a comment, before it is built.
  ArchiveBuilder builder;
  builder.Add("a.txt", "alpha alpha");
  // The third argument asks for deflate, so the sample mixes stored and deflated entries and a
  // rewrite has to carry both kinds over unchanged.
  builder.Add("b.log", std::string(300, 'b'), true);
  builder.AddFolder("docs");
  builder.Add("docs/c.txt", "the c text, the c text, the c text, the c.", true);
  builder.Add("docs/d.log", std::string(2000, 'd'));
  builder.Add("keep/e.txt", "echo echo ec");
  return builder;
}

class RemoveFilesTest : public RemoveConvertTest {
 protected:
  // The tests open "test.zip" by that literal name through tmp.Native, so the name given here and
  // the one in the tests must change together.
  RemoveFilesTest() : RemoveConvertTest("test.zip") {}
};

// One row of the selection table. Both name lists are compared in order, so they must follow the
// order of SampleArchive, and a folder entry is written with its closing slash, as in "docs/".
struct SelectionCase {
  const char* title;
  const char16_t* process;
  const char16_t* exclude;
  bool subfolders;
  // Left null by rows that need no further engine setting. The test checks it before the call,
  // since calling an empty std::function throws.
  std::function<void(ZipEngine&)> settings;
  Names remaining;
  Names removed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SelectionCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const SelectionCase& test, std::ostream* out) {
  *out << test.title;
}

// The parameter comes from WithParamInterface and not from TestWithParam, because the fixture
// already has ::testing::Test as a base and TestWithParam would bring in a second one.
class RemoveSelectionTest : public RemoveFilesTest,
                            public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(RemoveSelectionTest, RemovesWhatTheSelectionPicksAndKeepsTheRest) {
  const SelectionCase& test = GetParam();
  ArchiveBuilder builder = SampleArchive();
  WriteArchive(builder);
  engine.filesToProcess.SetMasks(test.process);
  engine.filesToExclude.SetMasks(test.exclude);
  engine.processSubfolders = test.subfolders;
  if (test.settings) test.settings(engine);

  EXPECT_EQ(engine.RemoveFiles(), terSuccess);
  EXPECT_EQ(engine.removed, test.removed);
  // The result is read back from disk, so the checks cover what was written and not what the
  // engine holds in memory. The engine's own test of the archive comes last, as a second opinion.
  const RawArchive after = ReadRawArchiveFile(tmp.Native("test.zip"));
  EXPECT_EQ(after.Names(), test.remaining);
  ExpectSameData(after);
  ExpectClean();
  EXPECT_EQ(TestedBySelf(), terSuccess);
}

// "docs/" survives most rows because of the default excludedFileAttributes; the last row sets them
// to 0 and the folder goes too. A mask such as *.txt needs subfolders to get past the top level,
// while docs\* names its folder and reaches docs/c.txt with subfolders off. With a largest size of
// 100, the entries of 300 and 2000 bytes are protected and the smaller files are removed.
const SelectionCase kSelectionCases[] = {
    {"EmptyProcessListRemovesAllButFolders",
     u"",
     u"",
     false,
     nullptr,
     {"docs/"},
     {"a.txt", "b.log", "docs/c.txt", "docs/d.log", "keep/e.txt"}},
    {"ExcludedEntriesStay",
     u"",
     u"*.log",
     true,
     nullptr,
     {"b.log", "docs/", "docs/d.log"},
     {"a.txt", "docs/c.txt", "keep/e.txt"}},
    {"MaskWithoutSubfoldersMeetsTopLevelOnly",
     u"*.txt",
     u"",
     false,
     nullptr,
     {"b.log", "docs/", "docs/c.txt", "docs/d.log", "keep/e.txt"},
     {"a.txt"}},
    {"MaskWithSubfoldersMeetsEveryFolder",
     u"*.txt",
     u"",
     true,
     nullptr,
     {"b.log", "docs/", "docs/d.log"},
     {"a.txt", "docs/c.txt", "keep/e.txt"}},
    {"FolderMaskWithExclusion",
     u"docs\\*",
     u"docs\\*.log",
     false,
     nullptr,
     {"a.txt", "b.log", "docs/", "docs/d.log", "keep/e.txt"},
     {"docs/c.txt"}},
    {"SizeFilterProtects",
     u"",
     u"",
     false,
     [](ZipEngine& e) { e.maxSizeToProcess = 100; },
     {"b.log", "docs/", "docs/d.log"},
     {"a.txt", "docs/c.txt", "keep/e.txt"}},
    {"FoldersGoWithoutExcludedAttributes",
     u"docs\\*",
     u"",
     false,
     [](ZipEngine& e) { e.excludedFileAttributes = 0; },
     {"a.txt", "b.log", "keep/e.txt"},
     {"docs/", "docs/c.txt", "docs/d.log"}},
};

// The title becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores only. That is why the titles have no spaces.
INSTANTIATE_TEST_SUITE_P(Cases, RemoveSelectionTest, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& testCase) { return std::string(testCase.param.title); });

TEST_F(RemoveFilesTest, WithoutTempFileIsRefusedAndTheArchiveIsUntouched) {
  ArchiveBuilder builder = SampleArchive();
  WriteArchive(builder);
  engine.useTempFile = false;
  EXPECT_EQ(engine.RemoveFiles(), terRemoveWithoutTemp);
  EXPECT_TRUE(engine.removed.empty());
  // The whole file is compared byte for byte, so even a rewrite that gave an equivalent archive
  // would fail here.
  EXPECT_EQ(ReadWholeFile(tmp.Native("test.zip")), original);
  ExpectClean();
}

TEST_F(RemoveFilesTest, MissingArchiveGivesNothingToDoAndLeavesNoFile) {
  // With useTempFile off the answer is still terNothingToDo and not terRemoveWithoutTemp, so the
  // missing archive decides before the rule about the temporary file does.
  for (bool useTemp : {true, false}) {
    SCOPED_TRACE(useTemp);
    engine.useTempFile = useTemp;
    EXPECT_EQ(engine.RemoveFiles(), terNothingToDo);
    EXPECT_FALSE(fs::exists(tmp.Native("test.zip")));
    ExpectClean();
  }
}

TEST_F(RemoveFilesTest, FailedTempFileLeavesNoFileWhereNoArchiveStood) {
  // Opening for writing makes the archive file before the temporary file fails.
  engine.tempFolder = tmp.Path(u"no-such-folder/");
  EXPECT_EQ(engine.RemoveFiles(), terCreateTempFile);
  EXPECT_FALSE(fs::exists(tmp.Native("test.zip")));

  // The same failure with an archive in place. Here the file must survive, so the cleanup has to
  // tell a file this operation made from one that stood there before.
  ArchiveBuilder builder = SampleArchive();
  WriteArchive(builder);
  EXPECT_EQ(engine.RemoveFiles(), terCreateTempFile);
  EXPECT_EQ(ReadWholeFile(tmp.Native("test.zip")), original);
  ExpectClean();
}

TEST_F(RemoveFilesTest, KeepsTheProgramInFrontOfTheEntries) {
  // With counted offsets the prefix is a properly made self-extractor; without, a program
  // glued in front of a finished archive. Either way the new archive counts from the file's
  // first byte.
  for (bool counted : {true, false}) {
    SCOPED_TRACE(counted);
    std::string program = "MZ";
    // The cast keeps the low eight bits of i * 7, which gives a fixed pattern over many byte
    // values. With the two letters in front the program is 5002 bytes long.
    for (int i = 0; i < 5000; ++i) program.push_back(static_cast<char>(i * 7));
    ArchiveBuilder builder = SampleArchive();
    builder.Prefix(program, counted);
    WriteArchive(builder);
    // Removing the first entry makes all the later ones move up, so a wrong base for the offsets
    // would show in each of them.
    engine.filesToProcess.SetMasks(u"a.txt");

    EXPECT_EQ(engine.RemoveFiles(), terSuccess);
    const std::string now = ReadWholeFile(tmp.Native("test.zip"));
    EXPECT_EQ(now.substr(0, program.size()), program);
    const RawArchive after = ReadRawArchive(now);
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.Names(), (Names{"b.log", "docs/", "docs/c.txt", "docs/d.log", "keep/e.txt"}));
    // b.log now stands where a.txt stood, directly behind the program, so its offset must be 5002
    // in both rounds.
    EXPECT_EQ(after.entries.front().localOffset, program.size());
    EXPECT_EQ(after.Find("docs/d.log")->data, std::string(2000, 'd'));
    EXPECT_EQ(after.Find("keep/e.txt")->data, "echo echo ec");
    EXPECT_EQ(TestedBySelf(), terSuccess);
    ExpectClean();
    engine.removed.clear();
  }
}

TEST_F(RemoveFilesTest, OldCommentIsOfferedAndKeptUnlessTheHostChangesIt) {
  ArchiveBuilder builder = SampleArchive();
  builder.Comment("the old comment");
  WriteArchive(builder);
  engine.filesToProcess.SetMasks(u"a.txt");
  EXPECT_EQ(engine.RemoveFiles(), terSuccess);
  ASSERT_EQ(engine.offeredComments.size(), 1u);
  EXPECT_EQ(engine.offeredComments[0], std::optional<std::u16string>(u"the old comment"));
  EXPECT_EQ(ReadRawArchiveFile(tmp.Native("test.zip")).comment, "the old comment");

  // The second run works on the archive the first one wrote. Both a.txt and b.log are gone
  // afterwards, which leaves four names.
  engine.filesToProcess.SetMasks(u"b.log");
  engine.newComment = u"a new comment";
  EXPECT_EQ(engine.RemoveFiles(), terSuccess);
  const RawArchive after = ReadRawArchiveFile(tmp.Native("test.zip"));
  EXPECT_EQ(after.comment, "a new comment");
  EXPECT_EQ(after.Names(), (Names{"docs/", "docs/c.txt", "docs/d.log", "keep/e.txt"}));
}

TEST_F(RemoveFilesTest, KeptEntriesLoseTheirDescriptorUnlessEncrypted) {
  ArchiveBuilder builder;
  // Add returns the new entry by reference, so fields such as the descriptor flag can be set
  // before the archive is built.
  builder.Add("plain.txt", "plain data behind a descriptor", true).dataDescriptor = true;
  // The copy never decrypts, so any bytes do for the encrypted data.
  ArchiveBuilder::Entry& secret = builder.Add("secret.bin", std::string(12, 'h') + "ciphertext");
  secret.flags = ZipEntry::kFlagEncrypted;
  secret.dataDescriptor = true;
  builder.Add("gone.txt", "removed");
  WriteArchive(builder);
  engine.filesToProcess.SetMasks(u"gone.txt");

  EXPECT_EQ(engine.RemoveFiles(), terSuccess);
  const RawArchive after = ReadRawArchiveFile(tmp.Native("test.zip"));
  ASSERT_EQ(after.Names(), (Names{"plain.txt", "secret.bin"}));
  ExpectSameData(after);
  const RawEntry& plain = after.entries[0];
  EXPECT_EQ(plain.flags & ZipEntry::kFlagDataDescriptor, 0);
  EXPECT_EQ(plain.localFlags & ZipEntry::kFlagDataDescriptor, 0);
  EXPECT_FALSE(plain.descriptor);
  const RawEntry& encrypted = after.entries[1];
  // The encrypted entry must keep its flag. With a descriptor the password check is made against
  // the DOS time, without one against the high half of the CRC, so clearing the flag would make
  // the right password fail.
  EXPECT_NE(encrypted.localFlags & ZipEntry::kFlagDataDescriptor, 0);
  EXPECT_NE(encrypted.localFlags & ZipEntry::kFlagEncrypted, 0);
  EXPECT_TRUE(encrypted.descriptor);
  // The builder was given the ciphertext as plain data, so the CRC in the copied descriptor is
  // that of those same bytes.
  EXPECT_EQ(encrypted.descriptorCrc, ArchiveBuilder::Crc(builder.Entries()[1].data));
}

TEST_F(RemoveFilesTest, KeptEntryWithoutItsLocalHeaderIsLeftOutAndCounted) {
  ArchiveBuilder builder;
  builder.Add("a.txt", "first");
  builder.Add("b.txt", "second");
  builder.Add("c.txt", "third");
  // This first build only serves to learn where the local headers land. WriteArchive then builds
  // again with the shift applied.
  builder.Build();
  const auto layout = builder.LastLayout();
  // b's central header points at c's local header, which carries another name.
  builder.Entries()[1].localOffsetShift =
      int64_t{layout.entries[2].localOffset} - layout.entries[1].localOffset;
  WriteArchive(builder);
  // No entry is picked for removal, so the loss of b.txt can come only from its bad header.
  engine.filesToProcess.SetMasks(u"nothing-matches");

  // A kept entry that cannot be copied is a skip and not an error, so the new archive still
  // replaces the old one, without b.txt.
  EXPECT_EQ(engine.RemoveFiles(), terFilesSkipped);
  EXPECT_TRUE(engine.removed.empty());
  const RawArchive after = ReadRawArchiveFile(tmp.Native("test.zip"));
  EXPECT_EQ(after.Names(), (Names{"a.txt", "c.txt"}));
  ASSERT_FALSE(engine.skips.empty());
  EXPECT_EQ(engine.skips.back().code, tsrLocalHeaderData);
  EXPECT_EQ(engine.skips.back().context, u"b.txt");
  ExpectClean();
}

TEST_F(RemoveFilesTest, AbortWhileRemovingLeavesTheArchiveAsItWas) {
  ArchiveBuilder builder = SampleArchive();
  WriteArchive(builder);
  engine.stopRemovingAt = 2;
  EXPECT_EQ(engine.RemoveFiles(), terUserAbort);
  // Both names were already reported as removed when the stop came, yet the archive keeps them:
  // the old file is not touched before the work is complete.
  EXPECT_EQ(engine.removed, (Names{"a.txt", "b.log"}));
  EXPECT_EQ(ReadWholeFile(tmp.Native("test.zip")), original);
  ExpectClean();
}

// Archives that cannot be rewritten: each is refused with an Error and stays as it was.
TEST_F(RemoveFilesTest, SplitAndSpannedArchivesAreRefused) {
  struct Case {
    const char* title;
    int32_t expected;
    // Runs after a fresh archive has been written and the split settings are reset, because the
    // last two rows replace both the file and the expected bytes in original.
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"SplitSizeRequested", terCannotUpdateAndSpan, [this] { engine.splitSize = 100000; }},
      {"SpanningRequested", terCannotUpdateAndSpan,
       [this] { engine.spanMultipleDisks = tdsAlways; }},
      // The last disk of a spanned set: its end record names disk 1.
      {"LastDiskOfASpannedSet", terCannotUpdateSpanned,
       [this] {
         ArchiveBuilder builder = SampleArchive();
         const auto volumes = builder.BuildVolumes(1500);
         // An ASSERT inside a lambda leaves only the lambda. The failure is recorded, but the loop
         // still goes on to RemoveFiles.
         ASSERT_GT(volumes.size(), 1u);
         original.assign(volumes.back().begin(), volumes.back().end());
         WriteWholeFile(tmp.Native("test.zip"), original);
       }},
      // A split set named by its first part, which holds no end record: an archive that is
      // not a single file cannot be opened for an update.
      {"SplitSetByItsFirstPart", terOpenZipFile,
       [this] {
         ArchiveBuilder builder = SampleArchive();
         const auto volumes = builder.BuildVolumes(1000);
         ASSERT_GT(volumes.size(), 2u);
         // The bytes to compare with must be those of the part that is placed under test.zip, not
         // those of the sample archive.
         original.assign(volumes[0].begin(), volumes[0].end());
         WriteWholeFile(tmp.Native("test.zip"), original);
         for (size_t disk = 1; disk < volumes.size(); ++disk) {
           // The first part took the name test.zip, so index 1 becomes test.z02 and index 2
           // test.z03. The fixed "0" suits sets of at most nine parts.
           WriteWholeFile(tmp.Native("test.z0" + std::to_string(disk + 1)),
                          std::string(volumes[disk].begin(), volumes[disk].end()));
         }
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.title);
    ArchiveBuilder builder = SampleArchive();
    WriteArchive(builder);
    // All rows share one engine. Without this reset the split size of the first row would still be
    // set in the later ones and could hide their own results.
    engine.splitSize = 0;
    engine.spanMultipleDisks = tdsNever;
    test.prepare();
    EXPECT_EQ(engine.RemoveFiles(), test.expected);
    EXPECT_TRUE(engine.removed.empty());
    EXPECT_EQ(ReadWholeFile(tmp.Native("test.zip")), original);
    ExpectClean();
  }
}

}  // namespace
}  // namespace tarnex
