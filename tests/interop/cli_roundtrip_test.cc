// Round trips of the `tarnex` program through the cases a user meets on a real disk, checked
// with the peers where they are installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/peer_tools.h"
#include "tools/cli_fixture.h"

namespace tarnex::testing {
namespace {

using CliRoundTripTest = CliTest;

TEST_F(CliRoundTripTest, LinksBackUpTheTreeDoNotMakeARecursiveZipEndless) {
  // Links to "." and ".." were walked as folders, so `zip -r` over a tree holding two of them
  // went round without end, the paths doubling at each turn.
  MakeTree();
  std::filesystem::create_directory_symlink(".", PathOf("tree/docs/self"));
  std::filesystem::create_directory_symlink("..", PathOf("tree/docs/sub/up"));
  const RunResult zipped = Tarnex({"zip", "loop.zip", "-r", "-b", "tree", "*"});
  ASSERT_EQ(zipped.exitCode, 0) << zipped.err;

  std::vector<std::string> names;
  for (const JsonValue& entry : ListEntries("loop.zip")) names.push_back(entry.Find("name")->text);
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const auto& [name, content] : Tree()) expected.push_back(name);
  EXPECT_EQ(names, expected);

  if (OnPath("unzip")) {
    const RunResult tested =
        RunProgram({"unzip", "-t", PathOf("loop.zip").string()}, ChildOptions());
    EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
  }
  const RunResult extracted = Tarnex({"unzip", "loop.zip", "-d", "out"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  std::map<std::string, std::string> want;
  for (const auto& [name, content] : Tree()) want[name] = content;
  EXPECT_EQ(Files("out"), want);
}

}  // namespace
}  // namespace tarnex::testing
