// The `tarnex` program on a terminal and under Ctrl-C: prompts answered through a
// pseudo-terminal (replace, rename, passwords typed without echo, a password retry), the
// progress line, and SIGINT during a large zip, which must leave an existing archive exactly
// as it was and leave no new archive or temporary file behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "engine/result_codes.h"
#include "tools/cli_fixture.h"

namespace tarnex::testing {
namespace {

// Plays the user against the real program: a pseudo-terminal session answers questions, while a
// child on plain pipes serves where a line of output must be seen before SIGINT is sent. The tests
// lay out their files first, run the child, then compare exit status, messages and what is on
// disk. Expect, Type and Wait build on each other: Expect moves a mark past the text it found, so
// the next one sees only later output, and Wait drains the child to its end before files are read.
class CliTerminalTest : public CliTest {
 protected:
  // `args` is taken by value because the program's path is put in front of it; callers pass only
  // what follows the program name.
  TerminalSession Session(std::vector<std::string> args) {
    args.insert(args.begin(), TARNEX_CLI_PATH);
    RunOptions options = ChildOptions();
    options.env["TERM"] = "dumb";
    // TerminalSession cannot be copied, so this must stay an unnamed temporary: C++17 then builds
    // it directly in the caller's variable. A named local returned from here would not compile.
    return TerminalSession(args, options);
  }
  // A tree of `count` incompressible files of 1 MiB: zipping it takes a while.
  void MakeLargeTree(int count) {
    // Numbering from 100 keeps the names equally long, so name order is also number order: 48
    // files run from file100 to file147. The second argument of PseudoRandom differs for each
    // file.
    for (int i = 0; i < count; ++i) {
      Write("large/file" + std::to_string(100 + i) + ".bin",
            PseudoRandom(1 << 20, static_cast<uint32_t>(i + 1)));
    }
  }
  // is_empty throws when the path does not exist, so the tests create the folder before they start
  // the child.
  bool FolderEmpty(const std::string& relative) const {
    return std::filesystem::is_empty(PathOf(relative));
  }
};

TEST_F(CliTerminalTest, ReplaceQuestionsAreAnsweredFromTheTerminal) {
  Write("tree/keep.txt", "archived keep\n");
  Write("tree/replace.txt", "archived replace\n");
  Write("tree/rename.txt", "archived rename\n");
  ASSERT_EQ(Tarnex({"zip", "archive.zip", "-b", "tree", "*"}).exitCode, 0);
  Write("out/keep.txt", "on disk keep\n");
  Write("out/replace.txt", "on disk replace\n");
  Write("out/rename.txt", "on disk rename\n");

  // By name the order is keep, rename, replace ("ren" sorts before "rep"), and the answers below
  // follow that order.
  TerminalSession session = Session({"unzip", "archive.zip", "-d", "out"});
  // Archive order is the scan's: by name.
  ASSERT_TRUE(session.Expect("replace out/keep.txt? [y]es, [n]o, [A]ll, [N]one, [r]ename: "))
      << session.Transcript();
  session.Type("n\n");
  // The full wording was checked at the first question; from here the start of the prompt is
  // enough to know which file is meant.
  ASSERT_TRUE(session.Expect("replace out/rename.txt?")) << session.Transcript();
  session.Type("r\n");
  ASSERT_TRUE(session.Expect("new name: ")) << session.Transcript();
  // The new name carries the "out/" prefix itself: the file is later found at out/renamed.txt, not
  // in an "out" folder inside "out".
  session.Type("out/renamed.txt\n");
  ASSERT_TRUE(session.Expect("replace out/replace.txt?")) << session.Transcript();
  // The whole word is accepted as well as the single letter.
  session.Type("yes\n");
  const RunResult run = session.Wait();
  EXPECT_EQ(run.exitCode, 0) << run.out;

  EXPECT_EQ(Read("out/keep.txt"), "on disk keep\n");
  EXPECT_EQ(Read("out/rename.txt"), "on disk rename\n");
  EXPECT_EQ(Read("out/renamed.txt"), "archived rename\n");
  EXPECT_EQ(Read("out/replace.txt"), "archived replace\n");
}

TEST_F(CliTerminalTest, AllAndNoneAnswerTheRestOfTheOperation) {
  MakeTree();
  ASSERT_EQ(Tarnex({"zip", "archive.zip", "-r", "-b", "tree", "*"}).exitCode, 0);
  ASSERT_EQ(Tarnex({"unzip", "archive.zip", "-d", "out"}).exitCode, 0);
  // Every extracted file is made different, so a file that was left alone can be told from one
  // that was replaced.
  for (const auto& [name, content] : Tree()) Write("out/" + name, "changed\n");

  TerminalSession none = Session({"unzip", "archive.zip", "-d", "out"});
  ASSERT_TRUE(none.Expect("? [y]es")) << none.Transcript();
  // One capital letter has to settle all the entries. If a second question came, nobody would
  // answer it, and the safety limit in Wait would kill the child, leaving exitCode at -1.
  none.Type("N\n");
  const RunResult kept = none.Wait();
  // Every entry declined: nothing was processed.
  EXPECT_EQ(kept.exitCode, 3) << kept.out;
  for (const auto& [name, content] : Tree()) EXPECT_EQ(Read("out/" + name), "changed\n") << name;

  // This run relies on the previous one having left the changed files in place; otherwise there
  // would be nothing to ask about.
  TerminalSession all = Session({"unzip", "archive.zip", "-d", "out"});
  ASSERT_TRUE(all.Expect("? [y]es")) << all.Transcript();
  all.Type("A\n");
  EXPECT_EQ(all.Wait().exitCode, 0);
  EXPECT_EQ(Files("out"), Files("tree"));
}

TEST_F(CliTerminalTest, ZipAsksBeforeReplacingAnArchivedName) {
  Write("tree/a.txt", "first\n");
  ASSERT_EQ(Tarnex({"zip", "archive.zip", "-b", "tree", "a.txt"}).exitCode, 0);
  Write("tree/a.txt", "second\n");
  // The order of the answers matters: "n" must leave "first" in the archive, so that "y" still has
  // something to replace with "second".
  for (const char* answer : {"n\n", "y\n"}) {
    TerminalSession session =
        Session({"zip", "archive.zip", "-b", "tree", "a.txt", "--replace", "ask"});
    ASSERT_TRUE(
        session.Expect("a.txt is already in the archive. Replace it? "
                       "[y]es, [n]o, [A]ll, [N]one: "))
        << session.Transcript();
    session.Type(answer);
    // Declining the only file still ends with 0 here, unlike unzip, which ends with 3 when every
    // entry is declined.
    ASSERT_EQ(session.Wait().exitCode, 0);
    EXPECT_EQ(Tarnex({"unzip", "--to-stdout", "archive.zip", "a.txt"}).out,
              answer[0] == 'n' ? "first\n" : "second\n");
  }
  // Asked without a terminal, nothing is replaced.
  Write("tree/a.txt", "third\n");
  EXPECT_EQ(Tarnex({"zip", "archive.zip", "-b", "tree", "a.txt", "--replace", "ask"}).exitCode, 0);
  EXPECT_EQ(Tarnex({"unzip", "--to-stdout", "archive.zip", "a.txt"}).out, "second\n");
}

TEST_F(CliTerminalTest, PasswordsAreTypedWithoutEchoAndAskedTwiceWhenZipping) {
  MakeTree();
  TerminalSession zip = Session({"zip", "enc.zip", "-p", "-r", "-b", "tree", "*"});
  ASSERT_TRUE(zip.Expect("Password: ")) << zip.Transcript();
  zip.Type("Sesame-4711\n");
  ASSERT_TRUE(zip.Expect("Password again: ")) << zip.Transcript();
  zip.Type("Sesame-4711\n");
  const RunResult zipped = zip.Wait();
  ASSERT_EQ(zipped.exitCode, 0) << zipped.out;
  // A terminal's echo comes back through the same channel as the program's output, so the
  // transcript would hold the typed password if echo were still on.
  EXPECT_EQ(zipped.out.find("Sesame"), std::string::npos) << "the password was echoed";

  TerminalSession mismatch = Session({"zip", "other.zip", "-p", "-b", "tree", "a.txt"});
  ASSERT_TRUE(mismatch.Expect("Password: "));
  mismatch.Type("one\n");
  ASSERT_TRUE(mismatch.Expect("Password again: "));
  mismatch.Type("two\n");
  const RunResult refused = mismatch.Wait();
  EXPECT_EQ(refused.exitCode, 64);
  // The message is looked for in `out` because a terminal session merges all streams there and
  // leaves `err` empty.
  EXPECT_NE(refused.out.find("do not match"), std::string::npos) << refused.out;
  EXPECT_FALSE(Exists("other.zip"));

  // A test without a password asks once; the answer serves every later entry.
  TerminalSession test = Session({"test", "enc.zip"});
  ASSERT_TRUE(test.Expect("wrong password. Password (empty to skip): ")) << test.Transcript();
  test.Type("Sesame-4711\n");
  const RunResult tested = test.Wait();
  EXPECT_EQ(tested.exitCode, 0) << tested.out;
  // The inner find gives the first occurrence and the outer one starts just behind it, so npos
  // means that the question was asked once, although the archive has several entries.
  EXPECT_EQ(tested.out.find("wrong password", tested.out.find("wrong password") + 1),
            std::string::npos)
      << tested.out;
  EXPECT_EQ(tested.out.find("Sesame"), std::string::npos);

  // Giving up at the retry skips the entry.
  RunOptions withPassword;
  // The password comes from the environment here, so this zip run needs no terminal.
  withPassword.env["TARNEX_PASSWORD"] = "Sesame-4711";
  ASSERT_EQ(Tarnex({"zip", "one.zip", "-b", "tree", "docs/b.txt"}, withPassword).exitCode, 0);
  TerminalSession giveUp = Session({"test", "one.zip"});
  ASSERT_TRUE(giveUp.Expect("wrong password")) << giveUp.Transcript();
  giveUp.Type("\n");
  // The archive holds a single entry, so skipping it leaves nothing tested successfully and the
  // status is 2 instead of 0.
  EXPECT_EQ(giveUp.Wait().exitCode, 2);
}

TEST_F(CliTerminalTest, ProgressLineIsDrawnOnATerminalOnly) {
  MakeLargeTree(48);
  TerminalSession session = Session({"zip", "-9", "large.zip", "-b", "large", "*"});
  const RunResult run = session.Wait();
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("zipping ["), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" files"), std::string::npos);

