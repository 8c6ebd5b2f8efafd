// How a failed load's reason is made fit to show: see bridge.h.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/bridge.h"

namespace platform::bridge {

std::string OneLine(std::string_view text) {
  std::string line;
  // Where a line too long is cut: after the last whole character or escape
  // that leaves room for the "...".
  std::size_t cut = std::string::npos;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    char piece[5] = {c, '\0'};
    if (byte < 0x20 || byte >= 0x7F) {
      std::snprintf(piece, sizeof piece, "\\x%02X", static_cast<unsigned>(byte));
    }
    const std::string_view add(piece);
    if (cut == std::string::npos && line.size() + add.size() > kMaxReason - 3) cut = line.size();
    line += add;
    if (line.size() > kMaxReason) return line.substr(0, cut) + "...";
  }
  return line;
}

}  // namespace platform::bridge
