// The eight operations under the bridge library's names. Each is an
// indirect function: the dynamic linker asks its resolver when the program
// looks the name up, and an operation the real library lacks resolves to
// nothing, so the program's load fails as it would without the recorder.
#include <stdlib.h>

#include <cstdint>

#include "record/line.h"
#include "record/recorder.h"

#define RECORD_EXPORT __attribute__((visibility("default")))

namespace {

// Runs when the library is loaded: before the program looks up a name.
__attribute__((constructor)) void Load() {
  record::Start();
  // The exit status as exit() is given it; the library is never unloaded
  // (linked with -z nodelete), so the handler outlives a dlclose.
  on_exit([](int status, void*) { record::Finish(status); }, nullptr);
}

template <typename Fn>
Fn Offer(record::Op op, Fn fn) {
  return record::Offered(op) ? fn : nullptr;
}

}  // namespace

extern "C" {

RECORD_EXPORT extern const char TessarouteRecorder[];
const char TessarouteRecorder[] = TESSAROUTE_VERSION;

// The resolvers, by their unmangled names for the ifunc attribute.
RECORD_EXPORT int SI_GetNumDevices(std::uint32_t*) __attribute__((ifunc("ResolveGetNumDevices")));
RECORD_EXPORT int SI_GetProductString(std::uint32_t, void*, std::uint32_t)
    __attribute__((ifunc("ResolveGetProductString")));
RECORD_EXPORT int SI_Open(std::uint32_t, void**) __attribute__((ifunc("ResolveOpen")));
RECORD_EXPORT int SI_Close(void*) __attribute__((ifunc("ResolveClose")));
RECORD_EXPORT int SI_Read(void*, void*, std::uint32_t, std::uint32_t*, void*)
    __attribute__((ifunc("ResolveRead")));
RECORD_EXPORT int SI_Write(void*, void*, std::uint32_t, std::uint32_t*, void*)
    __attribute__((ifunc("ResolveWrite")));
RECORD_EXPORT int SI_FlushBuffers(void*, std::uint8_t, std::uint8_t)
    __attribute__((ifunc("ResolveFlushBuffers")));
RECORD_EXPORT int SI_CheckRXQueue(void*, std::uint32_t*, std::uint32_t*)
    __attribute__((ifunc("ResolveCheckRXQueue")));

decltype(&record::RecordGetNumDevices) ResolveGetNumDevices() {
  return Offer(record::kCount, &record::RecordGetNumDevices);
}
decltype(&record::RecordGetProductString) ResolveGetProductString() {
  return Offer(record::kString, &record::RecordGetProductString);
}
decltype(&record::RecordOpen) ResolveOpen() { return Offer(record::kOpen, &record::RecordOpen); }
decltype(&record::RecordClose) ResolveClose() {
  return Offer(record::kClose, &record::RecordClose);
}
decltype(&record::RecordRead) ResolveRead() { return Offer(record::kRead, &record::RecordRead); }
decltype(&record::RecordWrite) ResolveWrite() {
  return Offer(record::kWrite, &record::RecordWrite);
}
decltype(&record::RecordFlushBuffers) ResolveFlushBuffers() {
  return Offer(record::kFlush, &record::RecordFlushBuffers);
}
decltype(&record::RecordCheckRXQueue) ResolveCheckRXQueue() {
  return Offer(record::kQueue, &record::RecordCheckRXQueue);
}

}  // extern "C"
