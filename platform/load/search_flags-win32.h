// Windows: a DLL loaded with the loader's safe-search flags. In a file of its
// own, so that a test program can link one that behaves as a loader without
// them (Vista, 7 without its 2011 update).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace platform::win32 {

// LoadLibraryExW of `file` with the LOAD_LIBRARY_SEARCH_* flags `search`;
// nullptr and the system's error otherwise (ERROR_INVALID_PARAMETER where
// the loader does not know the flags).
HMODULE LoadWithSearchFlags(const std::wstring& file, DWORD search);

}  // namespace platform::win32
