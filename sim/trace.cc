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

// Where the trace goes: nowhere, standard error, or a file that the
// processes of one shared board may all append to.
enum class Sink { kNone, kStandardError, kFile };
Sink gSink = Sink::kNone;
FileId gFile = kNoFile;
record::QueueRun gRun;

long long NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Emit(long long us, const std::string& line, const char* before = "") {
  if (gSink == Sink::kNone) return;
  const std::string text =
      before + std::to_string(us) + " " + std::to_string(ProcessId()) + " " + line + "\n";
  if (gSink == Sink::kFile) {
    AppendLine(gFile, text);
  } else {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
}

void FlushQueueRun() {
  if (gRun.active) Emit(gRun.firstUs, record::QueueRunLine(gRun));
  gRun = record::QueueRun{};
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
  if (!run.empty()) Emit(NowUs(), "run " + run, "# ");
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

void TraceNote(const std::string& line) {
  FlushQueueRun();
  Emit(NowUs(), line, "# ");
}

void TraceQueueCheck(const void* handle, int status, std::uint32_t bytes,
                     std::uint32_t queueStatus) {
  const long long now = NowUs();
  const record::QueueRun ended =
      record::CountQueueCheck(&gRun, {true, now, now, handle, status, bytes, queueStatus, 1});
  if (ended.active) Emit(ended.firstUs, record::QueueRunLine(ended));
}

void TraceCall(const std::string& call, int status, const std::string& results) {
  Trace(record::CallText(call, status, results));
}

}  // namespace sim
