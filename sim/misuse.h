// Misuse by the caller (a handle that is not open, a device opened twice, a
// malformed packet, an overlapping call, handles left open at exit): always
// "trsim: ..." on standard error, and an "error ..." line in the trace.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

void ReportMisuse(const std::string& what);
void ReportUnknownHandle(const char* operation, const void* handle);
void ReportLeftOpen(std::size_t handles);

}  // namespace sim
