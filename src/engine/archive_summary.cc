#include "engine/archive_summary.h"

#include "engine/compression_ratio.h"
#include "format/zip_entry.h"

namespace tarnex {

void ArchiveSummary::Add(const ZipEntry& entry) {
  ++files;
  compressedSize += entry.compressedSize;
  uncompressedSize += entry.uncompressedSize;
}

uint16_t ArchiveSummary::Ratio() const {
  uint64_t compressed = compressedSize;
  uint64_t uncompressed = uncompressedSize;
  // Equal scaling keeps the proportion; the ratio only needs the leading bits.
  while (uncompressed > UINT32_MAX || compressed > UINT32_MAX) {
    compressed >>= 1;
    uncompressed >>= 1;
  }
  return CompressionRatio(static_cast<uint32_t>(compressed), static_cast<uint32_t>(uncompressed));
}

}  // namespace tarnex
