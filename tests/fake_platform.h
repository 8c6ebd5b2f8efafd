// A platform for in-process tests: a virtual clock (sleeps and queue polls
// advance it, the tick reads it), scripted bridge devices and faults, and a
// record of every call, sleep and warning, of the lock and of open handles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/load/siusbxp.h"

namespace fake {

// The bridge library's operations, as the library's declarations list them
// (Op::kOpen, Op::kRead, ...).
using Op = siusbxp::Op;
inline constexpr std::size_t kOpCount = siusbxp::kOps;

// The handle a successful open of device i hands out, unless the script
// says otherwise: kFirstHandle + i.
inline constexpr std::uintptr_t kFirstHandle = 0x1000;

// Byte i of a query's reply, unless the script gives a reply of its own: a
// query gets as many as its reply-length byte asks for.
constexpr std::uint8_t DefaultReplyByte(std::size_t i) {
  return static_cast<std::uint8_t>(0xA0 + i);
}
// The EDID a healthy fake board gives: each 32-byte chunk is a default reply.
std::array<std::uint8_t, 256> DefaultEdid();

struct Device {
  // One of 256 bytes or more fills the area with no terminating NUL.
  std::string serial = "2022";
  bool serialReadable = true;
  bool productReadable = true;
};

// Refuses an operation (status 1) on its n-th call (1-based), or on every
// call when call is 0.
struct Fault {
  Op op;
  unsigned call = 0;
};

using ReplyFn = std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> packet)>;

struct Script {
  bool libraryMissing = false;
  // Why the library could not be loaded, as the loader says it.
  std::string loadFailure = "libSiUSBXp.so: cannot open shared object file";
  std::vector<Device> devices = {Device{}};
  // The device count the library reports; unset: the number of devices.
  // Indices past the devices refuse their device strings.
  std::optional<std::uint32_t> reportedCount;
  // The handle every successful open hands out; unset: one per device.
  std::optional<std::uintptr_t> openHandle;
  std::vector<Fault> faults;
  // What a query packet puts in the receive queue; unset: as many bytes as
  // its reply-length byte asks for, DefaultReplyByte(0), (1), ...
  ReplyFn reply;
  std::uint32_t replyDelayMs = 0;
  // The read reports more bytes than were asked for.
  bool overstateBytesRead = false;
  // The read fills the buffer but reports no byte read.
  bool understateBytesRead = false;
  std::uint32_t clockStart = 0x10000;
  // Virtual time one receive-queue check takes.
  std::uint32_t pollCostMs = 1;
  // The board lock cannot be had (another run holds it past the wait, or the
  // system gives none): board calls go on without it.
  bool boardLockUnavailable = false;
};

// Starts a new test: the script in force, empty records.
void Reset(Script script = {});
Script& script();

// Calls, sleeps and warnings in order, without the receive-queue polls:
// "count", "serial 0", "product 0", "open 0", "flush", "write 10 06 ...",
// "read 2", "close", "sleep 100", "warn Hardware not found!", "note ...".
std::vector<std::string> Trace();
std::vector<std::string> Packets();
std::vector<std::string> Warnings();
// What was written as notes ("tessaroute: ..." lines), without the prefix.
std::vector<std::string> Notes();
std::vector<std::uint32_t> Sleeps();
// Virtual time at which each packet was written.
std::vector<std::uint32_t> PacketTimes();
unsigned Calls(Op op);
std::uint32_t Now();

// How often the board lock was taken, and the sleeps made outside it.
unsigned BoardLockTakes();
std::vector<std::uint32_t> SleepsOutsideBoardLock();

// Broken rules: a bridge call without the lock (or, while it can be had,
// without the board lock), a warning under the board lock, the board lock
// taken twice or held at the end of the run, the lock held across a sleep
// or a warning, taken twice, or used while not created; a handle used or
// closed while not open.
std::vector<std::string> Violations();
std::size_t OpenHandles();
bool LockExists();
unsigned LockCreations();

std::string Hex(std::span<const std::uint8_t> bytes);

}  // namespace fake
