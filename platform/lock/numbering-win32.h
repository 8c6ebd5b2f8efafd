// Win32: a ticket of the board lock numbered (names.h's Objects::next). In a
// file of its own, so that a test program can link one that numbers a ticket
// well before it is live.
#pragma once

#include <cstdint>

#include "platform/lock/names.h"

namespace platform::locknames {

// *count: the count of the tickets' semaphore, before one more.
bool NumberTicket(Object semaphore, std::uint64_t* count);

}  // namespace platform::locknames
