// The bridge vendor's library, SiUSBXp, as far as this program uses it: its
// file, its calling convention, its operations with their exported names,
// ordinals and words in a recording, and the size of a device string. The
// program binds the operations at run time (platform/load/bridge.cc); the
// recorder (record/) and the simulator (sim/) stand in for the library and
// export them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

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

// The operations, one row each: its name (exported with "SI_" before it),
// its ordinal (the program imports by ordinal on Windows, by name
// elsewhere), its word in a recording (record/line.h), and its parameters.
// In the order of their ordinals. 32-bit counts, indices and options,
// pointer-sized handles, byte flags; each returns a status, 0 on success.
// None of them is const-correct: write only reads its packet. Every list of
// the operations (the types and the table below, the binding in bridge.cc,
// the fake platform's) is made from this one, so that an operation is added
// in one line.
#define SIUSBXP_OPERATIONS(X)                                                                 \
  X(GetNumDevices, 1, "count", (std::uint32_t * count))                                       \
  X(GetProductString, 2, "string", (std::uint32_t index, void* buffer, std::uint32_t option)) \
  X(Open, 3, "open", (std::uint32_t index, void** handle))                                    \
  X(Close, 4, "close", (void* handle))                                                        \
  X(Read, 6, "read",                                                                          \
    (void* handle, void* buffer, std::uint32_t toRead, std::uint32_t* bytesRead,              \
     void* overlapped))                                                                       \
  X(Write, 7, "write",                                                                        \
    (void* handle, void* buffer, std::uint32_t toWrite, std::uint32_t* bytesWritten,          \
     void* overlapped))                                                                       \
  X(FlushBuffers, 9, "flush",                                                                 \
    (void* handle, std::uint8_t flushTransmit, std::uint8_t flushReceive))                    \
  X(CheckRXQueue, 12, "queue",                                                                \
    (void* handle, std::uint32_t* bytesInQueue, std::uint32_t* queueStatus))

// Each operation's type: siusbxp::Open is SI_Open's. The parameters come
// in their own parentheses.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define SIUSBXP_TYPE(name, ordinal, word, parameters) using name = int SIUSBXP_CALL parameters;
SIUSBXP_OPERATIONS(SIUSBXP_TYPE)
#undef SIUSBXP_TYPE

// The operations by number (kOpen, kRead, ...), in the order of the rows.
#define SIUSBXP_ENUMERATOR(name, ordinal, word, parameters) k##name,
enum Op { SIUSBXP_OPERATIONS(SIUSBXP_ENUMERATOR) };
#undef SIUSBXP_ENUMERATOR

struct Operation {
  const char* name;  // exported
  std::uint16_t ordinal;
  const char* word;  // in a recording
};
#define SIUSBXP_ROW(name, ordinal, word, parameters) {"SI_" #name, ordinal, word},
inline constexpr Operation kOperations[] = {SIUSBXP_OPERATIONS(SIUSBXP_ROW)};
#undef SIUSBXP_ROW
inline constexpr int kOps = static_cast<int>(std::size(kOperations));

// The exports of a library that stands in for this one. A definition must
// give SIUSBXP_CALL itself: one that leaves it out is taken for another
// function without a word, which Exports (below) catches.
#define SIUSBXP_EXPORT(name, ordinal, word, parameters) name SI_##name;
extern "C" {
SIUSBXP_OPERATIONS(SIUSBXP_EXPORT)
}
#undef SIUSBXP_EXPORT

// True, and compiled only where each export (in the order of the
// operations) is of its operation's type, calling convention included: a
// stand-in asserts it of its exports. One it leaves out on purpose is given
// as nullptr.
#define SIUSBXP_PARAMETER(name, ordinal, word, parameters) name*,
constexpr bool Exports(SIUSBXP_OPERATIONS(SIUSBXP_PARAMETER) int = 0) { return true; }
#undef SIUSBXP_PARAMETER

}  // namespace siusbxp
