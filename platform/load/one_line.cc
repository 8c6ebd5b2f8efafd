// How a failed load's reason is made fit to show: see bridge.h.
#include <string>
#include <string_view>

#include "platform/load/bridge.h"

namespace platform::bridge {

std::string OneLine(std::string_view text) {
  std::string line;
  // Where a line too long is cut: after the last whole character or escape
  // that leaves room for the "...".
  std::size_t cut = std::string::npos;
  for (const char c : text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = byte >= 0x20 && byte < 0x7F;
    const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
    const std::string_view add = plain ? std::string_view(&c, 1) : std::string_view(escaped, 4);
    if (cut == std::string::npos && line.size() + add.size() > kMaxReason - 3) cut = line.size();
    line += add;
    if (line.size() > kMaxReason) return line.substr(0, cut) + "...";
  }
  return line;
}

}  // namespace platform::bridge
