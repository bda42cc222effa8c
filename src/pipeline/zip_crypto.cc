#include "pipeline/zip_crypto.h"

#include <string.h>  // explicit_bzero
#include <sys/random.h>

#include "pipeline/checksum.h"
#include "storage/platform_files.h"

namespace tarnex {

namespace {

inline void Update(const uint32_t* table, uint32_t& key0, uint32_t& key1, uint32_t& key2,
                   uint8_t b) {
  key0 = Crc32Byte(table, key0, b);
  key1 = (key1 + (key0 & 0xFFu)) * 134775813u + 1u;
  key2 = Crc32Byte(table, key2, static_cast<uint8_t>(key1 >> 24));
}

inline uint8_t KeyStreamByte(uint32_t key2) {
  const uint32_t t = (key2 & 0xFFFFu) | 2u;
  return static_cast<uint8_t>(((t * (t ^ 1u)) >> 8) & 0xFFu);
}

}  // namespace

ZipCrypto::ZipCrypto() : tickSource(nullptr) {}

ZipCrypto::ZipCrypto(TickSource ticks) : tickSource(ticks) {}

void ZipCrypto::InitKeys() {
  key0 = 0x12345678u;
  key1 = 0x23456789u;
  key2 = 0x34567890u;
  const uint32_t* table = Crc32Table();
  for (char c : password) {
    if (c == '\0') break;
    Update(table, key0, key1, key2, static_cast<uint8_t>(c));
  }
}

void ZipCrypto::UpdateKeys(uint8_t b) {
  Update(Crc32Table(), key0, key1, key2, b);
}

uint8_t ZipCrypto::KeyByte() const {
  return KeyStreamByte(key2);
}

void ZipCrypto::EncryptBuffer(uint8_t* buffer, size_t length) {
  // Local copies of the keys let the compiler keep them in registers over the whole block.
  const uint32_t* table = Crc32Table();
  uint32_t k0 = key0, k1 = key1, k2 = key2;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t plain = buffer[i];
    buffer[i] = static_cast<uint8_t>(plain ^ KeyStreamByte(k2));
    Update(table, k0, k1, k2, plain);
  }
  key0 = k0;
  key1 = k1;
  key2 = k2;
}

void ZipCrypto::DecryptBuffer(uint8_t* buffer, size_t length) {
  const uint32_t* table = Crc32Table();
  uint32_t k0 = key0, k1 = key1, k2 = key2;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t plain = static_cast<uint8_t>(buffer[i] ^ KeyStreamByte(k2));
    buffer[i] = plain;
    Update(table, k0, k1, k2, plain);
  }
  key0 = k0;
  key1 = k1;
  key2 = k2;
}

void ZipCrypto::MakeHeader() {
  // The ten leading bytes are encrypted plaintext an attacker would love to know: derived
  // from a tick count they can be guessed, and with them the keys. Without an injected
  // source they come from the system's random generator; the tick formula serves the
  // sources that tests inject to make headers byte for byte (and is the fallback should
  // the generator fail).
  if (tickSource == nullptr && getrandom(header.data(), 10, 0) == 10) {
    header[10] = static_cast<uint8_t>(check & 0xFFu);
    header[11] = static_cast<uint8_t>((check >> 8) & 0xFFu);
    InitKeys();
    EncryptBuffer(header.data(), header.size());
    return;
  }
  const uint32_t x = (tickSource != nullptr ? tickSource() : GetTickCount()) ^ (check << 5);
  for (uint32_t i = 0; i < 10; ++i) {
    header[i] = static_cast<uint8_t>(((x >> (3 * i)) & 0xFFu) + ((23 * i) & 0xFFu));
  }
  header[10] = static_cast<uint8_t>(check & 0xFFu);
  header[11] = static_cast<uint8_t>((check >> 8) & 0xFFu);
  InitKeys();
  EncryptBuffer(header.data(), header.size());
}

bool ZipCrypto::CheckHeader() {
  std::array<uint8_t, kHeaderSize> plain = header;
  InitKeys();
  DecryptBuffer(plain.data(), plain.size());
  const bool passed = plain[11] == static_cast<uint8_t>((check >> 8) & 0xFFu);
  explicit_bzero(plain.data(), plain.size());
  return passed;
}

void ZipCrypto::Clear() {
  explicit_bzero(&key0, sizeof key0);
  explicit_bzero(&key1, sizeof key1);
  explicit_bzero(&key2, sizeof key2);
  header.fill(0);
  password = {};
  check = 0;
}

}  // namespace tarnex
