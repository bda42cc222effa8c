#include "pipeline/zip_crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tarnex {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t g_ticks = 0;
uint32_t TestTicks() {
  return g_ticks;
}

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes HeaderOf(const ZipCrypto& crypto) {
  return Bytes(crypto.header.begin(), crypto.header.end());
}

// A cipher whose header is made from `password`, `check` and the tick count `ticks`.
ZipCrypto Maker(const std::string& password, uint32_t check, uint32_t ticks) {
  g_ticks = ticks;
  ZipCrypto crypto(&TestTicks);
  crypto.password = password;
  crypto.check = check;
  crypto.MakeHeader();
  crypto.password = {};  // the caller's string may not outlive the returned cipher
  return crypto;
}

// The header decrypted with keys fresh from `password`.
Bytes PlainHeader(const ZipCrypto& made, const std::string& password) {
  ZipCrypto reader(&TestTicks);
  reader.password = password;
  reader.InitKeys();
  Bytes plain = HeaderOf(made);
  reader.DecryptBuffer(plain.data(), plain.size());
  return plain;
}

TEST(ZipCrypto, EmptyPasswordLeavesTheStartKeys) {
  ZipCrypto crypto(&TestTicks);
  crypto.InitKeys();
  EXPECT_EQ(crypto.key0, 0x12345678u);
  EXPECT_EQ(crypto.key1, 0x23456789u);
  EXPECT_EQ(crypto.key2, 0x34567890u);
  EXPECT_EQ(crypto.KeyByte(), 0xAB);
}

// Byte-exact headers and data from a fixed tick count. The vectors were checked against an
// independent implementation of the cipher (Python's zipfile decrypter), which decrypts the
// headers to the plain bytes listed here and the data to kMessage.
TEST(ZipCrypto, MakesByteExactHeadersAndData) {
  const std::string kMessage = "Hello, traditional zip encryption!";
  struct Case {
    std::string password;
    uint32_t ticks;
    uint32_t check;
    const char* plainHeader;
    const char* header;
    const char* data;
  };
  const Case cases[] = {
      {"secret", 0, 0, "00172e455c738aa1b8cf0000", "c89ebd8740d17f63e69d3310",
       "921bb5a53110d1c9b03bdc409b10ba9aa21cb5f4937bfeb6d9ae680e8b41449b93ca"},
      {"secret", 0x12345678, 0x1234, "f836714dbddf1732cad13412", "307d552106a7404a3a617048",
       "77b75a4b160eb326e5a354430d9c31c48e57fe99313398ab1deeb6e3b0777efa192c"},
      // Password bytes above 127 enter the keys as unsigned values.
      {"\xE9t\xE9\xFF\x80", 0xCAFEBABE, 0x8D2B, "de12add44d5145f882e82b8d",
       "38216ada169d162a6a87a826",
       "47c7ed82b0184fca52e00848e33715049336a86e5a7475ed5feda5098aa4931511ce"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    ZipCrypto crypto = Maker(c.password, c.check, c.ticks);
    EXPECT_EQ(HeaderOf(crypto), FromHex(c.header));
    EXPECT_EQ(PlainHeader(crypto, c.password), FromHex(c.plainHeader));
    Bytes data = Text(kMessage);
    crypto.EncryptBuffer(data.data(), data.size());
    EXPECT_EQ(data, FromHex(c.data));
  }
}

TEST(ZipCrypto, HeadersOfTwoTickCountsDifferAndCarryTheCheckValue) {
  const uint32_t check = 0xA1B2;
  const ZipCrypto first = Maker("pw", check, 1000);
  const ZipCrypto second = Maker("pw", check, 1001);
  EXPECT_FALSE(std::equal(first.header.begin(), first.header.begin() + 10, second.header.begin()));
  for (const ZipCrypto* made : {&first, &second}) {
    const Bytes plain = PlainHeader(*made, "pw");
    EXPECT_EQ(plain[10], 0xB2);
    EXPECT_EQ(plain[11], 0xA1);
  }
  // The same tick count gives the same header.
  EXPECT_EQ(HeaderOf(Maker("pw", check, 1000)), HeaderOf(first));
}

TEST(ZipCrypto, CheckHeaderComparesOnlyTheHighByteOfTheCheckValue) {
  struct Case {
    const char* readPassword;
    uint32_t madeCheck;
    uint32_t readCheck;
    bool passes;
  };
  const Case cases[] = {
      {"secret", 0, 0, true},
      {"secret", 0x1234, 0x1234, true},
      {"secret", 0x12AB, 0x12FF, true},  // the low byte is not compared
      {"secret", 0, 0x0100, false},
      {"secret", 0x12AB, 0x13AB, false},
      {"Secret", 0x1234, 0x1234, false},  // at this tick count the wrong key does not pass
      {"", 0x1234, 0x1234, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.readPassword) + " " + std::to_string(c.readCheck));
    ZipCrypto made = Maker("secret", c.madeCheck, 0x00C0FFEE);
    ZipCrypto reader(&TestTicks);
    reader.password = c.readPassword;
    reader.check = c.readCheck;
    reader.header = made.header;
    EXPECT_EQ(reader.CheckHeader(), c.passes);
    // The check works on a copy: the header stays as read, so another try starts from it.
    EXPECT_EQ(reader.header, made.header);
    EXPECT_EQ(reader.CheckHeader(), c.passes);
  }
}

