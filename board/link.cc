#include "board/link.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

platform::BridgeHandle BoardHandle = platform::kNoBoard;

namespace {

// Device-string options of the bridge library.
constexpr std::uint32_t kSerialString = 0;
constexpr std::uint32_t kProductString = 2;

constexpr std::uint8_t kSetPacket = 0x10;
constexpr std::uint8_t kQueryPacket = 0x11;
constexpr std::uint8_t kSetPacketLength = 6;
constexpr std::uint8_t kHash = 0x23;
constexpr std::uint8_t kCarriageReturn = 0x0D;

// Makes one bridge call with the lock held, and only the call itself: never
// across a sleep, a warning or a second call. True when the library refused it.
template <typename Call>
bool Refused(Call call) {
  platform::LibraryLockEnter();
  const int status = call();
  platform::LibraryLockLeave();
  return status != 0;
}

// Whether this run has already told the user that the library is missing.
bool gToldLibraryMissing = false;

// The warnings of the board cycle under way, shown once it has ended and the
// board lock is let go: a box the user has not dismissed yet must not keep
// every other run off the board.
bool gInBoardCycle = false;
struct Warning {
  std::string text;
  std::string detail;
};
std::vector<Warning> gCycleWarnings;

// A missing library is shown once per run; every board call then finds no board.
bool BridgeReady() {
  if (platform::LoadBridge()) return true;
  if (!gToldLibraryMissing) {
    gToldLibraryMissing = true;
    ShowWarning("Unable to load " + std::string(platform::BridgeLibraryName()) + "!",
                platform::BridgeLoadFailure());
  }
  return false;
}

// Compares within the area only: the library may have left it unterminated.
bool IsBoardSerial(std::span<const char, platform::kDeviceStringSize> text) {
  const auto end = std::find(text.begin(), text.end(), '\0');
  return std::string_view(text.data(), static_cast<std::size_t>(end - text.begin())) ==
         kBoardSerial;
}

// Scans the attached devices for the board's serial; the lowest index wins.
bool FindBoard(std::uint32_t* index) {
  std::uint32_t count = 0;
  if (!BridgeReady()) return false;
  if (Refused([&] { return platform::BridgeGetNumDevices(&count); })) return false;
  std::array<char, platform::kDeviceStringSize> serial{};
  for (std::uint32_t i = 0; i < std::min(count, kMaxDeviceIndices); ++i) {
    serial.fill('\0');
    if (Refused([&] { return platform::BridgeGetProductString(i, serial, kSerialString); })) {
      ShowWarning("Error retrieving serial string!");
      continue;
    }
    if (IsBoardSerial(serial)) {
      *index = i;
      return true;
    }
  }
  return false;
}

// Closes a handle the library handed out; a refused close is shown.
void CloseHandedOut(platform::BridgeHandle handle) {
  if (Refused([&] { return platform::BridgeClose(handle); })) {
    ShowWarning("Unable to close device handle!");
  }
}

}  // namespace

// A run of the board link begins here.
void LibraryLockCreate() {
  gToldLibraryMissing = false;
  platform::LibraryLockCreate();
}
void LibraryLockDelete() { platform::LibraryLockDelete(); }

void ShowWarning(std::string_view text, std::string_view detail) {
  if (gInBoardCycle) {
    gCycleWarnings.push_back({std::string(text), std::string(detail)});
    return;
  }
  std::fflush(stdout);
  platform::ShowWarningBox(text, detail);
}

bool OpenBoard() {
  BoardHandle = platform::kNoBoard;
  std::uint32_t index = 0;
  if (FindBoard(&index)) {
    // Asked for before every open, and a refusal stops the open, though its
    // text is not used: a read from the library, which the board never sees.
    std::array<char, platform::kDeviceStringSize> product{};
    platform::BridgeHandle opened = platform::kNoBoard;
    const auto readProduct = [&] {
      return platform::BridgeGetProductString(index, product, kProductString);
    };
    if (Refused(readProduct)) {
      ShowWarning("Unable to retrive product string!");
    } else if (Refused([&] { return platform::BridgeOpen(index, &opened); })) {
      // Whatever a refused open left in the handle is not ours to close.
      ShowWarning("Unable to open handle to device!");
    } else if (opened == platform::kNoBoard) {
      // An open that hands out the no-board value gives nothing to work
      // through; the library is still asked to close what it handed out.
      ShowWarning("Unable to open handle to device!");
      CloseHandedOut(opened);
    } else {
      BoardHandle = opened;
      if (!Refused([&] { return platform::BridgeFlushBuffers(BoardHandle, 1, 1); })) return true;
      ShowWarning("Unable to flush device bufers!");
    }
  }
  CloseBoard();
  return false;
}

