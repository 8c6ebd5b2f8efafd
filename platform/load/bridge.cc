// The bridge library's operations, bound on first use and forwarded.
#include "platform/load/bridge.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

// One pointer per operation, named as it is: bridge.Open is SI_Open.
#define BRIDGE_MEMBER(name, ordinal, word, parameters) siusbxp::name* name;
struct Bridge {
  SIUSBXP_OPERATIONS(BRIDGE_MEMBER)
};
#undef BRIDGE_MEMBER

std::optional<bool> gLoaded;
std::string gLoadFailure;
Bridge gBridge{};

template <typename Fn>
bool Bind(void* library, siusbxp::Op op, Fn** fn, std::string* why) {
  const bridge::AnyFunction found = bridge::FindOperation(library, siusbxp::kOperations[op], why);
  if (found == nullptr) return false;
  *fn = reinterpret_cast<Fn*>(found);
  return true;
}

// Every operation, in the order of the rows, up to the first one missing,
// which *why names.
bool BindAll(void* library, Bridge* bound, std::string* why) {
#define BRIDGE_BIND(name, ordinal, word, parameters)         \
  if (!Bind(library, siusbxp::k##name, &bound->name, why)) { \
    return false;                                            \
  }
  SIUSBXP_OPERATIONS(BRIDGE_BIND)
#undef BRIDGE_BIND
  return true;
}

bool Load(std::string* why) {
  void* library = bridge::OpenLibrary(why);
  if (library == nullptr) return false;
  Bridge bound{};
  if (BindAll(library, &bound, why)) {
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

int BridgeGetNumDevices(std::uint32_t* count) { return gBridge.GetNumDevices(count); }

int BridgeGetProductString(std::uint32_t index, std::span<char, kDeviceStringSize> text,
                           std::uint32_t option) {
  return gBridge.GetProductString(index, text.data(), option);
}

int BridgeOpen(std::uint32_t index, BridgeHandle* handle) {
  void* opened = ToLibrary(*handle);
  const int status = gBridge.Open(index, &opened);
  *handle = reinterpret_cast<BridgeHandle>(opened);
  return status;
}

int BridgeClose(BridgeHandle handle) { return gBridge.Close(ToLibrary(handle)); }

int BridgeRead(BridgeHandle handle, std::span<std::uint8_t> buffer, std::uint32_t* bytesRead) {
  return gBridge.Read(ToLibrary(handle), buffer.data(), Size32(buffer.size()), bytesRead, nullptr);
}

int BridgeWrite(BridgeHandle handle, std::span<const std::uint8_t> data,
                std::uint32_t* bytesWritten) {
  // The library only reads the packet, whatever its prototype says.
  return gBridge.Write(ToLibrary(handle), const_cast<std::uint8_t*>(data.data()),
                       Size32(data.size()), bytesWritten, nullptr);
}

int BridgeFlushBuffers(BridgeHandle handle, std::uint8_t flushTransmit, std::uint8_t flushReceive) {
  return gBridge.FlushBuffers(ToLibrary(handle), flushTransmit, flushReceive);
}

int BridgeCheckRXQueue(BridgeHandle handle, std::uint32_t* bytesInQueue,
                       std::uint32_t* queueStatus) {
  return gBridge.CheckRXQueue(ToLibrary(handle), bytesInQueue, queueStatus);
}

}  // namespace platform
