// Archives written by the Zip operation against the zip programs people use: every kind of
// archive the operation writes (stored; deflated at levels 1, 6 and 9; encrypted; with
// archive and entry comments; with folders; with the default and with all extra fields;
// updated in place and through a temporary file; behind a self-extractor program; with
// memory files) passes the test of Info-ZIP unzip, 7-Zip, Python's zipfile and bsdtar, and
// each program extracts it to the same bytes and modification times. A program that is not
// installed skips its tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/result_codes.h"
#include "engine/zip_engine.h"
#include "format/zip_entry.h"
#include "storage/code_page.h"
#include "support/peer_tools.h"
#include "support/temp_folder.h"
#include "support/time_zone.h"

namespace tarnex {
namespace {

namespace fs = std::filesystem;

// ---- running the programs ------------------------------------------------------------------

// Standard output and error together: a program's messages are read as one text.
PeerRun RunProgram(const std::vector<std::string>& args) {
  return RunPeer(args, {}, PeerOutput::kMerged);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- what goes into the archives -------------------------------------------------------------

// Every source file gets this modification time: an even second, which the DOS time of the
// headers holds exactly, in a zone whose offset is not 0. The zone has no summer time: 7-Zip
// turns a DOS time (local time) into UTC with the offset in force today, not on that date.
constexpr time_t kModified = 1684318830;  // 2023-05-17 10:20:30 UTC
constexpr const char* kZone = "Asia/Kolkata";
constexpr const char* kPassword = "Pa55 w\xf6rd";  // a byte above 127 included

std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string Text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"zip ", "entry ", "header ", "volume ", "data\n", "7 "};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) text += kWords[random() % 6];
  text.resize(size);
  return text;
}

struct Expected {
  std::string bytes;
  bool folder = false;
  std::string comment;  // the entry comment
};
using Contents = std::map<std::string, Expected>;  // by stored name

// An engine that plays the host for the few answers a kind of archive needs.
class Host : public ZipEngine {
 public:
  std::optional<std::u16string> archiveComment;
  std::map<std::string, std::u16string> entryComments;  // by stored name
  struct MemoryFile {
    std::u16string name;
    std::string data;
  };
  std::vector<MemoryFile> memory;

  bool PreprocessDiskFile(OperationStatus& status, ZipEntry& entry) override {
    auto found = entryComments.find(entry.storedName);
    if (found != entryComments.end()) entry.SetComment(std::u16string_view(found->second));
    return ZipEngine::PreprocessDiskFile(status, entry);
  }
  bool ConfirmReplace(OperationStatus& status, ZipEntry& newEntry, ZipEntry& existing) override {
    existing.skipReason = tsrSkipUser;  // the new file replaces the archived one
    return ZipEngine::ConfirmReplace(status, newEntry, existing);
  }
  bool ExchangeZipComment(OperationStatus& status, std::optional<std::u16string>& comment,
                          bool writing) override {
    if (writing && archiveComment) comment = archiveComment;
    return ZipEngine::ExchangeZipComment(status, comment, writing);
  }
  bool QueryMemoryFile(OperationStatus& status, ZipEntry& entry, bool& provided) override {
    if (!ZipEngine::QueryMemoryFile(status, entry, provided)) return false;
    const size_t index = static_cast<size_t>(entry.userTag);
    if (index >= memory.size()) return true;
    entry.SetName(memory[index].name);
    entry.SetCompression(compressionLevel, compressionMethod);
    entry.SetPassword(encryptionPassword, true);
    entry.externalAttributes = kAttrArchive;
    entry.SetLastModified(FileTimeToEntryTime(UnixTimeToFileTime(kModified)));
    provided = true;
    return ContinueProcessing(status);
  }
  bool GetMemoryFileData(OperationStatus& status, ZipEntry& entry, const uint8_t*& data,
                         uint32_t& length, bool& endOfData) override {
    const MemoryFile& file = memory.at(static_cast<size_t>(entry.userTag));
    data = reinterpret_cast<const uint8_t*>(file.data.data());
    length = static_cast<uint32_t>(file.data.size());
    endOfData = true;
    return ContinueProcessing(status);
  }
};

// One kind of archive: how it is made and what it must hold.
struct Kind {
  const char* name;
  std::string password;
  std::string archiveComment;
  size_t stub = 0;  // bytes of the program in front of the archive
  // Writes the sources, sets up the host and zips; returns what the archive holds.
  std::function<Contents(TempFolder&, Host&)> make;
};

