#include "platform/error_line.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace platform {

void WriteErrorLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void WriteNote(std::string_view text) { WriteErrorLine("tessaroute: " + std::string(text)); }

void ShowNote(std::string_view text) {
  // What was printed before the note comes out before it, as with a warning.
  std::fflush(stdout);
  WriteNote(text);
}

}  // namespace platform
