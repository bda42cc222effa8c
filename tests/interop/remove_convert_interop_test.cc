// RemoveFiles and Convert results against other zip programs: sources written by Info-ZIP
// zip (plain, encrypted, behind the unzipsfx self-extractor) and by Python's zipfile onto a
// pipe (every entry with a data descriptor, an archive comment) are rewritten without some
// entries, copied, renamed under a folder, sent through a split set and back, merged into
// an existing archive (through a temporary file and in place) and given a self-extractor.
// Every single-file result must pass `unzip -t`, `7zz t` (or `7z t`), `python3 -m zipfile -t`
// and `bsdtar -tf` (which must list exactly the entries of its central directory); the
// self-extracting results must also test clean when run. Each program that is not installed
// skips its own case.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/remove_convert_test_support.h"
#include "engine/result_codes.h"
#include "engine/zip_engine.h"
#include "storage/code_page.h"
#include "support/peer_tools.h"
#include "support/temp_folder.h"

namespace tarnex {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Answers the replace question by replacing the existing entry.
class ReplacingEngine : public ZipEngine {
 public:
  bool ConfirmReplace(OperationStatus& status, ZipEntry& newEntry, ZipEntry& existing) override {
    existing.skipReason = tsrSkipUser;
    return ZipEngine::ConfirmReplace(status, newEntry, existing);
  }
};

// One archive made by RemoveFiles or Convert.
struct Result {
  std::string title;
  fs::path path;
  std::string password;  // empty: not encrypted
  bool selfExtracting = false;
};

// Makes the sources with Info-ZIP zip and Python, then every result, in one folder.
class ResultMaker {
 public:
  explicit ResultMaker(const TempFolder& folder) : tmp_(folder) {}

  // False (with the reason) when a program needed for the sources is missing.
  bool Make(std::string& missing) {
    if (!OnPath("zip")) {
      missing = "Info-ZIP zip";
      return false;
    }
    MakeTree();
    Zip({"zip", "-qr", "infozip.zip", "tree"});
    Zip({"zip", "-qr", "-P", "secret", "encrypted.zip", "tree"});
    Zip({"zip", "-qr", "../other.zip", "x.txt", "tree"}, "other");
    const bool python = OnPath("python3");
    if (python) MakePythonSource();

    Remove("removed.zip", "infozip.zip", u"*.log", true);
    if (python) Remove("removed-python.zip", "python.zip", u"tree\\a.txt", false);
    if (!StubPath().empty()) {
      // A real self-extractor stub in front of an archive whose offsets `zip -A` adjusted.
      const std::string stub = ReadWholeFile(StubPath());
      WriteWholeFile(tmp_.Native("sfx-source.exe"),
                     stub + ReadWholeFile(tmp_.Native("infozip.zip")));
      Zip({"zip", "-qA", "sfx-source.exe"});
      Remove("removed-sfx.exe", "sfx-source.exe", u"*.log", true);
      results_.back().selfExtracting = true;
    }

    Convert("converted.zip", "infozip.zip", [](ZipEngine&) {});
    if (python) Convert("converted-python.zip", "python.zip", [](ZipEngine&) {});
    Convert("renamed.zip", "infozip.zip", [](ZipEngine& e) { e.unzipToFolder = u"prefix"; });
    Convert("flattened.zip", "infozip.zip", [](ZipEngine& e) {
      e.preservePaths = false;
      e.excludedFileAttributes = tfaFolder;  // flattened folders name nothing
    });
    Convert("split.zip", "infozip.zip", [](ZipEngine& e) { e.splitSize = 40000; });
    EXPECT_TRUE(fs::exists(tmp_.Native("split.z02")));
    results_.pop_back();  // the split set is no single file; its way back is
    Convert("back.zip", "split.zip", [](ZipEngine&) {});

    fs::copy_file(tmp_.Native("other.zip"), tmp_.Native("merged.zip"));
    Convert("merged.zip", "infozip.zip", [](ZipEngine&) {});
    fs::copy_file(tmp_.Native("infozip.zip"), tmp_.Native("replaced.zip"));
    Convert("replaced.zip", "converted.zip", [](ZipEngine&) {});
    fs::copy_file(tmp_.Native("other.zip"), tmp_.Native("inplace.zip"));
    Convert("inplace.zip", "infozip.zip", [](ZipEngine& e) { e.useTempFile = false; });
    // Merged through a temporary file the clashing entries were replaced; in place they were
    // turned away and the destination's own stayed.
    const Names source = ReadRawArchiveFile(tmp_.Native("infozip.zip")).Names();
    Names merged{"x.txt"};
    merged.insert(merged.end(), source.begin(), source.end());
    EXPECT_EQ(ReadRawArchiveFile(tmp_.Native("merged.zip")).Names(), merged);
    Names inPlace = ReadRawArchiveFile(tmp_.Native("other.zip")).Names();
    for (const std::string& name : source) {
      if (name != "tree/" && name != "tree/a.txt") inPlace.push_back(name);
    }
    EXPECT_EQ(ReadRawArchiveFile(tmp_.Native("inplace.zip")).Names(), inPlace);
    EXPECT_EQ(inPlace.size(), merged.size());

    Convert("encrypted-copy.zip", "encrypted.zip", [](ZipEngine&) {});
    results_.back().password = "secret";

    const fs::path stub = StubPath();
    if (stub.empty()) {
      WriteWholeFile(tmp_.Native("module.bin"), "MZ" + RandomBytes(9000, 5));
    } else {
      fs::copy_file(stub, tmp_.Native("module.bin"));
    }
    Convert("setup.exe", "infozip.zip",
            [&](ZipEngine& e) { e.sfxSettings.binaryModule = tmp_.Path(u"module.bin"); });
    results_.back().selfExtracting = !stub.empty();
    return true;
  }

