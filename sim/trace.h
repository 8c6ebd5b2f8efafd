// The trace: one line per call, in a file or on standard error (TRSIM_TRACE),
// begun by a monotonic timestamp in microseconds and the process id. A run of
// identical receive-queue checks is one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// path: empty for no trace, "-" for standard error, else a file to append to.
void OpenTrace(const std::string& path);
void CloseTrace();

void Trace(const std::string& line);
// A busy poll makes thousands of these: they are counted, and written as one
// line when an answer differs or another line follows.
void TraceQueueCheck(const void* handle, int status, std::uint32_t bytes,
                     std::uint32_t queueStatus);

// How the trace writes bytes ("10 06 EA"), a handle and a status (" = 0").
std::string Hex(const std::uint8_t* bytes, std::size_t n);
std::string HandleText(const void* handle);
std::string EqualsStatus(int status);

}  // namespace sim
