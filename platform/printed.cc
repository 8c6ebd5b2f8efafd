// What the program prints on standard output, and its own lines on standard
// error after it: the EDID dump ends in mid-line by design, and a warning
// that follows it into the same file must not land on its last line.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/error_line.h"
#include "platform/platform.h"

namespace platform {
namespace {

// Standard output's last byte printed was not a line feed.
bool gLineOpen = false;

}  // namespace

void Print(std::string_view text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stdout);
  gLineOpen = text.back() != '\n';
}

void WriteShownLine(std::string_view text) {
  if (gLineOpen && OutputSharesErrorFile()) {
    gLineOpen = false;
    std::string line(1, '\n');
    line.append(text);
    WriteErrorLine(line);
    return;
  }
  WriteErrorLine(text);
}

void ShowNote(std::string_view text) {
  // What was printed before the note comes out before it, as with a warning.
  std::fflush(stdout);
  std::string line = "tessaroute: ";
  line.append(text);
  WriteShownLine(line);
}

}  // namespace platform
