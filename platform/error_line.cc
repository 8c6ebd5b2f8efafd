#include "platform/error_line.h"

#include <cstdio>
#include <string>

namespace platform {

void WriteErrorLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void WriteNote(std::string_view text) { WriteErrorLine("tessaroute: " + std::string(text)); }

}  // namespace platform
