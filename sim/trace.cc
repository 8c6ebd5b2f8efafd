#include "sim/trace.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "record/line.h"
#include "sim/system.h"

namespace sim {
namespace {

struct QueueRun {
  bool active = false;
  long long firstUs = 0;
  const void* handle = nullptr;
  unsigned calls = 0;
  int status = 0;
  std::uint32_t bytes = 0;
};

// Where the trace goes: nowhere, standard error, or a file that the
// processes of one shared board may all append to.
enum class Sink { kNone, kStandardError, kFile };
Sink gSink = Sink::kNone;
FileId gFile = kNoFile;
QueueRun gRun;

long long NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Emit(long long us, const std::string& line) {
  if (gSink == Sink::kNone) return;
  // The newline is part of the text, so a single AppendLine carries the whole line and other
  // processes cannot split it.
  const std::string text =
      std::to_string(us) + " " + std::to_string(ProcessId()) + " " + line + "\n";
  if (gSink == Sink::kFile) {
    AppendLine(gFile, text);
  } else {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
}

void FlushQueueRun() {
  if (!gRun.active) return;
  // Stamped with the run's first check, which can lie well before the moment of writing.
  Emit(gRun.firstUs, "queue " + HandleText(gRun.handle) + EqualsStatus(gRun.status) + " calls=" +
                         std::to_string(gRun.calls) + " bytes=" + std::to_string(gRun.bytes));
  gRun = QueueRun{};
}

// A name that whoever started the process gave it (TRSIM_RUN), so that its
// lines can be told from others' where the process id is not the one its
// starter knows (under Wine); one word of letters, digits, '.', '_' and '-'.
std::string RunName() {
  const char* name = std::getenv("TRSIM_RUN");
  if (name == nullptr || *name == '\0' || std::strlen(name) > 64) return "";
  for (const char* c = name; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)) == 0 && std::strchr("._-", *c) == nullptr) {
      return "";
    }
  }
  return name;
}

}  // namespace

void OpenTrace(const std::string& path) {
  if (path.empty()) return;
  if (path == "-") {
    gSink = Sink::kStandardError;
  } else {
    gFile = OpenAppend(path);
    if (gFile == kNoFile) {
      std::fprintf(stderr, "trsim: cannot write %s\n", path.c_str());
      return;
    }
    gSink = Sink::kFile;
  }
  const std::string run = RunName();
  if (!run.empty()) Emit(NowUs(), "run " + run);
}

void CloseTrace() {
  if (gSink == Sink::kFile) CloseFile(gFile);
  gSink = Sink::kNone;
  gFile = kNoFile;
}

void Trace(const std::string& line) {
  FlushQueueRun();
  Emit(NowUs(), line);
}

void TraceQueueCheck(const void* handle, int status, std::uint32_t bytes) {
  // Three checks finding 0 bytes, then one finding 2, write a line with calls=3 bytes=0 and start
  // a new run.
  if (gRun.active && (gRun.handle != handle || gRun.status != status || gRun.bytes != bytes)) {
    FlushQueueRun();
  }
  // Starts at 0 calls because the increment below counts this check too.
  if (!gRun.active) gRun = {true, NowUs(), handle, 0, status, bytes};
  ++gRun.calls;
}

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  return record::Hex(std::span(bytes, n));
}

std::string HandleText(const void* handle) { return record::HandleText(handle); }

std::string EqualsStatus(int status) { return " = " + std::to_string(status); }

}  // namespace sim
