// Traditional encryption against Info-ZIP: entries that `zip -P` encrypted decrypt and inflate
// with CompressionStream, and entries that CompressionStream encrypted, put into a one-entry
// archive written here by hand, come back out of `unzip -P`. Skipped when zip or unzip is
// not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/result_codes.h"
#include "pipeline/checksum.h"
#include "pipeline/compression_stream.h"
#include "support/peer_tools.h"

namespace tarnex {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs `args` in `folder` (no shell, so passwords reach the program byte for byte) and gives
// its exit status; its standard output lands in `out` when given, else it is discarded. Its
// standard error goes on to the test's own, where it explains a failure.
int RunProgram(const std::vector<std::string>& args, const std::string& folder,
               Bytes* out = nullptr) {
  const PeerRun run = RunPeer(args, folder);
  std::cerr << run.err;
  if (out != nullptr) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(run.out.data());
    out->insert(out->end(), bytes, bytes + run.out.size());
  }
  return run.exitCode;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnex-crypto-XXXXXX");
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes MixedText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"archive", "entry", "header", "deflate", "the", "of",
                                       "central", "local", "zip",    "crc",     "\n"};
  std::mt19937 random(seed);
  Bytes text;
  while (text.size() < size) {
    const char* word = kWords[random() % std::size(kWords)];
    text.insert(text.end(), word, word + std::strlen(word));
    const std::string number = " " + std::to_string(random() % 1000) + " ";
    text.insert(text.end(), number.begin(), number.end());
  }
  text.resize(size);
  return text;
}

uint16_t Get16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t{Get16(b, at)} | (uint32_t{Get16(b, at + 2)} << 16);
}
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// Runs `data` through `stream` in 32 KB blocks, the last one final.
int32_t FeedBlocks(CompressionStream& stream, bool compress, const uint8_t* data, size_t size,
                   Bytes& out) {
  size_t at = 0;
  for (;;) {
    const size_t length = std::min<size_t>(32768, size - at);
    const bool final = at + length == size;
    uint8_t* output = nullptr;
    uint32_t produced = 0;
    const auto n = static_cast<uint32_t>(length);
    const int32_t result = compress ? stream.Compress(data + at, n, &output, &produced, final)
                                    : stream.Decompress(data + at, n, &output, &produced, final);
    if (result != tceSuccess) return result;
    if (output != nullptr) out.insert(out.end(), output, output + produced);
    CompressionStream::FreeBuffer(output);
    at += length;
    if (final) return tceSuccess;
  }
}

class ZipCryptoInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("zip") || !OnPath("unzip")) GTEST_SKIP() << "zip and unzip are not installed";
    ASSERT_FALSE(folder.path().empty());
  }
  TempFolder folder;
};

struct Case {
  const char* name;
  std::string password;
  bool stored;
};

const Case kCases[] = {
    {"deflated", "secret", false},
    {"stored", "secret", true},
    {"password bytes above 127", "p\xE4\xDF\xFFw\x80rd", false},
};

TEST_F(ZipCryptoInterop, EntriesEncryptedByZipDecryptWithTheStream) {
  const Bytes data = MixedText(150000, 7);
  WriteFile(folder / "data.txt", data);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder / "a.zip");
    std::vector<std::string> args = {"zip", "-q", "-X", "-P", c.password};
    if (c.stored) args.push_back("-0");
    args.insert(args.end(), {"a.zip", "data.txt"});
    ASSERT_EQ(RunProgram(args, folder.path()), 0);

    // The one local header: 30 bytes, the name, the extra field, then the entry's data (the
    // 12-byte encryption header first).
    const Bytes zip = ReadFile(folder / "a.zip");
    ASSERT_GE(zip.size(), 30u);
    ASSERT_EQ(Get32(zip, 0), 0x04034B50u);
    const uint16_t flags = Get16(zip, 6);
    const uint16_t method = Get16(zip, 8);
    const uint16_t dosTime = Get16(zip, 10);
    const uint32_t crc = Get32(zip, 14);
    const uint32_t compressedSize = Get32(zip, 18);
    const size_t dataAt = 30u + Get16(zip, 26) + Get16(zip, 28);
    ASSERT_EQ(flags & 1, 1);
    ASSERT_EQ(method, c.stored ? 0 : 8);
    ASSERT_EQ(crc, Crc32(0, data.data(), data.size()));
    ASSERT_GE(compressedSize, 12u);
    ASSERT_LE(dataAt + compressedSize, zip.size());

    // With a data descriptor the check value is the time word, else the CRC's high half.
    const auto check = static_cast<uint16_t>((flags & 8) != 0 ? dosTime : crc >> 16);
    PasswordRecord record{c.password, check, {}};
    std::copy_n(zip.begin() + static_cast<std::ptrdiff_t>(dataAt), 12, record.header.begin());

    CompressionStream stream;
    ASSERT_EQ(stream.SetMethod(method), tceSuccess);
    ASSERT_EQ(stream.SetEncrypt(true), tceSuccess);
    ASSERT_EQ(stream.SetPassword(record), tceSuccess);
    Bytes out;
    ASSERT_EQ(FeedBlocks(stream, false, zip.data() + dataAt + 12, compressedSize - 12, out),
              tceSuccess);
    EXPECT_EQ(out, data);
    EXPECT_EQ(stream.GetChecksum(), crc);

    // A wrong password is refused by the header check, or (one time in 256) by the CRC.
    PasswordRecord wrong{"Secret", check, record.header};
    CompressionStream other;
    ASSERT_EQ(other.SetMethod(method), tceSuccess);
    ASSERT_EQ(other.SetEncrypt(true), tceSuccess);
    if (other.SetPassword(wrong) == tceSuccess) {
      Bytes garbage;
      const int32_t result =
          FeedBlocks(other, false, zip.data() + dataAt + 12, compressedSize - 12, garbage);
      EXPECT_TRUE(result != tceSuccess || other.GetChecksum() != crc);
    }
  }
}

