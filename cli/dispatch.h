// The command front end: the argument rule, the order in which handlers are
// offered the keyword, the usage text and the exit status.
#pragma once

#include <span>
#include <string_view>

#include "board/link.h"

using Handler = HandlerResult (*)(std::string_view keyword);

// The handlers in the order they are offered the keyword.
std::span<const Handler> DispatchChain();

// Returns the process exit status: 0 when a handler recognised the keyword
// and reached the board, 1 otherwise (after printing the usage text).
int RunCommandLine(int argc, const char* const argv[]);

void PrintUsage();
