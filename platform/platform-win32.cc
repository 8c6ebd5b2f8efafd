// Win32 binding: SiUSBXp.dll by ordinal, modal warning boxes, Sleep,
// GetTickCount and a critical section.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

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

constexpr const char kLibraryName[] = "SiUSBXp.dll";

// The library's functions use the Windows calling convention: without
// WINAPI every call would unbalance the stack of the 32-bit program.
using GetNumDevicesFn = int(WINAPI*)(DWORD* count);
using GetProductStringFn = int(WINAPI*)(DWORD index, void* buffer, DWORD option);
using OpenFn = int(WINAPI*)(DWORD index, HANDLE* handle);
using CloseFn = int(WINAPI*)(HANDLE handle);
using ReadFn = int(WINAPI*)(HANDLE handle, void* buffer, DWORD toRead, DWORD* bytesRead,
                            OVERLAPPED* overlapped);
using WriteFn = int(WINAPI*)(HANDLE handle, void* buffer, DWORD toWrite, DWORD* bytesWritten,
                             OVERLAPPED* overlapped);
using FlushBuffersFn = int(WINAPI*)(HANDLE handle, BYTE flushTransmit, BYTE flushReceive);
using CheckRXQueueFn = int(WINAPI*)(HANDLE handle, DWORD* bytesInQueue, DWORD* queueStatus);

struct Bridge {
  GetNumDevicesFn getNumDevices;
  GetProductStringFn getProductString;
  OpenFn open;
  CloseFn close;
  ReadFn read;
  WriteFn write;
  FlushBuffersFn flushBuffers;
  CheckRXQueueFn checkRXQueue;
};

std::optional<BridgeLoad> gLoadOutcome;
Bridge gBridge{};
CRITICAL_SECTION gLock;

template <typename Fn>
bool Resolve(HMODULE library, WORD ordinal, Fn* fn) {
  const FARPROC proc = GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
  if (proc == nullptr) return false;
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
  return true;
}

bool Load() {
  // Only the program's own folder and the system folder: a DLL of this name
  // planted in the current directory or on PATH is never loaded.
  HMODULE library = LoadLibraryExW(L"SiUSBXp.dll", nullptr,
                                   LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                       LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) return false;
  Bridge bridge{};
  if (Resolve(library, 1, &bridge.getNumDevices) &&
      Resolve(library, 2, &bridge.getProductString) && Resolve(library, 3, &bridge.open) &&
      Resolve(library, 4, &bridge.close) && Resolve(library, 6, &bridge.read) &&
      Resolve(library, 7, &bridge.write) && Resolve(library, 9, &bridge.flushBuffers) &&
      Resolve(library, 12, &bridge.checkRXQueue)) {
    gBridge = bridge;
    return true;
  }
  FreeLibrary(library);
  return false;
}

HANDLE ToLibrary(BridgeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

DWORD Size32(std::size_t size) { return static_cast<DWORD>(size); }

}  // namespace

BridgeLoad LoadBridge() {
  if (gLoadOutcome) return *gLoadOutcome;
  const bool loaded = Load();
  gLoadOutcome = loaded ? BridgeLoad::kReady : BridgeLoad::kFailedBefore;
  return loaded ? BridgeLoad::kReady : BridgeLoad::kFailed;
}

std::string_view BridgeLibraryName() { return kLibraryName; }

int BridgeGetNumDevices(std::uint32_t* count) {
  DWORD n = *count;
  const int status = gBridge.getNumDevices(&n);
  *count = n;
  return status;
}

int BridgeGetProductString(std::uint32_t index, std::span<char, kDeviceStringSize> text,
                           std::uint32_t option) {
  return gBridge.getProductString(index, text.data(), option);
}

int BridgeOpen(std::uint32_t index, BridgeHandle* handle) {
  HANDLE opened = ToLibrary(*handle);
  const int status = gBridge.open(index, &opened);
  *handle = reinterpret_cast<BridgeHandle>(opened);
  return status;
}

int BridgeClose(BridgeHandle handle) { return gBridge.close(ToLibrary(handle)); }

int BridgeRead(BridgeHandle handle, std::span<std::uint8_t> buffer, std::uint32_t* bytesRead) {
  DWORD got = *bytesRead;
  const int status =
      gBridge.read(ToLibrary(handle), buffer.data(), Size32(buffer.size()), &got, nullptr);
  *bytesRead = got;
  return status;
}

int BridgeWrite(BridgeHandle handle, std::span<const std::uint8_t> data,
                std::uint32_t* bytesWritten) {
  DWORD written = *bytesWritten;
  // The library's prototype is not const-correct; it does not write the data.
  const int status = gBridge.write(ToLibrary(handle), const_cast<std::uint8_t*>(data.data()),
                                   Size32(data.size()), &written, nullptr);
  *bytesWritten = written;
  return status;
}

int BridgeFlushBuffers(BridgeHandle handle, std::uint8_t flushTransmit,
                       std::uint8_t flushReceive) {
  return gBridge.flushBuffers(ToLibrary(handle), flushTransmit, flushReceive);
}

int BridgeCheckRXQueue(BridgeHandle handle, std::uint32_t* bytesInQueue,
                       std::uint32_t* queueStatus) {
  DWORD inQueue = *bytesInQueue;
  DWORD status32 = *queueStatus;
  const int status = gBridge.checkRXQueue(ToLibrary(handle), &inQueue, &status32);
  *bytesInQueue = inQueue;
  *queueStatus = status32;
  return status;
}

void ShowWarningBox(std::string_view text) {
  const std::wstring wide(text.begin(), text.end());  // the texts are plain ASCII
  if (MessageBoxW(nullptr, wide.c_str(), L" ", MB_OK | MB_ICONWARNING) == IDOK) return;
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
