// The bridge library's eight operations, as the simulator exports them.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/misuse.h"
#include "sim/settings.h"
#include "sim/system.h"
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
constexpr int kInvalidParameter = 0x06;
constexpr int kDeviceInUse = 0x08;  // held open by another process of a shared board
constexpr int kInjected = 0x10;
constexpr int kDeviceNotFound = 0xFF;

constexpr std::size_t kDeviceStringSize = 256;
// The queue status bit for "bytes to read" (unused by the variant without
// the receive-queue check).
[[maybe_unused]] constexpr std::uint32_t kRxBytesWaiting = 0x02;

struct State {
  bool configured = false;
  std::vector<Fault> faults;
  std::vector<SlowRule> slow;
  std::optional<std::uint32_t> signalAfterWriteMs;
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
  gState.slow = settings.slow;
  gState.signalAfterWriteMs = settings.signalAfterWriteMs;
  gState.board = MakeBoard(settings);
  std::atexit(AtExit);
  Trace("load devices=" + DevicesText(settings.devices));
  if (!settings.helperLibrary.empty()) {
    Trace("helper " + settings.helperLibrary +
          (LoadByName(settings.helperLibrary) ? " = loaded" : " = missing"));
  }
}

// Counts the call, makes it as slow as a TRSIM_SLOW rule says, and says
// whether a fault rule refuses it.
bool Refused(Op op) {
  const unsigned n = ++gState.calls[op];
  for (const SlowRule& rule : gState.slow) {
    if (rule.op == op && (rule.call == 0 || rule.call == n)) SleepMs(rule.ms);
  }
  return std::any_of(gState.faults.begin(), gState.faults.end(),
                     [&](const Fault& f) { return f.op == op && (f.call == 0 || f.call == n); });
}

// The checks every operation makes before its work, in this order: its
// arguments, then a refusal by TRSIM_FAIL. A call refused for its arguments
// does not count towards "op@N".
int Admit(Op op, bool argumentsValid) {
  if (!argumentsValid) return kInvalidParameter;
  return Refused(op) ? kInjected : kOk;
}

// For an operation on a handle, then the handle: one that is not open is
// misuse.
int AdmitOnHandle(Op op, bool argumentsValid, const void* handle) {
  const int status = Admit(op, argumentsValid);
  if (status != kOk || IsOpen(gState.board, handle)) return status;
  ReportUnknownHandle(op == kQueue ? "queue check" : kOpNames[op], handle);
  return kInvalidHandle;
}

// Read and write need a buffer and a count, and do no overlapped I/O.
bool ValidTransfer(const void* buffer, const std::uint32_t* count, const void* overlapped) {
  return buffer != nullptr && count != nullptr && overlapped == nullptr;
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
  const int status = Admit(kCount, count != nullptr);
  if (status == kOk) *count = gState.board.reportedCount;
  Trace("count" + EqualsStatus(status) + (status == kOk ? " count=" + std::to_string(*count) : ""));
  return status;
}

SIM_EXPORT int SIM_API SI_GetProductString(std::uint32_t index, void* buffer,
                                           std::uint32_t option) {
  const CallGuard guard;
  int status = Admit(kString, buffer != nullptr && (option == 0 || option == 2));
  std::string text;
  if (status == kOk && !DeviceString(gState.board, index, option, &text)) status = kDeviceNotFound;
  if (status == kOk) {
    text.resize(std::min(text.size(), kDeviceStringSize - 1));
    std::memcpy(buffer, text.c_str(), text.size() + (gState.board.unterminatedStrings ? 0 : 1));
  }
  const char* end = gState.board.unterminatedStrings ? " unterminated" : "";
  Trace("string " + std::to_string(index) + " " + std::to_string(option) + EqualsStatus(status) +
        (status == kOk ? " \"" + text + "\"" + end : ""));
  return status;
}

