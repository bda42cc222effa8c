/*
 * Runs one parameterized check over two tables of size pairs, comparing the computed percentage
 * saved with the expected whole number.
 */
#include "engine/compression_ratio.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tarnex {
namespace {

// The ratio is the share saved, not the share left: 250 of 1000 bytes gives 75. Growth and an
// empty original both count as 0.
struct RatioCase {
  const char* what;
  uint32_t compressed;
  uint32_t uncompressed;
  uint16_t ratio;
};

const RatioCase kExamples[] = {
    {"nothing at all", 0, 0, 0},
    {"nothing to save from", 5, 0, 0},
    {"growth", 600, 500, 0},
    {"no saving", 100, 100, 0},
    {"half again as large", 150, 100, 0},
    {"scaled down first", 50000000, 100000000, 50},
    {"a quarter left", 250, 1000, 75},
    {"a quarter of 100", 25, 100, 75},
    {"33.3 rounds down", 2, 3, 33},
    {"66.7 rounds up", 1, 3, 67},
    {"all saved", 0, 1, 100},
    {"one percent", 99, 100, 1},
    {"just above the scaling limit", 0xFFFFFF, 0x1000000, 0},
    {"just below it", 0, 0xFFFFFF, 100},
};

// Sizes within 128 bytes of 4 GB: the rounding step of the scaling must not wrap around.
const RatioCase kNearFourGigabytes[] = {
    {"half of 4 GB", 0x7FFFFFFF, 0xFFFFFFFF, 50},
    {"4 GB stored as nothing", 0, 0xFFFFFFFF, 100},
    {"4 GB stored as 4 GB", 0xFFFFFFFF, 0xFFFFFFFF, 0},
    {"growth to nearly 4 GB", 0xFFFFFFF0, 0x01000000, 0},
    {"both at the top", 0xFFFFFF80, 0xFFFFFFFF, 0},
};

class CompressionRatioTest : public ::testing::TestWithParam<RatioCase> {};

TEST_P(CompressionRatioTest, IsTheRoundedPercentageSaved) {
  const RatioCase& c = GetParam();
  // The sizes are printed on failure because the generated test names only carry an index into the
  // table.
  EXPECT_EQ(CompressionRatio(c.compressed, c.uncompressed), c.ratio)
      << c.what << ": " << c.compressed << " of " << c.uncompressed;
}

INSTANTIATE_TEST_SUITE_P(Examples, CompressionRatioTest, ::testing::ValuesIn(kExamples));
// A separate prefix keeps these cases apart in the test names, so a wrap-around failure can be
// told from an ordinary rounding failure.
INSTANTIATE_TEST_SUITE_P(NearFourGigabytes, CompressionRatioTest,
                         ::testing::ValuesIn(kNearFourGigabytes));

}  // namespace
}  // namespace tarnex
