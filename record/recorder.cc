#include "record/recorder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/error_line.h"
#include "platform/load/bridge.h"
#include "platform/load/siusbxp.h"
#include "record/host.h"
#include "record/line.h"

// What the recorder exports: on Windows its .def says, elsewhere this.
#if defined(_WIN32)
#define RECORD_EXPORT
#else
#define RECORD_EXPORT __attribute__((visibility("default")))
#endif

namespace record {
namespace {

// How much of a candidate for the real library is searched for the mark: a
// recorder is a few MiB with its mark in the first one or two; a file of any
// size is never read further than this.
constexpr std::size_t kMarkWithin = 16u << 20;
constexpr std::size_t kPiece = 1u << 16;

struct State {
  bool started = false;
  bool finished = false;
  FileId file = kNoFile;
  std::string path;
  std::chrono::steady_clock::time_point start;
  std::string pid;
  void* operations[siusbxp::kOps] = {};
  std::string why;  // why there is no real library; empty when there is one
  QueueRun run;
};

State gState;

long long NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               gState.start)
      .count();
}

// A recording that cannot be opened or written is said once; the run goes on
// without it.
void CannotWrite(const std::string& why) {
  platform::WriteNote("cannot write the recording to " + gState.path + ": " + why);
}

void Emit(long long us, const std::string& body) {
  if (gState.file == kNoFile) return;
  std::string why;
  if (AppendLine(gState.file, std::to_string(us) + " " + gState.pid + " " + body + "\n", &why)) {
    return;
  }
  CannotWrite(why);
  gState.file = kNoFile;
}

void FlushRun() {
  if (gState.run.active) Emit(gState.run.firstUs, QueueRunLine(gState.run));
  gState.run = QueueRun{};
}

void Line(long long us, const std::string& body) {
  FlushRun();
  Emit(us, body);
}

// The header: the recorder, the system, the command line, and the library
// loaded (library=) or why none was (no-library=).
std::string Header(bool loaded, const std::string& where) {
  return std::string("recorder version=") + TESSAROUTE_VERSION + " os=" + SystemName() + " " +
         CommandLine() + (loaded ? " library=" : " no-library=") + Quoted(where);
}

// One call's line: its call, its status, what it handed back, how long it took.
void CallLine(long long startUs, const std::string& call, int status, const std::string& results) {
  Line(startUs, CallText(call, status, results) + " took=" + std::to_string(NowUs() - startUs));
}

// Hands a call on to the real library's operation, of type Fn; refused when
// there is none to hand it on to (no real library, or a program that did
// not start the recorder).
template <typename Fn, typename... Args>
int Forward(siusbxp::Op op, Args... args) {
  const auto fn = reinterpret_cast<Fn*>(gState.operations[op]);
  return fn != nullptr ? fn(args...) : kNoRealLibrary;
}

std::string Value(const char* key, const std::uint32_t* value) {
  return value != nullptr ? std::string(key) + "=" + std::to_string(*value) : "";
}

std::string Joined(const std::string& a, const std::string& b) {
  return a.empty() || b.empty() ? a + b : a + " " + b;
}

}  // namespace

bool IsRecorder(FileId candidate) {
  // In pieces, each searched with the end of the one before, so that a mark
  // that straddles two is found: whole in memory, a library would cost the
  // run milliseconds.
  const std::string_view mark(RECORD_MARK_NAME, sizeof RECORD_MARK_NAME);
  std::string window;
  std::vector<char> piece(kPiece);
  for (std::size_t read = 0; read < kMarkWithin;) {
    const std::size_t n =
        ReadPiece(candidate, std::span(piece).first(std::min(kPiece, kMarkWithin - read)));
    if (n == 0) break;
    read += n;
    window.append(piece.data(), n);
    if (window.find(mark) != std::string::npos) return true;
    window.erase(0, window.size() - std::min(window.size(), mark.size() - 1));
  }
  return false;
}

const char* Start() {
  if (gState.started) return gState.why.empty() ? nullptr : gState.why.c_str();
  gState.started = true;
  gState.start = std::chrono::steady_clock::now();
  gState.pid = std::to_string(ProcessId());
  // The recording's file, under the variable's old name, which users
  // already set (the simulator's trace is another file: TRSIM_TRACE).
  gState.path = Variable("TESSAROUTE_TRACE");
  if (!gState.path.empty()) {
    std::string why;
    gState.file = OpenRecordingFile(gState.path, &why);
    if (gState.file == kNoFile) CannotWrite(why);
  }
  // What the recording says if the system's loader crashes on the real
  // library, in the words the program then says it in.
  const std::string crashed =
      "0 " + gState.pid + " " +
      Header(false, "the library file is damaged or was changed while loading") + "\n";
  std::string where;
  void* library = LoadRealLibrary(Variable("TESSAROUTE_LIBRARY"), &where, gState.file, crashed);
  Line(0, Header(library != nullptr, where));
  if (library == nullptr) {
    gState.why = where;
  } else {
    for (int op = 0; op < siusbxp::kOps; ++op) {
      const siusbxp::Operation& operation = siusbxp::kOperations[op];
      std::string why;
      gState.operations[op] = FindRealOperation(library, operation, &why);
      if (gState.operations[op] != nullptr) continue;
      Line(NowUs(), std::string("missing ") + operation.name +
                        " ordinal=" + std::to_string(operation.ordinal));
      if (gState.why.empty()) {
        gState.why = why.empty() ? where + ": " + operation.name + " is null" : why;
      }
    }
  }
  // The program binds all operations or none: with one missing, the load
  // fails with the first one's words, and the real library is let go of,
  // as the program lets go of one that lacks an operation.
  if (!gState.why.empty() && library != nullptr) {
    for (void*& each : gState.operations) each = nullptr;
    FreeRealLibrary(library);
  }
  if (gState.why.size() >= platform::bridge::kMaxFrontReason) {
    gState.why.resize(platform::bridge::kMaxFrontReason - 1);
  }
  return gState.why.empty() ? nullptr : gState.why.c_str();
}

