// ZipCrypto: the traditional encryption of the zip format (the byte-wise stream cipher with
// three 32-bit keys and a 12-byte encryption header, as published in the zip application
// note), together with how this library makes and checks that header.
//
// A new header takes its ten leading bytes from the system's random generator (or, with an
// injected tick source, from the tick count mixed with the check value), and its last two
// bytes from the check value itself (low byte, high byte). A
// read header passes when its decrypted last byte equals the check value's high byte, so a
// wrong password slips through once in 256 tries; the CRC or checksum test after
// decompression catches it. The check value is chosen by the user of the cipher: archive
// entries use the MS-DOS time word (data descriptor follows) or the high half of the CRC-32,
// the memory compression blocks use 0.
//
// The password is borrowed: the owner (a CompressionStream) keeps the bytes alive while the
// cipher uses them. The password ends at its first zero byte, and its bytes enter the key
// schedule as unsigned values. One object serves one thread. The tick source is a plain
// function so tests can make headers byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnex {

using TickSource = uint32_t (*)();

class ZipCrypto {
 public:
  static constexpr size_t kHeaderSize = 12;

  // Random header bytes.
  ZipCrypto();
  explicit ZipCrypto(TickSource ticks);

  // Keys = 0x12345678, 0x23456789, 0x34567890, then UpdateKeys with each password byte.
  void InitKeys();
  // Advances the keys with one plaintext byte.
  void UpdateKeys(uint8_t b);
  // The next key-stream byte (does not advance the keys).
  uint8_t KeyByte() const;
  // Both continue the key stream of earlier calls, so a buffer may be cut anywhere.
  void EncryptBuffer(uint8_t* buffer, size_t length);
  void DecryptBuffer(uint8_t* buffer, size_t length);

  // Makes a fresh header (random bytes, or the tick formula) and `check`, initialises the keys and
  // encrypts the header in place; the keys then stand ready for the data that follows it.
  void MakeHeader();
  // Initialises the keys and decrypts a copy of `header` (which stays as read, so another
  // password can be tried); true when byte 11 equals the high byte of `check`. Either way the
  // keys stand after the header.
  bool CheckHeader();

  // Forgets keys, header, password and check value (wiping the key material); keeps the tick
  // source.
  void Clear();

  uint32_t key0 = 0;
  uint32_t key1 = 0;
  uint32_t key2 = 0;
  std::array<uint8_t, kHeaderSize> header{};
  std::string_view password;  // borrowed
  uint32_t check = 0;         // 16-bit value
  TickSource tickSource;      // null: random header bytes
};

}  // namespace tarnex