// Writes a one-entry archive around `sealed` (encryption header and data), with or without a
// data descriptor after the data.
Bytes OneEntryArchive(const std::string& name, uint16_t method, bool descriptor, uint16_t dosTime,
                      uint16_t dosDate, uint32_t crc, const Bytes& sealed, uint32_t size) {
  const uint16_t flags = descriptor ? 0x0009 : 0x0001;
  const auto compressedSize = static_cast<uint32_t>(sealed.size());
  Bytes zip;
  Put32(zip, 0x04034B50);
  Put16(zip, 20);
  Put16(zip, flags);
  Put16(zip, method);
  Put16(zip, dosTime);
  Put16(zip, dosDate);
  Put32(zip, descriptor ? 0 : crc);
  Put32(zip, descriptor ? 0 : compressedSize);
  Put32(zip, descriptor ? 0 : size);
  Put16(zip, static_cast<uint32_t>(name.size()));
  Put16(zip, 0);
  zip.insert(zip.end(), name.begin(), name.end());
  zip.insert(zip.end(), sealed.begin(), sealed.end());
  if (descriptor) {
    Put32(zip, 0x08074B50);
    Put32(zip, crc);
    Put32(zip, compressedSize);
    Put32(zip, size);
  }
  const auto centralAt = static_cast<uint32_t>(zip.size());
  Put32(zip, 0x02014B50);
  Put16(zip, 20);
  Put16(zip, 20);
  Put16(zip, flags);
  Put16(zip, method);
  Put16(zip, dosTime);
  Put16(zip, dosDate);
  Put32(zip, crc);
  Put32(zip, compressedSize);
  Put32(zip, size);
  Put16(zip, static_cast<uint32_t>(name.size()));
  Put16(zip, 0);     // extra
  Put16(zip, 0);     // comment
  Put16(zip, 0);     // disk
  Put16(zip, 0);     // internal attributes
  Put32(zip, 0x20);  // external attributes: archive
  Put32(zip, 0);     // local header offset
  zip.insert(zip.end(), name.begin(), name.end());
  const auto centralSize = static_cast<uint32_t>(zip.size()) - centralAt;
  Put32(zip, 0x06054B50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, 1);
  Put16(zip, 1);
  Put32(zip, centralSize);
  Put32(zip, centralAt);
  Put16(zip, 0);
  return zip;
}

TEST_F(ZipCryptoInterop, EntriesEncryptedByTheStreamExtractWithUnzip) {
  const Bytes data = MixedText(120000, 11);
  const uint32_t crc = Crc32(0, data.data(), data.size());
  const uint16_t dosTime = (13 << 11) | (45 << 5) | (30 / 2);
  const uint16_t dosDate = ((2024 - 1980) << 9) | (5 << 5) | 17;
  for (const Case& c : kCases) {
    for (const bool descriptor : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (descriptor ? ", data descriptor" : ", no descriptor"));
      const uint16_t method = c.stored ? 0 : 8;
      // Entries followed by a data descriptor are checked by their time word, the others by
      // the high half of their CRC-32, which is then known before the data is written.
      const auto check = static_cast<uint16_t>(descriptor ? dosTime : crc >> 16);
      CompressionStream stream;
      ASSERT_EQ(stream.SetMethod(method), tceSuccess);
      ASSERT_EQ(stream.SetEncrypt(true), tceSuccess);
      PasswordRecord record{c.password, check, {}};
      ASSERT_EQ(stream.SetPassword(record), tceSuccess);
      Bytes sealed(record.header.begin(), record.header.end());
      ASSERT_EQ(FeedBlocks(stream, true, data.data(), data.size(), sealed), tceSuccess);
      ASSERT_EQ(stream.GetChecksum(), crc);

      WriteFile(folder / "b.zip", OneEntryArchive("data.txt", method, descriptor, dosTime, dosDate,
                                                  crc, sealed, static_cast<uint32_t>(data.size())));
      Bytes extracted;
      EXPECT_EQ(RunProgram({"unzip", "-P", c.password, "-p", "b.zip", "data.txt"}, folder.path(),
                           &extracted),
                0);
      EXPECT_EQ(extracted, data);
      EXPECT_EQ(RunProgram({"unzip", "-qq", "-P", c.password, "-t", "b.zip"}, folder.path()), 0);
      EXPECT_NE(RunProgram({"unzip", "-qq", "-P", "wrong", "-t", "b.zip"}, folder.path()), 0);
    }
  }
}

}  // namespace
}  // namespace tarnex