  const RunResult piped = Tarnex({"zip", "-9", "piped.zip", "-b", "large", "*"});
  EXPECT_EQ(piped.exitCode, 0);
  // With pipes the error stream is collected separately, so even one drawn progress line would
  // show up here.
  EXPECT_EQ(piped.err, "");
}

TEST_F(CliTerminalTest, InterruptDuringAnUpdateLeavesTheOldArchiveUntouched) {
  MakeTree();
  MakeLargeTree(48);
  std::filesystem::create_directories(PathOf("temp"));
  ASSERT_EQ(Tarnex({"zip", "archive.zip", "-r", "-b", "tree", "*"}).exitCode, 0);
  // The whole content is kept, so that the later comparison notices any changed byte and not just
  // a changed size.
  const std::string before = Bytes("archive.zip");

  // Pipes are used instead of a terminal so that the abort message can be checked in `err`, apart
  // from the "adding" lines in `out`.
  ChildProcess child(
      {TARNEX_CLI_PATH, "zip", "-v", "-9", "archive.zip", "-b", "large", "*", "--temp-dir", "temp"},
      ChildOptions());
  // The signal waits for this line, which -v prints, so that it arrives once adding has begun and
  // not during start-up.
  ASSERT_TRUE(child.WaitForOutput("  adding: "));
  child.Signal(SIGINT);
  const RunResult run = child.Wait();
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_NE(run.err.find("tarnex: 518 "), std::string::npos) << run.err;
  EXPECT_EQ(Bytes("archive.zip"), before);
  EXPECT_TRUE(FolderEmpty("temp")) << "the temporary file is discarded";
  // Beyond being unchanged, the old archive must still pass the program's own test.
  EXPECT_EQ(Tarnex({"test", "archive.zip"}).exitCode, 0);
}

