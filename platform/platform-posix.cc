// POSIX binding: the bridge library through the dynamic linker, warnings on
// standard error, the monotonic clock and a mutex.
#include <dlfcn.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

#if defined(__APPLE__)
constexpr const char kLibraryName[] = "libSiUSBXp.dylib";
#else
constexpr const char kLibraryName[] = "libSiUSBXp.so";
#endif

using GetNumDevicesFn = int (*)(std::uint32_t* count);
using GetProductStringFn = int (*)(std::uint32_t index, void* buffer, std::uint32_t option);
using OpenFn = int (*)(std::uint32_t index, void** handle);
using CloseFn = int (*)(void* handle);
using ReadFn = int (*)(void* handle, void* buffer, std::uint32_t toRead,
                       std::uint32_t* bytesRead, void* overlapped);
using WriteFn = int (*)(void* handle, void* buffer, std::uint32_t toWrite,
                        std::uint32_t* bytesWritten, void* overlapped);
using FlushBuffersFn = int (*)(void* handle, std::uint8_t flushTransmit,
                               std::uint8_t flushReceive);
using CheckRXQueueFn = int (*)(void* handle, std::uint32_t* bytesInQueue,
                               std::uint32_t* queueStatus);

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
std::optional<std::mutex> gLock;

template <typename Fn>
bool Resolve(void* library, const char* name, Fn* fn) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) return false;
  *fn = reinterpret_cast<Fn>(symbol);
  return true;
}

bool Load() {
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  Bridge bridge{};
  if (Resolve(library, "SI_GetNumDevices", &bridge.getNumDevices) &&
      Resolve(library, "SI_GetProductString", &bridge.getProductString) &&
      Resolve(library, "SI_Open", &bridge.open) &&
      Resolve(library, "SI_Close", &bridge.close) &&
      Resolve(library, "SI_Read", &bridge.read) &&
      Resolve(library, "SI_Write", &bridge.write) &&
      Resolve(library, "SI_FlushBuffers", &bridge.flushBuffers) &&
      Resolve(library, "SI_CheckRXQueue", &bridge.checkRXQueue)) {
    gBridge = bridge;
    return true;
  }
  dlclose(library);
  return false;
}

void* ToLibrary(BridgeHandle handle) { return reinterpret_cast<void*>(handle); }

std::uint32_t Size32(std::size_t size) { return static_cast<std::uint32_t>(size); }

}  // namespace

BridgeLoad LoadBridge() {
  if (gLoadOutcome) return *gLoadOutcome;
  const bool loaded = Load();
  gLoadOutcome = loaded ? BridgeLoad::kReady : BridgeLoad::kFailedBefore;
  return loaded ? BridgeLoad::kReady : BridgeLoad::kFailed;
}

std::string_view BridgeLibraryName() { return kLibraryName; }

int BridgeGetNumDevices(std::uint32_t* count) { return gBridge.getNumDevices(count); }

int BridgeGetProductString(std::uint32_t index, std::span<char, kDeviceStringSize> text,
                           std::uint32_t option) {
  return gBridge.getProductString(index, text.data(), option);
}

int BridgeOpen(std::uint32_t index, BridgeHandle* handle) {
  void* opened = ToLibrary(*handle);
  const int status = gBridge.open(index, &opened);
  *handle = reinterpret_cast<BridgeHandle>(opened);
  return status;
}

int BridgeClose(BridgeHandle handle) { return gBridge.close(ToLibrary(handle)); }

int BridgeRead(BridgeHandle handle, std::span<std::uint8_t> buffer, std::uint32_t* bytesRead) {
  return gBridge.read(ToLibrary(handle), buffer.data(), Size32(buffer.size()), bytesRead,
                      nullptr);
}

int BridgeWrite(BridgeHandle handle, std::span<const std::uint8_t> data,
                std::uint32_t* bytesWritten) {
  // The library's prototype is not const-correct; it does not write the data.
  return gBridge.write(ToLibrary(handle), const_cast<std::uint8_t*>(data.data()),
                       Size32(data.size()), bytesWritten, nullptr);
}

int BridgeFlushBuffers(BridgeHandle handle, std::uint8_t flushTransmit,
                       std::uint8_t flushReceive) {
  return gBridge.flushBuffers(ToLibrary(handle), flushTransmit, flushReceive);
}

int BridgeCheckRXQueue(BridgeHandle handle, std::uint32_t* bytesInQueue,
                       std::uint32_t* queueStatus) {
  return gBridge.checkRXQueue(ToLibrary(handle), bytesInQueue, queueStatus);
}

void ShowWarningBox(std::string_view text) {
  // One write, so that the line is not split by other output on the stream.
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void SleepMs(std::uint32_t milliseconds) {
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

std::uint32_t TickMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

void LockCreate() { gLock.emplace(); }
void LockEnter() { gLock->lock(); }
void LockLeave() { gLock->unlock(); }
void LockDelete() { gLock.reset(); }

}  // namespace platform
