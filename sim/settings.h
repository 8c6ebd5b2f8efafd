// The simulator's settings, read from its own TRSIM_* environment variables
// (see sim/README.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/load/siusbxp.h"

namespace sim {

struct Device {
  std::string serial;
  bool serialReadable;
};

struct Fault {
  siusbxp::Op op;
  unsigned call;  // 1-based; 0: every call
};

// kOverstated: half the bytes arrive, and the read reports the whole count
// asked for, as a library that overstates what it read.
enum class ReplyKind { kNone, kShort, kOverstated };
struct ReplyRule {
  ReplyKind kind;
  unsigned query;  // 1-based count of query packets; 0: every query
};

// The matching call of an operation takes this long before it does anything.
struct SlowRule {
  siusbxp::Op op;
  unsigned call;  // 1-based; 0: every call
  std::uint32_t ms;
};

struct Settings {
  std::vector<Device> devices;
  // The device count reported; unset: the number of devices. Indices past
  // the devices have no device strings and cannot be opened.
  std::optional<std::uint32_t> deviceCount;
  std::vector<Fault> faults;
  std::vector<SlowRule> slow;
  std::vector<ReplyRule> replies;
  std::uint32_t replyDelayMs = 0;
  bool openHandsOutNoBoard = false;  // every open hands out the all-ones value
  bool unterminatedStrings = false;  // device strings are written without their NUL
  // A handler that does nothing is installed for SIGALRM, and each write
  // is followed this many ms later by a SIGALRM (POSIX); unset: none.
  std::optional<std::uint32_t> signalAfterWriteMs;
  // Processes naming the same folder share one board: a device open in one
  // refuses an open from another.
  std::string sharedFolder;
  std::string tracePath;   // empty: no trace; "-": standard error
  std::string replayPath;  // FILE, FILE#N or FILE#pid=P (sim/replay.h); empty: no replay
  // Loaded by its bare name on the first call, as a vendor library loads a
  // helper of its own; empty: none.
  std::string helperLibrary;
  std::vector<std::string> problems;  // items that are not understood
};

Settings ReadSettings();

// The operations the library does not offer (TRSIM_MISSING, and the
// "missing" lines of a TRSIM_REPLAY recording): read when the library is
// loaded, before the program looks any up. Items not understood are left
// to ReadSettings to report.
std::vector<siusbxp::Op> MissingOperations();

// The devices as TRSIM_DEVICES lists them.
std::string DevicesText(const std::vector<Device>& devices);

}  // namespace sim