TEST_F(CliTerminalTest, InterruptWhileCreatingLeavesNoArchive) {
  MakeLargeTree(48);
  std::filesystem::create_directories(PathOf("temp"));
  ChildProcess child(
      {TARNEX_CLI_PATH, "zip", "-v", "-9", "new.zip", "-b", "large", "*", "--temp-dir", "temp"},
      ChildOptions());
  ASSERT_TRUE(child.WaitForOutput("  adding: "));
  child.Signal(SIGINT);
  const RunResult run = child.Wait();
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_NE(run.err.find("tarnex: 518 "), std::string::npos) << run.err;
  EXPECT_FALSE(Exists("new.zip"));
  EXPECT_TRUE(FolderEmpty("temp"));
}

TEST_F(CliTerminalTest, InterruptAtAPromptAbortsCleanly) {
  MakeTree();
  ASSERT_EQ(Tarnex({"zip", "archive.zip", "-r", "-b", "tree", "*"}).exitCode, 0);
  Write("out/a.txt", "on disk\n");
  TerminalSession session = Session({"unzip", "archive.zip", "-d", "out"});
  ASSERT_TRUE(session.Expect("replace out/a.txt?")) << session.Transcript();
  // The signal is sent to the process directly, not typed as Ctrl-C, so the result does not depend
  // on how the prompt has set up the terminal.
  session.Signal(SIGINT);
  const RunResult run = session.Wait();
  EXPECT_EQ(run.exitCode, 3) << run.out;
  EXPECT_NE(run.out.find("tarnex: 518 "), std::string::npos) << run.out;
  EXPECT_EQ(Read("out/a.txt"), "on disk\n");
}

}  // namespace
}  // namespace tarnex::testing
