/*
 * Checks the running totals of an archive and the percentage saved that is worked out from them,
 * including totals past the 32-bit range.
 */
#include "engine/archive_summary.h"

#include <gtest/gtest.h>

#include "engine/result_codes.h"
#include "format/zip_entry.h"

namespace tarnex {
namespace {

ZipEntry Sized(uint32_t compressed, uint32_t uncompressed, int32_t reason = 0) {
  ZipEntry entry;
  entry.compressedSize = compressed;
  entry.uncompressedSize = uncompressed;
  entry.skipReason = reason;
  return entry;
}

TEST(ArchiveSummary, CountsEveryEntryAndSumsItsSizes) {
  ArchiveSummary summary;
  EXPECT_EQ(summary.Ratio(), 0);
  summary.Add(Sized(50, 100));
  summary.Add(Sized(100, 300, tsrFilesToExclude));  // skip reasons do not matter
  EXPECT_EQ(summary.files, 2u);
  EXPECT_EQ(summary.compressedSize, 150u);
  EXPECT_EQ(summary.uncompressedSize, 400u);
  // 250 of 400 bytes are saved, 62.5 percent, and the half rounds up.
  EXPECT_EQ(summary.Ratio(), 63);
}

TEST(ArchiveSummary, SumsBeyondFourGigabytesStayExact) {
  ArchiveSummary summary;
  summary.Add(Sized(1500000000, 3000000000));
  summary.Add(Sized(1500000000, 3000000000));
  summary.Add(Sized(0, 0));
  EXPECT_EQ(summary.files, 3u);
  EXPECT_EQ(summary.compressedSize, 3000000000u);
  // In 32 bits this sum would wrap to 1705032704, less than the compressed total, and the ratio
  // would come out as 0 instead of 50.
  EXPECT_EQ(summary.uncompressedSize, 6000000000u);
  EXPECT_EQ(summary.Ratio(), 50);

  ArchiveSummary grown;
  grown.Add(Sized(3000000000, 2000000000));
  grown.Add(Sized(3000000000, 2000000000));
  EXPECT_EQ(grown.Ratio(), 0);
}

}  // namespace
}  // namespace tarnex
