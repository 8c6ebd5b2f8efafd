// The EDID images the simulated board holds: one 256-byte image (base block
// and one CTA-861 extension, valid header and checksums) per board unit.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

using EdidImage = std::array<std::uint8_t, 256>;

// unit 0 is EPA (target 0xE0), unit 1 is EPB (target 0xE1).
EdidImage MakeEdid(int unit);

}  // namespace sim
