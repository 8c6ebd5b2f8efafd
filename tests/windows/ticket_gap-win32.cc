// Linked in place of platform/lock/numbering-win32.cc by the test program
// tessaroute-gap: each ticket numbered 1.5 s before it is made live, so
// that the tests see runs look at a ticket that is numbered but not live.
#include "platform/lock/numbering-win32.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace platform::locknames {

bool NumberTicket(Object semaphore, std::uint64_t* count) {
  LONG before = 0;
  if (!ReleaseSemaphore(reinterpret_cast<HANDLE>(semaphore), 1, &before)) return false;
  *count = static_cast<std::uint64_t>(before);
  SleepMs(1500);
  return true;
}

}  // namespace platform::locknames
