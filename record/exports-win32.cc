// The eight operations under the bridge library's names and ordinals
// (SiUSBXp.def), and the start the program calls once the recorder is
// loaded (platform/bridge.h). DllMain runs under the loader's lock, where
// loading a library, reading a file or patching the export table may
// deadlock or crash: it does none of them.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

#include "record/recorder.h"

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(self);
  } else if (reason == DLL_PROCESS_DETACH) {
    // Unloaded before the process has its exit status: the last line is
    // appended to a file already open.
    record::Finish(-1);
  }
  return TRUE;
}

extern "C" {

extern const char TessarouteRecorder[];
const char TessarouteRecorder[] = TESSAROUTE_VERSION;

const char* __stdcall TessarouteRecorderStart() { return record::Start(); }

int __stdcall SI_GetNumDevices(std::uint32_t* count) { return record::RecordGetNumDevices(count); }
int __stdcall SI_GetProductString(std::uint32_t index, void* buffer, std::uint32_t option) {
  return record::RecordGetProductString(index, buffer, option);
}
int __stdcall SI_Open(std::uint32_t index, void** handle) {
  return record::RecordOpen(index, handle);
}
int __stdcall SI_Close(void* handle) { return record::RecordClose(handle); }
int __stdcall SI_Read(void* handle, void* buffer, std::uint32_t toRead, std::uint32_t* bytesRead,
                      void* overlapped) {
  return record::RecordRead(handle, buffer, toRead, bytesRead, overlapped);
}
int __stdcall SI_Write(void* handle, void* buffer, std::uint32_t toWrite,
                       std::uint32_t* bytesWritten, void* overlapped) {
  return record::RecordWrite(handle, buffer, toWrite, bytesWritten, overlapped);
}
int __stdcall SI_FlushBuffers(void* handle, std::uint8_t flushTransmit, std::uint8_t flushReceive) {
  return record::RecordFlushBuffers(handle, flushTransmit, flushReceive);
}
int __stdcall SI_CheckRXQueue(void* handle, std::uint32_t* bytesInQueue,
                              std::uint32_t* queueStatus) {
  return record::RecordCheckRXQueue(handle, bytesInQueue, queueStatus);
}

}  // extern "C"
