#include "storage/file_version.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "support/pe_builder.h"
#include "support/temp_folder.h"

namespace tarnex {
namespace {

constexpr FileVersion kJunk{9, 9, 9, 9};

FileVersion Parse(const std::vector<uint8_t>& bytes, bool* found = nullptr) {
  FileVersion version = kJunk;
  const bool ok = ParseVersionResource(bytes, version);
  if (found != nullptr) *found = ok;
  if (!ok) {
    EXPECT_EQ(version, FileVersion{});  // failure leaves all four words 0
  }
  return version;
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(FileVersion, ReadsTheFixedFileVersion) {
  PeOptions options;
  options.major = 10;
  options.minor = 0;
  options.build = 19041;
  options.revision = 65535;
  bool found = false;
  EXPECT_EQ(Parse(BuildPe(options).bytes, &found), (FileVersion{10, 0, 19041, 65535}));
  EXPECT_TRUE(found);
  options.pe32Plus = true;  // 64-bit images put the data directories elsewhere
  EXPECT_EQ(Parse(BuildPe(options).bytes, &found), (FileVersion{10, 0, 19041, 65535}));
  EXPECT_TRUE(found);
}

TEST(FileVersion, FromAFileOnDisk) {
  TempFolder temp;
  const std::vector<uint8_t> bytes = BuildPe().bytes;
  temp.WriteFile("tool.exe", std::string(bytes.begin(), bytes.end()));
  temp.WriteFile("readme.txt", "MZ but not a program");
  temp.WriteFile("empty.dll", "");
  FileVersion version = kJunk;
  EXPECT_TRUE(GetFileVersion(temp.Path(u"tool.exe"), version));
  EXPECT_EQ(version, (FileVersion{1, 2, 3, 4}));
  for (const std::u16string_view name : {u"readme.txt", u"empty.dll", u"missing.exe", u""}) {
    version = kJunk;
    EXPECT_FALSE(GetFileVersion(temp.Path(name), version)) << WideToUtf8(name);
    EXPECT_EQ(version, FileVersion{});
  }
}

TEST(FileVersion, WithoutAPathTheComponentsOwnVersion) {
  FileVersion version;
  EXPECT_TRUE(GetFileVersion(std::nullopt, version));
  EXPECT_EQ(version, (FileVersion{5, 0, 3, 0}));
}

TEST(FileVersion, ProgramsWithoutAVersionBlock) {
  PeOptions options;
  options.withVersion = false;
  bool found = true;
  Parse(BuildPe(options).bytes, &found);
  EXPECT_FALSE(found);
}

TEST(FileVersion, ABlockWithAnotherIdIsFoundToo) {
  // Resource scripts without the usual header give the block an id of their own (102 is
  // common); it is still the file's version.
  PeOptions options;
  options.versionNameId = 102;
  bool found = false;
  EXPECT_EQ(Parse(BuildPe(options).bytes, &found), (FileVersion{1, 2, 3, 4}));
  EXPECT_TRUE(found);
}

TEST(FileVersion, DamagedStructuresGiveNoVersion) {
  const PeImage good = BuildPe();
  const size_t coff = good.peHeader + 4;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"no MZ", [](auto& b) { b[1] = 'X'; }},
      {"PE header past the end", [](auto& b) { Put32(b, 0x3C, 0xFFFFFFF0); }},
      {"PE header at the very end", [&](auto& b) { Put32(b, 0x3C, uint32_t(b.size() - 4)); }},
      {"no PE signature", [&](auto& b) { b[good.peHeader + 1] = 'X'; }},
      {"unknown optional header", [&](auto& b) { b[good.optionalHeader] = 0x07; }},
      {"optional header too small",
       [&](auto& b) {
         b[coff + 16] = 16;
         b[coff + 17] = 0;
       }},
      {"too few data directories", [&](auto& b) { Put32(b, good.optionalHeader + 92, 2); }},
      {"section table past the end",
       [&](auto& b) {
         b[coff + 2] = 0xFF;
         b[coff + 3] = 0xFF;
       }},
      {"no sections",
       [&](auto& b) {
         b[coff + 2] = 0;
         b[coff + 3] = 0;
       }},
      {"resources outside every section",
       [&](auto& b) { Put32(b, good.optionalHeader + 96 + 16, 0x900000); }},
      {"no resources", [&](auto& b) { Put32(b, good.optionalHeader + 96 + 16, 0); }},
      {"resource section cut in the file",
       [&](auto& b) { Put32(b, good.sectionTable + 40 + 16, 0x40); }},
      {"resource raw data past the end",
       [&](auto& b) { Put32(b, good.sectionTable + 40 + 20, 0x7FFFFF00); }},
      {"data entry points outside", [&](auto& b) { Put32(b, good.dataEntry, 0xFFFFFF00); }},
      {"data entry too small", [&](auto& b) { Put32(b, good.dataEntry + 4, 40); }},
      {"block length too small",
       [&](auto& b) {
         b[good.versionBlock] = 20;
         b[good.versionBlock + 1] = 0;
       }},
      {"no fixed part",
       [&](auto& b) {
         b[good.versionBlock + 2] = 0;
         b[good.versionBlock + 3] = 0;
       }},
      {"wrong key", [&](auto& b) { b[good.versionBlock + 6] = 'W'; }},
      {"wrong signature", [&](auto& b) { b[good.fixedInfo + 3] = 0; }},
      {"type directory is a leaf", [&](auto& b) { b[good.resources + 16 + 8 * 2 + 7] &= 0x7F; }},
      {"huge entry counts searched to the end",
       [&](auto& b) {
         for (size_t i = 12; i < 16; ++i) b[good.resources + i] = 0xFF;
         b[good.resources + 32] = 17;  // no type 16 among the real entries
       }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good.bytes;
    c.damage(bytes);
    bool found = true;
    Parse(bytes, &found);
    EXPECT_FALSE(found) << c.what;
  }
}

TEST(FileVersion, EveryTruncationIsSafe) {
  const PeImage good = BuildPe();
  for (size_t length = 0; length < good.bytes.size(); ++length) {
    const std::vector<uint8_t> cut(good.bytes.begin(), good.bytes.begin() + long(length));
    bool found = false;
    Parse(cut, &found);
    // The version can only be read once the whole fixed part is there.
    if (length < good.fixedInfo + 16) {
      EXPECT_FALSE(found) << length;
    }
  }
}

TEST(FileVersion, RandomDamageNeverCrashes) {
  // Fuzz-like: flip bytes of a valid image at random (a fixed seed keeps it repeatable);
  // the reader must answer every one without reading outside the bytes it was given.
  const PeImage good = BuildPe();
  std::mt19937 random(20240229);
  std::uniform_int_distribution<size_t> place(0, good.bytes.size() - 1);
  std::uniform_int_distribution<int> value(0, 255);
  std::uniform_int_distribution<int> count(1, 8);
  int found = 0;
  for (int round = 0; round < 5000; ++round) {
    std::vector<uint8_t> bytes = good.bytes;
    for (int i = count(random); i > 0; --i)
      bytes[place(random)] = static_cast<uint8_t>(value(random));
    FileVersion version;
    found += ParseVersionResource(bytes, version) ? 1 : 0;
  }
  // Most flips land in padding, so many images still read.
  EXPECT_GT(found, 0);
  std::vector<uint8_t> noise(4096);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(value(random));
  noise[0] = 'M';
  noise[1] = 'Z';
  Put32(noise, 0x3C, 0x100);
  noise[0x100] = 'P';
  noise[0x101] = 'E';
  noise[0x102] = 0;
  noise[0x103] = 0;
  FileVersion version;
  ParseVersionResource(noise, version);
}

}  // namespace
}  // namespace tarnex