  const std::vector<Result>& Results() const { return results_; }

 private:
  static fs::path StubPath() {
    for (const char* candidate : {"/usr/bin/unzipsfx", "/usr/local/bin/unzipsfx"}) {
      if (fs::exists(candidate)) return candidate;
    }
    return {};
  }

  void MakeTree() {
    tmp_.WriteFile("tree/a.txt", "alpha, the first file\n");
    std::ostringstream numbers;
    for (int i = 0; i < 4000; ++i) numbers << i << " squared is " << i * i << "\n";
    tmp_.WriteFile("tree/sub/b.log", numbers.str());
    tmp_.WriteFile("tree/sub/deeper/c.bin", RandomBytes(70000, 11));
    tmp_.WriteFile("tree/empty.txt", "");
    fs::create_directories(tmp_.Native("tree/hollow"));
    // Zipped from its own folder: its tree/a.txt clashes with the first tree's.
    tmp_.WriteFile("other/x.txt", "from the other archive\n");
    tmp_.WriteFile("other/tree/a.txt", "the other archive's a.txt, replaced when merged\n");
  }

  void Zip(const std::vector<std::string>& args, const char* folder = "") {
    const PeerRun run = RunPeer(args, tmp_.Native(folder), PeerOutput::kMerged);
    ASSERT_EQ(run.exitCode, 0) << run.out;
  }

  // Written onto a pipe, so that every entry carries a data descriptor; with a comment.
  void MakePythonSource() {
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.comment = b'written by python'\n"
        "    z.writestr('tree/a.txt', 'alpha from python\\n' * 50)\n"
        "    z.writestr('tree/stored.bin', bytes(range(256)) * 40, zipfile.ZIP_STORED)\n"
        "    z.writestr('tree/sub/', '')\n"
        "    z.writestr('tree/sub/b.txt', 'beta ' * 3000)\n";
    WriteWholeFile(tmp_.Native("make.py"), script);
    const PeerRun run =
        RunPeerShell("python3 make.py | cat > python.zip", tmp_.Root(), PeerOutput::kMerged);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    for (const RawEntry& entry : ReadRawArchiveFile(tmp_.Native("python.zip")).entries) {
      EXPECT_TRUE(entry.descriptor) << entry.name;
    }
  }

  void Remove(const std::string& name, const std::string& from, const char16_t* masks,
              bool subfolders) {
    fs::copy_file(tmp_.Native(from), tmp_.Native(name), fs::copy_options::overwrite_existing);
    ZipEngine engine;
    engine.zipFilename = tmp_.Path(Utf8ToWide(name));
    engine.filesToProcess.SetMasks(masks);
    engine.processSubfolders = subfolders;
    EXPECT_EQ(engine.RemoveFiles(), terSuccess) << name;
    results_.push_back({name, tmp_.Native(name), "", false});
  }

  void Convert(const std::string& name, const std::string& from,
               const std::function<void(ZipEngine&)>& settings) {
    ReplacingEngine engine;
    engine.zipFilename = tmp_.Path(Utf8ToWide(from));
    engine.excludedFileAttributes = 0;
    settings(engine);
    EXPECT_EQ(engine.Convert(tmp_.Path(Utf8ToWide(name))), terSuccess) << name;
    results_.push_back({name, tmp_.Native(name), "", false});
  }

