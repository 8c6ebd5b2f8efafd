/*
 * Simulates a board in memory: its devices, the open handles and one receive queue that all
 * handles share. A caller takes a device before opening it, and closing the handle also releases
 * the hold on a shared device. A query packet is answered at once into the queue, but the reply
 * stays hidden from reads and queue checks until the delay has passed. Nothing here locks, so
 * calls must not overlap.
 */
#include "sim/board.h"

#include <algorithm>
#include <cstddef>

namespace sim {
namespace {

// Each length test precedes the indexing, so no byte beyond n is read. Answer relies on the
// minimum of 5 when it reads p[1] and p[2].
bool WellFormed(const std::uint8_t* p, std::uint32_t n) {
  if (n == 6 && p[0] == 0x10) return p[1] == 0x06 && p[3] == 0x23 && p[5] == 0x0D;
  if (n >= 5 && p[0] == 0x11) return p[3] == 0x23 && p[n - 1] == 0x0D;
  return false;
}

// What the board answers to a query packet; *overstated when its read is to
// report more than it gives.
std::vector<std::uint8_t> Answer(const Board& board, const std::uint8_t* p, std::uint32_t n,
                                 bool* overstated) {
  const std::size_t wanted = p[1];
  const std::uint8_t target = p[2];
  std::vector<std::uint8_t> reply(wanted, 0x06);
  // An EDID chunk: 22 20 offset to unit EPA or EPB.
  if ((target == 0xE0 || target == 0xE1) && n == 8 && p[4] == 0x22 && p[5] == 0x20) {
    const auto& image = board.edid[target - 0xE0];
    const std::size_t offset = p[6];
    // Clipped at the image's end: offset 0xF0 with 0x20 wanted gives 16 bytes. A one-byte offset
    // cannot pass the end of 256.
    reply.assign(
        image.begin() + static_cast<std::ptrdiff_t>(offset),
        image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), offset + wanted)));
  }
  // Rule query 0 matches every query. Matching rules add up in order: two that halve cut 16 bytes
  // to 4.
  for (const ReplyRule& rule : board.replies) {
    if (rule.query != 0 && rule.query != board.queries) continue;
    if (rule.kind == ReplyKind::kNone) reply.clear();
    if (rule.kind != ReplyKind::kNone) reply.resize(reply.size() / 2);
    if (rule.kind == ReplyKind::kOverstated) *overstated = true;
  }
  return reply;
}

bool ReplyVisible(const Board& board) {
  return std::chrono::steady_clock::now() - board.queuedAt >= board.replyDelay;
}

}  // namespace

Board MakeBoard(const Settings& settings) {
  Board board;
  board.devices = settings.devices;
  // The reported count may differ from the real one; index checks use the device list.
  board.reportedCount =
      settings.deviceCount.value_or(static_cast<std::uint32_t>(settings.devices.size()));
  board.openHandsOutNoBoard = settings.openHandsOutNoBoard;
  board.sharedFolder = settings.sharedFolder;
  board.replies = settings.replies;
  board.replyDelay = std::chrono::milliseconds(settings.replyDelayMs);
  board.unterminatedStrings = settings.unterminatedStrings;
  return board;
}

bool DeviceString(const Board& board, std::uint32_t index, std::uint32_t option,
                  std::string* text) {
  if (index >= board.devices.size()) return false;
  const Device& device = board.devices[index];
  if (option == 0 && !device.serialReadable) return false;
  *text = option == 0 ? device.serial : "Tessaroute Matrix Simulator";
  return true;
}

bool IsOpen(const Board& board, const void* handle) { return board.open.count(handle) != 0; }

bool IsDeviceOpen(const Board& board, std::uint32_t index) {
  return std::any_of(board.open.begin(), board.open.end(),
                     [&](const auto& h) { return h.second == index; });
}

bool TakeDevice(Board& board, std::uint32_t index) {
  if (board.sharedFolder.empty()) return true;
  const FileId hold =
      HoldExclusively(board.sharedFolder + "/device-" + std::to_string(index) + ".held");
  if (hold == kNoFile) return false;
  // Kept until CloseHandle, so other processes stay refused meanwhile.
  board.held[index] = hold;
  return true;
}

void* OpenDevice(Board& board, std::uint32_t index) {
  // The all-ones value equals Windows' INVALID_HANDLE_VALUE, yet it is entered as open like any
  // other.
  const std::uintptr_t value = board.openHandsOutNoBoard ? ~std::uintptr_t{0} : board.nextHandle++;
  void* handle = reinterpret_cast<void*>(value);  // NOLINT(performance-no-int-to-ptr)
  board.open[handle] = index;
  board.queue.clear();
  return handle;
}

void CloseHandle(Board& board, const void* handle) {
  const auto it = board.open.find(handle);
  if (it == board.open.end()) return;
  if (const auto held = board.held.find(it->second); held != board.held.end()) {
    CloseFile(held->second);
    board.held.erase(held);
  }
  // Erased last, because the entry's device index finds the hold above.
  board.open.erase(it);
}

bool TakePacket(Board& board, const std::uint8_t* packet, std::uint32_t size) {
  if (!WellFormed(packet, size)) return false;
  if (packet[0] == 0x11) {
    // Counted before Answer runs, so the first query matches rules for query 1.
    ++board.queries;
    board.overstated = false;
    const std::vector<std::uint8_t> reply = Answer(board, packet, size, &board.overstated);
    // Unread bytes of an earlier reply are dropped here.
    board.queue.assign(reply.begin(), reply.end());
    board.queuedAt = std::chrono::steady_clock::now();
  }
  return true;
}

std::uint32_t VisibleBytes(const Board& board) {
  return ReplyVisible(board) ? static_cast<std::uint32_t>(board.queue.size()) : 0;
}

std::uint32_t TakeReply(Board& board, std::uint8_t* out, std::uint32_t size,
                        std::uint32_t* claimed) {
  std::uint32_t got = 0;
  *claimed = 0;
  if (!ReplyVisible(board)) return got;
  // Bytes beyond size stay queued for the next read. An overstated reply of 8 bytes read with size
  // 16 returns 8 and claims 16.
  while (got < size && !board.queue.empty()) {
    out[got++] = board.queue.front();
    board.queue.pop_front();
  }
  *claimed = board.overstated ? size : got;
  return got;
}

}  // namespace sim
