#include "sim/misuse.h"

#include <cstdio>

#include "record/line.h"
#include "sim/trace.h"

namespace sim {

void ReportMisuse(const std::string& what) {
  TraceNote("error " + what);
  std::fprintf(stderr, "trsim: %s\n", what.c_str());
  std::fflush(stderr);
}

void ReportUnknownHandle(const char* operation, const void* handle) {
  ReportMisuse(std::string(operation) +
               " on a handle that is not open: " + record::HandleText(handle));
}

void ReportLeftOpen(std::size_t handles) {
  // A count of zero writes nothing, so the caller can pass it unchecked.
  if (handles != 0) ReportMisuse(std::to_string(handles) + " handle(s) left open at exit");
}

}  // namespace sim
