// The bridge library's eight operations, as the simulator exports them.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/load/siusbxp.h"
#include "sim/board.h"
#include "sim/misuse.h"
#include "sim/replay.h"
#include "sim/settings.h"
#include "sim/system.h"
#include "sim/trace.h"

// On Windows the operations are the exports themselves (SiUSBXp.def), and
// one the library is not to offer is withdrawn from its export table when it
// is loaded. Elsewhere each export is an indirect function whose resolver
// gives the operation, or nothing for one not offered.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "sim/withdraw.h"
#define SIM_OP(name) name
#else
#define SIM_OP(name) Sim_##name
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

// The queue status bit for "bytes to read" (unused by the variant without
// the receive-queue check).
[[maybe_unused]] constexpr std::uint32_t kRxBytesWaiting = 0x02;

struct State {
  bool configured = false;
  std::vector<Fault> faults;
  std::vector<SlowRule> slow;
  std::optional<std::uint32_t> signalAfterWriteMs;
  std::array<unsigned, siusbxp::kOps> calls{};  // per operation, for "op@N"
  Board board;
};

State gState;
std::atomic<bool> gInCall{false};

void AtExit() {
  FinishReplay();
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
  TraceNote("load devices=" + DevicesText(settings.devices) +
            (settings.replayPath.empty() ? "" : " replay=" + settings.replayPath));
  if (!settings.replayPath.empty()) StartReplay(settings.replayPath);
  if (!settings.helperLibrary.empty()) {
    TraceNote("helper " + settings.helperLibrary +
              (LoadByName(settings.helperLibrary) ? " = loaded" : " = missing"));
  }
}

// A replayed call's answer; nullptr when the recording does not hold the
// call (misuse reported), which is then refused.
constexpr int kNotRecorded = kDeviceNotFound;
const record::Entry* Replayed(const std::string& call, int* status) {
  const record::Entry* e = ReplayCall(call);
  *status = e != nullptr ? e->status : kNotRecorded;
  return e;
}

template <typename T>
void Put(T* out, std::uint64_t value) {
  if (out != nullptr) *out = static_cast<T>(value);
}

