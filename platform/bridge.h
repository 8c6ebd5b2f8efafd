// What the per-OS platform files tell the shared bridge binding: how the
// bridge library is opened and how one of its operations is found in it.
// Everything else about the library (its prototypes, the calling
// convention, loading once per run, the forwarders) is in bridge.cc.
#pragma once

#include <cstdint>

namespace platform::bridge {

// One operation of the library: its exported name and its ordinal.
struct Operation {
  const char* name;
  std::uint16_t ordinal;
};

// A function of any type, as the loader hands it out.
using AnyFunction = void (*)();

// nullptr when the library cannot be loaded.
void* OpenLibrary();
// nullptr when the library lacks the operation.
AnyFunction FindOperation(void* library, const Operation& operation);
void CloseLibrary(void* library);

}  // namespace platform::bridge