SIM_EXPORT int SIM_API SI_Open(std::uint32_t index, void** handle) {
  const CallGuard guard;
  int status = Admit(kOpen, handle != nullptr);
  if (status == kOk) {
    if (index >= gState.board.devices.size()) {
      status = kDeviceNotFound;
    } else if (IsDeviceOpen(gState.board, index)) {
      ReportMisuse("open of device " + std::to_string(index) + " that is already open");
      status = kDeviceNotFound;
    } else if (!TakeDevice(gState.board, index)) {
      status = kDeviceInUse;
    } else {
      *handle = OpenDevice(gState.board, index);
    }
  }
  Trace("open " + std::to_string(index) + EqualsStatus(status) +
        (status == kOk ? " handle=" + HandleText(*handle) : ""));
  return status;
}

SIM_EXPORT int SIM_API SI_Close(void* handle) {
  const CallGuard guard;
  const int status = AdmitOnHandle(kClose, true, handle);
  // Even a refused close gives the handle up: the caller cannot retry it.
  CloseHandle(gState.board, handle);
  Trace("close " + HandleText(handle) + EqualsStatus(status));
  return status;
}

SIM_EXPORT int SIM_API SI_Read(void* handle, void* buffer, std::uint32_t toRead,
                               std::uint32_t* bytesRead, void* overlapped) {
  const CallGuard guard;
  const int status = AdmitOnHandle(kRead, ValidTransfer(buffer, bytesRead, overlapped), handle);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t got = 0;
  std::uint32_t claimed = 0;
  if (status == kOk) got = TakeReply(gState.board, out, toRead, &claimed);
  if (status == kOk) *bytesRead = claimed;
  const std::string bytes = Hex(out, got);
  Trace("read " + HandleText(handle) + " " + std::to_string(toRead) + EqualsStatus(status) +
        " got=" + std::to_string(claimed) +
        (claimed != got ? " written=" + std::to_string(got) : "") + (got != 0 ? " " + bytes : ""));
  return status;
}

SIM_EXPORT int SIM_API SI_Write(void* handle, void* buffer, std::uint32_t toWrite,
                                std::uint32_t* bytesWritten, void* overlapped) {
  const CallGuard guard;
  const int status = AdmitOnHandle(kWrite, ValidTransfer(buffer, bytesWritten, overlapped), handle);
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  const std::string packet = p != nullptr ? Hex(p, toWrite) : "";
  if (status == kOk) *bytesWritten = toWrite;
  Trace("write " + HandleText(handle) + " " + packet + EqualsStatus(status));
  if (status == kOk && gState.signalAfterWriteMs) {
    SignalAfter(*gState.signalAfterWriteMs);
    Trace("signal in " + std::to_string(*gState.signalAfterWriteMs) + " ms");
  }
  if (status == kOk && !TakePacket(gState.board, p, toWrite)) {
    ReportMisuse("malformed packet: " + packet);
  }
  return status;
}

SIM_EXPORT int SIM_API SI_FlushBuffers(void* handle, std::uint8_t flushTransmit,
                                       std::uint8_t flushReceive) {
  const CallGuard guard;
  const int status = AdmitOnHandle(kFlush, true, handle);
  if (status == kOk && flushReceive != 0) gState.board.queue.clear();
  Trace("flush " + HandleText(handle) + " " + std::to_string(flushTransmit) + " " +
        std::to_string(flushReceive) + EqualsStatus(status));
  return status;
}

#if !defined(TRSIM_LACKS_QUEUE_CHECK)
SIM_EXPORT int SIM_API SI_CheckRXQueue(void* handle, std::uint32_t* bytesInQueue,
                                       std::uint32_t* queueStatus) {
  const CallGuard guard;
  const int status =
      AdmitOnHandle(kQueue, bytesInQueue != nullptr && queueStatus != nullptr, handle);
  const std::uint32_t bytes = status == kOk ? VisibleBytes(gState.board) : 0;
  if (status == kOk) {
    *bytesInQueue = bytes;
    *queueStatus = bytes != 0 ? kRxBytesWaiting : 0;
  }
  TraceQueueCheck(handle, status, bytes);
  return status;
}
#endif

}  // extern "C"