  const TempFolder& tmp_;
  std::vector<Result> results_;
};

struct Peer {
  const char* title;
  std::vector<const char*> programs;  // the first one installed is used
  // The command that tests `archive` (with `password` when not empty); empty: not possible.
  std::function<std::vector<std::string>(const std::string& program, const std::string& archive,
                                         const std::string& password)>
      command;
  // Extra checks of the program's output.
  std::function<void(const std::string& output, const RawArchive& archive)> check;
};

void PrintTo(const Peer& peer, std::ostream* out) {
  *out << peer.title;
}

const Peer kPeers[] = {
    {"unzip",
     {"unzip"},
     [](const std::string& program, const std::string& archive, const std::string& password) {
       std::vector<std::string> args{program, "-t"};
       if (!password.empty()) args.insert(args.end(), {"-P", password});
       args.push_back(archive);
       return args;
     },
     nullptr},
    {"SevenZip",
     {"7zz", "7z"},
     [](const std::string& program, const std::string& archive, const std::string& password) {
       std::vector<std::string> args{program, "t"};
       if (!password.empty()) args.push_back("-p" + password);
       args.push_back(archive);
       return args;
     },
     nullptr},
    {"PythonZipfile",
     {"python3"},
     [](const std::string& program, const std::string& archive, const std::string& password) {
       // The command line takes no password.
       if (!password.empty()) return std::vector<std::string>{};
       return std::vector<std::string>{program, "-m", "zipfile", "-t", archive};
     },
     // A damaged entry is named in the output, but the exit status stays 0.
     [](const std::string& output, const RawArchive&) {
       EXPECT_NE(output.find("Done testing"), std::string::npos) << output;
       EXPECT_EQ(output.find("corrupted"), std::string::npos) << output;
     }},
    {"bsdtar",
     {"bsdtar"},
     [](const std::string& program, const std::string& archive, const std::string&) {
       return std::vector<std::string>{program, "-tf", archive};
     },
     [](const std::string& output, const RawArchive& archive) {
       std::vector<std::string> listed;
       std::istringstream lines(output);
       for (std::string line; std::getline(lines, line);) listed.push_back(line);
       EXPECT_EQ(listed, archive.Names());
     }},
};

class PeersAcceptTest : public ::testing::TestWithParam<Peer> {};

TEST_P(PeersAcceptTest, EveryResultOfRemoveAndConvert) {
  const Peer& peer = GetParam();
  std::string program;
  for (const char* candidate : peer.programs) {
    if (OnPath(candidate)) {
      program = candidate;
      break;
    }
  }
  if (program.empty()) GTEST_SKIP() << peer.title << " is not installed";

  TempFolder tmp;
  ResultMaker maker(tmp);
  std::string missing;
  if (!maker.Make(missing)) GTEST_SKIP() << missing << " is not installed";
  ASSERT_FALSE(HasFailure());
  ASSERT_GE(maker.Results().size(), 10u);

  for (const Result& result : maker.Results()) {
    SCOPED_TRACE(result.title);
    const RawArchive archive = ReadRawArchiveFile(result.path);
    ASSERT_TRUE(archive.ok) << archive.error;
    EXPECT_FALSE(archive.entries.empty());
    const auto args = peer.command(program, result.path.string(), result.password);
    if (args.empty()) continue;
    const PeerRun run = RunPeer(args, tmp.Root(), PeerOutput::kMerged);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    if (peer.check) peer.check(run.out, archive);
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, PeersAcceptTest, ::testing::ValuesIn(kPeers),
                         [](const auto& testCase) { return std::string(testCase.param.title); });

// The results that carry the unzipsfx program in front still work as self-extractors.
TEST(SelfExtractingResultTest, RunsAndTestsItsOwnEntries) {
  TempFolder tmp;
  ResultMaker maker(tmp);
  std::string missing;
  if (!maker.Make(missing)) GTEST_SKIP() << missing << " is not installed";
  int ran = 0;
  for (const Result& result : maker.Results()) {
    if (!result.selfExtracting) continue;
    SCOPED_TRACE(result.title);
    fs::permissions(result.path, fs::perms::owner_exec, fs::perm_options::add);
    const PeerRun run = RunPeer({result.path.string(), "-t"}, tmp.Root(), PeerOutput::kMerged);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("No errors detected"), std::string::npos) << run.out;
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "unzipsfx is not installed";
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace tarnex