TEST(ZipCrypto, KeysStandAfterTheHeaderForTheData) {
  ZipCrypto writer = Maker("secret", 0x4321, 777);
  Bytes data = Text("the data that follows the header");
  const Bytes plain = data;
  writer.EncryptBuffer(data.data(), data.size());

  ZipCrypto reader(&TestTicks);
  reader.password = "secret";
  reader.check = 0x4321;
  reader.header = writer.header;
  ASSERT_TRUE(reader.CheckHeader());
  reader.DecryptBuffer(data.data(), data.size());
  EXPECT_EQ(data, plain);
}

TEST(ZipCrypto, PasswordEndsAtItsFirstZeroByte) {
  const std::string withZero("abc\0def", 7);
  EXPECT_EQ(HeaderOf(Maker(withZero, 0x55AA, 42)), HeaderOf(Maker("abc", 0x55AA, 42)));
  EXPECT_NE(HeaderOf(Maker("abcdef", 0x55AA, 42)), HeaderOf(Maker("abc", 0x55AA, 42)));
}

// The key stream runs on across calls, so where the data is cut must not matter, on either
// side, and the cuts of the two sides need not agree.
TEST(ZipCrypto, BlockCutsDoNotChangeTheKeyStream) {
  std::mt19937 random(5);
  Bytes plain(70000);
  for (uint8_t& b : plain) b = static_cast<uint8_t>(random());

  auto crypt = [&](Bytes data, const std::vector<size_t>& cuts, bool encrypt) {
    ZipCrypto crypto(&TestTicks);
    crypto.password = "\x80\xFF key";
    crypto.InitKeys();
    size_t at = 0;
    size_t next = 0;
    while (at < data.size()) {
      const size_t length = std::min(cuts[next++ % cuts.size()], data.size() - at);
      if (encrypt) {
        crypto.EncryptBuffer(data.data() + at, length);
      } else {
        crypto.DecryptBuffer(data.data() + at, length);
      }
      at += length;
    }
    return data;
  };

  const Bytes whole = crypt(plain, {plain.size()}, true);
  ASSERT_NE(whole, plain);
  std::vector<size_t> randomCuts;
  for (int i = 0; i < 200; ++i) randomCuts.push_back(random() % 1000);
  const std::vector<std::vector<size_t>> cutTables = {
      {plain.size()}, {1}, {0, 3}, {11, 4096, 5}, {32768}, {32767, 2}, randomCuts};
  for (const auto& cuts : cutTables) {
    SCOPED_TRACE(cuts.size());
    EXPECT_EQ(crypt(plain, cuts, true), whole);
    EXPECT_EQ(crypt(whole, cuts, false), plain);
  }
}

TEST(ZipCrypto, ClearForgetsEverythingButTheTickSource) {
  ZipCrypto crypto = Maker("secret", 0x1234, 99);
  crypto.Clear();
  EXPECT_EQ(crypto.key0, 0u);
  EXPECT_EQ(crypto.key1, 0u);
  EXPECT_EQ(crypto.key2, 0u);
  EXPECT_EQ(crypto.header, (std::array<uint8_t, 12>{}));
  EXPECT_TRUE(crypto.password.empty());
  EXPECT_EQ(crypto.check, 0u);
  EXPECT_EQ(crypto.tickSource, &TestTicks);
}

}  // namespace
}  // namespace tarnex

namespace tarnex {
namespace {

// Headers derived from the tick count could be guessed, and with them the keys; without an
// injected source the leading bytes are random, so two headers made at the same moment
// differ while both still check.
TEST(ZipCrypto, DefaultHeadersAreRandomAndStillCheck) {
  const std::string password = "secret";
  ZipCrypto first;
  ZipCrypto second;
  for (ZipCrypto* crypto : {&first, &second}) {
    crypto->password = password;
    crypto->check = 0x4A21;
    crypto->MakeHeader();
  }
  EXPECT_NE(first.header, second.header);
  ZipCrypto reader;
  reader.password = password;
  reader.check = 0x4A21;
  reader.header = first.header;
  EXPECT_TRUE(reader.CheckHeader());
}

}  // namespace
}  // namespace tarnex
