// CliTest: the fixture of the tests that run the built `tarnex`: a fresh temporary folder
// (the child's working folder), a small tree of files with fixed times, helpers that read
// and damage files, and Tarnex(), which runs the host with TZ=UTC and without any
// TARNEX_PASSWORD of the caller.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "tools/cli_runner.h"
#include "tools/json_value.h"

namespace tarnex::testing {

// 2021-03-04 05:06:08 UTC: an even second, so DOS times hold it exactly.
inline constexpr time_t kTreeTime = 1614834368;
inline constexpr const char* kTreeTimeText = "2021-03-04T05:06:08";

inline std::string PseudoRandom(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(generator() & 0xFF);
  return data;
}

inline uint32_t Crc32Of(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

class CliTest : public ::testing::Test {
 protected:
  std::string Root() const { return folder_.Root().string(); }
  std::filesystem::path PathOf(const std::string& relative) const {
    return folder_.Root() / relative;
  }

  // Writes a file (folders made as needed) and gives it the tree's time.
  void Write(const std::string& relative, const std::string& content, time_t modified = kTreeTime) {
    folder_.WriteFile(relative, content);
    SetTime(relative, modified);
  }
  void SetTime(const std::string& relative, time_t modified) {
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    utimensat(AT_FDCWD, PathOf(relative).c_str(), times, 0);
  }
  std::string Read(const std::string& relative) const { return folder_.ReadFile(relative); }
  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(PathOf(relative));
  }

  // The tree zipped by most tests, keyed by the names an archive holds.
  const std::map<std::string, std::string>& Tree() {
    if (tree_.empty()) {
      std::string text;
      for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of a text file\n";
      tree_ = {
          {"a.txt", text},
          {"docs/b.txt", "bravo\n"},
          // Crosses the 32 KB block size twice.
          {"docs/sub/c.bin", PseudoRandom(70000, 7)},
          {"empty.txt", ""},
      };
    }
    return tree_;
  }
  // Writes Tree() under `folder`.
  void MakeTree(const std::string& folder = "tree") {
    for (const auto& [name, content] : Tree()) Write(folder + "/" + name, content);
    for (const char* sub : {"/docs/sub", "/docs"}) SetTime(folder + sub, kTreeTime);
  }
  // Every regular file under `folder`, by its path relative to it, with its content.
  std::map<std::string, std::string> Files(const std::string& folder) const {
    std::map<std::string, std::string> files;
    const std::filesystem::path base = PathOf(folder);
    for (const auto& item : std::filesystem::recursive_directory_iterator(base)) {
      if (!item.is_regular_file()) continue;
      files[std::filesystem::relative(item.path(), base).string()] = folder_.ReadFile(
          (std::filesystem::path(folder) / std::filesystem::relative(item.path(), base)).string());
    }
    return files;
  }

  RunResult Tarnex(std::vector<std::string> args, RunOptions options = {}) {
    args.insert(args.begin(), TARNEX_CLI_PATH);
    if (options.folder.empty()) options.folder = Root();
    options.unsetEnv.push_back("TARNEX_PASSWORD");
    options.env.emplace("TZ", "UTC");
    return RunProgram(args, options);
  }
  RunOptions ChildOptions(RunOptions options = {}) const {
    if (options.folder.empty()) options.folder = Root();
    options.unsetEnv.push_back("TARNEX_PASSWORD");
    options.env.emplace("TZ", "UTC");
    return options;
  }

  // `list --json` of an archive, parsed (fails the test when it is not JSON).
  JsonValue ListJson(const std::string& archive, std::vector<std::string> extra = {},
                     RunOptions options = {}) {
    std::vector<std::string> args = {"list", "--json", archive};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult run = Tarnex(args, options);
    std::optional<JsonValue> parsed = JsonReader::Parse(run.out);
    EXPECT_TRUE(parsed.has_value()) << run.out << run.err;
    return parsed.value_or(JsonValue());
  }
  // The entries of `list --json`, by value (so a loop over them outlives the listing).
  std::vector<JsonValue> ListEntries(const std::string& archive,
                                     std::vector<std::string> extra = {}) {
    const JsonValue listing = ListJson(archive, std::move(extra));
    const JsonValue* entries = listing.Find("entries");
    EXPECT_NE(entries, nullptr);
    return entries == nullptr ? std::vector<JsonValue>() : entries->items;
  }
  // The names of a listing, in archive order.
  static std::vector<std::string> Names(const JsonValue& listing) {
    std::vector<std::string> names;
    if (const JsonValue* entries = listing.Find("entries")) {
      for (const JsonValue& entry : entries->items) names.push_back(entry.Find("name")->text);
    }
    return names;
  }

  std::string Bytes(const std::string& relative) const { return Read(relative); }
  void Overwrite(const std::string& relative, const std::string& bytes) const {
    folder_.WriteFile(relative, bytes);
  }

  TempFolder folder_;
  std::map<std::string, std::string> tree_;
};

}  // namespace tarnex::testing