void CloseBoard() {
  if (BoardHandle != platform::kNoBoard) CloseHandedOut(BoardHandle);
  BoardHandle = platform::kNoBoard;
}

namespace {

// One board cycle: discovery and open, the exchange, close. It runs under the
// board lock, so that no other run's cycle overlaps it on the board; where the
// lock is not held (its holders given up on, or none to be had) the cycle
// goes on all the same. Its warnings, "Hardware not found!" last, are shown
// after the lock is let go.
template <typename Exchange>
HandlerResult BoardCycle(Exchange exchange) {
  const bool locked = platform::BoardLockEnter(kBoardLockWaitMs);
  gInBoardCycle = true;
  HandlerResult result = 0;
  if (OpenBoard()) {
    result = exchange();
    CloseBoard();
  } else {
    ShowWarning("Hardware not found!");
  }
  gInBoardCycle = false;
  if (locked) platform::BoardLockLeave();
  std::vector<Warning> warnings;
  warnings.swap(gCycleWarnings);
  for (const Warning& w : warnings) ShowWarning(w.text, w.detail);
  return result;
}

}  // namespace

HandlerResult SendSetPacket(TargetCode target, std::uint8_t value) {
  const std::array<std::uint8_t, kSetPacketLength> packet = {
      kSetPacket, kSetPacketLength, target, kHash, value, kCarriageReturn};
  return BoardCycle([&]() -> HandlerResult {
    std::uint32_t written = 0;
    if (Refused([&] { return platform::BridgeWrite(BoardHandle, packet, &written); })) {
      ShowWarning("Error Sending Code");
      return 0;
    }
    platform::SleepMs(kAfterPacketMs);
    return 1;
  });
}

HandlerResult SendQueryPacket(TargetCode target, std::span<const std::uint8_t> payload,
                              std::span<std::uint8_t> reply, std::uint8_t replyLength,
                              std::size_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  // A caller's mistake: refused before the board is touched.
  if (payload.size() > kMaxQueryPayload || reply.size() < replyLength) return 0;

  std::array<std::uint8_t, kQueryPacketArea> area{};
  area[0] = kQueryPacket;
  area[1] = replyLength;
  area[2] = target;
  area[3] = kHash;
  std::copy(payload.begin(), payload.end(), area.begin() + 4);
  area[4 + payload.size()] = kCarriageReturn;
  const auto packet = std::span<const std::uint8_t>(area).first(payload.size() + 5);

  return BoardCycle([&]() -> HandlerResult {
    const bool exchanged = ExchangeWithBoard(packet, reply, replyLength, bytesRead);
    platform::SleepMs(kAfterPacketMs);
    return exchanged ? 1 : 0;
  });
}

bool ExchangeWithBoard(std::span<const std::uint8_t> packet, std::span<std::uint8_t> reply,
                       std::uint8_t replyLength, std::size_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (BoardHandle == platform::kNoBoard) {
    ShowWarning("Invalid Device Handle");
    return false;
  }
  std::uint32_t written = 0;
  if (Refused([&] { return platform::BridgeWrite(BoardHandle, packet, &written); })) {
    ShowWarning("Error Sending Code");
    return false;
  }

  // Busy poll, no sleep between checks, for at most kReplyWaitMs.
  std::uint32_t inQueue = 0;
  std::uint32_t queueStatus = 0;
  const std::uint32_t start = platform::TickMs();
  while (inQueue == 0) {
    if (static_cast<std::uint32_t>(platform::TickMs() - start) >= kReplyWaitMs) break;
    if (Refused(
            [&] { return platform::BridgeCheckRXQueue(BoardHandle, &inQueue, &queueStatus); })) {
      // Polling on would only repeat the warning until the wait runs out.
      ShowWarning("Error Checking Queue");
      return false;
    }
  }
  if (inQueue == 0) return true;  // no reply in time still counts as completed

  const auto area = reply.first(std::min<std::size_t>(replyLength, reply.size()));
  std::uint32_t got = 0;
  if (Refused([&] { return platform::BridgeRead(BoardHandle, area, &got); })) {
    ShowWarning("Error Reading Data");
    return false;
  }
  if (bytesRead != nullptr) *bytesRead = std::min<std::size_t>(got, area.size());
  return true;
}
