// Unzip, TestZipFile and the quiet extraction behind the version comparison, on archives
// built in memory: destinations on disk and in memory, the replace question, the version
// rule, password retries, the CRC and size checks, tests with and without data, and entry
// names that try to leave the destination folder.
#include "engine/operation_unzip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/result_codes.h"
#include "engine/zip_engine.h"
#include "format/zip_entry.h"
#include "pipeline/compression_stream.h"
#include "selection/file_mask_list.h"
#include "storage/archive_stream.h"
#include "storage/code_page.h"
#include "storage/platform_files.h"
#include "support/archive_builder.h"
#include "support/pe_builder.h"
#include "support/recording_engine.h"
#include "support/temp_folder.h"
#include "support/time_zone.h"

namespace tarnex {
namespace {

namespace fs = std::filesystem;

// 1 June 2020 12:00:00 in UTC, the time of the builder's default DOS date and time.
constexpr time_t kDefaultUnixTime = 1591012800;

// Records what the unzip loop asks and hands over, and answers as a host would.
class UnzipEngine : public RecordingEngine {
 public:
  using ZipEngine::ExtractToTemporary;

  struct Skip {
    std::u16string name;
    int32_t reason = 0;
  };
  struct Delivery {
    std::u16string name;
    std::string data;
    bool endOfData = false;
  };
  struct Progress {
    uint32_t processed = 0;
    uint32_t output = 0;
    bool completed = false;
  };
  // What the host answers to the replace question. NoDecision leaves both entries unmarked, and
  // the file is then replaced.
  enum class Replace { NoDecision, Replace, Keep };

  bool ReportSkippedFile(OperationStatus& status, ZipEntry& entry) override {
    skipped.push_back({entry.name, entry.skipReason});
    return RecordingEngine::ReportSkippedFile(status, entry);
  }
  // The bytes are copied at once, so the tests can look at them after the call without relying on
  // how long the engine keeps its buffer.
  bool PutMemoryFileData(OperationStatus& status, ZipEntry& entry, const uint8_t* data,
                         uint32_t length, bool endOfData) override {
    deliveries.push_back({entry.name, std::string(data, data + length), endOfData});
    return ZipEngine::PutMemoryFileData(status, entry, data, length, endOfData);
  }
  bool RequestNewPassword(OperationStatus& status, ZipEntry& entry, bool& retry) override {
    ++passwordRequests;
    // The base class is asked first, and its refusal ends the request before a password is handed
    // out.
    if (!ZipEngine::RequestNewPassword(status, entry, retry)) return false;
    // With an empty queue retry keeps the value the base class gave it, which is how the tests
    // play a host that gives up.
    if (!passwords.empty()) {
      entry.SetPassword(passwords.front(), false);
      passwords.pop_front();
      retry = true;
    }
    return true;
  }
  bool ConfirmReplace(OperationStatus& status, ZipEntry& newEntry, ZipEntry& existing) override {
    // Copied before an answer is marked, so the tests see the existing file as the engine
    // described it.
    replaced.push_back(existing);
    // The mark goes on the side that loses: on the existing entry to have it replaced, on the new
    // entry to keep what is on disk.
    if (replaceAnswer == Replace::Replace) existing.skipReason = tsrSkipUser;
    if (replaceAnswer == Replace::Keep) newEntry.skipReason = tsrSkipReplace;
    return ZipEngine::ConfirmReplace(status, newEntry, existing);
  }
  bool ReportFileProgress(OperationStatus& status, ZipEntry& entry, uint32_t processed,
                          uint32_t output, bool completed) override {
    progress.push_back({processed, output, completed});
    // Called before the base class, so an abort requested in the callback is already set when the
    // base class gives its answer.
    if (onProgress) onProgress(entry, processed);
    return ZipEngine::ReportFileProgress(status, entry, processed, output, completed);
  }

  // Just the reasons, in the order of the reports, for comparison with a plain list.
  std::vector<int32_t> SkipReasons() const {
    std::vector<int32_t> reasons;
    for (const Skip& skip : skipped) reasons.push_back(skip.reason);
    return reasons;
  }
  // The pieces joined in order of arrival, so a test can compare contents without knowing how they
  // were cut.
  std::string Delivered() const {
    std::string all;
    for (const Delivery& delivery : deliveries) all += delivery.data;
    return all;
  }

