#include "record/recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "record/host.h"
#include "record/line.h"

namespace record {
namespace {

// The real library's prototypes, as platform/bridge.cc declares them.
using GetNumDevicesFn = int(RECORD_CALL*)(std::uint32_t*);
using GetProductStringFn = int(RECORD_CALL*)(std::uint32_t, void*, std::uint32_t);
using OpenFn = int(RECORD_CALL*)(std::uint32_t, void**);
using CloseFn = int(RECORD_CALL*)(void*);
using TransferFn = int(RECORD_CALL*)(void*, void*, std::uint32_t, std::uint32_t*, void*);
using FlushBuffersFn = int(RECORD_CALL*)(void*, std::uint8_t, std::uint8_t);
using CheckRXQueueFn = int(RECORD_CALL*)(void*, std::uint32_t*, std::uint32_t*);

constexpr std::size_t kDeviceStringSize = 256;

// A run of identical receive-queue checks, written as one line: a busy poll
// makes thousands.
struct QueueRun {
  bool active = false;
  long long firstUs = 0;
  long long endUs = 0;
  const void* handle = nullptr;
  int status = 0;
  std::uint32_t bytes = 0;
  std::uint32_t queueStatus = 0;
  unsigned long calls = 0;
};

struct State {
  bool started = false;
  bool finished = false;
  FileId file = kNoFile;
  std::string path;
  std::chrono::steady_clock::time_point start;
  std::string pid;
  void* operations[kOps] = {};
  QueueRun run;
};

State gState;

// One "tessaroute: " line on standard error, in one write.
void Note(const std::string& text) {
  const std::string line = "tessaroute: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

long long NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               gState.start)
      .count();
}

// A trace that cannot be written is said once; the run goes on without it.
void Emit(long long us, const std::string& body) {
  if (gState.file == kNoFile) return;
  std::string why;
  if (AppendLine(gState.file, std::to_string(us) + " " + gState.pid + " " + body + "\n", &why)) {
    return;
  }
  Note("cannot write the recording to " + gState.path + ": " + why);
  gState.file = kNoFile;
}

void FlushRun() {
  QueueRun& r = gState.run;
  if (!r.active) return;
  Emit(r.firstUs,
       QueueCall(r.handle) + " = " + std::to_string(r.status) +
           " bytes=" + std::to_string(r.bytes) + " qstatus=" + std::to_string(r.queueStatus) +
           " calls=" + std::to_string(r.calls) + " took=" + std::to_string(r.endUs - r.firstUs));
  r = QueueRun{};
}

void Line(long long us, const std::string& body) {
  FlushRun();
  Emit(us, body);
}

// One call's line: its call, its status, what it handed back, how long it took.
void CallLine(long long startUs, const std::string& call, int status, const std::string& results) {
  Line(startUs, call + " = " + std::to_string(status) + (results.empty() ? "" : " " + results) +
                    " took=" + std::to_string(NowUs() - startUs));
}

template <typename Fn>
Fn Real(Op op) {
  return reinterpret_cast<Fn>(gState.operations[op]);
}

std::string Value(const char* key, const std::uint32_t* value) {
  return value != nullptr ? std::string(key) + "=" + std::to_string(*value) : "";
}

std::string Joined(const std::string& a, const std::string& b) {
  return a.empty() || b.empty() ? a + b : a + " " + b;
}

}  // namespace

bool IsRecorderFile(const std::filesystem::path& path) {
  // In pieces, each searched with the end of the one before: a library is a
  // few megabytes, whole in memory that would cost the run milliseconds.
  const std::string_view mark(RECORD_MARK_NAME, sizeof RECORD_MARK_NAME);
  std::ifstream in(path, std::ios::binary);
  std::string window;
  std::vector<char> piece(1 << 16);
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    window.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    if (window.find(mark) != std::string::npos) return true;
    window.erase(0, window.size() - std::min(window.size(), mark.size() - 1));
  }
  return false;
}

void Start() {
  if (gState.started) return;
  gState.started = true;
  gState.start = std::chrono::steady_clock::now();
  gState.pid = std::to_string(ProcessId());
  gState.path = Variable("TESSAROUTE_TRACE");
  if (!gState.path.empty()) {
    std::string why;
    gState.file = OpenTraceFile(gState.path, &why);
    if (gState.file == kNoFile) Note("cannot write the recording to " + gState.path + ": " + why);
  }
  std::string where;
  void* library = LoadRealLibrary(Variable("TESSAROUTE_LIBRARY"), &where);
  Line(0, std::string("recorder version=") + TESSAROUTE_VERSION + " os=" + SystemName() + " " +
              CommandLine() + (library != nullptr ? " library=" : " no-library=") + Quoted(where));
  if (library == nullptr) return;
  for (int op = 0; op < kOps; ++op) {
    gState.operations[op] =
        FindRealOperation(library, kOperations[op].name, kOperations[op].ordinal);
    if (gState.operations[op] == nullptr) {
      Line(NowUs(), std::string("missing ") + kOperations[op].name +
                        " ordinal=" + std::to_string(kOperations[op].ordinal));
    }
  }
  // The program binds all operations or none: with one missing, none is offered.
  for (int op = 0; op < kOps; ++op) {
    if (gState.operations[op] == nullptr) {
      for (void*& each : gState.operations) each = nullptr;
      return;
    }
  }
}

