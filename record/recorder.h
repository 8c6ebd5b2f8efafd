// The recorder: a library under the bridge library's name that the user puts
// in front of the real one. It forwards every call unchanged and, with
// TESSAROUTE_TRACE=FILE, appends one line per call to FILE (record/line.h).
//
// While the system loads it, it does nothing (on Windows that is under the
// loader's lock, where loading another library may deadlock): the program
// starts it once it is loaded (platform/bridge.h), and it then loads the
// real library, or says why it has none, in the words of its header.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define RECORD_CALL __stdcall
#else
#define RECORD_CALL
#endif

// Every recorder exports this name (its version): a recorder never takes
// another one, a copy of itself say, for the real library.
#define RECORD_MARK_NAME "TessarouteRecorder"

namespace record {

// Once: opens the trace, loads the real library and writes the header.
// Null when the real library has all the operations, else why there is
// none to hand the calls on to (as the header gives it).
const char* Start();
// Once, when the process ends (status < 0: not known).
void Finish(int status);

// Each call is handed on to the real library; where there is none (or the
// recorder was never started), it is refused with this status.
inline constexpr int kNoRealLibrary = 0xFF;

int RecordGetNumDevices(std::uint32_t* count);
int RecordGetProductString(std::uint32_t index, void* buffer, std::uint32_t option);
int RecordOpen(std::uint32_t index, void** handle);
int RecordClose(void* handle);
int RecordRead(void* handle, void* buffer, std::uint32_t toRead, std::uint32_t* bytesRead,
               void* overlapped);
int RecordWrite(void* handle, void* buffer, std::uint32_t toWrite, std::uint32_t* bytesWritten,
                void* overlapped);
int RecordFlushBuffers(void* handle, std::uint8_t flushTransmit, std::uint8_t flushReceive);
int RecordCheckRXQueue(void* handle, std::uint32_t* bytesInQueue, std::uint32_t* queueStatus);

}  // namespace record
