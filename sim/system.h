// What the simulator needs from the operating system: a trace file that
// several processes append whole lines to, an exclusive hold on a named file
// that lets go when its holder dies, the process id, a sleep and a library
// loaded by name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// An open file or hold; kNoFile when there is none.
using FileId = std::intptr_t;
inline constexpr FileId kNoFile = -1;

// Opens `path` for appending; every AppendLine lands whole at the end, and
// after the lines other processes appended to the same file before it (on
// Windows, while no process keeps the file's lock past a moment).
FileId OpenAppend(const std::string& path);
void AppendLine(FileId file, std::string_view line);
void CloseFile(FileId file);

// Holds `path` (made if missing) for this process alone; kNoFile when
// another process holds it. Released by CloseFile or when the process ends.
FileId HoldExclusively(const std::string& path);

unsigned long ProcessId();
// Has SIGALRM sent to this process in `milliseconds`, to a handler that does
// nothing, as a library that takes signals of its own may; a signal ends a
// sleep of the process early. Nothing where there are no signals (Windows:
// Sleep is not cut short).
void SignalAfter(std::uint32_t milliseconds);
void SleepMs(std::uint32_t milliseconds);

// Loads a library by its bare name through the system's own search, the
// way a vendor library finds a helper; false when none is found. It stays
// loaded.
bool LoadByName(const std::string& name);

}  // namespace sim