void Finish(int status) {
  if (gState.finished || !gState.started) return;
  gState.finished = true;
  Line(NowUs(), status < 0 ? std::string("exit") : "exit status=" + std::to_string(status));
}

bool Offered(int op) { return op >= 0 && op < kOps && gState.operations[op] != nullptr; }

int RecordGetNumDevices(std::uint32_t* count) {
  const long long at = NowUs();
  const int status = Real<GetNumDevicesFn>(kCount)(count);
  CallLine(at, CountCall(), status, Value("count", count));
  return status;
}

int RecordGetProductString(std::uint32_t index, void* buffer, std::uint32_t option) {
  const long long at = NowUs();
  const int status = Real<GetProductStringFn>(kString)(index, buffer, option);
  std::string text;
  if (status == 0 && buffer != nullptr) {
    const char* chars = static_cast<const char*>(buffer);
    text = Quoted(std::string_view(chars, strnlen(chars, kDeviceStringSize)));
  }
  CallLine(at, StringCall(index, option), status, text);
  return status;
}

int RecordOpen(std::uint32_t index, void** handle) {
  const long long at = NowUs();
  const int status = Real<OpenFn>(kOpen)(index, handle);
  CallLine(at, OpenCall(index), status, handle != nullptr ? "handle=" + HandleText(*handle) : "");
  return status;
}

int RecordClose(void* handle) {
  const long long at = NowUs();
  const int status = Real<CloseFn>(kClose)(handle);
  CallLine(at, CloseCall(handle), status, "");
  return status;
}

int RecordRead(void* handle, void* buffer, std::uint32_t toRead, std::uint32_t* bytesRead,
               void* overlapped) {
  const long long at = NowUs();
  const int status = Real<TransferFn>(kRead)(handle, buffer, toRead, bytesRead, overlapped);
  std::string bytes;
  if (status == 0 && buffer != nullptr && bytesRead != nullptr) {
    bytes = Hex(std::span(static_cast<const std::uint8_t*>(buffer), std::min(*bytesRead, toRead)));
  }
  CallLine(at, ReadCall(handle, toRead), status, Joined(Value("got", bytesRead), bytes));
  return status;
}

int RecordWrite(void* handle, void* buffer, std::uint32_t toWrite, std::uint32_t* bytesWritten,
                void* overlapped) {
  // The call text first: the library may change the area it is given.
  const std::string call = WriteCall(
      handle, buffer != nullptr ? std::span(static_cast<const std::uint8_t*>(buffer), toWrite)
                                : std::span<const std::uint8_t>());
  const long long at = NowUs();
  const int status = Real<TransferFn>(kWrite)(handle, buffer, toWrite, bytesWritten, overlapped);
  CallLine(at, call, status, Value("written", bytesWritten));
  return status;
}

int RecordFlushBuffers(void* handle, std::uint8_t flushTransmit, std::uint8_t flushReceive) {
  const long long at = NowUs();
  const int status = Real<FlushBuffersFn>(kFlush)(handle, flushTransmit, flushReceive);
  CallLine(at, FlushCall(handle, flushTransmit, flushReceive), status, "");
  return status;
}

int RecordCheckRXQueue(void* handle, std::uint32_t* bytesInQueue, std::uint32_t* queueStatus) {
  const long long at = NowUs();
  const int status = Real<CheckRXQueueFn>(kQueue)(handle, bytesInQueue, queueStatus);
  const long long end = NowUs();
  const std::uint32_t bytes = bytesInQueue != nullptr ? *bytesInQueue : 0;
  const std::uint32_t qstatus = queueStatus != nullptr ? *queueStatus : 0;
  QueueRun& r = gState.run;
  if (r.active &&
      (r.handle != handle || r.status != status || r.bytes != bytes || r.queueStatus != qstatus)) {
    FlushRun();
  }
  if (!r.active) r = {true, at, end, handle, status, bytes, qstatus, 0};
  r.endUs = end;
  ++r.calls;
  return status;
}

}  // namespace record
