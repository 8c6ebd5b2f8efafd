// The bridge library's eight operations, bound on first use and forwarded.
#include "platform/bridge.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/platform.h"

// The library is built with the Windows calling convention there: calling it
// with any other would unbalance the stack of the 32-bit program.
#if defined(_WIN32)
#define BRIDGE_CALL __stdcall
#else
#define BRIDGE_CALL
#endif

namespace platform {
namespace {

// The library's prototypes: 32-bit counts, indices and options, pointer-sized
// handles, byte flags. None of them is const-correct.
using GetNumDevicesFn = int(BRIDGE_CALL*)(std::uint32_t* count);
using GetProductStringFn = int(BRIDGE_CALL*)(std::uint32_t index, void* buffer,
                                             std::uint32_t option);
using OpenFn = int(BRIDGE_CALL*)(std::uint32_t index, void** handle);
using CloseFn = int(BRIDGE_CALL*)(void* handle);
using ReadFn = int(BRIDGE_CALL*)(void* handle, void* buffer, std::uint32_t toRead,
                                 std::uint32_t* bytesRead, void* overlapped);
using WriteFn = int(BRIDGE_CALL*)(void* handle, void* buffer, std::uint32_t toWrite,
                                  std::uint32_t* bytesWritten, void* overlapped);
using FlushBuffersFn = int(BRIDGE_CALL*)(void* handle, std::uint8_t flushTransmit,
                                         std::uint8_t flushReceive);
using CheckRXQueueFn = int(BRIDGE_CALL*)(void* handle, std::uint32_t* bytesInQueue,
                                         std::uint32_t* queueStatus);
// A front library's start (bridge.h).
using FrontStartFn = const char*(BRIDGE_CALL*)();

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

// Empty until the first LoadBridge, then the outcome for the rest of the run: a failed load is
// remembered and not tried again.
std::optional<bool> gLoaded;
std::string gLoadFailure;
Bridge gBridge{};

template <typename Fn>
bool Bind(void* library, const bridge::Operation& operation, Fn* fn, std::string* why) {
  const bridge::AnyFunction found = bridge::FindOperation(library, operation, why);
  if (found == nullptr) return false;
  *fn = reinterpret_cast<Fn>(found);
  return true;
}

bool Load(std::string* why) {
  void* library = bridge::OpenLibrary(why);
  if (library == nullptr) return false;
  Bridge bound{};
  if (Bind(library, {"SI_GetNumDevices", 1}, &bound.getNumDevices, why) &&
      Bind(library, {"SI_GetProductString", 2}, &bound.getProductString, why) &&
      Bind(library, {"SI_Open", 3}, &bound.open, why) &&
      Bind(library, {"SI_Close", 4}, &bound.close, why) &&
      Bind(library, {"SI_Read", 6}, &bound.read, why) &&
      Bind(library, {"SI_Write", 7}, &bound.write, why) &&
      Bind(library, {"SI_FlushBuffers", 9}, &bound.flushBuffers, why) &&
      Bind(library, {"SI_CheckRXQueue", 12}, &bound.checkRXQueue, why)) {
    gBridge = bound;
    return true;
  }
  // A library that cannot be used is not kept: its code must not stay in the
  // process, nor run its clean-up at the end of it.
  bridge::CloseLibrary(library);
  return false;
}

// The handle is the library's own pointer, kept as a number between calls.
void* ToLibrary(BridgeHandle handle) {
  return reinterpret_cast<void*>(handle);  // NOLINT(performance-no-int-to-ptr)
}

// The library takes 32-bit sizes; a buffer must be smaller than 4 GiB, since the cast keeps only
// the low 32 bits.
std::uint32_t Size32(std::size_t size) { return static_cast<std::uint32_t>(size); }

}  // namespace

bool bridge::StartFront(void* library, std::string* why) {
  const auto start = reinterpret_cast<FrontStartFn>(FindNamed(library, kFrontStartName));
  if (start == nullptr) return true;
  const char* said = start();
  if (said == nullptr) return true;
  *why = std::string(said, strnlen(said, kMaxFrontReason));
  return false;
}

bool LoadBridge() {
  if (!gLoaded) {
    std::string why;
    gLoaded = Load(&why);
    if (!*gLoaded) gLoadFailure = bridge::OneLine(why.empty() ? "no reason given" : why);
  }
  return *gLoaded;
}

std::string_view BridgeLoadFailure() { return gLoadFailure; }

int BridgeGetNumDevices(std::uint32_t* count) { return gBridge.getNumDevices(count); }

int BridgeGetProductString(std::uint32_t index, std::span<char, kDeviceStringSize> text,
                           std::uint32_t option) {
  // The library is told no size: the span's fixed extent is what holds callers to a buffer of
  // kDeviceStringSize.
  return gBridge.getProductString(index, text.data(), option);
}

int BridgeOpen(std::uint32_t index, BridgeHandle* handle) {
  // The handle goes both ways: the caller's value is passed in, and whatever the library leaves is
  // stored back even when the status is a failure. Callers judge by the status, not by the handle.
  void* opened = ToLibrary(*handle);
  const int status = gBridge.open(index, &opened);
  *handle = reinterpret_cast<BridgeHandle>(opened);
  return status;
}

int BridgeClose(BridgeHandle handle) { return gBridge.close(ToLibrary(handle)); }

int BridgeRead(BridgeHandle handle, std::span<std::uint8_t> buffer, std::uint32_t* bytesRead) {
  return gBridge.read(ToLibrary(handle), buffer.data(), Size32(buffer.size()), bytesRead, nullptr);
}

int BridgeWrite(BridgeHandle handle, std::span<const std::uint8_t> data,
                std::uint32_t* bytesWritten) {
  // The library only reads the packet, whatever its prototype says.
  return gBridge.write(ToLibrary(handle), const_cast<std::uint8_t*>(data.data()),
                       Size32(data.size()), bytesWritten, nullptr);
}

int BridgeFlushBuffers(BridgeHandle handle, std::uint8_t flushTransmit, std::uint8_t flushReceive) {
  return gBridge.flushBuffers(ToLibrary(handle), flushTransmit, flushReceive);
}

int BridgeCheckRXQueue(BridgeHandle handle, std::uint32_t* bytesInQueue,
                       std::uint32_t* queueStatus) {
  return gBridge.checkRXQueue(ToLibrary(handle), bytesInQueue, queueStatus);
}

}  // namespace platform
