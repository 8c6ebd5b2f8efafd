// The millisecond tick of a monotonic clock reading, as the board link's
// 32-bit counter wants it: wrapping modulo 2^32 ms (every 49.7 days of uptime),
// never saturating, so that differences of two ticks stay right across a wrap.
#pragma once

#include <cstdint>

namespace platform {

constexpr std::uint32_t TickFromClock(std::uint64_t seconds, std::uint64_t nanoseconds) {
  return static_cast<std::uint32_t>(seconds * 1000u + nanoseconds / 1000000u);
}

}  // namespace platform
