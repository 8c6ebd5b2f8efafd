#include <array>
#include <cstdint>

#include "commands/handlers.h"
#include "commands/table.h"
#include "platform/platform.h"

namespace {

// Target 0xEA feeds outputs 1 and 2 from inputs 1 and 2, 0xEB outputs 3 and 4
// from inputs 2 to 4. The low bits are the input's position on its switch;
// 0x04 selects the switch's second output.
constexpr SetCommand kRoutes[] = {
    {"1x1", 0xEA, 0x01}, {"1x2", 0xEA, 0x05}, {"2x1", 0xEA, 0x02}, {"2x2", 0xEA, 0x06},
    {"2x3", 0xEB, 0x01}, {"2x4", 0xEB, 0x05}, {"3x3", 0xEB, 0x02}, {"3x4", 0xEB, 0x06},
    {"4x3", 0xEB, 0x03}, {"4x4", 0xEB, 0x07},
};

constexpr TargetCode kRouteConfirm = 0xE5;
constexpr std::uint32_t kBetweenCallsMs = 10;

}  // namespace

HandlerResult HandlePortSwitch(std::string_view keyword) {
  const SetCommand* route = FindKeyword<SetCommand>(kRoutes, keyword);
  if (route == nullptr) return 0;
  const HandlerResult set = SendSetPacket(route->target, route->value);
  platform::SleepMs(kBetweenCallsMs);
  // The route is confirmed by a query to unit 0xE5 that names the switch and
  // the value just set; its reply is not examined.
  const std::array<std::uint8_t, 2> payload = {route->target, route->value};
  std::array<std::uint8_t, kReplyArea> reply{};
  const HandlerResult confirm = SendQueryPacket(kRouteConfirm, payload, reply, 2);
  return AllSucceeded(set, confirm);
}

std::span<const std::string_view> PortSwitchKeywords() { return kKeywordsOf<kRoutes>; }