  std::vector<Skip> skipped;
  std::vector<Delivery> deliveries;
  std::vector<Progress> progress;
  std::vector<ZipEntry> replaced;  // the existing files as the replace question described them
  Replace replaceAnswer = Replace::NoDecision;
  std::deque<std::string> passwords;  // handed out, one per request, with retry
  int passwordRequests = 0;
  std::function<void(ZipEntry&, uint32_t)> onProgress;
};

uint32_t FixedTicks() {
  return 0x5EED;
}

// Stored data encrypted the way a zip writer encrypts it. The encryption header comes from a
// fixed tick source, so a wrong password fails the header check the same way in every run.
ArchiveBuilder::Entry& AddEncrypted(ArchiveBuilder& builder, std::string name,
                                    const std::string& plain, const std::string& password,
                                    bool dataDescriptor = false) {
  // The CRC covers the plain text. It is needed before encryption starts, because its high half
  // can serve as the password check.
  const uint32_t crc = ArchiveBuilder::Crc(plain);
  CompressionStream stream(&FixedTicks);
  stream.SetMethod(0);
  stream.SetEncrypt(true);
  PasswordRecord record;
  record.password = password;
  // The flag for the descriptor decides which check value a reader will use, so the value
  // encrypted here has to follow it. With a wrong choice even the right password would be refused.
  record.check =
      dataDescriptor ? ArchiveBuilder::kDefaultDosTime : static_cast<uint16_t>(crc >> 16);
  EXPECT_EQ(stream.SetPassword(record), tceSuccess);
  uint8_t* output = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(stream.Compress(reinterpret_cast<const uint8_t*>(plain.data()),
                            static_cast<uint32_t>(plain.size()), &output, &length, true),
            tceSuccess);
  // The encryption header goes in front of the ciphertext and counts as part of the entry's
  // compressed data.
  std::string payload(record.header.begin(), record.header.end());
  if (output != nullptr) payload.append(reinterpret_cast<const char*>(output), length);
  CompressionStream::FreeBuffer(output);
  ArchiveBuilder::Entry& entry = builder.Add(std::move(name), payload);
  entry.flags = ZipEntry::kFlagEncrypted;
  // The builder was given only the encrypted payload, so the CRC and size of the plain text must
  // be set by hand.
  entry.crc = crc;
  entry.uncompressedSize = static_cast<uint32_t>(plain.size());
  entry.dataDescriptor = dataDescriptor;
  return entry;
}

// Sets the method of entry `index` in both its headers of a built archive.
void PatchMethod(std::vector<uint8_t>& bytes, const ArchiveBuilder& builder, size_t index,
                 uint16_t method) {
  // The layout is that of the builder's latest build, so bytes must come from that same build.
  const ArchiveBuilder::EntryLayout& placed = builder.LastLayout().entries[index];
  // The method stands 8 bytes into a local header and 10 bytes into a central one, low byte first.
  // Both are changed, as the two headers have to agree.
  for (size_t at : {placed.localPosition + 8, placed.centralPosition + 10}) {
    bytes[at] = static_cast<uint8_t>(method);
    bytes[at + 1] = static_cast<uint8_t>(method >> 8);
  }
}

std::string RandomBytes(size_t size, uint32_t seed) {
  // The C++ standard fixes the sequence of mt19937, so the same size and seed always give the same
  // bytes and a test can generate its expectation anew.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string Text(size_t size) {
  std::string text;
  // Whole lines are added until the size is reached and the surplus is cut off. Text(20) is the 15
  // bytes of the first line followed by "line ".
  for (size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " of text\n";
  text.resize(size);
  return text;
}

// A program image with the given version, whose parts run from most to least significant. It is
// the input for the version rule.
std::string PeFile(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision) {
  PeOptions options;
  options.major = major;
  options.minor = minor;
  options.build = build;
  options.revision = revision;
  const PeImage image = BuildPe(options);
  return std::string(image.bytes.begin(), image.bytes.end());
}

// Points TMPDIR at a folder of the test for as long as it lives.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(const fs::path& folder) {
    // Copied into a string at once, because the pointer from getenv may not survive the setenv
    // below.
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    fs::create_directories(folder);
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ScopedTempDir() {
    // An empty optional means the variable was not set at all, which is restored by removing it
    // and not by setting it to an empty text.
    if (previous_) {
      setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // A copy would restore the variable a second time, possibly while another object still depends
  // on its own value.
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

 private:
  std::optional<std::string> previous_;
};

class UnzipTest : public ::testing::Test {
 protected:
  // Writes the archive and points the engine at it, with "out" as the target folder.
  void Use(ArchiveBuilder& builder) { Use(builder.Build()); }
  // The target folder is not created here, so the tests also cover its creation by the engine.
  void Use(const std::vector<uint8_t>& bytes) {
    folder.WriteFile("test.zip", std::string(bytes.begin(), bytes.end()));
    engine.zipFilename = folder.Path(u"test.zip");
    engine.unzipToFolder = folder.Path(u"out");
  }
  bool Exists(const std::string& relative) const {
    // symlink_status looks at the link itself, so a link that points nowhere counts as existing
    // too.
    return fs::exists(fs::symlink_status(folder.Native("out/" + relative)));
  }
  std::string Read(const std::string& relative) const { return folder.ReadFile("out/" + relative); }
  time_t ModifiedAt(const std::string& relative) const {
    struct stat st {};
    // A missing file gives 0, which cannot be mistaken for the expected time.
    return ::stat(folder.Native("out/" + relative).c_str(), &st) == 0 ? st.st_mtime : 0;
  }
  bool ReadOnly(const std::string& relative) const {
    return (GetAttributes(folder.Path(u"out/" + Widen(relative))) & kAttrReadOnly) != 0;
  }
  // Everything below the test's folder, as relative paths.
  std::vector<std::string> Tree() const {
    std::vector<std::string> items;
    for (const auto& item : fs::recursive_directory_iterator(folder.Root())) {
      items.push_back(fs::relative(item.path(), folder.Root()).generic_string());
    }
    // The order of directory iteration is unspecified, so the list is sorted to make it
    // repeatable.
    std::sort(items.begin(), items.end());
    return items;
  }

  // DOS times carry no time zone and are read as local time, so the expected Unix time holds only
  // under UTC. As the first member it is in force before the engine is made and is restored after
  // the engine is gone.
  ScopedTimeZone zone{"UTC0"};
  TempFolder folder;
  UnzipEngine engine;
};

// ---- extraction to disk -------------------------------------------------------------------

TEST_F(UnzipTest, ExtractsStoredDeflatedFolderAndEncryptedEntriesWithTheirTimes) {
  ArchiveBuilder builder;
  builder.Add("plain.txt", "stored contents");
  builder.Add("docs/deflated.txt", Text(100000), true);
  builder.AddFolder("empty");
  builder.Add("later.txt", Text(5000), true).dataDescriptor = true;
  AddEncrypted(builder, "secret.txt", "what the password guards", "pass word");
  // Here the password check uses the DOS time and not the CRC, so the two encrypted entries take
  // different ways through the check.
  AddEncrypted(builder, "secret2.txt", "guarded, sizes after the data", "pass word", true);
  builder.Add("readonly.txt", "keep me").externalAttributes = 0x21;
  Use(builder);
  engine.excludedFileAttributes = 0;  // folders too
  // The password is set while each entry is offered, before extraction starts. That is why no
  // request for one is expected later.
  engine.onZippedEntry = [](OperationStatus&, ZipEntry& entry) {
    entry.SetPassword("pass word", false);
    return true;
  };

  EXPECT_EQ(engine.Unzip(), 0);
  EXPECT_EQ(Read("plain.txt"), "stored contents");
  EXPECT_EQ(Read("docs/deflated.txt"), Text(100000));
  EXPECT_TRUE(fs::is_directory(folder.Native("out/empty")));
  EXPECT_EQ(Read("later.txt"), Text(5000));
  EXPECT_EQ(Read("secret.txt"), "what the password guards");
  EXPECT_EQ(Read("secret2.txt"), "guarded, sizes after the data");
  EXPECT_EQ(Read("readonly.txt"), "keep me");
  EXPECT_TRUE(ReadOnly("readonly.txt"));
  EXPECT_FALSE(ReadOnly("plain.txt"));
  for (const char* name : {"plain.txt", "docs/deflated.txt", "later.txt", "secret.txt"}) {
    EXPECT_EQ(ModifiedAt(name), kDefaultUnixTime) << name;
  }
  EXPECT_EQ(engine.passwordRequests, 0);
  EXPECT_TRUE(engine.skipped.empty());
  EXPECT_EQ(engine.archive.Count(), 0u);  // emptied for the next operation
}

// The last part of the stored name alone decides the path, and the folders in front of it are not
// created either.
TEST_F(UnzipTest, WithoutPreservePathsOnlyTheNamePartIsUsed) {
  ArchiveBuilder builder;
  builder.Add("deep/er/file.txt", "x");
  Use(builder);
  engine.preservePaths = false;
  EXPECT_EQ(engine.Unzip(), 0);
  EXPECT_EQ(Read("file.txt"), "x");
  EXPECT_FALSE(Exists("deep"));
}

// An archive is outside input: whatever its names say, everything lands inside the target.
TEST_F(UnzipTest, EntryNamesCannotLeaveTheTargetFolder) {
  struct Case {
    const char* stored;
    const char* landsAt;
  };
  // Drive letters, server and share names and leading separators are dropped. A ".." is dropped as
  // well and not resolved: a/../../b lands at a/b, where resolving it would leave the target. The
  // rows must land at different paths, or one would overwrite another.
  const Case cases[] = {
      {"../evil.txt", "evil.txt"},
      {"/abs/evil.txt", "abs/evil.txt"},
      {"a/../../b", "a/b"},
      {"..\\..\\back.txt", "back.txt"},
      {"C:\\drive.txt", "drive.txt"},
      {"//server/share/unc.txt", "unc.txt"},
      {"./x/./../../y.txt", "x/y.txt"},
  };
  ArchiveBuilder builder;
  // Each entry holds its own stored name, so a file at the wrong place is recognised by its
  // contents.
  for (const Case& c : cases) builder.Add(c.stored, std::string("from ") + c.stored);
  Use(builder);

  EXPECT_EQ(engine.Unzip(), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.landsAt), std::string("from ") + c.stored) << c.stored;
  }
  // The whole test folder is searched and not just the expected paths, because an escaped file
  // could lie anywhere around the target.
  for (const std::string& item : Tree()) {
    EXPECT_TRUE(item == "test.zip" || item == "out" || item.rfind("out/", 0) == 0) << item;
  }
}

TEST_F(UnzipTest, SplitArchiveWithDataAcrossPartsExtractsAndTests) {
  ArchiveBuilder builder;
  builder.Add("first.bin", RandomBytes(90000, 1));
  builder.Add("second.txt", Text(120000), true);
  // The stored random data alone takes 90000 bytes and a part holds 40000, so there are at least
  // three parts and first.bin must cross their borders.
  const std::vector<std::vector<uint8_t>> volumes = builder.BuildVolumes(40000);
  ASSERT_GE(volumes.size(), 3u);
  const std::u16string base = folder.Path(u"split.zip");
  for (size_t disk = 0; disk < volumes.size(); ++disk) {
    std::u16string name;
    // The engine's own naming rule places the parts, so the test follows whatever names the reader
    // will look for.
    ArchiveStream::PartName(name, base, static_cast<int32_t>(disk));
    std::ofstream(ToSystemPath(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(volumes[disk].data()),
               static_cast<std::streamsize>(volumes[disk].size()));
  }
  engine.zipFilename = base;
  engine.unzipToFolder = folder.Path(u"out");

  EXPECT_EQ(engine.Unzip(), 0);
  EXPECT_EQ(Read("first.bin"), RandomBytes(90000, 1));
  EXPECT_EQ(Read("second.txt"), Text(120000));
  EXPECT_EQ(engine.TestZipFile(true), 0);
}

// ---- selection and skipping -----------------------------------------------------------------

TEST_F(UnzipTest, EntriesSkippedByFiltersGiveNothingToDoOnlyWhenNoneWasProcessed) {
  struct Case {
    uint32_t minSize;
    int32_t result;
    std::vector<int32_t> reasons;
  };
  // The entries hold 4 and 100 bytes. A minimum of 1000 skips both and nothing is left to do; a
  // minimum of 20 skips only the small one, and the result is success although a skip was
  // reported.
  const Case cases[] = {
      {1000, terNothingToDo, {tsrMinSize, tsrMinSize}},
      {20, 0, {tsrMinSize}},
  };
  for (const Case& c : cases) {
    // Each row has its own folder and engine, so files and records of one row cannot affect the
    // next.
    TempFolder own;
    UnzipEngine local;
    ArchiveBuilder builder;
    builder.Add("small.txt", "tiny");
    builder.Add("large.txt", Text(100));
    own.WriteFile("test.zip", builder.BuildString());
    local.zipFilename = own.Path(u"test.zip");
    local.unzipToFolder = own.Path(u"out");
    local.minSizeToProcess = c.minSize;
    EXPECT_EQ(local.Unzip(), c.result) << c.minSize;
    EXPECT_EQ(local.SkipReasons(), c.reasons) << c.minSize;
    EXPECT_FALSE(fs::exists(own.Native("out/small.txt")));
    EXPECT_EQ(fs::exists(own.Native("out/large.txt")), c.result == 0);
  }
}

TEST_F(UnzipTest, ExcludedEntriesAreReportedAndNotWritten) {
  ArchiveBuilder builder;
  builder.Add("keep.txt", "kept");
  builder.Add("mask.log", "masked");
  builder.Add("host.txt", "excluded by the host");
  Use(builder);
  engine.filesToExclude.SetMasks(u"*.log");
  // The host can exclude an entry by marking it while it is offered. The mark is treated like the
  // engine's own exclusion: reported, not written, and no failure of the operation.
  engine.onZippedEntry = [](OperationStatus&, ZipEntry& entry) {
    if (entry.name == u"host.txt") entry.skipReason = tsrSkipUser;
    return true;
  };

  EXPECT_EQ(engine.Unzip(), 0);
  ASSERT_EQ(engine.skipped.size(), 2u);
  EXPECT_EQ(engine.skipped[0].name, u"mask.log");
  EXPECT_EQ(engine.skipped[0].reason, tsrFilesToExclude);
  EXPECT_EQ(engine.skipped[1].name, u"host.txt");
  EXPECT_EQ(engine.skipped[1].reason, tsrSkipUser);
  EXPECT_EQ(Read("keep.txt"), "kept");
  EXPECT_FALSE(Exists("mask.log"));
  EXPECT_FALSE(Exists("host.txt"));
}

TEST_F(UnzipTest, ReplaceQuestionDescribesTheFileOnDiskAndTheMarkDecides) {
  // NoDecision is included to pin the default, which is to replace.
  for (UnzipEngine::Replace answer : {UnzipEngine::Replace::Keep, UnzipEngine::Replace::Replace,
                                      UnzipEngine::Replace::NoDecision}) {
    TempFolder own;
    UnzipEngine local;
    ArchiveBuilder builder;
    builder.Add("file.txt", "from the archive");
    builder.Add("new.txt", "no file there yet");
    own.WriteFile("test.zip", builder.BuildString());
    own.WriteFile("out/file.txt", "already on disk");
    local.zipFilename = own.Path(u"test.zip");
    local.unzipToFolder = own.Path(u"out");
    local.replaceAnswer = answer;

    EXPECT_EQ(local.Unzip(), 0);
    ASSERT_EQ(local.replaced.size(), 1u);  // new.txt raises no question
    // The last separator is a backslash: disk paths keep that form inside the engine, whatever the
    // system's own separator is.
    EXPECT_EQ(local.replaced[0].diskPath, own.Path(u"out") + u"\\file.txt");
    // The size of "already on disk", 15 bytes, and not the 16 of the archived text. The question
    // describes the file that is in danger.
    EXPECT_EQ(local.replaced[0].uncompressedSize, 15u);
    EXPECT_EQ(local.replaced[0].externalAttributes & kAttrFolder, 0u);
    const bool kept = answer == UnzipEngine::Replace::Keep;
    EXPECT_EQ(own.ReadFile("out/file.txt"), kept ? "already on disk" : "from the archive");
    EXPECT_EQ(local.SkipReasons(),
              kept ? std::vector<int32_t>{tsrSkipReplace} : std::vector<int32_t>{});
    EXPECT_EQ(own.ReadFile("out/new.txt"), "no file there yet");
  }
}

// Names may hold `*` and `?` here; the replace question is about the file of that very name,
// never about another one that the name matches as a mask.
TEST_F(UnzipTest, ReplaceQuestionIsNotAskedForAFileThatAWildcardNameOnlyMatches) {
  for (bool literalExists : {false, true}) {
    TempFolder own;
    UnzipEngine local;
    ArchiveBuilder builder;
    // Read as a mask this name also fits abc.txt, which is on disk in both rounds.
    builder.Add("a*.txt", "from the archive");
    own.WriteFile("test.zip", builder.BuildString());
    own.WriteFile("out/abc.txt", "another file");
    if (literalExists) own.WriteFile("out/a*.txt", "the very file");
    local.zipFilename = own.Path(u"test.zip");
    local.unzipToFolder = own.Path(u"out");
    local.replaceAnswer = UnzipEngine::Replace::Keep;

    // Kept with 14, the only entry does not count as processed.
    EXPECT_EQ(local.Unzip(), literalExists ? terNothingToDo : 0) << literalExists;
    // With only abc.txt present no question may come up, and the entry is written under its
    // literal name. The question belongs to the round where a file called a*.txt exists.
    ASSERT_EQ(local.replaced.size(), literalExists ? 1u : 0u);
    if (literalExists) {
      EXPECT_EQ(local.replaced[0].uncompressedSize, 13u);  // "the very file"
      EXPECT_EQ(own.ReadFile("out/a*.txt"), "the very file");
    } else {
      EXPECT_EQ(own.ReadFile("out/a*.txt"), "from the archive");
    }
    // Whatever happens to the literal name, the file that merely matches it keeps its contents.
    EXPECT_EQ(own.ReadFile("out/abc.txt"), "another file") << literalExists;
  }
}

TEST_F(UnzipTest, AbortDuringAnEntryEndsTheOperation) {
  ArchiveBuilder builder;
  builder.Add("first.txt", Text(70000), true);
  builder.Add("second.txt", "never reached");
  Use(builder);
  engine.onProgress = [this](ZipEntry&, uint32_t processed) {
    // The report at the start has 0 bytes processed and is let through, so the abort comes only
    // after compressed input has been consumed.
    if (processed > 0) engine.abortRequested = true;
  };
  EXPECT_EQ(engine.Unzip(), terUserAbort);
  EXPECT_FALSE(Exists("second.txt"));
  // The directory list is emptied after an abort too, as after a success, so the next operation
  // does not start with old entries.
  EXPECT_EQ(engine.archive.Count(), 0u);
}

// ---- the version rule ------------------------------------------------------------------------

TEST_F(UnzipTest, VersionRuleKeepsNewerFilesAndReplacesOlderOnesEvenReadOnly) {
  struct Case {
    const char* what;
    std::string onDisk;
    bool readOnly;
    std::string archived;
    bool replaced;
  };
  const Case cases[] = {
      {"older archived", PeFile(2, 0, 0, 0), false, PeFile(1, 5, 0, 0), false},
      {"newer archived over read-only", PeFile(2, 0, 0, 0), true, PeFile(2, 0, 0, 1), true},
      {"same version", PeFile(2, 0, 0, 0), false, PeFile(2, 0, 0, 0) + "x", true},
      {"no version on disk", "plain text", false, PeFile(1, 0, 0, 0), true},
  };
  for (const Case& c : cases) {
    TempFolder own;
    // The version comparison extracts a copy to the temporary folder. Giving each row a private
    // one makes it possible to check that the copy is gone.
    const ScopedTempDir temp(own.Native("tmp"));
    UnzipEngine local;
    ArchiveBuilder builder;
    builder.Add("tool.exe", c.archived, true);
    own.WriteFile("test.zip", builder.BuildString());
    own.WriteFile("out/tool.exe", c.onDisk);
    if (c.readOnly) SetAttributes(own.Path(u"out/tool.exe"), kAttrReadOnly);
    local.zipFilename = own.Path(u"test.zip");
    local.unzipToFolder = own.Path(u"out");
    local.skipIfOlderVersion = true;
    // The replace question is answered with yes, so where the file is kept it was the version rule
    // that kept it.
    local.replaceAnswer = UnzipEngine::Replace::Replace;

    EXPECT_EQ(local.Unzip(), 0) << c.what;
    EXPECT_EQ(own.ReadFile("out/tool.exe"), c.replaced ? c.archived : c.onDisk) << c.what;
    EXPECT_EQ(local.SkipReasons(),
              c.replaced ? std::vector<int32_t>{} : std::vector<int32_t>{tsrSkipOlderVersion})
        << c.what;
    if (c.replaced) {
      struct stat st {};
      ASSERT_EQ(::stat(own.Native("out/tool.exe").c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, kDefaultUnixTime) << c.what;
      // The read-only mark of the replaced file must not pass to the new one, which takes its
      // attributes from the archive.
      EXPECT_EQ(GetAttributes(own.Path(u"out/tool.exe")) & kAttrReadOnly, 0u) << c.what;
    }
    // Nothing of the extracted copy is left in the temporary folder.
    EXPECT_TRUE(fs::is_empty(own.Native("tmp"))) << c.what;
  }
}

// With no file to compare with, the rule has nothing to decide. The entry is extracted as usual,
// and no copy may stay in the temporary folder.
TEST_F(UnzipTest, VersionRuleLeavesMissingDestinationsToTheNormalExtraction) {
  const ScopedTempDir temp(folder.Native("tmp"));
  ArchiveBuilder builder;
  builder.Add("tool.exe", PeFile(1, 0, 0, 0));
  Use(builder);
  engine.skipIfOlderVersion = true;
  EXPECT_EQ(engine.Unzip(), 0);
  EXPECT_EQ(Read("tool.exe"), PeFile(1, 0, 0, 0));
  EXPECT_TRUE(fs::is_empty(folder.Native("tmp")));
}

TEST_F(UnzipTest, VersionRuleWithACorruptEntryKeepsTheFileAndLeavesNoCopy) {
  const ScopedTempDir temp(folder.Native("tmp"));
  ArchiveBuilder builder;
  builder.Add("tool.exe", PeFile(3, 0, 0, 0)).crc = 0x12345678;
  Use(builder);
  folder.WriteFile("out/tool.exe", PeFile(2, 0, 0, 0));
  engine.skipIfOlderVersion = true;
  EXPECT_EQ(engine.Unzip(), terFilesSkipped);
  // The damage is reported once, although the entry is read for the sake of the comparison.
  EXPECT_EQ(engine.SkipReasons(), std::vector<int32_t>{tsrInvalidCRC});
  EXPECT_EQ(Read("tool.exe"), PeFile(2, 0, 0, 0));
  EXPECT_TRUE(fs::is_empty(folder.Native("tmp")));
}

// ---- passwords ---------------------------------------------------------------------------------

TEST_F(UnzipTest, WrongPasswordIsRetriedWithTheHostsNewOne) {
  struct Case {
    const char* what;
    std::deque<std::string> offered;
    int32_t result;
    int requests;
    bool extracted;
  };
  // In the first row "wrong" fails, the first request brings "still wrong", which fails too, and
  // the second brings "right": two requests and an extracted file. In the second row the single
  // request gets no answer, so the entry is skipped.
  const Case cases[] = {
      {"corrected", {"still wrong", "right"}, 0, 2, true},
      {"given up", {}, terFilesSkipped, 1, false},
  };
  for (const Case& c : cases) {
    TempFolder own;
    UnzipEngine local;
    ArchiveBuilder builder;
    AddEncrypted(builder, "locked.txt", "the secret", "right");
    own.WriteFile("test.zip", builder.BuildString());
    local.zipFilename = own.Path(u"test.zip");
    local.unzipToFolder = own.Path(u"out");
    local.onZippedEntry = [](OperationStatus&, ZipEntry& entry) {
      entry.SetPassword("wrong", false);
      return true;
    };
    local.passwords = c.offered;

    EXPECT_EQ(local.Unzip(), c.result) << c.what;
    EXPECT_EQ(local.passwordRequests, c.requests) << c.what;
    EXPECT_EQ(local.SkipReasons(),
              c.extracted ? std::vector<int32_t>{} : std::vector<int32_t>{tsrInvalidPassword})
        << c.what;
    // A refused password must leave no file behind, not even an empty one.
    EXPECT_EQ(fs::exists(own.Native("out/locked.txt")), c.extracted) << c.what;
    if (c.extracted) {
      EXPECT_EQ(own.ReadFile("out/locked.txt"), "the secret");
    }
  }
}

// A host that keeps answering retry with the same wrong password, and never asks itself
// whether to go on, must still be able to end the operation with an abort.
TEST_F(UnzipTest, PasswordRetryLoopStopsWhenAborted) {
  class StubbornHost : public UnzipEngine {
   public:
    // This bypasses the base class on purpose, so the host's answer itself never looks at the
    // abort flag and the retry loop has to do so.
    bool RequestNewPassword(OperationStatus&, ZipEntry& entry, bool& retry) override {
      ++passwordRequests;
      entry.SetPassword("wrong", false);
      retry = true;
      return passwordRequests < 100;  // gives up at last, so a loop that never stops shows
    }
  };
  StubbornHost host;
  ArchiveBuilder builder;
  AddEncrypted(builder, "locked.txt", "the secret", "right");
  folder.WriteFile("test.zip", builder.BuildString());
  host.zipFilename = folder.Path(u"test.zip");
  host.unzipToFolder = folder.Path(u"out");
  // onContinue runs where the engine asks whether to go on. The abort is set after the third
  // request, and exactly three requests are expected, so the loop must ask between one retry and
  // the next.
  host.onContinue = [&host] {
    if (host.passwordRequests >= 3) host.abortRequested = true;
  };

  EXPECT_EQ(host.Unzip(), terUserAbort);
  EXPECT_EQ(host.passwordRequests, 3);
  EXPECT_FALSE(Exists("locked.txt"));
}

TEST_F(UnzipTest, EncryptedEntryWithoutAPasswordAsksForOne) {
  ArchiveBuilder builder;
  AddEncrypted(builder, "locked.txt", "the secret", "right", true);
  Use(builder);
  // No password is set when the entry is offered. A missing password therefore takes the same way
  // as a wrong one: the host is asked and the entry is tried again.
  engine.passwords = {"right"};
  EXPECT_EQ(engine.Unzip(), 0);
  EXPECT_EQ(engine.passwordRequests, 1);
  EXPECT_EQ(Read("locked.txt"), "the secret");
}

// ---- damaged data ------------------------------------------------------------------------------

TEST_F(UnzipTest, DamagedDataIsSkippedAndWhatWasWrittenStays) {
  struct Case {
    const char* what;
    std::function<void(ArchiveBuilder&)> add;
    std::function<void(std::vector<uint8_t>&, const ArchiveBuilder&)> damage;
    int32_t reason;
    bool fileLeft;
  };
  // Whether a file is left depends on when the fault shows. A wrong CRC, a wrong size or broken
  // deflate data is found once the file is open, so the file stays. An unknown method, or
  // encrypted data of 5 bytes where the header alone takes 12, stops the entry before a file is
  // made. The folder is created and stays, although its entry is skipped for holding data.
  const Case cases[] = {
      {"wrong CRC", [](ArchiveBuilder& b) { b.Add("f.txt", "some contents").crc = 1; }, nullptr,
       tsrInvalidCRC, true},
      {"wrong size",
       [](ArchiveBuilder& b) { b.Add("f.txt", "some contents", true).uncompressedSize = 99; },
       nullptr, tsrInvalidUncompSize, true},
      {"broken deflate", [](ArchiveBuilder& b) { b.Add("f.txt", Text(5000), true); },
       [](std::vector<uint8_t>& bytes, const ArchiveBuilder& b) {
         bytes[b.LastLayout().entries[0].dataPosition] = 0x07;  // block type 3 does not exist
       },
       tsrUncompress, true},
      {"unknown method", [](ArchiveBuilder& b) { b.Add("f.txt", "some contents"); },
       [](std::vector<uint8_t>& bytes, const ArchiveBuilder& b) { PatchMethod(bytes, b, 0, 12); },
       tsrUncompress, false},
      {"encrypted but shorter than its header",
       [](ArchiveBuilder& b) { b.Add("f.txt", "short").flags = ZipEntry::kFlagEncrypted; }, nullptr,
       tsrUncompress, false},
      {"folder with data",
       [](ArchiveBuilder& b) { b.Add("f.txt/", "data").externalAttributes = kAttrFolder; }, nullptr,
       tsrFolderWithSize, true},
  };
  for (const Case& c : cases) {
    TempFolder own;
    UnzipEngine local;
    ArchiveBuilder builder;
    c.add(builder);
    // A sound entry behind the damaged one proves that a skip does not end the operation.
    builder.Add("after.txt", "the next entry");
    std::vector<uint8_t> bytes = builder.Build();
    // Damage is done to the finished bytes, because it needs the positions from the layout. Rows
    // that only falsify a header field leave it null.
    if (c.damage) c.damage(bytes, builder);
    own.WriteFile("test.zip", std::string(bytes.begin(), bytes.end()));
    local.zipFilename = own.Path(u"test.zip");
    local.unzipToFolder = own.Path(u"out");
    // Folder entries must pass the attribute filter, or the last row would be filtered out before
    // its data is looked at.
    local.excludedFileAttributes = 0;

    EXPECT_EQ(local.Unzip(), terFilesSkipped) << c.what;
    EXPECT_EQ(local.SkipReasons(), std::vector<int32_t>{c.reason}) << c.what;
    EXPECT_EQ(fs::exists(own.Native("out/f.txt")), c.fileLeft) << c.what;
    EXPECT_EQ(own.ReadFile("out/after.txt"), "the next entry") << c.what;
  }
}

// Deflate data for `data` whose stream is carried past the first 32 KB of compressed input
// by empty stored blocks, then ended by `tail`.
std::string DeflatedPastTheFirstBlock(const std::string& data, const std::string& tail) {
  CompressionStream deflater;
  uint8_t* output = nullptr;
  uint32_t length = 0;
  // The last argument is false, so the stream is not closed and more blocks may follow. The call
  // may return no output while the compressor is still holding data, which is why the pointer is
  // tested.
  EXPECT_EQ(deflater.Compress(reinterpret_cast<const uint8_t*>(data.data()),
                              static_cast<uint32_t>(data.size()), &output, &length, false),
            tceSuccess);
  std::string packed;
  if (output != nullptr) packed.append(reinterpret_cast<const char*>(output), length);
  CompressionStream::FreeBuffer(output);
  // The flush brings out what is still held back and ends on a byte boundary, so hand-made blocks
  // can be appended as whole bytes.
  EXPECT_EQ(deflater.Compress(nullptr, 0, &output, &length, false), tceSuccess);  // sync flush
  if (output != nullptr) packed.append(reinterpret_cast<const char*>(output), length);
  CompressionStream::FreeBuffer(output);
  // The length is given because the text starts with zero bytes and would otherwise end up empty.
  // The five bytes are a block header followed by a length of 0 and its complement, so the block
  // decodes to nothing.
  const std::string emptyStored("\x00\x00\x00\xFF\xFF", 5);
  while (packed.size() < 32768 + 100) packed += emptyStored;
  // With at least 32868 bytes in front, the tail falls into the second 32 KB block, while the real
  // data lies entirely in the first.
  return packed + tail;
}

// Data that breaks in the second block of compressed input: what the first block decoded
// was already written and stays in the file.
TEST_F(UnzipTest, DamageLaterInTheDataLeavesWhatWasDecodedBeforeItOnDisk) {
  const std::string data = Text(3000);
  ArchiveBuilder builder;
  ArchiveBuilder::Entry& entry =
      builder.Add("f.txt", DeflatedPastTheFirstBlock(data, std::string("\x07", 1)));
  // The builder took the packed bytes for the contents, so the CRC and size of the decoded data
  // are set here.
  entry.crc = ArchiveBuilder::Crc(data);
  entry.uncompressedSize = static_cast<uint32_t>(data.size());
  std::vector<uint8_t> bytes = builder.Build();
  // The data was added as stored to keep the builder from compressing it again. The headers are
  // then changed to deflate, method 8.
  PatchMethod(bytes, builder, 0, 8);
  Use(bytes);

  EXPECT_EQ(engine.Unzip(), terFilesSkipped);
  EXPECT_EQ(engine.SkipReasons(), std::vector<int32_t>{tsrUncompress});
  EXPECT_EQ(Read("f.txt"), data);
}

TEST_F(UnzipTest, FileWithACrcErrorIsFinishedWithItsTime) {
  ArchiveBuilder builder;
  builder.Add("bad.txt", "contents").crc = 1;
  Use(builder);
  EXPECT_EQ(engine.Unzip(), terFilesSkipped);
  EXPECT_EQ(Read("bad.txt"), "contents");
  // The time is set although the CRC check failed, so closing the file properly must not depend on
  // the result of the check.
  EXPECT_EQ(ModifiedAt("bad.txt"), kDefaultUnixTime);
}

// ---- memory destinations -----------------------------------------------------------------------

class MemoryTest : public UnzipTest {
 protected:
  // Sets the destination while each entry is offered, which is before the engine decides where to
  // write.
  void SendTo(int32_t destination) {
    engine.onZippedEntry = [destination](OperationStatus&, ZipEntry& entry) {
      entry.destination = destination;
      return true;
    };
  }
};

TEST_F(MemoryTest, EmptyEntriesRaiseNoDelivery) {
  // Not even an empty delivery with the end mark comes. A host that waits for data will hear
  // nothing about an empty entry this way.
  for (int32_t destination : {tudMemory, tudMemoryStream}) {
    engine.deliveries.clear();
    ArchiveBuilder builder;
    builder.Add("empty.txt", "");
    // Deflate needs a closing block even for no data, so this entry has compressed input and yet
    // no output.
    builder.Add("empty-deflated.txt", "", true);
    Use(builder);
    SendTo(destination);
    EXPECT_EQ(engine.Unzip(), 0) << destination;
    EXPECT_TRUE(engine.deliveries.empty()) << destination;
    EXPECT_FALSE(Exists("empty.txt"));
  }
}

TEST_F(MemoryTest, StreamArrivesPerBlockOfCompressedInputAndOneBlockArrivesOnce) {
  // Random bytes hardly shrink, so the deflated form also spans several 32 KB blocks and the
  // streaming is really exercised.
  const std::string data = RandomBytes(100000, 7);
  for (bool deflate : {false, true}) {
    ArchiveBuilder builder;
    builder.Add("data.bin", data, deflate);
    builder.Add("one.bin", data, deflate);
    Use(builder);
    // Read after Use, because the sizes in the layout exist only once the archive is built.
    const uint32_t compressed = builder.LastLayout().entries[0].compressedSize;
    engine.deliveries.clear();
    engine.progress.clear();
    engine.onZippedEntry = [](OperationStatus&, ZipEntry& entry) {
      entry.destination = entry.name == u"data.bin" ? tudMemoryStream : tudMemory;
      return true;
    };

    EXPECT_EQ(engine.Unzip(), 0);
    // Division rounded up. For the stored data (100000 + 32767) / 32768 gives 4 blocks.
    const size_t blocks = (compressed + 0x7FFF) / 0x8000;
    // One delivery for each block of the streamed entry, and a single one for the entry sent to
    // memory as a whole.
    ASSERT_EQ(engine.deliveries.size(), blocks + 1) << deflate;
    std::string streamed;
    for (size_t i = 0; i < blocks; ++i) {
      EXPECT_EQ(engine.deliveries[i].name, u"data.bin");
      EXPECT_EQ(engine.deliveries[i].endOfData, i + 1 == blocks) << i;
      if (!deflate) {
        // Three full blocks make 98304 bytes, so the fourth holds the remaining 1696. With deflate
        // the pieces have no fixed size, as the cut is made in the compressed input.
        EXPECT_EQ(engine.deliveries[i].data.size(), i + 1 < blocks ? 32768u : 1696u);
      }
      streamed += engine.deliveries[i].data;
    }
    EXPECT_EQ(streamed, data);
    const UnzipEngine::Delivery& one = engine.deliveries.back();
    EXPECT_EQ(one.name, u"one.bin");
    EXPECT_TRUE(one.endOfData);
    EXPECT_EQ(one.data, data);
    EXPECT_FALSE(Exists("data.bin"));
    // Progress: the start, after every block but the last, and the end.
    ASSERT_GE(engine.progress.size(), blocks + 1);
    EXPECT_EQ(engine.progress[0].processed, 0u);
    EXPECT_EQ(engine.progress[1].processed, blocks > 1 ? 32768u : compressed);
    // With four blocks, report 0 is the start, 1 to 3 follow the first three blocks and report 4
    // is the end. The last block gets no report of its own besides the final one.
    EXPECT_EQ(engine.progress[blocks].processed, compressed);
    EXPECT_TRUE(engine.progress[blocks].completed);
    EXPECT_EQ(engine.progress[blocks].output, data.size());
  }
}

// A deflate stream whose last block of compressed input only closes the stream produces no
// output there; the data must still reach the host, with the end of data.
TEST_F(MemoryTest, DataEndsWithTheLastPieceEvenWhenTheFinalBlockProducesNothing) {
  const std::string data = Text(3000);
  CompressionStream deflater;
  uint8_t* output = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(deflater.Compress(reinterpret_cast<const uint8_t*>(data.data()),
                              static_cast<uint32_t>(data.size()), &output, &length, false),
            tceSuccess);
  std::string packed;
  if (output != nullptr) packed.append(reinterpret_cast<const char*>(output), length);
  CompressionStream::FreeBuffer(output);
  ASSERT_EQ(deflater.Compress(nullptr, 0, &output, &length, false), tceSuccess);  // sync flush
  packed.append(reinterpret_cast<const char*>(output), length);
  CompressionStream::FreeBuffer(output);
  // Empty stored blocks carry the stream past the first 32 KB, then an empty final block.
  const std::string emptyStored("\x00\x00\x00\xFF\xFF", 5);
  while (packed.size() < 32768 + 100) packed += emptyStored;
  // An empty final block, again with its length given because of the zero byte. It lies behind the
  // first 32 KB, so the last block of input closes the stream without giving data.
  packed += std::string("\x03\x00", 2);

  for (int32_t destination : {tudMemory, tudMemoryStream}) {
    engine.deliveries.clear();
    ArchiveBuilder builder;
    ArchiveBuilder::Entry& entry = builder.Add("padded.txt", packed);
    entry.crc = ArchiveBuilder::Crc(data);
    entry.uncompressedSize = static_cast<uint32_t>(data.size());
    std::vector<uint8_t> bytes = builder.Build();
    PatchMethod(bytes, builder, 0, 8);
    Use(bytes);
    SendTo(destination);

    EXPECT_EQ(engine.Unzip(), 0) << destination;
    ASSERT_FALSE(engine.deliveries.empty()) << destination;
    EXPECT_EQ(engine.Delivered(), data) << destination;
    // The end mark must reach the host even though the last block decoded to nothing. A host that
    // waits for it would otherwise never finish.
    EXPECT_TRUE(engine.deliveries.back().endOfData) << destination;
    if (destination == tudMemory) {
      // A memory destination takes the contents in one piece, however many blocks of input they
      // came from.
      EXPECT_EQ(engine.deliveries.size(), 1u);
    }
  }
}

// ---- TestZipFile --------------------------------------------------------------------------------

TEST_F(UnzipTest, TestWithoutDataPassesCorruptDataAndTestWithDataSkipsIt) {
  ArchiveBuilder builder;
  builder.Add("good.txt", Text(40000), true);
  builder.Add("crc.txt", "contents").crc = 7;
  builder.Add("broken.txt", Text(5000), true);
  builder.Add("descriptor.txt", "later").dataDescriptor = true;
  AddEncrypted(builder, "locked.txt", "secret", "right");
  builder.AddFolder("folder");
  std::vector<uint8_t> bytes = builder.Build();
  // Overwrites the first byte of the deflated data with one that announces an invalid block type,
  // so decoding fails at once.
  bytes[builder.LastLayout().entries[2].dataPosition] = 0x07;
  // The descriptor disagrees with the central header.
  const size_t descriptor =
      builder.LastLayout().entries[3].dataPosition + builder.LastLayout().entries[3].compressedSize;
  // XOR with 0xFF changes every bit, so the value differs from the original whatever it was.
  bytes[descriptor + 4] ^= 0xFF;
  Use(bytes);
  engine.excludedFileAttributes = 0;
  engine.passwords = {"right"};

  // Without data the test passes wrong CRCs, broken deflate data and a differing descriptor, and
  // it needs no password for the encrypted entry. The queued password is therefore still there for
  // the second test.
  EXPECT_EQ(engine.TestZipFile(false), 0);
  EXPECT_TRUE(engine.skipped.empty());
  EXPECT_EQ(engine.passwordRequests, 0);

  EXPECT_EQ(engine.TestZipFile(true), terFilesSkipped);
  // The skips come in archive order. good.txt passes, and so does locked.txt after a single
  // request for its password.
  ASSERT_EQ(engine.skipped.size(), 3u);
  EXPECT_EQ(engine.skipped[0].name, u"crc.txt");
  EXPECT_EQ(engine.skipped[0].reason, tsrInvalidCRC);
  EXPECT_EQ(engine.skipped[1].name, u"broken.txt");
  EXPECT_EQ(engine.skipped[1].reason, tsrUncompress);
  EXPECT_EQ(engine.skipped[2].name, u"descriptor.txt");
  EXPECT_EQ(engine.skipped[2].reason, tsrDescriptorHeaderData);
  EXPECT_EQ(engine.passwordRequests, 1);
  EXPECT_TRUE(engine.deliveries.empty());
  EXPECT_FALSE(fs::exists(folder.Native("out")));  // a test writes nothing
}

TEST_F(UnzipTest, TestIgnoresTheSelection) {
  ArchiveBuilder builder;
  // The wrong CRC serves as a witness: it can be reported only if the entry was really read,
  // although the mask matches nothing.
  builder.Add("a.txt", "x").crc = 3;
  Use(builder);
  engine.filesToProcess.SetMasks(u"nothing-matches-this");
  EXPECT_EQ(engine.TestZipFile(true), terFilesSkipped);
  // The same mask does apply to extraction, which finds no entry to work on.
  EXPECT_EQ(engine.Unzip(), terNothingToDo);
}

// An archive that opens but lists no entries gives the same answer from extraction and from both
// kinds of test, and not a plain success.
TEST_F(UnzipTest, ArchiveWithoutEntriesHasNothingToDo) {
  ArchiveBuilder builder;
  Use(builder);
  EXPECT_EQ(engine.TestZipFile(true), terNothingToDo);
  EXPECT_EQ(engine.TestZipFile(false), terNothingToDo);
  EXPECT_EQ(engine.Unzip(), terNothingToDo);
}

// An archive that cannot be opened is an error of its own, distinct from an archive with nothing
// to do.
TEST_F(UnzipTest, MissingArchiveFailsToOpen) {
  engine.zipFilename = folder.Path(u"missing.zip");
  EXPECT_EQ(engine.Unzip(), terOpenZipFile);
  EXPECT_EQ(engine.TestZipFile(true), terOpenZipFile);
}

// ---- the quiet extraction for the version comparison ---------------------------------------

class QuietExtractionTest : public UnzipTest {
 protected:
  // Opens the archive and reads its directory as the zip operation has when it compares.
  ZipEntry ArchivedCopy(size_t index) {
    // The order matters: the operation is started, then the archive opened, then its directory
    // read, since entries exist only after that.
    EXPECT_TRUE(engine.StartOperation(status));
    EXPECT_TRUE(
        engine.archive.Open(status, engine.zipFilename, false, u"", tdsRemovableDrivesOnly, 0));
    // Empty mask lists, so the directory is read without a choice by name and the index counts the
    // entries in archive order.
    const FileMaskList none;
    EXPECT_TRUE(engine.archive.OpenDirectory(status, none, none, false, nullptr, true, false));
    auto it = engine.archive.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(index));
    // A copy of the entry, so the new disk path does not change the one the archive holds.
    ZipEntry copy(**it);
    copy.diskPath = folder.Path(u"copy.bin");
    // Whatever the opening reported is dropped, so later checks see only what the extraction
    // itself says to the host.
    engine.progress.clear();
    engine.skipped.clear();
    return copy;
  }
  void TearDown() override {
    // Closing gets its own status, so it cannot change the one a test examines. Some tests also
    // call this function between rounds, so it must bear being run more than once.
    OperationStatus closing;
    engine.archive.Close(closing, true);
    engine.archive.Clear();
  }
  OperationStatus status;
};

TEST_F(QuietExtractionTest, ExtractsACopyWithoutAWordToTheHost) {
  ArchiveBuilder builder;
  builder.Add("tool.exe", PeFile(1, 2, 3, 4), true).externalAttributes = 0x21;
  Use(builder);
  ZipEntry copy = ArchivedCopy(0);

  EXPECT_TRUE(engine.ExtractToTemporary(status, copy));
  EXPECT_EQ(folder.ReadFile("copy.bin"), PeFile(1, 2, 3, 4));
  EXPECT_EQ(GetAttributes(folder.Path(u"copy.bin")) & kAttrReadOnly, 0u);  // the caller deletes it
  EXPECT_TRUE(RemoveFile(folder.Path(u"copy.bin")));
  EXPECT_TRUE(engine.progress.empty());
  EXPECT_TRUE(engine.skipped.empty());
  // Quiet also means that nothing is recorded in the caller's status, so the comparison cannot
  // affect the result of the operation.
  EXPECT_EQ(status.worstSeverity, 0);
  // Extraction runs under a silent owner. The engine must be the owner again afterwards, or later
  // events would not reach the host.
  EXPECT_EQ(engine.archive.Owner(), &engine);
}

TEST_F(QuietExtractionTest, SkippedCopiesLeaveNoFileAndNoRecord) {
  ArchiveBuilder builder;
  AddEncrypted(builder, "locked.exe", PeFile(1, 0, 0, 0), "right");
  builder.Add("bad.exe", PeFile(1, 0, 0, 0)).crc = 5;
  Use(builder);
  engine.passwords = {"right"};  // the silent owner asks nobody
  for (size_t index : {0u, 1u}) {
    TearDown();
    ZipEntry copy = ArchivedCopy(index);
    // True means only that the operation may go on. That the copy failed shows in the missing
    // file, so the caller has to look for it.
    EXPECT_TRUE(engine.ExtractToTemporary(status, copy)) << index;
    EXPECT_FALSE(fs::exists(folder.Native("copy.bin"))) << index;
    EXPECT_EQ(status.worstSeverity, 0) << index;
    EXPECT_TRUE(engine.skipped.empty()) << index;
  }
  EXPECT_EQ(engine.passwordRequests, 0);
}

TEST_F(QuietExtractionTest, AbortStopsTheCopyWithAnError) {
  ArchiveBuilder builder;
  builder.Add("tool.exe", PeFile(1, 0, 0, 0));
  Use(builder);
  ZipEntry copy = ArchivedCopy(0);
  // Set after the archive is open, because StartOperation would already refuse an engine with an
  // abort pending.
  engine.abortRequested = true;
  // An abort differs from a skip here: it returns false and leaves an error in the caller's
  // status.
  EXPECT_FALSE(engine.ExtractToTemporary(status, copy));
  EXPECT_EQ(status.lastCode, terUserAbort);
  EXPECT_FALSE(fs::exists(folder.Native("copy.bin")));
  EXPECT_EQ(engine.archive.Owner(), &engine);
}

// The zip operation's version comparison reads the archived version through the copy.
TEST_F(QuietExtractionTest, ZipsVersionComparisonReadsTheArchivedCopy) {
  const ScopedTempDir temp(folder.Native("tmp"));
  ArchiveBuilder builder;
  builder.Add("tool.exe", PeFile(1, 0, 1, 0), true);
  Use(builder);
  struct Case {
    std::string newFile;
    int32_t reason;
  };
  const Case cases[] = {
      {PeFile(1, 0, 0, 9), tsrSkipOlderVersion},
      {PeFile(2, 0, 0, 0), tsrIncluded},
      {"no version at all", tsrIncluded},
  };
  for (const Case& c : cases) {
    TearDown();
    // Called only to open the archive and read its directory. The returned copy is not needed.
    ArchivedCopy(0);
    engine.zipping = true;
    engine.skipIfOlderVersion = true;
    folder.WriteFile("new/tool.exe", c.newFile);
    // Built by hand as a disk scan would present it: the name to find in the archive, and the path
    // where the new version is read.
    ZipEntry candidate;
    candidate.SetName(u"tool.exe");
    candidate.diskPath = folder.Path(u"new/tool.exe");
    // True in each row, also when the candidate is excluded. The decision is carried by skipReason
    // and not by the return value.
    EXPECT_TRUE(engine.PreprocessDiskFile(status, candidate));
    EXPECT_EQ(candidate.skipReason, c.reason);
    EXPECT_TRUE(fs::is_empty(folder.Native("tmp")));
  }
}

TEST(SilentEvents, AnswersWithoutDecidingAndStopsOnAbort) {
  bool abort = false;
  // The flag is held by reference, so a change made later in this test is seen without telling the
  // object.
  SilentEvents silent(abort);
  OperationStatus status;
  ZipEntry entry;
  // Starts as true so the check proves that the call sets it to false. The action below likewise
  // starts with another value than the one expected.
  bool retry = true;
  EXPECT_TRUE(silent.RequestNewPassword(status, entry, retry));
  EXPECT_FALSE(retry);
  int32_t action = kOpenFailureShareWrite;
  EXPECT_TRUE(silent.ResolveOpenFailure(status, entry, action));
  EXPECT_EQ(action, kOpenFailureSkip);
  EXPECT_TRUE(silent.SetVerifyingZippedFiles(false));
  EXPECT_EQ(status.worstSeverity, 0);

  abort = true;
  EXPECT_FALSE(silent.ReportFileProgress(status, entry, 0, 0, false));
  EXPECT_EQ(status.lastCode, terUserAbort);
  EXPECT_EQ(status.lastSeverity, kSeverityError);
  // This call answers true even with the abort set, so it is not a place where an operation can be
  // stopped.
  EXPECT_TRUE(silent.SetVerifyingZippedFiles(true));
}

}  // namespace
}  // namespace tarnex
