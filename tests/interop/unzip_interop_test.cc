// Unzip and TestZipFile against archives that other programs write: Info-ZIP zip (default,
// stored, maximum, encrypted, with folders, behind a self-extractor stub with and without
// `zip -A`), Python's zipfile (stored, deflated, and written to a pipe so that every entry
// carries a data descriptor), 7-Zip (deflate, ZipCrypto, NTFS times) and bsdtar. Each
// archive is extracted by the program's own extractor and by the engine; both trees must
// hold the same files with the same bytes and modification times, the same folders, and the
// bytes of the files zipped; the archive must then test clean. Cases whose programs are not
// installed are skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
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

// Answers a password request once per entry with the archive's password.
class Host : public ZipEngine {
 public:
  // The base class decides first, and its refusal ends the request. Comparing entry.password with
  // the archive's password is what bounds the retries: an entry that already holds it is not sent
  // round again from here. An empty password means the case is not encrypted, so nothing is
  // supplied.
  bool RequestNewPassword(OperationStatus& status, ZipEntry& entry, bool& retry) override {
    if (!ZipEngine::RequestNewPassword(status, entry, retry)) return false;
    if (!password.empty() && entry.password != password) {
      entry.SetPassword(password, false);
      retry = true;
    }
    return true;
  }
  bool ReportSkippedFile(OperationStatus& status, ZipEntry& entry) override {
    log += "skipped " + WideToUtf8(entry.name) + ": " + std::to_string(entry.skipReason) + "\n";
    return ZipEngine::ReportSkippedFile(status, entry);
  }
  // A warning may concern no entry at all, so context is checked for null before its name is read.
  bool ReportWarning(OperationStatus& status, ZipEntry* context) override {
    log += "warning " + std::to_string(status.lastCode) +
           (context != nullptr ? " on " + WideToUtf8(context->name) : std::string()) + "\n";
    return ZipEngine::ReportWarning(status, context);
  }
  std::string password;
  // Collects skips and warnings over the host's whole life. It is never cleared, so a message
  // printed for TestZipFile also shows what Unzip logged before it.
  std::string log;
};

// A folder keeps empty bytes, and modified stays 0 when stat fails.
struct Item {
  bool folder = false;
  std::string bytes;
  time_t modified = 0;
};
using Tree = std::map<std::string, Item>;

// Keys are paths relative to root with forward slashes, and root itself gets no key. The map keeps
// them sorted, so name lists taken from two trees compare element by element. A root that does not
// exist makes the iterator throw.
Tree ReadTree(const fs::path& root) {
  Tree tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    Item entry;
    entry.folder = item.is_directory();
    struct stat st {};
    if (::stat(item.path().c_str(), &st) == 0) entry.modified = st.st_mtime;
    if (!entry.folder) {
      std::ifstream in(item.path(), std::ios::binary);
      entry.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    tree[fs::relative(item.path(), root).generic_string()] = std::move(entry);
  }
  return tree;
}

