#include "platform/tick.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using platform::TickFromClock;

// 2^32 ms of uptime is 4294967.296 s, after 49.7 days.
constexpr std::uint64_t kWrapSeconds = 4294967;
constexpr std::uint64_t kWrapNanoseconds = 296'000'000;

TEST(TickFromClock, CountsMillisecondsOfTheClock) {
  EXPECT_EQ(TickFromClock(0, 0), 0u);
  EXPECT_EQ(TickFromClock(0, 999'999), 0u);
  EXPECT_EQ(TickFromClock(0, 1'000'000), 1u);
  EXPECT_EQ(TickFromClock(12, 345'678'901), 12'345u);
}

TEST(TickFromClock, WrapsAfter2To32MillisecondsInsteadOfStopping) {
  EXPECT_EQ(TickFromClock(kWrapSeconds, kWrapNanoseconds - 1'000'000), 0xFFFFFFFFu);
  EXPECT_EQ(TickFromClock(kWrapSeconds, kWrapNanoseconds), 0u);
  EXPECT_EQ(TickFromClock(kWrapSeconds, kWrapNanoseconds + 1'000'000), 1u);
  // A wait that spans the wrap still measures its time, as the board link
  // takes differences modulo 2^32.
  const std::uint32_t start = TickFromClock(kWrapSeconds - 1, 0);
  const std::uint32_t end = TickFromClock(kWrapSeconds + 1, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(end - start), 2000u);
  // And so after many wraps: 1000 days of uptime.
  const std::uint64_t days = 1000ull * 86400ull;
  EXPECT_EQ(static_cast<std::uint32_t>(TickFromClock(days + 1, 0) - TickFromClock(days, 0)), 1000u);
}

}  // namespace
