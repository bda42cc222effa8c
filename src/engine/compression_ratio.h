// CompressionRatio: the percentage of space saved, as the zip control reports it in its
// events (nCompressionRatio) and in GetZipFileInformation. Pure function, any thread.
#pragma once

#include <cstdint>

namespace tarnex {

// 100 less the compressed size as a percentage of the uncompressed one, rounded to the
// nearest whole percent; 0 when nothing was saved (equal sizes or growth) and when
// `uncompressed` is 0. Sizes above 16 MB are first scaled down by 256 (rounded), which keeps
// the arithmetic within 32 bits.
uint16_t CompressionRatio(uint32_t compressed, uint32_t uncompressed);

}  // namespace tarnex
