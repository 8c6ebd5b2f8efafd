// The bridge vendor's library, SiUSBXp, as far as this program uses it: its
// file, its calling convention, the eight operations with their exported
// names and ordinals, and the size of a device string. The program binds the
// operations at run time (platform/load/bridge.cc); the recorder (record/) and
// the simulator (sim/) stand in for the library and export them.
#pragma once

#include <cstddef>
#include <cstdint>

// The library is built with the Windows calling convention there: calling it
// with any other would unbalance the stack of a 32-bit program.
#if defined(_WIN32)
#define SIUSBXP_CALL __stdcall
#else
#define SIUSBXP_CALL
#endif

namespace siusbxp {

#if defined(_WIN32)
inline constexpr char kFileName[] = "SiUSBXp.dll";
#elif defined(__APPLE__)
inline constexpr char kFileName[] = "libSiUSBXp.dylib";
#else
inline constexpr char kFileName[] = "libSiUSBXp.so";
#endif

// The library writes NUL-terminated device strings into areas of this size.
inline constexpr std::size_t kDeviceStringSize = 256;

// The operations: 32-bit counts, indices and options, pointer-sized
// handles, byte flags; each returns a status, 0 on success. None of them
// is const-correct: write only reads its packet.
using GetNumDevices = int SIUSBXP_CALL(std::uint32_t* count);
using GetProductString = int SIUSBXP_CALL(std::uint32_t index, void* buffer, std::uint32_t option);
using Open = int SIUSBXP_CALL(std::uint32_t index, void** handle);
using Close = int SIUSBXP_CALL(void* handle);
using Read = int SIUSBXP_CALL(void* handle, void* buffer, std::uint32_t toRead,
                              std::uint32_t* bytesRead, void* overlapped);
using Write = int SIUSBXP_CALL(void* handle, void* buffer, std::uint32_t toWrite,
                               std::uint32_t* bytesWritten, void* overlapped);
using FlushBuffers = int SIUSBXP_CALL(void* handle, std::uint8_t flushTransmit,
                                      std::uint8_t flushReceive);
using CheckRXQueue = int SIUSBXP_CALL(void* handle, std::uint32_t* bytesInQueue,
                                      std::uint32_t* queueStatus);

// The operations in the order of their ordinals, and each one's exported
// name and ordinal (the program imports by ordinal on Windows, by name
// elsewhere).
enum Op { kCount, kString, kOpen, kClose, kRead, kWrite, kFlush, kQueue, kOps };
struct Operation {
  const char* name;
  std::uint16_t ordinal;
};
inline constexpr Operation kOperations[kOps] = {
    {"SI_GetNumDevices", 1}, {"SI_GetProductString", 2},
    {"SI_Open", 3},          {"SI_Close", 4},
    {"SI_Read", 6},          {"SI_Write", 7},
    {"SI_FlushBuffers", 9},  {"SI_CheckRXQueue", 12},
};

// The exports of a library that stands in for this one. A definition must
// give SIUSBXP_CALL itself: one that leaves it out is taken for another
// function without a word, which Exports (below) catches.
extern "C" {
GetNumDevices SI_GetNumDevices;
GetProductString SI_GetProductString;
Open SI_Open;
Close SI_Close;
Read SI_Read;
Write SI_Write;
FlushBuffers SI_FlushBuffers;
CheckRXQueue SI_CheckRXQueue;
}

// True, and compiled only where each export is of its operation's type,
// calling convention included: a stand-in asserts it of its exports. One
// it leaves out on purpose is given as nullptr.
constexpr bool Exports(GetNumDevices*, GetProductString*, Open*, Close*, Read*, Write*,
                       FlushBuffers*, CheckRXQueue*) {
  return true;
}

}  // namespace siusbxp
