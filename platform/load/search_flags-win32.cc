// Windows: see search_flags-win32.h.
#include "platform/load/search_flags-win32.h"

namespace platform::win32 {

HMODULE LoadWithSearchFlags(const std::wstring& file, DWORD search) {
  return LoadLibraryExW(file.c_str(), nullptr, search);
}

}  // namespace platform::win32