void SetModified(const fs::path& path, time_t when) {
  // utimensat takes the access time first and the modification time second; both get whole
  // seconds, so no fraction can upset a later comparison.
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The files every archive holds: text, incompressible data over several 32 KB blocks, an
// empty file, nested and empty folders. Odd seconds show how a writer rounds DOS times.
void WriteSources(const TempFolder& folder) {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i) + " of the text\n";
  // The fixed seed gives the same bytes on every run, so a failure can be repeated. 200000 bytes
  // span just over six blocks of 32 KB.
  std::mt19937 random(42);
  std::string noise(200000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  folder.WriteFile("src/hello.txt", "Hello from the interop test.\n");
  folder.WriteFile("src/data/text.txt", text);
  folder.WriteFile("src/data/random.bin", noise);
  folder.WriteFile("src/empty.txt", "");
  folder.WriteFile("src/folder/nested/deep.txt", "deep inside\n");
  fs::create_directories(folder.Native("src/emptydir"));
  // The times are set once all files are written, since writing would change them. Each step is
  // 90001 seconds, an odd number, so parity alternates: hello.txt gets 1615000000, data/text.txt
  // 1615090001, data/random.bin 1615180002. DOS times count in steps of two seconds and cannot
  // hold the odd ones exactly.
  time_t when = 1615000000;  // March 2021
  for (const char* name :
       {"hello.txt", "data/text.txt", "data/random.bin", "empty.txt", "folder/nested/deep.txt"}) {
    SetModified(folder.Native(std::string("src/") + name), when);
    when += 86400 + 3601;
  }
}

// Writers run inside src and name these entries one by one, so archive names carry no src/ or ./
// prefix and match the keys ReadTree makes. A new top-level source must be added here, or the
// Info-ZIP, 7-Zip and bsdtar archives will lack it.
const std::vector<std::string> kTopLevel = {"hello.txt", "data", "empty.txt", "folder", "emptydir"};

// Any mode other than stored deflates. In pipe mode argv[3] is never read and the archive goes to
// standard output, which cannot be rewound to fill in sizes, hence the data descriptors. Sorting
// folders in place also fixes the order in which os.walk descends. normpath turns ./hello.txt into
// hello.txt, and the root gets no entry of its own.
const char kPythonWriter[] = R"(
import os, sys, zipfile
mode, root = sys.argv[1], sys.argv[2]
method = zipfile.ZIP_STORED if mode == 'stored' else zipfile.ZIP_DEFLATED
out = sys.stdout.buffer if mode == 'pipe' else open(sys.argv[3], 'wb')
with zipfile.ZipFile(out, 'w', method) as archive:
    for folder, folders, files in os.walk(root):
        folders.sort()
        relative = os.path.relpath(folder, root)
        if relative != '.':
            archive.write(folder, relative + '/')
        for name in sorted(files):
            archive.write(os.path.join(folder, name), os.path.normpath(os.path.join(relative, name)))
)";

enum class Extractor { InfoZip, SevenZip, Bsdtar };

struct Case {
  const char* name;
  // The programs the case needs.
  std::vector<std::string> programs;
  // Writes `archive` from the folder `src`; false when the writer failed.
  std::function<bool(const TempFolder&, const fs::path& archive, std::string& why)> write;
  Extractor extractor;
  // Given to both the reference extractor and the engine. The writer's options carry their own
  // copy, so the two must be changed together. Empty means not encrypted.
  std::string password;
  // What the library does not read yet in this writer's archives: the rest is still checked,
  // then the case reports itself skipped with this text.
  const char* knownGap = nullptr;
};

// Fills why only on failure, with the exit code and the error output. Callers widen the accepted
// codes where a tool's nonzero exit is still good enough.
bool Succeeded(const PeerRun& run, std::string& why, std::initializer_list<int> accepted = {0}) {
  if (std::find(accepted.begin(), accepted.end(), run.exitCode) != accepted.end()) return true;
  why = "exit " + std::to_string(run.exitCode) + ": " + run.err;
  return false;
}