void WriteSource(TempFolder& tmp, const std::string& name, const std::string& bytes,
                 Contents& contents) {
  tmp.WriteFile("src/" + name, bytes);
  const timespec times[2] = {{kModified, 0}, {kModified, 0}};
  utimensat(AT_FDCWD, tmp.Native("src/" + name).c_str(), times, 0);
  contents[name] = Expected{bytes, false, {}};
}

// The usual sources: text in several 32 KB blocks, noise that does not deflate, a short
// line and an empty file.
Contents CommonSources(TempFolder& tmp, const std::string& prefix = "") {
  Contents contents;
  WriteSource(tmp, prefix + "text.txt", Text(200000, 1), contents);
  WriteSource(tmp, prefix + "noise.bin", Noise(40000, 2), contents);
  WriteSource(tmp, prefix + "line.txt", "one line\n", contents);
  WriteSource(tmp, prefix + "empty.txt", "", contents);
  return contents;
}

Contents ZipCommon(TempFolder& tmp, Host& host, int32_t level) {
  Contents contents = CommonSources(tmp);
  host.compressionLevel = level;
  EXPECT_EQ(host.Zip(), terSuccess);
  return contents;
}

constexpr size_t kStubSize = 20003;

const Kind kKinds[] = {
    {"Stored", "", "", 0, [](TempFolder& t, Host& h) { return ZipCommon(t, h, 0); }},
    {"DeflatedLevel1", "", "", 0, [](TempFolder& t, Host& h) { return ZipCommon(t, h, 1); }},
    {"DeflatedLevel6", "", "", 0, [](TempFolder& t, Host& h) { return ZipCommon(t, h, 6); }},
    {"DeflatedLevel9", "", "", 0, [](TempFolder& t, Host& h) { return ZipCommon(t, h, 9); }},
    {"Encrypted", kPassword, "", 0,
     [](TempFolder& t, Host& h) {
       h.encryptionPassword = kPassword;
       return ZipCommon(t, h, 6);
     }},
    {"EncryptedStored", kPassword, "", 0,
     [](TempFolder& t, Host& h) {
       h.encryptionPassword = kPassword;
       return ZipCommon(t, h, 0);
     }},
    {"Comments", "", "The archive comment, which the host gave.", 0,
     [](TempFolder& t, Host& h) {
       Contents contents = CommonSources(t);
       h.archiveComment = u"The archive comment, which the host gave.";
       h.entryComments["line.txt"] = u"A comment on one entry";
       contents["line.txt"].comment = "A comment on one entry";
       EXPECT_EQ(h.Zip(), terSuccess);
       return contents;
     }},
    {"Folders", "", "", 0,
     [](TempFolder& t, Host& h) {
       Contents contents = CommonSources(t, "top/");
       WriteSource(t, "top/deeper/down/file.txt", Text(5000, 3), contents);
       fs::create_directories(t.Native("src/top/empty folder"));
       for (const char* folder : {"top/", "top/deeper/", "top/deeper/down/", "top/empty folder/"}) {
         contents[folder] = Expected{"", true, {}};
       }
       h.processSubfolders = true;
       h.excludedFileAttributes = 0;
       EXPECT_EQ(h.Zip(), terSuccess);
       return contents;
     }},
    {"AllExtraFields", "", "", 0,
     [](TempFolder& t, Host& h) {
       h.extraHeaders = tehExtTimeStamp | tehFileTimes | tehUnicode;
       return ZipCommon(t, h, 6);
     }},
    {"NoExtraFields", "", "", 0,
     [](TempFolder& t, Host& h) {
       h.extraHeaders = 0;
       return ZipCommon(t, h, 6);
     }},
    {"UpdatedInPlace", "", "Kept from the first run", 0,
     [](TempFolder& t, Host& h) {
       Contents contents = CommonSources(t);
       h.archiveComment = u"Kept from the first run";
       EXPECT_EQ(h.Zip(), terSuccess);
       h.archiveComment.reset();
       for (const auto& [name, expected] : contents) fs::remove(t.Native("src/" + name));
       WriteSource(t, "added.txt", Text(70000, 4), contents);
       h.useTempFile = false;
       EXPECT_EQ(h.Zip(), terSuccess);
       return contents;
     }},
    {"UpdatedThroughATemporaryFile", "", "", 0,
     [](TempFolder& t, Host& h) {
       Contents contents = CommonSources(t);
       EXPECT_EQ(h.Zip(), terSuccess);
       fs::remove(t.Native("src/noise.bin"));
       contents.erase("noise.bin");
       Contents again;
       WriteSource(t, "text.txt", Text(90000, 5), again);  // replaces the archived one
       WriteSource(t, "added.txt", Text(3000, 6), again);
       for (auto& [name, expected] : again) contents[name] = expected;
       contents["noise.bin"] = Expected{Noise(40000, 2), false, {}};  // kept from the archive
       EXPECT_EQ(h.Zip(), terSuccess);
       return contents;
     }},
    {"SelfExtractor", "", "", kStubSize,
     [](TempFolder& t, Host& h) {
       t.WriteFile("sfx.bin", "MZ\x90" + Noise(kStubSize - 3, 7));
       h.sfxSettings.binaryModule = t.Path(u"sfx.bin");
       return ZipCommon(t, h, 6);
     }},
    {"SelfExtractorUpdated", "", "", kStubSize,
     [](TempFolder& t, Host& h) {
       t.WriteFile("sfx.bin", "MZ\x90" + Noise(kStubSize - 3, 8));
       h.sfxSettings.binaryModule = t.Path(u"sfx.bin");
       Contents contents = ZipCommon(t, h, 6);
       h.sfxSettings.binaryModule.reset();  // the program in front is kept
       WriteSource(t, "added.txt", Text(3000, 9), contents);
       EXPECT_EQ(h.Zip(), terSuccess);
       return contents;
     }},
    {"MemoryFiles", kPassword, "", 0,
     [](TempFolder& t, Host& h) {
       Contents contents;
       WriteSource(t, "disk.txt", Text(10000, 10), contents);
       h.memory = {{u"memory/one.txt", Text(50000, 11)}, {u"memory/empty.bin", ""}};
       contents["memory/one.txt"] = Expected{Text(50000, 11), false, {}};
       contents["memory/empty.bin"] = Expected{"", false, {}};
       h.encryptionPassword = kPassword;
       EXPECT_EQ(h.Zip(), terSuccess);
       return contents;
     }},
};

