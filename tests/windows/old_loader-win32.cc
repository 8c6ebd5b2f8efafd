// Linked in place of platform/load/search_flags-win32.cc by the test program
// tessaroute-old-loader: a loader that does not know the safe-search flags.
#include "platform/load/search_flags-win32.h"

namespace platform::win32 {

HMODULE LoadWithSearchFlags(const std::wstring&, DWORD) {
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

}  // namespace platform::win32
