// The command handlers, in the order the dispatcher offers them a keyword.
// Each returns 0 without touching the board when the keyword is not its own,
// and 1 only when it recognised the keyword and every board call succeeded.
#pragma once

#include <string_view>

#include "board/link.h"

HandlerResult HandlePortSwitch(std::string_view keyword);
