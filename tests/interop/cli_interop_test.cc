// The `tarnex` program against other zip programs: trees zipped by tarnex (deflated, stored,
// encrypted, split and converted back) pass `unzip -t`, `7zz t` (or 7z), `python3 -m zipfile
// -t` and `bsdtar -tf` and come out of each of them identical, names, contents and times;
// archives written by those programs are listed, tested and extracted by tarnex identically.
// A peer that is not installed is skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/peer_tools.h"
#include "tools/cli_fixture.h"

namespace tarnex::testing {
namespace {

// One peer: how it tests, lists and extracts an archive, and how it writes one of a folder.
struct Peer {
  std::string name;
  std::string program;               // must be on the path
  std::vector<std::string> test;     // + archive
  std::vector<std::string> extract;  // archive and folder substituted for @A and @D
  std::vector<std::string> create;   // archive and folder substituted for @A and @D
  std::string testSays;              // text its test prints on success (empty: exit 0 only)
  bool restoresTimes = true;         // its extraction sets the archived times
};

std::vector<Peer> Peers() {
  const std::string seven = SevenZip();
  const std::string python =
      "import os, sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "  for root, dirs, files in sorted(os.walk(sys.argv[2])):\n"
      "    for f in sorted(files):\n"
      "      p = os.path.join(root, f)\n"
      "      z.write(p, os.path.relpath(p, sys.argv[2]))\n";
  return {
      {"unzip", "unzip", {"unzip", "-t"}, {"unzip", "-q", "@A", "-d", "@D"}, {}, "", true},
      {"zip", "zip", {}, {}, {"sh", "-c", "cd @D && zip -q -r @A ."}, "", true},
      {"7-Zip",
       seven.empty() ? "7zz" : seven,
       {seven, "t"},
       {seven, "x", "-y", "-bd", "-o@D", "@A"},
       {"sh", "-c", "cd @D && " + seven + " a -tzip -bd @A ."},
       "Everything is Ok",
       true},
      {"python3 zipfile",
       "python3",
       {"python3", "-m", "zipfile", "-t"},
       {"python3", "-m", "zipfile", "-e", "@A", "@D"},
       {"python3", "-c", python, "@A", "@D"},
       "Done testing",
       false},
      // bsdtar marks folders by their Unix mode only and repeats all three times in the
      // central time stamp; named one by one, its entries carry no "./" prefix.
      {"bsdtar",
       "bsdtar",
       {"bsdtar", "-tf"},
       {"bsdtar", "-xf", "@A", "-C", "@D"},
       {"bsdtar", "--format", "zip", "-cf", "@A", "-C", "@D", "a.txt", "empty.txt", "docs"},
       "",
       true},
  };
}

std::vector<std::string> Substitute(std::vector<std::string> args, const std::string& archive,
                                    const std::string& folder) {
  for (std::string& arg : args) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@A", archive},
                                      std::pair<std::string, std::string>{"@D", folder}}) {
      for (size_t at = arg.find(mark); at != std::string::npos; at = arg.find(mark, at)) {
        arg.replace(at, mark.size(), value);
        at += value.size();
      }
    }
  }
  return args;
}

class CliInteropTest : public CliTest {
 protected:
  void SetUp() override {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "row " + std::to_string(i % 97) + " of text\n";
    files_ = {
        {"a.txt", "alpha\n"},
        {"empty.txt", ""},
        {"docs/large.txt", text},
        {"docs/random.bin", PseudoRandom(100000, 3)},
        {"docs/deep/er/note.md", "# note\n"},
    };
    for (const auto& [name, content] : files_) Write("tree/" + name, content);
  }

  RunResult RunPeer(const std::vector<std::string>& args) {
    return RunProgram(args, ChildOptions());
  }

  // Contents (and, with `times`, modification times) of every file under `folder` equal
  // the tree's.
  void ExpectSameTree(const std::string& folder, bool times = true) {
    EXPECT_EQ(Files(folder), Files("tree")) << folder;
    if (!times) return;
    for (const auto& [name, content] : files_) {
      struct stat info {};
      ASSERT_EQ(stat(PathOf(folder + "/" + name).c_str(), &info), 0) << folder << "/" << name;
      EXPECT_EQ(info.st_mtime, kTreeTime) << folder << "/" << name;
    }
  }

  std::map<std::string, std::string> files_;
};

