/*
 * Checks that the simulated EDID images for units 0 and 1 are well formed, block by block, and
 * differ from each other.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "sim/edid.h"

namespace {

TEST(SimulatedEdid, EachUnitHoldsAValidTwoBlockImageOfItsOwn) {
  const sim::EdidImage a = sim::MakeEdid(0);
  const sim::EdidImage b = sim::MakeEdid(1);
  for (const sim::EdidImage* image : {&a, &b}) {
    const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_TRUE(std::equal(std::begin(header), std::end(header), image->begin()));
    EXPECT_EQ((*image)[126], 1) << "one extension block";
    EXPECT_EQ((*image)[128], 0x02) << "CTA-861 extension";
    for (std::size_t block = 0; block < 2; ++block) {
      const auto begin = image->begin() + static_cast<std::ptrdiff_t>(block * 128);
      // Each 128-byte block has its own checksum, so its bytes must add up to a multiple of 256.
      EXPECT_EQ(std::accumulate(begin, begin + 128, 0u) % 256, 0u) << "block " << block;
    }
  }
  EXPECT_NE(a, b);
}

}  // namespace
