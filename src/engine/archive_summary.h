// ArchiveSummary: the totals that GetZipFileInformation reports about an archive, gathered
// from the entries that ListZipContents reads without the selection settings. The zip
// control keeps one per call: it adds every entry its ProcessZippedEntry sees (whatever the
// entry's skip reason) and takes the spanned flag from ListZipContents.
//
// The sums are 64-bit, so an archive whose entries add up to more than 4 GB still has
// exact totals; the ratio of sums that need more than 32 bits is taken on both sums scaled
// down by the same power of two. A plain value used by one thread.
#pragma once

#include <cstdint>

namespace tarnex {

class ZipEntry;

struct ArchiveSummary {
  uint64_t files = 0;             // every entry read
  uint64_t compressedSize = 0;    // sum of the entries' compressed sizes
  uint64_t uncompressedSize = 0;  // sum of their uncompressed sizes
  bool spanned = false;           // the archive has more than one volume (split or spanned)

  void Add(const ZipEntry& entry);
  // CompressionRatio of the two sums.
  uint16_t Ratio() const;
};

}  // namespace tarnex
