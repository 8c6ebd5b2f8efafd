// The bridge library's eight operations, as the simulator exports them.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/misuse.h"
#include "sim/settings.h"
#include "sim/trace.h"

#if defined(_WIN32)
#define SIM_API __stdcall
#define SIM_EXPORT
#else
#define SIM_API
#define SIM_EXPORT __attribute__((visibility("default")))
#endif

namespace sim {
namespace {

// Status codes; the program only tells zero from non-zero.
constexpr int kOk = 0;
constexpr int kInvalidHandle = 0x01;
constexpr int kReadError = 0x02;
constexpr int kWriteError = 0x04;
constexpr int kInvalidParameter = 0x06;
constexpr int kInjected = 0x10;
constexpr int kDeviceNotFound = 0xFF;

constexpr std::size_t kDeviceStringSize = 256;

struct State {
  bool configured = false;
  std::vector<Fault> faults;
  std::array<unsigned, kOps> calls{};  // per operation, for "op@N"
  Board board;
};

State gState;
std::atomic<bool> gInCall{false};

void AtExit() {
  Trace("exit open=" + std::to_string(gState.board.open.size()));
  ReportLeftOpen(gState.board.open.size());
  CloseTrace();
}

void Configure() {
  if (gState.configured) return;
  gState.configured = true;
  const Settings settings = ReadSettings();
  OpenTrace(settings.tracePath);
  for (const std::string& problem : settings.problems) ReportMisuse(problem);
  gState.faults = settings.faults;
  gState.board = MakeBoard(settings);
  std::atexit(AtExit);
  Trace("load devices=" + DevicesText(settings.devices));
}

// Counts the call and says whether a fault rule refuses it.
bool Refused(Op op) {
  const unsigned n = ++gState.calls[op];
  return std::any_of(gState.faults.begin(), gState.faults.end(), [&](const Fault& f) {
    return f.op == op && (f.call == 0 || f.call == n);
  });
}

bool KnownHandle(void* handle, const char* op) {
  if (IsOpen(gState.board, handle)) return true;
  ReportUnknownHandle(op, handle);
  return false;
}

// Entered at the top of every operation: configures on first use and
// reports a call that overlaps another one (the caller's lock failed).
struct CallGuard {
  bool overlapped;
  CallGuard() : overlapped(gInCall.exchange(true)) {
    Configure();
    if (overlapped) ReportMisuse("a call overlaps another one");
  }
  ~CallGuard() {
    if (!overlapped) gInCall = false;
  }
};

}  // namespace
}  // namespace sim

using namespace sim;

