// The recorder: a library under the bridge library's name that the user puts
// in front of the real one. It forwards every call unchanged and, with
// TESSAROUTE_TRACE=FILE, appends one line per call to FILE (record/line.h).
//
// While the system loads it, it does nothing (on Windows that is under the
// loader's lock, where loading another library may deadlock): the program
// starts it once it is loaded (platform/load/bridge.h), and it then loads the
// real library, or says why it has none, in the words of its header.
//
// It exports the library's operations (platform/load/siusbxp.h), the start, and
// its mark (below).
#pragma once

// Every recorder exports this name (its version): a recorder never takes
// another one, a copy of itself say, for the real library.
#define RECORD_MARK_NAME "TessarouteRecorder"

namespace record {

// Once: opens the recording, loads the real library and writes the header.
// Null when the real library has all the operations, else why there is
// none to hand the calls on to (as the header gives it).
const char* Start();
// Once, when the process ends (status < 0: not known): the host's hook for
// the process's end calls it.
void Finish(int status);

// Each call is handed on to the real library; where there is none (or the
// recorder was never started), it is refused with this status.
inline constexpr int kNoRealLibrary = 0xFF;

}  // namespace record
