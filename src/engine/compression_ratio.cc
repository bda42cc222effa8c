#include "engine/compression_ratio.h"

namespace tarnex {

uint16_t CompressionRatio(uint32_t compressed, uint32_t uncompressed) {
  if (uncompressed == 0) return 0;
  if (uncompressed > 0xFFFFFF) {
    // The rounding addition is made in 64 bits: in 32 bits it would wrap for sizes within
    // 128 bytes of 4 GB and turn them into tiny ones (a 4 GB file would show no saving, and
    // a growth to 4 GB a large one). After the division both fit 32 bits again.
    compressed = static_cast<uint32_t>((uint64_t{compressed} + 128) / 256);
    uncompressed = static_cast<uint32_t>((uint64_t{uncompressed} + 128) / 256);
  }
  if (uncompressed <= compressed) return 0;
  // Twice the percentage, plus one, halved: the percentage rounded to the nearest.
  const uint32_t doubled = (uncompressed * 200 - compressed * 200) / uncompressed + 1;
  return static_cast<uint16_t>(static_cast<uint16_t>(doubled) / 2);
}

}  // namespace tarnex