extern "C" {

SIM_EXPORT int SIM_API SI_GetNumDevices(std::uint32_t* count) {
  const CallGuard guard;
  if (count == nullptr) return kInvalidParameter;
  if (Refused(kCount)) {
    Trace("count" + EqualsStatus(kInjected));
    return kInjected;
  }
  *count = static_cast<std::uint32_t>(gState.board.devices.size());
  Trace("count" + EqualsStatus(kOk) + " count=" + std::to_string(*count));
  return kOk;
}

SIM_EXPORT int SIM_API SI_GetProductString(std::uint32_t index, void* buffer,
                                           std::uint32_t option) {
  const CallGuard guard;
  const std::string call = "string " + std::to_string(index) + " " + std::to_string(option);
  int status = kOk;
  std::string text;
  if (Refused(kString)) {
    status = kInjected;
  } else if (buffer == nullptr || (option != 0 && option != 2)) {
    status = kInvalidParameter;
  } else if (!DeviceString(gState.board, index, option, &text)) {
    status = kDeviceNotFound;
  } else {
    text.resize(std::min(text.size(), kDeviceStringSize - 1));
    std::memcpy(buffer, text.c_str(), text.size() + 1);
  }
  Trace(call + EqualsStatus(status) + (status == kOk ? " \"" + text + "\"" : ""));
  return status;
}

SIM_EXPORT int SIM_API SI_Open(std::uint32_t index, void** handle) {
  const CallGuard guard;
  int status = kOk;
  if (handle == nullptr) {
    status = kInvalidParameter;
  } else if (Refused(kOpen)) {
    status = kInjected;
  } else if (index >= gState.board.devices.size()) {
    status = kDeviceNotFound;
  } else if (IsDeviceOpen(gState.board, index)) {
    ReportMisuse("open of device " + std::to_string(index) + " that is already open");
    status = kDeviceNotFound;
  } else {
    *handle = OpenDevice(gState.board, index);
  }
  Trace("open " + std::to_string(index) + EqualsStatus(status) +
        (status == kOk ? " handle=" + HandleText(*handle) : ""));
  return status;
}

SIM_EXPORT int SIM_API SI_Close(void* handle) {
  const CallGuard guard;
  int status = kOk;
  if (Refused(kClose)) {
    status = kInjected;
  } else if (!KnownHandle(handle, "close")) {
    status = kInvalidHandle;
  }
  // Even a refused close gives the handle up: the caller cannot retry it.
  CloseHandle(gState.board, handle);
  Trace("close " + HandleText(handle) + EqualsStatus(status));
  return status;
}

SIM_EXPORT int SIM_API SI_Read(void* handle, void* buffer, std::uint32_t toRead,
                               std::uint32_t* bytesRead, void* overlapped) {
  const CallGuard guard;
  int status = kOk;
  std::uint32_t got = 0;
  std::string bytes;
  if (overlapped != nullptr || buffer == nullptr || bytesRead == nullptr) {
    status = kInvalidParameter;
  } else if (Refused(kRead)) {
    status = kReadError;
  } else if (!KnownHandle(handle, "read")) {
    status = kInvalidHandle;
  } else {
    auto* out = static_cast<std::uint8_t*>(buffer);
    got = TakeReply(gState.board, out, toRead);
    *bytesRead = got;
    bytes = Hex(out, got);
  }
  Trace("read " + HandleText(handle) + " " + std::to_string(toRead) + EqualsStatus(status) +
        " got=" + std::to_string(got) + (bytes.empty() ? "" : " " + bytes));
  return status;
}

SIM_EXPORT int SIM_API SI_Write(void* handle, void* buffer, std::uint32_t toWrite,
                                std::uint32_t* bytesWritten, void* overlapped) {
  const CallGuard guard;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  const std::string packet = p != nullptr ? Hex(p, toWrite) : "";
  int status = kOk;
  if (overlapped != nullptr || buffer == nullptr || bytesWritten == nullptr) {
    status = kInvalidParameter;
  } else if (Refused(kWrite)) {
    status = kWriteError;
  } else if (!KnownHandle(handle, "write")) {
    status = kInvalidHandle;
  } else {
    *bytesWritten = toWrite;
  }
  Trace("write " + HandleText(handle) + " " + packet + EqualsStatus(status));
  if (status == kOk && !TakePacket(gState.board, p, toWrite)) {
    ReportMisuse("malformed packet: " + packet);
  }
  return status;
}

SIM_EXPORT int SIM_API SI_FlushBuffers(void* handle, std::uint8_t flushTransmit,
                                       std::uint8_t flushReceive) {
  const CallGuard guard;
  int status = kOk;
  if (Refused(kFlush)) {
    status = kInjected;
  } else if (!KnownHandle(handle, "flush")) {
    status = kInvalidHandle;
  } else if (flushReceive != 0) {
    gState.board.queue.clear();
  }
  Trace("flush " + HandleText(handle) + " " + std::to_string(flushTransmit) + " " +
        std::to_string(flushReceive) + EqualsStatus(status));
  return status;
}

SIM_EXPORT int SIM_API SI_CheckRXQueue(void* handle, std::uint32_t* bytesInQueue,
                                       std::uint32_t* queueStatus) {
  const CallGuard guard;
  int status = kOk;
  std::uint32_t bytes = 0;
  if (bytesInQueue == nullptr || queueStatus == nullptr) {
    status = kInvalidParameter;
  } else if (Refused(kQueue)) {
    status = kInjected;
  } else if (!KnownHandle(handle, "queue check")) {
    status = kInvalidHandle;
  } else {
    bytes = VisibleBytes(gState.board);
    *bytesInQueue = bytes;
    *queueStatus = bytes != 0 ? 2 : 0;
  }
  TraceQueueCheck(handle, status, bytes);
  return status;
}

}  // extern "C"