std::function<bool(const TempFolder&, const fs::path&, std::string&)> InfoZip(
    std::vector<std::string> options) {
  // The options are captured by value because the writer runs long after the case table was built.
  // With -9 the command becomes zip -r -q -9, then the archive, then the top-level names.
  return [options](const TempFolder& folder, const fs::path& archive, std::string& why) {
    std::vector<std::string> args = {"zip", "-r", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(archive.string());
    args.insert(args.end(), kTopLevel.begin(), kTopLevel.end());
    return Succeeded(RunPeer(args, folder.Native("src")), why);
  };
}

// An archive behind a program stub; `adjust` runs `zip -A` so the offsets count the stub.
std::function<bool(const TempFolder&, const fs::path&, std::string&)> SelfExtractor(bool adjust) {
  return [adjust](const TempFolder& folder, const fs::path& archive, std::string& why) {
    const fs::path plain = folder.Native("plain.zip");
    if (!InfoZip({})(folder, plain, why)) return false;
    std::string stub = "MZ";
    // Pads the two-byte MZ to 4096 bytes. The first local header, at offset 0 in plain.zip, then
    // lies at 4096 in the archive: unadjusted, the directory still says 0 and the reader must work
    // out the shift; after zip -A it says 4096.
    stub.resize(4096, '\x90');
    std::ifstream in(plain, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // zip -A opens it.
    std::ofstream(archive, std::ios::binary) << stub << zip;
    if (!adjust) return true;
    return Succeeded(RunPeer({"zip", "-A", "-q", archive.string()}, folder.Root()), why);
  };
}

std::function<bool(const TempFolder&, const fs::path&, std::string&)> Python(std::string mode) {
  return [mode](const TempFolder& folder, const fs::path& archive, std::string& why) {
    const bool pipe = mode == "pipe";
    std::vector<std::string> args = {"python3", "-c", kPythonWriter, mode,
                                     folder.Native("src").string()};
    if (!pipe) args.push_back(archive.string());
    const PeerRun run = RunPeer(args, folder.Root());
    if (!Succeeded(run, why)) return false;
    // The captured output becomes the archive byte for byte, so it must hold standard output
    // alone, with no error text mixed in.
    if (pipe) std::ofstream(archive, std::ios::binary) << run.out;
    return true;
  };
}

std::function<bool(const TempFolder&, const fs::path&, std::string&)> SevenZipWriter(
    std::vector<std::string> options) {
  return [options](const TempFolder& folder, const fs::path& archive, std::string& why) {
    std::vector<std::string> args = {SevenZip(), "a", "-tzip", "-bd", "-bso0", "-bsp0"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(archive.string());
    args.insert(args.end(), kTopLevel.begin(), kTopLevel.end());
    return Succeeded(RunPeer(args, folder.Native("src")), why);
  };
}

std::function<bool(const TempFolder&, const fs::path&, std::string&)> BsdtarWriter() {
  return [](const TempFolder& folder, const fs::path& archive, std::string& why) {
    std::vector<std::string> args = {"bsdtar", "--format", "zip", "-cf", archive.string()};
    args.insert(args.end(), kTopLevel.begin(), kTopLevel.end());
    return Succeeded(RunPeer(args, folder.Native("src")), why);
  };
}

// Unpacks the archive with the reference program, giving the tree the engine's result is measured
// against. The bsdtar branch passes no password, so an encrypted case must choose one of the other
// extractors.
bool ExtractWithTool(const Case& c, const fs::path& archive, const fs::path& into,
                     std::string& why) {
  fs::create_directories(into);
  switch (c.extractor) {
    case Extractor::InfoZip: {
      // The -o here and the -y for 7-Zip answer overwrite questions in advance, so neither program
      // stops to wait for input.
      std::vector<std::string> args = {"unzip", "-q", "-o"};
      if (!c.password.empty()) args.insert(args.end(), {"-P", c.password});
      args.insert(args.end(), {archive.string(), "-d", into.string()});
      // 1: warnings only, such as a stub in front that the offsets do not count.
      return Succeeded(RunPeer(args, into), why, {0, 1});
    }
    case Extractor::SevenZip: {
      std::vector<std::string> args = {SevenZip(),          "x", "-y", "-bd", "-bso0", "-bsp0",
                                       "-o" + into.string()};
      if (!c.password.empty()) args.push_back("-p" + c.password);
      args.push_back(archive.string());
      return Succeeded(RunPeer(args, into), why);
    }
    case Extractor::Bsdtar:
      return Succeeded(RunPeer({"bsdtar", "-xf", archive.string(), "-C", into.string()}, into),
                       why);
  }
  return false;
}

// Rows are filled in member order, and those that leave out the last member get a null knownGap.
// The first member becomes part of the test's name, so it must be unique and made of letters and
// digits.
std::vector<Case> Cases() {
  return {
      {"InfoZipDefault", {"zip", "unzip"}, InfoZip({}), Extractor::InfoZip, ""},
      {"InfoZipStored", {"zip", "unzip"}, InfoZip({"-0"}), Extractor::InfoZip, ""},
      {"InfoZipMaximum", {"zip", "unzip"}, InfoZip({"-9"}), Extractor::InfoZip, ""},
      {"InfoZipEncrypted",
       {"zip", "unzip"},
       InfoZip({"-P", "zip secret"}),
       Extractor::InfoZip,
       "zip secret"},
      {"InfoZipSelfExtractorAdjusted",
       {"zip", "unzip"},
       SelfExtractor(true),
       Extractor::InfoZip,
       ""},
      {"InfoZipSelfExtractorUnadjusted",
       {"zip", "unzip"},
       SelfExtractor(false),
       Extractor::InfoZip,
       ""},
      {"PythonStored", {"python3", "unzip"}, Python("stored"), Extractor::InfoZip, ""},
      {"PythonDeflated", {"python3", "unzip"}, Python("deflated"), Extractor::InfoZip, ""},
      {"PythonPipeDescriptors", {"python3", "unzip"}, Python("pipe"), Extractor::InfoZip, ""},
      {"SevenZipDeflate",
       {"7z"},
       SevenZipWriter({"-mm=Deflate", "-mtc=on"}),
       Extractor::SevenZip,
       ""},
      {"SevenZipZipCrypto",
       {"7z"},
       SevenZipWriter({"-pseven secret", "-mem=ZipCrypto"}),
       Extractor::SevenZip,
       "seven secret"},
      {"Bsdtar",
       {"bsdtar"},
       BsdtarWriter(),
       Extractor::Bsdtar,
       "",
       "bsdtar marks folder entries only by their Unix mode (MS-DOS attributes 0), which the "
       "entry record does not yet take as the folder attribute (113 for each folder), and "
       "writes all three times into the central extended time stamp, which the extra-field "
       "reader warns about (316)"},
  };
}

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class UnzipInterop : public ::testing::TestWithParam<Case> {};

TEST_P(UnzipInterop, ExtractsLikeTheWritersOwnExtractorAndTestsClean) {
  const Case& c = GetParam();
  for (const std::string& program : c.programs) {
    // Here 7z stands for whichever 7-Zip program SevenZip finds, while other names are looked up
    // as written.
    if (program == "7z" ? SevenZip().empty() : !OnPath(program)) {
      GTEST_SKIP() << program << " is not installed";
    }
  }
  // A zone with summer time, passed on to the programs, so DOS times go through local time.
  const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  TempFolder folder;
  WriteSources(folder);
  const fs::path archive = folder.Native("archive.zip");
  std::string why;
  ASSERT_TRUE(c.write(folder, archive, why)) << why;
  ASSERT_TRUE(ExtractWithTool(c, archive, folder.Native("theirs"), why)) << why;

  Host host;
  host.zipFilename = folder.Path(u"archive.zip");
  host.unzipToFolder = folder.Path(u"ours");
  host.excludedFileAttributes = 0;  // folders are extracted too
  host.password = c.password;
  const bool gap = c.knownGap != nullptr;
  const int32_t result = host.Unzip();
  // With a known gap the folder entries may make Unzip report an error, so its result is not
  // checked; the files are still compared below.
  if (!gap) {
    ASSERT_EQ(result, 0) << host.log;
  }

  const Tree theirs = ReadTree(folder.Native("theirs"));
  const Tree ours = ReadTree(folder.Native("ours"));
  const Tree sources = ReadTree(folder.Native("src"));
  std::vector<std::string> theirNames;
  std::vector<std::string> ourNames;
  for (const auto& [name, item] : theirs) {
    // A known gap concerns folder entries only, so folders are left out of both name lists and
    // files must still match exactly.
    if (!gap || !item.folder) theirNames.push_back(name);
  }
  for (const auto& [name, item] : ours) {
    if (!gap || !item.folder) ourNames.push_back(name);
  }
  EXPECT_EQ(ourNames, theirNames);
  for (const auto& [name, item] : ours) {
    const auto their = theirs.find(name);
    // A file missing from their tree has already failed the name comparison above.
    if (their == theirs.end()) continue;
    EXPECT_EQ(item.folder, their->second.folder) << name;
    if (item.folder) continue;  // folders get their times before their contents change them
    // Compared inside EXPECT_TRUE so that a mismatch prints the name and not hundreds of kilobytes
    // of content.
    EXPECT_TRUE(item.bytes == their->second.bytes) << name;
    // Times are held against the other extractor and not the sources, because a writer that stores
    // DOS times has already rounded the odd seconds.
    EXPECT_EQ(item.modified, their->second.modified) << name;
    const auto source = sources.find(name);
    ASSERT_NE(source, sources.end()) << name;
    EXPECT_TRUE(item.bytes == source->second.bytes) << name;
  }
  // Placed after the file comparisons so that they still run; the empty folder check and both
  // archive tests below are left out for such a case.
  if (gap) GTEST_SKIP() << c.knownGap;
  // No file lies in emptydir, so only its own folder entry can have created it. The count is
  // checked first because at would throw on a missing key.
  EXPECT_TRUE(ours.count("emptydir") == 1 && ours.at("emptydir").folder);

  EXPECT_EQ(host.TestZipFile(true), 0) << host.log;
  EXPECT_EQ(host.TestZipFile(false), 0) << host.log;
}

INSTANTIATE_TEST_SUITE_P(Writers, UnzipInterop, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace tarnex
