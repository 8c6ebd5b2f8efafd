// Windows: a whole line appended to a file that several processes append
// to, the recorder's recording and the simulator's trace alike.
#pragma once

#include <cstdint>
#include <string_view>

namespace record::win32 {

// Appends `line` to `file` (a HANDLE opened with FILE_APPEND_DATA and
// GENERIC_READ) in one write. Finding the end and writing there is not one
// step for every system (not under Wine): appends take turns on a lock of
// the whole file, so that no line lands in the middle of another. Another
// process holds it for a line at a time; one that keeps it longer (stopped
// while it appends) is waited for a moment at most, in time rather than in
// tries, as a loaded machine makes each try slower, and after such a wait
// the next line tries once, so that it costs a moment in all, not one a
// line. A file system without locks is written as it is.
//
// False, and *error, when the line is not written whole: 0 when the lock
// was kept past the moment (the line is then written without it where
// `evenIfHeld`, and not at all otherwise).
bool AppendWholeLine(std::intptr_t file, std::string_view line, bool evenIfHeld,
                     unsigned long* error);

}  // namespace record::win32
