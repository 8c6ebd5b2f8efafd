// Commands that send the same two-byte query to several board units in turn.
#include <array>
#include <cstdint>
#include <span>

#include "commands/handlers.h"
#include "commands/table.h"
#include "platform/platform.h"

namespace {

// FindKeyword and KeywordsOf read the member named keyword, so a row type must have one.
struct UnitCommand {
  std::string_view keyword;
  std::array<std::uint8_t, 2> payload;
};

constexpr UnitCommand kEdidModes[] = {
    {"AutomixEDID", {0x24, 0x01}},
    {"FixedEDID", {0x24, 0x02}},
    {"CustomEDID", {0x24, 0x03}},
};
constexpr TargetCode kEdidUnits[] = {0xE0, 0xE1, 0xE4};

constexpr UnitCommand kRestarts[] = {
    {"RESTART_SOURCE", {0x18, 0x40}},
    {"RESTART_SINK", {0x19, 0x40}},
};
constexpr TargetCode kRestartUnits[] = {0xE0, 0xE1};

constexpr std::uint32_t kBetweenUnitsMs = 10;

// Whether the 10 ms pause follows the last unit too: a restart's does.
enum class AfterLastUnit { kNoPause, kPause };

// Queries each unit in order with 10 ms between them.
HandlerResult QueryUnits(std::span<const UnitCommand> table, std::string_view keyword,
                         std::span<const TargetCode> units, AfterLastUnit afterLast) {
  const UnitCommand* command = FindKeyword(table, keyword);
  if (command == nullptr) return 0;
  // One area serves every unit, since no reply is examined; it must hold at least the two bytes
  // asked for.
  std::array<std::uint8_t, kReplyArea> reply{};
  // Starts at 1 so that AllSucceeded can fold in each unit: one failure turns it to 0 for good,
  // yet the loop still queries the remaining units.
  HandlerResult result = 1;
  for (std::size_t i = 0; i < units.size(); ++i) {
    result = AllSucceeded(result, SendQueryPacket(units[i], command->payload, reply, 2));
    // The three EDID units, with kNoPause, pause after the first and second, 20 ms in all; the two
    // restart units, with kPause, pause after both, also 20 ms.
    if (afterLast == AfterLastUnit::kPause || i + 1 < units.size()) {
      platform::SleepMs(kBetweenUnitsMs);
    }
  }
  return result;
}

}  // namespace

HandlerResult HandleEdidSelect(std::string_view keyword) {
  return QueryUnits(kEdidModes, keyword, kEdidUnits, AfterLastUnit::kNoPause);
}

HandlerResult HandleRestart(std::string_view keyword) {
  return QueryUnits(kRestarts, keyword, kRestartUnits, AfterLastUnit::kPause);
}

std::span<const std::string_view> EdidSelectKeywords() { return kKeywordsOf<kEdidModes>; }
std::span<const std::string_view> RestartKeywords() { return kKeywordsOf<kRestarts>; }
