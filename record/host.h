// What the recorder needs from the operating system: its own environment
// variables, the trace file, the real bridge library found and loaded by
// absolute path (never the recorder itself), and the operating system's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace record {

// An open trace file; kNoFile when there is none.
using FileId = std::intptr_t;
inline constexpr FileId kNoFile = -1;

// The value of one of the recorder's variables; empty when unset.
std::string Variable(const char* name);

// Opens `path` for appending; kNoFile and *why on failure.
FileId OpenTraceFile(const std::string& path, std::string* why);
// One write per line, at the end of the file; false and *why on failure.
bool AppendLine(FileId file, std::string_view line, std::string* why);

// Loads the real library: `explicitPath` when given (absolute paths only),
// else from the system's folders without the recorder's own. *where: the
// file loaded, or why none was.
void* LoadRealLibrary(const std::string& explicitPath, std::string* where);
// An operation of the real library, by name or ordinal; nullptr when missing.
void* FindRealOperation(void* library, const char* name, std::uint16_t ordinal);

// The program's command line, as key="value" words for the header: each
// argument after the program's name (argc=2 arg1="2x1"), or where the
// system gives only the whole line, that line (command="...").
std::string CommandLine();

// Whether the file is a recorder (it holds the mark every recorder exports):
// one is never loaded as the real library, so that its own start never runs.
bool IsRecorderFile(const std::filesystem::path& path);

// "linux-x86_64", "windows-i686", ...
std::string SystemName();
unsigned long ProcessId();

}  // namespace record
