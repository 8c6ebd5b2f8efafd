// Board options set with one target and one value each.
#include <array>
#include <cstdint>

#include "commands/handlers.h"
#include "commands/table.h"
#include "platform/platform.h"

namespace {

// A value alone does not name a port: 0x15 is HPDx2 on unit 0xE2 but HPDx3 on 0xE1.
constexpr SetCommand kHotPlug[] = {
    {"HPDx1", 0xE0, 0x14},
    {"HPDx2", 0xE2, 0x15},  // port 2 sits on its own unit
    {"HPDx3", 0xE1, 0x15},
    {"HPDx4", 0xE1, 0x16},
};

constexpr SetCommand kPower[] = {
    {"PWRxA_ON", 0xE0, 0x12},
    {"PWRxA_OFF", 0xE0, 0x13},
    {"PWRxB_ON", 0xE1, 0x12},
    {"PWRxB_OFF", 0xE1, 0x13},
};

constexpr SetCommand kCopyEdid[] = {
    {"COPY_EDIDx1", 0xE0, 0x20},
    {"COPY_EDIDx34", 0xE1, 0x20},
};

struct ResetCommand {
  std::string_view keyword;
  TargetCode target;
  bool confirm;                 // the unit resets are followed by a one-byte query
  std::uint8_t confirmPayload;  // its one byte: the unit reset
};

constexpr std::uint8_t kResetValue = 0x64;
constexpr TargetCode kResetConfirm = 0xE3;

// RSTx1 sends 0x64 to 0xE0, then queries 0xE3 with the byte 0x00. The 0x00 of RSTx2 is never sent,
// because its confirm is false.
constexpr ResetCommand kResets[] = {
    {"RSTx1", 0xE0, true, 0x00},
    {"RSTx2", 0xA5, false, 0x00},
    {"RSTx34", 0xE1, true, 0x01},
};

struct ModeCommand {
  std::string_view keyword;
  std::uint8_t value;
};

// Sent to both switches, 0xEA then 0xEB.
constexpr ModeCommand kModes[] = {
    {"ENC_ON", 0x80},       {"ENC_OFF", 0x81},    {"ADVAUDIO_ON", 0x82},
    {"ADVAUDIO_OFF", 0x83}, {"REMIX", 0x84},      {"USEDEFAULT", 0x85},
    {"USEDEFAULT2", 0x86},  {"FAST_SW_ON", 0x87}, {"FAST_SW_OFF", 0x88},
};

constexpr std::uint32_t kBetweenSwitchesMs = 100;

}  // namespace

// A 0 means an unknown keyword, with nothing sent, or a failed send; the dispatcher offers the
// keyword to the next handler in both cases.
HandlerResult HandleHotPlug(std::string_view keyword) {
  return SendSetPacketFromTable(kHotPlug, keyword);
}

HandlerResult HandlePower(std::string_view keyword) {
  return SendSetPacketFromTable(kPower, keyword);
}

HandlerResult HandleCopyEdid(std::string_view keyword) {
  return SendSetPacketFromTable(kCopyEdid, keyword);
}

HandlerResult HandleReset(std::string_view keyword) {
  // The row type is spelled out because it cannot be deduced from a plain array through the
  // std::span parameter.
  const ResetCommand* reset = FindKeyword<ResetCommand>(kResets, keyword);
  if (reset == nullptr) return 0;
  const HandlerResult set = SendSetPacket(reset->target, kResetValue);
  if (!reset->confirm) return set;
  const std::array<std::uint8_t, 1> payload = {reset->confirmPayload};
  std::array<std::uint8_t, 1> reply{};
  // The query goes out even when the set packet failed, and either failure makes the result 0. The
  // one-byte area matches the reply length of 1; a shorter one would be refused.
  return AllSucceeded(set, SendQueryPacket(kResetConfirm, payload, reply, 1));
}

HandlerResult HandleModeSetting(std::string_view keyword) {
  const ModeCommand* mode = FindKeyword<ModeCommand>(kModes, keyword);
  if (mode == nullptr) return 0;
  // Kept in a variable so that 0xEA is served before the pause and 0xEB after it; as two arguments
  // of one call, their order would not be fixed.
  const HandlerResult first = SendSetPacket(0xEA, mode->value);
  platform::SleepMs(kBetweenSwitchesMs);
  return AllSucceeded(first, SendSetPacket(0xEB, mode->value));
}

// The span stays valid after the return, because kKeywordsOf is a static array built from the
// table at compile time.
std::span<const std::string_view> HotPlugKeywords() { return kKeywordsOf<kHotPlug>; }
std::span<const std::string_view> PowerKeywords() { return kKeywordsOf<kPower>; }
std::span<const std::string_view> CopyEdidKeywords() { return kKeywordsOf<kCopyEdid>; }
std::span<const std::string_view> ResetKeywords() { return kKeywordsOf<kResets>; }
std::span<const std::string_view> ModeSettingKeywords() { return kKeywordsOf<kModes>; }
