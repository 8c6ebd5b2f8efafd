// Lines on standard error: a warning's text where no box shows it, and the
// notes. Each goes out in one write, so that other output on the stream
// does not split it.
#pragma once

#include <string_view>

namespace platform {

void WriteErrorLine(std::string_view text);
// A note's line: "tessaroute: " and the text. ShowNote (platform.h) lets out
// what was printed before it first; the recorder, a library in the
// program's process, writes its own with this alone and leaves the
// program's output to the program.
void WriteNote(std::string_view text);

// The program's own lines on standard error (printed.cc): a line feed
// first where standard output shares the file and was left in mid-line,
// so that the line stands on its own, else as WriteErrorLine.
void WriteShownLine(std::string_view text);
// Per system: whether standard output and standard error are one open file
// (a redirection such as 2>&1, or one terminal).
bool OutputSharesErrorFile();

}  // namespace platform
