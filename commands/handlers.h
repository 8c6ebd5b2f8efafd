// The command handlers, in the order the dispatcher offers them a keyword.
// Each returns 0 without touching the board when the keyword is not its own,
// and 1 only when it recognised the keyword and every board call succeeded
// (for the EDID read-out: and every chunk arrived whole).
// A handler whose first call fails still makes the rest, with their delays.
#pragma once

#include <span>
#include <string_view>

#include "board/link.h"

HandlerResult HandleHotPlug(std::string_view keyword);
HandlerResult HandlePower(std::string_view keyword);
HandlerResult HandlePortSwitch(std::string_view keyword);
HandlerResult HandleReset(std::string_view keyword);
HandlerResult HandleModeSetting(std::string_view keyword);
HandlerResult HandleCopyEdid(std::string_view keyword);
HandlerResult HandleReadEdid(std::string_view keyword);
HandlerResult HandleEdidSelect(std::string_view keyword);
HandlerResult HandleRestart(std::string_view keyword);

// The keywords of each family, in its table's order: what a word that is
// none may be close to.
std::span<const std::string_view> HotPlugKeywords();
std::span<const std::string_view> PowerKeywords();
std::span<const std::string_view> PortSwitchKeywords();
std::span<const std::string_view> ResetKeywords();
std::span<const std::string_view> ModeSettingKeywords();
std::span<const std::string_view> CopyEdidKeywords();
std::span<const std::string_view> ReadEdidKeywords();
std::span<const std::string_view> EdidSelectKeywords();
std::span<const std::string_view> RestartKeywords();
