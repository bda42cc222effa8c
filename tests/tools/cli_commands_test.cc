// The commands of the `tarnex` program, run as a process on small trees and archives: what
// each prints (the JSON outputs parsed and checked field by field), what it leaves on disk,
// and the exit statuses for a clean run, a warning, a skipped file, an error and a usage
// error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/archive_summary.h"
#include "engine/result_codes.h"
#include "tools/cli_fixture.h"

namespace tarnex::testing {
namespace {

// Drives the program from outside: a test runs a command through Tarnex, then reads the result
// back from the exit status, both output streams, the JSON listing or the files on disk. Each test
// begins with the archive.zip that SetUp zips from a fresh tree, so tests may change either one
// freely. Expected messages are put together from the engine's own code tables, while most code
// numbers and exit statuses are written out. Inputs that the program itself would not produce come
// from StoredArchive, which builds an archive field by field, or from patching the bytes of a
// finished archive at offsets read with LittleEndian16.
std::string TableText(CodeTable table, int32_t code) {
  const CodeInfo* info = FindCode(table, code);
  // A code that the table lacks gives an empty string, so the null pointer is never followed.
  return info == nullptr ? std::string() : std::string(info->description);
}

// The line the host prints for a result.
std::string ResultLine(int32_t code) {
  // Has no line end, because callers search for it inside standard error. For code 526 it gives
  // "tarnex: 526 " followed by the table's text.
  return "tarnex: " + std::to_string(code) + " " + TableText(CodeTable::Error, code);
}

// Reads the low byte first, as zip stores its numbers; `at + 1` must still lie inside `bytes`. The
// casts to uint8_t matter where char is signed: the bytes FF 00 must give 255, but a sign-extended
// FF would set all the upper bits and give 65535.
uint16_t LittleEndian16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                               (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

// Appends the low byte, then the high one. Bits above the lowest 16 are dropped without notice, so
// a caller must pass a value that fits.
void Put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
// Writes the low half first, which makes the whole number little-endian: 0x04034B50 comes out as
// 50 4B 03 04, the "PK" mark of a local header.
void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// A stored archive of the given names and contents, written byte by byte, so that names no
// zip program would write can be tried.
std::string StoredArchive(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  // Directory records are collected apart while the local headers and contents go to `out`,
  // because the directory has to follow the last file's data.
  std::string central;
  for (const auto& [name, content] : files) {
    // Must be taken before the header is appended, since the directory record points at the
    // header's first byte. The first file gets 0; after a 14-character name with 3 bytes of
    // content the next one gets 30 + 14 + 3 = 47.
    const auto offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = Crc32Of(content);
    const auto size = static_cast<uint32_t>(content.size());
    const auto nameLength = static_cast<uint32_t>(name.size());
    Put32(out, 0x04034B50);
    // Method 0 means stored, so the content can follow as it is. The date packs year - 1980, month
    // and day into 7, 4 and 5 bits: 0x5264 is 41, 3, 4, which is 2021-03-04.
    for (uint32_t v : {20u, 0u, 0u, 0u, 0x5264u}) Put16(out, v);  // version .. DOS date
    Put32(out, crc);
    // Compressed and uncompressed size are the same number, because stored data is not changed.
    Put32(out, size);
    Put32(out, size);
    Put16(out, nameLength);
    // No extra field. This ends the fixed 30 bytes of the header, and the name and content must
    // follow at once.
    Put16(out, 0);
    out += name + content;
    Put32(central, 0x02014B50);
    // Starts with one field more than the local header, the version that made the entry. Its high
    // byte is 0, the DOS host, so the attributes further down are read as DOS attributes.
    for (uint32_t v : {20u, 20u, 0u, 0u, 0u, 0x5264u}) Put16(central, v);
    Put32(central, crc);
    Put32(central, size);
    Put32(central, size);
    // After the name length come the extra length, comment length, starting disk and internal
    // attributes, all zero, so nothing but the name follows the record.
    for (uint32_t v : {nameLength, 0u, 0u, 0u, 0u}) Put16(central, v);
    Put32(central, 0x20);
    Put32(central, offset);
    central += name;
  }
  // The directory's offset is the size of `out` before the directory is appended; taken one line
  // later it would point past the end of it.
  const auto directory = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054B50);
  // Two disk numbers, then the entry count for this disk and for the whole archive, which agree in
  // an archive of one part. The fields have 16 bits, so this works for up to 65535 files.
  for (uint32_t v :
       {0u, 0u, static_cast<uint32_t>(files.size()), static_cast<uint32_t>(files.size())}) {
    Put16(out, v);
  }
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, directory);
  // An archive comment of length zero, which makes the end record exactly 22 bytes and the last
  // thing in the archive.
  Put16(out, 0);
  return out;
}

class CliCommandsTest : public CliTest {
 protected:
  // The tree has to exist before it can be zipped. With `-b tree` the entries get names relative
  // to that folder, such as "docs/b.txt", and the tests count on those names. A failed ASSERT here
  // keeps the test body from running against an archive that is not there.
  void SetUp() override {
    MakeTree();
    const RunResult zipped = Tarnex({"zip", "archive.zip", "-r", "-b", "tree", "*"});
    ASSERT_EQ(zipped.exitCode, 0) << zipped.err;
  }
};

TEST_F(CliCommandsTest, ListJsonDescribesEveryEntry) {
  const RunResult run = Tarnex({"list", "--json", "archive.zip"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::optional<JsonValue> listing = JsonReader::Parse(run.out);
  ASSERT_TRUE(listing) << run.out;
  // Vectors are compared, so the order of the JSON members is checked along with their names.
  EXPECT_EQ(listing->Keys(), (std::vector<std::string>{"result", "entries"}));
  EXPECT_EQ(listing->Find("result")->Integer(), 0);

  const std::vector<std::string> keys = {"name",    "size",      "compressed", "crc",
                                         "method",  "encrypted", "attributes", "modified",
                                         "comment", "excluded",  "reason",     "disk"};
  const JsonValue& entries = *listing->Find("entries");
  // Stops the test on a wrong count; without it an empty listing would pass, as the loop below
  // would check nothing.
  ASSERT_EQ(entries.items.size(), Tree().size());
  for (const JsonValue& entry : entries.items) {
    SCOPED_TRACE(entry.Find("name")->text);
    EXPECT_EQ(entry.Keys(), keys);
    const auto file = Tree().find(entry.Find("name")->text);
    // Has to be an ASSERT, because the lines below dereference the iterator.
    ASSERT_NE(file, Tree().end()) << "names use / and no folder prefix";
    EXPECT_EQ(entry.Find("size")->Integer(), static_cast<int64_t>(file->second.size()));
    // The checksum is an unsigned 32-bit number and is widened before the comparison, so one above
    // 0x7FFFFFFF must be printed as a positive number.
    EXPECT_EQ(entry.Find("crc")->Integer(), int64_t{Crc32Of(file->second)});
    // An empty file is stored; everything else is deflated.
    EXPECT_EQ(entry.Find("method")->Integer(), file->second.empty() ? 0 : 8);
    EXPECT_FALSE(entry.Find("encrypted")->boolean);
    // 0x10 is the DOS folder bit: a recursive zip without --folders lists files only.
    EXPECT_EQ(entry.Find("attributes")->Integer() & 0x10, 0);
    EXPECT_EQ(entry.Find("modified")->text, kTreeTimeText);
    EXPECT_EQ(entry.Find("comment")->text, "");
    EXPECT_FALSE(entry.Find("excluded")->boolean);
    EXPECT_EQ(entry.Find("reason")->Integer(), 0);
    // Disks are counted from 1 here, so an archive in one piece reports 1, not 0.
    EXPECT_EQ(entry.Find("disk")->Integer(), 1);
    // Only the kind of value is checked, as the exact size depends on how well the deflate code
    // compresses.
    EXPECT_TRUE(entry.Find("compressed")->IsInteger());
  }
}

TEST_F(CliCommandsTest, ListTableShowsNamesSizesAndTheArchiveComment) {
  // No file is named, so this run changes only the comment of the existing archive; the four
  // entries must still be there below.
  ASSERT_EQ(Tarnex({"zip", "archive.zip", "-z", "a note for the archive"}).exitCode, 0);
  const RunResult run = Tarnex({"list", "archive.zip"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("a note for the archive\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  docs/sub/c.bin\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("2021-03-04 05:06"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("4 files\n"), std::string::npos) << run.out;
}

TEST_F(CliCommandsTest, OptionsMayStandAfterTheOperandsAndDoubleDashEndsThem) {
  Write("tree/-x.txt", "dash\n");
  ASSERT_EQ(Tarnex({"zip", "later.zip", "*", "-b", "tree", "-r"}).exitCode, 0);
  std::vector<std::string> names = Names(ListJson("later.zip"));
  // The test is about which names were taken, not their order, so both sides are sorted. A dash
  // sorts before the letters, which puts "-x.txt" first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"-x.txt", "a.txt", "docs/b.txt", "docs/sub/c.bin",
                                             "empty.txt"}));

  // Without the "--", the operand "-x.txt" would look like the -x option.
  const RunResult dash = Tarnex({"zip", "dash.zip", "-b", "tree", "--", "-x.txt"});
  ASSERT_EQ(dash.exitCode, 0) << dash.err;
  EXPECT_EQ(Names(ListJson("dash.zip")), (std::vector<std::string>{"-x.txt"}));
}

TEST_F(CliCommandsTest, ListMarksWhatTheSelectionAndTheSkipRulesExclude) {
  // The -r lets both masks reach into folders, which is why "b.txt" excludes "docs/b.txt".
  const JsonValue listing = ListJson("archive.zip", {"-r", "*.txt", "-x", "b.txt"});
  std::map<std::string, int64_t> reasons;
  for (const JsonValue& entry : listing.Find("entries")->items) {
    EXPECT_EQ(entry.Find("excluded")->boolean, entry.Find("reason")->Integer() != 0);
    reasons[entry.Find("name")->text] = entry.Find("reason")->Integer();
  }
  // The whole map is compared, which shows two different outcomes: docs/b.txt matches a mask and
  // is listed with its reason for exclusion, while docs/sub/c.bin matches none and is not listed
  // at all.
  EXPECT_EQ(reasons, (std::map<std::string, int64_t>{
                         {"a.txt", 0}, {"docs/b.txt", tsrFilesToExclude}, {"empty.txt", 0}}));

  // Unzipping into the tree would find every file there.
  for (const JsonValue& entry : ListEntries("archive.zip", {"-d", "tree", "-n"})) {
    EXPECT_EQ(entry.Find("reason")->Integer(), tsrSkipExisting) << entry.Find("name")->text;
  }
}

TEST_F(CliCommandsTest, InfoSumsUpTheArchive) {
  const RunResult run = Tarnex({"info", "--json", "archive.zip"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::optional<JsonValue> info = JsonReader::Parse(run.out);
  ASSERT_TRUE(info) << run.out;
  EXPECT_EQ(info->Keys(), (std::vector<std::string>{"result", "files", "compressed", "uncompressed",
                                                    "ratio", "spanned"}));
  // The sums come from the listing and the ratio from the engine's own formula, so the test checks
  // that `info` and `list` agree without fixing compressed sizes that may vary.
  ArchiveSummary expected;
  for (const JsonValue& entry : ListEntries("archive.zip")) {
    ++expected.files;
    expected.compressedSize += static_cast<uint64_t>(entry.Find("compressed")->Integer());
    expected.uncompressedSize += static_cast<uint64_t>(entry.Find("size")->Integer());
  }
  EXPECT_EQ(info->Find("result")->Integer(), 0);
  EXPECT_EQ(info->Find("files")->Integer(), 4);
  EXPECT_EQ(info->Find("compressed")->Integer(), static_cast<int64_t>(expected.compressedSize));
  EXPECT_EQ(info->Find("uncompressed")->Integer(), static_cast<int64_t>(expected.uncompressedSize));
  EXPECT_EQ(info->Find("ratio")->Integer(), expected.Ratio());
  EXPECT_FALSE(info->Find("spanned")->boolean);
}

TEST_F(CliCommandsTest, UnzipRestoresTheTreeAndKeepsExistingFilesWithoutATerminal) {
  ASSERT_EQ(Tarnex({"unzip", "archive.zip", "-d", "out"}).exitCode, 0);
  EXPECT_EQ(Files("out"), Files("tree"));

  // Without a terminal nothing is overwritten unless -o says so.
  Write("out/a.txt", "changed\n");
  // One file is changed and another is missing, so a single run shows both halves of the rule:
  // a.txt is kept and docs/b.txt is restored. Keeping an existing file is not a skip that raises
  // the exit status, which stays 0.
  std::filesystem::remove(PathOf("out/docs/b.txt"));
  const RunResult again = Tarnex({"unzip", "archive.zip", "-d", "out"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(Read("out/a.txt"), "changed\n");
  EXPECT_EQ(Read("out/docs/b.txt"), "bravo\n");

  ASSERT_EQ(Tarnex({"unzip", "-o", "archive.zip", "-d", "out"}).exitCode, 0);
  EXPECT_EQ(Files("out"), Files("tree"));
}

TEST_F(CliCommandsTest, UnzipJunkPathsAndMasks) {
  // With -r the mask also finds docs/b.txt, and -j drops its folder, so it lands as flat/b.txt. No
  // "docs" folder may show up in the result, since the whole map is compared.
  const RunResult run = Tarnex({"unzip", "archive.zip", "-r", "*.txt", "-j", "-d", "flat"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Files("flat"),
            (std::map<std::string, std::string>{
                {"a.txt", Tree().at("a.txt")}, {"b.txt", "bravo\n"}, {"empty.txt", ""}}));
}

// Names that climb out of the destination or start at the root land inside it.
TEST_F(CliCommandsTest, UnzipKeepsEveryEntryInsideTheDestination) {
  Overwrite("hostile.zip", StoredArchive({{"../escaped.txt", "up\n"},
                                          {"/rooted.txt", "root\n"},
                                          {"docs/../../../deep.txt", "deep\n"}}));
  // The destination is two folders deep, so names that did climb would still end where the test
  // can look: "../escaped.txt" in out, and "docs/../../../deep.txt" in the test folder itself.
  const RunResult run = Tarnex({"unzip", "hostile.zip", "-d", "out/inner"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(Exists("out/escaped.txt"));
  EXPECT_FALSE(Exists("escaped.txt"));
  EXPECT_FALSE(Exists("deep.txt"));
  EXPECT_FALSE(std::filesystem::exists("/rooted.txt"));
  EXPECT_EQ(Read("out/inner/escaped.txt"), "up\n");
  EXPECT_EQ(Read("out/inner/rooted.txt"), "root\n");
  // The ".." parts are dropped, not resolved. That is why "docs" survives in the path; resolving
  // the first ".." would have cancelled it.
  EXPECT_EQ(Read("out/inner/docs/deep.txt"), "deep\n");
}

TEST_F(CliCommandsTest, SelfExtractorModuleStandsInFront) {
  const std::string module = "#!/bin/sh\necho self-extractor\nexit 0\n" + std::string(500, '#');
  Write("sfx.bin", module);
  const RunResult zipped = Tarnex({"zip", "sfx.zip", "--sfx", "sfx.bin", "-r", "-b", "tree", "*"});
  ASSERT_EQ(zipped.exitCode, 0) << zipped.err;
  // The module must be copied byte for byte to the very start of the archive, or it could not run
  // as a program.
  EXPECT_EQ(Bytes("sfx.zip").substr(0, module.size()), module);
  // Testing and unzipping show that the entries are still found although the module moves them
  // away from the start of the file.
  EXPECT_EQ(Tarnex({"test", "sfx.zip"}).exitCode, 0);
  ASSERT_EQ(Tarnex({"unzip", "sfx.zip", "-d", "out"}).exitCode, 0);
  EXPECT_EQ(Files("out"), Files("tree"));

  const RunResult missing = Tarnex({"zip", "none.zip", "--sfx", "missing.bin", "-b", "tree", "*"});
  EXPECT_EQ(missing.exitCode, 3);
  EXPECT_NE(missing.err.find(ResultLine(terSfxBinaryNotFound)), std::string::npos) << missing.err;
  // The failed run must not leave an empty or partial archive behind.
  EXPECT_FALSE(Exists("none.zip"));
}

TEST_F(CliCommandsTest, UnzipToStdoutWritesOnlyTheData) {
  // -v is given on purpose: its progress lines must not get mixed into the data, which is compared
  // in full below.
  const RunResult run = Tarnex({"unzip", "-v", "--to-stdout", "archive.zip", "docs/sub/c.bin"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, Tree().at("docs/sub/c.bin"));
  EXPECT_FALSE(Exists("docs"));
}

TEST_F(CliCommandsTest, VerboseLinesNameEachFileInTheInfoZipManner) {
  const RunResult zipped = Tarnex({"zip", "-v", "v.zip", "-b", "tree", "a.txt", "empty.txt"});
  ASSERT_EQ(zipped.exitCode, 0) << zipped.err;
  // The match stops before the percentage, which depends on the compressor. For the empty file
  // nothing can vary, so its line is checked to the end.
  EXPECT_NE(zipped.out.find("  adding: a.txt (deflated "), std::string::npos) << zipped.out;
  EXPECT_NE(zipped.out.find("  adding: empty.txt (stored 0%)\n"), std::string::npos) << zipped.out;

  const RunResult unzipped = Tarnex({"unzip", "-v", "v.zip", "-d", "out"});
  ASSERT_EQ(unzipped.exitCode, 0) << unzipped.err;
  // The verbs are padded on the left to 11 characters so that their colons line up: two blanks
  // before "inflating", one before "extracting", four before "testing".
  EXPECT_NE(unzipped.out.find("  inflating: out/a.txt\n"), std::string::npos) << unzipped.out;
  EXPECT_NE(unzipped.out.find(" extracting: out/empty.txt\n"), std::string::npos) << unzipped.out;

  const RunResult tested = Tarnex({"test", "-v", "v.zip"});
  ASSERT_EQ(tested.exitCode, 0) << tested.err;
  EXPECT_NE(tested.out.find("    testing: a.txt   OK\n"), std::string::npos) << tested.out;
  EXPECT_NE(tested.out.find("No errors detected in compressed data of v.zip.\n"),
            std::string::npos);

  // Quiet means quiet.
  const RunResult quiet = Tarnex({"test", "-q", "-v", "v.zip"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out, "");
}

TEST_F(CliCommandsTest, UpdateReplacesOrKeepsEntriesAsAsked) {
  // The new file is an hour younger than the one in the archive, so the next command leaves the
  // entry alone because of "never" and not because of its age.
  Write("tree/a.txt", "new alpha\n", kTreeTime + 3600);
  ASSERT_EQ(Tarnex({"zip", "archive.zip", "-b", "tree", "a.txt", "--replace", "never"}).exitCode,
            0);
  ASSERT_EQ(Tarnex({"unzip", "--to-stdout", "archive.zip", "a.txt"}).out, Tree().at("a.txt"));

  ASSERT_EQ(Tarnex({"zip", "archive.zip", "-b", "tree", "a.txt"}).exitCode, 0);
  EXPECT_EQ(Tarnex({"unzip", "--to-stdout", "archive.zip", "a.txt"}).out, "new alpha\n");
  // Still four entries: the new a.txt took the place of the old one and was not added beside it.
  EXPECT_EQ(Names(ListJson("archive.zip")).size(), 4u);
}

TEST_F(CliCommandsTest, MoveDeletesTheZippedFilesAfterTheTest) {
  Write("move/one.txt", "one\n");
  Write("move/two.txt", "two\n");
  const RunResult run = Tarnex({"zip", "moved.zip", "--move", "-b", "move", "*"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(Exists("move/one.txt"));
  EXPECT_FALSE(Exists("move/two.txt"));
  // The source files are gone by now, so the data can only come from the archive.
  EXPECT_EQ(Tarnex({"unzip", "--to-stdout", "moved.zip", "two.txt"}).out, "two\n");
}

TEST_F(CliCommandsTest, RemoveTakesOutWhatTheMasksMatch) {
  const RunResult run = Tarnex({"remove", "archive.zip", "-r", "*.txt", "-x", "empty.txt"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The names are not sorted here, so this also checks the order in which the remaining entries
  // are listed.
  EXPECT_EQ(Names(ListJson("archive.zip")),
            (std::vector<std::string>{"docs/sub/c.bin", "empty.txt"}));

  // Without a temporary file nothing can be removed, and the archive stays as it was.
  const std::string before = Bytes("archive.zip");
  const RunResult inPlace = Tarnex({"remove", "--no-temp", "archive.zip", "empty.txt"});
  EXPECT_EQ(inPlace.exitCode, 3);
  EXPECT_NE(inPlace.err.find(ResultLine(terRemoveWithoutTemp)), std::string::npos) << inPlace.err;
  EXPECT_EQ(Bytes("archive.zip"), before);
}

TEST_F(CliCommandsTest, RemoveWithOnlyEmptyMasksIsAUsageErrorAndRemovesNothing) {
  // An empty shell variable, a lone separator or a mask too long to be one must not turn
  // into "every entry".
  const std::string before = Bytes("archive.zip");
  const std::vector<std::vector<std::string>> cases = {
      {"remove", "archive.zip", ""},
      {"remove", "archive.zip", "|"},
      {"remove", "archive.zip", "", std::string(300, 'a')},
  };
  for (const auto& args : cases) {
    const RunResult run = Tarnex(args);
    // The length of the last argument tells the cases apart in a failure message: 0, 1 or 300.
    EXPECT_EQ(run.exitCode, 64) << args.back().size();
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    // Compared inside the loop, so that the case which changed the archive is the one reported.
    EXPECT_EQ(Bytes("archive.zip"), before);
  }
}

TEST_F(CliCommandsTest, ConvertSplitsAnArchiveAndJoinsItAgain) {
  const RunResult split = Tarnex({"convert", "archive.zip", "parts.zip", "--split", "32k"});
  ASSERT_EQ(split.exitCode, 0) << split.err;
  int parts = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder_.Root())) {
    // The parts share the stem "parts" and differ in their extension, so the stem is what gets
    // counted. More than one part needs an archive above 32 KB, which the tree has to provide.
    if (item.path().stem() == "parts") ++parts;
  }
  EXPECT_GT(parts, 1);
  const std::optional<JsonValue> info =
      JsonReader::Parse(Tarnex({"info", "--json", "parts.zip"}).out);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->Find("spanned")->boolean);
  EXPECT_EQ(Tarnex({"test", "parts.zip"}).exitCode, 0);

  // Only the .zip name is given; the program has to find the other parts by itself.
  ASSERT_EQ(Tarnex({"convert", "parts.zip", "joined.zip"}).exitCode, 0);
  EXPECT_EQ(Names(ListJson("joined.zip")), Names(ListJson("archive.zip")));
  ASSERT_EQ(Tarnex({"unzip", "joined.zip", "-d", "out"}).exitCode, 0);
  EXPECT_EQ(Files("out"), Files("tree"));
}

TEST_F(CliCommandsTest, PreviewShowsWhatAZipWouldTake) {
  const RunResult run =
      Tarnex({"preview", "-b", "tree", "-r", "*", "-x", "b.txt", "--min-size", "1", "--sizes"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("  docs/sub/c.bin\n"), std::string::npos) << run.out;
  // The blank after the number matters: "[excluded: 1 " cannot match a line that says 10. Here 1
  // is the reason of the -x mask, and 10 that of the size limit, as the empty file has 0 bytes and
  // at least 1 is asked for.
  EXPECT_NE(run.out.find("  docs/b.txt  [excluded: 1 "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  empty.txt  [excluded: 10 "), std::string::npos) << run.out;
  // Excluded files are shown but counted apart: the tree's four files give 2 and 2.
  EXPECT_NE(run.out.find("2 files, 2 excluded\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Compressed: "), std::string::npos) << run.out;
}

// Each filter option reaches the engine: a file outside its range is excluded for the
// filter's own reason.
TEST_F(CliCommandsTest, FilterOptionsExcludeForTheirReason) {
  struct Case {
    std::vector<std::string> options;
    std::string name;
    int reason;
  };
  // The two bounds within 05:06 show that seconds count: a.txt is already too late for `--older`
  // without seconds, yet not too old for `--newer` at second 8. docs/b.txt has 6 bytes, below 1k.
  // A maximum size of 0 means no limit, since c.bin, which is too large for 64k, is accepted with
  // it.
  const std::vector<Case> cases = {
      {{"--newer", "2021-03-05"}, "a.txt", tsrMinDate},
      {{"--older", "2021-03-04T05:06"}, "a.txt", tsrMaxDate},
      {{"--newer", "2021-03-04 05:06:08"}, "a.txt", 0},
      {{"--min-size", "1k"}, "docs/b.txt", tsrMinSize},
      {{"--max-size", "64k"}, "docs/sub/c.bin", tsrMaxSize},
      {{"--max-size", "0"}, "docs/sub/c.bin", 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"list", "--json", "archive.zip"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::optional<JsonValue> listing = JsonReader::Parse(Tarnex(args).out);
    ASSERT_TRUE(listing);
    for (const JsonValue& entry : listing->Find("entries")->items) {
      // Only the entry named in the case is compared, because the same filter may rightly exclude
      // others too.
      if (entry.Find("name")->text == c.name) {
        EXPECT_EQ(entry.Find("reason")->Integer(), c.reason) << c.options[0] << " " << c.name;
      }
    }
  }
}

// Exit statuses: 0 for result 0, 1 for 526, 2 for 527, 3 for any other result, each other
// result printed as "tarnex: CODE TEXT", warnings and skips with the file's name.
TEST_F(CliCommandsTest, ExitStatusFollowsTheResult) {
  // A clean run.
  const RunResult clean = Tarnex({"test", "archive.zip"});
  EXPECT_EQ(clean.exitCode, 0);
  EXPECT_EQ(clean.err, "");

  // A warning: the end record counts one entry more than the directory holds.
  std::string counted = Bytes("archive.zip");
  // Searches from the back, as the end record comes last and the same four bytes might turn up
  // earlier in compressed data.
  const size_t end = counted.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  const uint16_t entries = LittleEndian16(counted, end + 10);
  // The record holds the count twice, for this disk at offset 8 and for the whole archive at 10.
  // Both are raised from 4 to 5, so they still agree with each other and differ only from the
  // directory.
  for (size_t at : {end + 8, end + 10}) {
    counted[at] = static_cast<char>((entries + 1) & 0xFF);
    counted[at + 1] = static_cast<char>((entries + 1) >> 8);
  }
  Overwrite("counted.zip", counted);
  const RunResult warned = Tarnex({"list", "counted.zip"});
  EXPECT_EQ(warned.exitCode, 1) << warned.err;
  EXPECT_NE(
      warned.err.find("tarnex: warning: 319 " + TableText(CodeTable::Warning, twrInvalidFileCount)),
      std::string::npos)
      << warned.err;
  EXPECT_NE(warned.err.find(ResultLine(terWarnings)), std::string::npos) << warned.err;
  EXPECT_NE(warned.out.find("4 files"), std::string::npos) << "the listing is still shown";

  // A skipped file: one byte of stored data changed, so its CRC no longer matches.
  ASSERT_EQ(Tarnex({"zip", "stored.zip", "--store", "-b", "tree", "a.txt", "docs/b.txt"}).exitCode,
            0);
  std::string damaged = Bytes("stored.zip");
  // Finds the first content byte of a.txt, which stands first in the file: 30 bytes of fixed
  // header, then the name and the extra field, whose lengths are at offsets 26 and 28. The
  // 5-character name alone moves it to 35.
  const size_t data = size_t{30} + LittleEndian16(damaged, 26) + LittleEndian16(damaged, 28);
  // Flipping one bit always changes the byte and keeps the length. Because the entry is stored,
  // the data can still be read, so the checksum is what fails and not the decompression.
  damaged[data] = static_cast<char>(damaged[data] ^ 0x20);
  Overwrite("damaged.zip", damaged);
  const RunResult skipped = Tarnex({"test", "damaged.zip"});
  EXPECT_EQ(skipped.exitCode, 2) << skipped.err;
  EXPECT_NE(skipped.err.find("tarnex: skipped a.txt: 107 " +
                             TableText(CodeTable::SkippingReason, tsrInvalidCRC)),
            std::string::npos)
      << skipped.err;
  EXPECT_NE(skipped.err.find(ResultLine(terFilesSkipped)), std::string::npos) << skipped.err;

  // An error: no such archive. The JSON is still printed, with the result in it.
  const RunResult failed = Tarnex({"list", "--json", "missing.zip"});
  EXPECT_EQ(failed.exitCode, 3);
  EXPECT_NE(failed.err.find(ResultLine(terOpenZipFile)), std::string::npos) << failed.err;
  const std::optional<JsonValue> listing = JsonReader::Parse(failed.out);
  ASSERT_TRUE(listing) << failed.out;
  EXPECT_EQ(listing->Find("result")->Integer(), terOpenZipFile);
  EXPECT_TRUE(listing->Find("entries")->items.empty());
}

TEST_F(CliCommandsTest, UsageErrorsExitWith64AndDoNothing) {
  // The cases cover a missing command or operand, values out of range or unreadable, a date that
  // does not exist, options belonging to another command, a value given to a plain switch, an
  // extra operand and an option before the command. "4G" is 4294967296, one more than 32 bits can
  // hold.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate", "archive.zip"},
      {"zip"},
      {"zip", "new.zip", "--level", "12"},
      {"zip", "new.zip", "-l"},
      {"zip", "new.zip", "--split", "5Q"},
      {"zip", "new.zip", "--split", "4G"},
      {"zip", "new.zip", "--span", "sometimes"},
      {"zip", "new.zip", "--extra", "ut,bogus"},
      {"zip", "new.zip", "--newer", "2021-02-30"},
      {"zip", "new.zip", "--replace", "maybe"},
      {"zip", "new.zip", "--skip"},  // ambiguous abbreviation
      {"unzip", "archive.zip", "--store"},
      {"list", "archive.zip", "--json=yes"},
      {"remove", "archive.zip"},
      {"convert", "archive.zip"},
      {"test", "archive.zip", "extra-operand"},
      {"describe", "error"},
      {"-r", "zip", "new.zip"},
  };
  for (const auto& args : cases) {
    const RunResult run = Tarnex(args);
    std::string joined;
    for (const std::string& arg : args) joined += arg + " ";
    EXPECT_EQ(run.exitCode, 64) << joined;
    EXPECT_NE(run.err.find("tarnex: "), std::string::npos) << joined;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << joined;
    // Usage errors go to standard error alone, so a program reading the output through a pipe gets
    // nothing.
    EXPECT_EQ(run.out, "") << joined;
  }
  EXPECT_FALSE(Exists("new.zip"));
}

TEST_F(CliCommandsTest, HelpListsEveryOptionWithItsDefault) {
  // These are pieces of the help text as printed. A closing comma or blank keeps a short name from
  // matching a longer one: "--skip-older " is not found in "--skip-older-version".
  const std::map<std::string, std::vector<std::string>> options = {
      {"zip",
       {"-b, --base-path DIR",
        "-r,",
        "-j,",
        "-x, --exclude MASK",
        "-l, --level N",
        "-0 ... -9",
        "--store",
        "--password-file FILE",
        "-p ",
        "--split SIZE",
        "--span MODE",
        "--sfx MODULE",
        "-z, --comment TEXT",
        "--no-temp",
        "--temp-dir DIR",
        "--move",
        "--folders",
        "--skip-existing",
        "--skip-not-existing",
        "--skip-older ",
        "--skip-older-version",
        "--newer DATE",
        "--older DATE",
        "--min-size N",
        "--max-size N",
        "--extra LIST",
        "--replace MODE",
        "-q,",
        "-v,",
        "floppy-1.44"}},
      {"unzip",
       {"-d, --directory DIR", "-j,", "-x,", "-o,", "-n,", "--skip-older ", "--skip-not-existing",
        "--skip-older-version", "--password-file", "-p ", "--to-stdout"}},
      {"list", {"--json", "-x,"}},
      {"test", {"--headers-only", "--password-file", "-p "}},
      {"info", {"--json"}},
      {"remove", {"-x,", "-r,"}},
      {"convert", {"--split SIZE", "--span MODE", "--sfx MODULE"}},
      {"preview", {"--sizes", "-b,"}},
      {"describe", {"-v,"}},
  };
  const RunResult all = Tarnex({"--help"});
  ASSERT_EQ(all.exitCode, 0);
  for (const auto& [command, names] : options) {
    const RunResult run = Tarnex({command, "--help"});
    ASSERT_EQ(run.exitCode, 0) << command;
    EXPECT_EQ(run.err, "");
    for (const std::string& name : names) {
      EXPECT_NE(run.out.find(name), std::string::npos) << command << " " << name;
    }
    // Every option but --help and --version says what it does without being given.
    const size_t optionsStart = run.out.find("Options");
    std::string block = run.out.substr(optionsStart);
    size_t lines = 0;
    size_t defaults = 0;
    for (size_t at = block.find('\n'); at != std::string::npos; at = block.find('\n', at + 1)) {
      // The view runs on to the end of the block, but only its beginning is looked at, so it
      // serves as the line after this line end.
      const std::string_view line = std::string_view(block).substr(at + 1);
      // An option line starts either with two blanks and a short name or with six blanks and a
      // long one. Continuation lines match neither and are not counted.
      if (line.starts_with("  -") || line.starts_with("      --")) ++lines;
    }
    for (size_t at = block.find("[default: "); at != std::string::npos;
         at = block.find("[default: ", at + 1)) {
      ++defaults;
    }
    // --help, --version and the -0 ... -9 line of the commands that compress have none.
    const size_t digits = block.find("  -0 ... -9") != std::string::npos ? 1 : 0;
    // For a command that compresses, 10 option lines would need 7 defaults: 7 + 2 + 1 = 10. A new
    // option without a "[default: " note therefore fails here.
    EXPECT_EQ(defaults + 2 + digits, lines) << command;
    EXPECT_NE(all.out.find("Usage: tarnex " + command + " "), std::string::npos) << command;
  }
  const RunResult version = Tarnex({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind with position 0 can match only at the very start, so this checks that the output begins
  // with "tarnex ".
  EXPECT_EQ(version.out.rfind("tarnex ", 0), 0u) << version.out;
}

TEST_F(CliCommandsTest, DescribePrintsTheTableText) {
  struct Case {
    std::string table;
    CodeTable codes;
    int32_t code;
  };
  for (const Case& c :
       {Case{"error", CodeTable::Error, terBusy}, Case{"warning", CodeTable::Warning, twrJunkInZip},
        Case{"skip", CodeTable::SkippingReason, tsrSkipUser}}) {
    const RunResult run = Tarnex({"describe", c.table, std::to_string(c.code)});
    EXPECT_EQ(run.exitCode, 0) << c.table;
    // The output is the text and a line end only, without the code.
    EXPECT_EQ(run.out, TableText(c.codes, c.code) + "\n");
  }
  // A number missing from its table, an unknown table and a code that is not a number are all
  // usage errors, not empty answers.
  EXPECT_EQ(Tarnex({"describe", "skip", "999"}).exitCode, 64);
  EXPECT_EQ(Tarnex({"describe", "warning", "323"}).exitCode, 64);
  EXPECT_EQ(Tarnex({"describe", "oops", "1"}).exitCode, 64);
  EXPECT_EQ(Tarnex({"describe", "error", "five"}).exitCode, 64);
}

TEST_F(CliCommandsTest, PasswordsComeFromTheEnvironmentOrAFileAndAreNeverPrinted) {
  const std::string password = "Sesame-4711";
  RunOptions withPassword;
  // The variable belongs to this set of options only; a run without it has no password, which one
  // of the cases below depends on.
  withPassword.env["TARNEX_PASSWORD"] = password;
  const RunResult zipped = Tarnex({"zip", "-v", "enc.zip", "-r", "-b", "tree", "*"}, withPassword);
  ASSERT_EQ(zipped.exitCode, 0) << zipped.err;
  for (const JsonValue& entry : ListEntries("enc.zip")) {
    // An empty file is stored without encryption.
    EXPECT_EQ(entry.Find("encrypted")->boolean, entry.Find("size")->Integer() != 0)
        << entry.Find("name")->text;
  }

  // The line end is not part of the password, or the right file would fail as well. The wrong one
  // differs only in its last digit.
  Write("right.txt", password + "\n");
  Write("wrong.txt", "Sesame-4712\r\n");
  struct Case {
    std::vector<std::string> args;
    RunOptions options;
    int exitCode;
  };
  // A wrong password and no password both count as skipped files, status 2, whereas a password
  // file that cannot be read is a usage error, 64. The last case fills "out" for the comparison
  // after the loop.
  const std::vector<Case> cases = {
      {{"test", "enc.zip"}, withPassword, 0},
      {{"test", "enc.zip", "--password-file", "right.txt"}, {}, 0},
      {{"test", "enc.zip", "--password-file", "wrong.txt"}, {}, 2},
      {{"test", "enc.zip"}, {}, 2},
      {{"test", "enc.zip", "--password-file", "missing.txt"}, {}, 64},
      {{"unzip", "enc.zip", "-d", "out", "--password-file", "right.txt"}, {}, 0},
  };
  for (const Case& c : cases) {
    const RunResult run = Tarnex(c.args, c.options);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back() << run.err;
    EXPECT_EQ(run.out.find("Sesame"), std::string::npos);
    EXPECT_EQ(run.err.find("Sesame"), std::string::npos);
    if (c.exitCode == 2) {
      EXPECT_NE(run.err.find(": 106 " + TableText(CodeTable::SkippingReason, tsrInvalidPassword)),
                std::string::npos)
          << run.err;
    }
  }
  EXPECT_EQ(zipped.out.find("Sesame"), std::string::npos);
  EXPECT_EQ(zipped.err.find("Sesame"), std::string::npos);
  EXPECT_EQ(Files("out"), Files("tree"));

  // Passwords a zip archive cannot hold are refused, not weakened.
  for (const std::string& refused :
       {std::string(81, 'x'), std::string("\xE3\x83\x91\xE3\x82\xB9")}) {
    RunOptions options;
    options.env["TARNEX_PASSWORD"] = refused;
    const RunResult run = Tarnex({"zip", "refused.zip", "-b", "tree", "a.txt"}, options);
    EXPECT_EQ(run.exitCode, 64) << run.err;
    EXPECT_EQ(run.err.find(refused), std::string::npos);
  }
  EXPECT_FALSE(Exists("refused.zip"));

  // -p needs a terminal, and text stuck to it is never repeated.
  const RunResult prompt = Tarnex({"test", "enc.zip", "-p"});
  EXPECT_EQ(prompt.exitCode, 64);
  const RunResult stuck = Tarnex({"test", "enc.zip", "-pSesame"});
  EXPECT_EQ(stuck.exitCode, 64);
  // Looks for the text without its first letter, so a message that had cut off the "S" along with
  // the option would be caught too.
  EXPECT_EQ(stuck.err.find("esame"), std::string::npos) << stuck.err;
}

}  // namespace
}  // namespace tarnex::testing
