// The trace, a recording (record/line.h) in a file or on standard error
// (TRSIM_TRACE): one line per call, begun by a monotonic timestamp in
// microseconds, the same clock for every process, and the process id. A run
// of identical receive-queue checks is one line. What only the simulator
// knows (its settings, a misuse, a signal it has sent) is a note:
// "# US PID WORD ...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// path: empty for no trace, "-" for standard error, else a file to append to.
void OpenTrace(const std::string& path);
void CloseTrace();

// A call's line: "open 0 = 0 handle=20736".
void Trace(const std::string& line);
// A note: "load devices=2022", "error ...".
void TraceNote(const std::string& line);
// A busy poll makes thousands of these: they are counted, and written as one
// line when an answer differs or another line follows.
void TraceQueueCheck(const void* handle, int status, std::uint32_t bytes,
                     std::uint32_t queueStatus);

// A call's line: "CALL = STATUS RESULTS" (record/line.h's call texts).
void TraceCall(const std::string& call, int status, const std::string& results);

}  // namespace sim