// ---- the programs --------------------------------------------------------------------------

// Python's zipfile, for what its command line cannot do: a password, and the names, times
// and comments it reads. Prints one line per entry: name, tab, the date and time, tab, the
// comment; then the archive comment.
constexpr const char* kPythonCheck = R"(import os, sys, zipfile
archive, target, password = sys.argv[1], sys.argv[2], sys.argv[3]
with zipfile.ZipFile(archive) as z:
    if password:
        z.setpassword(os.fsencode(password))
    bad = z.testzip()
    if bad is not None:
        print('bad entry', bad)
        sys.exit(1)
    z.extractall(target)
    for info in z.infolist():
        print('%s\t%04d-%02d-%02d %02d:%02d:%02d\t%s' % ((info.filename,) + info.date_time + (info.comment.decode('latin-1'),)))
    print('comment\t' + z.comment.decode('latin-1'))
)";

enum class Tool { kUnzip, kSevenZip, kPython, kBsdtar };

std::string ToolName(Tool tool) {
  switch (tool) {
    case Tool::kUnzip:
      return "unzip";
    case Tool::kSevenZip:
      return OnPath("7zz") ? "7zz" : "7z";
    case Tool::kPython:
      return "python3";
    case Tool::kBsdtar:
      return "bsdtar";
  }
  return "";
}

// The local time of kModified as Python's zipfile shows a DOS time.
std::string ModifiedAsDosText() {
  tm local{};
  const time_t at = kModified;
  localtime_r(&at, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

class ZipInteropTest : public ::testing::TestWithParam<std::tuple<size_t, Tool>> {
 protected:
  const Kind& kind() const { return kKinds[std::get<0>(GetParam())]; }
  Tool tool() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    if (!OnPath(ToolName(tool()))) GTEST_SKIP() << ToolName(tool()) << " is not installed";
    fs::create_directories(tmp.Native("src"));
    fs::create_directories(tmp.Native("out"));
    fs::create_directories(tmp.Native("x"));
    host.basePath = tmp.Path(u"src/");
    host.filesToProcess.SetMasks(u"*");
    host.zipFilename = tmp.Path(u"out/test.zip");
    host.tempFolder = tmp.Path(u"out/");
    contents = kind().make(tmp, host);
    archive = tmp.Native("out/test.zip").string();
    ASSERT_TRUE(fs::exists(archive));
  }

  // Checks what the program extracted into `folder` against the sources.
  void CheckExtracted(const fs::path& folder, bool times) {
    size_t files = 0;
    for (const auto& [name, expected] : contents) {
      SCOPED_TRACE(name);
      const fs::path path = folder / name;
      if (expected.folder) {
        EXPECT_TRUE(fs::is_directory(path));
        continue;
      }
      ++files;
      ASSERT_TRUE(fs::is_regular_file(path));
      EXPECT_TRUE(ReadAll(path) == expected.bytes) << "the extracted bytes differ";
      if (times) {
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, kModified);
      }
    }
    size_t found = 0;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      found += item.is_regular_file();
    }
    EXPECT_EQ(found, files) << "the archive holds other files";
  }

  ScopedTimeZone zone{kZone};
  TempFolder tmp;
  Host host;
  Contents contents;
  std::string archive;
};

