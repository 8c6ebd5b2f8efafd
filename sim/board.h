// The simulated board behind its bridge: the attached devices, the open
// handles, and the receive queue that a query packet fills with its reply.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sim/edid.h"
#include "sim/settings.h"
#include "sim/system.h"

namespace sim {

struct Board {
  std::vector<Device> devices;
  std::uint32_t reportedCount = 0;
  bool openHandsOutNoBoard = false;
  std::string sharedFolder;              // empty: this process's board alone
  std::map<std::uint32_t, FileId> held;  // device index -> its hold, when shared
  std::vector<ReplyRule> replies;
  std::chrono::milliseconds replyDelay{0};
  unsigned queries = 0;                       // query packets taken so far
  std::map<const void*, std::uint32_t> open;  // handle -> device index
  std::uintptr_t nextHandle = 0x5100;
  std::deque<std::uint8_t> queue;  // the receive queue
  // The reply in the queue is one whose read reports more than it gives.
  bool overstated = false;
  bool unterminatedStrings = false;
  std::chrono::steady_clock::time_point queuedAt;
  std::array<EdidImage, 2> edid{MakeEdid(0), MakeEdid(1)};
};

Board MakeBoard(const Settings& settings);

// Device string `option` (0: serial, 2: product) of device `index`; false
// when there is no such device or its serial string cannot be read.
bool DeviceString(const Board& board, std::uint32_t index, std::uint32_t option, std::string* text);

bool IsOpen(const Board& board, const void* handle);
bool IsDeviceOpen(const Board& board, std::uint32_t index);
// Takes device `index` for this process, which a shared board refuses while
// another process has it open; true when it is this process's now.
bool TakeDevice(Board& board, std::uint32_t index);
// A new handle to device `index` (taken), with an empty receive queue.
void* OpenDevice(Board& board, std::uint32_t index);
void CloseHandle(Board& board, const void* handle);

// Takes a written packet; false when it is malformed. A query's reply
// replaces the receive queue.
bool TakePacket(Board& board, const std::uint8_t* packet, std::uint32_t size);

// The bytes of the receive queue the caller can see yet (none before the
// reply delay has passed).
std::uint32_t VisibleBytes(const Board& board);
// Moves up to `size` visible bytes to `out`; returns how many. *claimed is
// the count the read reports: `size` for an overstated reply, else the same.
std::uint32_t TakeReply(Board& board, std::uint8_t* out, std::uint32_t size,
                        std::uint32_t* claimed);

}  // namespace sim
