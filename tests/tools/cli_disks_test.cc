// Spanned archives through the host, with a folder standing in for a removable drive (the
// tarnex_cli_removable build): the insert-disk and disk-not-empty prompts answered through a
// pseudo-terminal while the test swaps the disks, the labels the disks get, and the answer
// without a terminal (517).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/result_codes.h"
#include "tools/cli_fixture.h"

namespace tarnex::testing {
namespace {

class CliDisksTest : public CliTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(PathOf("drive"));
    std::filesystem::create_directories(PathOf("disks"));
    Write("tree/a.txt", PseudoRandom(30000, 1));
    Write("tree/b.txt", PseudoRandom(30000, 2));
    Write("tree/c.txt", "small\n");
  }

  RunOptions DriveOptions() const {
    RunOptions options = ChildOptions();
    options.env["TARNEX_TEST_DRIVE"] = PathOf("drive").string();
    options.env["TARNEX_TEST_DISK_CAPACITY"] = "24000";
    options.env["TERM"] = "dumb";
    return options;
  }
  TerminalSession Session(std::vector<std::string> args) {
    args.insert(args.begin(), TARNEX_REMOVABLE_CLI_PATH);
    return TerminalSession(args, DriveOptions());
  }
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), TARNEX_REMOVABLE_CLI_PATH);
    return RunProgram(args, DriveOptions());
  }

  // The person at the drive: takes the disk out (keeping its files and label) and puts disk
  // `number` in, a blank one unless it was in the drive before. `junk` leaves a file on a
  // blank disk.
  void InsertDisk(int number, bool junk = false) {
    const auto keep = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
      if (std::filesystem::exists(from)) std::filesystem::rename(from, to);
    };
    const std::string out = "disks/disk" + std::to_string(current_);
    keep(PathOf("drive"), PathOf(out));
    keep(PathOf("drive.label"), PathOf(out + ".label"));
    const std::string in = "disks/disk" + std::to_string(number);
    if (std::filesystem::exists(PathOf(in))) {
      keep(PathOf(in), PathOf("drive"));
      keep(PathOf(in + ".label"), PathOf("drive.label"));
    } else {
      std::filesystem::create_directories(PathOf("drive"));
      if (junk) Write("drive/old-notes.txt", "left on the disk\n");
    }
    current_ = number;
  }

  // Answers every insert-disk prompt of `session` by inserting the disk asked for; the
  // second blank disk comes with a file on it, which is erased when the program asks.
  // The disk numbers asked for, in order.
  std::vector<int> PlayTheDrive(TerminalSession& session, bool junkOnSecond) {
    std::vector<int> asked;
    for (;;) {
      const int prompt = session.ExpectAny({"Insert disk ", "Insert the last disk", "not empty"});
      if (prompt < 0) break;
      if (prompt == 2) {
        session.Type("e\n");
        continue;
      }
      int number = 0;
      if (prompt == 0) {
        EXPECT_TRUE(session.Expect(" of "));
        const std::string& text = session.Transcript();
        const size_t at = text.rfind("Insert disk ") + 12;
        number = std::stoi(text.substr(at));
      } else {
        number = highest_;
      }
      asked.push_back(number);
      EXPECT_TRUE(session.Expect("(a to abort): ")) << session.Transcript();
      InsertDisk(number,
                 junkOnSecond && number == 2 && !std::filesystem::exists(PathOf("disks/disk2")));
      highest_ = std::max(highest_, number);
      session.Type("\n");
    }
    return asked;
  }

  int current_ = 1;
  int highest_ = 1;
};

TEST_F(CliDisksTest, ASpannedArchiveIsWrittenAndReadDiskByDisk) {
  TerminalSession zip = Session({"zip", "drive/span.zip", "-0", "-b", "tree", "*"});
  const std::vector<int> written = PlayTheDrive(zip, true);
  const RunResult zipped = zip.Wait();
  ASSERT_EQ(zipped.exitCode, 0) << zipped.out;
  ASSERT_GE(written.size(), 2u) << zipped.out;
  for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], static_cast<int>(i) + 2);
  EXPECT_NE(zipped.out.find("not empty"), std::string::npos) << "the junk disk was asked about";
  EXPECT_FALSE(std::filesystem::exists(PathOf("disks/disk2/old-notes.txt"))) << "erased";
  // Each disk carries its place in the set.
  EXPECT_EQ(Read("disks/disk1.label"), "PKBACK# 001");
  EXPECT_EQ(Read("drive.label"), "PKBACK# 00" + std::to_string(current_));

  // The last disk holds the directory: listing needs no other.
  const RunResult info = Run({"info", "--json", "drive/span.zip"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const std::optional<JsonValue> summary = JsonReader::Parse(info.out);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->Find("spanned")->boolean);
  EXPECT_EQ(summary->Find("files")->Integer(), 3);

  // Without a terminal nobody can insert the first disk.
  const RunResult alone = Run({"unzip", "drive/span.zip", "-d", "alone"});
  EXPECT_EQ(alone.exitCode, 3);
  EXPECT_NE(alone.err.find("tarnex: 517 "), std::string::npos) << alone.err;

  TerminalSession unzip = Session({"unzip", "drive/span.zip", "-d", PathOf("out").string()});
  const std::vector<int> read = PlayTheDrive(unzip, false);
  const RunResult unzipped = unzip.Wait();
  ASSERT_EQ(unzipped.exitCode, 0) << unzipped.out;
  EXPECT_FALSE(read.empty());
  EXPECT_EQ(read.front(), 1);
  EXPECT_EQ(Files("out"), Files("tree"));
}

TEST_F(CliDisksTest, AbortingAtTheDiskPromptEndsTheZip) {
  TerminalSession zip = Session({"zip", "drive/span.zip", "-0", "-b", "tree", "*"});
  ASSERT_TRUE(zip.Expect("Insert disk 2 of ")) << zip.Transcript();
  ASSERT_TRUE(zip.Expect("(a to abort): "));
  zip.Type("a\n");
  const RunResult run = zip.Wait();
  EXPECT_EQ(run.exitCode, 3) << run.out;
  EXPECT_NE(run.out.find("tarnex: 517 "), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tarnex::testing
