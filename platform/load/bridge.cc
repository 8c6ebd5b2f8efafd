// The bridge library's eight operations, bound on first use and forwarded.
#include "platform/load/bridge.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

struct Bridge {
  siusbxp::GetNumDevices* getNumDevices;
  siusbxp::GetProductString* getProductString;
  siusbxp::Open* open;
  siusbxp::Close* close;
  siusbxp::Read* read;
  siusbxp::Write* write;
  siusbxp::FlushBuffers* flushBuffers;
  siusbxp::CheckRXQueue* checkRXQueue;
};

std::optional<bool> gLoaded;
std::string gLoadFailure;
Bridge gBridge{};

template <typename Fn>
bool Bind(void* library, siusbxp::Op op, Fn* fn, std::string* why) {
  const bridge::AnyFunction found = bridge::FindOperation(library, siusbxp::kOperations[op], why);
  if (found == nullptr) return false;
  *fn = reinterpret_cast<Fn>(found);
  return true;
}

bool Load(std::string* why) {
  void* library = bridge::OpenLibrary(why);
  if (library == nullptr) return false;
  Bridge bound{};
  if (Bind(library, siusbxp::kCount, &bound.getNumDevices, why) &&
      Bind(library, siusbxp::kString, &bound.getProductString, why) &&
      Bind(library, siusbxp::kOpen, &bound.open, why) &&
      Bind(library, siusbxp::kClose, &bound.close, why) &&
      Bind(library, siusbxp::kRead, &bound.read, why) &&
      Bind(library, siusbxp::kWrite, &bound.write, why) &&
      Bind(library, siusbxp::kFlush, &bound.flushBuffers, why) &&
      Bind(library, siusbxp::kQueue, &bound.checkRXQueue, why)) {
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

std::uint32_t Size32(std::size_t size) { return static_cast<std::uint32_t>(size); }

}  // namespace

bool bridge::StartFront(void* library, std::string* why) {
  const auto start = reinterpret_cast<FrontStart*>(FindNamed(library, kFrontStartName));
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

std::string_view BridgeLibraryName() { return siusbxp::kFileName; }

std::string_view BridgeLoadFailure() { return gLoadFailure; }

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