// The zip flavours tarnex writes, each checked by every peer.
TEST_F(CliInteropTest, ArchivesWrittenByTarnexPassEveryPeer) {
  struct Flavour {
    std::string name;
    std::vector<std::string> zipOptions;
  };
  const std::vector<Flavour> flavours = {
      {"deflated", {}},
      {"stored", {"--store"}},
      {"level 9 with Info-ZIP times", {"-9", "--extra", "ut"}},
      {"level 1 with folder entries", {"-1", "--folders"}},
  };
  for (const Flavour& flavour : flavours) {
    SCOPED_TRACE(flavour.name);
    std::vector<std::string> args = {"zip", "made.zip", "-r", "-b", "tree", "*"};
    args.insert(args.end(), flavour.zipOptions.begin(), flavour.zipOptions.end());
    std::filesystem::remove(PathOf("made.zip"));
    ASSERT_EQ(Tarnex(args).exitCode, 0);
    for (const Peer& peer : Peers()) {
      if (peer.test.empty() || !OnPath(peer.program)) continue;
      SCOPED_TRACE(peer.name);
      std::vector<std::string> test = peer.test;
      test.push_back(PathOf("made.zip").string());
      const RunResult tested = RunPeer(test);
      EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
      if (!peer.testSays.empty()) {
        EXPECT_NE(tested.out.find(peer.testSays), std::string::npos) << tested.out;
      }
      const std::string out = "out-" + peer.program;
      std::filesystem::remove_all(PathOf(out));
      std::filesystem::create_directories(PathOf(out));
      const RunResult extracted =
          RunPeer(Substitute(peer.extract, PathOf("made.zip").string(), PathOf(out).string()));
      EXPECT_EQ(extracted.exitCode, 0) << extracted.out << extracted.err;
      ExpectSameTree(out, peer.restoresTimes);
    }
  }
}

TEST_F(CliInteropTest, EncryptedAndSplitArchivesFromTarnexOpenElsewhere) {
  RunOptions withPassword;
  withPassword.env["TARNEX_PASSWORD"] = "Sesame-4711";
  ASSERT_EQ(Tarnex({"zip", "enc.zip", "-r", "-b", "tree", "*"}, withPassword).exitCode, 0);
  if (OnPath("unzip")) {
    EXPECT_EQ(RunPeer({"unzip", "-t", "-P", "Sesame-4711", PathOf("enc.zip").string()}).exitCode,
              0);
    EXPECT_NE(RunPeer({"unzip", "-t", "-P", "wrong", PathOf("enc.zip").string()}).exitCode, 0);
    ASSERT_EQ(RunPeer({"unzip", "-q", "-P", "Sesame-4711", PathOf("enc.zip").string(), "-d",
                       PathOf("out-enc").string()})
                  .exitCode,
              0);
    ExpectSameTree("out-enc");
  }
  const std::string seven = SevenZip();
  if (!seven.empty()) {
    EXPECT_EQ(RunPeer({seven, "t", "-pSesame-4711", PathOf("enc.zip").string()}).exitCode, 0);
  }

  // A split archive joined by tarnex is an ordinary archive for everyone.
  ASSERT_EQ(Tarnex({"zip", "split.zip", "-r", "-b", "tree", "*", "--split", "40k"}).exitCode, 0);
  ASSERT_EQ(Tarnex({"convert", "split.zip", "joined.zip"}).exitCode, 0);
  if (OnPath("unzip")) {
    EXPECT_EQ(RunPeer({"unzip", "-t", PathOf("joined.zip").string()}).exitCode, 0);
  }
  if (OnPath("python3")) {
    const RunResult python =
        RunPeer({"python3", "-m", "zipfile", "-t", PathOf("joined.zip").string()});
    EXPECT_NE(python.out.find("Done testing"), std::string::npos) << python.out << python.err;
  }
}

TEST_F(CliInteropTest, ArchivesWrittenByPeersAreListedTestedAndExtracted) {
  int checked = 0;
  for (const Peer& peer : Peers()) {
    if (peer.create.empty() || !OnPath(peer.program)) continue;
    SCOPED_TRACE(peer.name);
    const std::string archive = "peer-" + peer.program + ".zip";
    const RunResult made =
        RunPeer(Substitute(peer.create, PathOf(archive).string(), PathOf("tree").string()));
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;

    // Folder entries are listed but excluded by default; the files are all there.
    std::vector<std::string> names;
    for (const JsonValue& entry : ListEntries(archive)) {
      std::string name = entry.Find("name")->text;
      if (name.starts_with("./")) name.erase(0, 2);
      if (!name.empty() && name.back() != '/' && name != ".") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (const auto& [name, content] : files_) expected.push_back(name);
    EXPECT_EQ(names, expected);

    const std::string out = "out-" + peer.program;
    const RunResult tested = Tarnex({"test", archive});
    EXPECT_EQ(tested.exitCode, 0) << tested.err;
    EXPECT_EQ(tested.err, "");
    const RunResult extracted = Tarnex({"unzip", archive, "-d", out, "--folders"});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(extracted.err, "");
    // Folder entries make the folders, the deep one too.
    EXPECT_TRUE(std::filesystem::is_directory(PathOf(out + "/docs/deep/er")));
    ExpectSameTree(out);
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no zip program to compare with";
}

}  // namespace
}  // namespace tarnex::testing
