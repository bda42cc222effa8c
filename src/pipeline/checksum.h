// Checksums of uncompressed data: the CRC-32 of the zip format (reflected polynomial
// 0xEDB88320, preset and final inversion) and Adler-32, both computed by zlib. The one-byte
// CRC step is exposed for the traditional zip cipher, whose key schedule runs it byte by byte.
// Everything here is stateless and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnex {

// CRC-32 continued from `previous` over `length` bytes; start a new CRC with 0. A null
// block gives 0 (zlib's convention), so callers skip empty blocks instead of passing null.
uint32_t Crc32(uint32_t previous, const uint8_t* data, size_t length);

// Adler-32 continued from `previous`; start with 1. A null block gives 1.
uint32_t Adler32(uint32_t previous, const uint8_t* data, size_t length);

// zlib's 256-entry CRC-32 table.
const uint32_t* Crc32Table();

// One byte of the CRC-32 without pre- or post-inversion: table[(value ^ b) & 0xFF] ^
// (value >> 8). Loops over many bytes fetch the table once and use the three-argument form.
inline uint32_t Crc32Byte(const uint32_t* table, uint32_t value, uint8_t b) {
  return table[(value ^ b) & 0xFFu] ^ (value >> 8);
}
inline uint32_t Crc32Byte(uint32_t value, uint8_t b) {
  return Crc32Byte(Crc32Table(), value, b);
}

}  // namespace tarnex
