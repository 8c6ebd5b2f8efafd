// Win32: SiUSBXp.dll by ordinal from safe folders only, modal warning boxes,
// Sleep, GetTickCount and a critical section.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/bridge.h"
#include "platform/platform.h"

// Older SDK headers lack the safe-search flags of LoadLibraryExW.
#ifndef LOAD_LIBRARY_SEARCH_APPLICATION_DIR
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace platform {
namespace {

constexpr char kLibraryName[] = "SiUSBXp.dll";

CRITICAL_SECTION gLock;

// The texts handed to the system are plain ASCII.
std::wstring Wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

namespace bridge {

void* OpenLibrary() {
  // Only the program's own folder and the system folder: a DLL of this name
  // planted in the current directory or on PATH is never loaded.
  return LoadLibraryExW(Wide(kLibraryName).c_str(), nullptr,
                        LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

AnyFunction FindOperation(void* library, const Operation& operation) {
  const FARPROC found =
      GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(operation.ordinal));
  return reinterpret_cast<AnyFunction>(found);
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace bridge

std::string_view BridgeLibraryName() { return kLibraryName; }

// A closed or broken standard output already makes the C library's writes
// fail, and there is no signal to keep out.
void PrepareStandardStreams() {}

void ShowWarningBox(std::string_view text) {
  if (MessageBoxW(nullptr, Wide(text).c_str(), L" ", MB_OK | MB_ICONWARNING) == IDOK) return;
  // No desktop to show a box on (a service, a remote shell, a scheduled
  // task): the text must still reach the user.
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void SleepMs(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

std::uint32_t TickMs() { return GetTickCount(); }

void LockCreate() { InitializeCriticalSection(&gLock); }
void LockEnter() { EnterCriticalSection(&gLock); }
void LockLeave() { LeaveCriticalSection(&gLock); }
void LockDelete() { DeleteCriticalSection(&gLock); }

}  // namespace platform
