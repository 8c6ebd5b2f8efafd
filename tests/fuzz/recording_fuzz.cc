// Fuzz target: any text as a recording, read as a replay reads it, and each
// of its lines read alone, loosely and strictly.
//
// Holds: a damaged recording says on which line, and holds no runs; every
// run holds a line; a strict reading takes no line a loose one refuses, and
// says how a line it refuses is wrong.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "record/line.h"
#include "tests/fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const record::Recording recording = record::ParseRecording(text);
  fuzz::Check(recording.problem.empty() ||
                  (recording.problem.starts_with("line ") && recording.runs.empty()),
              "a problem that names no line, or runs beside it: ", recording.problem);
  for (const record::Run& run : recording.runs) fuzz::Check(!run.entries.empty(), "an empty run");
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    std::string problem;
    const bool strict = record::ParseLine(line, &problem).has_value();
    fuzz::Check(strict == problem.empty(), "a strict reading that says nothing: ", line);
    fuzz::Check(!strict || record::ParseLine(line).has_value(), "taken only strictly: ", line);
    start = end + 1;
  }
  return 0;
}
