// What the recorder needs from the operating system: a hook at the end of
// the process (which calls Finish), its own environment variables, the
// recording's file, the real bridge library found and loaded by absolute path
// (never the recorder itself), and the operating system's name. Nothing
// here waits on what it opens: a FIFO or a device in place of a file is
// refused, not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/load/siusbxp.h"

namespace record {

// An open file; kNoFile when there is none.
using FileId = std::intptr_t;
inline constexpr FileId kNoFile = -1;

// The value of one of the recorder's variables; empty when unset.
std::string Variable(const char* name);

// Opens `path` for appending if it is a regular file, or makes it if there
// is none; kNoFile and *why otherwise.
FileId OpenRecordingFile(const std::string& path, std::string* why);
// One write per line, at the end of the file; false and *why on failure.
bool AppendLine(FileId file, std::string_view line, std::string* why);

// Loads the real library: `explicitPath` when given (absolute paths only),
// else from the system's folders without the recorder's own. *where: the
// file loaded, or why none was. Where the system's loader crashes on a
// file, `crashLine` is appended to `recording` before the run ends (POSIX).
void* LoadRealLibrary(const std::string& explicitPath, std::string* where, FileId recording,
                      std::string_view crashLine);
// An operation of the real library, by name or ordinal; nullptr and *why,
// in the loader's words, when it is missing.
void* FindRealOperation(void* library, const siusbxp::Operation& operation, std::string* why);
// Lets go of a real library that lacks an operation.
void FreeRealLibrary(void* library);

// Reads the next piece of a candidate that LoadRealLibrary opened; 0 at its
// end or on an error.
std::size_t ReadPiece(FileId file, std::span<char> into);
// Whether the candidate is a recorder (recorder.cc): one is never loaded as
// the real library, so that its own start never runs.
bool IsRecorder(FileId candidate);

// The program's command line, as key="value" words for the header: each
// argument after the program's name (argc=2 arg1="2x1"), or where the
// system gives only the whole line, that line (command="...").
std::string CommandLine();

// "linux-x86_64", "windows-i686", ...
std::string SystemName();
unsigned long ProcessId();

}  // namespace record