// Counts the call, makes it as slow as a TRSIM_SLOW rule says, and says
// whether a fault rule refuses it.
bool Refused(siusbxp::Op op) {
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
int Admit(siusbxp::Op op, bool argumentsValid) {
  if (!argumentsValid) return kInvalidParameter;
  return Refused(op) ? kInjected : kOk;
}

// For an operation on a handle, then the handle: one that is not open is
// misuse.
int AdmitOnHandle(siusbxp::Op op, bool argumentsValid, const void* handle) {
  const int status = Admit(op, argumentsValid);
  if (status != kOk || IsOpen(gState.board, handle)) return status;
  ReportUnknownHandle(op == siusbxp::kCheckRXQueue ? "queue check" : siusbxp::kOperations[op].word,
                      handle);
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

int SIUSBXP_CALL SIM_OP(SI_GetNumDevices)(std::uint32_t* count) {
  const CallGuard guard;
  int status = kOk;
  if (!Replaying()) {
    status = Admit(siusbxp::kGetNumDevices, count != nullptr);
    if (status == kOk) *count = gState.board.reportedCount;
  } else if (const record::Entry* e = Replayed(record::CountCall(), &status)) {
    Put(count, e->number("count"));
  }
  TraceCall(record::CountCall(), status, status == kOk ? "count=" + std::to_string(*count) : "");
  return status;
}

int SIUSBXP_CALL SIM_OP(SI_GetProductString)(std::uint32_t index, void* buffer,
                                             std::uint32_t option) {
  const CallGuard guard;
  int status = kOk;
  std::string text;
  if (!Replaying()) {
    status = Admit(siusbxp::kGetProductString, buffer != nullptr && (option == 0 || option == 2));
    if (status == kOk && !DeviceString(gState.board, index, option, &text)) {
      status = kDeviceNotFound;
    }
  } else if (const record::Entry* e = Replayed(record::StringCall(index, option), &status)) {
    text = e->text;
  }
  if (status == kOk && buffer != nullptr) {
    text.resize(std::min(text.size(), siusbxp::kDeviceStringSize - 1));
    std::memcpy(buffer, text.c_str(), text.size() + (gState.board.unterminatedStrings ? 0 : 1));
  }
  const char* end = gState.board.unterminatedStrings ? " terminated=no" : "";
  TraceCall(record::StringCall(index, option), status,
            status == kOk ? record::Quoted(text) + end : "");
  return status;
}

int SIUSBXP_CALL SIM_OP(SI_Open)(std::uint32_t index, void** handle) {
  const CallGuard guard;
  int status = kOk;
  if (Replaying()) {
    if (const record::Entry* e = Replayed(record::OpenCall(index), &status);
        e != nullptr && e->values.count("handle") != 0) {
      const std::uintptr_t value = record::HandleValue(e->values.at("handle"));
      // NOLINTNEXTLINE(performance-no-int-to-ptr)
      if (handle != nullptr) *handle = reinterpret_cast<void*>(value);
    }
  } else if (status = Admit(siusbxp::kOpen, handle != nullptr); status == kOk) {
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
  TraceCall(record::OpenCall(index), status,
            status == kOk ? "handle=" + record::HandleText(*handle) : "");
  return status;
}

int SIUSBXP_CALL SIM_OP(SI_Close)(void* handle) {
  const CallGuard guard;
  int status = kOk;
  if (Replaying()) {
    Replayed(record::CloseCall(handle), &status);
  } else {
    status = AdmitOnHandle(siusbxp::kClose, true, handle);
    // Even a refused close gives the handle up: the caller cannot retry it.
    CloseHandle(gState.board, handle);
  }
  TraceCall(record::CloseCall(handle), status, "");
  return status;
}

int SIUSBXP_CALL SIM_OP(SI_Read)(void* handle, void* buffer, std::uint32_t toRead,
                                 std::uint32_t* bytesRead, void* overlapped) {
  const CallGuard guard;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t got = 0;
  std::uint32_t claimed = 0;
  int status = kOk;
  if (!Replaying()) {
    status = AdmitOnHandle(siusbxp::kRead, ValidTransfer(buffer, bytesRead, overlapped), handle);
    if (status == kOk) {
      got = TakeReply(gState.board, out, toRead, &claimed);
      *bytesRead = claimed;
    }
  } else if (const record::Entry* e = Replayed(record::ReadCall(handle, toRead), &status)) {
    claimed = static_cast<std::uint32_t>(e->number("got"));
    Put(bytesRead, claimed);
    got = std::min<std::uint32_t>(toRead, static_cast<std::uint32_t>(e->reply.size()));
    if (out != nullptr) std::copy_n(e->reply.begin(), got, out);
  }
  // What only the simulator knows: how much of what it claimed it put there.
  std::string results = "got=" + std::to_string(claimed);
  if (claimed != got) results.append(" written=").append(std::to_string(got));
  if (got != 0) results.append(" ").append(record::Hex(std::span(out, got)));
  TraceCall(record::ReadCall(handle, toRead), status, results);
  return status;
}

int SIUSBXP_CALL SIM_OP(SI_Write)(void* handle, void* buffer, std::uint32_t toWrite,
                                  std::uint32_t* bytesWritten, void* overlapped) {
  const CallGuard guard;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  const auto bytes = p != nullptr ? std::span(p, toWrite) : std::span<const std::uint8_t>();
  const std::string call = record::WriteCall(handle, bytes);
  if (Replaying()) {
    int status = kOk;
    if (const record::Entry* e = Replayed(call, &status)) {
      Put(bytesWritten, e->number("written"));
    }
    TraceCall(call, status, "");
    return status;
  }
  const int status =
      AdmitOnHandle(siusbxp::kWrite, ValidTransfer(buffer, bytesWritten, overlapped), handle);
  if (status == kOk) *bytesWritten = toWrite;
  TraceCall(call, status, "");
  if (status == kOk && gState.signalAfterWriteMs) {
    SignalAfter(*gState.signalAfterWriteMs);
    TraceNote("signal in " + std::to_string(*gState.signalAfterWriteMs) + " ms");
  }
  if (status == kOk && !TakePacket(gState.board, p, toWrite)) {
    ReportMisuse("malformed packet: " + record::Hex(bytes));
  }
  return status;
}

int SIUSBXP_CALL SIM_OP(SI_FlushBuffers)(void* handle, std::uint8_t flushTransmit,
                                         std::uint8_t flushReceive) {
  const CallGuard guard;
  int status = kOk;
  if (Replaying()) {
    Replayed(record::FlushCall(handle, flushTransmit, flushReceive), &status);
  } else {
    status = AdmitOnHandle(siusbxp::kFlushBuffers, true, handle);
    if (status == kOk && flushReceive != 0) gState.board.queue.clear();
  }
  TraceCall(record::FlushCall(handle, flushTransmit, flushReceive), status, "");
  return status;
}

#if !defined(TRSIM_LACKS_QUEUE_CHECK)
int SIUSBXP_CALL SIM_OP(SI_CheckRXQueue)(void* handle, std::uint32_t* bytesInQueue,
                                         std::uint32_t* queueStatus) {
  const CallGuard guard;
  if (Replaying()) {
    int status = kOk;
    std::uint32_t bytes = 0;
    std::uint32_t qstatus = 0;
    if (const record::Entry* e = Replayed(record::QueueCall(handle), &status)) {
      bytes = static_cast<std::uint32_t>(e->number("bytes"));
      qstatus = static_cast<std::uint32_t>(e->number("qstatus"));
      Put(bytesInQueue, bytes);
      Put(queueStatus, qstatus);
    }
    TraceQueueCheck(handle, status, bytes, qstatus);
    return status;
  }
  const int status = AdmitOnHandle(siusbxp::kCheckRXQueue,
                                   bytesInQueue != nullptr && queueStatus != nullptr, handle);
  const std::uint32_t bytes = status == kOk ? VisibleBytes(gState.board) : 0;
  const std::uint32_t qstatus = bytes != 0 ? kRxBytesWaiting : 0;
  if (status == kOk) {
    *bytesInQueue = bytes;
    *queueStatus = qstatus;
  }
  TraceQueueCheck(handle, status, bytes, qstatus);
  return status;
}
#endif

}  // extern "C"

// The operations not offered are read when the library is loaded, before the
// program looks a name up.
#if defined(_WIN32)
#if defined(TRSIM_LACKS_QUEUE_CHECK)
static_assert(siusbxp::Exports(&SI_GetNumDevices, &SI_GetProductString, &SI_Open, &SI_Close,
                               &SI_Read, &SI_Write, &SI_FlushBuffers, nullptr));
#else
static_assert(siusbxp::Exports(&SI_GetNumDevices, &SI_GetProductString, &SI_Open, &SI_Close,
                               &SI_Read, &SI_Write, &SI_FlushBuffers, &SI_CheckRXQueue));
#endif

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  for (const siusbxp::Op op : MissingOperations())
    WithdrawExport(self, siusbxp::kOperations[op].ordinal);
  return TRUE;
}
#else
namespace {

std::array<bool, siusbxp::kOps> gWithheld;
__attribute__((constructor)) void Load() {
  for (const siusbxp::Op op : MissingOperations()) gWithheld[op] = true;
}

template <typename Fn>
Fn Offer(siusbxp::Op op, Fn fn) {
  return gWithheld[op] ? nullptr : fn;
}

}  // namespace

// Each export of the type platform/load/siusbxp.h declares it with, which its
// resolver's result must convert to. The name declared cannot be in
// parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define SIM_OFFER(name, op)                                           \
  __attribute__((visibility("default"))) decltype(siusbxp::name) name \
      __attribute__((ifunc("Resolve_" #name)));                       \
  decltype(&siusbxp::name) Resolve_##name() { return Offer((op), &Sim_##name); }
// NOLINTEND(bugprone-macro-parentheses)

extern "C" {
SIM_OFFER(SI_GetNumDevices, siusbxp::kGetNumDevices)
SIM_OFFER(SI_GetProductString, siusbxp::kGetProductString)
SIM_OFFER(SI_Open, siusbxp::kOpen)
SIM_OFFER(SI_Close, siusbxp::kClose)
SIM_OFFER(SI_Read, siusbxp::kRead)
SIM_OFFER(SI_Write, siusbxp::kWrite)
SIM_OFFER(SI_FlushBuffers, siusbxp::kFlushBuffers)
#if !defined(TRSIM_LACKS_QUEUE_CHECK)
SIM_OFFER(SI_CheckRXQueue, siusbxp::kCheckRXQueue)
#endif
}  // extern "C"
#endif
