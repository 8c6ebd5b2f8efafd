// The eight operations under the bridge library's names, and the start the
// program calls once the recorder is loaded (platform/bridge.h).
#include <stdlib.h>

#include <cstdint>

#include "record/recorder.h"

#define RECORD_EXPORT __attribute__((visibility("default")))

namespace {

// Runs when the library is loaded, and only sets up its end: the exit
// status as exit() is given it. The library is never unloaded (linked with
// -z nodelete), so the handler outlives a dlclose.
__attribute__((constructor)) void Load() {
  on_exit([](int status, void*) { record::Finish(status); }, nullptr);
}

}  // namespace

extern "C" {

RECORD_EXPORT extern const char TessarouteRecorder[];
const char TessarouteRecorder[] = TESSAROUTE_VERSION;

RECORD_EXPORT const char* TessarouteRecorderStart() { return record::Start(); }

RECORD_EXPORT int SI_GetNumDevices(std::uint32_t* count) {
  return record::RecordGetNumDevices(count);
}
RECORD_EXPORT int SI_GetProductString(std::uint32_t index, void* buffer, std::uint32_t option) {
  return record::RecordGetProductString(index, buffer, option);
}
RECORD_EXPORT int SI_Open(std::uint32_t index, void** handle) {
  return record::RecordOpen(index, handle);
}
RECORD_EXPORT int SI_Close(void* handle) { return record::RecordClose(handle); }
RECORD_EXPORT int SI_Read(void* handle, void* buffer, std::uint32_t toRead,
                          std::uint32_t* bytesRead, void* overlapped) {
  return record::RecordRead(handle, buffer, toRead, bytesRead, overlapped);
}
RECORD_EXPORT int SI_Write(void* handle, void* buffer, std::uint32_t toWrite,
                           std::uint32_t* bytesWritten, void* overlapped) {
  return record::RecordWrite(handle, buffer, toWrite, bytesWritten, overlapped);
}
RECORD_EXPORT int SI_FlushBuffers(void* handle, std::uint8_t flushTransmit,
                                  std::uint8_t flushReceive) {
  return record::RecordFlushBuffers(handle, flushTransmit, flushReceive);
}
RECORD_EXPORT int SI_CheckRXQueue(void* handle, std::uint32_t* bytesInQueue,
                                  std::uint32_t* queueStatus) {
  return record::RecordCheckRXQueue(handle, bytesInQueue, queueStatus);
}

}  // extern "C"