void Finish(int status) {
  if (gState.finished || !gState.started) return;
  gState.finished = true;
  Line(NowUs(), status < 0 ? std::string("exit") : "exit status=" + std::to_string(status));
}

// The exports: the mark, the start and the library's operations, each call
// handed on and written down.
extern "C" {

RECORD_EXPORT extern const char TessarouteRecorder[];
const char TessarouteRecorder[] = TESSAROUTE_VERSION;

RECORD_EXPORT const char* SIUSBXP_CALL TessarouteRecorderStart() { return Start(); }

RECORD_EXPORT int SIUSBXP_CALL SI_GetNumDevices(std::uint32_t* count) {
  const long long at = NowUs();
  const int status = Forward<siusbxp::GetNumDevices>(siusbxp::kGetNumDevices, count);
  CallLine(at, CountCall(), status, Value("count", count));
  return status;
}

RECORD_EXPORT int SIUSBXP_CALL SI_GetProductString(std::uint32_t index, void* buffer,
                                                   std::uint32_t option) {
  const long long at = NowUs();
  const int status =
      Forward<siusbxp::GetProductString>(siusbxp::kGetProductString, index, buffer, option);
  std::string text;
  if (status == 0 && buffer != nullptr) {
    const char* chars = static_cast<const char*>(buffer);
    text = Quoted(std::string_view(chars, strnlen(chars, siusbxp::kDeviceStringSize)));
  }
  CallLine(at, StringCall(index, option), status, text);
  return status;
}

RECORD_EXPORT int SIUSBXP_CALL SI_Open(std::uint32_t index, void** handle) {
  const long long at = NowUs();
  const int status = Forward<siusbxp::Open>(siusbxp::kOpen, index, handle);
  CallLine(at, OpenCall(index), status, handle != nullptr ? "handle=" + HandleText(*handle) : "");
  return status;
}

RECORD_EXPORT int SIUSBXP_CALL SI_Close(void* handle) {
  const long long at = NowUs();
  const int status = Forward<siusbxp::Close>(siusbxp::kClose, handle);
  CallLine(at, CloseCall(handle), status, "");
  return status;
}

RECORD_EXPORT int SIUSBXP_CALL SI_Read(void* handle, void* buffer, std::uint32_t toRead,
                                       std::uint32_t* bytesRead, void* overlapped) {
  const long long at = NowUs();
  const int status =
      Forward<siusbxp::Read>(siusbxp::kRead, handle, buffer, toRead, bytesRead, overlapped);
  std::string bytes;
  if (status == 0 && buffer != nullptr && bytesRead != nullptr) {
    bytes = Hex(std::span(static_cast<const std::uint8_t*>(buffer), std::min(*bytesRead, toRead)));
  }
  CallLine(at, ReadCall(handle, toRead), status, Joined(Value("got", bytesRead), bytes));
  return status;
}

RECORD_EXPORT int SIUSBXP_CALL SI_Write(void* handle, void* buffer, std::uint32_t toWrite,
                                        std::uint32_t* bytesWritten, void* overlapped) {
  // The call text first: the library may change the area it is given.
  const std::string call = WriteCall(
      handle, buffer != nullptr ? std::span(static_cast<const std::uint8_t*>(buffer), toWrite)
                                : std::span<const std::uint8_t>());
  const long long at = NowUs();
  const int status =
      Forward<siusbxp::Write>(siusbxp::kWrite, handle, buffer, toWrite, bytesWritten, overlapped);
  CallLine(at, call, status, Value("written", bytesWritten));
  return status;
}

RECORD_EXPORT int SIUSBXP_CALL SI_FlushBuffers(void* handle, std::uint8_t flushTransmit,
                                               std::uint8_t flushReceive) {
  const long long at = NowUs();
  const int status =
      Forward<siusbxp::FlushBuffers>(siusbxp::kFlushBuffers, handle, flushTransmit, flushReceive);
  CallLine(at, FlushCall(handle, flushTransmit, flushReceive), status, "");
  return status;
}

RECORD_EXPORT int SIUSBXP_CALL SI_CheckRXQueue(void* handle, std::uint32_t* bytesInQueue,
                                               std::uint32_t* queueStatus) {
  const long long at = NowUs();
  const int status =
      Forward<siusbxp::CheckRXQueue>(siusbxp::kCheckRXQueue, handle, bytesInQueue, queueStatus);
  const long long end = NowUs();
  const std::uint32_t bytes = bytesInQueue != nullptr ? *bytesInQueue : 0;
  const std::uint32_t qstatus = queueStatus != nullptr ? *queueStatus : 0;
  const QueueRun ended =
      CountQueueCheck(&gState.run, {true, at, end, handle, status, bytes, qstatus, 1});
  if (ended.active) Emit(ended.firstUs, QueueRunLine(ended));
  return status;
}

}  // extern "C"

static_assert(siusbxp::Exports(&SI_GetNumDevices, &SI_GetProductString, &SI_Open, &SI_Close,
                               &SI_Read, &SI_Write, &SI_FlushBuffers, &SI_CheckRXQueue));
static_assert(std::is_same_v<decltype(TessarouteRecorderStart), platform::bridge::FrontStart>);

}  // namespace record
