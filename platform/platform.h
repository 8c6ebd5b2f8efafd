// The only place that knows the operating system: the bridge vendor's
// library, the warning box, sleep, the millisecond tick, the board lock and
// the library lock.
// One implementation is linked per build (POSIX, Win32, or the test fake).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/load/siusbxp.h"

namespace platform {

// Pointer-sized, as the library hands it out; all bits set means no board.
using BridgeHandle = std::uintptr_t;
inline constexpr BridgeHandle kNoBoard = ~BridgeHandle{0};

using siusbxp::kDeviceStringSize;

// Loads the bridge library on first use; later calls give the same answer
// without trying again. True when the library and all its operations are there.
bool LoadBridge();
// The file name the loader asks for, for the warning when it is missing.
std::string_view BridgeLibraryName();
// Why LoadBridge() returned false: one short line of printable text.
std::string_view BridgeLoadFailure();

// The bridge operations. Each returns the library's status: 0 is success.
// They may only be called after LoadBridge() returned true.
int BridgeGetNumDevices(std::uint32_t* count);
int BridgeGetProductString(std::uint32_t index, std::span<char, kDeviceStringSize> text,
                           std::uint32_t option);
int BridgeOpen(std::uint32_t index, BridgeHandle* handle);
int BridgeClose(BridgeHandle handle);
// Asks for buffer.size() bytes.
int BridgeRead(BridgeHandle handle, std::span<std::uint8_t> buffer, std::uint32_t* bytesRead);
int BridgeWrite(BridgeHandle handle, std::span<const std::uint8_t> data,
                std::uint32_t* bytesWritten);
int BridgeFlushBuffers(BridgeHandle handle, std::uint8_t flushTransmit, std::uint8_t flushReceive);
int BridgeCheckRXQueue(BridgeHandle handle, std::uint32_t* bytesInQueue,
                       std::uint32_t* queueStatus);

// Called first thing in a run. Writes to a standard stream that is closed, or
// whose reader has gone away, fail instead of ending the process or landing
// in a file the run opens later.
void PrepareStandardStreams();

// Prints text on standard output (buffered; a warning or a note lets it out
// first).
void Print(std::string_view text);

// Shows one fault text to the user and returns once it has been seen (or,
// where there is nobody to click a box, once it has been written out). A
// detail, where given, says why: it follows the text in the box, and is
// also written as a note.
void ShowWarningBox(std::string_view text, std::string_view detail = {});

// One line on standard error: "tessaroute: " and the text, after what was
// printed before it. For what a user should know about a run that is not
// one of the board's faults; never a box.
void ShowNote(std::string_view text);

// How a user opens the manual page here, for a run that asked for help.
std::string_view ManualName();

void SleepMs(std::uint32_t milliseconds);
// Milliseconds from an arbitrary origin; wraps modulo 2^32.
std::uint32_t TickMs();

// The board lock: one for the whole machine, shared by every run of the
// program, held for one board cycle so that cycles of runs started together
// never overlap on the board (lock/rules.h tells how). A run waits for any
// one holder at most waitMs over the whole run, then gives up on it and
// takes turns with the runs that gave up on it too. False when no lock is
// held: every holder in the way was given up on, or the system would give
// none; the caller then goes on without it. BoardLockLeave only after a true.
bool BoardLockEnter(std::uint32_t waitMs);
void BoardLockLeave();

// The library lock: one process-wide lock around each single bridge call,
// never taken twice by the same caller.
void LibraryLockCreate();
void LibraryLockEnter();
void LibraryLockLeave();
void LibraryLockDelete();

}  // namespace platform