TEST_P(ZipInteropTest, TestsAndExtractsToTheSameFiles) {
  const std::string program = ToolName(tool());
  const std::string password = kind().password;
  const fs::path target = tmp.Native("x");
  switch (tool()) {
    case Tool::kUnzip: {
      std::vector<std::string> test{"unzip", "-t"};
      if (!password.empty()) test.insert(test.end(), {"-P", password});
      test.push_back(archive);
      const PeerRun tested = RunProgram(test);
      EXPECT_EQ(tested.exitCode, 0) << tested.out;
      std::vector<std::string> extract{"unzip", "-o", "-q"};
      if (!password.empty()) extract.insert(extract.end(), {"-P", password});
      extract.insert(extract.end(), {archive, "-d", target.string()});
      const PeerRun extracted = RunProgram(extract);
      ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
      CheckExtracted(target, true);
      if (!kind().archiveComment.empty()) {
        const PeerRun comment = RunProgram({"unzip", "-z", archive});
        EXPECT_NE(comment.out.find(kind().archiveComment), std::string::npos) << comment.out;
      }
      break;
    }
    case Tool::kSevenZip: {
      std::vector<std::string> test{program, "t", "-bd"};
      test.push_back("-p" + password);  // an empty one stops 7-Zip from asking
      test.push_back(archive);
      const PeerRun tested = RunProgram(test);
      EXPECT_EQ(tested.exitCode, 0) << tested.out;
      if (kind().stub == 0) {
        EXPECT_EQ(tested.out.find("WARNING"), std::string::npos) << tested.out;
      } else {
        // 7-Zip warns of any program in front ("open with offset"), and names its size.
        EXPECT_NE(tested.out.find("Embedded Stub Size = " + std::to_string(kind().stub)),
                  std::string::npos)
            << tested.out;
      }
      const PeerRun extracted =
          RunProgram({program, "x", "-bd", "-y", "-p" + password, "-o" + target.string(), archive});
      ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
      CheckExtracted(target, true);
      break;
    }
    case Tool::kPython: {
      if (password.empty()) {
        const PeerRun tested = RunProgram({"python3", "-m", "zipfile", "-t", archive});
        EXPECT_EQ(tested.exitCode, 0) << tested.out;
      }
      const PeerRun checked =
          RunProgram({"python3", "-c", kPythonCheck, archive, target.string(), password});
      ASSERT_EQ(checked.exitCode, 0) << checked.out;
      // zipfile sets no times on what it extracts: the times are checked as it reads them.
      CheckExtracted(target, false);
      std::istringstream lines(checked.out);
      std::string line;
      size_t listed = 0;
      while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string name = line.substr(0, tab);
        if (name == "comment") {
          EXPECT_EQ(line.substr(tab + 1), kind().archiveComment);
          continue;
        }
        SCOPED_TRACE(name);
        ++listed;
        const auto found = contents.find(name);
        ASSERT_NE(found, contents.end()) << "not a source";
        const std::string rest = line.substr(tab + 1);
        const size_t second = rest.find('\t');
        if (!found->second.folder) {
          EXPECT_EQ(rest.substr(0, second), ModifiedAsDosText());
        }
        EXPECT_EQ(rest.substr(second + 1), found->second.comment);
      }
      EXPECT_EQ(listed, contents.size());
      break;
    }
    case Tool::kBsdtar: {
      const PeerRun listed = RunProgram({"bsdtar", "-tf", archive});
      EXPECT_EQ(listed.exitCode, 0) << listed.out;
      std::vector<std::string> extract{"bsdtar", "-x", "-f", archive, "-C", target.string()};
      if (!password.empty()) extract.insert(extract.end(), {"--passphrase", password});
      const PeerRun extracted = RunProgram(extract);
      ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
      CheckExtracted(target, true);
      break;
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<size_t, Tool>>& info) {
  static const char* const kTools[] = {"Unzip", "SevenZip", "Python", "Bsdtar"};
  return std::string(kKinds[std::get<0>(info.param)].name) + "_" +
         kTools[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Archives, ZipInteropTest,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kKinds)),
                                            ::testing::Values(Tool::kUnzip, Tool::kSevenZip,
                                                              Tool::kPython, Tool::kBsdtar)),
                         CaseName);

}  // namespace
}  // namespace tarnex
