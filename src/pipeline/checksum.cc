/*
 * Forwards to zlib's size_t variants, so long blocks need no splitting.
 */
#include "pipeline/checksum.h"

#include <zlib.h>

#include <type_traits>

namespace tarnex {

// Crc32Table returns zlib's pointer unconverted, which requires identical entry types.
static_assert(std::is_same_v<z_crc_t, uint32_t>, "zlib's CRC table must hold 32-bit entries");

uint32_t Crc32(uint32_t previous, const uint8_t* data, size_t length) {
  return static_cast<uint32_t>(crc32_z(previous, data, length));
}

uint32_t Adler32(uint32_t previous, const uint8_t* data, size_t length) {
  return static_cast<uint32_t>(adler32_z(previous, data, length));
}

const uint32_t* Crc32Table() {
  return get_crc_table();
}

}  // namespace tarnex
