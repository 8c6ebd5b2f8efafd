// Win32: see numbering-win32.h.
#include "platform/lock/numbering-win32.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform::locknames {

bool NumberTicket(Object semaphore, std::uint64_t* count) {
  LONG before = 0;
  // One call both reads and raises the count, so two runs cannot draw the same number; on failure
  // *count stays untouched.
  if (!ReleaseSemaphore(reinterpret_cast<HANDLE>(semaphore), 1, &before)) return false;
  *count = static_cast<std::uint64_t>(before);
  return true;
}

}  // namespace platform::locknames
